// Residual image classifiers: weight walks, class and tie rules, the size
// checks and the fallbacks.
#include "ml_model/ml_model.h"
#include "network_support.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <vector>

namespace {

using g3test::table_with;

// Returns w × h × c random values in −255..255, so the planes include negative inputs.
std::vector<int32_t> image(std::mt19937& rng, int w, int h, int c) {
  return g3test::random_values<int32_t>(rng, static_cast<size_t>(w * h * c), -255, 255);
}

TEST(ResidualNetworks, ConsumeExactlyTheirWordTotals) {
  std::mt19937 rng(61);
  const auto one = image(rng, 108, 20, 1);
  const auto two = image(rng, 108, 20, 2);
  const auto da = image(rng, 132, 32, 1);
  const auto da2 = image(rng, 132, 32, 2);
  // pct receives two percentages from the networks that report them; it is shared across cases and
  // not checked here.
  std::array<int32_t, 2> pct{};
  struct Case {
    const char* name;
    int32_t words;
    std::function<void(const int32_t*)> run;
  };
  // Palm 616 and palm general share 26010 words. general2C needs 36 more words than general1C
  // (17854 against 17818).
  const Case cases[] = {
      {"six classes", 67294, [&](const int32_t* w) { ml_image_type_six_classes_616(one.data(), 108, 20, w); }},
      {"palm 616", 26010, [&](const int32_t* w) { ml_palm_touch_616(one.data(), 108, 20, w); }},
      {"palm general", 26010,
       [&](const int32_t* w) { ml_palm_touch_general(one.data(), 108, 20, w, pct.data(), 50); }},
      {"general2C", 17854,
       [&](const int32_t* w) { ml_rn_inference_typical_palm_general2C(two.data(), 108, 20, w, pct.data()); }},
      {"general1C", 17818,
       [&](const int32_t* w) { ml_rn_inference_typical_palm_general1C(one.data(), 108, 20, w, pct.data()); }},
      {"DA617", 37274,
       [&](const int32_t* w) { ml_rn_inference_typical_palm_DA617(da.data(), 132, 32, w, pct.data()); }},
      {"water", 17702, [&](const int32_t* w) { ml_inference_water_detect(two.data(), 108, 20, w, pct.data()); }},
      {"water 617", 34214,
       [&](const int32_t* w) { ml_inference_water_detect_617(da2.data(), 132, 32, w, pct.data()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(g3test::small_random_table(rng, c.words).data());
    EXPECT_EQ(ml_last_weight_words(), c.words);
  }
}

TEST(ResidualNetworks, ClassRulesAndTies) {
  std::mt19937 rng(62);
  const auto one = image(rng, 108, 20, 1);
  const auto two = image(rng, 108, 20, 2);
  // Six classes: the first strictly greatest output above 0, else -1.
  struct Six {
    std::array<int32_t, 6> bias;
    int32_t cls;
  };
  // Traced cases: all zero gives −1. A greatest output of 0 is not above 0, so −1. Outputs 0, 2,
  // 0, 2 tie and the first, class 1, wins. A lone 1 at the end gives 5. Outputs 1, 0, 3, 0, 2 give
  // 2.
  const Six six[] = {{{0, 0, 0, 0, 0, 0}, -1},       {{-256, -512, 0, 0, -1, 0}, -1},
                     {{0, 512, 0, 512, 0, 0}, 1},     {{0, 0, 0, 0, 0, 256}, 5},
                     {{256, 0, 768, 0, 512, 0}, 2}};
  for (const Six& s : six) {
    // The table starts all zero; the six class biases fill the last six words, 67288 to 67293.
    auto w = table_with(67294, 67288, {});
    for (int k = 0; k < 6; ++k) w[static_cast<size_t>(67288 + k)] = s.bias[static_cast<size_t>(k)];
    EXPECT_EQ(ml_image_type_six_classes_616(one.data(), 108, 20, w.data()), s.cls);
  }
  // Palm: equal outputs count as a palm; percentages 50/50 pass only a
  // threshold above 50.
  const auto equal = table_with(26010, 26008, {256, 256});
  EXPECT_EQ(ml_palm_touch_616(one.data(), 108, 20, equal.data()), 1);
  // Output 1 above output 0 gives 0, while equal outputs give 1.
  EXPECT_EQ(ml_palm_touch_616(one.data(), 108, 20, table_with(26010, 26008, {0, 256}).data()), 0);
  std::array<int32_t, 2> pct{};
  // The even split returns 0 at threshold 50 and 1 at threshold 51. The one-channel variant does
  // the same with its 17818-word table.
  EXPECT_EQ(ml_palm_touch_general(one.data(), 108, 20, equal.data(), pct.data(), 50), 0);
  EXPECT_EQ(pct, (std::array<int32_t, 2>{50, 50}));
  EXPECT_EQ(ml_palm_touch_general(one.data(), 108, 20, equal.data(), pct.data(), 51), 1);
  EXPECT_EQ(ml_palm_touch_general1C(one.data(), 108, 20, table_with(17818, 17816, {256, 256}).data(),
                                    pct.data(), 51),
            1);
  // Water: -1 when both outputs are -65,535 or less, 0 on equal outputs
  // above that, 1 when output 1 is the larger.
  struct Water {
    int32_t o0, o1, cls;
  };
  for (const Water c : {Water{-65535, -65535, -1}, Water{-70000, -65535, -1}, Water{-65534, -70000, 0},
                        Water{5, 5, 0}, Water{5, 6, 1}, Water{-65535, -65534, 1}}) {
    // Each output value is multiplied by 256, so that after scaling down the outputs equal o0 and
    // o1.
    const auto w = table_with(17702, 17700, {c.o0 * 256, c.o1 * 256});
    EXPECT_EQ(ml_inference_water_detect(two.data(), 108, 20, w.data(), pct.data()), c.cls)
        << c.o0 << " " << c.o1;
  }
}

TEST(ResidualNetworks, WrongSizesAndMemoryFailuresGiveMinusOne) {
  std::mt19937 rng(63);
  // big holds 132 × 32 × 2 values, and w has the largest word total, 67294. Both buffers are
  // therefore at least as large as any network here takes.
  const auto big = image(rng, 132, 32, 2);
  const std::vector<int32_t> w(67294, 0);
  std::array<int32_t, 2> pct{};
  // Width 107 instead of 108. The calls that follow use height 21, swapped dimensions, the 132 ×
  // 32 size on 108 × 20 networks, and the reverse on DA617 and 617.
  EXPECT_EQ(ml_image_type_six_classes_616(big.data(), 107, 20, w.data()), -1);
  EXPECT_EQ(ml_palm_touch_616(big.data(), 108, 21, w.data()), -1);
  EXPECT_EQ(ml_palm_touch_general(big.data(), 20, 108, w.data(), pct.data(), 50), -1);
  EXPECT_EQ(ml_palm_touch_general2C(big.data(), 132, 32, w.data(), pct.data(), 50), -1);
  EXPECT_EQ(ml_palm_touch_general1C(big.data(), 132, 32, w.data(), pct.data(), 50), -1);
  EXPECT_EQ(ml_palm_touch_DA617(big.data(), 108, 20, w.data(), pct.data(), 50), -1);
  EXPECT_EQ(ml_inference_water_detect(big.data(), 132, 32, w.data(), pct.data()), -1);
  EXPECT_EQ(ml_inference_water_detect_617(big.data(), 108, 20, w.data(), pct.data()), -1);

  g3test::LogCapture quiet;
  const auto one = image(rng, 108, 20, 1);
  // 256 at word 67290 is the bias of class 2, so a completed run would return 2; under each
  // allocation failure the result must be −1.
  const auto class2 = table_with(67294, 67290, {256});
  int32_t cls = 0;
  g3test::for_each_alloc_failure(
      [&] { cls = ml_image_type_six_classes_616(one.data(), 108, 20, class2.data()); },
      [&](uint64_t) { EXPECT_EQ(cls, -1); });
  // Output 0 above output 1 would give a palm result, yet each failed allocation must still give
  // −1.
  const auto palm = table_with(17818, 17816, {256, 0});
  g3test::for_each_alloc_failure(
      [&] { cls = ml_palm_touch_general1C(one.data(), 108, 20, palm.data(), pct.data(), 51); },
      [&](uint64_t) { EXPECT_EQ(cls, -1); });
}

}  // namespace
