/*
 * Integer matrix toolkit for fixed-point image work. matrix_alloc lays each matrix out as one
 * block: header, then row pointers, then the elements row after row. Most whole-matrix routines
 * walk rows[0] as a single run of width x height elements, so they depend on that layout rather
 * than on the row pointers. Region copies, flips and border padding only move elements, while the
 * Scharr, Sobel, box-filter, normalize and resize routines compute new values with wrap_* helpers
 * or 64-bit intermediates. The blur and average entry points share box_filter and, when it cannot
 * run, fall back to keep_source.
 */
#include "g3_lib/g3_matrix.h"

#include "g3_extract/g3_descriptor_planes.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"
#include "g3_sys/g3_wrap.h"
#include "g3_sys/plat_log_linux.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

using namespace g3;

namespace {

// Tag and source name that keep_source passes to output_log for every failure line.
constexpr const char* kLogTag = "DUD-ADIRIZO";
constexpr const char* kLogSource = "g3_matrix";

// Computed as ptrdiff_t, so width x height is formed in wide arithmetic. The result is 0 when
// either side is 0 or negative, which makes every rows[0] loop do no work for empty or rowless
// matrices.
ptrdiff_t elements(const g3_matrix* m) {
  return m->width > 0 && m->height > 0 ? static_cast<ptrdiff_t>(m->width) * m->height : 0;
}

// v / 2^14 rounded half away from zero.
int32_t round_2e14(int32_t v) {
  // The sum is formed in 64 bits, so v near INT32_MAX cannot wrap. Division truncates toward zero:
  // 8192 -> 1, 8191 -> 0, -8192 -> -1, and 0 (taken by the second branch) gives -8192 / 16384 = 0.
  return v >= 1 ? static_cast<int32_t>((static_cast<int64_t>(v) + 8192) / 16384)
                : static_cast<int32_t>((static_cast<int64_t>(v) - 8192) / 16384);
}

// g / 64 rounded half away from zero, as (g + 31 + (g > 0)) >> 6.
int32_t round_scharr(int32_t g) { return wrap_add(g, 31 + (g > 0 ? 1 : 0)) >> 6; }

// Index mirrored about the edge with the edge repeated (-1 -> 0, -2 -> 1,
// n -> n - 1, n + 1 -> n - 2), held inside 0..n - 1 for tiny sizes.
int32_t mirror_repeat(int32_t i, int32_t n) {
  // One reflection per side: for n = 5, -2 -> 1 and 6 -> 3.
  if (i < 0) i = -i - 1;
  if (i >= n) i = 2 * n - 1 - i;
  // For n = 1 the reflections alone can still leave the range: -3 becomes 2 and then -1, which the
  // clamp turns into 0.
  return std::clamp(i, 0, n - 1);
}

// Index mirrored about the edge element without repeating it.
int32_t mirror_skip(int32_t i, int32_t n) {
  // For n = 5, -2 -> 2 and 5 -> 3. Only one reflection happens, so i must stay within n - 1 of the
  // edge; matrix_copy_make_border's mode-4 check (border smaller than the side) keeps it there.
  if (i < 0) return -i;
  if (i >= n) return 2 * (n - 1) - i;
  return i;
}

// Any index left of 0 reads element 0, and any index past the end reads n - 1.
int32_t replicate(int32_t i, int32_t n) { return std::clamp(i, 0, n - 1); }

// Leaves dst as src was; used when a filter cannot run.
void keep_source(const g3_matrix* src, g3_matrix* dst, const char* function, int line,
                 const char* why) {
  // matrix_copy moves src's whole element run, so dst must hold at least as many elements. When
  // dst is src nothing moves and only the log line is written, carrying the caller's name, the
  // reason and src's size.
  if (dst != src) matrix_copy(dst, src);
  output_log(G3_LOG_ERROR, kLogTag, kLogSource, function, line, "%s==>Fail %s %d %d", function,
             why, src->width, src->height);
}

// The two Scharr taps at (x, y) with rows and columns resolved by `at`.
template <typename At>
void scharr_at(At at, int32_t x, int32_t y, int32_t* gx, int32_t* gy) {
  // The taps sit two elements from the centre, so `at` must resolve x - 2..x + 2 and y - 2..y + 2.
  // The centre itself is never read.
  const int32_t s_l = at(x - 2, y - 2), s_c = at(x, y - 2), s_r = at(x + 2, y - 2);
  const int32_t c_l = at(x - 2, y), c_r = at(x + 2, y);
  const int32_t n_l = at(x - 2, y + 2), n_c = at(x, y + 2), n_r = at(x + 2, y + 2);
  // gx is optional, but gy is always written, so callers must pass a gy target.
  if (gx != nullptr) {
    // Computes 10 x (right - left on the centre row) plus 3 x (right corners - left corners). If
    // every right tap is 1 above its left tap, the raw value is 10 + 3 x 2 = 16, and round_scharr
    // gives (16 + 32) >> 6 = 0; a raw 32 gives 1 and -32 gives (-32 + 31) >> 6 = -1.
    const int32_t g = wrap_add(wrap_mul(10, wrap_sub(c_r, c_l)),
                               wrap_mul(3, wrap_sub(wrap_add(s_r, n_r), wrap_add(s_l, n_l))));
    *gx = round_scharr(g);
  }
  // Same weights along the columns: 10 x (below - above on the centre column) plus 3 x (bottom
  // corners - top corners).
  const int32_t g = wrap_add(wrap_mul(10, wrap_sub(n_c, s_c)),
                             wrap_mul(3, wrap_sub(wrap_add(n_l, n_r), wrap_add(s_l, s_r))));
  *gy = round_scharr(g);
}

}  // namespace

extern "C" {

// The 64-bit sum keeps v near either limit from wrapping: 4 -> 1, 3 -> 0, -4 -> -1, 0 -> 0.
int32_t Div2E3(int32_t v) {
  return v > 0 ? static_cast<int32_t>((static_cast<int64_t>(v) + 4) / 8)
               : static_cast<int32_t>((static_cast<int64_t>(v) - 4) / 8);
}

// Floors by arithmetic shift, then adds 1 when any of the 14 fraction bits is set: 16384 -> 1,
// 16385 -> 2, -1 -> -1 + 1 = 0.
int32_t Ceil2E14(int32_t v) { return (v >> 14) + ((v & 0x3fff) != 0 ? 1 : 0); }

void matrix_normaize_2e14(g3_matrix* matrix) {
  // e is dereferenced only inside the loop, which runs zero times for a matrix without elements,
  // so a rowless matrix never reads through NULL.
  int32_t* e = matrix->rows != nullptr ? matrix->rows[0] : nullptr;
  for (ptrdiff_t i = 0; i < elements(matrix); ++i) e[i] = round_2e14(e[i]);
}

g3_matrix* matrix_alloc(int32_t width, int32_t height) {
  // Only a negative width is refused. A negative height becomes zero rows, while the height field
  // keeps the value given.
  if (width < 0) return nullptr;
  const uint64_t rows = height > 0 ? static_cast<uint64_t>(height) : 0;
  // Reserves the header, 8 bytes per row pointer and 4 per element, all in 64 bits so no product
  // wraps. A 3 x 2 matrix needs sizeof(g3_matrix) + 16 + 24 bytes.
  const uint64_t bytes = sizeof(g3_matrix) + 8 * rows + 4 * rows * static_cast<uint64_t>(width);
  if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  auto* block = static_cast<unsigned char*>(KSAlloc(bytes));
  if (block == nullptr) return nullptr;
  auto* m = reinterpret_cast<g3_matrix*>(block);
  m->width = width;
  m->height = height;
  m->rows = reinterpret_cast<int32_t**>(block + sizeof(g3_matrix));
  auto* first = reinterpret_cast<int32_t*>(block + sizeof(g3_matrix) + 8 * rows);
  // Row y starts y x width elements into the run; with width 0 every row pointer equals the first.
  // The elements are not initialised here; matrix_create zeroes them.
  for (uint64_t y = 0; y < rows; ++y) m->rows[y] = first + y * static_cast<uint64_t>(width);
  return m;
}

g3_matrix* matrix_create(int32_t width, int32_t height) {
  g3_matrix* m = matrix_alloc(width, height);
  // Zeroes only when there are elements, so rows[0] is never read for a rowless matrix.
  if (m != nullptr && elements(m) > 0) std::memset(m->rows[0], 0, 4 * elements(m));
  return m;
}

// Header, pointers and elements are one allocation, so one release frees all three.
void matrix_free(g3_matrix* matrix) { KSFree(matrix); }

void matrix_copy(g3_matrix* dst, const g3_matrix* src) {
  // The count comes from src alone; dst's own size is not consulted.
  if (elements(src) > 0) std::memcpy(dst->rows[0], src->rows[0], 4 * elements(src));
}

g3_matrix* matrix_clone(const g3_matrix* src) {
  // Returns NULL when the allocation fails; otherwise the zeroed elements are overwritten by the
  // copy.
  g3_matrix* m = matrix_create(src->width, src->height);
  if (m != nullptr) matrix_copy(m, src);
  return m;
}

void matrix_copy_partial(const g3_matrix* src, int32_t x, int32_t y, g3_matrix* dst) {
  // No bounds check is made: src must hold rows y..y + dst.height - 1 and columns x..x + dst.width
  // - 1. A negative dst width copies zero bytes per row.
  for (int32_t i = 0; i < dst->height; ++i)
    std::memcpy(dst->rows[i], src->rows[y + i] + x, 4 * static_cast<size_t>(std::max(0, dst->width)));
}

void matrix_paste(g3_matrix* dst, int32_t x, int32_t y, const g3_matrix* src) {
  // Mirror of matrix_copy_partial: dst must contain a src-sized rectangle at (x, y).
  for (int32_t i = 0; i < src->height; ++i)
    std::memcpy(dst->rows[y + i] + x, src->rows[i], 4 * static_cast<size_t>(std::max(0, src->width)));
}

void matrix_fill_value(g3_matrix* matrix, int32_t value) {
  if (elements(matrix) > 0) std::fill_n(matrix->rows[0], elements(matrix), value);
}

void matrix_horizontal_flip(g3_matrix* matrix) {
  for (int32_t y = 0; y < matrix->height; ++y)
    std::reverse(matrix->rows[y], matrix->rows[y] + std::max(0, matrix->width));
}

void matrix_vertical_flip(g3_matrix* matrix) {
  // Returns early when there are no columns or fewer than two rows, since there is nothing to
  // swap.
  if (matrix->width <= 0 || matrix->height < 2) return;
  const size_t bytes = 4 * static_cast<size_t>(matrix->width);
  auto* row = static_cast<int32_t*>(KSAlloc(bytes));
  // If the scratch row cannot be allocated, the matrix stays as it was and no error is reported.
  if (row == nullptr) return;
  // Each of the height / 2 swaps pairs row i with row height - 1 - i. For height 5 that is (0, 4)
  // and (1, 3); the middle row 2 stays.
  for (int32_t i = 0; i < matrix->height / 2; ++i) {
    int32_t* a = matrix->rows[i];
    int32_t* b = matrix->rows[matrix->height - 1 - i];
    std::memcpy(row, a, bytes);
    std::memcpy(a, b, bytes);
    std::memcpy(b, row, bytes);
  }
  KSFree(row);
}

g3_matrix* matrix_copy_make_border(const g3_matrix* src, int32_t bx, int32_t by, int32_t mode) {
  const int32_t w = src->width, h = src->height;
  if (bx < 0 || by < 0) return nullptr;
  // Modes 0 and 4 read a source element for every border element, so an empty source can only be
  // given a zero border.
  if ((mode == 0 || mode == 4) && (w <= 0 || h <= 0) && (bx > 0 || by > 0)) return nullptr;
  // A border as wide as the side would need a second reflection, which mirror_skip does not do.
  if (mode == 4 && (bx >= w || by >= h)) return nullptr;
  g3_matrix* out = matrix_alloc(w + 2 * bx, h + 2 * by);
  // For modes other than 0 and 4, the allocated matrix is returned without any element written
  // here.
  if (out == nullptr || (mode != 0 && mode != 4)) return out;
  // Every output element reads the source element its border rule names; the
  // interior is the source itself.
  auto source_index = mode == 0 ? replicate : mirror_skip;
  for (int32_t y = 0; y < out->height; ++y) {
    // Output row y reads the source row its border rule names. With by = 2 and h = 4, output row 0
    // reads source row 0 in mode 0 (replicate(-2)) and row 2 in mode 4 (mirror_skip(-2)).
    const int32_t* row = src->rows[source_index(y - by, h)];
    int32_t* target = out->rows[y];
    for (int32_t x = 0; x < bx; ++x) target[x] = row[source_index(x - bx, w)];
    std::memcpy(target + bx, row, 4 * static_cast<size_t>(w));
    for (int32_t x = bx + w; x < out->width; ++x) target[x] = row[source_index(x - bx, w)];
  }
  return out;
}

int32_t matrix_in_range(const g3_matrix* matrix, int32_t x, int32_t y) {
  return x >= 0 && x < matrix->width && y >= 0 && y < matrix->height ? 1 : 0;
}

int32_t matrix_max(const g3_matrix* matrix) {
  // Starting at 0 means an all-negative matrix and an empty one both report 0.
  int32_t best = 0;
  const ptrdiff_t n = elements(matrix);
  for (ptrdiff_t i = 0; i < n; ++i) best = std::max(best, matrix->rows[0][i]);
  return best;
}

int32_t matrix_min(const g3_matrix* matrix) {
  // Starting at INT32_MAX makes an empty matrix report INT32_MAX.
  int32_t best = std::numeric_limits<int32_t>::max();
  const ptrdiff_t n = elements(matrix);
  for (ptrdiff_t i = 0; i < n; ++i) best = std::min(best, matrix->rows[0][i]);
  return best;
}

int32_t acquire_values_in_matrix(int32_t out[3], const g3_descriptor_planes* planes, int32_t x,
                                 int32_t y) {
  // Only the image plane's size is checked. gx and gy are read at the same (x, y), so they must be
  // at least as large.
  if (x < 0 || y < 0 || matrix_in_range(planes->image, x, y) == 0) return 0;
  out[0] = planes->image->rows[y][x];
  out[1] = planes->gx->rows[y][x];
  out[2] = planes->gy->rows[y][x];
  return 1;
}

int32_t bilinear_3int_value(int32_t out[3], const g3_descriptor_planes* planes, int32_t width,
                            int32_t height, int32_t x, int32_t y) {
  // The integer parts are checked against the width and height passed in, not against the
  // matrices' own sizes.
  if (x < 0 || y < 0 || (x >> 16) >= width || (y >> 16) >= height) return 0;
  // Splits the 16.16 coordinates: x = 0x18000 gives column 1 with fraction 0x8000, one half.
  const int32_t x0 = x >> 16, y0 = y >> 16, fx = x & 0xffff, fy = y & 0xffff;
  // On the last column or row the neighbour is the sample itself, so the edge is repeated rather
  // than read past.
  const int32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const g3_matrix* const m[3] = {planes->image, planes->gx, planes->gy};
  for (int k = 0; k < 3; ++k) {
    int32_t* const* r = m[k]->rows;
    // The weights 65536 - fx and fx sum to 65536, so >> 16 returns to element units. Elements 10
    // and 20 with fx = 0x8000 give (10 x 32768 + 20 x 32768) >> 16 = 15.
    const int32_t top =
        wrap_add(wrap_mul(r[y0][x0], 65536 - fx), wrap_mul(r[y0][x1], fx)) >> 16;
    const int32_t bottom =
        wrap_add(wrap_mul(r[y1][x0], 65536 - fx), wrap_mul(r[y1][x1], fx)) >> 16;
    out[k] = wrap_add(wrap_mul(top, 65536 - fy), wrap_mul(bottom, fy)) >> 16;
  }
  return 1;
}

void matrix_scharr_row(const g3_matrix* src, int32_t* gx_row, int32_t* gy_row, int32_t y) {
  const int32_t w = src->width, h = src->height;
  auto at = [&](int32_t x, int32_t yy) {
    // Both coordinates are mirrored, so every element of row y, edges included, gets a full set of
    // taps.
    return src->rows[mirror_repeat(yy, h)][mirror_repeat(x, w)];
  };
  for (int32_t x = 0; x < w; ++x)
    scharr_at(at, x, y, gx_row != nullptr ? gx_row + x : nullptr, gy_row + x);
}

void matrix_scharr(const g3_matrix* src, g3_matrix* gx, g3_matrix* gy) {
  // gy must exist and have src's height; gx may be NULL for a gy-only pass.
  for (int32_t y = 0; y < src->height; ++y)
    matrix_scharr_row(src, gx != nullptr ? gx->rows[y] : nullptr, gy->rows[y], y);
}

void matrix_scharr_border(const g3_matrix* src, g3_matrix* gx, g3_matrix* gy, int32_t margin) {
  // The taps reach two elements out and are read without mirroring, so a margin under 2 would read
  // outside the matrix.
  margin = std::max(margin, 2);
  auto at = [&](int32_t x, int32_t y) { return src->rows[y][x]; };
  // Elements inside the margin are skipped, so gx and gy keep whatever they held there. A margin
  // of half the side or more writes nothing.
  for (int32_t y = margin; y < src->height - margin; ++y)
    for (int32_t x = margin; x < src->width - margin; ++x)
      scharr_at(at, x, y, gx != nullptr ? gx->rows[y] + x : nullptr, gy->rows[y] + x);
}

void matrix_sobel(const g3_matrix* src, g3_matrix* gx, g3_matrix* gy) {
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) {
    // a and b are the rows above and below, replicated at the edges. A one-row matrix therefore
    // uses its only row three times and gets gy = 0.
    const int32_t* a = src->rows[replicate(y - 1, h)];
    const int32_t* c = src->rows[y];
    const int32_t* b = src->rows[replicate(y + 1, h)];
    for (int32_t x = 0; x < w; ++x) {
      const int32_t l = replicate(x - 1, w), r = replicate(x + 1, w);
      if (gx != nullptr) {
        // Column weights are 1, 2, 1. A left column of 0 and a right column of 1 give right = 4,
        // left = 0, and Div2E3(4) = 1.
        const int32_t right = wrap_add(wrap_add(a[r], wrap_mul(2, c[r])), b[r]);
        const int32_t left = wrap_add(wrap_add(a[l], wrap_mul(2, c[l])), b[l]);
        gx->rows[y][x] = Div2E3(wrap_sub(right, left));
      }
      if (gy != nullptr) {
        // Row weights are 1, 2, 1 on the rows below and above; the centre row does not enter gy.
        const int32_t below = wrap_add(wrap_add(b[l], wrap_mul(2, b[x])), b[r]);
        const int32_t above = wrap_add(wrap_add(a[l], wrap_mul(2, a[x])), a[r]);
        gy->rows[y][x] = Div2E3(wrap_sub(below, above));
      }
    }
  }
}

}  // extern "C"

namespace {

// Box filter over a (2r + 1)^2 window clipped to the matrix, driven by
// running column sums over a ring of source-row copies (so dst may be src)
// and a running sum along each output row: a constant number of additions
// per element whatever r is. `finish(sum, count, centre)` gives the output.
template <typename Finish>
bool box_filter(const g3_matrix* src, g3_matrix* dst, int32_t r, Finish finish) {
  const int32_t w = src->width, h = src->height;
  // An empty matrix reports success without touching dst.
  if (w <= 0 || h <= 0) return true;
  const int32_t span = 2 * r + 1;
  // The ring holds copies of the window's rows, so when dst is src, rows already overwritten by
  // output are never read back. With fewer rows than the window, each row gets its own slot.
  const int32_t ring_rows = std::min(span, h);
  auto* ring = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(ring_rows) * w, 4));
  // The column sums are 64-bit so tall windows of large elements cannot overflow. They are added
  // to from their first use and so rely on starting at zero.
  auto* column = static_cast<int64_t*>(KSCAlloc(static_cast<uint64_t>(w), 8));
  auto* centre = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(w), 4));
  // Any failed allocation frees all three buffers and reports failure, with dst untouched.
  if (ring == nullptr || column == nullptr || centre == nullptr) {
    KSFree(ring);
    KSFree(column);
    KSFree(centre);
    return false;
  }
  // Row y lives in slot y % ring_rows. With r = 1 (three slots), row 3 reuses row 0's slot, and
  // row 0 has already left the window when row 3 is copied in.
  auto slot = [&](int32_t y) { return ring + static_cast<ptrdiff_t>(y % ring_rows) * w; };
  auto add_row = [&](int32_t y, int sign) {
    const int32_t* row = slot(y);
    for (int32_t x = 0; x < w; ++x) column[x] += sign * static_cast<int64_t>(row[x]);
  };
  // Rows 0..r enter the window of output row 0.
  for (int32_t y = 0; y <= std::min(r, h - 1); ++y) {
    std::memcpy(slot(y), src->rows[y], 4 * static_cast<size_t>(w));
    add_row(y, 1);
  }
  for (int32_t y = 0; y < h; ++y) {
    // Clipped window height: h = 5, r = 1, y = 0 gives min(1, 4) - max(-1, 0) + 1 = 2.
    const int32_t rows_in = std::min(y + r, h - 1) - std::max(y - r, 0) + 1;
    // The centre row comes from the ring copy, so finish sees the original values even while dst's
    // row y is being written.
    std::memcpy(centre, slot(y), 4 * static_cast<size_t>(w));
    int64_t sum = 0;
    for (int32_t x = 0; x <= std::min(r, w - 1); ++x) sum += column[x];
    for (int32_t x = 0; x < w; ++x) {
      // Clipped window width, so finish divides by the number of elements actually summed.
      const int32_t cols_in = std::min(x + r, w - 1) - std::max(x - r, 0) + 1;
      dst->rows[y][x] = finish(sum, rows_in * cols_in, centre[x]);
      // Moves the sum to the next window. With r = 1, x = 0 uses columns 0..1 and then adds column
      // 2; x = 1 uses 0..2, then adds 3 and drops 0.
      if (x + r + 1 < w) sum += column[x + r + 1];
      if (x - r >= 0) sum -= column[x - r];
    }
    // Slide the window down: drop row y - r, take row y + r + 1 (copied
    // before any output row overwrites it).
    if (y - r >= 0) add_row(y - r, -1);
    if (y + r + 1 < h) {
      // Row y + r + 1 takes the slot that row y - r vacates, so this copy must follow the
      // subtraction above.
      std::memcpy(slot(y + r + 1), src->rows[y + r + 1], 4 * static_cast<size_t>(w));
      add_row(y + r + 1, 1);
    }
  }
  KSFree(ring);
  KSFree(column);
  KSFree(centre);
  return true;
}

}  // namespace

extern "C" {

void matrix_quick_blur(const g3_matrix* src, g3_matrix* dst) {
  if (src->height < 3) {
    keep_source(src, dst, __func__, __LINE__, "rows");
    return;
  }
  const bool done = box_filter(src, dst, 1, [](int64_t sum, int32_t count, int32_t centre) {
    // Only a full 3 x 3 window is centre-weighted: each element counts 8 and the centre 10, a
    // total of 74, and + 37 rounds. Nine elements of 100 give (7200 + 200 + 37) / 74 = 100.
    // Windows clipped at an edge take the plain truncated mean.
    if (count == 9) return static_cast<int32_t>((8 * sum + 2 * static_cast<int64_t>(centre) + 37) / 74);
    return static_cast<int32_t>(sum / count);
  });
  if (!done) keep_source(src, dst, __func__, __LINE__, "memory");
}

void matrix_average(const g3_matrix* src, g3_matrix* dst, int32_t r) {
  // A radius past the matrix covers it whole; clamping bounds the ring.
  r = std::clamp(r, 0, std::max(src->width, src->height));
  // A radius of 0 gives count 1, so src is copied. The mean truncates toward zero.
  const bool done = box_filter(src, dst, r, [](int64_t sum, int32_t count, int32_t) {
    return static_cast<int32_t>(sum / count);
  });
  if (!done) keep_source(src, dst, __func__, __LINE__, "memory");
}

int32_t matrix_normalize(g3_matrix* matrix) {
  const int32_t high = matrix_max(matrix);
  // The low end never exceeds 8192, so a matrix whose elements all lie above 8192 is stretched
  // from 8192, not from its own minimum.
  const int32_t low = std::min(matrix_min(matrix), 8192);
  // Equal ends leave the matrix unchanged and return the maximum.
  if (high == low) return high;
  // scale = 2^23 / range, and each element becomes (v - low) x scale / 1024 rounded, so the top
  // lands near 8192. High 1000 and low 0 give scale 8388, and 1000 -> (8388000 + 512) / 1024 =
  // 8191.
  const int64_t scale = 8388608 / (static_cast<int64_t>(high) - low);
  const ptrdiff_t n = elements(matrix);
  for (ptrdiff_t i = 0; i < n; ++i) {
    int32_t& v = matrix->rows[0][i];
    v = static_cast<int32_t>(((static_cast<int64_t>(v) - low) * scale + 512) / 1024);
  }
  return static_cast<int32_t>(scale);
}

void matrix_resize(const g3_matrix* src, g3_matrix* dst) {
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // Step between output samples, in 1/512 of a source element: 100 source rows into 50 gives 1024.
  const int64_t sy = static_cast<int64_t>(sh) * 512 / dh;
  const int64_t sx = static_cast<int64_t>(sw) * 512 / dw;
  for (int32_t i = 0; i < dh; ++i) {
    // Sample position in 2^18 units per source row, half a step before i x step. With step 1024, i
    // = 0 gives -262144 (one row before the first) and i = 1 gives 262144 (row 1, fraction 0).
    const int64_t py = i * sy * 512 - sy * 256;
    // A shrink by 2 or more puts the first sample before the first row
    // (py <= -2^18); it reads the first row instead of the row before it.
    const int32_t y0 = std::max(0, static_cast<int32_t>(py / 262144));
    // Fraction in 1/512 of a row. A negative py leaves a remainder of 0 or below, which the fy <=
    // 0 tests treat as no vertical blend.
    int32_t fy = static_cast<int32_t>((py / 512) % 512);
    // The last row has no row below to blend with.
    if (y0 >= sh - 1) fy = 0;
    // b weighs row y0 and fy weighs row y0 + 1; the two sum to 512.
    const uint32_t b = static_cast<uint32_t>(512 - fy);
    for (int32_t j = 0; j < dw; ++j) {
      const int64_t px = j * sx * 512 - sx * 256;
      const int32_t x0 = std::max(0, static_cast<int32_t>(px / 262144));
      int32_t fx = static_cast<int32_t>((px / 512) % 512);
      if (x0 >= sw - 1) fx = 0;
      const uint32_t a = static_cast<uint32_t>(512 - fx);
      // Sums in 32 bits with a logical shift.
      const auto s = [&](int32_t yy, int32_t xx) { return static_cast<uint32_t>(src->rows[yy][xx]); };
      int32_t value;
      if (fx <= 0 && fy <= 0) {
        value = src->rows[y0][x0];
      } else if (fy <= 0) {
        // A one-axis blend has total weight 512, so the extra x 512 brings it to the 2^18 scale of
        // the two-axis case before the shared rounding. Elements 100 and 200 at fx = 256 give
        // (76800 x 512 + 2^17) >> 18 = 150.
        value = static_cast<int32_t>(((a * s(y0, x0) + static_cast<uint32_t>(fx) * s(y0, x0 + 1)) * 512u +
                                      (1u << 17)) >> 18);
      } else if (fx <= 0) {
        value = static_cast<int32_t>(((b * s(y0, x0) + static_cast<uint32_t>(fy) * s(y0 + 1, x0)) * 512u +
                                      (1u << 17)) >> 18);
      } else {
        const uint32_t top = a * s(y0, x0) + static_cast<uint32_t>(fx) * s(y0, x0 + 1);
        const uint32_t bottom = a * s(y0 + 1, x0) + static_cast<uint32_t>(fx) * s(y0 + 1, x0 + 1);
        // The two-axis weights multiply to 512 x 512 = 2^18, so + 2^17 and >> 18 round to the
        // nearest element unit.
        value = static_cast<int32_t>((b * top + static_cast<uint32_t>(fy) * bottom + (1u << 17)) >> 18);
      }
      dst->rows[i][j] = value;
    }
  }
}

}  // extern "C"
