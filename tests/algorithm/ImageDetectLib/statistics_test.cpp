// Otsu family, entropy, resampling, the 1 % band statistics and the bright
// saturation.
#include "IdTestImages.h"
#include "ImageDetectLib/id_tables.h"
#include "g3_test_support.h"
#include "img_util/img_util.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using idtest::Flat;

Flat two_classes(int w, int h, int lo_count, int lo, int hi) {
  Flat f(w, h, hi);
  std::fill(f.px.begin(), f.px.begin() + lo_count, static_cast<unsigned char>(lo));
  return f;
}

TEST(Otsu, LevelsAndClassMeans) {
  EXPECT_EQ(get_threshold_value_Otsu(idtest::flat(10, 10, 77).data(), 100), 0);
  Flat f = two_classes(10, 10, 50, 10, 200);
  EXPECT_EQ(get_threshold_value_Otsu(f.data(), 100), 10);
  unsigned char upper = 0, lower = 0;
  EXPECT_EQ(IPotsu_info(f.data(), 10, 10, &upper, &lower), 10);
  EXPECT_EQ(upper, 200);
  EXPECT_EQ(lower, 10);
  EXPECT_EQ(IPotsu_gap_w(f.data(), 10, 10), 190);
  EXPECT_EQ(IPotsu_info(f.data(), 10, 10, nullptr, nullptr), 10);

  Flat bright(8, 8);
  for (size_t i = 0; i < bright.px.size(); ++i) bright.px[i] = static_cast<unsigned char>(240 + i % 16);
  upper = lower = 99;
  EXPECT_EQ(IPotsu_info_w(bright.data(), 8, 8, &upper, &lower), 0);
  EXPECT_EQ(upper, 0);
  EXPECT_EQ(lower, 0);
}

// Beyond about 124,000 pixels the criterion's products pass 64 bits.
TEST(Otsu, LargeImagesAgreeWithAnExactOracle) {
  std::mt19937 rng(400);
  Flat f(400, 400);
  std::uniform_int_distribution<int> dark(20, 70), light(150, 235), pick(0, 99);
  for (auto& p : f.px) p = static_cast<unsigned char>(pick(rng) < 35 ? dark(rng) : light(rng));
  std::array<double, 256> histogram{};
  double total = 0;
  for (unsigned char p : f.px) {
    ++histogram[p];
    total += p;
  }
  const double n = static_cast<double>(f.px.size());
  double c = 0, d = 0, best = -1;
  int level = 0;
  for (int t = 0; t < 256; ++t) {
    if (histogram[t] == 0) continue;
    c += histogram[t];
    d += t * histogram[t];
    if (c == n) break;
    const double r = n - c, between = (d * r - (total - d) * c);
    const double score = between * between / (c * r);
    if (score > best) {
      best = score;
      level = t;
    }
  }
  EXPECT_EQ(get_threshold_value_Otsu(f.data(), 160000), level);
  EXPECT_EQ(IPotsu_info(f.data(), 400, 400, nullptr, nullptr), level);
}

TEST(Entropy, OneBitAndRefusedInputs) {
  // The library's logarithm table is the toolbox's under a second name.
  EXPECT_EQ(&IDLOG_2e16[0], &LOG_2e16[0]);
  EXPECT_EQ(IDLOG_2e16[128], 138098);
  const int32_t two_fours[2] = {4, 4};
  // Direction 1: the first `width` counts over N = height - 2.
  EXPECT_EQ(get_entropy100(two_fours, 2, 1, 2, 10), 100);
  EXPECT_EQ(get_entropy100(two_fours, 2, 0, 10, 2), 100);
  // A stated number of non-zero bins below the real one would overrun the
  // scratch arrays; counts and N beyond the logarithm table index past it.
  EXPECT_EQ(get_entropy100(two_fours, 1, 1, 2, 10), 0);
  EXPECT_EQ(get_entropy100(two_fours, 3, 1, 2, 10), 0);
  const int32_t too_many[2] = {129, 1};
  EXPECT_EQ(get_entropy100(too_many, 2, 1, 2, 130), 0);
  EXPECT_EQ(get_entropy100(two_fours, 2, 1, 2, 131), 0);
  EXPECT_EQ(get_entropy100(two_fours, 2, 1, 2, 2), 0);
  // Without its scratch the entropy reads as 0; the checked form reports it.
  int32_t plain = -1, checked = -1;
  bool ok = true;
  g3test::for_each_alloc_failure([&] { plain = get_entropy100(two_fours, 2, 1, 2, 10); },
                                 [&](uint64_t) { EXPECT_EQ(plain, 0); });
  g3test::for_each_alloc_failure([&] { ok = get_entropy100_checked(two_fours, 2, 1, 2, 10, &checked); },
                                 [&](uint64_t) {
                                   EXPECT_FALSE(ok);
                                   EXPECT_EQ(checked, 0);
                                 });
  EXPECT_TRUE(get_entropy100_checked(two_fours, 2, 1, 2, 10, &checked));
  EXPECT_EQ(checked, 100);
}

TEST(Resample, SameSizeShiftsByHalfAPixel) {
  std::mt19937 rng(4);
  const Flat src = idtest::random_image(rng, 4, 4);
  unsigned char** out = resample_image(src.px.data(), 4, 4, 4, 4);
  ASSERT_NE(out, nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      int expected;
      if (x == 0 && y == 0)
        expected = src.at(0, 0);
      else if (y == 0)
        expected = (src.at(x - 1, 0) + src.at(x, 0) + 1) / 2;
      else if (x == 0)
        expected = (src.at(0, y - 1) + src.at(0, y) + 1) / 2;
      else
        expected = (src.at(x - 1, y - 1) + src.at(x, y - 1) + src.at(x - 1, y) + src.at(x, y) + 2) / 4;
      EXPECT_EQ(out[y][x], expected) << x << "," << y;
    }
  IDFreeImage(out, 4);
}

TEST(Resample, LargeStepsStayInsideTheSource) {
  // Steps of 10 x 1024: the first row and column would start before the image
  // without the clamp; the source is exactly 100 x 100 bytes for ASan.
  std::mt19937 rng(10);
  const Flat src = idtest::random_image(rng, 100, 100, 100, 140);
  std::vector<unsigned char> exact(src.px);
  unsigned char** out = resample_image(exact.data(), 100, 100, 10, 10);
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 100; ++i) {
    EXPECT_GE(out[0][i], 100);
    EXPECT_LE(out[0][i], 140);
  }
  IDFreeImage(out, 10);
  g3test::LeakCheck leaks;
  KSFailAllocAfter(1);
  EXPECT_EQ(resample_image(exact.data(), 100, 100, 10, 10), nullptr);
  KSFailAllocAfter(0);
}

TEST(BandStatistics, RangeAndVariantMean) {
  Flat constant(10, 8, 90);
  for (int x = 0; x < 10; ++x) constant.at(x, 0) = 0;  // the border does not count
  EXPECT_EQ(image_data_range_roi(constant.data(), 10, 8), 0);
  std::mt19937 rng(3);
  EXPECT_EQ(image_data_range_roi(idtest::random_image(rng, 3, 3).data(), 3, 3), 0);
  EXPECT_EQ(image_data_range_roi(constant.data(), 2, 8), -1);
  // A ramp of 100 levels, one pixel each: t = 1, low point 1 above the
  // minimum, high point 97 (more than one pixel above it).
  Flat ramp(12, 12);
  for (int y = 1; y <= 10; ++y)
    for (int x = 1; x <= 10; ++x) ramp.at(x, y) = static_cast<unsigned char>(50 + (y - 1) * 10 + (x - 1));
  EXPECT_EQ(image_data_range_roi(ramp.data(), 12, 12), 96);

  // 5 x 5 interior: ten 50s and fifteen 100s. With no value to drop the high
  // point is the last level with anything above it (49 above the minimum):
  // mid (0 + 49 + 100) / 2 = 74, and only the 50s are inside the band.
  Flat f(9, 9, 0);
  int k = 0;
  for (int y = 2; y <= 6; ++y)
    for (int x = 2; x <= 6; ++x) f.at(x, y) = k++ < 10 ? 50 : 100;
  int32_t mid = -1;
  EXPECT_EQ(image_data_variant_mean(f.data(), 9, 9, &mid), 24);
  EXPECT_EQ(mid, 74);
  mid = -1;
  EXPECT_EQ(image_data_variant_mean(f.data(), 4, 9, &mid), -1);
  EXPECT_EQ(mid, -1);
  g3test::for_each_alloc_failure([&] { k = image_data_variant_mean(f.data(), 9, 9, &mid); },
                                 [&](uint64_t) {
                                   EXPECT_EQ(k, -1);
                                   EXPECT_EQ(mid, 74);
                                 });
  g3test::for_each_alloc_failure([&] { k = image_data_range_roi(ramp.data(), 12, 12); },
                                 [&](uint64_t) { EXPECT_EQ(k, -1); });
}

TEST(BrightSaturation, QuotaOfTheBrightestPixels) {
  Flat f(10, 10, 0);
  f.px[0] = f.px[1] = 255;
  Flat before = f;
  IPvrb_foot3(f.data(), 10, 10, 100);
  EXPECT_EQ(f.px, before.px);
  // One pixel of 200 meets the quota of 1 exactly: the walk stops at 200,
  // which alone saturates; the 99 zeros stay.
  Flat one(10, 10, 0);
  one.px[7] = 200;
  IPvrb_foot3(one.data(), 10, 10, 100);
  EXPECT_EQ(one.px[7], 255);
  EXPECT_EQ(std::count(one.px.begin(), one.px.end(), 0), 99);

  // Quota 10 of 100: levels 250 (4 pixels) and 240 (8) reach it at 240.
  Flat g(10, 10, 100);
  for (int i = 0; i < 4; ++i) g.px[i] = 250;
  for (int i = 4; i < 12; ++i) g.px[i] = 240;
  g.px[12] = 239;
  IPvrb_foot3(g.data(), 10, 10, 10);
  EXPECT_EQ(std::count(g.px.begin(), g.px.end(), 255), 12);
  EXPECT_EQ(g.px[12], 239);
  IPvrb_foot3(g.data(), 10, 10, 0);  // no quota: nothing

  Flat h(4, 1, 0);
  h.px = {0, 10, 250, 255};
  IPvrb2(h.data(), 4, 1, 10);
  EXPECT_EQ(h.px, (idtest::Bytes{0, 10, 255, 255}));
}

}  // namespace
