// Small front ends: version, enhancement, crops, coverage, latent, spoof
// and the image utilities.
#include "dl_api/dl_api.h"
#include "g3_table/g3_weights.h"
#include "ml_model/ml_model.h"
#include "ml_model/network_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace {

using g3test::LeakCheck;
using g3test::LogCapture;

TEST(FrontEnd, VersionTextIsNineBytes) {
  char buffer[16];
  std::memset(buffer, 0x7F, sizeof buffer);
  get_ML_lib_version(buffer);
  EXPECT_EQ(std::memcmp(buffer, "1.0.2.31", 9), 0);
  EXPECT_EQ(buffer[9], 0x7F);
}

TEST(FrontEnd, IdentityTablesReturnTheInput) {
  std::mt19937 rng(7);
  const auto source = g3test::random_values<uint8_t>(rng, 40 * 30, 0, 255);
  using Enhance = int32_t (*)(const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*);
  struct Case {
    const char* name;
    Enhance fn;
    const int32_t* table;
  };
  for (const auto& [name, fn, table] :
       {Case{"super-resolution", MLgenerate_SuperResolution, Mar22_srz_e200_SRZ_table},
        Case{"wet to normal", MLgenerate_WettoNormal, Sep14_w2n_4031_W2N_table},
        Case{"adapter", IMLgenerate_WettoNormal, Feb04_w2n_2000_W2N_table}}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> out(source.size(), 0);
    EXPECT_EQ(fn(source.data(), out.data(), 40, 30, table), 0);
    EXPECT_EQ(out, source);
  }
}

TEST(FrontEnd, CentralCropOf112x24WithBothMappings) {
  std::vector<uint8_t> image(112 * 24, 128);
  image[2 * 112 + 2] = 0;      // the crop's first pixel
  image[2 * 112 + 3] = 255;
  image[21 * 112 + 109] = 1;   // its last
  image[1 * 112 + 2] = 9;      // outside
  struct Mapping {
    int32_t scale, offset, black, white;
  };
  for (const Mapping m : {Mapping{2, 255, -255, 255}, Mapping{20, 2550, -2550, 2550}}) {
    std::vector<int32_t> t(2160, 0);
    ASSERT_TRUE(ml_central_crop(image.data(), 112, 24, m.scale, m.offset, t.data()));
    EXPECT_EQ(t[0], m.black);
    EXPECT_EQ(t[1], m.white);
    EXPECT_EQ(t[2159], m.scale - m.offset);
    EXPECT_EQ(t[108], m.scale * 128 - m.offset);
  }
  std::vector<int32_t> t(2160, 0);
  EXPECT_FALSE(ml_central_crop(image.data(), 107, 24, 2, 255, t.data()));
  LogCapture log;
  EXPECT_EQ(MLimage_type_ZI616(image.data(), 112, 19, VGG_WEIGHT), -1);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(FrontEnd, CoverageClampsAndPixelMapping) {
  // 57 x 46 network "C1-4 P F D-1": 40 + 2,577 words, the output bias last.
  struct Clamp {
    int32_t output, percent;
  };
  std::vector<uint8_t> image(57 * 46, 200);
  for (const Clamp c : {Clamp{-5, 0}, Clamp{128, 50}, Clamp{256, 100}, Clamp{999, 100}}) {
    const auto table = g3test::table_with(2617, 2616, {c.output * 256});
    EXPECT_EQ(MLvdm_check(image.data(), 0, 0, table.data()), c.percent) << c.output;
  }
  // 116 x 21 network "C1-4 P C4-8 P F D-1" (1,497 words). With centre taps of
  // 1.0 and a dense weight of 1.0 on the first value, the output is the
  // mapped pixel of a uniform image plus the bias.
  struct Mapped {
    uint8_t pixel;
    int32_t bias, percent;
  };
  const Mapped cases[] = {{64, 744, 99}, {64, 745, 100}, {255, -17, 99}, {255, -16, 100},
                          {0, 999, 99},  {0, -3, 0}};
  for (const Mapped& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel " << int(c.pixel) << " bias " << c.bias);
    std::vector<int32_t> table(1497, 0);
    table[4] = 65536;
    table[44] = 65536;
    table[336] = 65536;
    table[1496] = c.bias * 256;
    std::vector<uint8_t> uniform(116 * 21, c.pixel);
    EXPECT_EQ(MLvdm_528_check_crop_116(uniform.data(), 116, 21, table.data()), c.percent);
  }
}

TEST(FrontEnd, LatentResultRoundsTowardZeroAndClamps) {
  struct Case {
    int32_t f, result;
  };
  // Network "2 x 400" (13,050 words) after the offset and divisor words: its
  // score is output 1's bias / 256.
  for (const Case c : {Case{0, 127}, Case{-32768, 0}, Case{32768, 255}, Case{-200, 127},
                       Case{-256, 126}, Case{300, 128}}) {
    SCOPED_TRACE(c.f);
    EXPECT_EQ(ml_latent_byte(c.f), c.result);
    auto params = g3test::table_with(2 + 13050, 0, {3, 5});
    params[2 + 13049] = c.f * 256;
    std::vector<int16_t> p(200 * 200, 50), q(200 * 200, 60);
    EXPECT_EQ(MLlatent_predict_G5_diagonal_pixels(p.data(), q.data(), 200, 200, params.data()),
              c.result);
  }
}

// The latent predictors' own arithmetic on their arguments (x 256, the
// record's differences, the table's offset and divisor) wraps in 32 bits
// like the layers': extreme arguments give what the wrapped values give.
TEST(FrontEnd, LatentPredictorsWrapExtremeArguments) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Weights (seeded) under which each result follows its arguments.
  std::mt19937 rng4(1), rng6(5), rngDiagonal(1);

  // x 256: 20000 + 100 x 2^24 wraps to what 20000 gives, INT32_MIN to 0,
  // INT32_MAX to -256 (as -1 gives).
  const auto fc4 = g3test::small_random_table(rng4, 34049);
  const int32_t plain4 = MLlatent_predict(20000, 0, 3, -1, 5, 0, fc4.data());
  EXPECT_EQ(MLlatent_predict(20000 + (100 << 24), kMin, 3, kMax, 5, kMin, fc4.data()), plain4);
  EXPECT_NE(MLlatent_predict(30000, 0, 3, -1, 5, 0, fc4.data()), plain4)
      << "the values reach the result";

  // The record's differences 3 - 4 and 6 - 7, then x 256:
  // (INT32_MIN + 3000) - 5000 wraps to what 3000 - 5000 gives, and
  // (INT32_MAX - 1000) - -3000 to what -1001 - -3000 gives.
  const auto fc6 = g3test::small_random_table(rng6, 42497);
  const int32_t extreme[12] = {0, 0, 0, kMin + 3000, 5000, 0, kMax - 1000, -3000, 7, 2, 9, 4};
  const int32_t plain[12] = {0, 0, 0, 3000, 5000, 0, -1001, -3000, 7, 2, 9, 4};
  const int32_t other[12] = {0, 0, 0, 9000, 5000, 0, -1001, -3000, 7, 2, 9, 4};
  const int32_t plainPair = MLlatent_predict_G5_pair(plain, fc6.data());
  EXPECT_EQ(MLlatent_predict_G5_pair(extreme, fc6.data()), plainPair);
  EXPECT_NE(MLlatent_predict_G5_pair(other, fc6.data()), plainPair)
      << "the differences reach the result";

  // ((v - m) x 256) / d: m = INT32_MIN (the difference wraps) or -2^24 (the
  // product wraps) gives what m = 0 gives; with m = 2^23 a zero plane gives
  // INT32_MIN / d, which for d = -1 wraps to INT32_MIN (what d = 1 gives).
  auto params = g3test::random_values<int32_t>(rngDiagonal, 2 + 13050, -20000, 20000);
  const auto p = g3test::random_values<int16_t>(rngDiagonal, 200 * 200, -30000, 30000);
  const auto q = g3test::random_values<int16_t>(rngDiagonal, 200 * 200, -30000, 30000);
  const auto diagonal = [&](int32_t m, int32_t d, const std::vector<int16_t>& first,
                            const std::vector<int16_t>& second) {
    params[0] = m;
    params[1] = d;
    return MLlatent_predict_G5_diagonal_pixels(first.data(), second.data(), 200, 200,
                                               params.data());
  };
  const int32_t plainDiagonal = diagonal(0, 1, p, q);
  EXPECT_EQ(diagonal(kMin, 1, p, q), plainDiagonal);
  EXPECT_EQ(diagonal(-(1 << 24), 1, p, q), plainDiagonal);
  EXPECT_NE(diagonal(0, 1, q, p), plainDiagonal) << "the planes reach the result";
  const std::vector<int16_t> zero(200 * 200, 0);
  EXPECT_EQ(diagonal(1 << 23, -1, zero, zero), diagonal(1 << 23, 1, zero, zero));
}

TEST(FrontEnd, ZeroDivisorsGiveTheNeutralValue) {
  std::vector<int16_t> p(200 * 200, 50);
  const auto params = g3test::table_with(2 + 13050, 0, {3, 0});
  LogCapture log;
  EXPECT_EQ(MLlatent_predict_G5_diagonal_pixels(p.data(), p.data(), 200, 200, params.data()), 127);
  const std::vector<int32_t> zeros(20000, 0);
  EXPECT_EQ(MLbds_compatibility(p.data(), p.data(), 200, 200, 0, zeros.data()), 0);
  EXPECT_EQ(MLbds_compatibility(p.data(), p.data(), 199, 200, 2, zeros.data()), 0)
      << "planes too small for the 100 x 100 crop";
  EXPECT_EQ(log.lines().size(), 3u);
  // A plain uniform image: high == low leaves it as it is.
  std::vector<uint8_t> flat(10 * 10, 77);
  MLcontrast_stretching(flat.data(), 10, 10, 2);
  EXPECT_EQ(flat, std::vector<uint8_t>(100, 77));
}

TEST(FrontEnd, SpoofInt8AddsFiveThousand) {
  const std::vector<int32_t> zeros(200000, 0);
  std::vector<uint8_t> image(70 * 57, 100);
  EXPECT_EQ(MLfake_fingerprint_test_516_int8(image.data(), 70, 57, zeros.data()), 5000);
  // The addition wraps in 32 bits: a network result of INT32_MAX (its last
  // two biases, the rest zero) gives INT32_MIN + 4999.
  std::vector<int32_t> biased(static_cast<size_t>(ml_last_weight_words()), 0);
  biased.back() = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(MLfake_fingerprint_test_516_int8(image.data(), 70, 57, biased.data()),
            std::numeric_limits<int32_t>::min() + 4999);
  EXPECT_EQ(MLfake_fingerprint_test_516_int16(image.data(), 70, 57, zeros.data()), 0);
  EXPECT_EQ(MLfake_fingerprint_test_516_int16_2(image.data(), 70, 57, zeros.data()), 0);
  LogCapture log;
  EXPECT_EQ(MLfake_fingerprint_test_516_int8(image.data(), 69, 57, zeros.data()), -1);
}

TEST(ImageUtilities, EqualiseAndMedian) {
  std::vector<uint8_t> one(6 * 4, 33);
  histogram_equalize(one.data(), 6, 4);
  EXPECT_EQ(one, std::vector<uint8_t>(24, 255));

  struct Window {
    uint8_t a, b, c, d, median;
  };
  for (const Window w : {Window{10, 20, 30, 40, 30}, Window{40, 40, 10, 10, 40}}) {
    uint8_t image[4] = {w.a, w.b, w.c, w.d};
    EXPECT_EQ(MLimage_median_filter_2x2(image, 2, 2), 0);
    EXPECT_EQ(image[3], w.median);
    EXPECT_EQ(image[0], w.a);
    EXPECT_EQ(image[1], std::max(w.a, w.b));
    EXPECT_EQ(image[2], std::max(w.a, w.c));
  }
}

// Rows of the percentile stretch: the image (pixel i's value), its size and
// percentage, and what every pixel becomes.
TEST(ImageUtilities, ContrastStretchRows) {
  using Pixels = std::function<uint8_t(size_t)>;
  // Four marked pixels 0, 10, 200 and 250 (at 0..3), every other one 100.
  const Pixels marked = [](size_t i) -> uint8_t {
    return i < 4 ? std::array<uint8_t, 4>{0, 10, 200, 250}[i] : 100;
  };
  const Pixels markedOut = [](size_t i) -> uint8_t {
    return i < 2 ? 0 : i < 4 ? 255 : (90 * 255) / 190;
  };
  const std::vector<uint8_t> small = {0, 100, 255, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Row {
    const char* what;
    int32_t width, height, percent;
    Pixels in, out;
  };
  const Row rows[] = {
      {"10 x 10 at 2 percent: c = 2, low = second darkest (10), high = second brightest (200)",
       10, 10, 2, marked, markedOut},
      // N x P = 150: c rounds up to 2; truncated it would be 1, and low and
      // high the darkest and brightest levels (0 and 250).
      {"15 x 10 at 1 percent: c = (150 + 50) / 100 = 2, the same levels", 15, 10, 1, marked,
       markedOut},
      {"4 x 4 at 2 percent: c = 0, so v -> ((v + 1) x 255) / 257", 4, 4, 2,
       [&](size_t i) { return small[i]; },
       [&](size_t i) { return static_cast<uint8_t>((small[i] + 1) * 255 / 257); }},
      // Above 50 percent the levels cross: 0..99 at 60 percent gives c = 60,
      // low = 59 and high = 40.
      {"0..99 at 60 percent: every pixel above 40 becomes 255 and every other one 0", 10, 10, 60,
       [](size_t i) { return static_cast<uint8_t>(i); },
       [](size_t i) -> uint8_t { return i > 40 ? 255 : 0; }},
      // Equal levels: low = high = 100 at 2 percent. The pixels at the level
      // keep their value; one above still becomes 255 and one below 0.
      {"equal levels with 0 below them", 10, 10, 2,
       [](size_t i) -> uint8_t { return i == 17 ? 0 : i == 58 ? 200 : 100; },
       [](size_t i) -> uint8_t { return i == 17 ? 0 : i == 58 ? 255 : 100; }},
      {"equal levels with 40 below them", 10, 10, 2,
       [](size_t i) -> uint8_t { return i == 17 ? 40 : i == 58 ? 200 : 100; },
       [](size_t i) -> uint8_t { return i == 17 ? 0 : i == 58 ? 255 : 100; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t n = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
    std::vector<uint8_t> image(n), expected(n);
    for (size_t i = 0; i < n; ++i) {
      image[i] = r.in(i);
      expected[i] = r.out(i);
    }
    MLcontrast_stretching(image.data(), r.width, r.height, r.percent);
    EXPECT_EQ(image, expected);
  }
}

TEST(FrontEnd, MemoryFailuresGiveTheDocumentedValues) {
  std::mt19937 rng(3);
  const auto source = g3test::random_values<uint8_t>(rng, 16 * 12, 0, 255);
  std::vector<uint8_t> out(source.size(), 0xEE);
  int32_t result = 0;
  g3test::for_each_alloc_failure(
      [&] {
        LogCapture quiet;
        std::fill(out.begin(), out.end(), 0xEE);
        result = MLgenerate_SuperResolution(source.data(), out.data(), 16, 12,
                                            Mar22_srz_e200_SRZ_table);
      },
      [&](uint64_t) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
      });
  std::vector<uint8_t> image = source;
  g3test::for_each_alloc_failure(
      [&] {
        LogCapture quiet;
        image = source;
        result = MLimage_median_filter_2x2(image.data(), 16, 12);
      },
      [&](uint64_t) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(image, source);
      });
  const std::vector<int32_t> zeros(200000, 0);
  std::vector<uint8_t> big(120 * 60, 90);
  using Op = std::function<int32_t()>;
  const std::pair<const char*, Op> ops[] = {
      {"image type", [&] { return MLimage_type_ZI616(big.data(), 120, 60, zeros.data()); }},
      {"palm", [&] { return MLpalm_touch_ZI616(big.data(), 120, 60, zeros.data()); }},
      {"coverage", [&] { return MLvdm_check(big.data(), 0, 0, zeros.data()); }},
      {"coverage crop",
       [&] { return MLvdm_528_check_crop_116(big.data(), 116, 21, zeros.data()); }},
      {"spoof", [&] { return MLfake_fingerprint_test_516_int16_2(big.data(), 70, 57,
                                                                 zeros.data()); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    g3test::for_each_alloc_failure(
        [&] {
          LogCapture quiet;
          result = op();
        },
        [&](uint64_t n) {
          if (n == 1) {
            EXPECT_EQ(result, -1) << "the front end's own buffer";
          }
        });
  }
}

}  // namespace
