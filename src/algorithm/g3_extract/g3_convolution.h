// Fixed-point convolutions of the feature extraction: 2-D convolution with a
// 2E14 kernel matrix, separable Gaussian smoothing with transposed writes,
// 2-D Gaussian smoothing and the derivative kernels of the detector.
#pragma once

#include "g3_lib/g3_matrix.h"
#include "g3_sys/g3_return_codes.h"

#include <cstdint>

extern "C" {

// dst = src convolved with `kernel`, each sum / 2^14 rounded half away from
// zero. Mode 8 writes only the positions where the kernel fits; any other
// mode borders a work copy with matrix_copy_make_border(mode) and writes
// every position. dst may be src. Writes nothing when the work copy cannot
// be made.
void matrix_convolution_2e14(const g3_matrix* src, const g3_matrix* kernel, g3_matrix* dst,
                             int32_t mode);

// Separable smoothing in place with the 1-D kernel of sigma (10..20; above 20
// the widest kernel), edge replicated. 0; -1002 for a sigma below 10 (matrix
// untouched); -1000 without work memory. The second matrix is not used.
int32_t gaussian_1D_convolution(g3_matrix* matrix, g3_matrix* unused, int32_t sigma);

// Rows, then columns, with an odd kernel of n taps (sum 32768 keeps the
// level); border flag 0 replicates the edge, 1 mirrors it with the edge
// repeated. 0; -1000 without work memory; -1002 for an even or non-positive
// n or a side shorter than n - 1 (matrix untouched).
int32_t convolution_symmetric(g3_matrix* matrix, const int32_t* kernel, int32_t n, int32_t border);

// Filters each of `count` source rows of `length` samples and writes sample j
// of row i to destination row j, column i. `table` is the border index table
// of build_kernel_idx_v2 for `length`.
void convolution_symmetric_1D_separate_transpose(const int32_t* const* source, int32_t length,
                                                 int32_t count, int32_t* const* destination,
                                                 const int32_t* kernel, int32_t n,
                                                 const int32_t* table);

// Fills the 3 (n - 1) entries of the border index table for a signal of
// `length`; with flag 0 the first n/2 entries are left as they are (0).
void build_kernel_idx_v2(int32_t length, int32_t n, int32_t border, int32_t* table);

// dst = src convolved with the square Gaussian of sigma, edge replicated.
// 0; -1002 for a sigma below 10; -1000 without the kernel matrix.
int32_t gaussian_2D_convolution(const g3_matrix* src, g3_matrix* dst, int32_t sigma);

// dst = src convolved with a horizontal then a vertical kernel of 2b + 1
// taps (flag 1: derivative -16384 ... +16384; flag 0: smoothing), mirrored
// borders. 0; -1000 without a kernel matrix; -1002 for b outside 1..7.
int32_t compute_scharr_derivatives(const g3_matrix* src, g3_matrix* dst, int32_t x_flag,
                                   int32_t y_flag, int32_t b);
}
