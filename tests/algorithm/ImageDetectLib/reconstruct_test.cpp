// Background subtraction, the histogram tools, the separable filter and the
// reconstruction built from them.
#include "IdTestImages.h"
#include "SimFingerprintImage.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using idtest::Flat;

// Deleter that frees through KSFree, so Owned releases the buffers returned by
// IPbackground_subtract and IPreconstruct_image_int.
struct KSDelete {
  void operator()(void* block) const { KSFree(block); }
};
template <typename T>
using Owned = std::unique_ptr<T, KSDelete>;

// Copies n results into a vector so that whole arrays compare in one expectation.
std::vector<int32_t> values_of(const int32_t* values, int n) { return std::vector<int32_t>(values, values + n); }

// Naive background subtraction: `passes` clipped box means of radius r, the
// differences, then the linear stretch of the smallest .. largest onto
// 0..65535 with a truncated step.
std::vector<int32_t> naive_background(const Flat& f, int r, int passes) {
  Flat smoothed = f;
  // Each pass averages the previous pass's output, not the original, so the passes compound.
  for (int p = 0; p < passes; ++p) {
    Flat next(f.w, f.h);
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x) next.at(x, y) = static_cast<unsigned char>(idtest::window_mean(smoothed, x, y, r));
    smoothed = next;
  }
  std::vector<int32_t> d(f.px.size());
  int lo = 255, hi = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    // Each difference is the original minus the final smoothed image, within -255..255; lo and hi
    // track their range.
    d[i] = f.px[i] - smoothed.px[i];
    lo = std::min(lo, d[i]);
    hi = std::max(hi, d[i]);
  }
  // The step 65535 / (hi - lo) is truncated before multiplying, so a range of 100 tops out at
  // 65500, not 65535; a zero range leaves the differences unscaled.
  if (hi - lo >= 1)
    for (auto& v : d) v = (v - lo) * (65535 / (hi - lo));
  return d;
}

TEST(BackgroundSubtraction, ConstantImageGivesZerosAndTurnsBlack) {
  Flat f = idtest::flat(9, 6, 137);
  // Height is passed before width; a constant image has zero differences and a zero range, so
  // every value is 0.
  Owned<int32_t> values(IPbackground_subtract(f.data(), f.h, f.w, 2, 3));
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values_of(values.get(), 54), std::vector<int32_t>(54, 0));
  // phase_1_process_c writes into the image itself, and a constant 137 becomes all 0.
  phase_1_process_c(f.data(), f.h, f.w, 2);
  EXPECT_EQ(f.px, idtest::Bytes(54, 0));
}

TEST(BackgroundSubtraction, DifferencesStretchOntoSixteenBits) {
  // A window over the whole row: every smoothed value is the mean 100, so
  // the differences are -40, 60, 0, -10, -10; the step is 65535 / 100 = 655.
  Flat f(5, 1);
  f.px = {60, 160, 100, 90, 90};
  Owned<int32_t> values(IPbackground_subtract(f.data(), 1, 5, 5, 1));
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values_of(values.get(), 5), (std::vector<int32_t>{0, 65500, 26200, 19650, 19650}));
}

TEST(BackgroundSubtraction, ZeroPassesGiveAllZero) {
  std::mt19937 rng(3);
  Flat f = idtest::random_image(rng, 12, 7);
  // Zero passes leave the smoothed image equal to the original, so every difference and every
  // output is 0.
  Owned<int32_t> values(IPbackground_subtract(f.data(), f.h, f.w, 2, 0));
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values_of(values.get(), 84), std::vector<int32_t>(84, 0));
}

TEST(BackgroundSubtraction, EqualsRepeatedBoxMeanHeightFirst) {
  struct Case {
    int w, h, r, passes;
  };
  // 7 x 3 first: with width and height swapped the windows differ.
  const Case cases[] = {{7, 3, 1, 2}, {7, 3, 2, 1}, {1, 9, 1, 1}, {16, 5, 2, 4}, {23, 17, 3, 2}, {40, 31, 2, 1}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " r " << c.r << " passes " << c.passes);
    const Flat f = idtest::random_image(rng, c.w, c.h);
    Owned<int32_t> values(IPbackground_subtract(f.data(), c.h, c.w, c.r, c.passes));
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values_of(values.get(), c.w * c.h), naive_background(f, c.r, c.passes));
  }
  // The swapped order is caught: the 7 x 3 image read as 3 x 7 differs.
  const Flat f = idtest::random_image(rng, 7, 3);
  // Passing 7 as height and 3 as width reads the same bytes as a 3 x 7 image, and the result must
  // differ from the 7 x 3 model.
  Owned<int32_t> swapped(IPbackground_subtract(f.data(), 7, 3, 1, 2));
  EXPECT_NE(values_of(swapped.get(), 21), naive_background(f, 1, 2));
}

TEST(BackgroundSubtraction, SidesBelowOneGiveNullAndLeaveTheImage) {
  const std::pair<int, int> sizes[] = {{0, 5}, {5, 0}, {-1, 5}, {5, -1}, {-2, -3}, {0, 0}};
  std::mt19937 rng(5);
  Flat f = idtest::random_image(rng, 8, 8);
  const idtest::Bytes before = f.px;
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    // Widths or heights below 1, negative ones included, give null, and phase_1_process_c leaves
    // the bytes as they were.
    EXPECT_EQ(IPbackground_subtract(f.data(), h, w, 2, 1), nullptr);
    phase_1_process_c(f.data(), h, w, 1);
    EXPECT_EQ(f.px, before);
  }
}

TEST(BackgroundSubtraction, MissingMemoryGivesNullAndLeavesTheImage) {
  std::mt19937 rng(6);
  const Flat source = idtest::random_image(rng, 20, 12);
  bool null_result = false;
  g3test::for_each_alloc_failure(
      [&] {
        // Each run must give null when an allocation fails; the result is handed to KSFree either
        // way.
        int32_t* values = IPbackground_subtract(source.data(), source.h, source.w, 2, 2);
        null_result = values == nullptr;
        KSFree(values);
      },
      [&](uint64_t) { EXPECT_TRUE(null_result); });
  bool unchanged = false;
  g3test::for_each_alloc_failure(
      [&] {
        // A fresh copy for each run, so a partial write from an earlier run cannot make a later
        // failed run look unchanged.
        Flat f = source;
        phase_1_process_c(f.data(), f.h, f.w, 2);
        unchanged = f.px == source.px;
      },
      [&](uint64_t) { EXPECT_TRUE(unchanged); });
}

TEST(HistogramTools, LineSwingAndAvailability) {
  const unsigned char line[] = {10, 20, 5, 30};
  // The swing is the largest byte minus the smallest: 30 - 5 = 25; a length of zero or below gives
  // -255.
  EXPECT_EQ(check_line_byte(line, 4), 25);
  EXPECT_EQ(check_line_byte(line, 0), -255);
  EXPECT_EQ(check_line_byte(line, -3), -255);

  struct Case {
    idtest::Bytes bytes;
    int expected;
  };
  // Only the first 8 bytes count, whatever follows them.
  const Case cases[] = {
      {{100, 100, 100, 100, 100, 100, 100, 111, 0, 255}, 2},
      {{100, 100, 100, 100, 100, 100, 100, 110, 0, 255}, 0},
      {{50, 60, 50, 60, 50, 60, 50, 60, 200, 0, 255, 7}, 0},
      {{0, 0, 0, 0, 0, 0, 0, 0, 255}, 0},
      {{255, 0, 0, 0, 0, 0, 0, 0}, 2},
  };
  // In these cases a swing of 11 or 255 within the first 8 bytes gives 2 and a swing of 10 or 0
  // gives 0; the trailing bytes do not change these answers.
  for (const Case& c : cases) EXPECT_EQ(is_avail_block_byte(c.bytes.data(), 1), c.expected);
}

TEST(HistogramTools, FillAddsEveryByteAndReportsTheMean) {
  idtest::Bytes flat_start(16, 100);
  for (int i = 8; i < 16; ++i) flat_start[i] = static_cast<unsigned char>(i * 15);
  int32_t histogram[256] = {};
  histogram[100] = 5;  // not cleared first
  // The histogram is added to, not reset: level 100 goes from 5 to 13 with the eight new 100s.
  // This input, whose first 8 bytes are equal, reports -1 although all 16 bytes are counted.
  EXPECT_EQ(fill_hist_table_byte(flat_start.data(), 16, histogram), -1);
  EXPECT_EQ(histogram[100], 13);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(histogram[i * 15], 1) << i;
  EXPECT_EQ(std::accumulate(histogram, histogram + 256, 0), 21);

  const idtest::Bytes varied = {0, 40, 80, 120, 160, 200, 240, 255, 9, 9};
  int32_t fresh[256] = {};
  // The varied bytes sum to 1113, so the reported mean is 111; a length of 0 reports -1 and adds
  // nothing, which leaves the total at 10.
  EXPECT_EQ(fill_hist_table_byte(varied.data(), 10, fresh), 1113 / 10);
  EXPECT_EQ(fill_hist_table_byte(varied.data(), 0, fresh), -1);
  EXPECT_EQ(std::accumulate(fresh, fresh + 256, 0), 10);
}

TEST(HistogramTools, MatchingToTheDefaultTarget) {
  auto match = [](const std::vector<std::pair<int, int32_t>>& counts, int32_t n) {
    int32_t histogram[256] = {};
    for (auto [level, count] : counts) histogram[level] = count;
    // The mapping starts at -7 so that entries the matcher never writes stay visible.
    std::vector<int32_t> mapping(256, -7);
    hist_match_int(histogram, 1024, n, default_hist_cdf, mapping.data());
    return mapping;
  };
  // With every pixel at level 0, each level maps to 255.
  EXPECT_EQ(match({{0, 400}}, 400), std::vector<int32_t>(256, 255));

  std::vector<int32_t> halves(256, 141);
  halves[255] = 255;
  // With half the pixels at each end, levels 0 to 254 map to 141 and level 255 maps to 255.
  EXPECT_EQ(match({{0, 200}, {255, 200}}, 400), halves);
  // 1024 x n beyond 32 bits: the scaling is done in 64 bits.
  EXPECT_EQ(match({{0, 2'000'000}, {255, 2'000'000}}, 4'000'000), halves);

  // n <= 0 and a target that never reaches the counts leave the mapping.
  EXPECT_EQ(match({{0, 400}}, 0), std::vector<int32_t>(256, -7));
  int32_t histogram[256] = {};
  histogram[0] = 10;
  int32_t low_target[256];
  for (int i = 0; i < 256; ++i) low_target[i] = i < 128 ? i : 500;
  std::vector<int32_t> mapping(256, -7);
  hist_match_int(histogram, 1024, 10, low_target, mapping.data());
  EXPECT_EQ(mapping, std::vector<int32_t>(256, -7));
}

TEST(HistogramTools, Tables) {
  // The seven taps of radius 3 sum to 1023, one short of the 1024 divisor, so a flat image loses a
  // little on each pass.
  EXPECT_EQ(2 * (gaussian_filter_r3[0] + gaussian_filter_r3[1] + gaussian_filter_r3[2]) + gaussian_filter_r3[3], 1023);
  EXPECT_TRUE(std::is_sorted(default_hist_cdf, default_hist_cdf + 256));
  // The target cdf is flat at 500 over levels 120..129 and ends at 1024, the same scale passed to
  // hist_match_int.
  for (int i = 120; i <= 129; ++i) EXPECT_EQ(default_hist_cdf[i], 500) << i;
  EXPECT_EQ(default_hist_cdf[255], 1024);
  EXPECT_EQ(std::accumulate(default_hist_cdf, default_hist_cdf + 256, 0), 131074);
}

// Naive separable filter: rows, then columns, mirrored taps, each product
// truncated, bytes between the passes.
Flat naive_filter(const Flat& f, const int32_t* w, int r) {
  auto line_filter = [&](auto at, int length, int j) {
    // Edges reflect without repeating the border pixel: -1 reads 1, and length reads length - 2.
    auto mirror = [&](int i) { return i < 0 ? -i : i >= length ? 2 * (length - 1) - i : i; };
    // w[r] is the centre tap and w[r - d] the tap at offset d; each product is divided by 1024 on
    // its own, truncating toward zero, so products from negative taps round up.
    int64_t sum = int64_t{at(j)} * w[r] / 1024;
    for (int d = r; d >= 1; --d) sum += int64_t{at(mirror(j - d)) + at(mirror(j + d))} * w[r - d] / 1024;
    // A sum outside 0..255 wraps modulo 256 in this conversion, and the library must produce the
    // same bytes.
    return static_cast<unsigned char>(sum);
  };
  Flat rows(f.w, f.h), out(f.w, f.h);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) rows.at(x, y) = line_filter([&](int i) { return f.at(i, y); }, f.w, x);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) out.at(x, y) = line_filter([&](int i) { return rows.at(x, i); }, f.h, y);
  return out;
}

TEST(SeparableFilter, ConstantImages) {
  struct Case {
    int value, expected;
  };
  // 100: one pass gives 14 + 26 + 38 + 21 = 99, the second 96.
  for (const Case& c : {Case{100, 96}, Case{255, 251}, Case{0, 0}}) {
    Flat f = idtest::flat(9, 7, c.value);
    // Height again comes before width; 255 drops to 251 after the two passes.
    separable_filter_int(f.data(), f.h, f.w, gaussian_filter_r3, 3);
    EXPECT_EQ(f.px, idtest::Bytes(63, static_cast<unsigned char>(c.expected))) << c.value;
  }
}

TEST(SeparableFilter, EqualsNaiveMirroredConvolution) {
  std::mt19937 rng(23);
  // box1 sums to 2 x 341 + 342 = 1024; sharp2 has a negative outer tap and sums to 2 x (-60 + 200)
  // + 900 = 1180, so its sums can leave the byte range.
  const int32_t box1[2] = {341, 342};
  const int32_t sharp2[3] = {-60, 200, 900};
  struct Kernel {
    const int32_t* w;
    int r;
  };
  const Kernel kernels[] = {{gaussian_filter_r3, 3}, {box1, 1}, {sharp2, 2}};
  std::uniform_int_distribution<int> side(4, 40);
  for (int n = 0; n < 60; ++n) {
    const Kernel& k = kernels[n % 3];
    // Each side is at least r + 1, because smaller sides leave the image untouched.
    const Flat f = idtest::random_image(rng, std::max(side(rng), k.r + 1), std::max(side(rng), k.r + 1));
    SCOPED_TRACE(::testing::Message() << f.w << " x " << f.h << " r " << k.r);
    Flat g = f;
    separable_filter_int(g.data(), g.h, g.w, k.w, k.r);
    EXPECT_EQ(g.px, naive_filter(f, k.w, k.r).px);
  }
}

TEST(SeparableFilter, TooSmallOrNoScratchLeavesTheImage) {
  std::mt19937 rng(2);
  const Flat f = idtest::random_image(rng, 10, 3);
  Flat g = f;
  separable_filter_int(g.data(), 3, 10, gaussian_filter_r3, 3);  // 3 rows < r + 1
  EXPECT_EQ(g.px, f.px);
  separable_filter_int(g.data(), 10, 3, gaussian_filter_r3, 3);  // rows of 3
  EXPECT_EQ(g.px, f.px);
  separable_filter_int(g.data(), 3, 10, nullptr, 1);
  EXPECT_EQ(g.px, f.px);
  g3test::LeakCheck leaks;
  // With the scratch allocation made to fail, the filter must again leave the image as it was.
  KSFailAllocAfter(1);
  separable_filter_int(g.data(), 3, 10, gaussian_filter_r3, 2);
  KSFailAllocAfter(0);
  EXPECT_EQ(g.px, f.px);
}

TEST(Reconstruction, SyntheticPrintFollowsTheTwoHumps) {
  const SimFingerprintImage finger(41);
  for (const auto& [w, h] : {std::pair{160, 160}, std::pair{120, 25}}) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    // A ridge period of 9 pixels, as a 500 dpi frame shows; the 7-tap blur
    // would flatten the 5-pixel ridges of the small sensors' raw frames.
    auto options = finger.defaultImpression(2);
    options.period = 9;
    const auto print = finger.impression(w, h, options);
    const auto copy = print;
    // The source must stay unchanged, and the result must show two humps: at least 40 percent of
    // pixels at 120 or below and at least 40 percent at 130 or above.
    Owned<unsigned char> image(IPreconstruct_image_int(print.data(), w, h, 2));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(print, copy);
    const int n = w * h;
    const int dark = static_cast<int>(std::count_if(image.get(), image.get() + n, [](int p) { return p <= 120; }));
    const int bright = static_cast<int>(std::count_if(image.get(), image.get() + n, [](int p) { return p >= 130; }));
    EXPECT_GE(dark * 10, n * 4);
    EXPECT_GE(bright * 10, n * 4);
  }
}

TEST(Reconstruction, SizeLimits) {
  std::mt19937 rng(9);
  const Flat small = idtest::random_image(rng, 3, 3);
  // A 3 x 3 image, one side of 3, a zero size and a null image all give null; 4 x 4 is the
  // smallest size the test accepts.
  EXPECT_EQ(IPreconstruct_image_int(small.data(), 3, 3, 1), nullptr);
  EXPECT_EQ(IPreconstruct_image_int(small.data(), 3, 9, 1), nullptr);
  EXPECT_EQ(IPreconstruct_image_int(small.data(), 0, 0, 1), nullptr);
  EXPECT_EQ(IPreconstruct_image_int(nullptr, 10, 10, 1), nullptr);
  const Flat four = idtest::random_image(rng, 4, 4);
  Owned<unsigned char> smallest(IPreconstruct_image_int(four.data(), 4, 4, 1));
  EXPECT_NE(smallest, nullptr);

  const SimFingerprintImage finger(7);
  auto options = finger.defaultImpression(0);
  options.period = 9;
  const auto large = finger.impression(600, 600, options);
  // A 600 x 600 frame must still give a result, with at least 10 percent of pixels on each side of
  // the 120..130 gap.
  Owned<unsigned char> image(IPreconstruct_image_int(large.data(), 600, 600, 1));
  ASSERT_NE(image, nullptr);
  const int n = 600 * 600;
  // The print covers only part of this frame; both humps are still filled.
  const int dark = static_cast<int>(std::count_if(image.get(), image.get() + n, [](int p) { return p <= 120; }));
  const int bright = static_cast<int>(std::count_if(image.get(), image.get() + n, [](int p) { return p >= 130; }));
  EXPECT_GE(dark * 10, n);
  EXPECT_GE(bright * 10, n);
}

TEST(Reconstruction, MissingMemoryGivesNull) {
  std::mt19937 rng(4);
  const Flat f = idtest::random_image(rng, 24, 16);
  bool null_result = false;
  g3test::for_each_alloc_failure(
      [&] {
        // Each allocation failure must give null; KSFree receives the result either way.
        unsigned char* image = IPreconstruct_image_int(f.data(), f.w, f.h, 2);
        null_result = image == nullptr;
        KSFree(image);
      },
      [&](uint64_t) { EXPECT_TRUE(null_result); });
}

}  // namespace
