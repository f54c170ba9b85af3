#include "g3_image_support.h"
#include "g3_test_support.h"
#include "img_util/img_util.h"

namespace {

using g3test::make_image;
using g3test::Pixels;
using g3test::pixels_of;

TEST(BlockVarianceMap, SixtyBySixtyHasEightyOneBlocks) {
  std::mt19937 rng(6133);
  g3test::Image image = g3test::random_image(rng, 60, 60, 0, 40);
  int32_t mw = 0, mh = 0, variance = -1;
  unsigned char* map = count_stddev_map(image.get()[0], 60, 60, &variance, &mw, &mh);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(mw, 10);
  EXPECT_EQ(mh, 10);
  for (int i = 0; i < 81; ++i) EXPECT_GT(map[i], 0) << i;
  for (int i = 81; i < 100; ++i) EXPECT_EQ(map[i], 0) << i;
  EXPECT_GT(variance, 0);
  KSFree(map);

  // The uniform image: value 0 and the painted squares are 0.
  g3test::Image flat = make_image(60, 60, 99);
  g3test::Image mask = make_image(60, 60, 7);
  int32_t out = -1;
  EXPECT_EQ(check_vdm_sbsd(flat.get()[0], 60, 60, mask.get()[0], &out), G3_OK);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(mask.get()[0][0], 0);
  EXPECT_EQ(mask.get()[47][47], 0);
  EXPECT_EQ(mask.get()[59][59], 7);  // the lost last block row is not painted
}

// check_vdm_sbsd: the map of the 3 x 3 mean times 4 (low byte), reduced to
// the variance of all (width / 6) x (height / 6) bytes, the never-written
// trailing ones included.
TEST(BlockVarianceMap, VarianceCountsEveryMapByte) {
  std::mt19937 rng(61333);
  g3test::Image image = g3test::random_image(rng, 60, 60, 0, 12);
  g3test::Image smooth = make_image(60, 60);
  ASSERT_EQ(G3SmoothImage(smooth.get(), image.get(), 60, 60, 1), G3_OK);
  for (int i = 0; i < 3600; ++i) smooth.get()[0][i] = static_cast<unsigned char>(smooth.get()[0][i] * 4);
  int32_t mw = 0, mh = 0;
  unsigned char* map = count_stddev_map(smooth.get()[0], 60, 60, nullptr, &mw, &mh);
  ASSERT_NE(map, nullptr);
  int sum = 0;
  for (int i = 0; i < 100; ++i) sum += map[i];
  int squares = 0;
  for (int i = 0; i < 100; ++i) squares += (map[i] - sum / 100) * (map[i] - sum / 100);
  g3test::Image mask = make_image(60, 60, 0);
  int32_t out = -1;
  EXPECT_EQ(check_vdm_sbsd(image.get()[0], 60, 60, mask.get()[0], &out), G3_OK);
  EXPECT_EQ(out, squares / 100);
  // Blocks are numbered in scan order, 9 to a row: (12, 6) is block 11.
  EXPECT_NE(map[11], map[12]);
  EXPECT_EQ(mask.get()[6][12], map[11]);
  EXPECT_EQ(mask.get()[11][17], map[11]);
  KSFree(map);
}

TEST(BlockVarianceMap, SquaresAtTheEdgeAndMismatchedMaps) {
  g3test::Image image = make_image(12, 12, 1);
  mark_square(image.get()[0], 12, 12, 12 - 6, 0, 6, 300);  // touches the right edge
  EXPECT_EQ(pixels_of(image, 12, 12), Pixels(12, std::vector<int>(12, 1)));
  mark_square(image.get()[0], 12, 12, 5, 5, 6, 300);
  EXPECT_EQ(image.get()[5][5], 300 & 0xFF);
  EXPECT_EQ(image.get()[10][10], 300 & 0xFF);

  const unsigned char map[4] = {9, 9, 9, 9};
  g3test::Image mask = make_image(13, 13, 0);
  draw_map_mask(mask.get()[0], 13, 13, map, 3, 2);  // map size does not match
  EXPECT_EQ(pixels_of(mask, 13, 13), Pixels(13, std::vector<int>(13, 0)));
  draw_map_mask(mask.get()[0], 13, 13, map, 2, 2);
  EXPECT_EQ(mask.get()[0][0], 9);
  EXPECT_EQ(mask.get()[11][11], 9);
  EXPECT_EQ(mask.get()[12][12], 0);
}

TEST(WetFinger, HistogramMeansOverlapAndDetector) {
  int32_t histogram[256] = {};
  EXPECT_EQ(find_hist_avg(histogram, 0, 255), 0);
  histogram[10] = 1;
  histogram[30] = 1;
  EXPECT_EQ(find_hist_avg(histogram, 40, 255), 0);
  EXPECT_EQ(find_hist_avg(histogram, 30, 20), 0);
  EXPECT_EQ(find_hist_avg(histogram, 0, 255), 20);
  int32_t right = 0, left = 0;
  get_hist_mlr(histogram, &right, &left);
  EXPECT_EQ(left, 10);
  EXPECT_EQ(right, 30);

  g3_wet_block block{40, 60, 0, -1};
  count_correlation(&block, 150, 50);
  EXPECT_EQ(block.overlap, 13);
  block = {10, 30, 0, -1};
  count_correlation(&block, 150, 50);
  EXPECT_EQ(block.overlap, 0);
  block = {60, 100, 0, -1};
  count_correlation(&block, 150, 50);
  EXPECT_EQ(block.overlap, 41 * 128 / 101);
  block = {40, 200, 0, -1};
  count_correlation(&block, 150, 50);
  EXPECT_EQ(block.overlap, 128);
  block = {100, 200, 0, -1};
  count_correlation(&block, 150, 50);
  EXPECT_EQ(block.overlap, 51 * 128 / 101);

  EXPECT_EQ(check_line(nullptr, 0), -255);
  const unsigned char line[8] = {5, 9, 16, 5, 5, 5, 5, 5};
  EXPECT_EQ(check_line(line, 8), 11);

  g3test::Image flat = make_image(32, 24, 128);
  int32_t out = -1;
  EXPECT_EQ(wet_finger_detector(flat.get(), 32, 24, &out), G3_OK);
  EXPECT_EQ(out, 255);

  // Textured blocks whose grey range matches the image: not wet.
  std::mt19937 rng(61332);
  g3test::Image dry = g3test::stripes(rng, 32, 32, 2, 30, 200);
  EXPECT_EQ(wet_finger_detector(dry.get(), 32, 32, &out), G3_OK);
  EXPECT_EQ(out, 0);

  // Three checkered blocks of 80/120, 80/120 and 5/92: the joint means are
  // L = 55 and R = 110 (half 27), the image mean 82, so all three count.
  // The third block's overlap is (92 - 55 + 1) x 128 / 56 = 86 and its range
  // differs from the image's by 32 > 27: at exactly 86 it is not wet.
  const int pairs[3][2] = {{80, 120}, {80, 120}, {5, 92}};
  g3test::Image wet_edge = make_image(24, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x)
      wet_edge.get()[y][x] = static_cast<unsigned char>(pairs[x / 8][(x + y) % 2]);
  EXPECT_EQ(wet_finger_detector(wet_edge.get(), 24, 8, &out), G3_OK);
  EXPECT_EQ(out, 0);
}

}  // namespace
