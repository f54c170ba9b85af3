// Matcher geometry, descriptor distance and the shared tables.
#include "G3Matcher/kernel/g3_geometry.h"
#include "g3_table/g3_geometry_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// Checks the matcher's fixed-point geometry against worked values: angle folding and wrapping,
// integer atan2 in whole degrees, the 2^16 trigonometric tables and symmetric Gaussian table,
// Hamming distance over 64-bit words, score normalisation, the probability curve, rotation against
// the inverse mapping ep_to_vp, and rounding, averaging and 2-D pointer tables.
TEST(Angles, HelpersFoldIntoTheirRanges) {
  struct Case {
    int16_t a, b, abs_diff, diff;
  };
  for (const Case c : {Case{10, 350, 20, 20}, Case{350, 10, 340, 20}, Case{0, 180, 180, 180},
                       Case{90, 90, 0, 0}, Case{359, 0, 359, 1}}) {
    // angle_abs_diff folds a - b into [0, 360), so (10, 350) gives 20 and (350, 10) gives 340;
    // angle_diff takes the shorter way round, so (359, 0) gives 1.
    EXPECT_EQ(angle_abs_diff(c.a, c.b), c.abs_diff) << c.a << " " << c.b;
    EXPECT_EQ(angle_diff(c.a, c.b), c.diff) << c.a << " " << c.b;
  }
  // Sums wrap into [0, 360): 350 + 20 gives 10 and 5 - 10 gives 355.
  EXPECT_EQ(add_rotation(350, 20), 10);
  EXPECT_EQ(add_rotation(5, -10), 355);
  EXPECT_EQ(add_rotation(359, 0), 359);
}

TEST(Angles, Atan2InWholeDegrees) {
  struct Case {
    int32_t y, x, degrees;
  };
  const Case cases[] = {{0, 5, 0},     {5, 0, 90},     {0, -5, 180},   {-5, 0, 270},
                        {0, 0, 270},   {1, 1, 45},     {1, -1, 135},   {-1, -1, 225},
                        {-1, 1, 315},  {1, 1000, 0},   {-1, 1000, 0},  {1000, 1, 90},
                        {577, 1000, 30}, {-577, 1000, 330}, {1000, -577, 120}};
  for (const Case& c : cases) EXPECT_EQ(g3_atan2(c.y, c.x), c.degrees) << c.y << "," << c.x;
  for (int d = 0; d < 360; ++d) {
    const int32_t got = g3_atan2(SIN_2E16[d], COS_2E16[d]);
    // Each table angle must come back within one degree, measured the short way round so that 359
    // against 0 counts as 1.
    EXPECT_LE(std::min(std::abs(got - d), 360 - std::abs(got - d)), 1) << d;
  }
}

TEST(Tables, MatchTheirFormulas) {
  EXPECT_EQ(COS_2E16[0], 65536);
  // The sine and cosine tables are scaled by 65536: sin 1° * 65536 is about 1143.7, stored as
  // 1144.
  EXPECT_EQ(SIN_2E16[1], 1144);
  EXPECT_EQ(SIN_2E16[90], 65536);
  EXPECT_EQ(COS_2E16[180], -65536);
  const uint16_t first[4] = {0, 4, 7, 11};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ATAN_X8[i], first[i]);
  EXPECT_EQ(ATAN_X8[128], 360);
  const int32_t quarter[6][6] = {{0, 0, 28, 42, 53, 57},         {0, 33, 57, 86, 109, 118},
                                 {28, 57, 101, 150, 191, 207},   {42, 86, 150, 224, 285, 308},
                                 {53, 109, 191, 285, 362, 392},  {57, 118, 207, 308, 392, 425}};
  for (int r = 0; r < 11; ++r)
    for (int c = 0; c < 11; ++c) {
      // The 11 x 11 table is mirrored on both axes about index 5, so row 8 reads quarter row 10 -
      // 8 = 2.
      const int qr = r <= 5 ? r : 10 - r, qc = c <= 5 ? c : 10 - c;
      EXPECT_EQ(GAUSS25_1D_2e14[r * 11 + c], quarter[qr][qc]) << r << "," << c;
    }
}

TEST(Distance, ComplementsDifferInEveryComparedBit) {
  const uint64_t a[3] = {0x0123456789ABCDEFull, 0xFFFF0000FFFF0000ull, 0};
  const uint64_t b[3] = {~a[0], ~a[1], ~a[2]};
  // Complementing three words flips all 3 * 64 = 192 compared bits; identical inputs give 0.
  EXPECT_EQ(count_hamming_distance(a, b, 3, 0), 192);
  EXPECT_EQ(count_hamming_distance(a, b, 1, 1), 256);
  EXPECT_EQ(count_hamming_distance(a, a, 3, 0), 0);
}

TEST(Scores, NormalisationMapsTheLearntIntervalOntoOneHundredPoints) {
  struct Case {
    int32_t score, learnt, norm, result;
  };
  // The span between learnt and norm is stretched to 100 points at norm: with learnt 700 and norm
  // 660, 680 maps to 610 and 660 to 560; with learnt 600, 630 maps to 710. Scores outside the span
  // (720, 650, 590) and learnt equal to norm are left as they are.
  for (const Case c : {Case{700, 700, 660, 660}, Case{680, 700, 660, 610}, Case{660, 700, 660, 560},
                       Case{600, 600, 660, 660}, Case{630, 600, 660, 710}, Case{720, 700, 660, 720},
                       Case{650, 700, 660, 650}, Case{590, 600, 660, 590}, Case{500, 660, 660, 500}})
    EXPECT_EQ(g3_normalize_score(c.score, c.learnt, c.norm), c.result)
        << c.score << " " << c.learnt << " " << c.norm;
}

TEST(Scores, ProbabilityCurveInterpolatesItsKnots) {
  EXPECT_EQ(get_predict_probability(208), 63);
  EXPECT_EQ(get_predict_probability(-208), -63);
  EXPECT_EQ(get_predict_probability(0), -34);
  EXPECT_EQ(get_predict_probability(104), (34 * 104 + 63 * 104) / 208);
  EXPECT_EQ(get_predict_probability(20921), (1010 * 1 + 1023 * 993) / 994);
  // From 20922 on the curve saturates at 1024, and far negative inputs at -1024.
  EXPECT_EQ(get_predict_probability(20922), 1024);
  EXPECT_EQ(get_predict_probability(-30000), -1024);
}

TEST(Geometry, RotationAndInverseMappingAgreeWithinAPixel) {
  // Rotating a probe point by r about the image centre, as the probe set is
  // turned, and mapping it back with ep_to_vp lands within 1 px.
  const int32_t w = 218, h = 56;
  for (int32_t r = -45; r <= 45; r += 5)
    for (int32_t y = 4; y < h; y += 13)
      for (int32_t x = 4; x < w; x += 23) {
        // The signed test rotation becomes an angle in [0, 360): -45 gives 45 and 45 gives 315.
        const int32_t k = r == 0 ? 0 : r < 0 ? -r : 360 - r;
        int32_t c = 0, s = 0;
        g3_cos_sin_1024(k, &c, &s);
        // The canvas of the turned probe grows by the terms ep_to_vp removes.
        const int32_t ac = std::abs(c), as = std::abs(s);
        int32_t rx = x, ry = y;
        g3_rotate_kf(&rx, &ry, c, s, w * 512, h * 512);
        const int32_t gx = static_cast<int32_t>(
            g3_round_shift(int64_t{rx} * 1024 + (h * as + w * (ac - 1024)) / 2, 10));
        const int32_t gy = static_cast<int32_t>(
            g3_round_shift(int64_t{ry} * 1024 + (w * as + h * (ac - 1024)) / 2, 10));
        int32_t vx = 0, vy = 0;
        ep_to_vp(gx, gy, &vx, &vy, 0, 0, r, w, h);
        EXPECT_LE(std::abs(vx - x), 1) << r << " " << x << "," << y;
        EXPECT_LE(std::abs(vy - y), 1) << r << " " << x << "," << y;
      }
}

TEST(Geometry, InverseMappingHalvesTheCanvasGrowthTowardZero) {
  // Each row has one growth term odd and negative (x's at 117 degrees on
  // 101 x 60, y's at 86 degrees on 61 x 67): halved toward zero, not rounded
  // down (which gives 27 and 46).
  struct Case {
    int32_t x, y, dx, dy, r, w, h, vx, vy;
  } cases[] = {{21, 18, 3, -2, 117, 101, 60, 100, 26}, {22, 18, 3, -2, 86, 61, 67, 47, 22}};
  for (const Case& c : cases) {
    int32_t vx = 0, vy = 0;
    ep_to_vp(c.x, c.y, &vx, &vy, c.dx, c.dy, c.r, c.w, c.h);
    EXPECT_EQ(vx, c.vx) << c.r;
    EXPECT_EQ(vy, c.vy) << c.r;
  }
}

TEST(Utilities, RoundingAveragingAndPointerTables) {
  EXPECT_EQ(g3_round_shift(3, 1), 2);    // 1.5 -> 2
  EXPECT_EQ(g3_round_shift(-3, 1), -2);  // -1.5 -> -2
  EXPECT_EQ(g3_round_shift(1, 1), 1);    // 0.5 -> 1
  EXPECT_EQ(g3_round_shift(-1, 1), -1);
  EXPECT_EQ(g3_round_shift(5, 2), 1);    // 1.25 -> 1
  const int16_t sorted[7] = {1, 2, 10, 11, 12, 13, 40};
  // The expected value is the mean of 10, 11, 12 and 13, 46 / 4 = 11 in integer division; a count
  // of 0 returns 0.
  EXPECT_EQ(choose_average(sorted, 7, 3), (10 + 11 + 12 + 13) / 4);
  EXPECT_EQ(choose_average(sorted, 0, 3), 0);
  void** t = alloc_2d_ptr(3, 4);
  ASSERT_NE(t, nullptr);
  // Rows sit 3 words apart and row 3 reads as zero at index 2, so the table holds at least four
  // rows of three uint64 words.
  EXPECT_EQ(static_cast<uint64_t*>(t[1]) - static_cast<uint64_t*>(t[0]), 3);
  EXPECT_EQ(static_cast<uint64_t*>(t[3])[2], 0u);
  free_2d_ptr(t);
}

}  // namespace
