// Running-sum window filter shared by the image routines: each output is
// the floor of the mean of value(y, x) over the (2r + 1)^2 window clipped to
// the image, at a constant cost per pixel whatever r is.
#pragma once

#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"

#include <algorithm>
#include <cstdint>

namespace g3::img {

// `value(y, x)` gives the non-negative term of pixel (x, y); `store(y, x,
// sum, count)` receives each output's window sum and pixel count. Rows enter and leave the column sums in
// order (`enter(y)` is called as row y enters, before its terms are read);
// output row y is stored after input row y + r has entered. Returns
// G3_ERR_GENERAL when the column sums cannot be allocated (nothing stored).
template <typename Enter, typename Value, typename Store>
int32_t window_sum(int32_t width, int32_t height, int32_t r, Enter enter, Value value,
                   Store store) {
  if (width <= 0 || height <= 0) return G3_OK;
  r = std::max(r, 0);
  auto* columns = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(width), 4));
  if (columns == nullptr) return G3_ERR_GENERAL;
  int32_t rows = 0;
  for (int32_t k = 0; k < height + r; ++k) {
    if (k >= 2 * r + 1) {
      for (int32_t x = 0; x < width; ++x) columns[x] -= value(k - 2 * r - 1, x);
      --rows;
    }
    if (k < height) {
      enter(k);
      for (int32_t x = 0; x < width; ++x) columns[x] += value(k, x);
      ++rows;
    }
    const int32_t y = k - r;
    if (y < 0) continue;
    int32_t sum = 0, count = 0;
    for (int32_t x = -r; x < width; ++x) {
      if (x + r < width) {
        sum += columns[x + r];
        count += rows;
      }
      if (x - r - 1 >= 0) {
        sum -= columns[x - r - 1];
        count -= rows;
      }
      if (x >= 0) store(y, x, sum, count);
    }
  }
  KSFree(columns);
  return G3_OK;
}

// The same with `store(y, x, mean)` receiving sum / count.
template <typename Enter, typename Value, typename Store>
int32_t window_mean(int32_t width, int32_t height, int32_t r, Enter enter, Value value,
                    Store store) {
  return window_sum(width, height, r, enter, value,
                    [&](int32_t y, int32_t x, int32_t sum, int32_t count) { store(y, x, sum / count); });
}

template <typename Value, typename Store>
int32_t window_mean(int32_t width, int32_t height, int32_t r, Value value, Store store) {
  return window_mean(width, height, r, [](int32_t) {}, value, store);
}

}  // namespace g3::img
