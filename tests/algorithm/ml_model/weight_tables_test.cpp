// The shipped weight tables: sizes and lookup, reproduction by their
// generators, and the behaviour each documents on its network.
#include "g3_table/g3_weights.h"
#include "ml_model/ml_model.h"
#include "network_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the whole file in binary mode, so the comparison below is byte for byte; a file that
// cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WeightTables, LookupKnowsEveryTableAndNothingElse) {
  const struct {
    const int32_t* table;
    int32_t words;
  } tables[] = {
      {VGG_WEIGHT_BLOCK_QTY_ZI528, 4563},
      {VGG_WEIGHT_BLOCK_QTY_ZI616, 2388},
      {VGG_WEIGHT_BLOCK_QTY_ZI528_ZI616, 2388},
      {VGG_WEIGHT_DO713_QTY, 297},
      {IDVGG_WEIGHT_BLOCK_QTY_ZI528_ZI616, 2388},
      {VGG_WEIGHT, 292},
      {VGG_WEIGHT_RU613_VDM, 292},
      {VGG_WEIGHT_ZI528_PREDICT_BOUNDARY, 5089},
      {VGG_WEIGHT_DA617_PREDICT_BOUNDARY_11to5, 5641},
      {VGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3, 3101},
      {IDVGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3, 3101},
      {Sep14_w2n_4031_W2N_table, 1113},
      {Jun01_w2n_1995_W2N_table, 1113},
      {Mar15_w2n_5028_W2N_table, 1113},
      {Mar22_srz_e200_SRZ_table, 1113},
      {Jul16_h2l_2499_H2L_table, 1113},
      {Sep14_h2l_1912_H2l_table, 1113},
      {Feb04_w2n_2000_W2N_table, 1113},
      {VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR, 33564},
      {WGT_IMAGE_MATCH_PREDICT, 7454},
      {VGG_WEIGHT_ZI528_PREDICT, 7382},
      {WGT_VDM_528, 1777},
  };
  // Each table is found by its start address and reports the word count listed beside it.
  for (const auto& t : tables) EXPECT_EQ(g3_table_words(t.table), t.words);
  EXPECT_EQ(g3_table_words(nullptr), 0);
  // One word past the start of a known table is not a table, so the lookup matches start addresses
  // only, not addresses inside a table.
  EXPECT_EQ(g3_table_words(VGG_WEIGHT_BLOCK_QTY_ZI528 + 1), 0);
  const int32_t other[4] = {};
  // A zeroed array that is not one of the shipped tables also gives 0, so its contents play no
  // part in the lookup.
  EXPECT_EQ(g3_table_words(other), 0);
}

TEST(WeightTables, GeneratorsReproduceTheCommittedFiles) {
  const struct {
    std::string dir;
    const char* script;
    const char* output;
  } files[] = {
      {G3_TABLE_DIR, "gen_weights.py", "g3_weights.cpp"},
      {G3_TABLE_DIR, "gen_ml_tables.py", "g3_ml_tables.h"},
      {G3_TABLE_DIR, "gen_geometry_tables.py", "g3_geometry_tables.h"},
      // The networks' outputs, from a reference written from the layer rules.
      {NETWORK_OUTPUTS_DIR, "gen_network_outputs.py", "network_outputs.txt"},
  };
  for (const auto& [dir, script, output] : files) {
    // One name per process: several builds of the tree may run this test at once.
    const std::string fresh = ::testing::TempDir() + "regen_" + std::to_string(getpid()) + "_" + output;
    // Runs the script from its own directory with the configured Python and sends its standard
    // output to the fresh file; the single quotes keep paths with spaces whole.
    const std::string command = "cd '" + dir + "' && '" + G3_PYTHON + "' ./" + script + " > '" + fresh + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Comparing with == inside EXPECT_TRUE keeps gtest from printing both whole files when they
    // differ; only the output name is reported.
    EXPECT_TRUE(read_file(fresh) == read_file(dir + "/" + output)) << output << " is stale";
    std::remove(fresh.c_str());
  }
}

// Places side x side random pixels (0 to 255) inside a zero border of the given width, row-major.
// For example, side 16 and border 1 give an 18 x 18 buffer of 324 entries, with the first pixel at
// index 1 * 18 + 1 = 19.
std::vector<int32_t> random_block(std::mt19937& rng, int side, int border) {
  const int full = side + 2 * border;
  std::vector<int32_t> b(static_cast<size_t>(full * full), 0);
  std::uniform_int_distribution<int32_t> pixel(0, 255);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) b[static_cast<size_t>((y + border) * full + x + border)] = pixel(rng);
  return b;
}

TEST(WeightTables, BlockTablesGiveTheirConstantAnswers) {
  // A fixed seed makes all 20 rounds repeat exactly from run to run.
  std::mt19937 rng(31);
  std::vector<int32_t> work(3104);
  for (int i = 0; i < 20; ++i) {
    const auto plain = random_block(rng, 16, 0);
    const auto padded = random_block(rng, 16, 1);
    auto block32 = random_block(rng, 32, 0);
    for (const int32_t* table : {VGG_WEIGHT_BLOCK_QTY_ZI616, VGG_WEIGHT_BLOCK_QTY_ZI528_ZI616}) {
      std::array<int32_t, 4> pct{};
      // The work buffer is cleared before each call, so neither table's run sees values left over
      // from the other.
      std::fill(work.begin(), work.end(), 0);
      // The padded 18 x 18 block is passed as 16 x 16, so the one-pixel zero border lies around
      // the image.
      ml_vgg_inference_qty_ZI616_16(padded.data(), 16, 16, work.data(), table, pct.data());
      // Map class 2 with o2 >= 61: score class 4.
      EXPECT_EQ(pct, (std::array<int32_t, 4>{0, 0, 100, 0}));
    }
    std::array<int32_t, 3> scores{};
    // Whatever the random block holds, this table scores class 0 only.
    ml_vgg_inference_qty(plain.data(), scores.data(), VGG_WEIGHT_DO713_QTY);
    EXPECT_EQ(scores, (std::array<int32_t, 3>{1, 0, 0}));
    EXPECT_EQ(mlvgg_inference(plain.data(), scores.data(), VGG_WEIGHT_RU613_VDM), 0);
    // "Finger" needs s0 + margin > s1: out of reach for any sane margin.
    EXPECT_EQ(scores[1] - scores[0], 1 << 20);
  }
}

}  // namespace
