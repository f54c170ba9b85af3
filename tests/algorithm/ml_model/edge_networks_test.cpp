// Border-extension and enhancement networks: weight walks, the clamp and the
// columns and rows they must leave alone, the shipped tables' exact tiling
// and identity, and their failure reports.
#include "g3_sys/g3_return_codes.h"
#include "g3_table/g3_weights.h"
#include "ml_model/ml_model.h"
#include "network_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

using g3test::table_with;

// Every strip below has this many columns.
constexpr int32_t kW = 40;
// Fills the rows a network is to predict, so those rows start out different from the real ridges.
constexpr int32_t kSentinel = 77;

// A ridge pattern: a sinusoid of period 9 whose orientation turns slowly
// along the strip, grey values 0..255; rows beyond `known` hold the sentinel.
std::vector<int32_t> ridge_strip(int32_t width, int32_t known, int32_t rows, double turn) {
  std::vector<int32_t> s(static_cast<size_t>(width * rows), kSentinel);
  for (int32_t y = 0; y < known; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The orientation turns by `turn` radians per column. Values stay within 128 ± 110, which is
      // 18..238 and inside 0..255.
      const double theta = 0.4 + turn * x;
      const double v =
          128.0 + 110.0 * std::sin(2.0 * M_PI * (x * std::cos(theta) + y * std::sin(theta)) / 9.0);
      s[static_cast<size_t>(y * width + x)] = static_cast<int32_t>(std::lround(v));
    }
  return s;
}

struct EdgeNet {
  const char* name;
  int32_t known;
  int32_t predicted;
  // For example, a margin of 2 on 40 columns lets a network write only columns 2 to 37.
  int32_t margin;  // columns left alone at each end
  int32_t words;
  const int32_t* shipped;
  std::function<int32_t(int32_t*, const int32_t*)> run;
};

std::vector<EdgeNet> edge_nets() {
  // The work areas get their documented minimum sizes (no more) so that an
  // overrun shows under ASan.
  return {
      {"5-line", 5, 1, 2, 5089, VGG_WEIGHT_ZI528_PREDICT_BOUNDARY,
       [](int32_t* s, const int32_t* w) {
         // The work area is filled with -1, so a network that relies on zeroed scratch gives
         // different results.
         std::vector<int32_t> area(320 * kW, -1);
         return ml_vgg_generate_edge(s, kW, 0, w, area.data());
       }},
      {"11-to-5", 11, 5, 3, 5641, VGG_WEIGHT_DA617_PREDICT_BOUNDARY_11to5,
       [](int32_t* s, const int32_t* w) {
         std::vector<int32_t> area(509 * kW - 262, -1);
         return ml_vgg_generate_edge_11to5(s, kW, 11, w, area.data());
       }},
      {"7-to-3", 7, 3, 2, 3101, VGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3,
       [](int32_t* s, const int32_t* w) {
         std::vector<int32_t> area(140 * kW - 280, -1);
         return ml_vgg_generate_edge_7to3(s, kW, 7, w, area.data());
       }},
      {"11-to-5 v1", 11, 5, 3, 3101, nullptr,
       [](int32_t* s, const int32_t* w) {
         std::vector<int32_t> area(289 * kW - 262, -1);
         return ml_vgg_generate_edge_11to5_v1(s, kW, 11, w, area.data());
       }},
  };
}

TEST(EdgeNetworks, WeightWalkClampAndUntouchedCells) {
  std::mt19937 rng(21);
  for (const EdgeNet& net : edge_nets()) {
    SCOPED_TRACE(net.name);
    const int32_t rows = net.known + net.predicted;
    auto strip = ridge_strip(kW, net.known, rows, 0.01);
    net.run(strip.data(), g3test::small_random_table(rng, net.words).data());
    EXPECT_EQ(ml_last_weight_words(), net.words);

    // A final bias of 1,000 after the rounding gives values above 255.
    const auto before = ridge_strip(kW, net.known, rows, 0.01);
    strip = before;
    // Every predicted cell must clamp to 255. Known rows and margin columns must keep their values
    // from before, cell by cell.
    ASSERT_EQ(net.run(strip.data(), table_with(net.words, net.words - 1, {1000 * 256}).data()), 0);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const bool predicted = y >= net.known && x >= net.margin && x < kW - net.margin;
        const size_t i = static_cast<size_t>(y * kW + x);
        EXPECT_EQ(strip[i], predicted ? 255 : before[i]) << x << "," << y;
      }
  }
}

TEST(EdgeNetworks, ShippedTablesTileTheRowsNearestTheEdge) {
  for (const EdgeNet& net : edge_nets()) {
    if (net.shipped == nullptr) continue;
    SCOPED_TRACE(net.name);
    const int32_t rows = net.known + net.predicted;
    auto strip = ridge_strip(kW, net.known, rows, 0.015);
    ASSERT_EQ(net.run(strip.data(), net.shipped), 0);
    EXPECT_EQ(ml_last_weight_words(), net.words);
    for (int32_t r = 0; r < net.predicted; ++r) {
      // 7-to-3 and 11-to-5 repeat the `predicted` rows nearest the edge; the
      // 5-line network copies the edge row itself.
      const int32_t source = net.known - net.predicted + r;
      for (int32_t x = net.margin; x < kW - net.margin; ++x)
        EXPECT_EQ(strip[static_cast<size_t>((net.known + r) * kW + x)],
                  strip[static_cast<size_t>(source * kW + x)])
            << "row " << net.known + r << " column " << x;
    }
  }
}

TEST(EdgeNetworks, FiveLineRunsReplicateTheEdgeRowOutward) {
  // Three runs, each on the five rows ending at the last written row.
  auto strip = ridge_strip(kW, 5, 8, 0.02);
  std::vector<int32_t> area(320 * kW);
  // Run k reads rows k..k+4 and writes row k+5, so rows 5, 6 and 7 are filled one after another
  // from rows already written.
  for (int32_t run = 0; run < 3; ++run)
    ASSERT_EQ(ml_vgg_generate_edge(strip.data() + run * kW, kW, 0,
                                   VGG_WEIGHT_ZI528_PREDICT_BOUNDARY, area.data()),
              0);
  for (int32_t y = 5; y < 8; ++y)
    for (int32_t x = 2; x < kW - 2; ++x)
      EXPECT_EQ(strip[static_cast<size_t>(y * kW + x)], strip[static_cast<size_t>(4 * kW + x)]);
}

TEST(EdgeNetworks, SkipInputNetworkWritesOnlyRowFive) {
  std::mt19937 rng(22);
  // A 124 x 7 image is used; the network's output row is row 5.
  auto image = g3test::random_values<int32_t>(rng, 124 * 7, 0, 255);
  const auto before = image;
  ml_vgg_generate_edge_2(image.data(), 124, 5, g3test::small_random_table(rng, 23938).data());
  EXPECT_EQ(ml_last_weight_words(), 23938);
  image = before;
  ASSERT_EQ(ml_vgg_generate_edge_2(image.data(), 124, 5, table_with(23938, 23937, {1000 * 256}).data()),
            0);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 124; ++x) {
      const size_t i = static_cast<size_t>(y * 124 + x);
      // Only row 5 changes, between columns 2 and 121, which leaves two untouched columns at each
      // end of the 124.
      EXPECT_EQ(image[i], y == 5 && x >= 2 && x <= 121 ? 255 : before[i]) << x << "," << y;
    }
}

TEST(EnhancementNetwork, ShippedTablesReturnTheirInput) {
  std::mt19937 rng(23);
  const auto input = g3test::random_values<int32_t>(rng, 23 * 17, 0, 255);
  for (const int32_t* table :
       {Sep14_w2n_4031_W2N_table, Jun01_w2n_1995_W2N_table, Mar15_w2n_5028_W2N_table,
        Mar22_srz_e200_SRZ_table, Jul16_h2l_2499_H2L_table, Sep14_h2l_1912_H2l_table,
        Feb04_w2n_2000_W2N_table}) {
    std::vector<int32_t> output(input.size(), -1);
    // Each listed table reads 1113 words and gives back the 23 x 17 input unchanged.
    ASSERT_EQ(ml_generate_WettoNormal(input.data(), output.data(), 23, 17, table), 0);
    EXPECT_EQ(ml_last_weight_words(), 1113);
    EXPECT_EQ(output, input);
  }
}

TEST(ImageNetworks, MemoryFailureIsReportedAndLeavesTheOutput) {
  std::mt19937 rng(24);
  g3test::LogCapture log;
  const auto image = g3test::random_values<int32_t>(rng, 124 * 7, 0, 255);
  int32_t rc = 0;
  std::vector<int32_t> out;
  g3test::for_each_alloc_failure(
      [&] {
        // out is reset before each attempt, so an unchanged out shows that the failing run wrote
        // nothing to it.
        out = image;
        rc = ml_vgg_generate_edge_2(out.data(), 124, 5, table_with(23938, 23937, {256000}).data());
      },
      [&](uint64_t) {
        EXPECT_EQ(rc, G3_ERR_GENERAL);
        EXPECT_EQ(out, image);
      });
  g3test::for_each_alloc_failure(
      [&] {
        // Only the return code is checked here; the output is prefilled with -5.
        out.assign(image.size(), -5);
        rc = ml_predict_SuperResolution(image.data(), out.data(), 124, 7, Mar22_srz_e200_SRZ_table);
      },
      [&](uint64_t) { EXPECT_EQ(rc, G3_ERR_GENERAL); });
  std::vector<int32_t> area(320 * 124);
  g3test::for_each_alloc_failure(
      [&] {
        out = image;
        rc = ml_vgg_generate_edge(out.data(), 124, 0, table_with(5089, 5088, {256000}).data(),
                                  area.data());
      },
      [&](uint64_t) {
        EXPECT_EQ(rc, G3_ERR_GENERAL);
        EXPECT_EQ(out, image);
      });
  bool error_logged = false;
  for (const auto& l : log.lines()) error_logged |= l.level == 6;
  EXPECT_TRUE(error_logged);
}

}  // namespace
