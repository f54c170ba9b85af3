// Full-range and percentile stretches, the minimum and maximum filters and
// the single-precision Otsu threshold.
#include "IdTestImages.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

namespace {

using idtest::Flat;
using idtest::RowImage;

Flat flat_of(const RowImage& image, int w, int h) {
  Flat f(w, h);
  // Copies w x h bytes from the first row pointer, which assumes the rows are stored back to back.
  // A zero side skips the copy.
  if (w > 0 && h > 0) std::memcpy(f.data(), image.get()[0], f.px.size());
  return f;
}

TEST(GrayStretch, FullRange) {
  Flat f(4, 1);
  f.px = {7, 9, 9, 7};
  Flat out(4, 1, 1);
  // Only 7 and 9 occur, so 7 maps to 0 and 9 to 255. The prefilled 1s show that every pixel was
  // written.
  IDMaxMinNorImage(out.data(), f.data(), 4, 1);
  EXPECT_EQ(out.px, (idtest::Bytes{0, 255, 255, 0}));
  Flat flat = idtest::flat(5, 5, 123);
  Flat copy(5, 5, 0);
  // A single-level image cannot be stretched, so it comes back unchanged rather than divided by a
  // zero range.
  IDMaxMinNorImage(copy.data(), flat.data(), 5, 5);
  EXPECT_EQ(copy.px, flat.px);

  std::mt19937 rng(8);
  for (int n = 0; n < 50; ++n) {
    // Levels range from 30 + n to 40 + 2n, always at least 10 apart, so the stretch must reach
    // exactly 0 and 255.
    const Flat any = idtest::random_image(rng, 1 + n % 9, 2 + n % 5, 30 + n, 40 + 2 * n);
    Flat stretched(any.w, any.h);
    IDMaxMinNorImage(stretched.data(), any.data(), any.w, any.h);
    EXPECT_EQ(*std::min_element(stretched.px.begin(), stretched.px.end()), 0);
    EXPECT_EQ(*std::max_element(stretched.px.begin(), stretched.px.end()), 255);
  }
}

TEST(GrayStretch, PercentileLevels) {
  Flat levels(201, 1);
  for (int i = 0; i <= 200; ++i) levels.px[i] = static_cast<unsigned char>(20 + i);
  unsigned char high = 0, low = 0;
  IPcount_max_min8(levels.data(), 201, &high, &low, 0);
  EXPECT_EQ(low, 20);
  EXPECT_EQ(high, 220);
  IPcount_max_min8(levels.data(), 201, &high, &low, 10);  // 20 values off each end
  EXPECT_EQ(low, 40);
  EXPECT_EQ(high, 200);
  // A negative percentage gives the inverted pair low 255, high 0.
  IPcount_max_min8(levels.data(), 201, &high, &low, -5);
  EXPECT_EQ(low, 255);
  EXPECT_EQ(high, 0);
  // 90,000 pixels of one level: more than a 16-bit counter holds.
  Flat single = idtest::flat(300, 300, 77);
  IPcount_max_min8(single.data(), 90000, &high, &low, 30);
  EXPECT_EQ(low, 77);
  EXPECT_EQ(high, 77);
  g3test::LeakCheck leaks;
  // With allocation failing, the levels fall back to low 0, high 255. The 0 turns failures off
  // again.
  KSFailAllocAfter(1);
  IPcount_max_min8(single.data(), 90000, &high, &low, 30);
  KSFailAllocAfter(0);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 255);
}

TEST(GrayStretch, SixteenBitFormAndBack) {
  int32_t values[5] = {100, 150, 200, 201, 99};
  // Arguments are high 200, low 100. Each unit above low counts 655: 150 gives 50 x 655 = 32750,
  // 200 gives 65500, 201 would give 66155 but clamps to 65535, and 99 clamps to 0.
  IPnormalize_to(values, 5, 200, 100);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[1], 32750);
  EXPECT_EQ(values[2], 65500);
  EXPECT_EQ(values[3], 65535);
  EXPECT_EQ(values[4], 0);
  int32_t unchanged[2] = {5, 6};
  // With high equal to low, the values are left as they were.
  IPnormalize_to(unchanged, 2, 100, 100);
  EXPECT_EQ(unchanged[0], 5);

  const int32_t wide[3] = {0, 32768, 65535};
  unsigned char bytes[3] = {};
  IPreverse_to(bytes, wide, 3);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 128);
  EXPECT_EQ(bytes[2], 255);

  // High not above low: the values stay 0..255 and map to 0 or 1.
  Flat flat = idtest::flat(6, 6, 200);
  Flat out(6, 6, 9);
  IPmax_min_normalize8(out.data(), flat.data(), 6, 6, 0);
  EXPECT_EQ(out.px, idtest::flat(6, 6, 1).px);

  std::mt19937 rng(12);
  for (int n = 0; n < 30; ++n) {
    const Flat any = idtest::random_image(rng, 17, 9, 10 + n, 100 + 3 * n);
    Flat percentile(17, 9), full(17, 9);
    IPmax_min_normalize8(percentile.data(), any.data(), 17, 9, 0);
    IDMaxMinNorImage(full.data(), any.data(), 17, 9);
    // At percentile 0 the levels are the true minimum and maximum, so this agrees with the
    // full-range stretch to within one level of rounding.
    for (size_t i = 0; i < any.px.size(); ++i) EXPECT_NEAR(percentile.px[i], full.px[i], 1);
  }
  // Without the histogram the levels stay 255 and 0, a plain copy; without
  // the values the destination is left alone.
  const Flat ramp = idtest::gradient(6, 6, 40, 90);
  g3test::for_each_alloc_failure(
      [&] {
        // Reset before every run, so an untouched destination reads as all 9s.
        out = idtest::flat(6, 6, 9);
        IPmax_min_normalize8(out.data(), ramp.data(), 6, 6, 0);
      },
      [&](uint64_t failed) { EXPECT_EQ(out.px, failed == 1 ? ramp.px : idtest::flat(6, 6, 9).px); });
  g3test::LeakCheck leaks;
  KSFailAllocAfter(1);
  // A failed allocation makes the conversion return null.
  EXPECT_EQ(IPconvert_to(flat.data(), 36, 200, 100), nullptr);
  KSFailAllocAfter(0);
}

TEST(OtsuFloat, HighestLevelWinsATie) {
  int32_t histogram[256] = {};
  histogram[10] = 50;
  histogram[200] = 50;
  // Any cut from 10 to 199 splits the two equal masses the same way, and the tie goes to the
  // highest, 199. A single occupied level has no split and gives 0.
  EXPECT_EQ(otsu_threshold(histogram, 100), 199);
  int32_t single[256] = {};
  single[30] = 9;
  EXPECT_EQ(otsu_threshold(single, 9), 0);
}

using Filter = int32_t (*)(unsigned char**, unsigned char* const*, int32_t, int32_t, int32_t);

struct FilterKind {
  const char* name;
  Filter filter;
  bool minimum;
  // Each flag is 0 or 1 and multiplies the half extent, so the row and column filters open the
  // window along one axis only.
  int rows, columns;  // the window's half extent is taken along these
};
const FilterKind kFilters[] = {
    {"MinimumRow", IDMinimumRowImage, true, 1, 0}, {"MinimumCol", IDMinimumColImage, true, 0, 1},
    {"Minimum", IDMinimumImage, true, 1, 1},       {"MaximumRow", IDMaximumRowImage, false, 1, 0},
    {"MaximumCol", IDMaximumColImage, false, 0, 1}, {"Maximum", IDMaximumImage, false, 1, 1},
};

Flat brute_force(const FilterKind& kind, const Flat& f, int size) {
  // Negative sizes count as 0. Sizes 2 and 3 both give a half extent of 1.
  const int half = std::max(size, 0) / 2;
  Flat out(f.w, f.h);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      int e = kind.minimum ? 255 : 0;
      // The window is clipped at the borders instead of padded, so edge pixels see fewer
      // neighbours.
      for (int j = std::max(0, y - half * kind.rows); j <= std::min(f.h - 1, y + half * kind.rows); ++j)
        for (int i = std::max(0, x - half * kind.columns); i <= std::min(f.w - 1, x + half * kind.columns); ++i)
          e = kind.minimum ? std::min<int>(e, f.at(i, j)) : std::max<int>(e, f.at(i, j));
      out.at(x, y) = static_cast<unsigned char>(e);
    }
  return out;
}

TEST(WindowFilters, MatchBruteForce) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> side(1, 40), levels(1, 255);
  for (int n = 0; n < 60; ++n) {
    // The first six trials use widths of 1 or 2 and the next six use heights of 1 or 2, to cover
    // windows wider than the image.
    const int w = n < 6 ? 1 + n % 2 : side(rng), h = n < 6 ? side(rng) : n < 12 ? 1 + n % 2 : side(rng);
    // Few levels make ties, which exercise the recomputation.
    const Flat f = idtest::random_image(rng, w, h, 0, levels(rng) % 4 == 0 ? 3 : 255);
    RowImage source(f);
    for (const FilterKind& kind : kFilters)
      for (int size = -2; size <= 7; ++size) {
        RowImage out(w, h, 0);
        ASSERT_EQ(kind.filter(out.get(), source.get(), w, h, size), 0);
        EXPECT_EQ(flat_of(out, w, h).px, brute_force(kind, f, size).px)
            << kind.name << " size " << size << " on " << w << "x" << h;
      }
  }
}

TEST(WindowFilters, SizesAndDarkPixels) {
  std::mt19937 rng(5);
  const Flat f = idtest::random_image(rng, 9, 7);
  RowImage source(f), a(9, 7, 0), b(9, 7, 0);
  for (int size : {0, 1}) {
    IDMinimumImage(a.get(), source.get(), 9, 7, size);
    EXPECT_EQ(flat_of(a, 9, 7).px, f.px) << size;
  }
  IDMinimumImage(a.get(), source.get(), 9, 7, 2);
  IDMinimumImage(b.get(), source.get(), 9, 7, 3);
  EXPECT_EQ(flat_of(a, 9, 7).px, flat_of(b, 9, 7).px);

  Flat field = idtest::flat(9, 9, 200);
  field.at(4, 4) = 10;
  field.at(0, 0) = 10;
  RowImage dark(field), out(9, 9, 0);
  IDMinimumImage(out.get(), dark.get(), 9, 9, 3);
  const Flat result = flat_of(out, 9, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool near_centre = std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1;
      const bool near_corner = x <= 1 && y <= 1;
      // Each dark pixel spreads over its 3 x 3 window. The one at the corner covers only the 2 x 2
      // cells inside the image.
      EXPECT_EQ(result.at(x, y), near_centre || near_corner ? 10 : 200) << x << "," << y;
    }

  // Empty images leave the destination alone; without scratch the square
  // filters give -1001 and leave it alone too.
  RowImage untouched(4, 4, 33);
  EXPECT_EQ(IDMaximumImage(untouched.get(), source.get(), 0, 4, 3), 0);
  EXPECT_EQ(untouched.get()[0][0], 33);
  g3test::LeakCheck leaks;
  KSFailAllocAfter(1);
  EXPECT_EQ(IDMinimumImage(untouched.get(), source.get(), 4, 4, 3), -1001);
  KSFailAllocAfter(0);
  EXPECT_EQ(untouched.get()[3][3], 33);
}

}  // namespace
