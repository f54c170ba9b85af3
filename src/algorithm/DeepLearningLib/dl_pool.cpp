// 2x2 max pooling. The horizontal pass works in place on the input rows so
// that no scratch plane is needed.
#include "DeepLearningLib/dl_arith.h"
#include "DeepLearningLib/dl_layers.h"

#include <algorithm>

using g3::dl::area;

namespace {

// Output size along one axis: mode >= 1 rounds up (5 gives 3), otherwise down (5 gives 2).
int32_t pooled(int32_t size, int32_t mode) { return mode >= 1 ? (size + 1) / 2 : size / 2; }

// Pools one plane whose rows start `in_stride` values apart and writes output
// rows `out_stride` values apart.
void pool_plane(int32_t* plane, ptrdiff_t in_stride, int32_t width, int32_t height,
                int32_t* output, ptrdiff_t out_stride, int32_t mode) {
  // Horizontal pass: each pair's maximum overwrites its even column in place. An odd last column
  // is left as it is, and that is the ceiling cell read later.
  for (int32_t y = 0; y < height; ++y) {
    int32_t* row = plane + y * in_stride;
    for (int32_t x = 0; x + 1 < width; x += 2) row[x] = std::max(row[x], row[x + 1]);
  }
  const int32_t ow = pooled(width, mode);
  // 2 * r < height includes an odd last row, which only ceiling mode writes.
  for (int32_t r = 0; 2 * r < height; ++r) {
    const int32_t* top = plane + 2 * r * in_stride;
    int32_t* target = output + r * out_stride;
    if (2 * r + 1 < height) {
      const int32_t* bottom = top + in_stride;
      // Even columns now hold the pair maxima, so 2 * c reads pair c.
      for (int32_t c = 0; c < ow; ++c) target[c] = std::max(top[2 * c], bottom[2 * c]);
    } else if (mode >= 1) {
      for (int32_t c = 0; c < ow; ++c) target[c] = top[2 * c];
    }
  }
}

}  // namespace

extern "C" {

void _dl_max_pool_flexible(int32_t* plane, int32_t width, int32_t height, int32_t* output,
                           int32_t mode) {
  // Unpadded planes: input rows are width apart, output rows pooled(width, mode) apart.
  pool_plane(plane, width, width, height, output, pooled(width, mode), mode);
}

void _dl_max_pools_flexible(int32_t* input, int32_t width, int32_t height, int32_t* output,
                            int32_t channels, int32_t mode) {
  const ptrdiff_t in_plane = area(width, height);
  const ptrdiff_t out_plane = area(pooled(width, mode), pooled(height, mode));
  for (int32_t c = 0; c < channels; ++c)
    _dl_max_pool_flexible(input + c * in_plane, width, height, output + c * out_plane, mode);
}

void _dl_max_pools(int32_t* input, int32_t width, int32_t height, int32_t* output,
                   int32_t channels) {
  _dl_max_pools_flexible(input, width, height, output, channels, 1);
}

// Both tensors are padded with border 1. The pointers skip one padded row and one column to reach
// the interiors, and output borders are not written.
void _dl_max_pools_flexible_typical(int32_t* input, int32_t width, int32_t height,
                                    int32_t* output, int32_t channels, int32_t mode) {
  const int32_t ow = pooled(width, mode);
  const int32_t oh = pooled(height, mode);
  const ptrdiff_t in_plane = area(width + 2, height + 2);
  const ptrdiff_t out_plane = area(ow + 2, oh + 2);
  for (int32_t c = 0; c < channels; ++c)
    pool_plane(input + c * in_plane + (width + 2) + 1, width + 2, width, height,
               output + c * out_plane + (ow + 2) + 1, ow + 2, mode);
}

// Always uses ceiling sizes. Unlike pool_plane, the horizontal pass packs pair maxima into the
// first half of each row. With an odd width, the last pair reads row[width], the right border
// column.
void dl_max_pool_typical(int32_t* input, int32_t width, int32_t height, int32_t channels,
                         int32_t* output) {
  const int32_t W = width + 2;
  const int32_t ow = (width + 1) / 2;
  const int32_t oh = (height + 1) / 2;
  const ptrdiff_t in_plane = area(W, height + 2);
  const ptrdiff_t out_plane = area(ow + 2, oh + 2);
  for (int32_t ch = 0; ch < channels; ++ch) {
    // Interior row y of the padded plane; row `height` is the zero border.
    int32_t* interior = input + ch * in_plane + W + 1;
    for (int32_t y = 0; y < height; ++y) {
      int32_t* row = interior + y * W;
      // Packing in place holds because row[k / 2] is written only after row[k] and row[k + 1] are
      // read, and k / 2 never passes columns already consumed.
      for (int32_t k = 0; k < width; k += 2) row[k / 2] = std::max(row[k], row[k + 1]);
    }
    int32_t* target = output + ch * out_plane + (ow + 2) + 1;
    for (int32_t r = 0; r < oh; ++r)
      for (int32_t c = 0; c < ow; ++c)
        target[r * (ow + 2) + c] =
            std::max(interior[2 * r * W + c], interior[(2 * r + 1) * W + c]);
  }
}

// Square floor pooling: size 5 gives a 2 x 2 output and drops the last row and column.
void dl_max_pool(int32_t* plane, int32_t size, int32_t* output) {
  pool_plane(plane, size, size, size, output, size / 2, 0);
}

void dl_max_pools(int32_t* input, int32_t size, int32_t* output, int32_t channels) {
  for (int32_t c = 0; c < channels; ++c)
    dl_max_pool(input + c * area(size, size), size, output + c * area(size / 2, size / 2));
}

}  // extern "C"
