// The background mask's core operations on small crafted frames. The option
// record is set to scale 1024 without extension, so that the working frame
// is the raw frame and the mask has the same size.
#include "spd_mask/spd_mask.h"

#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct OptionDeleter {
  void operator()(g3_option* o) const { g3_free_option(o); }
};

class SpdMask : public ::testing::Test {
 protected:
  void SetUp() override {
    option_.reset(g3_alloc_option());
    ASSERT_NE(option_, nullptr);
    option_->resample_scale = 1024;
    option_->border_extend = 0;
  }
  void TearDown() override { spd_mask_info_uninit(&info_); }

  void init(int32_t w, int32_t h) { ASSERT_EQ(spd_mask_info_init(&info_, w, h, option_.get()), SPD_OK); }
  int32_t feed(const Bytes& frame, int32_t w, int32_t h) {
    info_.raw_frame = frame.data();
    info_.width = w;
    info_.height = h;
    int32_t rc = spd_mask_begin(&info_, option_.get());
    if (rc == SPD_OK) rc = spd_mask_finder(&info_, option_.get());
    if (rc == SPD_OK) spd_mask_end(&info_);
    return rc;
  }
  int32_t max_counter() const {
    int32_t m = 0;
    for (int32_t i = 0; i < info_.mask_width * info_.mask_height; ++i)
      m = std::max<int32_t>(m, info_.counters[i]);
    return m;
  }

  std::unique_ptr<g3_option, OptionDeleter> option_;
  spd_mask_info info_{};
};

// A frame of 11 x 11 blocks: `bright` of them flat at 250, the rest dark.
Bytes block_frame(int32_t side_blocks, int32_t bright) {
  const int32_t side = side_blocks * 11 + 5;
  Bytes f(static_cast<size_t>(side) * side, 250);
  for (int32_t b = bright; b < side_blocks * side_blocks; ++b) {
    const int32_t bx = b % side_blocks, by = b / side_blocks;
    for (int32_t y = 0; y < 11; ++y)
      std::memset(&f[static_cast<size_t>(2 + by * 11 + y) * side + 2 + bx * 11], 20, 11);
  }
  return f;
}

TEST_F(SpdMask, GeometryOfTheDefaultScale) {
  option_->resample_scale = 1792;
  const spd_geometry g = spd_geometry_of(100, 80, option_.get());
  EXPECT_EQ(g.mask_width, 175);
  EXPECT_EQ(g.mask_height, 140);
  EXPECT_EQ(g.margin_x, 0);
  // border_extend 23: 2 columns and 3 rows each side, margins rounded.
  option_->border_extend = 23;
  const spd_geometry e = spd_geometry_of(100, 80, option_.get());
  EXPECT_EQ(e.mask_width, 182);   // 104 x 1.75
  EXPECT_EQ(e.mask_height, 151);  // 86 x 1.75 = 150.5, away from zero
  EXPECT_EQ(e.margin_x, 4);       // 3.5 -> 4
  EXPECT_EQ(e.margin_y, 5);       // 5.25 -> 5
}

TEST_F(SpdMask, FlatBrightBlockPercentage) {
  struct Case {
    int32_t side_blocks, bright, percent;
  };
  for (const Case c : {Case{10, 100, 100}, Case{10, 96, 96}, Case{10, 95, 95}, Case{10, 0, 0}}) {
    const Bytes f = block_frame(c.side_blocks, c.bright);
    const int32_t side = c.side_blocks * 11 + 5;
    EXPECT_EQ(calc_block_data_range(f.data(), side, side), c.percent) << c.bright;
  }
  // One block (16 x 16 frame, block from (2, 2)) of mean 240 whose absolute
  // deviations total exactly 604 is flat; at 605 it is not. Deviations: 60
  // pixels +5, one +2 (or +3), 58 pixels -5, two -6.
  for (const auto& [plus, percent] : {std::pair{2, 100}, std::pair{3, 0}}) {
    Bytes f(16 * 16, 240);
    for (int32_t i = 0; i < 121; ++i) {
      const int32_t d = i < 60 ? 5 : i == 60 ? plus : i < 119 ? -5 : -6;
      f[static_cast<size_t>(2 + i / 11) * 16 + 2 + i % 11] = static_cast<uint8_t>(240 + d);
    }
    EXPECT_EQ(calc_block_data_range(f.data(), 16, 16), percent) << 302 + plus;
  }
  // Under 16 pixels there is no whole block: 0, never a division by zero.
  const Bytes bright(15 * 40, 250);
  EXPECT_EQ(calc_block_data_range(bright.data(), 15, 40), 0);
  EXPECT_EQ(calc_block_data_range(bright.data(), 40, 15), 0);
}

TEST_F(SpdMask, FlatBrightFrameOnlyDecaysTheCounters) {
  const int32_t side = 115;
  for (const auto& [bright, decays] : {std::pair{96, true}, std::pair{95, false}}) {
    init(side, side);
    const Bytes dark(static_cast<size_t>(side) * side, 20);
    ASSERT_EQ(feed(dark, side, side), SPD_OK);  // the background
    std::memset(info_.counters, 3, static_cast<size_t>(side) * side);
    std::memset(info_.mask_image[0], 255, static_cast<size_t>(side) * side);
    ASSERT_EQ(feed(block_frame(10, bright), side, side), SPD_OK);
    if (decays) {
      EXPECT_EQ(info_.counters[0], 2);
      EXPECT_EQ(max_counter(), 2);
      EXPECT_EQ(info_.mask_image[0][0], 255) << "the mask keeps its last content";
    } else {
      // Processed: block borders are edges of the frame but not of the dark
      // background, so most counters fall and the mask is refreshed.
      EXPECT_LE(info_.counters[0], 2);
      EXPECT_EQ(info_.mask_image[0][0], info_.counters[0] != 0 ? 255 : 0);
    }
  }
}

// A dark square that stays in place on a frame whose texture moves.
Bytes textured_frame(int32_t w, int32_t h, int32_t shift, bool square) {
  Bytes f(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(((x + shift) / 3) % 2 == 0 ? 120 : 140);
  if (square)
    for (int32_t y = 16; y < 32; ++y)
      for (int32_t x = 16; x < 32; ++x) f[static_cast<size_t>(y) * w + x] = 250;
  return f;
}

TEST_F(SpdMask, CountersSaturateAtFiveAndStopAtZero) {
  const int32_t w = 48, h = 48;
  init(w, h);
  for (int32_t i = 0; i < 9; ++i) ASSERT_EQ(feed(textured_frame(w, h, 5 * i, true), w, h), SPD_OK);
  EXPECT_EQ(max_counter(), SPD_COUNTER_MAX);
  EXPECT_NE(info_.mask_image[16][16], 0) << "the square's corner is marked";
  // A uniform frame has no edges at all: every counter falls to 0 and stays.
  const Bytes flat(static_cast<size_t>(w) * h, 60);
  for (int32_t i = 0; i < 20; ++i) ASSERT_EQ(feed(flat, w, h), SPD_OK);
  EXPECT_EQ(max_counter(), 0);
  for (int32_t i = 0; i < w * h; ++i) ASSERT_EQ(info_.mask_image[0][i], 0);
}

TEST_F(SpdMask, BackgroundIsReplacedUpTo64ActiveCountersAndBlendedAbove) {
  const int32_t w = 20, h = 20;
  for (const auto& [active, blended] : {std::pair{64, false}, std::pair{65, true}}) {
    init(w, h);
    info_.width = w;
    info_.height = h;
    info_.frame_count = 2;
    info_.background = static_cast<uint8_t*>(KSAlloc(w * h));
    info_.frame = static_cast<uint8_t*>(KSAlloc(w * h));
    std::memset(info_.background, 10, w * h);
    std::memset(info_.frame, 200, w * h);
    std::memset(info_.counters, 0, w * h);
    std::memset(info_.counters, 1, static_cast<size_t>(active));
    spd_mask_end(&info_);
    EXPECT_EQ(info_.frame, nullptr);
    EXPECT_EQ(info_.background[0], blended ? 105 : 200);
    EXPECT_EQ(info_.frame_count, blended ? 2 : 1);
  }
}

TEST_F(SpdMask, BlendWeightsByFrameCount) {
  const uint8_t b[1] = {100}, f[1] = {200};
  struct Case {
    int32_t count, value;
  };
  for (const Case c : {Case{1, 100}, Case{2, 150}, Case{3, 166}, Case{4, 175}, Case{5, 160}}) {
    uint8_t out[1] = {0};
    spd_blend(b, f, c.count, out, 1);
    EXPECT_EQ(out[0], c.value) << c.count;
  }
}

TEST_F(SpdMask, RevocationOfKeypointsOnMarks) {
  G3ByteImage mask = G3CAllocByteImage(4, 3);
  ASSERT_NE(mask, nullptr);
  std::memset(mask[0], 255, 12);
  g3_features* set = g3_alloc_features(4);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(g3_revoke_features_by_spd_mask(mask, 4, 3, set), 0) << "empty set";
  // Keypoints at the given positions, each with angle 40.
  auto place = [set](std::initializer_list<std::pair<int32_t, int32_t>> points) {
    set->count = 0;
    for (const auto& [x, y] : points) {
      g3_keypoint& k = set->keypoints[set->count++];
      k.x = x;
      k.y = y;
      k.angle = 40;
    }
  };
  place({{0, 0}, {3, 2}, {1, 1}});
  EXPECT_EQ(g3_revoke_features_by_spd_mask(mask, 4, 3, set), 100);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(set->keypoints[i].angle, -1);

  // Unmarked and outside the mask: left alone.
  mask[1][1] = 0;
  place({{1, 1}, {4, 0}, {0, 3}, {-1, 0}});
  EXPECT_EQ(g3_revoke_features_by_spd_mask(mask, 4, 3, set), 0);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(set->keypoints[i].angle, 40);
  g3_free_features(set);
  G3FreeImage(mask);
}

TEST_F(SpdMask, PackAndUnpackRoundTripAnOddMask) {
  const int32_t w = 5, h = 3;  // 15 mask pixels: the last byte has one counter
  init(w, h);
  const Bytes frame(w * h, 77);
  ASSERT_EQ(feed(frame, w, h), SPD_OK);
  for (int32_t i = 0; i < w * h; ++i) info_.counters[i] = static_cast<uint8_t>(i % 6);
  info_.frame_count = 1;
  uint8_t* packed = nullptr;
  int32_t length = 0;
  ASSERT_EQ(pack_spd_mask_info(&info_, &packed, &length), SPD_OK);
  ASSERT_EQ(length, 6 + 15 + 8);
  EXPECT_EQ(packed[0], 1);
  EXPECT_EQ(packed[6 + 15], 0x01) << "counters 0 and 1, high nibble first";
  EXPECT_EQ(packed[length - 1] & 0x0f, 0) << "the odd pixel leaves the low nibble 0";

  spd_mask_info copy{};
  ASSERT_EQ(spd_mask_info_init(&copy, w, h, option_.get()), SPD_OK);
  ASSERT_EQ(unpack_spd_mask_info(packed, length, &copy), SPD_OK);
  EXPECT_EQ(std::memcmp(copy.counters, info_.counters, w * h), 0);
  EXPECT_EQ(std::memcmp(copy.background, info_.background, w * h), 0);
  EXPECT_EQ(copy.frame_count, 1);

  // Refused: truncated, another background length, no record; a leading 0
  // is an empty record.
  const uint8_t before = copy.counters[1];
  EXPECT_EQ(unpack_spd_mask_info(packed, length - 1, &copy), SPD_BAD_RECORD);
  Bytes other(packed, packed + length);
  other[2] = 14;
  EXPECT_EQ(unpack_spd_mask_info(other.data(), length, &copy), SPD_BAD_RECORD);
  EXPECT_EQ(unpack_spd_mask_info(nullptr, length, &copy), SPD_BAD_RECORD);
  EXPECT_EQ(unpack_spd_mask_info(packed, length, nullptr), SPD_BAD_RECORD);
  other[0] = 0;
  EXPECT_EQ(unpack_spd_mask_info(other.data(), length, &copy), SPD_OK);
  EXPECT_EQ(copy.counters[1], before);
  spd_mask_info_uninit(&copy);
  EXPECT_EQ(unpack_spd_mask_info(packed, length, &copy), SPD_BAD_RECORD) << "not initialised";
  KSFree(packed);
}

TEST_F(SpdMask, FrameOfAnotherGeometryIsRefused) {
  init(30, 30);
  const Bytes frame(31 * 30, 80);
  EXPECT_EQ(feed(frame, 31, 30), SPD_NOT_READY);
  EXPECT_EQ(info_.background, nullptr);
}

}  // namespace
