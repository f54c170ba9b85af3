// Smoothing kernels, indexed by s = (Gaussian sigma x 10) - 10, s = 0..10
// (sigma 1.0 to 2.0 in steps of 0.1).
#pragma once

#include <array>
#include <cstdint>

inline constexpr int G3_GAUSSIAN_KERNELS = 11;

// Taps per side of kernel s.
inline constexpr int32_t KSIZE[G3_GAUSSIAN_KERNELS] = {5, 5, 5, 7, 7, 7, 9, 9, 9, 11, 11};

namespace g3::table {

constexpr std::array<int32_t, G3_GAUSSIAN_KERNELS> kernel_starts(bool square) {
  std::array<int32_t, G3_GAUSSIAN_KERNELS> start{};
  int32_t at = 0;
  for (int s = 0; s < G3_GAUSSIAN_KERNELS; ++s) {
    start[s] = at;
    at += square ? KSIZE[s] * KSIZE[s] : KSIZE[s];
  }
  return start;
}

}  // namespace g3::table

// Start of kernel s in the 1-D and 2-D tables.
inline constexpr auto GAUSSIAN_1D_OFFSET = g3::table::kernel_starts(false);
inline constexpr auto GAUSSIAN_2D_OFFSET = g3::table::kernel_starts(true);

// The eleven 1-D kernels back to back (2^15 scale): sampled Gaussians of
// sigma 1.0 + s/10, rounded so that every kernel sums to exactly 32768.
inline constexpr int32_t GAUSSIAN_1D_TBL_2E14[85] = {
    1785, 8003, 13193, 8002, 1785,                                     // 1.0
    2319, 8011, 12109, 8010, 2319,                                     // 1.1
    2806, 7951, 11253, 7952, 2806,                                     // 1.2
    706,  3097, 7524,  10114, 7524, 3097, 706,                         // 1.3
    950,  3402, 7313,  9438,  7313, 3402, 950,                         // 1.4
    1200, 3646, 7104,  8870,  7102, 3646, 1200,                        // 1.5
    361,  1415, 3757,  6748,  8205, 6749, 3757, 1415, 361,             // 1.6
    486,  1632, 3877,  6517,  7746, 6515, 3877, 1632, 486,             // 1.7
    622,  1832, 3962,  6295,  7346, 6295, 3962, 1832, 622,             // 1.8
    216,  753,  1985,  3967,  6011, 6904, 6011, 3967, 1985, 753, 216,  // 1.9
    289,  889,  2134,  3986,  5800, 6572, 5800, 3986, 2134, 889, 289,  // 2.0
};

namespace g3::table {

// Entry (i, j) of square kernel s = round(k[i] x k[j] / 65536) of the 1-D
// kernel k of the same index (2^14 scale, sums of about 16384). Every kernel
// follows this rule, 5, 7, 9 and 10 included.
constexpr std::array<int32_t, 707> gaussian_outer_products() {
  std::array<int32_t, 707> table{};
  for (int s = 0; s < G3_GAUSSIAN_KERNELS; ++s) {
    const int32_t n = KSIZE[s];
    const int32_t* k = GAUSSIAN_1D_TBL_2E14 + GAUSSIAN_1D_OFFSET[s];
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j)
        table[GAUSSIAN_2D_OFFSET[s] + i * n + j] = (k[i] * k[j] + 32768) / 65536;
  }
  return table;
}

}  // namespace g3::table

// The eleven square 2-D kernels back to back, row after row.
inline constexpr auto GAUSSIAN_TBL = g3::table::gaussian_outer_products();

static_assert(GAUSSIAN_1D_OFFSET[10] + KSIZE[10] == 85);
static_assert(GAUSSIAN_2D_OFFSET[10] + KSIZE[10] * KSIZE[10] == 707);
