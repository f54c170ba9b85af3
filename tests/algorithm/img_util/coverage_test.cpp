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
