/*
 * Checks the image utilities against hand-worked results: max-min stretching, resampling,
 * box-filter smoothing, deviation and darkness, local normalisation, background subtraction,
 * intensity normalisation, and crop, clip and flip. Images are row-pointer arrays built by the
 * test helpers. pixels_of turns an image into nested int vectors, so a whole image can be compared
 * in one EXPECT_EQ. The box-filter test gets its expected values from window_mean, a direct
 * clipped-window formula, and compares every cell. Many calls rewrite their input in place, so a
 * test copies the pixels it still needs before such a call.
 */
#include "g3_image_support.h"
#include "g3_test_support.h"
#include "img_util/img_util.h"

#include <algorithm>

namespace {

using g3test::image_from;
using g3test::make_image;
using g3test::Pixels;
using g3test::pixels_of;
using g3test::random_image;

TEST(MaxMinStretch, KnownValuesAndFlatImages) {
  g3test::Image image = image_from({{10, 15, 20}});
  max_min_normalize(image.get(), 3, 1);
  // The span is 10, so 10 maps to 0 and 20 maps to 255; the midpoint 15 lands on 128, which is
  // half of 255 rounded up.
  EXPECT_EQ(pixels_of(image, 3, 1), (Pixels{{0, 128, 255}}));  // k = 26112

  g3test::Image flat = make_image(4, 3, 77);
  // Max equals min here, so there is no span to stretch and every pixel stays at 77.
  max_min_normalize(flat.get(), 4, 3);
  EXPECT_EQ(pixels_of(flat, 4, 3), Pixels(3, std::vector<int>(4, 77)));
  g3test::Image copy = make_image(4, 3, 1);
  // This variant writes into a separate destination; copy starts at 1, so the check shows every
  // cell was taken from the flat source.
  G3MaxMinNorImage(copy.get(), flat.get(), 4, 3);
  EXPECT_EQ(pixels_of(copy, 4, 3), Pixels(3, std::vector<int>(4, 77)));
}

TEST(Resample, SameSizeAveragesAndHalvingSamples) {
  std::mt19937 rng(6130);
  const int w = 5, h = 4;
  g3test::Image src = random_image(rng, w, h);
  // Same-size resampling is not an identity: each output is the rounded mean of the 2x2 block
  // ending at (x, y), clipped to one or two pixels on the top row and left column.
  g3test::Image same(resample_image(src.get()[0], w, h, w, h));
  ASSERT_NE(same, nullptr);
  const Pixels s = pixels_of(src, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Example: on the top row, neighbours 10 and 13 give (13 + 10 + 1) / 2 = 12; four pixels
      // summing to 41 give (41 + 2) / 4 = 10.
      int expected;
      if (x == 0 && y == 0)
        expected = s[0][0];
      else if (y == 0)
        expected = (s[0][x] + s[0][x - 1] + 1) / 2;
      else if (x == 0)
        expected = (s[y][0] + s[y - 1][0] + 1) / 2;
      else
        expected = (s[y][x] + s[y][x - 1] + s[y - 1][x] + s[y - 1][x - 1] + 2) / 4;
      EXPECT_EQ(same.get()[y][x], expected) << x << "," << y;
    }
  g3test::Image four = random_image(rng, 4, 4);
  g3test::Image half(resample_image(four.get()[0], 4, 4, 2, 2));
  ASSERT_NE(half, nullptr);
  // Only two cells are checked when halving 4x4 to 2x2; both equal the source pixel at the same
  // coordinates.
  EXPECT_EQ(half.get()[0][0], four.get()[0][0]);
  EXPECT_EQ(half.get()[1][1], four.get()[1][1]);

  // Limits: new sides below 1 and sources of 2048 or more give NULL.
  EXPECT_EQ(resample_image(four.get()[0], 4, 4, 0, 2), nullptr);
  EXPECT_EQ(resample_image(four.get()[0], 4, 4, 2, 0), nullptr);
  // A 2048-wide source is rejected even though the target is only 8x1.
  std::vector<unsigned char> wide(2048 * 1, 9);
  EXPECT_EQ(resample_image(wide.data(), 2048, 1, 8, 1), nullptr);
  // 2047 is the widest source the call accepts.
  std::vector<unsigned char> widest_ok(2047, 9);
  g3test::Image ok(resample_image(widest_ok.data(), 2047, 1, 3, 1));
  EXPECT_NE(ok, nullptr);
}

// Direct clipped-window formulas.
int window_mean(const Pixels& p, int x, int y, int r, bool deviation, const Pixels* b) {
  const int h = static_cast<int>(p.size()), w = static_cast<int>(p[0].size());
  int sum = 0, count = 0;
  for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
    for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
      sum += deviation ? std::abs((*b)[yy][xx] - p[yy][xx]) : p[yy][xx];
      ++count;
    }
  return sum / count;
}

TEST(BoxFilters, SmoothDeviationAndDarknessAgreeWithDirectWindows) {
  std::mt19937 rng(61302);
  g3test::LeakCheck leaks;
  for (int trial = 0; trial < 24; ++trial) {
    // Sides run from 1 to 20 and the radius cycles through 0..3, so some windows are larger than
    // the image and clipping is exercised.
    const int w = 1 + static_cast<int>(rng() % 20), h = 1 + static_cast<int>(rng() % 20);
    const int r = trial % 4;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " radius " + std::to_string(r));
    g3test::Image a = random_image(rng, w, h), b = random_image(rng, w, h);
    const Pixels pa = pixels_of(a, w, h), pb = pixels_of(b, w, h);
    g3test::Image out = make_image(w, h);
    ASSERT_EQ(G3SmoothImage(out.get(), a.get(), w, h, r), G3_OK);
    // This is the lower bound that G3GetVarImage applies to each mean absolute difference.
    const int floor = 40;
    Pixels expected(h, std::vector<int>(w));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) expected[y][x] = window_mean(pa, x, y, r, false, nullptr);
    EXPECT_EQ(pixels_of(out, w, h), expected);

    ASSERT_EQ(G3GetVarImage(out.get(), a.get(), b.get(), w, h, r, floor), G3_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        expected[y][x] = std::max(window_mean(pa, x, y, r, true, &pb), floor);
    EXPECT_EQ(pixels_of(out, w, h), expected);

    const int level = 180;
    Pixels dark(h, std::vector<int>(w));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) dark[y][x] = std::max(level - pa[y][x], 0);
    // block_avg overwrites a itself, so the expected values come from pa, copied earlier, and this
    // check runs last in the trial.
    ASSERT_EQ(block_avg(w, h, a.get(), level, r), G3_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) expected[y][x] = window_mean(dark, x, y, r, false, nullptr);
    EXPECT_EQ(pixels_of(a, w, h), expected);
  }
}

TEST(LocalNormalisation, DeviationZeroLowBoundAndGuards) {
  // Deviation 0 keeps the pixel; mean - deviation below 0 uses 0.
  g3test::Image image = image_from({{50, 20, 250}});
  g3test::Image mean = image_from({{50, 10, 200}});
  g3test::Image deviation = image_from({{0, 30, 100}});
  G3NormalizeImage(image.get(), mean.get(), deviation.get(), 3, 1);
  // lo = 0, hi = 40: 20 -> 20 x 255 / 40 = 127; lo = 100, hi = 255: 250 ->
  // (150 x 255) / 155 = 246.
  EXPECT_EQ(pixels_of(image, 3, 1), (Pixels{{50, 127, 246}}));

  g3test::Image any = make_image(4, 4, 9);
  // A zero width or a zero height is rejected; the same call on a 4x4 image succeeds.
  EXPECT_EQ(moving_normalize(any.get(), 0, 4, 2, 2, 1), G3_ERR_INVALID_INPUT);
  EXPECT_EQ(moving_normalize(any.get(), 4, 0, 2, 2, 1), G3_ERR_INVALID_INPUT);
  EXPECT_EQ(moving_normalize(any.get(), 4, 4, 2, 2, 1), G3_OK);
}

TEST(BackgroundAndIntensity, UniformImagesAndTheReferenceLevel) {
  g3test::Image uniform = make_image(9, 7, 90);
  EXPECT_EQ(background_subtraction(uniform.get(), 9, 7, 5), G3_OK);
  // After subtraction, every pixel of the uniform 90 image is 128.
  EXPECT_EQ(pixels_of(uniform, 9, 7), Pixels(7, std::vector<int>(9, 128)));

  g3test::Image flat = make_image(8, 8, 60);
  EXPECT_EQ(intensity_normalize(flat.get(), 8, 8, 5), G3_OK);
  // A flat image comes out of intensity normalisation unchanged.
  EXPECT_EQ(pixels_of(flat, 8, 8), Pixels(8, std::vector<int>(8, 60)));

  // More than an eighth of the pixels at 255: n = 255. A dark pixel p with
  // local darkness m becomes 255 - D (255 - p) / m.
  Pixels rows(4, std::vector<int>(4, 255));
  // One dark pixel among fifteen at 255.
  rows[0][0] = 55;
  g3test::Image image = image_from(rows);
  EXPECT_EQ(intensity_normalize(image.get(), 4, 4, 1), G3_OK);
  // Radius 0: m = 200 at (0, 0) and D = 200; v = 255 - 200 x 200 / 200 = 55.
  EXPECT_EQ(image.get()[0][0], 55);
  EXPECT_EQ(image.get()[3][3], 255);
  Pixels twos(4, std::vector<int>(4, 100));
  twos[0][0] = twos[0][1] = twos[0][2] = 255;  // 3 of 16 > an eighth
  g3test::Image bright = image_from(twos);
  EXPECT_EQ(intensity_normalize(bright.get(), 4, 4, 1), G3_OK);
  // n = 255, m = D = 155 everywhere below: 255 - 155 x 155 / 155 = 100.
  EXPECT_EQ(bright.get()[2][2], 100);
  // Exactly an eighth at 255 (2 of 16) does not exceed it: the walk goes on
  // to 100, so n = 100 and every pixel, the two bright ones too, becomes 100.
  Pixels eighth(4, std::vector<int>(4, 100));
  eighth[0][0] = eighth[3][3] = 255;
  g3test::Image at_eighth = image_from(eighth);
  EXPECT_EQ(intensity_normalize(at_eighth.get(), 4, 4, 1), G3_OK);
  EXPECT_EQ(pixels_of(at_eighth, 4, 4), Pixels(4, std::vector<int>(4, 100)));
}

TEST(Geometry, CropClipFlip) {
  std::mt19937 rng(61303);
  g3test::Image src = random_image(rng, 6, 5);
  const Pixels s = pixels_of(src, 6, 5);

  // A 2x3 centre crop of 6x5 starts at row (5 - 3) / 2 = 1 and column (6 - 2) / 2 = 2; the
  // released input is no longer freed by the test.
  g3test::Image cropped(crop_image(g3test::image_from(s).release(), 6, 5, 2, 3));
  ASSERT_NE(cropped, nullptr);
  EXPECT_EQ(pixels_of(cropped, 2, 3), (Pixels{{s[1][2], s[1][3]}, {s[2][2], s[2][3]}, {s[3][2], s[3][3]}}));
  // A crop wider than the source gives NULL.
  EXPECT_EQ(crop_image(g3test::image_from(s).release(), 6, 5, 7, 3), nullptr);

  unsigned char** same = src.get();
  EXPECT_EQ(clip_image(same, 6, 5, 3, 0, 3, 0), same);  // left + right = width
  EXPECT_EQ(pixels_of(src, 6, 5), s);
  // With the arguments read as left, top, right and bottom, 1 + 2 columns leave 3 and 2 + 1 rows
  // leave 2, starting at row 2, column 1.
  g3test::Image clipped(clip_image(g3test::image_from(s).release(), 6, 5, 1, 2, 2, 1));
  EXPECT_EQ(pixels_of(clipped, 3, 2), (Pixels{{s[2][1], s[2][2], s[2][3]}, {s[3][1], s[3][2], s[3][3]}}));

  std::vector<unsigned char> buffer(30);
  for (int i = 0; i < 30; ++i) buffer[i] = static_cast<unsigned char>(i);
  // In place on a flat buffer whose row r starts at 6r: the 2x3 centre starts at row 1, column 2
  // and is packed at the front.
  crop_central_image8_g3(buffer.data(), 6, 5, 2, 3);
  EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 6),
            (std::vector<unsigned char>{8, 9, 14, 15, 20, 21}));

  g3test::Image dst = make_image(6, 5, 7);
  // Mode 4 leaves dst as it was, so every cell stays 7.
  FlipImage(dst.get(), src.get(), 6, 5, 4);
  EXPECT_EQ(pixels_of(dst, 6, 5), Pixels(5, std::vector<int>(6, 7)));
  // Mode 1 mirrors left to right, mode 2 mirrors top to bottom, and mode 3 does both, which turns
  // the image by 180 degrees.
  FlipImage(dst.get(), src.get(), 6, 5, 1);
  EXPECT_EQ(dst.get()[1][0], s[1][5]);
  FlipImage(dst.get(), src.get(), 6, 5, 2);
  EXPECT_EQ(dst.get()[0][3], s[4][3]);
  FlipImage(dst.get(), src.get(), 6, 5, 3);
  EXPECT_EQ(dst.get()[0][0], s[4][5]);
  EXPECT_EQ(dst.get()[4][1], s[0][4]);
}

}  // namespace
