// The Otsu criterion over a 256-bin histogram, shared by the threshold
// routines.
#pragma once

#include <cstdint>

namespace g3::img {

struct OtsuResult {
  int32_t level;  // 0 when fewer than two distinct values
  int32_t upper_mean;
  int32_t lower_mean;
};

// N pixels of sum S in the histogram. For each level with pixels:
// sigma = floor(B^2 (N - a) / a) - 2 B (S - B) + floor((S - B)^2 a / (N - a))
// in unsigned 128-bit arithmetic (exact for any 32-bit pixel count); the
// first largest sigma wins.
OtsuResult otsu_level(const int32_t* histogram, int32_t N, int32_t S);

}  // namespace g3::img
