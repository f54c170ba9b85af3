// In-place putty, smoothing and local contrast normalisation against naive
// clipped windows.
#include "IdTestImages.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

namespace {

using idtest::Flat;
using idtest::RowImage;

// Copies w*h bytes starting at row 0, so it relies on the rows being contiguous.
Flat flat_of(const RowImage& image, int w, int h) {
  Flat f(w, h);
  std::memcpy(f.data(), image.get()[0], f.px.size());
  return f;
}

// Sums the window of radius r clipped to the image and returns its pixel count through count; at a
// corner with r = 1 the count is 4.
int window_sum_count(const Flat& f, int x, int y, int r, int* count) {
  int sum = 0;
  *count = 0;
  for (int j = std::max(0, y - r); j <= std::min(f.h - 1, y + r); ++j)
    for (int i = std::max(0, x - r); i <= std::min(f.w - 1, x + r); ++i) {
      sum += f.at(i, j);
      ++*count;
    }
  return sum;
}

Flat naive_putty(const Flat& f) {
  Flat out(f.w, f.h);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      int n = 0;
      const int s = window_sum_count(f, x, y, 1, &n);
      // Full 3 x 3 windows divide by nine with shifts, s/8 + s/1024 - s/64, while clipped windows
      // divide exactly. For a constant 255 the sum is 2295 and the shifts give 286 + 2 - 35 = 253.
      out.at(x, y) = static_cast<unsigned char>(n == 9 ? (s >> 3) + (s >> 10) - (s >> 6) : s / n);
    }
  return out;
}

Flat naive_smooth(const Flat& f, int r) {
  Flat out(f.w, f.h);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) out.at(x, y) = static_cast<unsigned char>(idtest::window_mean(f, x, y, r));
  return out;
}

// The local stretch of every pixel, straight from its definition.
Flat naive_normalize(const Flat& image, const Flat& mean, int r) {
  Flat out(image.w, image.h);
  for (int y = 0; y < image.h; ++y)
    for (int x = 0; x < image.w; ++x) {
      int sum = 0, n = 0;
      for (int j = std::max(0, y - r); j <= std::min(image.h - 1, y + r); ++j)
        for (int i = std::max(0, x - r); i <= std::min(image.w - 1, x + r); ++i) {
          sum += std::abs(mean.at(i, j) - image.at(i, j));
          ++n;
        }
      // f is the mean absolute deviation from the mean image over the clipped window, g the local
      // mean and d the pixel; the band [l, h] is g plus or minus f, clipped to 0..255.
      const int f = sum / n, g = mean.at(x, y), d = image.at(x, y);
      const int l = f > g ? 0 : g - f, h = std::min(g + f, 255), u = h - l;
      // An empty band keeps the pixel; otherwise pixels at or below l go to 0, those at or above h
      // go to 255, and those between are stretched linearly.
      out.at(x, y) = static_cast<unsigned char>(u == 0 ? d : d <= l ? 0 : d >= h ? 255 : (d - l) * 255 / u);
    }
  return out;
}

TEST(Putty, ConstantsAndBorders) {
  struct Case {
    int value, interior;
  };
  // The interiors follow the shift division: 900 gives 112 + 0 - 14 = 98 and 72 gives 9 + 0 - 1 =
  // 8. Border windows are clipped and divide exactly, so they keep the value.
  for (const Case c : {Case{255, 253}, Case{100, 98}, Case{8, 8}}) {
    RowImage image(6, 5, c.value);
    IDPuttyImage(6, 5, image.get());
    const Flat out = flat_of(image, 6, 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool border = x == 0 || y == 0 || x == 5 || y == 4;
        EXPECT_EQ(out.at(x, y), border ? c.value : c.interior) << c.value << " at " << x << "," << y;
      }
  }
  // A 1 x 1 image has a one-pixel window at any radius, so both passes leave it as it is.
  RowImage one(1, 1, 77);
  IDPuttyImage(1, 1, one.get());
  IDSmoothImage(1, 1, one.get(), 5);
  EXPECT_EQ(one.get()[0][0], 77);
}

TEST(Smooth, MatchesNaiveWindowsAtAnyRadius) {
  std::mt19937 rng(31);
  for (int n = 0; n < 40; ++n) {
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
    const Flat f = idtest::random_image(rng, w, h);
    RowImage putty(f);
    IDPuttyImage(w, h, putty.get());
    EXPECT_EQ(flat_of(putty, w, h).px, naive_putty(f).px) << w << "x" << h;
    // The radii run from 0 to 70, past the largest size of 40, so fully clipped windows are
    // covered.
    for (const int r : {0, 1, 2, 5, 17, 39, 70}) {
      RowImage image(f);
      IDSmoothImage(w, h, image.get(), r);
      const Flat out = flat_of(image, w, h);
      EXPECT_EQ(out.px, naive_smooth(f, r).px) << w << "x" << h << " r " << r;
      // Smoothing never widens the range.
      EXPECT_GE(*std::min_element(out.px.begin(), out.px.end()), *std::min_element(f.px.begin(), f.px.end()));
      EXPECT_LE(*std::max_element(out.px.begin(), out.px.end()), *std::max_element(f.px.begin(), f.px.end()));
    }
  }
  // A radius beyond the image gives the whole-image mean everywhere.
  const Flat f = idtest::gradient(9, 4, 0, 200);
  RowImage image(f);
  IDSmoothImage(9, 4, image.get(), 100);
  int sum = 0;
  for (unsigned char p : f.px) sum += p;
  // 36 is the 9 x 4 pixel count, and the mean is truncated.
  EXPECT_EQ(flat_of(image, 9, 4).px, idtest::flat(9, 4, sum / 36).px);
}

TEST(Normalize, LocalStretch) {
  // Equal images: no deviation, the image comes through.
  std::mt19937 rng(17);
  const Flat f = idtest::random_image(rng, 13, 11);
  RowImage image(f), mean(f);
  // The result lands in the mean argument. With equal images every deviation is 0, so each band is
  // empty and the pixel passes through.
  IDNormalizeImage(13, 11, image.get(), mean.get(), 3);
  EXPECT_EQ(flat_of(mean, 13, 11).px, f.px);

  // g = 250, f = 180 / 9 = 20, d = 240: l = 230, h = 255, (240 - 230) x 255 / 25.
  Flat centre(3, 3, 229);
  centre.at(1, 1) = 240;
  centre.at(0, 0) = centre.at(2, 2) = 228;
  RowImage c_image(centre), c_mean(3, 3, 250);
  IDNormalizeImage(3, 3, c_image.get(), c_mean.get(), 1);
  EXPECT_EQ(c_mean.get()[1][1], 102);

  for (int n = 0; n < 20; ++n) {
    const int w = 1 + static_cast<int>(rng() % 30), h = 1 + static_cast<int>(rng() % 30);
    const Flat img = idtest::random_image(rng, w, h), avg = idtest::random_image(rng, w, h, 60, 200);
    // Radius 64 exceeds every size drawn here, which is at most 30.
    for (const int r : {0, 1, 4, 64}) {
      RowImage a(img), m(avg);
      IDNormalizeImage(w, h, a.get(), m.get(), r);
      EXPECT_EQ(flat_of(m, w, h).px, naive_normalize(img, avg, r).px) << w << "x" << h << " r " << r;
    }
  }
}

TEST(Normalize, LowContrastPixelsTakeTheirMeans) {
  // Mean image equal to the image: every range is 0, every pixel is marked
  // and all take the low-contrast mean.
  Flat f(8, 8, 100);
  for (int i = 0; i < 20; ++i) f.px[i] = 103;
  RowImage image(f), mean(f), range(8, 8, 9);
  IDNormalizeImage2(8, 8, image.get(), mean.get(), 4, 3, range.get());
  // The pixel sum is 2060 + 4400 = 6460, and 6460 / 64 truncates to 100.
  EXPECT_EQ(flat_of(mean, 8, 8).px, idtest::flat(8, 8, (20 * 103 + 44 * 100) / 64).px);
  EXPECT_EQ(flat_of(range, 8, 8).px, idtest::flat(8, 8, 0).px);

  // Exactly two low-contrast pixels (and no bin filled): their total is
  // divided by the count, so both become (10 + 30) / 2.
  Flat two(2, 1);
  two.px = {10, 30};
  RowImage pair(two), pair_mean(two), pair_range(2, 1, 9);
  IDNormalizeImage2(2, 1, pair.get(), pair_mean.get(), 4, 3, pair_range.get());
  EXPECT_EQ(flat_of(pair_mean, 2, 1).px, (idtest::Bytes{20, 20}));
}

// The chain, built from the naive parts and IDNormalizeImage2's own rule.
Flat naive_chain(const Flat& input) {
  // The chain is putty, radius-3 smoothing and radius-4 normalisation; the band width u of each
  // pixel is then recomputed from the puttied image and its smoothed mean.
  const Flat a = naive_putty(input);
  const Flat b = naive_smooth(a, 3);
  Flat out = naive_normalize(a, b, 4);
  const int n = input.w * input.h;
  // Sixty-four bins of four grey levels each, indexed by the puttied value, collect the normalised
  // output of pixels whose band is wider than 3.
  long bin_sum[64] = {}, bin_count[64] = {}, low_total = 0, low_count = 0;
  std::vector<bool> marked(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    int sum = 0, k = 0;
    const int x = i % input.w, y = i / input.w;
    for (int j = std::max(0, y - 4); j <= std::min(input.h - 1, y + 4); ++j)
      for (int q = std::max(0, x - 4); q <= std::min(input.w - 1, x + 4); ++q) {
        sum += std::abs(b.at(q, j) - a.at(q, j));
        ++k;
      }
    const int f = sum / k, g = b.px[i], d = a.px[i];
    const int u = std::min(g + f, 255) - (f > g ? 0 : g - f);
    // The radius 4 and threshold 3 match the arguments this file passes to IDNormalizeImage2.
    if (u > 3) {
      bin_sum[d / 4] += out.px[i];
      ++bin_count[d / 4];
    } else {
      marked[i] = true;
      low_total += d;
      ++low_count;
    }
  }
  // A count of 0 or 1 takes the total unchanged, so there is no division by zero and an empty set
  // gives 0.
  const long low_mean = low_count > 1 ? low_total / low_count : low_total;
  for (int i = 0; i < n; ++i) {
    if (!marked[i]) continue;
    const int bin = a.px[i] / 4;
    out.px[i] = static_cast<unsigned char>(
        bin_count[bin] >= 1 ? (bin_count[bin] > 1 ? bin_sum[bin] / bin_count[bin] : bin_sum[bin]) : low_mean);
  }
  return out;
}

TEST(Normalize, WholeChainOnAFlatBuffer) {
  std::mt19937 rng(23);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{120, 25}, {64, 80}, {7, 3}, {1, 1}}) {
    Flat f = idtest::sinusoid(w, h, 30, 9);
    // Noise of -10..+10 is added and clamped to the byte range.
    for (auto& p : f.px) p = static_cast<unsigned char>(std::clamp<int>(p + static_cast<int>(rng() % 21) - 10, 0, 255));
    for (int x = 0; x < w / 3; ++x)
      for (int y = 0; y < h; ++y) f.at(x, y) = 180;  // a flat, low-contrast part
    Flat buffer = f;
    _Normalize_image(buffer.data(), w, h);
    EXPECT_EQ(buffer.px, naive_chain(f).px) << w << "x" << h;
  }
}

TEST(Normalize, MissingMemoryLeavesImagesUnchanged) {
  std::mt19937 rng(29);
  const Flat f = idtest::random_image(rng, 20, 12);
  Flat buffer = f;
  g3test::for_each_alloc_failure(
      [&] {
        // The buffer is restored before each run, so every failing run is compared with the input
        // and not with an earlier run's output.
        buffer = f;
        _Normalize_image(buffer.data(), 20, 12);
      },
                                 [&](uint64_t) { EXPECT_EQ(buffer.px, f.px); });
  RowImage image(f), mean(f), range(20, 12, 0);
  const auto unchanged = [&](auto run) {
    g3test::for_each_alloc_failure(
        [&] {
          std::memcpy(image.get()[0], f.px.data(), f.px.size());
          std::memcpy(mean.get()[0], f.px.data(), f.px.size());
          // The mean image is the reversed input, so it differs from the image and a write to
          // either one shows in the check.
          std::reverse(mean.get()[0], mean.get()[0] + f.px.size());
          run();
        },
        [&](uint64_t) {
          EXPECT_EQ(flat_of(image, 20, 12).px, f.px);
          Flat reversed = f;
          std::reverse(reversed.px.begin(), reversed.px.end());
          EXPECT_EQ(flat_of(mean, 20, 12).px, reversed.px);
        });
  };
  unchanged([&] { IDPuttyImage(20, 12, image.get()); });
  unchanged([&] { IDSmoothImage(20, 12, image.get(), 4); });
  unchanged([&] { IDNormalizeImage(20, 12, image.get(), mean.get(), 4); });
  unchanged([&] { IDNormalizeImage2(20, 12, image.get(), mean.get(), 4, 3, range.get()); });
}

}  // namespace
