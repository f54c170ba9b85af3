// Block grid, sampling and the block-quality scores.
#include "dl_api/dl_api.h"
#include "g3_table/g3_weights.h"
#include "ml_model/ml_model.h"
#include "ml_model/network_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "SimFingerprintImage.h"

namespace {

using g3test::LeakCheck;
using g3test::LogCapture;

// Lays a zero image of w x h under an across x down grid of 16-pixel blocks and returns each
// block's offset. Entries start at 0xFFFF, so any the call leaves unwritten shows up.
std::vector<uint16_t> offsets_of(int32_t w, int32_t h, int32_t across, int32_t down) {
  std::vector<uint8_t> image(static_cast<size_t>(w) * h, 0);
  const ml_block_grid g{image.data(), w, h, across, down, 16};
  std::vector<uint16_t> offsets(static_cast<size_t>(across) * down, 0xFFFF);
  ml_blocks_info(&g, offsets.data());
  return offsets;
}

// The figures in the next comment fit the spare width shared over the gaps. Across, (216 - 13 x
// 16) x 1024 / 14 = 585 and 16 x 1024 + 585 = 16,969. Down, (56 - 48) x 1024 / 4 = 2,048.
TEST(BlockGrid, SpreadAndOverlappingGridsOf216x56) {
  // 13 x 3: gap 585, step 16,969 across; gap 2,048, step 18,432 down.
  auto spread = offsets_of(216, 56, 13, 3);
  // Offsets fit (gap + j x step) / 1024 in whole pixels. Column 1 is (585 + 16,969) / 1024 = 17,
  // and row 1 is (2,048 + 18,432) / 1024 = 20. So block 13 opens row 20 at offset 20 x 216.
  const int cols[] = {0, 17, 33, 50};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(spread[j], 2 * 216 + cols[j]);
  EXPECT_EQ(spread[12], 2 * 216 + 199);
  EXPECT_EQ(spread[13], 20 * 216 + 0);
  EXPECT_EQ(spread[26], 38 * 216 + 0);
  // 14 x 4: step 15,753 across (0, 15, 30, 46 ... 184, 199), 13,653 down.
  auto overlap = offsets_of(216, 56, 14, 4);
  // Overlapping blocks have no gap, so the offset is j x step / 1024, with 15,753 = (216 - 16) x
  // 1024 / 13 truncated. For example 3 x 15,753 / 1024 = 46 and 13 x 15,753 / 1024 = 199.
  const int ocols[] = {0, 15, 30, 46};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(overlap[j], ocols[j]);
  EXPECT_EQ(overlap[12], 184);
  EXPECT_EQ(overlap[13], 199);
  // Row 3 is 3 x 13,653 / 1024 = 39.
  EXPECT_EQ(overlap[14 * 3], 39 * 216) << "the last row ends at the bottom edge";
}

TEST(BlockGrid, ImageWithinOneBlockIsCopiedWholeWithoutOffsets) {
  std::vector<uint8_t> image(12 * 10);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  const ml_block_grid g{image.data(), 12, 10, 1, 1, 16};
  std::vector<int32_t> tensor(256, -1);
  uint16_t offsets[1] = {0xBEEF};
  // A 12 x 10 image fits inside one 16 x 16 block, so it is copied packed at its own width.
  // offsets[0] keeps its sentinel, and the call reports one block.
  EXPECT_EQ(ml_vgg_sample_blocks(&g, tensor.data(), offsets), 1);
  EXPECT_EQ(offsets[0], 0xBEEF);
  for (size_t i = 0; i < image.size(); ++i) ASSERT_EQ(tensor[i], image[i]);
  EXPECT_EQ(tensor[120], -1) << "nothing beyond the image is written";
}

// A table for the three-class 16-pixel network that answers class 0 for
// every block: all zero, so the three outputs tie.
TEST(ThreeTypeBlocks, BrightBlockRuleHoldsAtItsLimit) {
  // With every word zero, only the brightness rule can give a block a class other than 0.
  const std::vector<int32_t> zeros(4563, 0);
  for (const int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    // Two blocks: 100 and 160 (plus `extra` on one pixel). The bright one is
    // 128 x 60 = 7,680 (+ extra) above the mean block sum.
    std::vector<uint8_t> image(32 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) image[y * 32 + x] = x < 16 ? 100 : 160;
    image[16] = static_cast<uint8_t>(160 + extra);
    mlqty_blocks map;
    // Filled with 0xAB so that any field the call leaves unwritten fails the checks.
    std::memset(&map, 0xAB, sizeof map);
    const int32_t score = MLfinger_detect_three_type_16(image.data(), 32, 16, 2, 1, zeros.data(),
                                                        &map);
    EXPECT_EQ(map.block_count, 2);
    EXPECT_EQ(map.block_class[0], 0);
    // At exactly 7,680 above the mean, the bright block stays class 0. One more grey level on one
    // pixel marks it class 4, which is not kept, halving kept_percent.
    EXPECT_EQ(map.block_class[1], extra ? 4 : 0);
    EXPECT_EQ(map.kept_percent, extra ? 50 : 100);
    // Block 1 starts at column 16 of row 0.
    EXPECT_EQ(map.block_offset[1], 16);
    EXPECT_EQ(score, 0);
  }
}

// Image quality with the shipped table, on the sensor sizes of the service's
// types and on a larger one: prints score high, images without ridges score
// (next to) nothing, and missing contact or heavy noise lower the score.
TEST(ThreeTypeBlocks, ShippedTableScoresPrintsHighAndNoiseAndBlankLow) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{57, 46}, {120, 25}, {132, 32}, {160, 96}};
  std::mt19937 rng(17);
  const auto score = [](const std::vector<uint8_t>& image, const Size& s) {
    // One block per 16 pixels, rounded down: 57 x 46 gives 3 x 2 blocks and 160 x 96 gives 10 x 6.
    return MLfinger_detect_three_type_16(const_cast<uint8_t*>(image.data()), s.w, s.h, s.w >> 4,
                                         s.h >> 4, VGG_WEIGHT_BLOCK_QTY_ZI528, nullptr);
  };
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    const size_t n = static_cast<size_t>(s.w) * s.h;
    int full_sum = 0, partial_sum = 0, noisy_sum = 0;
    // Ten simulated fingers, seeded 7000 to 7009. Impressions 0, 1 and 2 of each are used full,
    // with partial contact and with noise.
    for (uint64_t finger = 0; finger < 10; ++finger) {
      const SimFingerprintImage print(7000 + finger);
      const int full = score(print.impression(s.w, s.h, print.defaultImpression(0)), s);
      EXPECT_GE(full, 60) << "finger " << finger;
      full_sum += full;
      auto look = print.defaultImpression(1);
      look.partialContact = true;
      partial_sum += score(print.impression(s.w, s.h, look), s);
      look = print.defaultImpression(2);
      look.noise = 60;
      noisy_sum += score(print.impression(s.w, s.h, look), s);
    }
    EXPECT_GE(full_sum, 900) << "mean score of full prints below 90";
    EXPECT_LT(partial_sum, full_sum);
    EXPECT_LT(noisy_sum, full_sum);
    for (int i = 0; i < 10; ++i) {
      std::vector<uint8_t> image(n);
      // lo runs 0 to 127 and span 30 to 229, with values clipped at 255. Over the ten rounds,
      // sigma rises from 10 to 64 and the blank grey from 20 to 218.
      const int lo = static_cast<int>(rng() % 128), span = 30 + static_cast<int>(rng() % 200);
      for (auto& p : image) p = static_cast<uint8_t>(std::min(255, lo + static_cast<int>(rng() % span)));
      EXPECT_LE(score(image, s), 5) << "uniform noise " << lo << ".." << lo + span;
      std::normal_distribution<double> gauss(128, 10 + 6 * i);
      for (auto& p : image) p = static_cast<uint8_t>(std::clamp(gauss(rng), 0.0, 255.0));
      EXPECT_LE(score(image, s), 5) << "Gaussian noise, sigma " << 10 + 6 * i;
      std::normal_distribution<double> flat(20 + 22 * i, 1.5);
      for (auto& p : image) p = static_cast<uint8_t>(std::clamp(flat(rng), 0.0, 255.0));
      EXPECT_EQ(score(image, s), 0) << "blank at grey " << 20 + 22 * i;
    }
  }
}

// Outputs whose percentage softmax gives the largest share of `target`
// exactly and the others within 1 (truncated shares rarely sum to 100), found
// near 256 x ln(p / p_max); -5,000 for a share of 0.
std::vector<int32_t> outputs_for(const std::vector<int32_t>& target) {
  // top is the first index with the largest share; on a tie the earlier index is kept.
  int32_t top = 0;
  for (int32_t k = 1; k < 4; ++k)
    if (target[k] > target[top]) top = k;
  std::vector<int32_t> base(4), free_k;
  for (int32_t k = 0; k < 4; ++k) {
    if (target[k] == 0) {
      base[k] = -5000;
    } else {
      // For {10, 70, 15, 5}, top is 1. 256 x ln(10 / 70) rounds to -498, ln(15 / 70) gives -394
      // and ln(5 / 70) gives -676.
      base[k] = static_cast<int32_t>(std::lround(256.0 * std::log(1.0 * target[k] / target[top])));
      // Outputs tied with the top stay fixed, so ties survive the search; only the others are
      // nudged.
      if (target[k] != target[top]) free_k.push_back(k);
    }
  }
  auto fits = [&](const std::vector<int32_t>& o) {
    int32_t pct[4];
    ml_percentage_softmax(o.data(), 4, pct);
    // The top share must match exactly, since the class and level expectations hinge on it; the
    // rest may drift by 1.
    if (pct[top] != target[top]) return false;
    for (int32_t k = 0; k < 4; ++k)
      if (std::abs(pct[k] - target[k]) > 1) return false;
    return true;
  };
  const int32_t r = 12;
  const int32_t n = static_cast<int32_t>(free_k.size());
  // Each free output is shifted by -12 to 12, so there are at most 25 x 25 x 25 = 15,625 tries and
  // the first fit wins. With no free output, the base is simply retried on each pass.
  for (int32_t a = -r; a <= r; ++a)
    for (int32_t b = n > 1 ? -r : 0; b <= (n > 1 ? r : 0); ++b)
      for (int32_t c = n > 2 ? -r : 0; c <= (n > 2 ? r : 0); ++c) {
        std::vector<int32_t> o = base;
        const int32_t d[3] = {a, b, c};
        for (int32_t i = 0; i < n; ++i) o[free_k[i]] += d[i];
        if (fits(o)) return o;
      }
  ADD_FAILURE() << "no outputs found";
  return base;
}

constexpr int32_t kZI616Words = 2388;
constexpr int32_t kZI616Dense = 336;  // dense 512 -> 4 after the two convolutions

TEST(ZI616Blocks, OutputsMapToClassesAndLevels) {
  struct Case {
    std::vector<int32_t> pct;
    int32_t map_class;
    int32_t level;
  };
  const Case cases[] = {{{10, 70, 15, 5}, 1, 2}, {{20, 65, 10, 5}, 1, 1},
                        {{20, 19, 61, 0}, 2, 4}, {{20, 20, 60, 0}, 2, 3},
                        {{10, 45, 0, 45}, 1, 1}, {{100, 0, 0, 0}, 0, 0},
                        {{0, 0, 0, 100}, 3, 3}};
  std::vector<uint8_t> image(16 * 16, 77);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pct));
    const std::vector<int32_t> o = outputs_for(c.pct);
    std::vector<int32_t> table(kZI616Words, 0);
    // The four words after the 4 x 512 dense weights take the wanted outputs scaled by 256; every
    // other word stays zero.
    for (int32_t k = 0; k < 4; ++k) table[kZI616Dense + 2048 + k] = o[k] * 256;
    mlqty_blocks map{};
    const int32_t score =
        MLfinger_detect_three_type_616_16(image.data(), 16, 16, 1, 1, table.data(), &map);
    // The class is the top share, the earlier one on a tie, so {10, 45, 0, 45} gives 1. For class
    // 2, a top share of 61 gives level 4 and 60 gives level 3.
    EXPECT_EQ(map.block_class[0], c.map_class);
    const int32_t kept = c.map_class == 3 ? 0 : 1;
    // Class 3 blocks are dropped, so score and kept_percent fall to 0; otherwise the score is 25
    // per level.
    EXPECT_EQ(score, 25 * c.level * kept);
    EXPECT_EQ(map.kept_percent, 100 * kept);
  }
}

TEST(ZI616Blocks, ExcludedBlocksLowerTheScore) {
  // Output 2 has a constant lead (class 2, level 4); output 3 grows with the
  // block's brightness through a centre tap and a dense weight on every
  // value, so white blocks are class 3.
  std::vector<int32_t> table(kZI616Words, 0);
  table[4] = 65536;       // conv 1 -> 4: channel 0 = pixel
  table[40 + 4] = 65536;  // conv 4 -> 8: channel 0 = channel 0
  for (int32_t i = 0; i < 512; ++i) table[kZI616Dense + 3 * 512 + i] = 256 * 64;
  table[kZI616Dense + 2048 + 2] = 256 * 2000;
  // 20 blocks of 16 x 16 in an 80 x 64 image; 5 of them white.
  std::vector<uint8_t> image(80 * 64, 0);
  const int white[5] = {0, 3, 7, 12, 19};
  for (int b : white)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) image[(b / 5 * 16 + y) * 80 + b % 5 * 16 + x] = 255;
  // 780 bytes preset to 0xCD, ten more than the call may write.
  uint8_t record[780];
  std::memset(record, 0xCD, sizeof record);
  auto* map = reinterpret_cast<mlqty_blocks*>(record);
  // 15 of 20 blocks kept at level 4 gives 100 x 15 / 20 = 75.
  EXPECT_EQ(MLfinger_detect_three_type_616_16(image.data(), 80, 64, 5, 4, table.data(), map), 75);
  EXPECT_EQ(record[0], 75);
  EXPECT_EQ(record[1], 20);
  for (int b : white) EXPECT_EQ(map->block_class[b], 3);
  EXPECT_EQ(map->block_class[1], 2);
  // Offsets start at byte 258, two bytes each with the low byte first, so 1,296 = 5 x 256 + 16 is
  // stored as 16 then 5.
  EXPECT_EQ(record[258 + 2 * 6], 16) << "block 6 starts at row 16, column 16: 1,296";
  EXPECT_EQ(record[258 + 2 * 6 + 1], 1296 >> 8);
  EXPECT_EQ(record[770], 0xCD) << "exactly 770 bytes written";
}

TEST(FourTypeBlocks, AllClassZeroOnAThreeByThreeGridScoresTheBorder) {
  // Head 1 prefers "not a finger": output 0 bias 256.
  std::vector<int32_t> table(5165, 0);
  table[2088] = 256;
  std::vector<uint8_t> image(96 * 96, 128);
  mlqty_blocks map{};
  // 96 / 3 gives nine 32-pixel blocks; none is kept, yet the score is 16.
  EXPECT_EQ(MLfinger_detect_four_type(image.data(), 96, 96, 3, 3, table.data(), &map), 16);
  EXPECT_EQ(map.block_count, 9);
  EXPECT_EQ(map.kept_percent, 0);
}

TEST(BlockLimits, GridsTheMapCannotHoldGiveAnEmptyMap) {
  const std::vector<int32_t> zeros(6000, 0);
  std::vector<uint8_t> image(300 * 260, 100);
  using Detect = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, const int32_t*,
                             mlqty_blocks*);
  struct Case {
    const char* what;
    int32_t w, h, across, down;
  };
  // Each case breaks one limit: 256 blocks, 65,792 pixels, a height under one block, one block
  // across a 12-pixel width, a zero grid, or a negative width.
  const Case cases[] = {
      {"256 blocks", 256, 256, 16, 16},
      {"65,792 pixels", 257, 256, 2, 2},
      {"15 rows under the blocks", 64, 15, 4, 1},
      {"one block across a narrow image", 12, 40, 1, 2},
      {"no blocks", 64, 64, 0, 4},
      {"negative size", -64, 64, 4, 4},
  };
  const std::pair<const char*, Detect> ops[] = {
      {"three type 16", MLfinger_detect_three_type_16},
      {"ZI616", MLfinger_detect_three_type_616_16},
      {"four type", MLfinger_detect_four_type},
      {"three type 32", MLfinger_detect_three_type},
  };
  for (const auto& [name, detect] : ops)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      mlqty_blocks map;
      std::memset(&map, 0xAB, sizeof map);
      LogCapture log;
      EXPECT_EQ(detect(image.data(), c.w, c.h, c.across, c.down, zeros.data(), &map), 0);
      const mlqty_blocks empty{};
      // The 0xAB fill must be fully replaced by zeros, and exactly one log line written.
      EXPECT_EQ(std::memcmp(&map, &empty, sizeof map), 0);
      EXPECT_EQ(log.lines().size(), 1u);
    }
  // The 32-pixel operations refuse images under 32 pixels the same way.
  mlqty_blocks map{};
  LogCapture log;
  EXPECT_EQ(MLfinger_detect_four_type(image.data(), 64, 31, 2, 1, zeros.data(), &map), 0);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(BlockQuality, MemoryFailuresGiveTheFallbacks) {
  // A print, so that the fallback class (0) lowers the score.
  const SimFingerprintImage print(7000);
  std::vector<uint8_t> image = print.impression(64, 48, print.defaultImpression(0));
  mlqty_blocks map;
  const int32_t whole =
      MLfinger_detect_three_type_16(image.data(), 64, 48, 4, 3, VGG_WEIGHT_BLOCK_QTY_ZI528, &map);
  int32_t score = -1;
  int lowered = 0;
  // The first lambda runs the call with one allocation failing. The second checks the result and
  // is given the number n of the failed allocation.
  g3test::for_each_alloc_failure(
      [&] {
        LogCapture quiet;
        std::memset(&map, 0xAB, sizeof map);
        score = MLfinger_detect_three_type_16(image.data(), 64, 48, 4, 3,
                                              VGG_WEIGHT_BLOCK_QTY_ZI528, &map);
      },
      [&](uint64_t n) {
        if (n == 1) {  // the block tensor
          EXPECT_EQ(score, 0);
          EXPECT_EQ(map.block_count, 0);
        } else {  // one block's network: that block falls back to class 0
          // All 4 x 3 = 12 blocks are still reported; the failed block counts as class 0, which
          // must not raise the score.
          EXPECT_EQ(map.block_count, 12);
          EXPECT_LE(score, whole);
          lowered += score < whole;
        }
      });
  // At least one failing block must lower the score, or the class 0 fallback went untested.
  EXPECT_GT(lowered, 0) << "no fallback lowered the score of " << whole;
  g3test::for_each_alloc_failure(
      [&] {
        LogCapture quiet;
        std::memset(&map, 0xAB, sizeof map);
        score = MLfinger_detect_three_type_616_16(image.data(), 64, 48, 4, 3,
                                                  VGG_WEIGHT_BLOCK_QTY_ZI616, &map);
      },
      [&](uint64_t) {
        EXPECT_EQ(score, 0);
        // For ZI616, any failure returns 0 and leaves the map as filled.
        EXPECT_EQ(map.block_count, 0xAB) << "the caller's map is untouched";
      });
  for (auto detect : {MLfinger_detect_four_type, MLfinger_detect_three_type}) {
    std::vector<int32_t> zeros(6000, 0);
    g3test::for_each_alloc_failure(
        [&] {
          LogCapture quiet;
          std::memset(&map, 0xAB, sizeof map);
          score = detect(image.data(), 64, 48, 2, 1, zeros.data(), &map);
        },
        [&](uint64_t n) {
          // Only a failure of the first allocation has a fixed outcome here; later failures are
          // not checked.
          if (n == 1) {
            EXPECT_EQ(score, 0);
            EXPECT_EQ(map.block_count, 0);
          }
        });
  }
}

}  // namespace
