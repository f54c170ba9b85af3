// Area resampling and the neural finger-block detector: block placement, the
// sum gate, the hole rule and the result record.
#include "IdTestImages.h"
#include "ImageDetectLib/id_finger_blocks.h"
#include "g3_algorithm.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_table/g3_weights.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>

namespace {

using idtest::Flat;
using Record = std::array<unsigned char, ID_FINGER_RECORD_SIZE>;

struct Resampled {
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> p;
  explicit Resampled(unsigned char* q) : p(q, [](unsigned char* b) { KSFree(b); }) {}
};

// Exact rational area mean: pixel i of n spans [i n', (i + 1) n') in units of
// 1/(n n'), output c of n' spans [c n, (c + 1) n).
int rational_area_mean(const Flat& f, int w2, int h2, int c, int r) {
  auto overlap = [](int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
    return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
  };
  int64_t sum = 0;
  for (int y = 0; y < f.h; ++y) {
    const int64_t oy = overlap(int64_t{y} * h2, int64_t{y + 1} * h2, int64_t{r} * f.h, int64_t{r + 1} * f.h);
    if (oy == 0) continue;
    for (int x = 0; x < f.w; ++x)
      sum += oy * overlap(int64_t{x} * w2, int64_t{x + 1} * w2, int64_t{c} * f.w, int64_t{c + 1} * f.w) * f.at(x, y);
  }
  const int64_t area = int64_t{f.w} * f.h;
  return static_cast<int>((sum + area / 2) / area);
}

TEST(AreaResample, ExamplesCopiesAndSizes) {
  const unsigned char four[] = {10, 20, 30, 40}, three[] = {0, 90, 180};
  Resampled a(IPresample(four, 4, 1, 2, 1)), b(IPresample(three, 3, 1, 2, 1));
  ASSERT_TRUE(a.p && b.p);
  EXPECT_EQ(a.p.get()[0], 15);
  EXPECT_EQ(a.p.get()[1], 35);
  EXPECT_EQ(b.p.get()[0], 30);
  EXPECT_EQ(b.p.get()[1], 150);
  std::mt19937 rng(1);
  const Flat image = idtest::random_image(rng, 13, 7);
  Resampled same(IPresample(image.data(), 13, 7, 13, 7));
  ASSERT_TRUE(same.p);
  EXPECT_TRUE(std::equal(image.px.begin(), image.px.end(), same.p.get()));
  for (const auto& [w, h, w2, h2] : {std::array{0, 5, 2, 2}, std::array{5, 5, 0, 2}, std::array{5, 5, 2, 32768},
                                     std::array{32768, 1, 2, 2}, std::array{5, -1, 2, 2}})
    EXPECT_EQ(IPresample(image.data(), w, h, w2, h2), nullptr) << w << "x" << h << " to " << w2 << "x" << h2;
  EXPECT_EQ(IPresample(nullptr, 2, 2, 1, 1), nullptr);
  // Without memory: no image, nothing leaked.
  bool made = true;
  g3test::for_each_alloc_failure([&] { made = Resampled(IPresample(image.data(), 13, 7, 5, 9)).p != nullptr; },
                                 [&](uint64_t) { EXPECT_FALSE(made); });
}

TEST(AreaResample, EqualsTheExactAreaMean) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> side(1, 64);
  for (int trial = 0; trial < 60; ++trial) {
    const int w = side(rng), h = side(rng), w2 = side(rng), h2 = side(rng);
    const Flat image = idtest::random_image(rng, w, h);
    Resampled out(IPresample(image.data(), w, h, w2, h2));
    ASSERT_TRUE(out.p);
    for (int r = 0; r < h2; ++r)
      for (int c = 0; c < w2; ++c)
        ASSERT_EQ(out.p.get()[r * w2 + c], rational_area_mean(image, w2, h2, c, r))
            << w << "x" << h << " to " << w2 << "x" << h2 << " at " << c << "," << r;
  }
}

std::vector<uint16_t> offsets_of(int w, int h, int across, int down) {
  const Flat image(w, h, 0);
  std::vector<int32_t> blocks(static_cast<size_t>(across) * down * 1024);
  std::vector<uint16_t> offsets(static_cast<size_t>(across) * down);
  EXPECT_EQ(vgg_sample_blocks(image.data(), w, h, across, down, 32, blocks.data(), offsets.data()), across * down);
  return offsets;
}

TEST(FingerBlocks, Placement) {
  struct Case {
    int w, h;
    std::vector<int> xs, ys;
  };
  const Case cases[] = {{160, 96, {0, 32, 64, 96, 128}, {0, 32, 64}}, {100, 50, {0, 17, 34, 51, 68}, {0, 9, 18}}};
  for (const Case& c : cases) {
    const std::vector<uint16_t> offsets = offsets_of(c.w, c.h, 5, 3);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(offsets[i], c.xs[i % 5] + c.w * c.ys[i / 5]) << c.w << " block " << i;
  }
  // Block contents: the 32 x 32 pixels at the block's place, row by row.
  Flat ramp(100, 50);
  for (size_t i = 0; i < ramp.px.size(); ++i) ramp.px[i] = static_cast<unsigned char>(i * 7 % 251);
  std::vector<int32_t> blocks(15 * 1024);
  ASSERT_EQ(vgg_sample_blocks(ramp.data(), 100, 50, 5, 3, 32, blocks.data(), nullptr), 15);
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) ASSERT_EQ(blocks[7 * 1024 + r * 32 + c], ramp.at(34 + c, 9 + r));
}

// Two-class tables with biases only: score 0 (finger) or score 1 wins.
std::vector<int32_t> bias_only(bool finger) {
  std::vector<int32_t> w(292, 0);
  w[finger ? 290 : 291] = 1 << 28;
  return w;
}

TEST(FingerBlocks, OneBlockAndTheSumGate) {
  const std::vector<int32_t> yes = bias_only(true), no = bias_only(false);
  struct Case {
    int level;
    bool classified;
  };
  for (const Case& c : {Case{34, false}, Case{35, true}, Case{220, true}, Case{221, false}}) {
    const Flat image(32, 32, c.level);
    Record record;
    record.fill(0xAB);
    EXPECT_EQ(vgg_finger_detect(image.data(), 32, 32, 5, 3, 0, yes.data(), 0, record.data()), c.classified ? 1 : 0);
    EXPECT_EQ(record[0], c.classified ? 100 : 0) << c.level;
    EXPECT_EQ(record[1], 1);
    EXPECT_EQ(record[2], c.classified ? 1 : 0) << c.level;
    EXPECT_TRUE(std::all_of(record.begin() + 3, record.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(vgg_finger_detect(image.data(), 32, 32, 1, 1, 0, no.data(), 0, record.data()), 0);
    EXPECT_EQ(record[0], 0);
  }
  // A smaller image is one block whose missing values are zeros in the sum:
  // 20 x 20 of 200 sums to 80,000, a mean of 78 over the block.
  const Flat small(20, 20, 200);
  EXPECT_EQ(vgg_finger_detect(small.data(), 20, 20, 5, 3, 0, yes.data(), 0, nullptr), 1);
  const Flat dim(20, 20, 80);  // 32,000: below the gate
  EXPECT_EQ(vgg_finger_detect(dim.data(), 20, 20, 5, 3, 0, yes.data(), 0, nullptr), 0);
}

TEST(FingerBlocks, RecordLayout) {
  const std::vector<int32_t> yes = bias_only(true);
  // 160 x 96, 5 x 3: the top-left block is too dark to classify.
  Flat image(160, 96, 128);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) image.at(x, y) = 10;
  Record record;
  record.fill(0xAB);
  EXPECT_EQ(vgg_finger_detect(image.data(), 160, 96, 5, 3, 0, yes.data(), 0, record.data()), 1);
  Record expected{};
  expected[0] = 100 * 14 / 15;
  expected[1] = 15;
  for (int i = 1; i < 15; ++i) expected[2 + i] = 1;
  for (int i = 0; i < 15; ++i) {
    const uint16_t offset = static_cast<uint16_t>((i % 5) * 32 + 160 * 32 * (i / 5));
    std::memcpy(expected.data() + 258 + 2 * i, &offset, 2);
  }
  for (size_t i = 0; i < record.size(); ++i) ASSERT_EQ(record[i], expected[i]) << "byte " << i;
}

TEST(FingerBlocks, HoleRule) {
  // Grids as strings, row by row: 'F' finger, '.' not; the filled blocks
  // expected as '#'.
  struct Case {
    const char* name;
    int across;
    std::string grid, filled;
  };
  const Case cases[] = {
      {"8 neighbours fill", 5, "FFFFF" "FF.FF" "FFFFF", "....." "..#.." "....."},
      {"a border hole stays", 5, "F.FFF" "FFFFF" "FFFFF", "....." "....." "....."},
      {"lone 7 stays", 5, "FF.FF" "FF.FF" "FFFFF", "....." "....." "....."},
      {"two adjacent 7s fill together", 4, "FFFF" "F..F" "FFFF", "...." ".##." "...."},
      {"7 beside a hole of 6 stays", 5, "FFFFF" "F...F" "FFFFF", "....." "....." "....."},
      {"vertical pair", 3, "FFF" "F.F" "F.F" "FFF", "..." ".#." ".#." "..."},
  };
  for (const Case& c : cases) {
    const int down = static_cast<int>(c.grid.size()) / c.across;
    std::vector<uint8_t> finger(c.grid.size()), filled(c.grid.size(), 9);
    for (size_t i = 0; i < finger.size(); ++i) finger[i] = c.grid[i] == 'F';
    ASSERT_TRUE(idlib::fill_block_holes(finger.data(), c.across, down, filled.data()));
    std::string got;
    for (const uint8_t f : filled) got += f ? '#' : '.';
    EXPECT_EQ(got, c.filled) << c.name;
  }
}

TEST(FingerBlocks, HolesCountAsFingerBlocks) {
  // 5 x 3 blocks on 160 x 96; the middle block is too bright to classify and
  // has 8 finger neighbours: it is set to 1.
  const std::vector<int32_t> yes = bias_only(true);
  Flat image(160, 96, 128);
  for (int y = 32; y < 64; ++y)
    for (int x = 64; x < 96; ++x) image.at(x, y) = 250;
  Record record{};
  EXPECT_EQ(vgg_finger_detect(image.data(), 160, 96, 5, 3, 0, yes.data(), 0, record.data()), 1);
  EXPECT_EQ(record[2 + 7], 1);
  EXPECT_EQ(record[0], 100);
}

TEST(FingerBlocks, InvalidGridsGiveAClearedRecord) {
  const std::vector<int32_t> yes = bias_only(true);
  struct Case {
    int w, h, across, down;
  };
  const Flat image(300, 300, 128);
  for (const Case& c : {Case{40, 20, 2, 1}, Case{20, 40, 1, 2}, Case{160, 96, 0, 3}, Case{160, 96, 5, -1},
                        Case{256, 256, 16, 16}, Case{300, 300, 2, 2}}) {
    Record record;
    record.fill(0xAB);
    EXPECT_EQ(vgg_finger_detect(image.data(), c.w, c.h, c.across, c.down, 0, yes.data(), 0, record.data()), 0);
    EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](unsigned char b) { return b == 0; }))
        << c.w << "x" << c.h << " grid " << c.across << "x" << c.down;
    std::vector<int32_t> blocks(1024 * 4);
    EXPECT_EQ(vgg_sample_blocks(image.data(), c.w, c.h, std::min(c.across, 2), std::min(c.down, 2), 32,
                                blocks.data(), nullptr) > 0,
              c.w >= 32 && c.h >= 32 && c.across > 0 && c.down > 0 && c.w * c.h <= 65536);
  }
  Record record;
  record.fill(0xAB);
  EXPECT_EQ(vgg_finger_detect(image.data(), 160, 96, 5, 3, 0, nullptr, 0, record.data()), 0);
  EXPECT_EQ(record[1], 0);
  EXPECT_EQ(vgg_finger_detect(nullptr, 160, 96, 5, 3, 0, yes.data(), 0, record.data()), 0);
}

// The shipped texture detector: ridged prints are fingers, flat, blank and
// noisy images are not, and a half-contact print lies between.
TEST(FingerBlocks, ShippedWeightsFindPrintsAndRejectFlatAndNoise) {
  std::mt19937 rng(12);
  auto gaussian = [&](double sigma) {
    Flat f(160, 96);
    std::normal_distribution<double> value(128, sigma);
    for (auto& p : f.px) p = idtest::clamp8(value(rng));
    return f;
  };
  struct Case {
    std::string name;
    Flat image;
    int answer, low, high;  // the answer and the percentage range
  };
  std::vector<Case> cases = {
      {"flat mid-grey", Flat(160, 96, 128), 0, 0, 0},
      {"blank sensor", idtest::blank_sensor(rng, 160, 96), 0, 0, 0},
      {"noise sigma 8", gaussian(8), 0, 0, 20},
      {"noise sigma 30", gaussian(30), 0, 0, 20},
  };
  for (int seed = 1; seed <= 3; ++seed) {
    cases.push_back({"uniform noise " + std::to_string(seed), idtest::random_image(rng, 160, 96), 0, 0, 20});
    for (double period : {5.0, 8.0, 10.0})
      cases.push_back({"print " + std::to_string(seed) + " period " + std::to_string(int(period)),
                       idtest::generated_print(160, 96, static_cast<uint64_t>(seed), period), 1, 60, 100});
    cases.push_back({"half contact " + std::to_string(seed),
                     idtest::partial_contact(idtest::generated_print(160, 96, static_cast<uint64_t>(seed), 8.0), 0.5),
                     -1, 25, 75});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    record.fill(0xAB);
    const int32_t answer = IPvgg_finger_detect(nullptr, c.image.data(), 160, 96, record.data());
    if (c.answer >= 0) {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_GE(record[0], c.low);
    EXPECT_LE(record[0], c.high);
    EXPECT_EQ(record[1], 15);
  }
}

// A shipped table made for the other network (or for another one altogether)
// is refused before a word of it is read: the residual network takes 13,530
// words, the two-class one 292. The detector answers as for no table.
TEST(FingerBlocks, ShippedTableOfAnotherNetworkIsRefusedBeforeReading) {
  const Flat image = idtest::generated_print(160, 96, 1, 8.0);
  struct Case {
    const char* name;
    const int32_t* table;
    int32_t network;
  };
  const Case cases[] = {
      {"the two-class table for the residual network", VGG_WEIGHT, 1},
      {"the coverage finger-block table for the residual network", VGG_WEIGHT_RU613_VDM, 1},
      {"a block-quality table (4,563 words) for the residual network", VGG_WEIGHT_BLOCK_QTY_ZI528, 1},
      {"a three-class table (297 words) for the two-class network", VGG_WEIGHT_DO713_QTY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    record.fill(0xAB);
    EXPECT_EQ(vgg_finger_detect(image.data(), 160, 96, 5, 3, 0, c.table, c.network, record.data()), 0);
    EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](unsigned char b) { return b == 0; }));
  }
  // The residual network's own front end refuses it too and leaves the block.
  std::vector<int32_t> block(1024, 128);
  EXPECT_EQ(ML_rn_is_finger_block(block.data(), -1000000, VGG_WEIGHT), 0);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](int32_t v) { return v == 128; }));
  // The shipped two-class table still serves its own network.
  EXPECT_EQ(vgg_finger_detect(image.data(), 160, 96, 5, 3, 0, VGG_WEIGHT, 0, nullptr), 1);
}

TEST(FingerBlocks, WithoutMemoryTheRecordIsUntouched) {
  // Tables that call every block a finger block, for both networks (the
  // residual one's last bias word lifts its score 1).
  std::vector<int32_t> rn_yes(13530, 0);
  rn_yes.back() = 256;
  const std::vector<int32_t> tables[2] = {bias_only(true), rn_yes};
  // Two blocks keep the number of failure points small: the residual network
  // allocates per layer and channel.
  const Flat image(64, 32, 128);
  for (int32_t network : {0, 1}) {
    SCOPED_TRACE(network);
    const std::vector<int32_t>& yes = tables[network];
    Record record;
    ASSERT_EQ(vgg_finger_detect(image.data(), 64, 32, 2, 1, 0, yes.data(), network, record.data()), 1);
    int32_t result = -7;
    g3test::for_each_alloc_failure(
        [&] {
          record.fill(0xAB);
          result = vgg_finger_detect(image.data(), 64, 32, 2, 1, 0, yes.data(), network, record.data());
        },
        [&](uint64_t) {
          // The detector's own buffers and every network run's.
          EXPECT_EQ(result, 0);
          EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](unsigned char b) { return b == 0xAB; }));
        });
  }
}

}  // namespace
