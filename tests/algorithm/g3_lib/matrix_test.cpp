/*
 * Tests the integer matrix routines against worked values and against direct formulas written out
 * here: fixed-point rounding, allocation and layout, border building, Scharr and Sobel gradients,
 * the two box filters, normalisation, resizing and sampling of descriptor planes. The helpers
 * border_by_pieces, window, direct_blur, direct_average and direct_resize rebuild each result
 * element by element, and they are compared with the routines on random matrices from fixed seeds.
 * LeakCheck and forced allocation failures check that the routines release their work memory and
 * leave their outputs in a known state when an allocation fails.
 */
#include "g3_extract/g3_descriptor_planes.h"
#include "g3_matrix_support.h"
#include "g3_test_support.h"

#include <algorithm>
#include <climits>

namespace {

using g3test::from_rows;
using g3test::make_matrix;
using g3test::Matrix;
using g3test::random_matrix;
using g3test::to_rows;
using Rows = std::vector<std::vector<int32_t>>;

// Div2E3 divides by 8, rounding to nearest with halves away from zero (4 -> 1, -4 -> -1, 3 -> 0,
// 12 -> 2), and INT_MAX gives 2^28 without overflow; Ceil2E14 rounds v / 16384 up, so 16385 gives
// 2 and -16385 gives -1.
TEST(MatrixRounding, Div2E3Ceil2E14AndNormalise) {
  const std::pair<int32_t, int32_t> div8[] = {{4, 1},   {3, 0},   {-4, -1}, {-3, 0}, {12, 2},
                                              {-12, -2}, {0, 0},  {INT_MAX, 268435456},
                                              {INT_MIN, -268435456}};
  for (auto [v, expected] : div8) EXPECT_EQ(Div2E3(v), expected) << v;
  const std::pair<int32_t, int32_t> ceil[] = {{16384, 1}, {16385, 2}, {0, 0},
                                              {-1, 0},    {-16384, -1}, {-16385, -1}};
  for (auto [v, expected] : ceil) EXPECT_EQ(Ceil2E14(v), expected) << v;

  // matrix_normaize_2e14 divides each element by 16384 with the same halves-away rounding: 8192 ->
  // 1, 8191 -> 0, 24576 -> 2, INT_MAX -> 2^17.
  Matrix m = from_rows({{8192, 8191, -8192, -8191, 24576, -24576, INT_MAX, INT_MIN}});
  matrix_normaize_2e14(m.get());
  EXPECT_EQ(to_rows(m.get()), (Rows{{1, 0, -1, 0, 2, -2, 131072, -131072}}));
}

TEST(MatrixBasics, LayoutQueriesAndLimits) {
  // The row pointer table starts right after the g3_matrix header, and the rows are contiguous,
  // width elements apart.
  g3test::LeakCheck leaks;
  Matrix m = make_matrix(3, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(m->rows), reinterpret_cast<unsigned char*>(m.get()) + sizeof(g3_matrix));
  EXPECT_EQ(m->rows[1], m->rows[0] + 3);
  // Negative and 65536 x 65536 sizes give null. On an empty matrix min stays at INT_MAX and max at
  // 0, so max starts from 0 and an all-negative matrix also reports 0.
  EXPECT_EQ(matrix_alloc(-1, 3), nullptr);
  EXPECT_EQ(matrix_alloc(65536, 65536), nullptr);
  Matrix empty = make_matrix(0, 0);
  EXPECT_EQ(matrix_min(empty.get()), INT_MAX);
  EXPECT_EQ(matrix_max(empty.get()), 0);
  Matrix negative = from_rows({{-5, -1}, {-7, -2}});
  EXPECT_EQ(matrix_max(negative.get()), 0);
  EXPECT_EQ(matrix_min(negative.get()), -7);
  // In range means 0 <= x < width and 0 <= y < height; m is 3 wide and 2 high.
  EXPECT_EQ(matrix_in_range(m.get(), 2, 1), 1);
  EXPECT_EQ(matrix_in_range(m.get(), 3, 1), 0);
  EXPECT_EQ(matrix_in_range(m.get(), 0, -1), 0);

  // With allocation made to fail, cloning and border building return null instead of a partial
  // matrix.
  KSFailAllocAfter(1);
  EXPECT_EQ(matrix_clone(m.get()), nullptr);
  KSFailAllocAfter(1);
  EXPECT_EQ(matrix_copy_make_border(m.get(), 1, 1, 0), nullptr);
  // The vertical flip skips its work without its temporary row.
  Matrix rows = from_rows({{1, 2}, {3, 4}});
  KSFailAllocAfter(1);
  matrix_vertical_flip(rows.get());
  EXPECT_EQ(to_rows(rows.get()), (Rows{{1, 2}, {3, 4}}));
}

// The mirrored border built the way the layout describes it, from eight
// pieces cut, flipped and pasted, next to the direct construction.
Matrix border_by_pieces(const g3_matrix* src, int bx, int by) {
  // Pieces are cut at offset 1 from the edge because the mirror leaves the edge itself out: border
  // row -1 copies row 1, row -2 copies row 2. Top and bottom strips flip vertically, side strips
  // horizontally, corners both; a zero border gives empty pieces, which are skipped, and the
  // source goes in the centre last.
  const int w = src->width, h = src->height, W = w + 2 * bx, H = h + 2 * by;
  Matrix out = make_matrix(W, H);
  struct Piece {
    int pw, ph, cx, cy;
    bool flip_h, flip_v;
    int px, py;
  };
  const Piece pieces[] = {
      {w, by, 0, 1, false, true, bx, 0},
      {w, by, 0, h - by - 1, false, true, bx, H - by},
      {bx, h, 1, 0, true, false, 0, by},
      {bx, h, w - bx - 1, 0, true, false, W - bx, by},
      {bx, by, 1, 1, true, true, 0, 0},
      {bx, by, w - bx - 1, 1, true, true, W - bx, 0},
      {bx, by, 1, h - by - 1, true, true, 0, H - by},
      {bx, by, w - bx - 1, h - by - 1, true, true, W - bx, H - by},
  };
  for (const Piece& p : pieces) {
    if (p.pw == 0 || p.ph == 0) continue;
    Matrix piece = make_matrix(p.pw, p.ph);
    matrix_copy_partial(src, p.cx, p.cy, piece.get());
    if (p.flip_h) matrix_horizontal_flip(piece.get());
    if (p.flip_v) matrix_vertical_flip(piece.get());
    matrix_paste(out.get(), p.px, p.py, piece.get());
  }
  matrix_paste(out.get(), bx, by, src);
  return out;
}

TEST(MatrixBorder, MirrorReplicateAndOtherModes) {
  g3test::LeakCheck leaks;
  Matrix three = from_rows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  // Mode 4 mirrors without repeating the edge, so the corner copies element (1, 1); mode 0 repeats
  // the edge values; mode 3 gives zeros over the whole bordered size, centre included.
  Matrix mirrored(matrix_copy_make_border(three.get(), 1, 1, 4));
  ASSERT_NE(mirrored, nullptr);
  EXPECT_EQ(to_rows(mirrored.get()), (Rows{{5, 4, 5, 6, 5},
                                           {2, 1, 2, 3, 2},
                                           {5, 4, 5, 6, 5},
                                           {8, 7, 8, 9, 8},
                                           {5, 4, 5, 6, 5}}));
  Matrix replicated(matrix_copy_make_border(three.get(), 2, 1, 0));
  EXPECT_EQ(to_rows(replicated.get()), (Rows{{1, 1, 1, 2, 3, 3, 3},
                                             {1, 1, 1, 2, 3, 3, 3},
                                             {4, 4, 4, 5, 6, 6, 6},
                                             {7, 7, 7, 8, 9, 9, 9},
                                             {7, 7, 7, 8, 9, 9, 9}}));
  Matrix zero(matrix_copy_make_border(three.get(), 1, 2, 3));
  EXPECT_EQ(to_rows(zero.get()), Rows(7, std::vector<int32_t>(5, 0)));

  // A border not smaller than the matrix cannot be mirrored.
  EXPECT_EQ(matrix_copy_make_border(three.get(), 3, 1, 4), nullptr);
  EXPECT_EQ(matrix_copy_make_border(three.get(), 1, 3, 4), nullptr);
  // A negative border is refused as well.
  EXPECT_EQ(matrix_copy_make_border(three.get(), -1, 0, 0), nullptr);

  std::mt19937 rng(7110);
  for (int trial = 0; trial < 40; ++trial) {
    // bx and by stay below w and h, the largest borders the mirror accepts.
    const int w = 2 + static_cast<int>(rng() % 12), h = 2 + static_cast<int>(rng() % 12);
    const int bx = static_cast<int>(rng() % w), by = static_cast<int>(rng() % h);
    Matrix src = random_matrix(rng, w, h, -1000, 1000);
    Matrix direct(matrix_copy_make_border(src.get(), bx, by, 4));
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(to_rows(direct.get()), to_rows(border_by_pieces(src.get(), bx, by).get()))
        << w << "x" << h << " border " << bx << "," << by;
  }
}

// Step-2 Scharr: rows 16 y^2 (columns 16 x^2 for gx) show which rows the
// mirrored taps read at the edges.
TEST(MatrixScharr, MirroredRowsAndRounding) {
  Matrix by_row = make_matrix(6, 6), by_col = make_matrix(6, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      by_row->rows[y][x] = 16 * y * y;
      by_col->rows[y][x] = 16 * x * x;
    }
  Matrix gx = make_matrix(6, 6), gy = make_matrix(6, 6);
  matrix_scharr(by_row.get(), gx.get(), gy.get());
  // Row 0 reads rows 1 (y - 2) and 2: 10 (64 - 16) + 6 (64 - 16) = 768 -> 12.
  // Row 5 reads rows 3 and 4 (y + 2): 10 (256 - 144) + 6 (112) = 1792 -> 28.
  EXPECT_EQ(gy->rows[0][3], 12);
  EXPECT_EQ(gy->rows[5][3], 28);
  // gx of a matrix that is constant along each row is zero.
  EXPECT_EQ(gx->rows[2][2], 0);
  matrix_scharr(by_col.get(), gx.get(), gy.get());
  // Columns 0 and 5 are mirrored the same way, giving the same 12 and 28.
  EXPECT_EQ(gx->rows[3][0], 12);
  EXPECT_EQ(gx->rows[3][5], 28);
  // Without gx only gy is written.
  matrix_scharr(by_row.get(), nullptr, gy.get());
  EXPECT_EQ(gy->rows[0][0], 12);

  // g = 10 (c[r] - c[l]) + 3 (s[r] + n[r] - s[l] - n[l]) at the centre of
  // a 5 x 5 matrix; the border variant computes that one element only.
  struct Case {
    // The results fit the weighted sum divided by 64 and rounded to nearest, as 768 -> 12 above:
    // 31 (1 and 7) gives 0, 32 (2 and 4) gives 1, -32 gives -1, 63 gives 1.
    int32_t c_r, s_r, c_l, s_l, expected;
  };
  const Case cases[] = {{1, 7, 0, 0, 0},  {2, 4, 0, 0, 1},  {0, 0, 1, 7, 0},
                        {0, 0, 2, 4, -1}, {3, 0, 0, 0, 0},  {6, 1, 0, 0, 1}};
  for (const Case& c : cases) {
    Matrix src = make_matrix(5, 5);
    src->rows[2][4] = c.c_r;
    src->rows[0][4] = c.s_r;
    src->rows[2][0] = c.c_l;
    src->rows[0][0] = c.s_l;
    Matrix dx = make_matrix(5, 5), dy = make_matrix(5, 5);
    // dx is filled with 99 so the untouched row 1 shows that, with margin 2 on a 5 x 5 matrix,
    // only the centre is written.
    matrix_fill_value(dx.get(), 99);
    matrix_scharr_border(src.get(), dx.get(), dy.get(), 2);
    EXPECT_EQ(dx->rows[2][2], c.expected) << c.c_r << " " << c.s_r << " " << c.c_l << " " << c.s_l;
    EXPECT_EQ(dx->rows[1][2], 99);
  }

  // Inside the margin the border variant agrees with the mirrored one.
  std::mt19937 rng(71102);
  Matrix src = random_matrix(rng, 17, 13, -5000, 5000);
  Matrix ax = make_matrix(17, 13), ay = make_matrix(17, 13), bx = make_matrix(17, 13),
         by = make_matrix(17, 13);
  matrix_scharr(src.get(), ax.get(), ay.get());
  matrix_scharr_border(src.get(), bx.get(), by.get(), 3);
  // Margin 3 on a 17 x 13 matrix leaves rows 3..9 and columns 3..13 to compare.
  for (int y = 3; y < 10; ++y)
    for (int x = 3; x < 14; ++x) {
      ASSERT_EQ(ax->rows[y][x], bx->rows[y][x]);
      ASSERT_EQ(ay->rows[y][x], by->rows[y][x]);
    }
  EXPECT_EQ(by->rows[2][5], 0);
}

TEST(MatrixSobel, ReplicatedEdgesDividedByEight) {
  Matrix step = from_rows({{0, 0, 80, 80}, {0, 0, 80, 80}, {0, 0, 80, 80}});
  Matrix gx = make_matrix(4, 3), gy = make_matrix(4, 3);
  matrix_sobel(step.get(), gx.get(), gy.get());
  // Columns 1 and 2 straddle the step: (4 x 80) / 8 = 40; the replicated
  // outer columns see no step.
  EXPECT_EQ(to_rows(gx.get()), (Rows{{0, 40, 40, 0}, {0, 40, 40, 0}, {0, 40, 40, 0}}));
  EXPECT_EQ(to_rows(gy.get()), Rows(3, std::vector<int32_t>(4, 0)));
  // A null gx or gy is accepted.
  matrix_sobel(step.get(), nullptr, gy.get());
  matrix_sobel(step.get(), gx.get(), nullptr);
}

// Direct clipped-window formulas for the two box filters.
int32_t window(const Rows& m, int x, int y, int r, int32_t* count) {
  // Sums the window of radius r clipped to the matrix and stores how many cells it held; the sum
  // is kept in 64 bits and narrowed on return.
  int64_t sum = 0;
  *count = 0;
  for (int yy = std::max(0, y - r); yy <= std::min<int>(m.size() - 1, y + r); ++yy)
    for (int xx = std::max(0, x - r); xx <= std::min<int>(m[0].size() - 1, x + r); ++xx) {
      sum += m[yy][xx];
      ++*count;
    }
  return static_cast<int32_t>(sum);
}

Rows direct_blur(const Rows& m) {
  Rows out = m;
  for (size_t y = 0; y < m.size(); ++y)
    for (size_t x = 0; x < m[0].size(); ++x) {
      int32_t n = 0;
      const int64_t s = window(m, static_cast<int>(x), static_cast<int>(y), 1, &n);
      // A full 3 x 3 window weights the centre 10 and each neighbour 8 (8 s + 2 centre), 74 in
      // total, adding 37 before dividing; clipped edge windows use the plain mean truncated toward
      // zero. A constant 4321 gives (74 x 4321 + 37) / 74 = 4321.
      out[y][x] = static_cast<int32_t>(n == 9 ? (8 * s + 2 * m[y][x] + 37) / 74 : s / n);
    }
  return out;
}

Rows direct_average(const Rows& m, int r) {
  Rows out = m;
  for (size_t y = 0; y < m.size(); ++y)
    for (size_t x = 0; x < m[0].size(); ++x) {
      int32_t n = 0;
      const int32_t sum = window(m, static_cast<int>(x), static_cast<int>(y), r, &n);
      // The plain mean over the clipped window, truncated toward zero: the 2 x 2 matrix below with
      // radius 3 sums 11 over 4 cells, giving 2.
      out[y][x] = sum / n;
    }
  return out;
}

TEST(MatrixBoxFilters, AgreeWithTheDirectFormulas) {
  std::mt19937 rng(71103);
  g3test::LeakCheck leaks;
  for (int trial = 0; trial < 30; ++trial) {
    // Sizes from 3 to 40 always leave at least one full 3 x 3 window.
    const int w = 3 + static_cast<int>(rng() % 38), h = 3 + static_cast<int>(rng() % 38);
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Matrix src = random_matrix(rng, w, h, -30000, 30000);
    const Rows rows = to_rows(src.get());
    Matrix dst = make_matrix(w, h);
    matrix_quick_blur(src.get(), dst.get());
    EXPECT_EQ(to_rows(dst.get()), direct_blur(rows));
    for (int r = 0; r <= 3; ++r) {
      matrix_average(src.get(), dst.get(), r);
      EXPECT_EQ(to_rows(dst.get()), direct_average(rows, r)) << "radius " << r;
    }
    // In place gives the same.
    Matrix same = random_matrix(rng, w, h, 0, 0);
    matrix_copy(same.get(), src.get());
    matrix_quick_blur(same.get(), same.get());
    EXPECT_EQ(to_rows(same.get()), direct_blur(rows));
    matrix_copy(same.get(), src.get());
    matrix_average(same.get(), same.get(), 2);
    EXPECT_EQ(to_rows(same.get()), direct_average(rows, 2));
  }
  // Windows larger than the matrix.
  Matrix tiny = from_rows({{1, 2}, {3, 5}});
  Matrix out = make_matrix(2, 2);
  matrix_average(tiny.get(), out.get(), 3);
  EXPECT_EQ(to_rows(out.get()), (Rows{{2, 2}, {2, 2}}));
  Matrix constant = make_matrix(9, 5);
  matrix_fill_value(constant.get(), 4321);
  matrix_quick_blur(constant.get(), constant.get());
  EXPECT_EQ(to_rows(constant.get()), Rows(5, std::vector<int32_t>(9, 4321)));
}

TEST(MatrixBoxFilters, WithoutWorkRowsTheSourceStands) {
  // Whenever the work rows cannot be allocated, the zero-filled output ends up as a copy of the
  // source, checked after each failing run; the last log line has level 6.
  g3test::LogCapture log;
  std::mt19937 rng(71104);
  Matrix src = random_matrix(rng, 7, 5, -100, 100);
  const Rows rows = to_rows(src.get());
  Matrix dst = make_matrix(7, 5);
  g3test::for_each_alloc_failure(
      [&] {
        matrix_fill_value(dst.get(), 0);
        matrix_quick_blur(src.get(), dst.get());
      },
      [&](uint64_t) { EXPECT_EQ(to_rows(dst.get()), rows); });
  g3test::for_each_alloc_failure(
      [&] {
        matrix_fill_value(dst.get(), 0);
        matrix_average(src.get(), dst.get(), 2);
      },
      [&](uint64_t) { EXPECT_EQ(to_rows(dst.get()), rows); });
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().level, 6u);

  // Fewer than three rows: the blur leaves the rows as they are.
  log.clear();
  // With two rows the blur copies the source and logs exactly one line.
  Matrix two = from_rows({{1, 9, 1}, {9, 1, 9}});
  Matrix two_out = make_matrix(3, 2);
  matrix_quick_blur(two.get(), two_out.get());
  EXPECT_EQ(to_rows(two_out.get()), to_rows(two.get()));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(MatrixNormalize, StretchesToTheRange) {
  // A constant matrix is left unchanged and its value is returned.
  for (int32_t v : {0, 17, 8192}) {
    Matrix m = make_matrix(4, 3);
    matrix_fill_value(m.get(), v);
    EXPECT_EQ(matrix_normalize(m.get()), v);
    EXPECT_EQ(to_rows(m.get()), Rows(3, std::vector<int32_t>(4, v)));
  }
  Matrix m = from_rows({{0, 1024, 4096}, {-4096, 2048, 100}});
  // max 4096, min -4096: scale 8388608 / 8192 = 1024; v -> v + 4096.
  EXPECT_EQ(matrix_normalize(m.get()), 1024);
  EXPECT_EQ(to_rows(m.get()), (Rows{{4096, 5120, 8192}, {0, 6144, 4196}}));
}

// The resampling formula written out: 9-bit positions, a negative fy on the
// first row, 32-bit sums and logical shifts.
Rows direct_resize(const Rows& s, int dw, int dh) {
  // The steps sy and sx are 9-bit fixed point (512 = 1.0); py and px are 18-bit fixed-point
  // positions i - 1/2 steps from the start, so the first output row lies half a step before source
  // row 0 and gets a negative position.
  const int sh = static_cast<int>(s.size()), sw = static_cast<int>(s[0].size());
  const int64_t sy = sh * 512 / dh, sx = sw * 512 / dw;
  Rows out(dh, std::vector<int32_t>(dw));
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j) {
      const int64_t py = i * sy * 512 - sy * 256, px = j * sx * 512 - sx * 256;
      // The first sample of a shrink by 2 or more is held at row / column 0.
      const int y0 = std::max(0, static_cast<int>(py / 262144));
      const int x0 = std::max(0, static_cast<int>(px / 262144));
      // fy and fx are the 9-bit fractions; a negative position gives a negative fraction and no
      // interpolation on that axis, and the last row or column has no neighbour, so its fraction
      // is zeroed.
      int64_t fy = (py / 512) % 512, fx = (px / 512) % 512;
      if (y0 == sh - 1) fy = 0;
      if (x0 == sw - 1) fx = 0;
      // Unsigned arithmetic makes negative elements wrap and the final shift logical. The full
      // weights total 512 x 512 = 2^18, so adding 131072 rounds half up; the single-axis cases
      // multiply by 512 to reach the same scale.
      const uint32_t a = static_cast<uint32_t>(512 - fx), b = static_cast<uint32_t>(512 - fy);
      auto v = [&](int y, int x) { return static_cast<uint32_t>(s[y][x]); };
      uint32_t r;
      if (fx <= 0 && fy <= 0)
        r = v(y0, x0);
      else if (fy <= 0)
        r = ((a * v(y0, x0) + static_cast<uint32_t>(fx) * v(y0, x0 + 1)) * 512 + 131072) >> 18;
      else if (fx <= 0)
        r = ((b * v(y0, x0) + static_cast<uint32_t>(fy) * v(y0 + 1, x0)) * 512 + 131072) >> 18;
      else
        r = (b * (a * v(y0, x0) + static_cast<uint32_t>(fx) * v(y0, x0 + 1)) +
             static_cast<uint32_t>(fy) * (a * v(y0 + 1, x0) + static_cast<uint32_t>(fx) * v(y0 + 1, x0 + 1)) +
             131072) >> 18;
      out[i][j] = static_cast<int32_t>(r);
    }
  return out;
}

TEST(MatrixResize, FollowsItsFormula) {
  std::mt19937 rng(71105);
  for (int trial = 0; trial < 40; ++trial) {
    const int sw = 3 + static_cast<int>(rng() % 38), sh = 3 + static_cast<int>(rng() % 38);
    const int dw = 3 + static_cast<int>(rng() % 38), dh = 3 + static_cast<int>(rng() % 38);
    // Negative elements show the logical shift.
    Matrix src = random_matrix(rng, sw, sh, trial % 4 == 0 ? -255 : 0, 255);
    Matrix dst = make_matrix(dw, dh);
    matrix_resize(src.get(), dst.get());
    EXPECT_EQ(to_rows(dst.get()), direct_resize(to_rows(src.get()), dw, dh))
        << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
  // Halving: output i samples source i - 1/2 at 2x the step, so output 0
  // (held at the first row and column) is source (0, 0) and output 1 lands
  // exactly on source 1.
  Matrix src = from_rows({{8, 0, 16, 32}, {0, 5, 0, 0}, {64, 0, 128, 256}, {0, 0, 0, 0}});
  Matrix half = make_matrix(2, 2);
  matrix_resize(src.get(), half.get());
  EXPECT_EQ(to_rows(half.get()), (Rows{{8, 0}, {0, 5}}));
}

TEST(MatrixSampling, AcquireAndBilinear) {
  // acquire_values_in_matrix writes image, gx and gy at (x, y), giving 300, 4 and 100 at (1, 1),
  // and returns 0 for any coordinate outside the 2 x 2 planes.
  Matrix image = from_rows({{0, 100}, {200, 300}});
  Matrix gx = from_rows({{1, 2}, {3, 4}});
  Matrix gy = from_rows({{-100, -100}, {100, 100}});
  g3_descriptor_planes planes{};
  planes.image = image.get();
  planes.gx = gx.get();
  planes.gy = gy.get();
  int32_t out[3] = {7, 7, 7};
  EXPECT_EQ(acquire_values_in_matrix(out, &planes, 1, 1), 1);
  EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{300, 4, 100}));
  for (auto [x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{2, 0}, std::pair{0, 2}})
    EXPECT_EQ(acquire_values_in_matrix(out, &planes, x, y), 0);

  // Coordinates are 16.16 fixed point with 0x8000 as one half: the centre of the four cells
  // averages the image to 150, gx to 2 (2.5 comes out as 2) and gy to 0.
  EXPECT_EQ(bilinear_3int_value(out, &planes, 2, 2, 0x8000, 0x8000), 1);
  EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{150, 2, 0}));
  // The last row and column sample themselves.
  EXPECT_EQ(bilinear_3int_value(out, &planes, 2, 2, 0x18000, 0x18000), 1);
  EXPECT_EQ(out[0], 300);
  // 0x20000 is x = 2, past the last column, and -1 lies before the first; both return 0.
  EXPECT_EQ(bilinear_3int_value(out, &planes, 2, 2, 0x20000, 0), 0);
  EXPECT_EQ(bilinear_3int_value(out, &planes, 2, 2, -1, 0), 0);
}

}  // namespace
