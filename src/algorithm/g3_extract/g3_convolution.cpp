/*
 * Fixed-point filtering with wrapping arithmetic: a general 2-D convolution whose taps are in 2^14
 * units, and a separable symmetric filter whose taps are in 2^15 units. The separable path filters
 * each row into a transposed work matrix, then filters that matrix's rows (the original columns)
 * back into the source. Both passes therefore read along rows, and the result returns to the
 * original orientation. build_kernel_idx_v2 supplies the out-of-range sample indices and is
 * rebuilt for each pass's length. The Gaussian and derivative entry points take or build kernels
 * and hand them to one of the two paths.
 */
#include "g3_extract/g3_convolution.h"

#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"
#include "g3_sys/g3_wrap.h"
#include "g3_table/g3_gaussian_tables.h"

#include <algorithm>

using namespace g3;

namespace {

// Divides by 2^14, rounding half away from zero: 8192 gives 1, -8192 gives -1 and -8191 gives 0.
int32_t round_2e14(int32_t s) {
  return s >= 1 ? wrap_add(s, 8192) >> 14 : static_cast<int32_t>((static_cast<int64_t>(s) - 8192) / 16384);
}

// Kernel index of a Gaussian sigma, or -1 below the table.
int32_t kernel_index(int32_t sigma) {
  if (sigma < 10) return -1;
  return std::min(sigma - 10, G3_GAUSSIAN_KERNELS - 1);
}

}  // namespace

extern "C" {

void matrix_convolution_2e14(const g3_matrix* src, const g3_matrix* kernel, g3_matrix* dst,
                             int32_t mode) {
  const int32_t kw = kernel->width, kh = kernel->height;
  const int32_t hx = kw / 2, hy = kh / 2;
  // Mode 8 computes only where the kernel fits and writes at the same coordinates. Other modes pad
  // by hx and hy and write back shifted by the pad. Reading from a copy is what lets dst be src.
  g3_matrix* work = mode == 8 ? matrix_clone(src) : matrix_copy_make_border(src, hx, hy, mode);
  if (work == nullptr) return;
  for (int32_t r = hy; r < work->height - hy; ++r)
    for (int32_t c = hx; c < work->width - hx; ++c) {
      int32_t sum = 0;
      for (int32_t k = 0; k < kh; ++k) {
        const int32_t* row = work->rows[r - hy + k] + (c - hx);
        const int32_t* taps = kernel->rows[k];
        for (int32_t m = 0; m < kw; ++m) sum = wrap_add(sum, wrap_mul(row[m], taps[m]));
      }
      if (mode == 8)
        dst->rows[r][c] = round_2e14(sum);
      else
        dst->rows[r - hy][c - hx] = round_2e14(sum);
    }
  matrix_free(work);
}

void build_kernel_idx_v2(int32_t length, int32_t n, int32_t border, int32_t* table) {
  // For n = 5, border 1 and length L, the 12 entries are 1, 0, 0..3, L-4..L-1, L-1, L-2. Border 0
  // uses 0, 0 and L-1, L-1 at the two ends instead.
  const int32_t u = n / 2, t = n - 1;
  if (border == 1)
    for (int32_t i = 0; i < u; ++i) table[i] = u - 1 - i;
  for (int32_t i = 0; i < t; ++i) table[u + i] = i;
  for (int32_t i = 0; i < t; ++i) table[u + t + i] = length - t + i;
  for (int32_t m = 0; m < u; ++m) table[u + 2 * t + m] = border == 1 ? length - 1 - m : length - 1;
}

void convolution_symmetric_1D_separate_transpose(const int32_t* const* source, int32_t length,
                                                 int32_t count, int32_t* const* destination,
                                                 const int32_t* kernel, int32_t n,
                                                 const int32_t* table) {
  const int32_t u = n / 2, t = n - 1;
  auto filtered = [&](auto sample) {
    int32_t sum = 0;
    for (int32_t k = 0; k < n; ++k) sum = wrap_add(sum, wrap_mul(kernel[k], sample(k)));
    return wrap_add(sum, 16384) >> 15;
  };
  for (int32_t i = 0; i < count; ++i) {
    const int32_t* x = source[i];
    for (int32_t j = 0; j < std::min(u, length); ++j)
      destination[j][i] = filtered([&](int32_t k) { return x[table[j + k]]; });
    for (int32_t j = u; j < length - u; ++j)
      destination[j][i] = filtered([&](int32_t k) { return x[j - u + k]; });
    // When length is only 2u the middle loop is empty, and the second condition keeps the right
    // edge from overwriting left-edge outputs.
    for (int32_t m = 0; m < u && length - u + m >= u; ++m)
      destination[length - u + m][i] = filtered([&](int32_t k) { return x[table[u + t + m + k]]; });
  }
}

int32_t convolution_symmetric(g3_matrix* matrix, const int32_t* kernel, int32_t n, int32_t border) {
  const int32_t w = matrix->width, h = matrix->height;
  // The border table maps n - 1 consecutive positions of each side.
  if (n < 1 || n % 2 == 0 || w < n - 1 || h < n - 1) return G3_ERR_INVALID_INPUT;
  if (w == 0 || h == 0) return G3_OK;
  // Width comes first, so the work matrix is h wide and w tall and receives each row's samples as
  // a column.
  g3_matrix* transposed = matrix_alloc(h, w);
  auto* table = static_cast<int32_t*>(KSCAlloc(3 * static_cast<uint64_t>(n - 1), 4));
  if (transposed == nullptr || table == nullptr) {
    matrix_free(transposed);
    KSFree(table);
    return G3_ERR_GENERAL;
  }
  build_kernel_idx_v2(w, n, border, table);
  convolution_symmetric_1D_separate_transpose(matrix->rows, w, h, transposed->rows, kernel, n,
                                              table);
  // The table depends on the signal length, so it is rebuilt for the column pass.
  build_kernel_idx_v2(h, n, border, table);
  convolution_symmetric_1D_separate_transpose(transposed->rows, h, w, matrix->rows, kernel, n,
                                              table);
  matrix_free(transposed);
  KSFree(table);
  return G3_OK;
}

int32_t gaussian_1D_convolution(g3_matrix* matrix, g3_matrix* /*unused*/, int32_t sigma) {
  const int32_t s = kernel_index(sigma);
  if (s < 0) return G3_ERR_INVALID_INPUT;
  return convolution_symmetric(matrix, GAUSSIAN_1D_TBL_2E14 + GAUSSIAN_1D_OFFSET[s], KSIZE[s], 0);
}

int32_t gaussian_2D_convolution(const g3_matrix* src, g3_matrix* dst, int32_t sigma) {
  const int32_t s = kernel_index(sigma);
  if (s < 0) return G3_ERR_INVALID_INPUT;
  const int32_t n = KSIZE[s];
  g3_matrix* kernel = matrix_alloc(n, n);
  if (kernel == nullptr) return G3_ERR_GENERAL;
  // The n * n taps are copied as one block starting at rows[0].
  std::copy_n(GAUSSIAN_TBL.begin() + GAUSSIAN_2D_OFFSET[s], n * n, kernel->rows[0]);
  matrix_convolution_2e14(src, kernel, dst, 0);
  matrix_free(kernel);
  return G3_OK;
}

int32_t compute_scharr_derivatives(const g3_matrix* src, g3_matrix* dst, int32_t x_flag,
                                   int32_t y_flag, int32_t b) {
  if (b < 1 || b > 7) return G3_ERR_INVALID_INPUT;
  const int32_t n = 2 * b + 1;
  g3_matrix* horizontal = matrix_alloc(n, 1);
  g3_matrix* vertical = matrix_alloc(1, n);
  if (horizontal == nullptr || vertical == nullptr) {
    matrix_free(horizontal);
    matrix_free(vertical);
    return G3_ERR_GENERAL;
  }
  auto fill = [&](int32_t flag, auto tap) {
    // Smoothing taps are 1536 and 5120 divided by b with rounding. b = 1 gives 1536, 5120, 1536,
    // and b = 2 puts 768, 2560, 768 at offsets 0, 2 and 4. Flag 1 sets only the two end taps.
    const int32_t side = (b / 2 + 1536) / b, centre = (b / 2 + 5120) / b;
    tap(0) = flag == 1 ? -16384 : side;
    tap(n - 1) = flag == 1 ? 16384 : side;
    if (flag != 1) tap(b) = centre;
  };
  fill(x_flag, [&](int32_t i) -> int32_t& { return horizontal->rows[0][i]; });
  fill(y_flag, [&](int32_t i) -> int32_t& { return vertical->rows[i][0]; });
  matrix_convolution_2e14(src, horizontal, dst, 4);
  matrix_convolution_2e14(dst, vertical, dst, 4);
  matrix_free(horizontal);
  matrix_free(vertical);
  return G3_OK;
}

}  // extern "C"
