// Fingerprint-presence tests: coherent blocks and dark border windows, the
// finger area after a median filter, ridge probes, and their helpers.
#include "IdTestImages.h"
#include "ImageDetectLib/id_presence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using idtest::Flat;
using idtest::RowImage;

// Prints with a period of 8, the ridge spacing the 16 x 16 blocks expect.
Flat print(int w, int h, uint64_t seed = 7) { return idtest::generated_print(w, h, seed, 8.0); }

struct Counts {
  int32_t result, corners, windows;
};

Counts lite_core(Flat image, int mode = 0) {
  Counts c{0, -5, -5};
  c.result = IPis_fp_image_lite_core(image.data(), image.w, image.h, &c.corners, &c.windows, mode);
  return c;
}

TEST(PresenceLiteCore, BrightSmallAndFlatImages) {
  struct Case {
    const char* name;
    Flat image;
  };
  const Case cases[] = {{"mean 250", Flat(64, 64, 250)},
                        {"mean 245", Flat(64, 48, 245)},
                        {"15 wide", idtest::stripes(15, 64, 4, true, 0, 255)},
                        {"flat grey", Flat(96, 64, 128)}};
  for (const Case& c : cases) {
    const Counts counts = lite_core(c.image);
    EXPECT_EQ(counts.result, 0) << c.name;
    EXPECT_EQ(counts.corners, 0) << c.name;
    EXPECT_EQ(counts.windows, 0) << c.name;
  }
  // One block: no border window is measured (W < 17), both counts stay 0.
  const Counts one = lite_core(idtest::sinusoid(16, 16, 0, 6, 60, 50));
  EXPECT_EQ(one.corners, 0);
  EXPECT_EQ(one.windows, 0);
  EXPECT_TRUE(one.result == 0 || one.result == 256) << one.result;
  EXPECT_EQ(IPis_fp_image_lite_core(nullptr, 64, 64, nullptr, nullptr, 0), ID_ERR_ARGUMENT);
}

TEST(PresenceLiteCore, FullPrintIsCoherent) {
  for (const uint64_t seed : {3u, 7u, 11u}) {
    const Flat p = print(160, 160, seed);
    EXPECT_GE(lite_core(p).result, 192) << seed;
    EXPECT_GE(IPis_fp_image_lite_core(const_cast<unsigned char*>(p.data()), 160, 160, nullptr, nullptr, 0), 192);
  }
}

// Marks a 16 x 16 window at (x, y) with a ring 50 levels darker than the
// white ground: the window's mean is 243, any window one pixel off has 246
// or more.
void ring(Flat& f, int x, int y) {
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i)
      if (i == 0 || j == 0 || i == 15 || j == 15) f.at(x + i, y + j) = 205;
}

TEST(PresenceLiteCore, BorderWindowPlacement) {
  // 160 x 64: ten blocks across, so k = 2 and m = 48, and the four further
  // windows start at columns 47 and W - 65 = 95. The white ground, two black
  // rows in the middle and the rings give an image mean of 244 and a dark
  // level of 245: a ringed window counts, and lies darker than the image, so
  // no correction takes it back.
  const int W = 160, H = 64;
  const std::pair<int, int> starts[] = {{0, 0},       {W - 17, 0},  {W - 17, H - 17}, {0, H - 17},
                                        {47, 0},      {W - 65, 0},  {W - 65, H - 17}, {47, H - 17}};
  for (const int shift : {0, 1}) {
    Flat image(W, H, 255);
    for (int x = 0; x < W; ++x) image.at(x, 30) = image.at(x, 31) = 0;
    for (const auto& [x, y] : starts) ring(image, x + shift, y);
    ASSERT_EQ(IPcount_average_intensity(image.data(), W, H, W, 0), 244u);
    const Counts c = lite_core(image);
    EXPECT_EQ(c.corners, shift == 0 ? 4 : 0) << shift;
    EXPECT_EQ(c.windows, shift == 0 ? 8 : 0) << shift;
    // Without the eight-window output the corners are counted alone.
    int32_t corners = -1;
    IPis_fp_image_lite_core(image.data(), W, H, &corners, nullptr, 0);
    EXPECT_EQ(corners, shift == 0 ? 4 : 0);
  }
}

// The coherence image (mode 3) of `image`, row-major, blocks across first.
Flat coherence_of(Flat image) {
  IPis_fp_image_lite_core(image.data(), image.w, image.h, nullptr, nullptr, 3);
  Flat blocks(image.w / 16, image.h / 16);
  std::copy(image.px.begin(), image.px.begin() + static_cast<long>(blocks.px.size()), blocks.px.begin());
  return blocks;
}

TEST(PresenceLiteCore, CornerLevelFromTheOtsuSplit) {
  // Two levels only, 255 and a dark level d, with far more than an eighth at
  // 255: the saturation changes nothing and the Otsu split is t = d with
  // upper mean u = 255, so the level is max(255 - (255 - d) / 8, 245). Rows
  // 0..46 are 255 with every fourth row d; each top corner window is 255
  // with k dark pixels filling row 4, then row 11, then row 8; the bottom
  // band is d with white bottom corners. The left window's mean is one below
  // the level, the right one's at it: only the left one counts.
  struct Case {
    int dark, left_k, right_k, level;
  };
  const Case cases[] = {
      {200, 32, 26, 249},  // 255 - 55 / 8: means 248 and 249
      {183, 33, 32, 246},  // 255 - 72 / 8: means 245 and 246
      {167, 30, 28, 245},  // 255 - 88 / 8 = 244 is raised to 245: 244, 245
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("dark level " + std::to_string(c.dark));
    Flat image(160, 64, c.dark);
    for (int y = 0; y < 47; ++y)
      for (int x = 0; x < 160; ++x) image.at(x, y) = static_cast<unsigned char>(y % 4 == 0 ? c.dark : 255);
    for (int y = 47; y < 64; ++y)
      for (int x = 0; x < 160; ++x)
        if (x < 17 || x >= 143) image.at(x, y) = 255;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int index = y == 4 ? x : y == 11 ? 16 + x : y == 8 ? 32 + x : 256;
        image.at(x, y) = static_cast<unsigned char>(index < c.left_k ? c.dark : 255);
        image.at(143 + x, y) = static_cast<unsigned char>(index < c.right_k ? c.dark : 255);
      }
    ASSERT_EQ(IDCountCornerIntensity(image.data(), 160, 16), c.level - 1);
    ASSERT_EQ(IDCountCornerIntensity(image.data() + 143, 160, 16), c.level);
    ASSERT_LT(IPcount_average_intensity(image.data(), 160, 64, 160, 0), 245u);
    // Both windows are no darker than the image: they keep a count only over
    // coherent partner blocks.
    const Flat coherence = coherence_of(image);
    ASSERT_GT(coherence.at(0, 0), 79);
    ASSERT_GT(coherence.at(9, 0), 79);
    int32_t corners = -1;
    IPis_fp_image_lite_core(image.data(), 160, 64, &corners, nullptr, 0);
    EXPECT_EQ(corners, 1);
  }
}

// A window of ridges (150/210 rows, 4 apart) with noise of +-amplitude.
void noisy_ridges(Flat& f, int x0, int amplitude, uint32_t seed) {
  uint32_t s = seed;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      s = s * 1103515245u + 12345u;
      const int noise = static_cast<int>((s >> 16) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
      f.at(x0 + x, y) = static_cast<unsigned char>(std::clamp(150 + (y % 8 < 4 ? 0 : 60) + noise, 0, 255));
    }
}

TEST(PresenceLiteCore, CornerCorrectionNeedsCoherenceAtMost79) {
  // 192 x 48 at 100 with white bottom corners; the two top corner windows
  // hold noisy ridges (mean 176, above the image mean of 113 and below the
  // level), far enough apart not to meet in the normalisation. The noise
  // leaves the left partner block a coherence of exactly 80 and the right
  // one 79: only the right window is taken back.
  Flat image(192, 48, 100);
  for (int y = 31; y < 48; ++y)
    for (int x = 0; x < 192; ++x)
      if (x < 17 || x >= 175) image.at(x, y) = 255;
  noisy_ridges(image, 0, 85, 10);
  noisy_ridges(image, 175, 105, 22);
  ASSERT_EQ(IPcount_average_intensity(image.data(), 192, 48, 192, 0), 113u);
  ASSERT_EQ(IDCountCornerIntensity(image.data(), 192, 16), 176);
  ASSERT_EQ(IDCountCornerIntensity(image.data() + 175, 192, 16), 176);
  const Flat coherence = coherence_of(image);
  ASSERT_EQ(coherence.at(0, 0), 80) << "the fixture no longer reaches the bound";
  ASSERT_EQ(coherence.at(11, 0), 79) << "the fixture no longer reaches the bound";
  int32_t corners = -1;
  IPis_fp_image_lite_core(image.data(), 192, 48, &corners, nullptr, 0);
  EXPECT_EQ(corners, 1);
}

TEST(PresenceLiteCore, ModesWriteTheirImages) {
  const Flat p = print(96, 64);
  const Counts plain = lite_core(p, 0);
  {
    Flat untouched = p;
    IPis_fp_image_lite_core(untouched.data(), 96, 64, nullptr, nullptr, 0);
    EXPECT_EQ(untouched.px, p.px);
  }
  // Mode 1: the locally normalised image.
  RowImage a(p), b(p);
  IDPuttyImage(96, 64, a.get());
  std::memcpy(b.get()[0], a.get()[0], p.px.size());
  IDSmoothImage(96, 64, b.get(), 4);
  IDNormalizeImage(96, 64, a.get(), b.get(), 64);
  Flat normalised = p;
  EXPECT_EQ(IPis_fp_image_lite_core(normalised.data(), 96, 64, nullptr, nullptr, 1), plain.result);
  EXPECT_TRUE(std::equal(normalised.px.begin(), normalised.px.end(), b.get()[0]));
  // Modes 2 and 3: the 6 x 4 block images from the same normalised image,
  // bad blocks 255 in the orientation image.
  IDPuttyImage(96, 64, b.get());
  RowImage orientation(6, 4, 0), coherence(6, 4, 0);
  IDComputeBlockedOrientImage(96, 64, b.get(), 6, 4, orientation.get(), coherence.get(), 50);
  IDComputeBlockedBadArea(6, 4, orientation.get(), coherence.get(), 80);
  for (const int mode : {2, 3}) {
    Flat out = p;
    EXPECT_EQ(IPis_fp_image_lite_core(out.data(), 96, 64, nullptr, nullptr, mode), plain.result);
    const unsigned char* expected = (mode == 2 ? orientation : coherence).get()[0];
    EXPECT_TRUE(std::equal(out.px.begin(), out.px.begin() + 24, expected)) << mode;
    EXPECT_TRUE(std::equal(out.px.begin() + 24, out.px.end(), p.px.begin() + 24)) << mode;
  }
}

TEST(PresenceArea, ErrorsAndUniformImages) {
  const Flat f(20, 10, 90);
  int32_t gap = -9;
  EXPECT_EQ(navi_count_percentage(f.data(), 20, 10, &gap), -2);
  EXPECT_EQ(gap, 0);  // written before the failure
  EXPECT_EQ(navi_count_percentage(nullptr, 20, 10, &gap), -1);
  EXPECT_EQ(navi_count_percentage(f.data(), 0, 10, &gap), -1);
  EXPECT_EQ(navi_count_percentage(f.data(), 20, 0, nullptr), -1);
}

TEST(PresenceArea, RisesWithContact) {
  const Flat full = print(120, 96);
  int previous = -1;
  for (const double fraction : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    const Flat f = idtest::partial_contact(full, fraction);
    int32_t gap = 0;
    const int32_t percentage = navi_count_percentage(f.data(), f.w, f.h, fraction > 0 ? &gap : nullptr);
    if (fraction == 0.0) {
      EXPECT_EQ(percentage, -2);  // a blank sensor has no split
      continue;
    }
    EXPECT_GT(percentage, previous) << fraction;
    EXPECT_GT(gap, 60) << fraction;
    previous = percentage;
  }
  EXPECT_GE(previous, 80);
}

TEST(PresenceArea, MedianFillAndDilate) {
  std::mt19937 rng(6);
  const Flat image = idtest::random_image(rng, 23, 17);
  Flat filtered = image;
  EXPECT_EQ(IPimage_medium_filter(filtered.data(), 23, 17), 0);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) {
      const bool border = x == 0 || y == 0 || x == 22 || y == 16;
      ASSERT_EQ(filtered.at(x, y), border ? image.at(x, y) : idtest::window_median(image, x, y, 1)) << x << "," << y;
    }

  Flat fill = image;
  fill_gray_part(fill.data(), 23, 17, 100, 100);
  for (size_t i = 0; i < fill.px.size(); ++i) EXPECT_EQ(fill.px[i], image.px[i] < 100 ? 0 : image.px[i]);
  Flat part(3, 1);
  part.px = {120, 99, 60};
  fill_gray_part(part.data(), 3, 1, 100, 40);
  EXPECT_EQ(part.px, (idtest::Bytes{120, 59, 20}));

  // Level 100, amount 150, walked row by row: (0, 0) darkens (1, 0) and
  // (0, 1); (1, 0), now dark with a counter, darkens (2, 0) and (1, 1) to
  // counter 2, so neither spreads further; (3, 1) wraps in 8 bits.
  Flat d(4, 3);
  d.px = {10, 200, 200, 200,  //
          200, 200, 90, 120,  //
          200, 200, 200, 200};
  dilate_image(d.data(), 4, 3, 100, 150);
  EXPECT_EQ(d.px, (idtest::Bytes{10, 50, 50, 200,  //
                                 50, 50, 90, 226,  //
                                 50, 200, 50, 200}));
}

TEST(PresenceRaw, SwingLimitsFromTheGap) {
  struct Case {
    int gap, low, high;
  };
  for (const Case& c : {Case{0, 18, 27}, Case{35, 18, 27}, Case{36, 18, 27}, Case{38, 19, 28}, Case{39, 19, 28},
                        Case{100, 50, 75}}) {
    const idlib::SwingLimits limits = idlib::ridge_swing_limits(c.gap);
    EXPECT_EQ(limits.low, c.low) << c.gap;
    EXPECT_EQ(limits.high, c.high) << c.gap;
  }
}

TEST(PresenceRaw, ProbesOnPrintsAndFlatImages) {
  for (const uint64_t seed : {3u, 7u, 11u}) {
    const Flat p = print(120, 96, seed);
    EXPECT_GE(IPis_fp_image_raw(p.data(), 120, 96, 5), 8) << seed;
    int32_t percentage = -9;
    EXPECT_EQ(IPis_fp_image_raw_info(p.data(), 120, 96, &percentage), IPis_fp_image_raw(p.data(), 120, 96, 5));
    EXPECT_EQ(percentage, navi_count_percentage(p.data(), 120, 96, nullptr));
  }
  const Flat flat(120, 96, 128);
  EXPECT_EQ(IPis_fp_image_raw(flat.data(), 120, 96, 5), 0);

  // Columns alternate in pairs: 100/129 in the rows the row probes read
  // (3..7, 22..26, 41..45), 100/144 elsewhere. The gap is 39 (class means 100
  // and 139), so e = 19 and f = 3 x 19 / 2 = 28: every 8-sample window of a
  // probed row swings 29, above both, and all six row probes pass; the probed
  // columns are flat. f = 29 would pass three.
  Flat swing(64, 48);
  for (int y = 0; y < 48; ++y) {
    const bool probed = (y >= 3 && y <= 7) || (y >= 22 && y <= 26) || (y >= 41 && y <= 45);
    for (int x = 0; x < 64; ++x) swing.at(x, y) = static_cast<unsigned char>(x % 4 < 2 ? 100 : probed ? 129 : 144);
  }
  EXPECT_EQ(IPotsu_gap_w(swing.data(), 64, 48), 39);
  EXPECT_EQ(IPis_fp_image_raw(swing.data(), 64, 48, 5), 6);
  EXPECT_EQ(IPis_fp_image_raw(nullptr, 120, 96, 5), 0);
}

}  // namespace
