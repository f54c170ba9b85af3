// Helpers for the image-type tests: weight tables of an exact size (an
// overread shows under ASan), image records and the crop sizes every
// fixed-crop entry must refuse.
#pragma once

#include "ImageDetectLib/ImageTypeDetect.h"
#include "ImageDetectLib/id_image_type_rules.h"
#include "IdTestImages.h"
#include "g3_test_support.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace idtest {

using Table = std::vector<int32_t>;

// A zero table of `words` words; the words from `at` on take `values`.
inline Table table_with(int32_t words, int32_t at, std::initializer_list<int32_t> values = {}) {
  Table t(static_cast<size_t>(words), 0);
  for (int32_t v : values) t.at(static_cast<size_t>(at++)) = v;
  return t;
}

// A zero table whose last two words (the two final biases) make the scores
// s0 and s1.
inline Table two_scores(int32_t words, int32_t s0, int32_t s1) {
  return table_with(words, words - 2, {s0 * 256, s1 * 256});
}

// The record of a flat image with sensor type 21's thresholds.
inline IDImageTypeInput record(const Flat& image, const int32_t* water_weights) {
  IDImageTypeInput in{image.data(), image.w, image.h, 0, 0, 0, 0, water_weights};
  IDImageType_sensordefault(&in, 21);
  return in;
}

// Images smaller than the 108 x 20 crop.
inline const std::vector<std::pair<int, int>>& sizes_below_crop() {
  static const std::vector<std::pair<int, int>> sizes = {{107, 20}, {108, 19}, {10, 10}};
  return sizes;
}

}  // namespace idtest
