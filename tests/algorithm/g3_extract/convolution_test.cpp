/*
 * Tests the image filtering routines by comparing each with a reference written out in plain
 * integer arithmetic: the general 2-D convolution with its three border modes, the separable
 * symmetric filter, the Gaussian smoothers driven by an integer sigma, and the Scharr derivative
 * kernels. Values are fixed point, with 2-D kernels scaled by 2^14 and 1-D kernels by 2^15, so
 * each reference reproduces the library's exact rounding rather than a floating result. Random
 * sizes and values come from seeded generators, so every run checks the same cases. LeakCheck
 * guards and allocation-failure sweeps also check that failing calls report their error and leave
 * the output as it was.
 */
#include "g3_extract/g3_convolution.h"
#include "g3_matrix_support.h"
#include "g3_table/g3_gaussian_tables.h"
#include "g3_test_support.h"

#include <cmath>

namespace {

using g3test::from_rows;
using g3test::make_matrix;
using g3test::Matrix;
using g3test::random_matrix;
using g3test::to_rows;
using Rows = std::vector<std::vector<int32_t>>;

Matrix clone(const g3_matrix* m) { return Matrix(matrix_clone(m)); }

// Reference rounding for 2^14 fixed point. The sum is first wrapped to 32 bits, then rounded half
// away from zero. For example, 8192 gives 1, 8191 gives 0, -8192 gives (-16384) / 16384 = -1,
// -8191 gives 0 and 24576 gives 2. Negatives depend on division truncating toward zero.
int32_t round_2e14(int64_t s) {
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(s));
  return v >= 1 ? (v + 8192) >> 14 : (v - 8192) / 16384;
}

// Replicates the edge sample, so -1 reads 0 and n reads n - 1.
int clamp_index(int i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }
// Reflects with the edge sample repeated: -1 reads 0, -2 reads 1 and n reads n - 1.
int mirror_repeat(int i, int n) { return i < 0 ? -i - 1 : i >= n ? 2 * n - 1 - i : i; }
// Reflects about the edge sample itself: -1 reads 1 and n reads n - 2. It stays in range only
// while the overshoot is below n.
int mirror_skip(int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; }

// The 2-D convolution written out: correlation of the kernel with the
// source, the border rule of the mode outside it.
Rows direct_convolution(const Rows& s, const Rows& k, int mode, const Rows& before) {
  const int h = static_cast<int>(s.size()), w = static_cast<int>(s[0].size());
  const int kh = static_cast<int>(k.size()), kw = static_cast<int>(k[0].size());
  const int hy = kh / 2, hx = kw / 2;
  // Starting from the prior destination lets mode 8 show that the frame it skips keeps its old
  // values.
  Rows out = before;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Mode 8 computes only cells whose whole kernel window lies inside the source, which leaves
      // a frame half a kernel wide.
      if (mode == 8 && (y < hy || y >= h - hy || x < hx || x >= w - hx)) continue;
      int64_t sum = 0;
      for (int i = 0; i < kh; ++i)
        for (int j = 0; j < kw; ++j) {
          const int yy = y - hy + i, xx = x - hx + j;
          // Mode 4 mirrors without repeating the edge, and every other mode replicates the edge.
          const int sy = mode == 4 ? mirror_skip(yy, h) : clamp_index(yy, h);
          const int sx = mode == 4 ? mirror_skip(xx, w) : clamp_index(xx, w);
          sum += static_cast<int64_t>(s[sy][sx]) * k[i][j];
        }
      out[y][x] = round_2e14(sum);
    }
  return out;
}

TEST(Convolution2e14, ModesAgreeWithTheDirectFormula) {
  std::mt19937 rng(7116);
  g3test::LeakCheck leaks;
  for (int trial = 0; trial < 36; ++trial) {
    // Kernel sides are odd (1, 3 or 5), so each kernel has a centre tap. Source sides run from 3
    // to 40, so a 5-wide kernel on a 3-wide source reaches past both borders at once.
    const int kw = 1 + 2 * static_cast<int>(rng() % 3), kh = 1 + 2 * static_cast<int>(rng() % 3);
    const int w = 3 + static_cast<int>(rng() % 38), h = 3 + static_cast<int>(rng() % 38);
    Matrix src = random_matrix(rng, w, h, -4000, 4000);
    Matrix kernel = random_matrix(rng, kw, kh, -20000, 20000);
    for (int mode : {0, 4, 8}) {
      // Mode 4 is skipped where the half-kernel would overshoot a whole side, since mirror_skip
      // would then index outside the source.
      if (mode == 4 && (kw / 2 >= w || kh / 2 >= h)) continue;
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " kernel " + std::to_string(kw) +
                   "x" + std::to_string(kh) + " mode " + std::to_string(mode));
      // The destination starts random rather than zeroed, so a mode 8 run that wrote its frame
      // would be caught.
      Matrix dst = random_matrix(rng, w, h, -9, 9);
      const Rows before = to_rows(dst.get());
      matrix_convolution_2e14(src.get(), kernel.get(), dst.get(), mode);
      EXPECT_EQ(to_rows(dst.get()),
                direct_convolution(to_rows(src.get()), to_rows(kernel.get()), mode, before));
      // In place gives the same.
      Matrix same = clone(src.get());
      // Source and destination are one matrix here. The expectation uses only the original, so a
      // routine that fed fresh outputs into later sums would fail.
      matrix_convolution_2e14(same.get(), kernel.get(), same.get(), mode);
      EXPECT_EQ(to_rows(same.get()), direct_convolution(to_rows(src.get()), to_rows(kernel.get()),
                                                        mode, to_rows(src.get())));
    }
  }
}

TEST(Convolution2e14, RoundingAndUntouchedFrame) {
  const std::pair<int32_t, int32_t> cases[] = {{8192, 1},  {8191, 0}, {-8192, -1},
                                               {-8191, 0}, {24576, 2}, {-24576, -2}};
  // A 1x1 source of 1 and a single tap make the tap value the raw sum, which isolates the
  // rounding.
  for (auto [sum, expected] : cases) {
    Matrix src = from_rows({{1}});
    Matrix kernel = from_rows({{sum}});
    Matrix dst = make_matrix(1, 1);
    matrix_convolution_2e14(src.get(), kernel.get(), dst.get(), 0);
    EXPECT_EQ(dst->rows[0][0], expected) << sum;
  }
  Matrix src = make_matrix(5, 4);
  matrix_fill_value(src.get(), 3);
  Matrix kernel = make_matrix(3, 3);
  matrix_fill_value(kernel.get(), 16384);
  Matrix dst = make_matrix(5, 4);
  matrix_fill_value(dst.get(), -7);
  // Nine taps of 1.0 on a level of 3 give 27 inside. Mode 8 leaves the one-cell frame of the 5
  // wide, 4 high destination at -7.
  matrix_convolution_2e14(src.get(), kernel.get(), dst.get(), 8);
  EXPECT_EQ(to_rows(dst.get()), (Rows{{-7, -7, -7, -7, -7},
                                      {-7, 27, 27, 27, -7},
                                      {-7, 27, 27, 27, -7},
                                      {-7, -7, -7, -7, -7}}));
  // Without its work copy it writes nothing.
  g3test::LeakCheck leaks;
  // Mode 0 would overwrite every cell, so the -7 left in the corner shows that the failing call
  // wrote nothing.
  KSFailAllocAfter(1);
  matrix_convolution_2e14(src.get(), kernel.get(), dst.get(), 0);
  EXPECT_EQ(dst->rows[0][0], -7);
}

// Separable filtering written out: rows then columns, each sample
// (sum + 16384) >> 15 with the border rule of the flag.
Rows direct_separable(const Rows& s, const std::vector<int32_t>& k, int flag) {
  const int h = static_cast<int>(s.size()), w = static_cast<int>(s[0].size());
  // u is the half-length, so tap i samples position j - u + i and the kernel is centred on j.
  const int n = static_cast<int>(k.size()), u = n / 2;
  auto pass = [&](const std::vector<int32_t>& x) {
    const int len = static_cast<int>(x.size());
    std::vector<int32_t> y(len);
    for (int j = 0; j < len; ++j) {
      int64_t sum = 0;
      for (int i = 0; i < n; ++i) {
        const int p = j - u + i;
        // Flag 1 reflects with the edge repeated, and flag 0 replicates the edge.
        sum += static_cast<int64_t>(k[i]) * x[flag == 1 ? mirror_repeat(p, len) : clamp_index(p, len)];
      }
      // Kernels are scaled by 2^15, so after wrapping to 32 bits, adding 16384 and shifting right
      // by 15 rounds to nearest with halves going up.
      y[j] = static_cast<int32_t>(static_cast<uint32_t>(sum + 16384)) >> 15;
    }
    return y;
  };
  Rows rows = s;
  for (auto& row : rows) row = pass(row);
  for (int x = 0; x < w; ++x) {
    std::vector<int32_t> column(h);
    for (int y = 0; y < h; ++y) column[y] = rows[y][x];
    column = pass(column);
    for (int y = 0; y < h; ++y) rows[y][x] = column[y];
  }
  return rows;
}

TEST(SeparableSmoothing, AgreesWithTheDirectFormula) {
  std::mt19937 rng(71162);
  g3test::LeakCheck leaks;
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 1 + 2 * static_cast<int>(rng() % 6);
    // Each side is at least n - 1 and at least 3, so the filter accepts every generated matrix.
    const int w = std::max(n - 1, 3) + static_cast<int>(rng() % 30);
    const int h = std::max(n - 1, 3) + static_cast<int>(rng() % 30);
    // Negative taps are allowed, so sums can fall below zero and exercise the rounding of negative
    // values.
    std::vector<int32_t> kernel = g3test::random_values<int32_t>(rng, n, -8000, 20000);
    Matrix m = random_matrix(rng, w, h, -5000, 5000);
    const Rows before = to_rows(m.get());
    for (int flag : {0, 1}) {
      Matrix work = clone(m.get());
      EXPECT_EQ(convolution_symmetric(work.get(), kernel.data(), n, flag), G3_OK);
      EXPECT_EQ(to_rows(work.get()), direct_separable(before, kernel, flag))
          << w << "x" << h << " n " << n << " flag " << flag;
    }
  }
  // Sides exactly n - 1 long still use only the border table.
  Matrix small = random_matrix(rng, 4, 4, 0, 255);
  const std::vector<int32_t> five(GAUSSIAN_1D_TBL_2E14, GAUSSIAN_1D_TBL_2E14 + 5);
  const Rows before = to_rows(small.get());
  EXPECT_EQ(convolution_symmetric(small.get(), five.data(), 5, 1), G3_OK);
  EXPECT_EQ(to_rows(small.get()), direct_separable(before, five, 1));
}

TEST(SeparableSmoothing, GaussianKernelsKeepAConstantLevel) {
  for (int sigma = 10; sigma <= 20; ++sigma) {
    // Sigmas 10 to 20 select kernels 0 to 10.
    const int s = sigma - 10;
    int32_t sum = 0;
    // Taps sum to 2^15, so a flat level passes through both passes unchanged. For example, (4095 *
    // 32768 + 16384) >> 15 = 4095.
    for (int i = 0; i < KSIZE[s]; ++i) sum += GAUSSIAN_1D_TBL_2E14[GAUSSIAN_1D_OFFSET[s] + i];
    EXPECT_EQ(sum, 32768) << "kernel " << s;
    Matrix m = make_matrix(12, 11);
    matrix_fill_value(m.get(), 200 + sigma);
    EXPECT_EQ(gaussian_1D_convolution(m.get(), nullptr, sigma), G3_OK);
    EXPECT_EQ(to_rows(m.get()), Rows(11, std::vector<int32_t>(12, 200 + sigma)));
    matrix_fill_value(m.get(), 4095);
    EXPECT_EQ(convolution_symmetric(m.get(), GAUSSIAN_1D_TBL_2E14 + GAUSSIAN_1D_OFFSET[s],
                                    KSIZE[s], 1),
              G3_OK);
    EXPECT_EQ(to_rows(m.get()), Rows(11, std::vector<int32_t>(12, 4095)));
  }
}

// Each 1-D kernel is the Gaussian of its sigma sampled at the taps and
// scaled to 2^15 (rounding moves a tap by at most a few units); each 2-D
// kernel is symmetric about its diagonal and sums to about 2^14.
TEST(GaussianTables, FollowTheirDefinitions) {
  for (int s = 0; s < G3_GAUSSIAN_KERNELS; ++s) {
    // Kernel s belongs to sigma 1.0 + s / 10, which matches a sigma argument of 10 + s.
    const double sigma = 1.0 + s / 10.0;
    const int n = KSIZE[s], u = n / 2;
    double total = 0;
    for (int i = 0; i < n; ++i) total += std::exp(-(i - u) * (i - u) / (2 * sigma * sigma));
    for (int i = 0; i < n; ++i) {
      // Dividing by the sampled total before scaling makes the reference taps sum to 32768, apart
      // from rounding.
      const double sample = 32768 * std::exp(-(i - u) * (i - u) / (2 * sigma * sigma)) / total;
      EXPECT_NEAR(GAUSSIAN_1D_TBL_2E14[GAUSSIAN_1D_OFFSET[s] + i], sample, 2.5) << s << " " << i;
    }
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const int32_t v = GAUSSIAN_TBL[GAUSSIAN_2D_OFFSET[s] + i * n + j];
        sum += v;
        EXPECT_EQ(v, GAUSSIAN_TBL[GAUSSIAN_2D_OFFSET[s] + j * n + i]);
      }
    // The 2-D totals may drift 40 units from 16384, unlike the exact 2^15 required of the 1-D
    // kernels.
    EXPECT_NEAR(static_cast<double>(sum), 16384, 40) << "kernel " << s;
  }
}

TEST(GaussianSmoothing, SigmaSelectsTheKernel) {
  std::mt19937 rng(71163);
  Matrix m = random_matrix(rng, 20, 15, 0, 255);
  auto smoothed_by_sigma = [&](int sigma) {
    Matrix work = clone(m.get());
    EXPECT_EQ(gaussian_1D_convolution(work.get(), nullptr, sigma), G3_OK);
    return to_rows(work.get());
  };
  auto smoothed_by_kernel = [&](int s) {
    Matrix work = clone(m.get());
    convolution_symmetric(work.get(), GAUSSIAN_1D_TBL_2E14 + GAUSSIAN_1D_OFFSET[s], KSIZE[s], 0);
    return to_rows(work.get());
  };
  EXPECT_EQ(KSIZE[6], 9);
  // Sigma 16 uses kernel 16 - 10 = 6, a 9-tap kernel. Sigma 25, above the last table entry, uses
  // kernel 10, the same kernel as sigma 20.
  EXPECT_EQ(smoothed_by_sigma(16), smoothed_by_kernel(6));
  EXPECT_EQ(smoothed_by_sigma(25), smoothed_by_kernel(10));
  // Kernel 6 does not reproduce sigma 15, so each sigma picks its own kernel rather than a
  // neighbour's.
  EXPECT_NE(smoothed_by_sigma(15), smoothed_by_kernel(6));

  // Sigma below the table: refused, the matrix untouched.
  Matrix work = clone(m.get());
  // Sigma 9 lies below kernel 0 and is refused by both smoothers before either matrix is written.
  EXPECT_EQ(gaussian_1D_convolution(work.get(), nullptr, 9), G3_ERR_INVALID_INPUT);
  Matrix dst = clone(m.get());
  EXPECT_EQ(gaussian_2D_convolution(work.get(), dst.get(), 9), G3_ERR_INVALID_INPUT);
  EXPECT_EQ(to_rows(work.get()), to_rows(m.get()));
  EXPECT_EQ(to_rows(dst.get()), to_rows(m.get()));

  // The 2-D smoothing is the convolution with the square kernel, edge
  // replicated.
  for (int sigma : {10, 15, 20}) {
    const int s = sigma - 10, n = KSIZE[s];
    Matrix kernel = make_matrix(n, n);
    // Writes all n * n taps through row 0, which relies on the rows of a new matrix forming one
    // contiguous block.
    for (int i = 0; i < n * n; ++i) kernel->rows[0][i] = GAUSSIAN_TBL[GAUSSIAN_2D_OFFSET[s] + i];
    EXPECT_EQ(gaussian_2D_convolution(m.get(), dst.get(), sigma), G3_OK);
    // Mode 0 of the reference replicates the edge, so the 2-D smoother must equal edge-replicated
    // convolution with its 2^14 square kernel.
    EXPECT_EQ(to_rows(dst.get()), direct_convolution(to_rows(m.get()), to_rows(kernel.get()), 0,
                                                     to_rows(m.get())));
  }
  // Sides shorter than the kernel's border table are refused.
  Matrix narrow = make_matrix(3, 30);
  EXPECT_EQ(gaussian_1D_convolution(narrow.get(), nullptr, 10), G3_ERR_INVALID_INPUT);
  EXPECT_EQ(convolution_symmetric(narrow.get(), GAUSSIAN_1D_TBL_2E14, 4, 0), G3_ERR_INVALID_INPUT);
}

TEST(BorderIndexTable, BothFlags) {
  std::vector<int32_t> table(12, 0);
  // For a line of 10 and 5 taps, the table holds 12 source indices. The first six stand for
  // positions -2 to 3, and the last six for positions 6 to 11.
  build_kernel_idx_v2(10, 5, 1, table.data());
  // Flag 1 mirrors with the edge repeated: -2 reads 1, -1 reads 0, 10 reads 9 and 11 reads 8.
  EXPECT_EQ(table, (std::vector<int32_t>{1, 0, 0, 1, 2, 3, 6, 7, 8, 9, 9, 8}));
  std::fill(table.begin(), table.end(), 0);
  build_kernel_idx_v2(10, 5, 0, table.data());
  // Flag 0 clamps, so positions before 0 read 0 and positions past 9 read 9.
  EXPECT_EQ(table, (std::vector<int32_t>{0, 0, 0, 1, 2, 3, 6, 7, 8, 9, 9, 9}));
}

// An impulse of 16384 shows the kernels: the response is their outer
// product (reversed, as the convolution correlates).
Rows impulse_response(int b, int x_flag, int y_flag) {
  // The centre c = 2b + 1 keeps the window c ± b, and every source cell its taps reach up to b
  // further, inside the matrix.
  const int size = 4 * b + 3, c = size / 2;
  Matrix src = make_matrix(size, size);
  // 16384 is 1.0 in 2^14, so each output is the product of the two kernel taps at that offset.
  src->rows[c][c] = 16384;
  Matrix dst = make_matrix(size, size);
  EXPECT_EQ(compute_scharr_derivatives(src.get(), dst.get(), x_flag, y_flag, b), G3_OK);
  Rows window;
  for (int y = c - b; y <= c + b; ++y)
    window.emplace_back(dst->rows[y] + c - b, dst->rows[y] + c + b + 1);
  return window;
}

TEST(ScharrDerivatives, KernelsForStepTwoAndOne) {
  // b = 2: derivative -16384, 0, 0, 0, 16384; smoothing 768, 0, 2560, 0, 768.
  const std::vector<int32_t> derivative{16384, 0, 0, 0, -16384};  // reversed
  const std::vector<int32_t> smoothing{768, 0, 2560, 0, 768};
  auto outer = [](const std::vector<int32_t>& vertical, const std::vector<int32_t>& horizontal) {
    Rows r;
    for (int32_t v : vertical) {
      std::vector<int32_t> row;
      // Each pair multiplies two 2^14 values, and round_2e14 brings the product back to 2^14, as
      // the two passes do.
      for (int32_t h : horizontal) row.push_back(round_2e14(static_cast<int64_t>(v) * h));
      r.push_back(row);
    }
    return r;
  };
  EXPECT_EQ(impulse_response(2, 1, 0), outer(smoothing, derivative));
  EXPECT_EQ(impulse_response(2, 0, 1), outer(derivative, smoothing));
  // With b = 1 and no derivative flag, both passes smooth with 1536, 5120, 1536. The b = 2 taps
  // are half of these and are placed two cells apart.
  EXPECT_EQ(impulse_response(1, 0, 0), outer({1536, 5120, 1536}, {1536, 5120, 1536}));

  Matrix src = make_matrix(8, 8), dst = make_matrix(8, 8);
  EXPECT_EQ(compute_scharr_derivatives(src.get(), dst.get(), 1, 0, 0), G3_ERR_INVALID_INPUT);
  EXPECT_EQ(compute_scharr_derivatives(src.get(), dst.get(), 1, 0, 8), G3_ERR_INVALID_INPUT);
}

TEST(ConvolutionFaults, AllocationFailuresReportGeneralError) {
  std::mt19937 rng(71164);
  Matrix m = random_matrix(rng, 12, 10, 0, 255);
  const Rows original = to_rows(m.get());
  Matrix work = clone(m.get());
  int32_t result = 0;
  // The separable smoothing fails before it touches the matrix.
  g3test::for_each_alloc_failure(
      [&] {
        // Each run restores the input first, so changes made by an earlier run cannot mask the
        // result of a later failure.
        matrix_copy(work.get(), m.get());
        result = gaussian_1D_convolution(work.get(), nullptr, 12);
      },
      [&](uint64_t) {
        EXPECT_EQ(result, G3_ERR_GENERAL);
        EXPECT_EQ(to_rows(work.get()), original);
      });
  Matrix dst = clone(m.get());
  g3test::for_each_alloc_failure(
      [&] {
        matrix_copy(dst.get(), m.get());
        result = gaussian_2D_convolution(m.get(), dst.get(), 12);
      },
      [&](uint64_t n) {
        // The kernel matrix is allocation 1 (-1000); the convolution's work
        // copy is allocation 2 (nothing written).
        EXPECT_EQ(result, n == 1 ? G3_ERR_GENERAL : G3_OK);
        EXPECT_EQ(to_rows(dst.get()), original);
      });
  g3test::for_each_alloc_failure(
      [&] {
        matrix_copy(dst.get(), m.get());
        result = compute_scharr_derivatives(m.get(), dst.get(), 1, 0, 2);
      },
      [&](uint64_t n) {
        // Failing either of the Scharr routine's first two allocations gives the general error and
        // leaves dst as copied. Failures after those still return G3_OK, and dst is then not
        // checked.
        EXPECT_EQ(result, n <= 2 ? G3_ERR_GENERAL : G3_OK);
        if (n <= 2) {
          EXPECT_EQ(to_rows(dst.get()), original);
        }
      });
}

}  // namespace
