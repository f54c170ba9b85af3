// Block statistics, the block-deviation coverage, corners, ridge checks and
// the sensor-map helpers.
#include "IdTestImages.h"
#include "SimFingerImages.h"
#include "g3_test_support.h"
#include "img_util/img_util.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using idtest::Flat;
using idtest::RowImage;

Flat print_of(uint32_t finger, int w, int h) {
  const SimBytes bytes = SimFingerImages::impression(finger, 0, static_cast<size_t>(w), static_cast<size_t>(h));
  Flat f(w, h);
  std::copy(bytes.begin(), bytes.end(), f.px.begin());
  return f;
}

int coverage(const Flat& f, int mode, int factor, int flag, Flat* mask_out = nullptr) {
  RowImage image(f), mask(f.w, f.h, 7);
  const int result = IDcount_percentage_bsd_opt2(image.get(), f.w, f.h, mask.get(), mode, factor, flag);
  if (mask_out != nullptr) {
    *mask_out = Flat(f.w, f.h);
    std::memcpy(mask_out->data(), mask.get()[0], f.px.size());
  }
  return result;
}

TEST(BlockStats, SumAndVariance) {
  std::array<unsigned char, 36> bytes{};
  bytes[35] = 36;
  EXPECT_EQ(IDcont_block_intensity(bytes.data(), 36), 36);
  EXPECT_EQ(IDcount_stddev(bytes.data(), 36), 35);
  EXPECT_EQ(IDcount_stddev(bytes.data(), 0), -1);
  EXPECT_EQ(IDcount_stddev(bytes.data(), -3), 0);
  // 2^24 bytes of 0 and 255: the squares pass 2^31 long before the end.
  std::vector<unsigned char> large(1u << 24);
  for (size_t i = 0; i < large.size(); i += 2) large[i] = 255;
  EXPECT_EQ(IDcount_stddev(large.data(), static_cast<int32_t>(large.size())), 16256);
}

TEST(BlockStats, SmallHelpers) {
  Flat f = idtest::gradient(10, 10, 0, 90);
  unsigned char block[9] = {};
  IDput_data_into_array(f.data(), 10, 2, 3, block, 3);
  EXPECT_EQ(block[0], f.at(2, 3));
  EXPECT_EQ(block[8], f.at(4, 5));
  IDput_data_into_array(nullptr, 10, 0, 0, block, 3);  // ignored

  const unsigned char mask[6] = {0, 1, 0, 255, 0, 9};
  EXPECT_EQ(IDmask_area(mask, 3, 2), 3);
  EXPECT_EQ(IDmask_area(mask, 0, 2), 0);

  // Class bands of the 8 x 8 sums: <= 59 first, >= 121 second, else nothing.
  Flat ones(8, 8, 2);
  int sums[2] = {}, counts[2] = {};
  for (int cls : {0, 59, 60, 120, 121, 200})
    IDsum_block(ones.data(), 8, 0, cls, &sums[0], &sums[1], &counts[0], &counts[1]);
  EXPECT_EQ(sums[0], 256);
  EXPECT_EQ(counts[0], 128);
  EXPECT_EQ(sums[1], 256);
  EXPECT_EQ(counts[1], 128);

  Flat bands(32, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) bands.at(x, y) = x < 16 ? 40 : 200;
  RowImage image(bands), blocked(2, 1, 0);
  EXPECT_EQ(IDcount_avg_delta(image.get(), 32, 16, blocked.get()), 120);
  blocked.get()[0][0] = 255;
  EXPECT_EQ(IDcount_avg_delta(image.get(), 32, 16, blocked.get()), 200);
  blocked.get()[0][1] = 255;
  EXPECT_EQ(IDcount_avg_delta(image.get(), 32, 16, blocked.get()), 0);
}

TEST(BlockStats, SensorMapHelpers) {
  unsigned char vdm[3] = {63, 0, 10};
  IDvdm_to_gray(vdm, 3, 1);
  EXPECT_EQ(vdm[0], 252);
  EXPECT_EQ(vdm[1], 0);
  EXPECT_EQ(vdm[2], 40);

  const unsigned char edge[9] = {255, 255, 0, 255, 255, 0, 0, 0, 0};
  EXPECT_EQ(IDcheck_edge_length(edge, 3, 3), 3);
  EXPECT_EQ(IDcheck_edge_length(edge, 3, 1), 0);

  EXPECT_EQ(IDnormalize_vdm_converage_score(100, 120, 25, 0), 136);
  EXPECT_EQ(IDnormalize_vdm_converage_score(100, 4, 4, 1), -1);
}

TEST(BlockCoverage, FlatImageIsUncoveredEverywhere) {
  Flat mask(0, 0);
  EXPECT_EQ(coverage(idtest::flat(40, 30, 128), 0, 128, 1, &mask), 0);
  EXPECT_TRUE(std::all_of(mask.px.begin(), mask.px.end(), [](unsigned char m) { return m == 255; }));
}

// A 7 x 7 image surveys one block, (0, 0). Row 0 and column 0 carry the
// contrast that sets its variance; the window from (1, 1), which decides the
// 16 pixels from (3, 3) on, has variance 21. With the largest variance 179
// the limit is 20 and that window is textured; with 180 it is 21 and not.
TEST(BlockCoverage, VarianceLimitFollowsTheLargestBlockVariance) {
  struct Case {
    int column0, block_variance, expected;
  };
  for (const Case c : {Case{99, 179, 128}, Case{90, 180, 33 * 128 / 49}}) {
    Flat f(7, 7, 100);
    for (int i = 0; i < 7; ++i) {
      f.at(i, 0) = 67;
      if (i > 0) f.at(0, i) = static_cast<unsigned char>(c.column0);
    }
    f.at(1, 1) = 128;
    unsigned char block[36];
    IDput_data_into_array(f.data(), 7, 0, 0, block, 6);
    ASSERT_EQ(IDcount_stddev(block, 36), c.block_variance);
    IDput_data_into_array(f.data(), 7, 1, 1, block, 6);
    ASSERT_EQ(IDcount_stddev(block, 36), 21);
    EXPECT_EQ(coverage(f, 2, 128, 0), c.expected) << c.block_variance;
  }
}

// Columns 0..113 are low-contrast stripes; a strong checker sits either in
// the last block of a 120-wide image (never surveyed: 19 blocks across) or in
// the block before it. Only a surveyed checker raises the variance limit
// above the stripes' variance.
TEST(BlockCoverage, WidthThatIsAMultipleOfSixSkipsItsLastBlock) {
  for (const int checker_from : {114, 108}) {
    Flat f(120, 7);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 120; ++x)
        f.at(x, y) = x >= checker_from && x < checker_from + 6 ? ((x + y) % 2 ? 255 : 0) : (x % 2 ? 120 : 100);
    const int result = coverage(f, 2, 128, 0);
    if (checker_from == 114)
      EXPECT_EQ(result, 128);
    else
      EXPECT_LT(result, 32);
  }
}

TEST(BlockCoverage, SmallEmptyAndStarvedImages) {
  // Below 6 in either direction: 0 with the mask all uncovered.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{5, 40}, {40, 5}, {1, 1}}) {
    Flat mask(0, 0);
    EXPECT_EQ(coverage(idtest::checkerboard(w, h, 1, 0, 255), 0, 128, 1, &mask), 0);
    EXPECT_TRUE(std::all_of(mask.px.begin(), mask.px.end(), [](unsigned char m) { return m == 255; }));
  }
  // No pixels: 0, the mask untouched.
  RowImage image(8, 8, 0), mask(8, 8, 7);
  EXPECT_EQ(IDcount_percentage_bsd_opt2(image.get(), 0, 8, mask.get(), 0, 128, 1), 0);
  EXPECT_EQ(IDcount_percentage_bsd_opt2(image.get(), 8, -1, mask.get(), 0, 128, 1), 0);
  EXPECT_EQ(mask.get()[0][0], 7);
  // Missing scratch memory: 0 with the mask all uncovered, nothing leaked.
  const Flat print = print_of(3, 64, 64);
  RowImage source(print), out(64, 64, 7);
  int result = -1;
  g3test::for_each_alloc_failure(
      [&] {
        std::memset(out.get()[0], 7, 64 * 64);
        result = IDcount_percentage_bsd_opt2(source.get(), 64, 64, out.get(), 0, 128, 1);
      },
      [&](uint64_t) {
        EXPECT_EQ(result, 0);
        for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(out.get()[0][i], 255) << i;
      });
}

TEST(BlockCoverage, RisesWithContactAndCoversAFullPrint) {
  const Flat print = print_of(11, 120, 80);
  EXPECT_GE(coverage(print, 0, 128, 1), 100);
  int previous = -1;
  for (const double fraction : {0.25, 0.5, 0.75, 1.0}) {
    const int result = coverage(idtest::partial_contact(print, fraction), 0, 128, 1);
    EXPECT_GT(result, previous) << fraction;
    previous = result;
  }
}

// The toolbox's entry rounds the brightness limit, this library's truncates;
// everything else is one core.
TEST(BlockCoverage, SharesTheToolboxCore) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> side(6, 48);
  for (int n = 0; n < 200; ++n) {
    const int w = side(rng), h = side(rng);
    const Flat f = n % 2 ? print_of(static_cast<uint32_t>(n), w, h) : idtest::random_image(rng, w, h, 60, 200);
    SCOPED_TRACE(testing::Message() << "image " << n << " " << w << "x" << h);
    struct Setting {
      int mode, factor;
    };
    // A factor that is a multiple of 128 makes the rounding irrelevant; in
    // mode 2 the brightness test is off.
    for (const Setting s : {Setting{0, 128}, Setting{1, 256}, Setting{2, 90}}) {
      Flat ours(0, 0);
      const int mine = coverage(f, s.mode, s.factor, n % 3 == 0, &ours);
      RowImage image(f), mask(w, h, 7);
      int theirs = -1;
      ASSERT_EQ(count_percentage_bsd_opt2(image.get(), w, h, mask.get(), s.mode, s.factor, n % 3 == 0, &theirs), 0);
      EXPECT_EQ(mine, theirs) << "mode " << s.mode;
      EXPECT_EQ(0, std::memcmp(ours.data(), mask.get()[0], ours.px.size()));
    }
  }
  // 13 x 7: a checker block and a low-contrast region whose 6 x 6 sum, 1290,
  // is the truncated limit 5163 x 32 / 128 but one below the rounded one.
  Flat f(13, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) f.at(x, y) = x < 6 ? ((x + y) % 2 ? 255 : 0) : (y == 0 || y == 6 ? 45 : 34);
  RowImage image(f);
  int theirs = -1;
  ASSERT_EQ(count_percentage_bsd_opt2(image.get(), 13, 7, nullptr, 0, 32, 0, &theirs), 0);
  EXPECT_EQ(theirs, 128);
  EXPECT_EQ(IDcount_percentage_bsd_opt(image.get(), 13, 7, nullptr, 0, 32), 78);
}

TEST(Corners, CountsExtremePixelsAndMeans) {
  struct Case {
    int value;
    bool extreme;
  };
  for (const Case c : {Case{0, true}, Case{63, true}, Case{64, false}, Case{191, false}, Case{192, true},
                       Case{255, true}}) {
    Flat f(4, 4, c.value);
    EXPECT_EQ(IDCountCorner(f.data(), 4, 4), c.extreme ? 16 : 0) << c.value;
  }
  Flat g = idtest::gradient(4, 4, 0, 30);
  EXPECT_EQ(IDCountCornerIntensity(g.data(), 4, 4), 15);
  EXPECT_EQ(IDCountCornerIntensity(g.data(), 4, 0), 0);
}

// The image block ends at its last pixel: a read of column 63 on the last
// row, or anything further, is caught; row and column 63 are also the only
// extreme (and dark) pixels, so a read of them would change the counts.
TEST(Corners, CornerBlocksEndOnePixelShortAndNarrowImagesHaveNone) {
  Flat f(64, 64, 128);
  for (int i = 0; i < 64; ++i) f.at(63, i) = f.at(i, 63) = 0;
  RowImage image(f);
  EXPECT_EQ(IDCheckImageCorner(image.get(), 64, 64, 0), 0);
  EXPECT_EQ(IDCheckImageCornerByIntensity(image.get(), 64, 64, 128), 0);
  EXPECT_EQ(IDCheckImageCornerByIntensity(image.get(), 64, 64, 129), 4);
  f.at(62, 62) = 0;
  f.at(0, 0) = 255;
  RowImage marked(f);
  EXPECT_EQ(IDCheckImageCorner(marked.get(), 64, 64, 0), 2);

  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{16, 64}, {64, 16}}) {
    RowImage narrow(w, h, 0);
    EXPECT_EQ(IDCheckImageCorner(narrow.get(), w, h, 0), 0);
    EXPECT_EQ(IDCheckImageCornerByIntensity(narrow.get(), w, h, 255), 0);
  }
}

TEST(RidgeChecks, MinMaxWindow) {
  struct Case {
    std::array<unsigned char, 8> samples;
    int expected, minimum, maximum;
  };
  const Case cases[] = {
      {{10, 50, 10, 10, 10, 10, 10, 10}, 0, 10, 50},
      {{10, 10, 50, 10, 10, 10, 10, 10}, 40, 10, 50},
      {{50, 10, 10, 10, 10, 10, 10, 10}, 0, 10, 50},
      {{10, 10, 10, 10, 10, 10, 50, 10}, 0, 10, 50},  // 6 apart
      {{10, 10, 10, 10, 10, 50, 10, 10}, 40, 10, 50},  // 5 apart
  };
  for (const Case& c : cases) {
    int lo = -1, hi = -1;
    EXPECT_EQ(IDFindMinMaxInWindow(c.samples.data(), 8, &lo, &hi, 1), c.expected);
    EXPECT_EQ(lo, c.minimum);
    EXPECT_EQ(hi, c.maximum);
  }
  // A column read with a step.
  const unsigned char column[] = {10, 0, 10, 0, 90, 0, 10, 0};
  int lo = -1, hi = -1;
  EXPECT_EQ(IDFindMinMaxInWindow(column, 4, &lo, &hi, 2), 80);
  EXPECT_EQ(IDFindMinMaxInWindow(column, 0, &lo, &hi, 1), 0);
  EXPECT_EQ(lo, 255);
  EXPECT_EQ(hi, 0);
}

TEST(RidgeChecks, FindRidgesAcrossAPrintAndNoneOnAFlatImage) {
  // Stripes across the rows: ridges along every row, none down a column.
  Flat vertical = idtest::sinusoid(120, 40, 90, 8);
  EXPECT_EQ(IDCheckRowRidge(vertical.data(), 120, 40, 20, 5, 40), 1);
  EXPECT_EQ(IDCheckColumnRidge(vertical.data(), 120, 40, 60, 5, 40), 0);
  Flat horizontal = idtest::sinusoid(40, 120, 0, 8);
  EXPECT_EQ(IDCheckColumnRidge(horizontal.data(), 40, 120, 20, 5, 40), 1);
  EXPECT_EQ(IDCheckRowRidge(horizontal.data(), 40, 120, 60, 5, 40), 0);

  const Flat print = print_of(5, 120, 80);
  EXPECT_EQ(IDCheckRowRidge(print.px.data(), 120, 80, 40, 5, 30) +
                IDCheckColumnRidge(print.px.data(), 120, 80, 60, 5, 30),
            2);
  Flat flat = idtest::flat(120, 80, 128);
  EXPECT_EQ(IDCheckRowRidge(flat.data(), 120, 80, 40, 5, 30), 0);
  EXPECT_EQ(IDCheckColumnRidge(flat.data(), 120, 80, 60, 5, 30), 0);
  // Lines outside the image: no answer but 0.
  EXPECT_EQ(IDCheckRowRidge(vertical.data(), 120, 40, 1, 5, 40), 0);
  EXPECT_EQ(IDCheckRowRidge(vertical.data(), 120, 40, 38, 5, 40), 0);
  EXPECT_EQ(IDCheckColumnRidge(horizontal.data(), 40, 120, 39, 3, 40), 0);
}

}  // namespace
