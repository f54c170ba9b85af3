// The VDM coverage check: its method table, the scratch and argument paths,
// masks, traces, the penalty arithmetic end to end, and allocation failures.
#include "IdTestImages.h"
#include "ImageDetectLib/id_vdm.h"
#include "VdmTestSupport.h"
#include "g3_algorithm.h"
#include "g3_table/g3_weights.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using idtest::Bytes;
using idtest::Flat;
using vdmtest::kH;
using vdmtest::kW;

// Every mask is pre-filled with this byte, so untouched() reports whether the check wrote any part
// of it.
constexpr unsigned char kUntouched = 0xA5;

struct Checked {
  int32_t result;
  Bytes mask;
};

// Runs the check on the map with a mask of the map's size, or with a null mask when with_mask is
// false, and returns the result together with the mask.
Checked check(const Flat& map, int32_t method, bool with_mask = true) {
  Checked c{0, Bytes(map.px.size(), kUntouched)};
  c.result = algo_check_vdm_coverage(map.data(), map.w, map.h, with_mask ? c.mask.data() : nullptr,
                                     method);
  return c;
}

bool untouched(const Bytes& mask) {
  return std::all_of(mask.begin(), mask.end(), [](unsigned char b) { return b == kUntouched; });
}

std::vector<std::string> check_messages(const g3test::LogCapture& capture) {
  return vdmtest::messages(capture, "VidiZ3IdazividuDAV", "g3api_algo_check_vdm_coverage");
}

TEST(VdmCheck, CodesOutsideTheTableGiveMinus1AndLeaveTheMask) {
  const Flat map = vdmtest::print_map(kW, kH, kW / 2, 1);
  // Codes 1 to 9 are the ones exercised elsewhere; zero, 10 to 12, negatives and 1000 must all
  // give -1 without writing the mask.
  for (int32_t code : {0, 10, 11, 12, -1, 1000}) {
    const Checked c = check(map, code);
    EXPECT_EQ(c.result, -1) << code;
    EXPECT_TRUE(untouched(c.mask)) << code;
  }
}

TEST(VdmCheck, MissingMapOrEmptySizeTakesTheScratchFailurePath) {
  const Flat map = vdmtest::print_map(kW, kH, kW, 1);
  struct Case {
    const unsigned char* map;
    int32_t w, h;
  };
  // A null map and zero or negative widths or heights, each tried with all nine codes.
  for (const Case& c : {Case{nullptr, kW, kH}, Case{map.data(), 0, kH}, Case{map.data(), kW, 0},
                        Case{map.data(), -5, kH}, Case{map.data(), kW, -1}}) {
    for (int32_t code = 1; code <= 9; ++code) {
      SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " code " + std::to_string(code));
      // A 16-byte mask is enough because nothing may be written to it.
      Bytes mask(16, kUntouched);
      g3test::LogCapture log;
      // Level 3 lets the traces through; the trace test shows that level 4 drops them.
      g_log_level = 3;
      EXPECT_EQ(g3api_algo_check_vdm_coverage(c.map, c.w, c.h, mask.data(), code), -1);
      EXPECT_TRUE(untouched(mask));
      // Only two traces appear, the last carrying -1, with nothing between them.
      EXPECT_EQ(check_messages(log), (std::vector<std::string>{"992901==>", "9929FF==>-1"}));
    }
  }
}

TEST(VdmCheck, SizeLimitsOfTheNetworkAndRatioMethods) {
  // The network takes 120 x 25 maps only; its result is the library's.
  EXPECT_EQ(check(vdmtest::print_map(kW, 24, kW, 2), 9).result, -1);
  const Flat map = vdmtest::print_map(kW, kH, kW / 2, 2);
  const int32_t network = check(map, 9).result;
  EXPECT_GE(network, 0);
  EXPECT_LE(network, 100);
  int32_t library = -1;
  ASSERT_EQ(IPml_vdm_ZI528(map.data(), kW, kH, WGT_VDM_528, &library), 0);
  // Running the same map through IPml_vdm_ZI528 with the WGT_VDM_528 weights must give exactly the
  // method-9 score.
  EXPECT_EQ(network, library);

  // The covered ratio needs more than 1,015 pixels.
  EXPECT_EQ(check(vdmtest::print_map(5, 203, 5, 2), 1).result, -1);
  const int32_t ratio = check(vdmtest::print_map(8, 127, 8, 2), 1).result;
  EXPECT_GE(ratio, 0);
  EXPECT_LE(ratio, 256);
}

// Maps of every kind the penalised methods must keep within 0..128.
std::vector<Flat> assorted_maps() {
  std::mt19937 rng(21);
  // The set holds flat maps, 7 x 7 and 5 x 5 maps around the 6 x 6 limit, random, striped,
  // checkerboard and synthetic maps, and then five print maps with 0 to 4 quarters of the width
  // printed.
  std::vector<Flat> maps = {Flat(kW, kH, 0),
                            Flat(kW, kH, 63),
                            Flat(7, 7, 30),
                            Flat(5, 5, 30),
                            idtest::random_image(rng, kW, kH, 0, 63),
                            idtest::random_image(rng, 40, 32, 0, 255),
                            idtest::stripes(kW, kH, 2, false, 0, 63),
                            idtest::checkerboard(kW, kH, 3, 0, 63),
                            idtest::vdm_map(rng, kW, kH, 30, 90, 5, 20)};
  for (int quarter = 0; quarter <= 4; ++quarter)
    maps.push_back(vdmtest::print_map(kW, kH, quarter * kW / 4, 3));
  return maps;
}

TEST(VdmCheck, PenalisedMethodsStayWithin0To128AndFillTheMask) {
  g3test::LogCapture quiet;  // maps under 6 x 6 log the coverage routine's refusal
  for (const Flat& map : assorted_maps())
    for (int32_t code : {3, 5, 6, 7}) {
      SCOPED_TRACE(std::to_string(map.w) + " x " + std::to_string(map.h) + " code " + std::to_string(code));
      const Checked c = check(map, code);
      EXPECT_GE(c.result, 0);
      EXPECT_LE(c.result, 128);
      // The mask holds only 0 and 255.
      EXPECT_TRUE(std::all_of(c.mask.begin(), c.mask.end(), [](unsigned char b) { return b == 0 || b == 255; }));
    }
}

TEST(VdmCheck, OnlyTheBlockDeviationMethodsWriteTheMaskAndNoneTheMap) {
  const Flat map = vdmtest::print_map(kW, kH, kW / 2, 4);
  for (int32_t code = 1; code <= 9; ++code) {
    // Codes 1, 3, 5, 6 and 7 write the mask, while 2, 4, 8 and 9 leave it. The map copy is
    // compared afterwards to show that no code writes to the map.
    const bool writes = code == 1 || code == 3 || code == 5 || code == 6 || code == 7;
    Flat copy = map;
    Bytes mask(map.px.size(), kUntouched);
    (void)algo_check_vdm_coverage(copy.data(), kW, kH, mask.data(), code);
    EXPECT_EQ(copy.px, map.px) << code;
    EXPECT_EQ(untouched(mask), !writes) << code;
    // Without a mask output the result is the same.
    EXPECT_EQ(check(map, code, false).result, check(map, code).result) << code;
  }
}

// Codes 3 and 6 against the penalty of their own mask: the coverage in 128ths
// and the edge length of the mask give the expected result.
TEST(VdmCheck, EdgePenaltyEndToEnd) {
  g3test::LogCapture quiet;
  for (const Flat& map : assorted_maps()) {
    // Maps under 6 x 6 are skipped because the coverage routine refuses them.
    if (map.w < 6 || map.h < 6) continue;
    SCOPED_TRACE(std::to_string(map.w) + " x " + std::to_string(map.h));
    const Checked once = check(map, 3);
    const Checked twice = check(map, 6);
    // Codes 3 and 6 must build the same mask; only the last argument of the penalty, 1 or 2,
    // differs.
    ASSERT_EQ(once.mask, twice.mask);
    const int32_t n = map.w * map.h;
    const int32_t covered = static_cast<int32_t>(std::count(once.mask.begin(), once.mask.end(), 0));
    // Mask zeros count as covered. For example, 1,500 covered pixels out of 3,000 give 1500 * 128
    // / 3000 = 64.
    const int32_t coverage = covered * 128 / n;
    const int32_t edge = IDcheck_edge_length(once.mask.data(), map.w, map.h);
    EXPECT_EQ(once.result, idlib::vdm_penalised_coverage(coverage, edge, 1));
    EXPECT_EQ(twice.result, idlib::vdm_penalised_coverage(coverage, edge, 2));
  }
}

TEST(VdmCheck, ShippedTablesOrderMapsByTexturedArea) {
  // Each seed prints 0 to 4 quarters of the width and records methods 9, 1 and 3, which must rise
  // with the printed area.
  for (uint64_t seed : {1, 2}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::array<int32_t, 3>> results;  // methods 9, 1, 3
    for (int quarter = 0; quarter <= 4; ++quarter) {
      const Flat map = vdmtest::print_map(kW, kH, quarter * kW / 4, seed);
      results.push_back({check(map, 9).result, check(map, 1).result, check(map, 3).result});
      // The block net's shipped table calls no block finger.
      EXPECT_EQ(check(map, 8).result, 0);
    }
    // Method 1 counts nothing below 1,000 covered pixels: a quarter of the
    // map ties with an empty one there.
    for (size_t i = 1; i < results.size(); ++i)
      for (size_t m = 0; m < 3; ++m) {
        // The string picks the method's digit for the trace, and i * 25 is the printed share.
        SCOPED_TRACE(std::string("method ") + "913"[m] + " at " + std::to_string(i * 25) + " %");
        if (m == 1 && i == 1)
          EXPECT_GE(results[i][m], results[i - 1][m]);
        else
          EXPECT_GT(results[i][m], results[i - 1][m]);
      }
    // Method 9 must read near 0 on an empty map, near 100 on a full one and between 35 and 65 at
    // half.
    EXPECT_LE(results[0][0], 5);
    EXPECT_GE(results[4][0], 90);
    EXPECT_GE(results[2][0], 35);
    EXPECT_LE(results[2][0], 65);
  }
  // Flat maps at any of these levels must score at most 5 under the network and 0 under the block
  // net.
  for (int level : {0, 32, 63}) {
    EXPECT_LE(check(Flat(kW, kH, level), 9).result, 5) << level;
    EXPECT_EQ(check(Flat(kW, kH, level), 8).result, 0) << level;
  }
}

// Method 4 against the extractor run directly with the options it must set:
// orientation quality on, no normalisation, quick blur.
TEST(VdmCheck, MinutiaeMethodReadsTheOrientationQuality) {
  auto direct = [](const Flat& map) {
    qm_option* option = qm_alloc_option();
    EXPECT_NE(option, nullptr);
    option->qm_quality_measure = 0;
    option->qm_prefilter = 0;
    option->qm_hog_measure = 1;
    Flat copy = map;
    qm_features features{};
    const int32_t n = qm_extract(copy.data(), map.w, map.h, &features, option);
    qm_free_option(option);
    // When extraction finds points, the quality value is returned; otherwise the count itself is
    // returned, and the check must match that too.
    return n > 0 ? features.hog_quality : n;
  };
  // A flat map has no point: the count, 0.
  EXPECT_EQ(check(Flat(kW, kH, 20), 4).result, 0);
  bool quality_seen = false;
  for (int quarter = 1; quarter <= 4; ++quarter)
    for (uint64_t seed : {1, 2}) {
      const Flat map = vdmtest::print_map(kW, kH, quarter * kW / 4, seed);
      const int32_t result = check(map, 4).result;
      EXPECT_EQ(result, direct(map)) << quarter << " quarters, seed " << seed;
      // At least one map must score above 0, so the comparison is not only between zeros.
      quality_seen = quality_seen || result > 0;
    }
  EXPECT_TRUE(quality_seen) << "no map reached the quality byte";
}

TEST(VdmCheck, TraceRecordsAndLevels) {
  const Flat map = vdmtest::print_map(kW, kH, kW / 2, 5);
  {
    g3test::LogCapture log;
    g_log_level = 3;
    const int32_t result = check(map, 1).result;
    // The first trace, a middle trace and the last trace carrying the result, all at level 3.
    EXPECT_EQ(check_messages(log), (std::vector<std::string>{"992901==>", "992902==>1",
                                                             "9929FF==>" + std::to_string(result)}));
    for (const auto& r : vdmtest::records(log)) EXPECT_EQ(r.level, 3u) << r.message;
  }
  {
    // The error records: the spread and the coverage routines refuse maps
    // under 6 x 6.
    const Flat small(5, 5, 20);
    g3test::LogCapture log;
    g_log_level = 3;
    EXPECT_EQ(check(small, 2).result, -1);
    EXPECT_EQ(check(small, 3).result, 9);  // coverage 0, no edge: r = 0
    const auto records = vdmtest::records(log);
    // There are six records, three per call, with the error record of each call at index 1 and 4
    // and at level 6.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1].message, "992903==>-1002, -1");
    EXPECT_EQ(records[1].level, 6u);
    EXPECT_EQ(records[4].message, "992904==>-1002, 0");
    EXPECT_EQ(records[4].level, 6u);
  }
  // The default level drops the traces.
  g3test::LogCapture quiet;
  g_log_level = 4;
  (void)check(map, 9);
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(VdmCheck, AllocationFailuresGiveTheFallbackWithoutLeaks) {
  const Flat map = vdmtest::print_map(kW, kH, kW / 2, 6);
  for (int32_t code = 1; code <= 9; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    Checked c{};
    g3test::LogCapture log;
    g_log_level = 3;
    // Each injected failure n is judged by where it falls: the first two are scratch images, 3 and
    // 4 are the network's copies for code 9, and any later failure must still leave a result
    // within the method's range, except for code 4, which is not bounded here.
    g3test::for_each_alloc_failure(
        [&] {
          // The capture is cleared before each run, so the checked messages belong to that run
          // alone.
          log.clear();
          c = check(map, code);
        },
        [&](uint64_t n) {
          if (n <= 2) {
            // A scratch image: nothing but the two traces.
            EXPECT_EQ(c.result, -1);
            EXPECT_TRUE(untouched(c.mask));
            EXPECT_EQ(check_messages(log), (std::vector<std::string>{"992901==>", "9929FF==>-1"}));
          } else if (code == 9 && n <= 4) {
            // The network's map copy or plane: -1001 there, -1 here.
            EXPECT_EQ(c.result, -1);
          } else if (code == 2) {
            const auto records = vdmtest::records(log);
            ASSERT_GE(records.size(), 3u);
            EXPECT_EQ(records[1].message, "992903==>-1000, -1");
            EXPECT_EQ(c.result, -1);
          } else if (code != 4) {
            EXPECT_GE(c.result, 0);
            // The upper bounds are 256 for the covered ratio of method 1, 100 for methods 8 and 9,
            // and 128 for the others.
            EXPECT_LE(c.result, code == 1 ? 256 : code == 9 || code == 8 ? 100 : 128);
          }
        });
  }
}

}  // namespace
