// Per-sensor predictors: every member's weight walk on a table of exactly
// its size, the result forms (two-class, reversed, single, clamped, sigmoid)
// and the neutral fallback.
#include "g3_table/g3_ml_tables.h"
#include "ml_model/ml_model.h"
#include "network_support.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using g3test::table_with;
using Net = int32_t (*)(const int32_t*, int32_t, int32_t, const int32_t*);

// Geometry and exact weight total of one per-sensor network. All members share the Net signature,
// so channels only sizes the input.
struct Member {
  const char* name;
  Net run;
  int32_t width, height, channels, words;
};

// vgg6 totals 1238 + 3840 = 5078 words and vgg6_linear totals 1921 + 960 = 2881. The RU516 int16
// and int8 members share 117742.
const Member kMembers[] = {
    {"DO713_36p", ml_vgg_predict_DO713_36p, 36, 36, 3, 21974},
    {"DO713_46p", ml_vgg_predict_DO713_46p, 46, 46, 3, 32214},
    {"DO713_35p", ml_vgg_predict_DO713_35p, 35, 35, 3, 17622},
    {"DO713_51p", ml_vgg_predict_DO713_51p, 51, 51, 3, 38102},
    {"DO713_learning", ml_vgg_predict_DO713_learning, 51, 51, 2, 38066},
    {"DO713_31p_QTY", ml_vgg_predict_DO713_31p_QTY, 31, 31, 4, 13818},
    {"G6_31p", ml_vgg_predict_G6_31p, 31, 31, 3, 13782},
    {"G6_31p_dist128", ml_vgg_predict_G6_31p_dist128, 31, 31, 3, 14618},
    {"ZI528_50p", ml_vgg_predict_ZI528_50p, 50, 50, 3, 38102},
    {"DI522_18p", ml_vgg_predict_DI522_18p, 18, 18, 3, 5334},
    {"DI522_14p", ml_vgg_predict_DI522_14p, 14, 14, 3, 26578},
    {"ZI528_450", ml_vgg_predict_ZI528_450, 50, 9, 3, 7382},
    {"ZI528_50x9p", ml_vgg_predict_ZI528_50x9p, 50, 9, 3, 16682},
    {"ZI528_50x9", ml_vgg_predict_ZI528_50x9, 50, 9, 3, 13258},
    {"ZI528_56x8", ml_vgg_predict_ZI528_56x8, 56, 8, 3, 8406},
    {"ZI528", ml_vgg_predict_ZI528, 27, 6, 3, 15956},
    {"DO713", ml_vgg_predict_DO713, 48, 48, 3, 19494},
    {"ZI702", ml_vgg_predict_ZI702, 36, 48, 2, 115813},
    {"RU516_Embedded", ml_vgg_predict_RU516_Embedded, 21, 17, 3, 798},
    {"vgg6 20x12", ml_vgg6, 20, 12, 3, 1238 + 32 * 8 * 5 * 3},
    {"vgg6_linear 20x12", ml_vgg6_linear, 20, 12, 2, 1921 + 8 * 8 * 5 * 3},
    {"RU516_int16", ml_inference_predict_RU516_int16, 64, 56, 1, 117742},
    {"RU516_int8", ml_inference_predict_RU516_int8, 64, 56, 1, 117742},
    {"RU516_int16_2", ml_inference_predict_RU516_int16_2, 56, 56, 1, 6722},
    {"VDM_ZI528", ml_inference_predict_VDM_ZI528, 120, 25, 1, 1777},
    {"VDM_crop_116", ml_vgg_predict_528_VDM_crop_116, 116, 21, 1, 1497},
    {"VDM", ml_predict_VDM, 57, 46, 1, 2617},
};

TEST(SensorPredictors, ConsumeExactlyTheirWordTotals) {
  std::mt19937 rng(51);
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    const auto input = g3test::random_values<int32_t>(
        rng, static_cast<size_t>(m.width * m.height * m.channels), 0, 255);
    // The table is exactly m.words long, so a walk that is shorter or longer shows in the reported
    // count.
    m.run(input.data(), m.width, m.height, g3test::small_random_table(rng, m.words).data());
    EXPECT_EQ(ml_last_weight_words(), m.words);
  }
}

TEST(SensorPredictors, ResultForms) {
  std::mt19937 rng(52);
  auto input_for = [&](int w, int h, int c) {
    return g3test::random_values<int32_t>(rng, static_cast<size_t>(w * h * c), 0, 255);
  };
  // Output biases: (o0, o1) = (1, 3) for the two-class members.
  const auto in36 = input_for(36, 36, 3);
  // With o0 = 1 and o1 = 3, the two-class score is o1 − o0 = 2; equal outputs give 0.
  EXPECT_EQ(ml_vgg_predict_DO713_36p(in36.data(), 36, 36, table_with(21974, 21972, {256, 768}).data()), 2);
  EXPECT_EQ(ml_vgg_predict_DO713_36p(in36.data(), 36, 36, table_with(21974, 21972, {768, 768}).data()), 0);
  const auto in64 = input_for(64, 56, 1);
  // Gives 3 − 1 = 2 as well. The int8 variant below reaches the same 2 from raw biases 1 and 3.
  EXPECT_EQ(ml_inference_predict_RU516_int16(in64.data(), 64, 56, table_with(117742, 117740, {256, 768}).data()), 2);
  // The quantised dense layers add biases unshifted.
  EXPECT_EQ(ml_inference_predict_RU516_int8(in64.data(), 64, 56, table_with(117742, 117740, {1, 3}).data()), 2);
  const auto in56 = input_for(56, 56, 1);
  // This member is reversed: o0 − o1 = 1 − 3 = −2.
  EXPECT_EQ(ml_inference_predict_RU516_int16_2(in56.data(), 56, 56, table_with(6722, 6720, {256, 768}).data()), -2);
  // Single outputs, and the clamp of the linear member.
  const auto in120 = input_for(120, 25, 1);
  // The single output bias is the last word: −1280 / 256 = −5.
  EXPECT_EQ(ml_inference_predict_VDM_ZI528(in120.data(), 120, 25, table_with(1777, 1776, {-1280}).data()), -5);
  const auto in2 = input_for(20, 12, 2);
  const int32_t linear_words = 1921 + 8 * 8 * 5 * 3;
  struct Clamp {
    int32_t bias;
    int32_t result;
  };
  // The output, bias / 256, is clamped to 0..768: −1 becomes 0, 700 stays, and 769 and 100000
  // become 768.
  for (const Clamp c : {Clamp{-256, 0}, Clamp{0, 0}, Clamp{700 * 256, 700}, Clamp{768 * 256, 768},
                        Clamp{769 * 256, 768}, Clamp{100000 * 256, 768}})
    EXPECT_EQ(ml_vgg6_linear(in2.data(), 20, 12, table_with(linear_words, linear_words - 1, {c.bias}).data()),
              c.result)
        << c.bias;
}

TEST(LatentNetworks, SigmoidMappingAndThresholds) {
  // The twelve inputs play no part, since every weight but the final bias is zero.
  const int32_t record[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Zero weights: the output is the final bias >> 8.
  const auto run = [&](int32_t output) {
    return ml_fc6_latent_12(record, table_with(42497, 42496, {output * 256}).data());
  };
  // Output 0 maps to the midpoint 128. At ±1600 and beyond, the mapping saturates at 255 and 0.
  EXPECT_EQ(run(0), 128);
  EXPECT_EQ(ml_last_weight_words(), 42497);
  EXPECT_EQ(run(1600), 255);
  EXPECT_EQ(run(5000), 255);
  EXPECT_EQ(run(-1600), 0);
  EXPECT_EQ(run(-9000), 0);
  for (const int32_t x : {1, 300, 1599}) {
    // Between those limits, a positive output indexes sigmoid_2e8 directly and a negative one
    // mirrors it. For example, −300 gives 255 − sigmoid_2e8[300].
    EXPECT_EQ(run(x), sigmoid_2e8[x]) << x;
    EXPECT_EQ(run(-x), 255 - sigmoid_2e8[x]) << x;
  }
  EXPECT_EQ(ml_fc3_latent_12(record, table_with(833, 832, {0}).data()), 0);
  EXPECT_EQ(ml_last_weight_words(), 833);
  // A final bias of 256 gives output 1; a bias of 0 gives 0.
  EXPECT_EQ(ml_fc3_latent_12(record, table_with(833, 832, {256}).data()), 1);
  const int32_t six[6] = {256, 512, 768, 1024, 1280, 1536};
  // fc4 takes six inputs here and returns the scaled bias, −768 / 256 = −3.
  EXPECT_EQ(ml_fc4(six, table_with(34049, 34048, {-768}).data()), -3);
  EXPECT_EQ(ml_last_weight_words(), 34049);
  std::mt19937 rng(53);
  const auto pixels = g3test::random_values<int32_t>(rng, 800, 0, 255);
  // Two planes of 400 pixels; outputs 1 and 4 give 4 − 1 = 3. The random table afterwards checks
  // that a busy walk still reads all 13050 words.
  EXPECT_EQ(ml_cnn_latent_2x400(pixels.data(), table_with(13050, 13048, {256, 1024}).data()), 3);
  EXPECT_EQ(ml_last_weight_words(), 13050);
  ml_cnn_latent_2x400(pixels.data(), g3test::small_random_table(rng, 13050).data());
  EXPECT_EQ(ml_last_weight_words(), 13050);
}

TEST(SensorPredictors, MemoryFailureGivesTheNeutralResult) {
  g3test::LogCapture quiet;
  std::mt19937 rng(54);
  const auto input = g3test::random_values<int32_t>(rng, 21 * 17 * 3, 0, 255);
  // A completed two-class run would score 10 − 0 = 10 from these biases, so 0 marks the fallback.
  const auto biased = table_with(798, 796, {0, 2560});
  int32_t score = -9;
  g3test::for_each_alloc_failure(
      [&] { score = ml_vgg_predict_RU516_Embedded(input.data(), 21, 17, biased.data()); },
      [&](uint64_t) { EXPECT_EQ(score, 0); });
  const int32_t record[12] = {};
  // Output 5000 would saturate to 255, and even a zero output maps to 128, so 0 can only come from
  // the fallback.
  g3test::for_each_alloc_failure(
      [&] { score = ml_fc6_latent_12(record, table_with(42497, 42496, {5000 * 256}).data()); },
      [&](uint64_t) { EXPECT_EQ(score, 0); });
}

}  // namespace
