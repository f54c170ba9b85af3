// Descriptor and match-prediction networks: weight walks, the binarised
// output and the score's sign, the zero predictor tables, and the shipped
// descriptor table's behaviour on synthetic ridge patches.
#include "g3_sys/g3_return_codes.h"
#include "g3_table/g3_weights.h"
#include "ml_model/ml_model.h"
#include "network_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

using g3test::table_with;

// One match-prediction network under test: the plane size and channel count it is called with, the
// exact number of weight words it must read, and a wrapper that binds those sizes so every network
// has the same call shape.
struct Predictor {
  const char* name;
  int32_t width, height, channels, words;
  std::function<int32_t(const int32_t*, const int32_t*)> run;
};

// The three ZI616 rows differ only in channel count, and each extra channel adds 36 words (6870,
// 6906, 6942).
std::vector<Predictor> predictors() {
  return {
      {"ZI616 c3", 45, 8, 3, 6870,
       [](const int32_t* in, const int32_t* w) { return ml_inference_predict_ZI616(in, 45, 8, 3, w); }},
      {"ZI616 c4", 45, 8, 4, 6906,
       [](const int32_t* in, const int32_t* w) { return ml_inference_predict_ZI616(in, 45, 8, 4, w); }},
      {"ZI616 c5", 45, 8, 5, 6942,
       [](const int32_t* in, const int32_t* w) { return ml_inference_predict_ZI616(in, 45, 8, 5, w); }},
      {"DA617", 42, 9, 5, 6430,
       [](const int32_t* in, const int32_t* w) { return ml_inference_predict_DA617(in, 42, 9, 5, w); }},
      {"ZI528 5ch", 50, 10, 5, 7454,
       [](const int32_t* in, const int32_t* w) {
         return ml_inference_predict_ZI528_50x10_5ch(in, 50, 10, w);
       }},
      {"ZI528", 50, 10, 3, 7382,
       [](const int32_t* in, const int32_t* w) { return ml_inference_predict_ZI528_50x10(in, 50, 10, w); }},
      {"ZU523 55x10", 55, 10, 3, 7894,
       [](const int32_t* in, const int32_t* w) { return ml_inference_predict_ZU523_55x10(in, 55, 10, w); }},
      {"ZU523 48x11", 48, 11, 5, 7454,
       [](const int32_t* in, const int32_t* w) {
         return ml_inference_predict_ZU523_48x11(in, 48, 11, 5, w);
       }},
      {"VO525", 50, 13, 3, 10454,
       [](const int32_t* in, const int32_t* w) { return ml_vgg_predict_VO525_score(in, 50, 13, w); }},
      {"VO525 17x17", 17, 17, 3, 5334,
       [](const int32_t* in, const int32_t* w) { return ml_vgg_predict_VO525_17x17(in, 17, 17, w); }},
      {"ZO521", 19, 19, 3, 5334,
       [](const int32_t* in, const int32_t* w) { return ml_inference_predict_ZO521_19x19(in, 19, 19, w); }},
  };
}

TEST(MatchPredictors, WeightWalkAndScoreSign) {
  std::mt19937 rng(41);
  for (const Predictor& p : predictors()) {
    SCOPED_TRACE(p.name);
    const auto input =
        g3test::random_values<int32_t>(rng, static_cast<size_t>(p.width * p.height * p.channels), 0, 255);
    // Small random weights keep every layer busy. The table is sized exactly to the total, and
    // ml_last_weight_words then reports how many words this run read.
    p.run(input.data(), g3test::small_random_table(rng, p.words).data());
    EXPECT_EQ(ml_last_weight_words(), p.words);
    // The last two words are the output biases.
    EXPECT_EQ(p.run(input.data(), table_with(p.words, p.words - 2, {768, 768}).data()), 0);
    // The expected values fit a score of output 1 minus output 0, with each bias scaled down by
    // 256. So 768 and 768 give 3 − 3 = 0, 1280 and 256 give 1 − 5 = −4, and 0 and 512 give 2 − 0 =
    // 2.
    EXPECT_EQ(p.run(input.data(), table_with(p.words, p.words - 2, {1280, 256}).data()), -4);
    EXPECT_EQ(p.run(input.data(), table_with(p.words, p.words - 2, {0, 512}).data()), 2);
  }
  // The int16 path takes a constant plane of 9s. With only the final biases set to 0 and 512, it
  // must reach the same score 2 and read the same 6942 words as the five-channel ZI616 entry.
  const std::vector<int16_t> input16(45 * 8 * 5, 9);
  EXPECT_EQ(ml_inference_predict_ZI616_neon_s16(input16.data(), 45, 8, 5,
                                                table_with(6942, 6940, {0, 512}).data()),
            2);
  EXPECT_EQ(ml_last_weight_words(), 6942);
}

// Both shipped ZI528 predictor tables must score 0 on ten random planes, whose values lie well
// outside the 0..255 pixel range.
TEST(MatchPredictors, ShippedZeroTablesAreNeutral) {
  std::mt19937 rng(42);
  for (int i = 0; i < 10; ++i) {
    const auto five = g3test::random_values<int32_t>(rng, 50 * 10 * 5, -5000, 5000);
    EXPECT_EQ(ml_inference_predict_ZI528_50x10_5ch(five.data(), 50, 10, WGT_IMAGE_MATCH_PREDICT), 0);
    EXPECT_EQ(ml_inference_predict_ZI528_50x10(five.data(), 50, 10, VGG_WEIGHT_ZI528_PREDICT), 0);
  }
}

// The biased table would score 2 if the network ran, so 0 under each injected allocation failure
// marks the neutral fallback. The −9 start catches a run that never assigns the score.
TEST(MatchPredictors, MemoryFailureGivesTheNeutralScore) {
  std::mt19937 rng(43);
  const auto input = g3test::random_values<int32_t>(rng, 50 * 10 * 5, 0, 255);
  // Held for the test's scope so that log output from the failing runs is captured.
  g3test::LogCapture quiet;
  const auto biased = table_with(7454, 7452, {0, 512});
  int32_t score = -9;
  g3test::for_each_alloc_failure(
      [&] { score = ml_inference_predict_ZI528_50x10_5ch(input.data(), 50, 10, biased.data()); },
      [&](uint64_t) { EXPECT_EQ(score, 0); });
}

// ---- descriptors ----------------------------------------------------------

constexpr int kSide = 18;
// The network reads an 18 × 18 patch inside a one-pixel zero border, so padded rows are 20 words
// wide.
constexpr int kPadded = kSide + 2;
// The work buffer is 21728 bytes, or 5432 words. The 128 descriptor bytes start at byte 21600
// (word 5400) and end exactly at the buffer's end.
constexpr int kWorkWords = 21728 / 4;
constexpr int kResultWord = 21600 / 4;

using Descriptor = std::vector<uint8_t>;

// A patch of ridges: a sinusoid (period 7..12) along a random orientation
// that turns slowly across the patch.
std::vector<double> ridge_patch(std::mt19937& rng) {
  // The phase spans about one full cycle. turn bends the orientation by up to 0.03 radians per
  // step of x + y, which reaches about 1.02 radians at the far corner, where x + y = 34.
  std::uniform_real_distribution<double> angle(0.0, M_PI), period(7.0, 12.0), phase(0.0, 6.3),
      turn(-0.03, 0.03);
  const double a = angle(rng), t = period(rng), f = phase(rng), c = turn(rng);
  std::vector<double> p(kSide * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const double th = a + c * (x + y);
      // Values stay within 28..228 before noise is added; describe clamps anything that noise
      // pushes outside 0..255.
      p[static_cast<size_t>(y * kSide + x)] =
          128.0 + 100.0 * std::sin(2 * M_PI * (x * std::cos(th) + y * std::sin(th)) / t + f);
    }
  return p;
}

// Rounds the patch into the interior of a zeroed padded buffer, then runs the network in place,
// with one buffer as both input and output. It returns the 128 bytes at the result offset.
Descriptor describe(const std::vector<double>& patch, const int32_t* weights) {
  std::vector<int32_t> work(kWorkWords, 0);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const double v = std::clamp(patch[static_cast<size_t>(y * kSide + x)], 0.0, 255.0);
      // Pixel (y, x) lands at padded row y + 1 and column x + 1, so pixel (0, 0) goes to word 21;
      // the border words stay 0.
      work[static_cast<size_t>((y + 1) * kPadded + x + 1)] = static_cast<int32_t>(std::lround(v));
    }
  ml_vgg_descriptor_typical_2input_5layers(work.data(), kSide, kSide, weights, work.data());
  const auto* bytes = reinterpret_cast<const uint8_t*>(work.data() + kResultWord);
  return Descriptor(bytes, bytes + 128);
}

// Counts differing bytes. b must be at least as long as a, which holds for the 128-byte
// descriptors here.
int distance(const Descriptor& a, const Descriptor& b) {
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += a[i] != b[i];
  return d;
}

// The properties a usable descriptor table must have; false names the first
// that fails.
::testing::AssertionResult descriptor_discriminates(const int32_t* weights) {
  // The fixed seed makes the patches, the noise and so the verdict repeat from run to run.
  std::mt19937 rng(44);
  constexpr int kPatches = 200;
  std::vector<std::vector<double>> patches;
  std::vector<Descriptor> codes;
  for (int i = 0; i < kPatches; ++i) {
    patches.push_back(ridge_patch(rng));
    codes.push_back(describe(patches.back(), weights));
  }
  // Each byte is counted as a 0/1 bit. With 200 patches, a bit must be set for 20 to 180 of them.
  for (int bit = 0; bit < 128; ++bit) {
    int ones = 0;
    for (const auto& c : codes) ones += c[static_cast<size_t>(bit)];
    if (ones < kPatches / 10 || ones > kPatches * 9 / 10)
      return ::testing::AssertionFailure() << "bit " << bit << " is 1 for " << ones << " of " << kPatches;
  }
  // Describing the first patch a second time must give the identical code, so the result depends
  // only on the patch and the table.
  if (describe(patches[0], weights) != codes[0])
    return ::testing::AssertionFailure() << "equal patches differ";
  // Noise has a standard deviation of 4 grey levels per pixel. The mean change over 200 patches
  // may be at most 16 of the 128 bits.
  std::normal_distribution<double> noise(0.0, 4.0);
  double noisy = 0, unrelated = 0;
  for (int i = 0; i < kPatches; ++i) {
    auto p = patches[static_cast<size_t>(i)];
    for (double& v : p) v += noise(rng);
    noisy += distance(describe(p, weights), codes[static_cast<size_t>(i)]);
    // Each patch is paired with the next one, and the last with the first. The mean distance must
    // lie between 42.67 and 85.33 bits, one third to two thirds of 128.
    unrelated += distance(codes[static_cast<size_t>(i)], codes[static_cast<size_t>((i + 1) % kPatches)]);
  }
  noisy /= kPatches;
  unrelated /= kPatches;
  if (noisy > 16) return ::testing::AssertionFailure() << "noise changes " << noisy << " bits";
  if (unrelated < 128.0 / 3 || unrelated > 128.0 * 2 / 3)
    return ::testing::AssertionFailure() << "unrelated patches differ in " << unrelated << " bits";
  return ::testing::AssertionSuccess() << "noise " << noisy << " bits, unrelated " << unrelated;
}

// The message carries the measured noise and unrelated distances into the test report, whether the
// check passes or fails.
TEST(Descriptor, ShippedTableDiscriminatesRidgePatches) {
  const ::testing::AssertionResult result =
      descriptor_discriminates(VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR);
  EXPECT_TRUE(result);
  RecordProperty("figures", result.message());
  EXPECT_EQ(ml_last_weight_words(), 33564);
}

// With every weight zero, each byte follows only its zero bias, which gives 1. Bit 0 is then set
// for all 200 patches, so the first check fails.
TEST(Descriptor, AllZeroTableIsCaught) {
  const std::vector<int32_t> zero(33564, 0);
  EXPECT_FALSE(descriptor_discriminates(zero.data()));
}

TEST(Descriptor, BinarisedBytesFollowTheFinalBiases) {
  // With zero weights each byte is the sign test of its bias: 0 gives 1.
  std::vector<int32_t> w(33564, 0);
  // The final 128 words, 33436 to 33563, are the per-byte biases. k % 3 cycles them through −1, 0
  // and 1, so bytes 0, 3, 6 and so on must be 0 and all others 1.
  for (int k = 0; k < 128; ++k) w[static_cast<size_t>(33436 + k)] = k % 3 == 0 ? -1 : (k % 3 == 1 ? 0 : 1);
  std::mt19937 rng(45);
  const Descriptor d = describe(ridge_patch(rng), w.data());
  for (int k = 0; k < 128; ++k) EXPECT_EQ(d[static_cast<size_t>(k)], k % 3 == 0 ? 0 : 1) << k;
}

TEST(Descriptor, OlderNetworksConsumeTheirWords) {
  std::mt19937 rng(46);
  // The init record serves as the int16 input, the int32 input and the output buffer, and it is
  // released with KSFree.
  void* record = ml_vgg_descriptor_init();
  ASSERT_NE(record, nullptr);
  auto* words = static_cast<int32_t*>(record);
  auto* bytes = static_cast<uint8_t*>(record);
  const auto w = table_with(33564, 33436, {-1});
  // Bias −1 at word 33436 makes the first output byte, at offset 22592, equal 0. The next byte has
  // bias 0 and must be 1.
  ml_vgg_descriptor_typical_2channel(reinterpret_cast<const int16_t*>(words), 16, 16, w.data(), words);
  EXPECT_EQ(ml_last_weight_words(), 33564);
  EXPECT_EQ(bytes[22592], 0);
  EXPECT_EQ(bytes[22593], 1);
  // Clears bytes 0..22719, through the end of the output at 22592 + 128, so that nothing is left
  // over from the two-channel run.
  std::fill(bytes, bytes + 22720, 0);
  // This table is 36 words longer (33600), so its final biases start at 33472. The last output
  // byte, 22719, has bias 0 and must be 1.
  ml_vgg_descriptor_typical_3channel(words, 16, 16, table_with(33600, 33472, {-1}).data(), bytes);
  EXPECT_EQ(ml_last_weight_words(), 33600);
  EXPECT_EQ(bytes[22592], 0);
  EXPECT_EQ(bytes[22719], 1);
  KSFree(record);

  // Separable network on 8 x 6 planes: n = 48, 8,868 + 64 n words.
  std::vector<uint8_t> out(22720, 7);
  const auto planes = g3test::random_values<int32_t>(rng, 2 * 8 * 6, 0, 255);
  // 8868 + 3072 = 11940 words.
  const int32_t total = 8868 + 64 * 48;
  ASSERT_EQ(ml_one_dimention(planes.data(), 8, 6, g3test::small_random_table(rng, total).data(), out.data()), 0);
  EXPECT_EQ(ml_last_weight_words(), total);
  // Every output byte must be binary.
  for (int k = 0; k < 128; ++k) EXPECT_LE(out[static_cast<size_t>(22592 + k)], 1);
  int32_t rc = 0;
  g3test::for_each_alloc_failure(
      [&] {
        // Refilling with 7 before each run shows whether a failed run wrote into the output.
        std::fill(out.begin(), out.end(), 7);
        rc = ml_one_dimention(planes.data(), 8, 6, table_with(total, 0, {}).data(), out.data());
      },
      [&](uint64_t) {
        // Allocation failure must return G3_ERR_GENERAL and leave the first output byte at 7.
        EXPECT_EQ(rc, G3_ERR_GENERAL);
        EXPECT_EQ(out[22592], 7);
      });
}

}  // namespace
