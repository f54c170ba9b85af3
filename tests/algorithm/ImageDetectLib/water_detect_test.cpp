// Water detection: which network and crop run, the softmax shares and the
// decision rule, the sensitivity shift, the range gate, the crop guards and
// the allocation failures.
#include "ImageTypeTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <random>

namespace {

using namespace idtest;

// Words of the 108 x 20 network's layers: conv 2->4 (76), conv 4->8 (296),
// dense 1,080 -> 16 (17,296), dense 16 -> 2 (34).
constexpr int32_t kConv2 = 76, kDense1 = 372, kDense2 = 17668;

// A 108 x 20 table whose first score follows crop pixel (0, 0): score 0 =
// 20 x gray there, score 1 = `second`.
Table pixel_following_table(int32_t second) {
  Table t(ID_WATER_WORDS, 0);
  t[4] = 65536;                      // conv 1: centre tap, gray plane -> channel 0
  t[72] = 2550 * 256;                // conv 1 bias: undoes the - 2550
  t[kConv2 + 4] = 65536;             // conv 2: centre tap, channel 0 -> channel 0
  t[kDense1] = 65536;                // dense 1: value 0 (pixel 0, channel 0) -> hidden 0
  t[kDense2] = 65536;                // dense 2: hidden 0 -> score 0
  t[ID_WATER_WORDS - 1] = second * 256;
  return t;
}

TEST(WaterDetect, WholeImageNetworkOnlyForExactly132x32) {
  // One table serves both networks: the small network's final biases lie in
  // the large network's first dense layer, which sees only zeros here.
  Table both(ID_WATER_617_WORDS, 0);
  both[ID_WATER_WORDS - 1] = 5000 * 256;      // small network: share 0 is 0
  both[ID_WATER_617_WORDS - 2] = 5000 * 256;  // large network: share 0 is 100
  const Table small = two_scores(ID_WATER_WORDS, 0, 5000);
  struct Case {
    int w, h;
    const Table* table;
    int32_t first_share, verdict;
  };
  const Case cases[] = {
      {132, 32, &both, 100, 2}, {133, 32, &both, 0, 0},   {132, 33, &both, 0, 0},
      {133, 32, &small, 0, 0},  {108, 20, &small, 0, 0},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Flat image = random_image(rng, c.w, c.h);
    std::array<int32_t, 2> shares{-7, -7};
    int32_t verdict = -7;
    EXPECT_EQ(ID_water_detect(image.data(), c.w, c.h, c.table->data(), 50, shares.data(), &verdict), 0);
    EXPECT_EQ(shares[0], c.first_share);
    EXPECT_EQ(verdict, c.verdict);
  }
}

TEST(WaterDetect, NetworkSharesAndDecision) {
  // Zero layers: the scores are the final biases; the shift moves them by
  // shift / 256 in opposite directions.
  struct Case {
    int32_t s0, s1, shift;
    std::array<int32_t, 2> shares;
    int32_t result;
  };
  const Case cases[] = {
      {0, 0, 0, {50, 50}, 0},
      {4096, 0, 0, {100, 0}, 0},
      {4095, 0, 0, {99, 0}, 0},  // 4,095 apart still counts the smaller one
      {0, 4096, 0, {0, 100}, 1},
      {-65535, -70000, 0, {100, 0}, -1},
      {-65534, -70000, 0, {100, 0}, 0},
      {-70000, -65535, 0, {0, 100}, -1},
      {-70000, -65534, 0, {0, 100}, 1},
      {0, 0, 16384, {62, 37}, 0},  // +64 and -64: odds e^0.5 each way
      {0, 0, -16384, {37, 62}, 1},
      {64, -64, 0, {62, 37}, 0},
  };
  const std::vector<int32_t> planes(2 * 108 * 20, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s0 << " " << c.s1 << " shift " << c.shift);
    const Table t = two_scores(ID_WATER_WORDS, c.s0, c.s1);
    std::array<int32_t, 2> shares{};
    EXPECT_EQ(rn_inference_water_detect(planes.data(), 108, 20, t.data(), shares.data(), c.shift), c.result);
    EXPECT_EQ(shares, c.shares);
  }
  std::array<int32_t, 2> shares{};
  const Table t = two_scores(ID_WATER_WORDS, 0, 0);
  EXPECT_EQ(rn_inference_water_detect(planes.data(), 132, 32, t.data(), shares.data(), 0), -1);
  EXPECT_EQ(rn_inference_water_detect(nullptr, 108, 20, t.data(), shares.data(), 0), ID_ERR_INNER_MEMORY);
}

TEST(WaterDetect, SensitivityShiftsTheScores) {
  struct Shift {
    int32_t sensitivity, shift;
  };
  for (const Shift s : {Shift{72, 0}, Shift{-1, 0}, Shift{73, 16384}, Shift{71, -16384},
                        Shift{0, -72 * 16384}, Shift{INT_MAX, INT_MAX}, Shift{INT_MIN, INT_MIN}})
    EXPECT_EQ(idtype::water_bias_shift(s.sensitivity), s.shift) << s.sensitivity;

  // Scores 32 apart: one step of sensitivity (64 each way) turns the verdict.
  struct Case {
    int32_t s0, s1, sensitivity, verdict;
  };
  const Case cases[] = {
      {0, 32, 72, 0}, {0, 32, -1, 0}, {0, 32, 73, 2}, {0, 32, 71, 0},
      {32, 0, 72, 2}, {32, 0, -1, 2}, {32, 0, 71, 0}, {32, 0, 73, 2},
  };
  std::mt19937 rng(4);
  const Flat image = random_image(rng, 108, 20);
  for (const Case& c : cases) {
    const Table t = two_scores(ID_WATER_WORDS, c.s0, c.s1);
    EXPECT_EQ(IDres_water_identifier_filter(image.data(), 108, 20, t.data(), c.sensitivity), c.verdict)
        << c.s0 << " " << c.s1 << " at " << c.sensitivity;
  }
  // Neither score above -65,535: undecided.
  const Table low = two_scores(ID_WATER_WORDS, -70000, -70000);
  EXPECT_EQ(IDres_water_identifier_filter(image.data(), 108, 20, low.data(), 72), -1);
}

TEST(WaterDetect, ThresholdAndRecord) {
  // Equal scores: first share 50.
  const Table equal = two_scores(ID_WATER_WORDS, 0, 0);
  std::mt19937 rng(5);
  const Flat image = random_image(rng, 108, 20);
  struct Case {
    int32_t threshold, verdict;
  };
  for (const Case c : {Case{-1, 2}, Case{50, 2}, Case{51, 0}, Case{0, 2}}) {
    IDImageTypeInput in = record(image, equal.data());
    in.water_threshold = c.threshold;
    int32_t share = -7, verdict = -7;
    EXPECT_EQ(IDWaterDetect(&share, &verdict, in), 0);
    EXPECT_EQ(share, 50);
    EXPECT_EQ(verdict, c.verdict) << c.threshold;
  }
  // No weights: -1000, nothing written.
  IDImageTypeInput in = record(image, nullptr);
  int32_t share = -7, verdict = -7;
  EXPECT_EQ(IDWaterDetect(&share, &verdict, in), ID_ERR_ARGUMENT);
  EXPECT_EQ(ID_WaterDetectApi(image.data(), image.data(), 108, 20, 50, nullptr, 50, &share, &verdict),
            ID_ERR_ARGUMENT);
  EXPECT_EQ(share, -7);
  EXPECT_EQ(verdict, -7);
}

TEST(WaterDetect, RangeGateChoosesTheNormalisedImage) {
  struct Gate {
    int32_t range;
    bool water, palm;
  };
  const Gate gates[] = {{-1, false, false}, {13, false, false}, {14, false, true},
                        {32, false, true},  {33, true, true},   {100, true, true},
                        {101, false, true}, {130, false, true}, {131, false, false}};
  for (const Gate g : gates) {
    EXPECT_EQ(idtype::water_gate(g.range), g.water) << g.range;
    EXPECT_EQ(idtype::palm_gate(g.range), g.palm) << g.range;
  }
  // End to end: the caller's pixels are 200, the normalised ones 0, and the
  // first score follows the pixel (4,000 or 0 against 2,000).
  const Table follow = pixel_following_table(2000);
  const Flat caller = flat(108, 20, 200), normalised = flat(108, 20, 0);
  struct Case {
    int32_t range, verdict;
  };
  for (const Case c : {Case{32, 2}, Case{33, 0}, Case{100, 0}, Case{101, 2}, Case{-1, 2}}) {
    int32_t share = -7, verdict = -7;
    EXPECT_EQ(ID_WaterDetectApi(caller.data(), normalised.data(), 108, 20, 50, follow.data(), c.range,
                                &share, &verdict),
              0);
    EXPECT_EQ(verdict, c.verdict) << c.range;
  }
}

TEST(WaterDetect, LaplacianPlaneHasZerosOutsideTheImage) {
  // With the table following plane 1 (the Laplacian) at crop pixel (0, 0) of
  // a flat 108 x 20 image of 10, that pixel's Laplacian is 10 + 10 - 40 =
  // -20 (two neighbours outside), so 20 x -20 - 2550 goes in; at 133 x 32 the
  // crop pixel has four neighbours inside and the Laplacian is 0.
  Table t(ID_WATER_WORDS, 0);
  t[9 + 4] = 65536;     // conv 1: centre tap, Laplacian plane -> channel 0
  t[72] = 3000 * 256;   // bias: + 3000
  t[kConv2 + 4] = 65536;
  t[kDense1] = 65536;
  t[kDense2] = 65536;
  // score 0 = 20 lap - 2550 + 3000 = 20 lap + 450 against score 1 = 200.
  t[ID_WATER_WORDS - 1] = 200 * 256;
  for (auto [w, h, verdict] : {std::tuple{108, 20, 0}, std::tuple{133, 32, 2}}) {
    const Flat image = flat(w, h, 10);
    std::array<int32_t, 2> shares{};
    int32_t v = -7;
    EXPECT_EQ(ID_water_detect(image.data(), w, h, t.data(), 50, shares.data(), &v), 0);
    EXPECT_EQ(v, verdict) << w << "x" << h;
  }
}

TEST(WaterDetect, EntriesRefuseImagesBelowTheCrop) {
  const Table t = two_scores(ID_WATER_WORDS, 0, 0);
  for (auto [w, h] : sizes_below_crop()) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Flat image = flat(w, h, 120);
    std::array<int32_t, 2> shares{-7, -7};
    int32_t share = -7, verdict = -7;
    EXPECT_EQ(ID_water_detect(image.data(), w, h, t.data(), 50, shares.data(), &verdict), ID_ERR_ARGUMENT);
    EXPECT_EQ(ID_WaterDetectApi(image.data(), image.data(), w, h, 50, t.data(), 50, &share, &verdict),
              ID_ERR_ARGUMENT);
    EXPECT_EQ(IDWaterDetect(&share, &verdict, record(image, t.data())), ID_ERR_ARGUMENT);
    EXPECT_EQ(IDres_water_identifier_filter(image.data(), w, h, t.data(), 72), -1);
    EXPECT_EQ(verdict, -7);
    EXPECT_EQ(share, -7);
    EXPECT_EQ(shares[0], -7);
  }
}

TEST(WaterDetect, AllocationFailures) {
  const Table t = two_scores(ID_WATER_WORDS, 0, 0);
  std::mt19937 rng(6);
  const Flat image = random_image(rng, 108, 20);
  int32_t rc = 0, share = -7, verdict = -7;
  g3test::for_each_alloc_failure(
      [&] {
        share = verdict = -7;
        rc = IDWaterDetect(&share, &verdict, record(image, t.data()));
      },
      [&](uint64_t) {
        // The copy (-1002), the network planes (-1000) or an inner scratch
        // that only degrades a measurement.
        EXPECT_TRUE(rc == 0 || rc == ID_ERR_MEMORY || rc == ID_ERR_ARGUMENT) << rc;
        if (rc != 0) {
          EXPECT_EQ(verdict, -7);
        }
      });
  g3test::for_each_alloc_failure(
      [&] { rc = IDres_water_identifier_filter(image.data(), 108, 20, t.data(), 72); },
      [&](uint64_t) { EXPECT_TRUE(rc == -1 || rc == 2) << rc; });
}

}  // namespace
