// A packed probe of one image through the public extraction entry, for the
// algorithm's tests and benchmarks alike (no test framework here).
#pragma once

#include <cstdint>
#include <vector>

#include "g3_algorithm.h"

namespace g3test {

// The probe of a width x height image, or an empty one when extraction fails.
inline std::vector<uint8_t> extract_probe(const std::vector<uint8_t>& image, int32_t width, int32_t height) {
  std::vector<uint8_t> feature(G3_PROBE_FEATURE_CAPACITY);
  _extract_info info{};
  info.image = const_cast<uint8_t*>(image.data());
  info.feature = feature.data();
  info.width = info.width_copy = width;
  info.height = info.height_copy = height;
  info.feature_capacity = G3_PROBE_FEATURE_CAPACITY;
  if (extract_feature(&info) != 0) return {};
  feature.resize(static_cast<size_t>(info.feature_length));
  return feature;
}

}  // namespace g3test
