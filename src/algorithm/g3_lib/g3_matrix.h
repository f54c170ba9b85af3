// Fixed-point matrices: plain signed 32-bit elements, either integers or
// values with 14 fraction bits (2E14: 1.0 = 16384).
//
// A matrix is one block: the three fields, then `height` row pointers, then
// width x height elements row after row (rows[y] = rows[0] + y x width). It
// is released with one matrix_free (or KSFree). New matrices are all zero.
// No operation checks that the matrices it is given have matching sizes:
// that is the caller's contract.
#pragma once

#include <cstdint>

struct g3_matrix {
  int32_t width;
  int32_t height;
  int32_t** rows;
};

struct g3_descriptor_planes;

extern "C" {

// v / 8 rounded half away from zero.
int32_t Div2E3(int32_t v);
// Ceiling of v / 16384.
int32_t Ceil2E14(int32_t v);
// In place: every element / 16384 rounded half away from zero.
void matrix_normaize_2e14(g3_matrix* matrix);

// NULL for a negative width or a size beyond the 32-bit byte range, or when
// the heap refuses. A height of 0 or less gives a matrix without rows.
g3_matrix* matrix_alloc(int32_t width, int32_t height);
g3_matrix* matrix_create(int32_t width, int32_t height);
void matrix_free(g3_matrix* matrix);
// Copies src's elements as one run; dst holds at least as many.
void matrix_copy(g3_matrix* dst, const g3_matrix* src);
g3_matrix* matrix_clone(const g3_matrix* src);
// dst row i gets dst.width elements of src row y + i from column x.
void matrix_copy_partial(const g3_matrix* src, int32_t x, int32_t y, g3_matrix* dst);
// Writes src into dst with its top-left element at (x, y).
void matrix_paste(g3_matrix* dst, int32_t x, int32_t y, const g3_matrix* src);
void matrix_fill_value(g3_matrix* matrix, int32_t value);
void matrix_horizontal_flip(g3_matrix* matrix);
void matrix_vertical_flip(g3_matrix* matrix);
// New (width + 2 bx) x (height + 2 by) matrix holding src at (bx, by):
// mode 0 replicates the edge, mode 4 mirrors about the edge element without
// repeating it, any other mode leaves the matrix all zero. NULL when the
// allocation fails, for a negative border, and in mode 4 when the border is
// not smaller than the matrix (the mirror would leave the source).
g3_matrix* matrix_copy_make_border(const g3_matrix* src, int32_t bx, int32_t by, int32_t mode);

int32_t matrix_in_range(const g3_matrix* matrix, int32_t x, int32_t y);
// Largest element but at least 0.
int32_t matrix_max(const g3_matrix* matrix);
// Smallest element; 2147483647 for an empty matrix.
int32_t matrix_min(const g3_matrix* matrix);
// The elements at (x, y) of the record's image, gx and gy; 0 when (x, y) is
// outside the image matrix, else 1.
int32_t acquire_values_in_matrix(int32_t out[3], const g3_descriptor_planes* planes, int32_t x,
                                 int32_t y);
// Bilinear sample at 16.16 (x, y) of the three matrices; 0 when outside.
int32_t bilinear_3int_value(int32_t out[3], const g3_descriptor_planes* planes, int32_t width,
                            int32_t height, int32_t x, int32_t y);

// Step-2 Scharr derivatives of row y (mirrored borders) into gx_row (may be
// NULL) and gy_row, each g / 64 rounded half away from zero.
void matrix_scharr_row(const g3_matrix* src, int32_t* gx_row, int32_t* gy_row, int32_t y);
void matrix_scharr(const g3_matrix* src, g3_matrix* gx, g3_matrix* gy);
// The same taps for rows and columns in [margin, size - margin) only; other
// elements are untouched. Margins below 2 act as 2 (the taps reach two
// elements out).
void matrix_scharr_border(const g3_matrix* src, g3_matrix* gx, g3_matrix* gy, int32_t margin);
// 3x3 Sobel / 8 with replicated borders; either output may be NULL.
void matrix_sobel(const g3_matrix* src, g3_matrix* gx, g3_matrix* gy);
// 3x3 centre-weighted blur; dst may be src. With fewer than three rows or
// without work memory dst is left as src was (copied when they differ) and
// the failure is logged.
void matrix_quick_blur(const g3_matrix* src, g3_matrix* dst);
// Mean over the (2r + 1)^2 window clipped to the matrix; dst may be src.
// Without work memory dst is left as src was and the failure is logged.
void matrix_average(const g3_matrix* src, g3_matrix* dst, int32_t r);
// Stretches the elements to 0..8192; returns the scale (or the maximum when
// there is nothing to stretch).
int32_t matrix_normalize(g3_matrix* matrix);
// Bilinear resampling of src into dst's size with 9-bit weights. A shrink by
// 2 or more samples the first row and column at 0 rather than before them.
void matrix_resize(const g3_matrix* src, g3_matrix* dst);
}
