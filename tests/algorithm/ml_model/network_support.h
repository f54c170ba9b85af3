// Helpers for the network tests: weight arrays of an exact size (so that an
// overread shows under ASan), bias-only tables, seeded planes.
#pragma once

#include "g3_test_support.h"

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

namespace g3test {

// A zero table of `words` words whose words from `at` on take `values`.
inline std::vector<int32_t> table_with(int32_t words, int32_t at,
                                       std::initializer_list<int32_t> values) {
  std::vector<int32_t> t(static_cast<size_t>(words), 0);
  for (int32_t v : values) t.at(static_cast<size_t>(at++)) = v;
  return t;
}

// Weights of small random values, so that every path is exercised.
inline std::vector<int32_t> small_random_table(std::mt19937& rng, int32_t words) {
  return random_values<int32_t>(rng, static_cast<size_t>(words), -2000, 2000);
}

}  // namespace g3test
