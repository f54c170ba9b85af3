// Match-prediction input tensors, wrappers and adapters.
#include "dl_api/dl_api.h"
#include "g3_table/g3_weights.h"
#include "ml_model/network_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using g3test::LeakCheck;
using g3test::LogCapture;

struct CellCase {
  uint16_t distance;
  int32_t scale;
  int32_t channel0;
  int32_t channel1;
};

TEST(MatchTensor, ChannelRulesHoldOnBothScales) {
  const CellCase cases[] = {
      {0, 486, 0, 256},        {1, 486, 1, 256},        {2, 486, 1, 256},
      {3, 486, 2, 256},        {243, 486, 128, 256},    {485, 486, 255, 256},
      {486, 486, 256, 256},    {487, 486, 256, 256},    {65534, 486, 256, 256},
      {65535, 486, 0, -256},   {64, 128, 128, 256},     {128, 128, 256, 256},
      {129, 128, 256, 256},    {65534, 128, 256, 256},  {65535, 128, 0, -256},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "distance " << c.distance << " scale " << c.scale);
    const uint16_t d = c.distance, r = 0;
    const uint8_t p = 0, u = 0;
    int32_t t[5] = {};
    ml_match_fill_tensor(&d, &r, &p, &u, 1, 1, 5, c.scale, t);
    EXPECT_EQ(t[0], c.channel0);
    EXPECT_EQ(t[1], c.channel1);
  }
  // Responses, partial and uniqueness bytes on a 5 x 1 grid: channel c of
  // cell i sits at word 5c + i.
  const uint16_t d[5] = {0, 0, 0, 0, 0};
  const uint16_t r[5] = {15, 16, 47, 48, 8191};
  const uint8_t p[5] = {1, 0, 0, 0, 0};
  const uint8_t u[5] = {200, 0, 0, 0, 0};
  int32_t t[25] = {};
  ml_match_fill_tensor(d, r, p, u, 5, 1, 5, ML_DIST_SCALE_486, t);
  EXPECT_EQ(std::vector<int32_t>(t + 10, t + 15), (std::vector<int32_t>{0, 1, 1, 2, 256}));
  EXPECT_EQ(t[15], 256);
  EXPECT_EQ(t[20], 200);
}

TEST(MatchTensor, ThreeChannelFormNeedsOnlyTheFirstTwoPlanes) {
  LeakCheck leaks;
  std::vector<uint16_t> d(6, 65535), r(6, 100);
  uint16_t* drows[1] = {d.data()};
  uint16_t* rrows[1] = {r.data()};
  const ml_match_planes planes{drows, rrows, nullptr, nullptr};
  int32_t* t = MLmatch_predict_gen_checkblock(&planes, 3, 2, 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[6], -256);
  EXPECT_EQ(t[12], (100 + 16) >> 5);
  KSFree(t);
  EXPECT_EQ(MLmatch_predict_gen_checkblock(&planes, 3, 2, 5), nullptr) << "5 channels need 4";
  EXPECT_EQ(MLmatch_predict_gen_checkblock(&planes, 3, 2, 4), nullptr);
}

// A 5-channel ZI528 table that counts present pairs: the first layers carry
// channel 1 (pair present) on path 0 and channel 3 (partial) on path 1 by
// centre taps of 1.0; the dense layer weighs pooled cell p of path 0 by p + 1
// and every pooled cell of path 1 by 1,000; output 1 passes the sum on.
std::vector<int32_t> counting_table() {
  std::vector<int32_t> t(7454, 0);
  auto centre = [&](int32_t base, int32_t in, int32_t out, int32_t from) {
    t.at(base + (out * in + from) * 9 + 4) = 65536;
  };
  centre(0, 5, 0, 1);  // conv 5->4 at 0 (184 words)
  centre(0, 5, 1, 3);
  centre(184, 4, 0, 0);  // conv 4->4 at 184 (148)
  centre(184, 4, 1, 1);
  centre(332, 4, 0, 0);  // conv 4->8 at 332 (296)
  centre(332, 4, 1, 1);
  centre(628, 8, 0, 0);  // conv 8->8 at 628 (584)
  centre(628, 8, 1, 1);
  const int32_t dense = 1212;  // 192 -> 32, 6,176 words; flatten is channel-interleaved
  for (int32_t p = 0; p < 24; ++p) {
    t.at(dense + p * 8 + 0) = 256 * (p + 1);
    t.at(dense + p * 8 + 1) = 256 * 1000;
  }
  t.at(dense + 6176 + 0 * 32 + 0) = 0;   // output 0 stays 0
  t.at(dense + 6176 + 1 * 32 + 0) = 65536;  // output 1 = hidden 0
  return t;
}

TEST(MatchWrappers, CountingTableProvesPlaneChannelAndFlattenOrder) {
  const std::vector<int32_t> table = counting_table();
  std::vector<uint16_t> d(500, 65535), r(500, 8191);
  std::vector<uint8_t> p(500, 0), u(500, 255);
  EXPECT_EQ(MLmatch_predict_ZI528_5ch(d.data(), r.data(), p.data(), u.data(), 50, 10,
                                      table.data()),
            0);
  // One present pair per 4 x 4 block (pooled cell px = x / 4, py = y / 4).
  struct Cell {
    int x, y;
    uint16_t distance;
    bool partial;
  };
  const Cell cells[] = {{0, 0, 0, false}, {5, 1, 486, false}, {47, 7, 65534, true},
                        {13, 6, 20, false}, {30, 2, 300, true}};
  int32_t expected = 0;
  for (const Cell& c : cells) {
    d[c.y * 50 + c.x] = c.distance;
    p[c.y * 50 + c.x] = c.partial ? 1 : 0;
    expected += (c.y / 4) * 12 + c.x / 4 + 1 + (c.partial ? 1000 : 0);
    EXPECT_EQ(MLmatch_predict_ZI528_5ch(d.data(), r.data(), p.data(), u.data(), 50, 10,
                                        table.data()),
              expected);
  }
  // The distance plane decides presence: swapping it with the response plane
  // (all real responses) changes the count.
  EXPECT_NE(MLmatch_predict_ZI528_5ch(r.data(), d.data(), p.data(), u.data(), 50, 10,
                                      table.data()),
            expected);
}

// Four uniform planes of `cells` cells and their one-row handles.
struct GridPlanes {
  explicit GridPlanes(size_t cells) : d(cells, 10), r(cells, 100), p(cells, 1), u(cells, 9) {}
  ml_match_planes all() { return {&rows_d, &rows_r, &rows_p, &rows_u}; }
  ml_match_planes first_two() { return {&rows_d, &rows_r, nullptr, nullptr}; }
  std::vector<uint16_t> d, r;
  std::vector<uint8_t> p, u;
  uint16_t* rows_d = d.data();
  uint16_t* rows_r = r.data();
  uint8_t* rows_p = p.data();
  uint8_t* rows_u = u.data();
};

TEST(MatchAdapters, WrongTableOrGridGivesZeroAndOneLine) {
  GridPlanes grid(2500);
  const ml_match_planes all = grid.all();
  const ml_match_planes two = grid.first_two();
  const std::vector<int32_t> hand_made = counting_table();
  struct Case {
    const char* what;
    IMLMatchPredictFn fn;
    const ml_match_planes* planes;
    int32_t w, h;
    const int32_t* weights;
  };
  const Case cases[] = {
      {"3-channel table for the 5-channel ZI528", IMLmatch_predict_ZI528_50x10, &all, 50, 10,
       VGG_WEIGHT_ZI528_PREDICT},
      {"hand-made table of the right size", IMLmatch_predict_ZI528_50x10, &all, 50, 10,
       hand_made.data()},
      {"ZI528 table for the 7,894-word ZU523", IMLmatch_predict_ZU523_55x10, &two, 55, 10,
       WGT_IMAGE_MATCH_PREDICT},
      {"ZI528 table for the 10,454-word VO525", IMLmatch_predict_VO525_dist486, &two, 50, 13,
       WGT_IMAGE_MATCH_PREDICT},
      {"ZI528 table for ZI616", IMLmatch_predict_ZI616_45x8, &all, 45, 8,
       WGT_IMAGE_MATCH_PREDICT},
      {"ZI528 table for DA617", IMLmatch_predict_DA617_42x9, &all, 42, 9,
       WGT_IMAGE_MATCH_PREDICT},
      {"ZI528 table for VO525 17x17", IMLmatch_predict_VO525_17x17_dist486, &two, 17, 17,
       WGT_IMAGE_MATCH_PREDICT},
      {"ZI528 table for ZO521", IMLmatch_predict_ZO521_19x19, &two, 19, 19,
       WGT_IMAGE_MATCH_PREDICT},
      {"NULL table", IMLmatch_predict_ZI528_50x10, &all, 50, 10, nullptr},
      {"grid from another probe size", IMLmatch_predict_ZI528_50x10, &all, 45, 8,
       WGT_IMAGE_MATCH_PREDICT},
      {"transposed grid", IMLmatch_predict_ZI528_50x10, &all, 10, 50, WGT_IMAGE_MATCH_PREDICT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_EQ(c.fn(c.planes, c.w, c.h, c.weights), 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, 6u);
  }
}

TEST(MatchAdapters, ServiceTypeRunsItsNetworkWithItsTable) {
  // Type 29: the 120 x 25 image is extracted at 218 x 56, so the grid is
  // ((218 - 16) / 4, (56 - 16) / 4) = 50 x 10, with the 7,454-word table. The table
  // is all zero, so the score is the neutral 0, now from a network run.
  GridPlanes grid(500);
  const ml_match_planes planes = grid.all();
  LogCapture log;
  const uint64_t before = KSGetAllocStats().allocations;
  EXPECT_EQ(IMLmatch_predict_ZI528_50x10(&planes, (218 - 16) / 4, (56 - 16) / 4,
                                         WGT_IMAGE_MATCH_PREDICT),
            0);
  EXPECT_GT(KSGetAllocStats().allocations, before) << "the network ran";
  EXPECT_TRUE(log.lines().empty());
}

TEST(MatchWrappers, GridMustBeTheNetworksOwn) {
  // The G6 31-point wrappers walk a square grid; the fixed-size predictors
  // read their own size whatever the caller's grid is.
  std::vector<uint16_t> d(51 * 51, 1), r(51 * 51, 1);
  std::vector<int32_t> zeros(40000, 0);
  using Three = int32_t (*)(const uint16_t*, const uint16_t*, int32_t, int32_t, const int32_t*);
  struct Case {
    const char* name;
    Three fn;
    int32_t w, h;
  };
  const Case cases[] = {
      {"G6 Nm", MLmatch_predict_G6_31p_dist128_Nm, 31, 30},
      {"G6 N", MLmatch_predict_G6_31p_dist128_N, 30, 31},
      {"DO713 36p", MLmatch_predict_DO713_36p, 35, 36},
      {"DO713 46p", MLmatch_predict_DO713_46p, 46, 45},
      {"DO713 51p", MLmatch_predict_DO713_51p_dist128, 50, 51},
      {"RU516", MLmatch_predict_RU516_Embedded, 20, 16},
      {"DI522 18p", MLmatch_predict_DI522_18p, 17, 18},
      {"DI522 14p", MLmatch_predict_DI522_14p, 14, 13},
      {"ZU523 55x10", MLmatch_predict_ZU523_55x10, 50, 10},
      {"ZI528 3ch", MLmatch_predict_ZI528_50x10, 55, 10},
      {"ZI616 3ch", MLmatch_predict_ZI616_45x8, 45, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(c.fn(d.data(), r.data(), c.w, c.h, zeros.data()), 0);
    EXPECT_EQ(log.lines().size(), 1u);
  }
}

TEST(MatchWrappers, MemoryFailureGivesTheNeutralScore) {
  const std::vector<int32_t> table = counting_table();
  std::vector<uint16_t> d(500, 3), r(500, 8191);
  std::vector<uint8_t> p(500, 1), u(500, 1);
  int32_t score = -1;
  auto run = [&] {
    LogCapture quiet;
    score = MLmatch_predict_ZI528_5ch(d.data(), r.data(), p.data(), u.data(), 50, 10,
                                      table.data());
  };
  run();
  ASSERT_EQ(score, 24 * 25 / 2 + 24 * 1000) << "every pooled cell holds a present, partial pair";
  g3test::for_each_alloc_failure(run, [&](uint64_t) { EXPECT_EQ(score, 0); });
}

}  // namespace
