/*
 * Checks the image filters, histogram and threshold helpers, range normalisation, edge detectors
 * and region labelling against small hand-worked images or a brute-force reference. G3MedianImage
 * and medium_filter are compared pixel by pixel with direct_median, which sorts each clipped
 * window. The other routines are checked against exact expected buffers whose numbers are traced
 * in the comments. Each TEST builds its own images, so the tests share no state and need no order.
 */
#include "g3_image_support.h"
#include "g3_sys/g3_sys.h"
#include "g3_test_support.h"
#include "img_util/img_util.h"

#include <algorithm>

namespace {

using g3test::image_from;
using g3test::make_image;
using g3test::Pixels;
using g3test::pixels_of;

// Median of the clipped window: position n/2 for odd n, the floor of the
// mean of positions n/2 and (n-1)/2 for even n.
int direct_median(const Pixels& p, int x, int y, int r) {
  // The grid is indexed [y][x], so its row count is the height and a row's length is the width. A
  // grid with no rows must not be passed.
  const int h = static_cast<int>(p.size()), w = static_cast<int>(p[0].size());
  std::vector<int> v;
  // The window is clipped to the image rather than padded. At a corner with radius 1 it holds only
  // 4 pixels, which makes n even.
  for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
    for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) v.push_back(p[yy][xx]);
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // Example: the window {10, 20, 30, 40} gives n = 4, so the result is (v[2] + v[1]) / 2 = (30 +
  // 20) / 2 = 25. Integer division floors, since pixel values are never negative.
  return n % 2 ? v[n / 2] : (v[n / 2] + v[(n - 1) / 2]) / 2;
}

TEST(MedianImage, AgreesWithTheDirectMedian) {
  std::mt19937 rng(6132);
  g3test::LeakCheck leaks;
  for (int trial = 0; trial < 24; ++trial) {
    // Widths and heights of 1 to 16 include one-pixel-wide images, where every window is clipped.
    const int w = 1 + static_cast<int>(rng() % 16), h = 1 + static_cast<int>(rng() % 16);
    // Radius 0, which must copy the image, is covered, as are windows larger than the image.
    const int r = trial % 4;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " radius " + std::to_string(r));
    // Include zeros: they must not be confused with the ring's padding.
    g3test::Image src = g3test::random_image(rng, w, h, 0, trial % 2 ? 3 : 255);
    // The input is snapshotted before filtering, so the reference is computed from unfiltered
    // values.
    const Pixels s = pixels_of(src, w, h);
    g3test::Image dst = make_image(w, h);
    ASSERT_EQ(G3MedianImage(dst.get(), src.get(), w, h, r), G3_OK);
    Pixels expected(h, std::vector<int>(w));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) expected[y][x] = direct_median(s, x, y, r);
    EXPECT_EQ(pixels_of(dst, w, h), expected);
  }
  g3test::Image corner = image_from({{10, 20, 90}, {30, 40, 90}, {90, 90, 90}});
  g3test::Image out = make_image(3, 3);
  ASSERT_EQ(G3MedianImage(out.get(), corner.get(), 3, 3, 1), G3_OK);
  // The corner window at (0, 0) is {10, 20, 30, 40}, which traces to 25 as shown in direct_median.
  EXPECT_EQ(out.get()[0][0], 25);
  // With radius 0 each window is the pixel itself, so the output equals the input.
  ASSERT_EQ(G3MedianImage(out.get(), corner.get(), 3, 3, 0), G3_OK);
  EXPECT_EQ(pixels_of(out, 3, 3), pixels_of(corner, 3, 3));
}

TEST(MediumFilter, InteriorOnlyFromTheUnfilteredImage) {
  g3test::Image three = image_from({{9, 1, 8}, {2, 7, 3}, {6, 4, 5}});
  EXPECT_EQ(medium_filter(three.get()[0], 3, 3), 0);
  // Only the single interior pixel changes. The median of the values 1 to 9 is 5, and the border
  // stays as it was.
  EXPECT_EQ(pixels_of(three, 3, 3), (Pixels{{9, 1, 8}, {2, 5, 3}, {6, 4, 5}}));

  std::mt19937 rng(61322);
  // The sizes include sides of 3 and 4, where the interior is one or two pixels thick.
  for (auto [w, h] : {std::pair{7, 9}, std::pair{3, 12}, std::pair{12, 4}}) {
    g3test::Image image = g3test::random_image(rng, w, h);
    const Pixels before = pixels_of(image, w, h);
    EXPECT_EQ(medium_filter(image.get()[0], w, h), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        // Interior pixels are compared with medians of the unfiltered snapshot. A filter that read
        // neighbours it had already rewritten would fail here.
        EXPECT_EQ(image.get()[y][x], border ? before[y][x] : direct_median(before, x, y, 1));
      }
  }
}

TEST(AutoGap, StretchesThroughTheOtsuLevel) {
  std::vector<unsigned char> four{40, 80, 160, 200};
  // The four values are stretched linearly, with each input step of 40 becoming an output step of
  // 50, and 200 lands on 255.
  EXPECT_EQ(auto_gap_by_otsu(four.data(), 2, 2, 150, 80), 1);
  EXPECT_EQ(four, (std::vector<unsigned char>{55, 105, 205, 255}));

  std::vector<unsigned char> two_values{30, 30, 200, 200};
  // When the image holds only two distinct values, the call returns 0 and writes nothing.
  EXPECT_EQ(auto_gap_by_otsu(two_values.data(), 4, 1, 150, 80), 0);
  EXPECT_EQ(two_values, (std::vector<unsigned char>{30, 30, 200, 200}));
  std::vector<unsigned char> again{40, 80, 160, 200};
  EXPECT_EQ(auto_gap(again.data(), 4, 200, 80, 0), 0);  // 280 > 255
  // A zero third argument is also rejected, and the buffer is left as it was.
  EXPECT_EQ(auto_gap(again.data(), 4, 0, 80, 0), 0);
  EXPECT_EQ(again, (std::vector<unsigned char>{40, 80, 160, 200}));
}

TEST(Morphology, DilationAndErosion) {
  // The only seed on the border: nothing but zeros.
  std::vector<unsigned char> border(25, 0), out(25, 7);
  // Index 2 is (2, 0) on the top row. The output was filled with 7, so getting all zeros also
  // shows that border pixels are written.
  border[2] = 200;
  dilated_3x3(border.data(), out.data(), 5, 5, 100);
  EXPECT_EQ(out, std::vector<unsigned char>(25, 0));
  // An interior seed paints its 3 x 3 neighbourhood.
  std::vector<unsigned char> seed(25, 0);
  // A seed equal to the threshold of 100 still counts. Its 3 x 3 neighbourhood reaches border
  // pixels, even though a seed on the border paints nothing.
  seed[1 * 5 + 1] = 100;
  dilated_3x3(seed.data(), out.data(), 5, 5, 100);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out[y * 5 + x], (x <= 2 && y <= 2) ? 255 : 0);

  // No pixel below the threshold: 255 everywhere.
  std::vector<unsigned char> bright(25, 180);
  erode_3x3(bright.data(), out.data(), 5, 5, 100);
  EXPECT_EQ(out, std::vector<unsigned char>(25, 255));
  // One interior pixel below: its neighbourhood becomes 0.
  bright[3 * 5 + 3] = 10;
  erode_3x3(bright.data(), out.data(), 5, 5, 100);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out[y * 5 + x], (x >= 2 && y >= 2) ? 0 : 255);
}

TEST(ThresholdsAndHistograms, PercentileBinarisationAndRectangles) {
  int32_t histogram[4] = {10, 20, 30, 40};
  // The histogram sums to 100 = 10 x 10 pixels. Cumulative counts are 10, 30, 60 and 100, so 30
  // percent is reached at bin 1, while 31 needs bin 2.
  EXPECT_EQ(get_threshold_value_histo(10, 10, histogram, 4, 0), 0);
  EXPECT_EQ(get_threshold_value_histo(10, 10, histogram, 4, 30), 1);
  EXPECT_EQ(get_threshold_value_histo(10, 10, histogram, 4, 31), 2);
  // A percentage beyond the total returns the bin count, one past the last index.
  EXPECT_EQ(get_threshold_value_histo(10, 10, histogram, 4, 101), 4);
  EXPECT_EQ(get_threshold_value_histo(10, 10, histogram, 0, 50), 0);

  std::vector<unsigned char> pixels{10, 200, 99, 100, 5, 250};
  int32_t full[256] = {};
  // The histogram is accumulated, not cleared, so two calls count each pixel twice.
  get_image_histo(pixels.data(), 3, 2, full);
  get_image_histo(pixels.data(), 3, 2, full);  // adds
  EXPECT_EQ(full[200], 2);
  int32_t part[256] = {};
  // The rectangle spans columns 1 to 2 and rows 0 to 1, which gives the pixels 200, 99, 5 and 250.
  // The pixel 10 in column 0 is left out.
  get_image_histo_roi(pixels.data(), 3, 0, part, g3_roi{1, 2, 0, 1});
  EXPECT_EQ(part[10], 0);
  EXPECT_EQ(part[200] + part[99] + part[5] + part[250], 4);
  // Only column 0 is binarised: 10 is below 100 and becomes 1, while 100 is not below and becomes
  // 2.
  binarize_image_th_roi(pixels.data(), 3, 0, 100, 1, 2, g3_roi{0, 0, 0, 1});
  EXPECT_EQ(pixels, (std::vector<unsigned char>{1, 200, 99, 2, 5, 250}));
  binarize_image_th(pixels.data(), 3, 2, 100, 0, 255);
  EXPECT_EQ(pixels, (std::vector<unsigned char>{0, 255, 0, 0, 0, 255}));

  g3test::Image image = image_from({{40, 80, 0}, {160, 200, 0}});
  // The 2 x 2 rectangle holds 40, 80, 160 and 200, which splits into {40, 80} and {160, 200}, so
  // the level is 80.
  EXPECT_EQ(get_threshold_value_ROI_Otsu(image.get(), 0, 0, g3_roi{0, 1, 0, 1}), 80);
}

TEST(RangeNormalisation, SixteenBitValuesAndDifferences) {
  int16_t** wide = reinterpret_cast<int16_t**>(G3CAllocTypeImage(3, 1, 2));
  wide[0][0] = -100;
  wide[0][1] = 50;
  wide[0][2] = 100;
  g3test::Image out = make_image(3, 1, 7);
  EXPECT_EQ(normalize(wide, 3, 1, out.get()), 0);
  // The values are scaled linearly over min to max: (50 - (-100)) / 200 x 255 = 191.25, which
  // truncates to 191.
  EXPECT_EQ(pixels_of(out, 3, 1), (Pixels{{0, 191, 255}}));
  // All negative: the maximum stays 0.
  wide[0][0] = -10;
  wide[0][1] = -5;
  wide[0][2] = -10;
  EXPECT_EQ(normalize_roi(wide, 0, 0, out.get(), g3_roi{0, 2, 0, 0}), 0);
  // The range is -10 to 0, so -5 maps to 5 / 10 x 255 = 127.5, which gives 127.
  EXPECT_EQ(pixels_of(out, 3, 1), (Pixels{{0, 127, 0}}));
  // A flat range changes nothing.
  wide[0][0] = wide[0][1] = wide[0][2] = 0;
  EXPECT_EQ(normalize(wide, 3, 1, out.get()), 0);
  // The output still holds the previous call's values, which proves nothing was written.
  EXPECT_EQ(pixels_of(out, 3, 1), (Pixels{{0, 127, 0}}));
  G3FreeImage(wide);

  g3test::Image a = image_from({{50, 60}, {70, 80}}), b = image_from({{50, 50}, {50, 50}});
  g3test::Image diff = make_image(2, 2, 1);
  EXPECT_EQ(image_subtract(a.get(), b.get(), 2, 2, diff.get(), g3_roi{0, 1, 0, 1}), 0);
  // The differences are 0, 10, 20 and 30, scaled to 0 to 255: 10 / 30 x 255 = 85.
  EXPECT_EQ(pixels_of(diff, 2, 2), (Pixels{{0, 85}, {170, 255}}));
  g3test::Image same = make_image(2, 2, 9);
  EXPECT_EQ(image_subtract(b.get(), b.get(), 2, 2, same.get(), g3_roi{0, 1, 0, 1}), 0);
  // Every difference 0: min 0 = max 0, nothing written.
  EXPECT_EQ(pixels_of(same, 2, 2), (Pixels{{9, 9}, {9, 9}}));
}

TEST(Edges, StepEdgeSignsAndMagnitudes) {
  // A vertical step between columns 1 and 2. Columns 1 and 2 are the interior columns, and both
  // straddle it.
  g3test::Image step = image_from({{0, 0, 100, 100}, {0, 0, 100, 100}, {0, 0, 100, 100}});
  uint16_t** sobel = reinterpret_cast<uint16_t**>(G3CAllocTypeImage(4, 3, 2));
  uint16_t** scharr = reinterpret_cast<uint16_t**>(G3CAllocTypeImage(4, 3, 2));
  uint16_t** scharr1d = reinterpret_cast<uint16_t**>(G3CAllocTypeImage(4, 3, 2));
  sobel_edge_detection(step.get(), 4, 3, sobel);
  scharr_edge_detection(step.get(), 4, 3, scharr);
  scharr_edge_detection_1d(step.get()[0], 4, 3, scharr1d);
  // Interior (1, 1) and (2, 1) straddle the step: |gx| = 4 x 100 (Sobel),
  // 16 x 100 (Scharr); borders are not written.
  EXPECT_EQ(sobel[1][1], 400);
  EXPECT_EQ(sobel[1][2], 400);
  EXPECT_EQ(scharr[1][1], 1600);
  EXPECT_EQ(scharr1d[1][2], 1600);
  EXPECT_EQ(sobel[0][1], 0);
  EXPECT_EQ(scharr[1][0], 0);
  // A falling step gives the same magnitude.
  g3test::Image fall = image_from({{100, 100, 0, 0}, {100, 100, 0, 0}, {100, 100, 0, 0}});
  sobel_edge_detection(fall.get(), 4, 3, sobel);
  // The magnitude is stored without sign, so a falling step matches the rising one.
  EXPECT_EQ(sobel[1][1], 400);
  G3FreeImage(sobel);
  G3FreeImage(scharr);
  G3FreeImage(scharr1d);
}

TEST(Regions, ChessboardLabelsAndBlobs) {
  std::vector<unsigned char> chess(36);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) chess[y * 6 + x] = static_cast<unsigned char>((x + y) % 2 ? 255 : 0);
  std::vector<int32_t> labels(36, -1);
  // Orthogonal neighbours on a chessboard always differ, so mode 0 gives each of the 36 pixels its
  // own label. A starting capacity of 1 must therefore grow.
  EXPECT_EQ(connected(chess.data(), labels.data(), 6, 6, 0, 1), 36);  // capacity 1 grows
  // Mode 1 joins diagonal neighbours, which leaves one region per colour.
  EXPECT_EQ(connected(chess.data(), labels.data(), 6, 6, 1, 1000), 2);
  EXPECT_NE(labels[0], labels[1]);
  // Index 7 is (1, 1), the diagonal neighbour of (0, 0).
  EXPECT_EQ(labels[0], labels[7]);

  // Labels follow the first pixel of each region in raster order; the lone
  // 2 at (0, 1) does not touch the other 2s, not even diagonally.
  std::vector<unsigned char> regions{1, 1, 2, 2, 1, 2, 3, 3, 3};
  EXPECT_EQ(connected(regions.data(), labels.data(), 3, 3, 0, 2), 4);
  EXPECT_EQ(std::vector<int32_t>(labels.begin(), labels.begin() + 9),
            (std::vector<int32_t>{0, 0, 1, 2, 0, 1, 3, 3, 3}));
  // Diagonal joining does not change the count: the lone 2's diagonal neighbours are a 1 and a 3.
  EXPECT_EQ(connected(regions.data(), labels.data(), 3, 3, 1, 2), 4);

  std::vector<unsigned char> blobs(chess);
  // A minimum area of 1 keeps every blob, so the chessboard is unchanged.
  blob_img_filter(blobs.data(), 6, 6, 1, 0);
  EXPECT_EQ(blobs, chess);
  // A lone bright pixel in a dark field goes with minimum area 2.
  std::vector<unsigned char> speck(25, 0);
  speck[12] = 200;
  blob_img_filter(speck.data(), 5, 5, 2, 0);
  EXPECT_EQ(speck, std::vector<unsigned char>(25, 0));
}

}  // namespace
