// The routines of the VDM coverage check: column means and their removal,
// block sampling, the block-net and network coverage, the arithmetic steps of
// the block-deviation methods, and the shipped coverage tables on generated
// VDM maps.
#include "IdTestImages.h"
#include "ImageDetectLib/id_vdm.h"
#include "VdmTestSupport.h"
#include "g3_algorithm.h"
#include "g3_table/g3_weights.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using idtest::Flat;

using vdmtest::kH;
using vdmtest::kW;

std::vector<std::string> network_messages(const g3test::LogCapture& capture) {
  for (const vdmtest::Record& r : vdmtest::records(capture)) EXPECT_EQ(r.level, 3u) << r.message;
  return vdmtest::messages(capture, "ImageDetectLib", "IPml_vdm_ZI528");
}

int32_t network_coverage(const Flat& map, const int32_t* weights = WGT_VDM_528) {
  int32_t coverage = -1;
  EXPECT_EQ(IPml_vdm_ZI528(map.data(), map.w, map.h, weights, &coverage), 0);
  return coverage;
}

// A coverage-network table whose only non-zero word is the output bias, so
// the network's output is `output` for every map.
std::vector<int32_t> constant_coverage_table(int32_t output) {
  std::vector<int32_t> table(1777, 0);
  table[1776] = output * 256;
  return table;
}

// A block-net table whose only non-zero word is the first score's bias: every
// block is a finger block.
std::vector<int32_t> every_block_finger_table() {
  std::vector<int32_t> table(292, 0);
  table[282 + 8] = 1 << 20;
  return table;
}

TEST(VdmColumnMeans, TruncatedMeanPerColumnOrNullForEmptyImages) {
  const Flat f = [] {
    Flat m(3, 2);
    m.px = {1, 10, 255, 2, 11, 0};
    return m;
  }();
  unsigned char* means = count_mean_clumn(f.data(), 3, 2);
  ASSERT_NE(means, nullptr);
  EXPECT_EQ((std::array<int, 3>{means[0], means[1], means[2]}), (std::array<int, 3>{1, 10, 127}));
  KSFree(means);
  for (auto [w, h] : {std::pair{0, 2}, {3, 0}, {-1, 2}, {3, -5}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    EXPECT_EQ(count_mean_clumn(f.data(), w, h), nullptr);
  }
  EXPECT_EQ(count_mean_clumn(nullptr, 3, 2), nullptr);
}

TEST(VdmColumnMeans, RemovalSubtractsColumnMeansAndTheSmallestDifference) {
  // Means 12 and 20; differences -2, 0, 2, 0; less the smallest (-2).
  Flat f(2, 2);
  f.px = {10, 20, 14, 20};
  IPremove_vertical_line_byte(f.data(), 2, 2);
  EXPECT_EQ(f.px, (idtest::Bytes{0, 2, 4, 2}));

  // Columns each constant (a pure stripe pattern): all 0.
  Flat stripes = idtest::stripes(40, 9, 3, false, 5, 60);
  IPremove_vertical_line_byte(stripes.data(), stripes.w, stripes.h);
  EXPECT_EQ(stripes.px, idtest::Bytes(40 * 9, 0));

  // Differences span -255..255: the result keeps their low 8 bits.
  Flat wide(1, 3);
  wide.px = {0, 0, 255};  // mean 85: -85, -85, 170; less -85: 0, 0, 255
  IPremove_vertical_line_byte(wide.data(), 1, 3);
  EXPECT_EQ(wide.px, (idtest::Bytes{0, 0, 255}));
}

TEST(VdmColumnMeans, RemovalLeavesTheImageWhenMeansOrScratchAreMissing) {
  std::mt19937 rng(3);
  const Flat original = idtest::random_image(rng, 12, 7, 0, 63);
  Flat f = original;
  IPremove_vertical_line_byte(f.data(), 12, 0);
  IPremove_vertical_line_byte(f.data(), 0, 7);
  IPremove_vertical_line_byte(nullptr, 12, 7);
  EXPECT_EQ(f.px, original.px);
  g3test::for_each_alloc_failure(
      [&] {
        f = original;
        IPremove_vertical_line_byte(f.data(), 12, 7);
      },
      [&](uint64_t) { EXPECT_EQ(f.px, original.px); });
}

TEST(VdmBlocks, SampleBlockCopiesTheBlockAtItsOffsetWithTheStride) {
  Flat f(40, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) f.at(x, y) = static_cast<unsigned char>(y * 40 + x);
  uint32_t* block = sample_block(f.data(), 40, 20, 7, 3);
  ASSERT_NE(block, nullptr);
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) ASSERT_EQ(block[j * 16 + i], f.at(7 + i, 3 + j)) << i << "," << j;
  KSFree(block);
}

TEST(VdmBlocks, BlockNetCoverageCountsOverTheFormulaDivisor) {
  const std::vector<int32_t> all = every_block_finger_table();
  struct Case {
    int w, h, column_step, row_step, expected;
  };
  // Blocks start at (2, 1) and end before the last row and column.
  const Case cases[] = {
      {120, 27, 10, 10, 50},   // one block row visited of the two counted
      {120, 25, 10, 10, 100},  // rows: y = 1 only; divisor 1 x 11
      {120, 16, 10, 10, 0},    // no block fits
      {16, 40, 10, 10, 0},     // nor across
      {19, 18, 1, 1, 8},       // one block visited of 4 x 3 counted
      {120, 27, 0, 10, 0},     // a step below 1 samples nothing
      {120, 27, 10, -3, 0},
      {15, 40, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " steps " +
                 std::to_string(c.column_step) + ", " + std::to_string(c.row_step));
    const Flat f(c.w, c.h, 30);
    EXPECT_EQ(idlib::vdm_block_net_coverage(f.data(), c.w, c.h, c.column_step, c.row_step,
                                            all.data()),
              c.expected);
  }
}

TEST(VdmBlocks, ShippedBlockNetCallsNoBlockOfAFlatMapFinger) {
  std::mt19937 rng(11);
  for (const Flat& map : {Flat(kW, kH, 0), Flat(kW, kH, 32), Flat(kW, kH, 63),
                          vdmtest::print_map(kW, kH, 0, 4, 20, 2), vdmtest::print_map(kW, 40, kW, 4)}) {
    EXPECT_EQ(IP613_check_vdm_coverage(map.data(), map.w, map.h, 10, 10), 0);
  }
}

TEST(VdmBlocks, UnsampledBlocksAreNotCountedAndNothingLeaks) {
  const std::vector<int32_t> all = every_block_finger_table();
  const Flat f(120, 27, 30);
  // Eleven blocks visited of 22 counted; a block whose sample or network run
  // lacks memory is not a finger block: 10 of 22.
  g3test::LogCapture quiet;
  int32_t result = 0;
  g3test::for_each_alloc_failure(
      [&] { result = idlib::vdm_block_net_coverage(f.data(), 120, 27, 10, 10, all.data()); },
      [&](uint64_t) { EXPECT_EQ(result, 45); });
}

TEST(VdmSteps, CoveredRatio) {
  struct Case {
    int32_t covered, pixels, expected;
  };
  const Case cases[] = {
      {1280, 1280, 256},  // 32 x 40 all covered: g = d = 17
      {1015, 1015, -1},   // d = 0
      {1016, 1016, 256},  // d = 1
      {0, 1016, 0},
      {999, 3000, 0},     // fewer than 1000 covered: g = 0
      {2000, 3000, 126},  // g = 62, d = 125
      {900, 900, -1},     // d = -6
      {0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.covered) + " of " + std::to_string(c.pixels));
    EXPECT_EQ(idlib::vdm_covered_ratio(c.covered, c.pixels), c.expected);
  }
}

TEST(VdmSteps, EdgePenaltyByRatio) {
  const std::pair<int64_t, int32_t> cases[] = {{0, -9},   {100, -3}, {120, -1}, {149, 0},
                                               {150, 0},  {200, 0},  {201, 12}, {300, 18}};
  for (auto [r, p] : cases) EXPECT_EQ(idlib::vdm_edge_penalty(r), p) << "r = " << r;
}

TEST(VdmSteps, PenalisedCoverageCountsThePenaltyOnceOrTwiceAndClamps) {
  struct Case {
    int32_t coverage, edge, times, expected;
  };
  const Case cases[] = {
      {100, 120, 1, 101},  // r = 120, p = -1
      {100, 120, 2, 102},
      {64, 192, 1, 46},    // r = 300, p = 18
      {64, 192, 2, 28},
      {128, 0, 1, 128},    // r = 0, p = -9: clamped from above
      {10, 1000, 2, 0},    // r = 10,000: clamped from below
      {0, 0, 1, 9},        // no coverage and no edge: r = 0, undivided
      {0, 0, 2, 18},
      {0, 3, 1, 0},        // r = 300 undivided
      {-1, 0, 2, 17},      // a coverage that is not positive is not a divisor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.coverage) + " / edge " + std::to_string(c.edge) + " x" +
                 std::to_string(c.times));
    EXPECT_EQ(idlib::vdm_penalised_coverage(c.coverage, c.edge, c.times), c.expected);
  }
}

TEST(VdmNetwork, RefusesOtherSizesAndMissingArguments) {
  const Flat map(kW, kH, 10);
  const std::vector<int32_t> table = constant_coverage_table(500);
  int32_t coverage = -7;
  struct Case {
    const unsigned char* map;
    int w, h;
    const int32_t* weights;
    int32_t* out;
  };
  const Case cases[] = {{nullptr, kW, kH, table.data(), &coverage},
                        {map.data(), kW, 24, table.data(), &coverage},
                        {map.data(), 119, kH, table.data(), &coverage},
                        {map.data(), kW, kH, nullptr, &coverage},
                        {map.data(), kW, kH, table.data(), nullptr}};
  for (const Case& c : cases) {
    g3test::LogCapture log;
    g_log_level = 3;
    EXPECT_EQ(IPml_vdm_ZI528(c.map, c.w, c.h, c.weights, c.out), -1000);
    EXPECT_EQ(network_messages(log), std::vector<std::string>{"IPml_vdm_ZI528==>start"});
  }
  EXPECT_EQ(coverage, -7);
}

TEST(VdmNetwork, OutputIsClampedAndScaledToPercent) {
  const Flat map = vdmtest::print_map(kW, kH, 60, 2);
  for (auto [output, percent] : {std::pair{500, 50}, {1200, 100}, {-300, 0}, {999, 99}}) {
    const std::vector<int32_t> table = constant_coverage_table(output);
    EXPECT_EQ(network_coverage(map, table.data()), percent) << output;
  }
}

TEST(VdmNetwork, TraceRecords) {
  std::vector<int32_t> table = constant_coverage_table(500);
  table[0] = 7;  // a first-layer weight: invisible on a zero map
  table[1] = -2;
  const Flat map(kW, kH, 0);
  g3test::LogCapture log;
  g_log_level = 3;
  int32_t coverage = -1;
  ASSERT_EQ(IPml_vdm_ZI528(map.data(), kW, kH, table.data(), &coverage), 0);
  EXPECT_EQ(network_messages(log), (std::vector<std::string>{"IPml_vdm_ZI528==>start",
                                                   "IPml_vdm_ZI528==>wgt 7 -2 0 0",
                                                   "IPml_vdm_ZI528==>coverage 50",
                                                   "IPml_vdm_ZI528==>end"}));
}

TEST(VdmNetwork, MissingMemoryGivesMinus1001AndLeavesTheOutput) {
  const Flat map = vdmtest::print_map(kW, kH, kW, 9);
  const std::vector<int32_t> table = constant_coverage_table(500);
  int32_t coverage = -7, result = 0;
  g3test::LogCapture log;
  g_log_level = 3;
  g3test::for_each_alloc_failure(
      [&] {
        log.clear();
        coverage = -7;
        result = IPml_vdm_ZI528(map.data(), kW, kH, table.data(), &coverage);
      },
      [&](uint64_t n) {
        if (n <= 2) {
          EXPECT_EQ(result, -1001);
          EXPECT_EQ(coverage, -7);
          // The end record follows only a missing plane.
          EXPECT_EQ(network_messages(log).back() == "IPml_vdm_ZI528==>end", n == 2);
        } else {
          // The network's own scratch: its neutral output 0.
          EXPECT_EQ(result, 0);
          EXPECT_EQ(coverage, 0);
        }
      });
}

// The shipped coverage network on generated 120 x 25 VDM maps.
TEST(VdmNetwork, ShippedTableMeasuresTexturedArea) {
  for (int level : {0, 32, 63}) EXPECT_EQ(network_coverage(Flat(kW, kH, level)), 0) << level;
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Sensor noise of +-2 samples on an empty sensor is not texture.
    EXPECT_LE(network_coverage(vdmtest::print_map(kW, kH, 0, seed, 20, 2)), 5);
    EXPECT_GE(network_coverage(vdmtest::print_map(kW, kH, kW, seed)), 90);
    const int32_t half = network_coverage(vdmtest::print_map(kW, kH, kW / 2, seed));
    EXPECT_GE(half, 35);
    EXPECT_LE(half, 65);
    int32_t previous = -1;
    for (int quarter = 0; quarter <= 4; ++quarter) {
      const int32_t c = network_coverage(vdmtest::print_map(kW, kH, quarter * kW / 4, seed));
      EXPECT_GT(c, previous) << quarter * 25 << " % textured";
      previous = c;
    }
  }
  // Random texture over a rectangle, as the library's other tests draw it.
  std::mt19937 rng(5);
  EXPECT_GE(network_coverage(idtest::vdm_map(rng, kW, kH, 0, kW, 0, kH)), 90);
}

}  // namespace
