#include "g3_image_support.h"
#include "g3_table/g3_log_2e16.h"
#include "g3_test_support.h"
#include "img_util/img_util.h"

#include <cmath>

namespace {

using g3test::image_from;
using g3test::make_image;
using g3test::Pixels;
using g3test::pixels_of;

TEST(LogTable, FollowsItsFormula) {
  EXPECT_EQ(LOG_2e16[0], 0);
  EXPECT_EQ(LOG_2e16[1], 0);
  EXPECT_EQ(LOG_2e16[2], 19728);
  EXPECT_EQ(LOG_2e16[10], 65536);
  EXPECT_EQ(LOG_2e16[128], 138098);
  for (int n = 1; n <= 128; ++n)
    EXPECT_EQ(LOG_2e16[n], static_cast<int32_t>(std::floor(65536 * std::log10(n) + 0.5))) << n;
}

TEST(CountPercentage, ThresholdClampAndClassZeroImages) {
  // A uniform image has no gradient: every block is class 0 and out is 0.
  // The mask is cleared; level 100 stays below e + (255 - e) / 2 = 177.
  g3test::Image flat = make_image(30, 30, 100);
  g3test::Image mask = make_image(30, 30, 9);
  int32_t out = -1;
  EXPECT_EQ(count_percentage(flat.get(), 30, 30, mask.get(), &out), G3_OK);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(pixels_of(mask, 30, 30), Pixels(30, std::vector<int>(30, 0)));  // cleared

  // A white image: e = 255 and the threshold 255, so every pixel is painted,
  // and out stays 0 because no block is class 1 or 2.
  g3test::Image white = make_image(30, 30, 255);
  EXPECT_EQ(count_percentage(white.get(), 30, 30, mask.get(), &out), G3_OK);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(pixels_of(mask, 30, 30), Pixels(30, std::vector<int>(30, 255)));

  // Variance and the clamp of T: W = 0 -> 4900; W = 100 -> 9217 -> 7056.
  EXPECT_EQ(variations(flat.get(), 30, 30), 0);
  g3test::Image two = image_from({{90, 110}, {90, 110}});
  EXPECT_EQ(variations(two.get(), 2, 2), 100);
  const std::pair<int32_t, int32_t> clamp[] = {{0, 4900}, {34, 4900}, {50, 5917}, {67, 7039},
                                               {100, 7056}, {-5, 4900}};
  for (auto [w, t] : clamp) EXPECT_EQ(count_percentage_threshold(w), t) << w;
}

// Vertical stripes of period 4 (two columns of a, two of a + A) give every
// 12 x 12 block |gx| = 6A at each pixel and no gy: t = 432 x 12 A^2 / 128.
g3test::Image period_four(int width, int height, int a, int amplitude) {
  g3test::Image image = make_image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.get()[y][x] = static_cast<unsigned char>(a + (x % 4 >= 2 ? amplitude : 0));
  return image;
}

TEST(CountPercentage, BlockClassAndBackgroundThresholdAtTheirBounds) {
  // A block whose t equals T is class 0. Amplitude 11: W = 30, T = 4900 and
  // t = 4900 in all nine blocks, so no block is class 1 or 2 and out is 0.
  // Amplitude 12: W = 36, T = 4993 < t = 5832; all class 2, e = 106, the
  // threshold 180 lies above every smoothed pixel and out is 128.
  const std::pair<int, int32_t> bounds[] = {{11, 0}, {12, 128}};
  for (auto [amplitude, want] : bounds) {
    g3test::Image image = period_four(38, 38, 100, amplitude);
    g3test::Image mask = make_image(38, 38);
    int32_t out = -1;
    EXPECT_EQ(count_percentage(image.get(), 38, 38, mask.get(), &out), G3_OK);
    EXPECT_EQ(out, want) << amplitude;
  }

  // Background from e + (255 - e) / 2 with e even. Stripes 0/20 fill the 26 x
  // 26 pixels the four blocks read (all class 2, e = 10, threshold 132); the
  // rest is 136. The corner's 13 x 13 window holds four stripe pixels of 0:
  // 165 x 136 / 169 = 132, at the threshold: background. Its left neighbour
  // (two 20s, four 0s in 182 pixels) smooths to 131: finger.
  g3test::Image image = make_image(37, 37, 136);
  for (int y = 0; y < 26; ++y)
    for (int x = 0; x < 26; ++x)
      image.get()[y][x] = static_cast<unsigned char>(x % 4 >= 2 ? 20 : 0);
  g3test::Image mask = make_image(37, 37);
  int32_t out = -1;
  EXPECT_EQ(count_percentage(image.get(), 37, 37, mask.get(), &out), G3_OK);
  EXPECT_EQ(mask.get()[36][36], 255);
  EXPECT_EQ(mask.get()[36][35], 0);
  EXPECT_EQ(out, (37 * 37 - 1) * 128 / (37 * 37));
}

TEST(CountPercentage, StripedFingerCoversTheSensor) {
  std::mt19937 rng(6131);
  g3test::Image finger = g3test::stripes(rng, 64, 64, 3, 40, 200);
  g3test::Image mask = make_image(64, 64);
  int32_t out = -1;
  EXPECT_EQ(count_percentage(finger.get(), 64, 64, mask.get(), &out), G3_OK);
  EXPECT_GT(out, 100);
  // Half the image blank and white: roughly half covered.
  for (int y = 0; y < 64; ++y)
    for (int x = 32; x < 64; ++x) finger.get()[y][x] = 255;
  EXPECT_EQ(count_percentage(finger.get(), 64, 64, mask.get(), &out), G3_OK);
  EXPECT_GT(out, 40);
  EXPECT_LT(out, 90);
  EXPECT_EQ(mask.get()[10][60], 255);
  EXPECT_EQ(mask.get()[10][5], 0);
}

TEST(BlockVarianceCoverage, UniformImageModesAndFlag) {
  g3test::Image flat = make_image(60, 60, 120);
  g3test::Image mask = make_image(60, 60, 3);
  int32_t out = -1;
  EXPECT_EQ(count_percentage_bsd(flat.get(), 60, 60, mask.get(), &out), G3_OK);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(pixels_of(mask, 60, 60), Pixels(60, std::vector<int>(60, 255)));
  EXPECT_EQ(count_percentage_bsd(flat.get(), 60, 60, nullptr, &out), G3_OK);

  // Flag 1: a flat window darker than 3/4 of the mean level stays finger
  // unless the level test marks it. Left half dark (60), right half bright
  // (200), each flat: the mean is 130, e = 130 x 27 = 3510 per 36 pixels.
  Pixels rows(36, std::vector<int>(36, 200));
  for (auto& row : rows)
    for (int x = 0; x < 18; ++x) row[x] = 60;
  g3test::Image halves = image_from(rows);
  // Mode 1 with scale 0: g = 0 and no window sum is at most 0, so only the
  // flat test decides. With flag 0 both flat halves are background; only the
  // windows across the edge (x = 15..19) are textured: 5 x 36 x 128 / 1296.
  EXPECT_EQ(count_percentage_bsd_opt2(halves.get(), 36, 36, mask.get(), 1, 0, 0, &out), G3_OK);
  EXPECT_EQ(out, 17);
  EXPECT_EQ(count_percentage_bsd_opt2(halves.get(), 36, 36, mask.get(), 1, 0, 1, &out), G3_OK);
  EXPECT_EQ(mask.get()[5][2], 0);      // dark flat: finger
  EXPECT_EQ(mask.get()[5][33], 255);   // bright flat: background
  EXPECT_EQ(out, 20 * 36 * 128 / 1296);  // the dark half and the edge
  // The opt entry point is opt2 with flag 0.
  int32_t via_opt = -1;
  EXPECT_EQ(count_percentage_bsd_opt(halves.get(), 36, 36, nullptr, 1, 0, &via_opt), G3_OK);
  EXPECT_EQ(via_opt, 17);
}

// The variance limit is at least 20. On 24 x 24 noise of 100..114 (drawn by
// the generator below) the block variances run 15..19, so 15 x 19 >> 7 = 2
// is raised to 20; no block exceeds it, the reference g is 0 and every window
// with v <= 20 is background: out = 16 (19 would give 24, 21 gives 10 and no
// floor 120).
TEST(BlockVarianceCoverage, VarianceLimitFloorOfTwenty) {
  g3test::Image noise = make_image(24, 24);
  uint32_t state = 35;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      state = (state * 1103515245u + 12345u) & 0x7fffffffu;
      noise.get()[y][x] = static_cast<unsigned char>(100 + (state >> 16) % 15);
    }
  int32_t out = -1;
  EXPECT_EQ(count_percentage_bsd(noise.get(), 24, 24, nullptr, &out), G3_OK);
  EXPECT_EQ(out, 16);
}

// The block loop stops before size - 6: on 60 x 60 the last 6 rows hold no
// block. Texture there is invisible to the variance limit, so a dark flat
// field stays at reference 0 and is background; on 64 x 64 the same texture
// falls into the last block row, raises the reference and the dark field
// becomes finger.
TEST(BlockVarianceCoverage, SixtyBySixtyUsesNineByNineBlocks) {
  for (int size : {60, 64}) {
    g3test::Image image = make_image(size, size, 10);
    for (int y = size - 6; y < size; ++y)
      for (int x = 0; x < size; ++x) image.get()[y][x] = static_cast<unsigned char>((x + y) % 2 ? 255 : 0);
    int32_t out = -1;
    EXPECT_EQ(count_percentage_bsd_opt2(image.get(), size, size, nullptr, 0, 128, 1, &out), G3_OK);
    if (size == 60) {
      EXPECT_LT(out, 20) << "the textured rows alone are finger";
    } else {
      EXPECT_GT(out, 100) << "the dark field is finger too";
    }
  }
}

TEST(PartialAndDark, MaskIsAddedToAndBiasIsReturned) {
  // Partial mask: bright flat pixels get 255; existing marks stay.
  g3test::Image image = make_image(12, 12, 200);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 6; ++x) image.get()[y][x] = static_cast<unsigned char>((x + y) % 2 ? 0 : 255);
  g3test::Image mask = make_image(12, 12, 0);
  mask.get()[0][0] = 255;
  EXPECT_EQ(get_partial_mask(mask.get(), image.get(), 12, 12, 1, 128, 14), G3_OK);
  EXPECT_EQ(mask.get()[0][0], 255);   // kept: the mask is not cleared
  EXPECT_EQ(mask.get()[6][11], 255);  // bright and flat
  EXPECT_EQ(mask.get()[6][2], 0);     // textured

  g3test::Image flat = make_image(20, 20, 70);
  uint32_t out = 0;
  EXPECT_EQ(count_dark_percentage_bias(nullptr, flat.get(), 20, 20, 3, 128, 10, 2, &out), G3_OK);
  EXPECT_EQ(out, 2u);
  // A dark flat half under a textured bright half.
  std::mt19937 rng(61312);
  g3test::Image halves = g3test::stripes(rng, 20, 20, 2, 120, 250);
  for (int y = 10; y < 20; ++y)
    for (int x = 0; x < 20; ++x) halves.get()[y][x] = 10;
  g3test::Image dark_mask = make_image(20, 20, 0);
  EXPECT_EQ(count_dark_percentage_bias(dark_mask.get(), halves.get(), 20, 20, 3, 128, 10, 2, &out),
            G3_OK);
  EXPECT_GT(out, 20u);
  EXPECT_LE(out, 52u);
  EXPECT_EQ(dark_mask.get()[19][10], 255);
  unsigned char byte_out = 0;
  EXPECT_EQ(count_dark_percentage(nullptr, halves.get(), 20, 20, 1, 128, 10, &byte_out), G3_OK);
  EXPECT_GT(byte_out, 30);

  // Dark means strictly below L. Vertical stripes of 128, 0 and 255 on 36 x
  // 24 with the extraction's settings: the Otsu level of the smoothed image
  // is at least 128, so L = 128, and the flat inside of every 128 stripe
  // (smoothed 128, deviation 0) is not dark. Stripes 6 wide: nothing is
  // dark, out is the bias 2 (4 if L counted); 12 wide: 8 % dark, out 10 (32).
  const std::pair<int, uint32_t> stripes[] = {{6, 2u}, {12, 10u}};
  for (auto [wide, want] : stripes) {
    g3test::Image bands = make_image(36, 24);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 36; ++x) {
        const int levels[3] = {128, 0, 255};
        bands.get()[y][x] = static_cast<unsigned char>(levels[(x / wide) % 3]);
      }
    EXPECT_EQ(count_dark_percentage_bias(nullptr, bands.get(), 36, 24, 3, 128, 10, 2, &out), G3_OK);
    EXPECT_EQ(out, want) << wide;
  }
}

TEST(Otsu, SingleValueTwoClassesAndTheMeans) {
  const std::vector<unsigned char> single(10, 42);
  EXPECT_EQ(get_threshold_value_Otsu(single.data(), 10), 0);
  const std::vector<unsigned char> four{40, 80, 160, 200};
  EXPECT_EQ(get_threshold_value_Otsu(four.data(), 4), 80);
  unsigned char upper = 0, lower = 0;
  EXPECT_EQ(otsu_info_all(four.data(), 4, &upper, &lower, 0), 80);
  EXPECT_EQ(upper, 180);
  EXPECT_EQ(lower, 60);
  // Excluding pixels of 240 and above removes them entirely.
  const std::vector<unsigned char> bright{240, 250, 255, 241};
  EXPECT_EQ(otsu_info_all(bright.data(), 4, &upper, &lower, 1), 0);
  EXPECT_EQ(upper, 0);
  EXPECT_EQ(lower, 0);
  const std::vector<unsigned char> mixed{40, 80, 160, 200, 250, 250, 250, 250, 250};
  EXPECT_EQ(otsu_info_all(mixed.data(), 9, &upper, &lower, 1), 80);
}

TEST(WetMeasure, EntropyAndThresholds) {
  // Rows direction, width 3 bins, height 12 (N = 10): two bins of 5 -> 100.
  const int32_t two_bins[3] = {5, 5, 0};
  EXPECT_EQ(get_entropy100(two_bins, 2, 1, 3, 12), 100);
  const int32_t one_bin[3] = {0, 10, 0};
  EXPECT_EQ(get_entropy100(one_bin, 1, 1, 3, 12), 0);
  // Columns direction, N = width - 2 = 8, bins over the height: 4 equal bins
  // -> 2 bits.
  const int32_t four_bins[6] = {2, 2, 2, 2, 0, 0};
  EXPECT_EQ(get_entropy100(four_bins, 4, 0, 10, 6), 200);
  // Shares h x 65536 / N are truncated: 11 and 13 of N = 24 give 30037 and
  // 35498 and the result 99 (rounded shares 30037 and 35499 would give 100).
  const int32_t near_one_bit[3] = {11, 13, 0};
  EXPECT_EQ(get_entropy100(near_one_bit, 2, 1, 3, 26), 99);

  g3test::Image white = make_image(40, 30, 255);
  uint32_t out = 99;
  EXPECT_EQ(get_wet_percentage(white.get(), 40, 30, &out), G3_OK);
  EXPECT_EQ(out, 0u);

  // Dark pixels spread so that both profiles take many values: high entropy.
  std::mt19937 rng(61313);
  g3test::Image speckle = g3test::random_image(rng, 64, 64, 0, 79);
  EXPECT_EQ(get_wet_percentage(speckle.get(), 64, 64, &out), G3_OK);
  EXPECT_GT(out, 0u);
  const std::pair<int32_t, int32_t> thresholds[] = {{574, 0}, {575, 0}, {580, 1}, {1074, 99},
                                                    {1075, 100}, {1200, 100}};
  for (auto [s, wet] : thresholds) EXPECT_EQ(wet_from_entropy(s), wet) << s;
}

TEST(WetMeasure, ProfilesAndTheirHistograms) {
  // 5 x 4: dark pixels (<= 39) counted over the inner columns / rows.
  g3test::Image image = image_from({{0, 0, 0, 0, 0},
                                    {0, 39, 40, 10, 0},
                                    {255, 255, 0, 255, 255},
                                    {0, 0, 0, 0, 0}});
  int32_t* rows = FindStrength(image.get()[0], 5, 4, 1);
  int32_t* columns = FindStrength(image.get()[0], 5, 4, 0);
  ASSERT_NE(rows, nullptr);
  ASSERT_NE(columns, nullptr);
  EXPECT_EQ(std::vector<int32_t>(rows, rows + 4), (std::vector<int32_t>{3, 2, 1, 3}));
  EXPECT_EQ(std::vector<int32_t>(columns, columns + 5), (std::vector<int32_t>{1, 1, 1, 1, 1}));
  int32_t used = 0;
  int32_t* hist = get_non_zero_hist(rows, &used, 1, 5, 4);  // rows 1..2 only
  ASSERT_NE(hist, nullptr);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(std::vector<int32_t>(hist, hist + 5), (std::vector<int32_t>{0, 1, 1, 0, 0}));
  KSFree(rows);
  KSFree(columns);
  KSFree(hist);
}

}  // namespace
