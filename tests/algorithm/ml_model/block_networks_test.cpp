// Block-classification networks: their weight walks, class rules and ties,
// and their fallbacks when memory fails.
#include "g3_algorithm.h"
#include "ml_model/ml_model.h"
#include "network_support.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <vector>

namespace {

using g3test::table_with;

// A block of pixels 0..255 in plain or padded (border 1) layout.
std::vector<int32_t> block(std::mt19937& rng, int side, bool padded) {
  const int p = padded ? 1 : 0;
  const int full = side + 2 * p;
  // Border cells stay 0, so a padded block has a zero frame one pixel wide.
  std::vector<int32_t> b(static_cast<size_t>(full * full), 0);
  std::uniform_int_distribution<int32_t> pixel(0, 255);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) b[static_cast<size_t>((y + p) * full + x + p)] = pixel(rng);
  return b;
}

// Each network must read exactly its table's length. A random table makes a short or long walk
// show up in the word count that ml_last_weight_words reports for the last run.
TEST(BlockNetworks, ConsumeExactlyTheirWordTotals) {
  std::mt19937 rng(11);
  struct Case {
    const char* name;
    int32_t words;
    std::function<void(const int32_t*)> run;
  };
  auto plain16 = block(rng, 16, false);
  auto padded16 = block(rng, 16, true);
  auto padded32 = block(rng, 32, true);
  auto plain32 = block(rng, 32, false);
  // Work and out are shared by several cases, so each run that uses work zeroes it first and never
  // sees the previous network's leftovers.
  std::vector<int32_t> work(8192, 0);
  std::array<int32_t, 4> out{};
  const Case cases[] = {
      {"qty_16", 4563, [&](const int32_t* w) { ml_vgg_inference_qty_16(plain16.data(), 16, 16, w); }},
      {"qty_ZI616_16", 2388,
       [&](const int32_t* w) {
         std::fill(work.begin(), work.end(), 0);
         ml_vgg_inference_qty_ZI616_16(padded16.data(), 16, 16, work.data(), w, out.data());
       }},
      {"qty_ZI528_16", 2132,
       [&](const int32_t* w) {
         std::fill(work.begin(), work.end(), 0);
         ml_vgg_inference_qty_ZI528_16(padded16.data(), 16, 16, work.data(), w, out.data());
       }},
      {"qty_32", 5165,
       [&](const int32_t* w) {
         std::fill(work.begin(), work.end(), 0);
         ml_vgg_inference_qty_32(padded32.data(), 32, 32, work.data(), w);
       }},
      {"qty", 297, [&](const int32_t* w) { ml_vgg_inference_qty(plain16.data(), out.data(), w); }},
      {"mlvgg", 292, [&](const int32_t* w) { mlvgg_inference(plain16.data(), out.data(), w); }},
      {"rn_is_finger_block", 13530,
       [&](const int32_t* w) {
         // This network rewrites its input, so each run gets a fresh copy of plain32.
         auto b = plain32;
         ml_rn_is_finger_block(b.data(), 0, w);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table length equals the expected word count, so the reported count can be compared with
    // the table's size.
    const std::vector<int32_t> weights = g3test::small_random_table(rng, c.words);
    c.run(weights.data());
    EXPECT_EQ(ml_last_weight_words(), c.words);
  }
}

TEST(BlockNetworks, ThreeClassRuleAndTies) {
  std::mt19937 rng(12);
  const auto input = block(rng, 16, false);
  struct Case {
    std::array<int32_t, 3> bias;  // final biases, outputs = bias / 256
    int32_t cls;
  };
  // The answer is the largest output; a tie goes to the lowest index, as {256, 256, 256} gives 0
  // and {0, 256, 256} gives 1.
  const Case cases[] = {
      {{256, 256, 256}, 0}, {{0, 256, 256}, 1}, {{0, 256, 0}, 1}, {{0, 0, 256}, 2},
      {{512, 256, 768}, 2}, {{512, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    // Table_with fills a table of 4563 words and puts the three final biases at words 4560 to
    // 4562.
    const auto w = table_with(4563, 4560, {c.bias[0], c.bias[1], c.bias[2]});
    EXPECT_EQ(ml_vgg_inference_qty_16(input.data(), 16, 16, w.data()), c.cls)
        << c.bias[0] << " " << c.bias[1] << " " << c.bias[2];
  }
}

TEST(BlockNetworks, FourPercentagesFromTheFinalBiases) {
  std::mt19937 rng(13);
  const auto input = block(rng, 16, true);
  std::vector<int32_t> work(3104, 0);
  std::array<int32_t, 4> pct{};
  // A single large first bias gives percentages 47, 17, 17 and 17, and the call returns 17.
  const auto w = table_with(2388, 2384, {256 * 256, 0, 0, 0});
  EXPECT_EQ(ml_vgg_inference_qty_ZI616_16(input.data(), 16, 16, work.data(), w.data(), pct.data()),
            17);
  EXPECT_EQ(pct, (std::array<int32_t, 4>{47, 17, 17, 17}));
  // The one-convolution form keeps eight pooled planes in region B.
  work.assign(2592 + 8 * 100, 0);
  // Only the fourth bias is large here, and the call returns 100.
  const auto w528 = table_with(2132, 2128, {0, 0, 0, 5000 * 256});
  EXPECT_EQ(ml_vgg_inference_qty_ZI528_16(input.data(), 16, 16, work.data(), w528.data(),
                                          pct.data()),
            100);
}

TEST(BlockNetworks, FourClassDecidesByHeadTwoOnEqualHeadOne) {
  std::mt19937 rng(14);
  const auto input = block(rng, 32, true);
  std::vector<int32_t> work(8192, 0);
  struct Case {
    std::array<int32_t, 2> head1;
    std::array<int32_t, 3> head2;
    int32_t cls;
  };
  // Distinct head-one outputs decide between 0 and 3. Equal head-one outputs hand the choice to
  // head two, whose all-zero tie or lead in its first output gives 1, while a tie between its last
  // two gives 2.
  const Case cases[] = {
      {{256, 0}, {0, 0, 256}, 0},   {{0, 0}, {0, 0, 0}, 1},     {{0, 0}, {0, 256, 256}, 2},
      {{0, 256}, {0, 0, 256}, 3},   {{256, 256}, {256, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    auto w = table_with(5165, 2088, {c.head1[0], c.head1[1]});
    // Head two's three biases sit at the last three words of the 5165-word table.
    w[5162] = c.head2[0];
    w[5163] = c.head2[1];
    w[5164] = c.head2[2];
    std::fill(work.begin(), work.end(), 0);
    EXPECT_EQ(ml_vgg_inference_qty_32(input.data(), 32, 32, work.data(), w.data()), c.cls);
  }
}

TEST(BlockNetworks, TwoStageScoresAndTies) {
  std::mt19937 rng(15);
  const auto input = block(rng, 16, false);
  std::array<int32_t, 3> scores{};
  // Biases of the older dense layer are added before the final shift.
  EXPECT_EQ(ml_vgg_inference_qty(input.data(), scores.data(),
                                 table_with(297, 294, {256, 512, -256}).data()),
            0);
  // The scores are the biases divided by 256: 256, 512 and -256 give 1, 2 and -1, and the returned
  // class is 0.
  EXPECT_EQ(scores, (std::array<int32_t, 3>{1, 2, -1}));
  // Equal scores give 0, while a first score above the second gives 1.
  EXPECT_EQ(mlvgg_inference(input.data(), scores.data(), table_with(292, 290, {256, 256}).data()),
            0);
  EXPECT_EQ(mlvgg_inference(input.data(), scores.data(), table_with(292, 290, {512, 256}).data()),
            1);
}

TEST(BlockNetworks, ResidualFingerBlockMarginAndInputRewrite) {
  std::mt19937 rng(16);
  const auto original = block(rng, 32, false);
  const auto equal = table_with(13530, 13528, {256, 256});
  auto b = original;
  EXPECT_EQ(ml_rn_is_finger_block(b.data(), 0, equal.data()), 0);
  // Every input value v is rewritten as 2v - 255, so 0..255 becomes -255..255.
  for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], 2 * original[i] - 255) << i;
  b = original;
  // With equal scores the margin d is 0; margin 0 gives 0 and margin 1 gives 1.
  EXPECT_EQ(ml_rn_is_finger_block(b.data(), 1, equal.data()), 1);
  b = original;
  // Here s1 exceeds s0, so d is negative and margin 0 already gives 1.
  EXPECT_EQ(ml_rn_is_finger_block(b.data(), 0, table_with(13530, 13528, {0, 256}).data()), 1);
}

TEST(BlockNetworks, MemoryFailureGivesTheFallbackOnce) {
  std::mt19937 rng(17);
  const auto input = block(rng, 16, false);
  const auto input32 = block(rng, 32, false);
  g3test::LogCapture log;
  // On a normal run these biases pick class 2, so a 0 can only come from the fallback.
  const auto class2 = table_with(4563, 4560, {0, 0, 256});
  int32_t result = -7;
  g3test::for_each_alloc_failure(
      [&] { result = ml_vgg_inference_qty_16(input.data(), 16, 16, class2.data()); },
      [&](uint64_t) { EXPECT_EQ(result, 0); });

  const auto finger = table_with(292, 290, {512, 0});
  std::array<int32_t, 3> scores{};
  g3test::for_each_alloc_failure(
      [&] { result = mlvgg_inference(input.data(), scores.data(), finger.data()); },
      [&](uint64_t) {
        // A failed run must also zero the first score, not only the answer.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(scores[0], 0);
      });
  g3test::for_each_alloc_failure(
      [&] { ml_vgg_inference_qty(input.data(), scores.data(), table_with(297, 294, {256}).data()); },
      [&](uint64_t) { EXPECT_EQ(scores, (std::array<int32_t, 3>{0, 0, 0})); });

  const auto rn_finger = table_with(13530, 13528, {0, 256});
  g3test::for_each_alloc_failure(
      [&] {
        auto b = input32;
        result = ml_rn_is_finger_block(b.data(), 0, rn_finger.data());
      },
      [&](uint64_t) { EXPECT_EQ(result, 0); });

  // The checked forms report the failure as -1. The two-class answer stays
  // "not a finger block" even with a margin that lifts the zero scores of a
  // failed run above each other (zero weights: s0 + 100 > s1 when it runs).
  const auto zero = std::vector<int32_t>(292, 0);
  // With zero weights both scores are equal, and the margin of 100 gives 1 on a normal run.
  EXPECT_EQ(MLvgg_is_finger_block(input.data(), 100, zero.data()), 1);
  g3test::for_each_alloc_failure([&] { result = MLvgg_is_finger_block(input.data(), 100, zero.data()); },
                                 [&](uint64_t) { EXPECT_EQ(result, 0); });
  // The checked form returns -1 where the unchecked one returns 0.
  g3test::for_each_alloc_failure([&] { result = mlvgg_finger_block_or_fail(input.data(), 100, zero.data()); },
                                 [&](uint64_t) { EXPECT_EQ(result, -1); });
  g3test::for_each_alloc_failure(
      [&] {
        auto b = input32;
        result = ml_rn_finger_block_or_fail(b.data(), 0, rn_finger.data());
      },
      [&](uint64_t) { EXPECT_EQ(result, -1); });

  size_t errors = 0;
  for (const auto& l : log.lines())
    if (l.level == 6) ++errors;
  EXPECT_GT(errors, 0u);
}

}  // namespace
