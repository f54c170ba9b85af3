// The older background map: geometry, the frame weight, the counters of
// the map, the always-blended background, revocation by counter, and a
// generated series with a static artefact.
#include "spd_mask/g3_spd.h"

#include "artefact_marks.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct OptionDeleter {
  void operator()(g3_option* o) const { g3_free_option(o); }
};

class G3Spd : public ::testing::Test {
 protected:
  void SetUp() override {
    option_.reset(g3_alloc_option());
    ASSERT_NE(option_, nullptr);
  }
  void TearDown() override { g3_spd_info_uninit(&info_); }

  // Hands a copy of the raw frame to the record and runs one update; the
  // finder's result.
  int32_t feed(const Bytes& frame, int32_t w, int32_t h) {
    info_.frame = G3AllocByteImage(w, h);
    std::memcpy(info_.frame[0], frame.data(), frame.size());
    info_.width = w;
    info_.height = h;
    g3_spd_begin(&info_, 0, option_.get());
    const int32_t rc = g3_spd_finder(&info_, option_.get());
    g3_spd_end(&info_);
    return rc;
  }

  std::unique_ptr<g3_option, OptionDeleter> option_;
  g3_spd_info info_{};
};

TEST_F(G3Spd, MapHasTheExtendedScaledSize) {
  struct Case {
    int32_t extend, width, height;
  };
  // 100 x 80 at 1.75; extension 23 adds 2 columns and 3 rows on each side:
  // 104 x 86 -> 182 x 150.5, rounded away from zero.
  for (const Case c : {Case{0, 175, 140}, Case{23, 182, 151}, Case{-23, 175, 140}}) {
    option_->border_extend = c.extend;
    int32_t w = 100, h = 80;
    calc_extend_width_height(&w, &h, option_.get());
    calc_resample_width_height(&w, &h, option_.get());
    EXPECT_EQ(w, c.width) << c.extend;
    EXPECT_EQ(h, c.height) << c.extend;
    G3ByteImage map = g3_spd_info_init(&info_, 100, 80, option_.get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(info_.map_width, c.width);
    EXPECT_EQ(info_.map_height, c.height);
    for (int32_t i = 0; i < c.width * c.height; ++i) ASSERT_EQ(map[0][i], 0);
  }
}

TEST_F(G3Spd, CountersSaturateAtFourAndStopAtZero) {
  option_->resample_scale = 1024;
  option_->border_extend = 11;  // one column and one row of margin
  ASSERT_NE(g3_spd_info_init(&info_, 4, 3, option_.get()), nullptr);
  ASSERT_EQ(info_.map_width, 6);
  ASSERT_EQ(info_.map_height, 5);
  G3ByteImage set = G3AllocByteImage(4, 3);
  std::memset(set[0], 255, 12);
  for (int32_t i = 0; i < 6; ++i) add_to_spd_map(set, 4, 3, &info_);
  EXPECT_EQ(info_.map[1][1], 4);
  EXPECT_EQ(info_.map[3][4], 4);
  EXPECT_EQ(info_.map[0][0], 0) << "the margin is not a working pixel";
  EXPECT_EQ(info_.map[4][5], 0);
  set[1][2] = 0;
  add_to_spd_map(set, 4, 3, &info_);
  EXPECT_EQ(info_.map[2][3], 3);
  std::memset(set[0], 0, 12);
  for (int32_t i = 0; i < 6; ++i) add_to_spd_map(set, 4, 3, &info_);
  for (int32_t i = 0; i < 30; ++i) ASSERT_EQ(info_.map[0][i], 0) << i;
  // A working size larger than the map's is cut at the map's last entry.
  G3ByteImage large = G3CAllocByteImage(9, 9);
  std::memset(large[0], 255, 81);
  add_to_spd_map(large, 9, 9, &info_);
  EXPECT_EQ(info_.map[4][5], 1);
  EXPECT_EQ(info_.map[0][0], 0);
  G3FreeImage(large);
  G3FreeImage(set);
}

// The first frame becomes the background, later ones are pending until the
// end blends them in; the weight climbs to 3. A frame of another size is
// dropped.
TEST_F(G3Spd, FramesBecomeBackgroundThenBlendWithGrowingWeight) {
  option_->resample_scale = 1024;
  const int32_t w = 20, h = 20;
  ASSERT_NE(g3_spd_info_init(&info_, w, h, option_.get()), nullptr);
  struct Step {
    uint8_t value;
    uint8_t count;
    uint8_t background;
  };
  // 100; (100 + 200) / 2; (2 x 150 + 30) / 3; (2 x 110 + 0) / 3.
  for (const Step s : {Step{100, 1, 100}, Step{200, 2, 150}, Step{30, 3, 110}, Step{0, 3, 73}}) {
    feed(Bytes(w * h, s.value), w, h);
    EXPECT_EQ(info_.frame_count, s.count) << int(s.value);
    EXPECT_EQ(info_.background[0][0], s.background) << int(s.value);
    EXPECT_EQ(info_.frame, nullptr);
  }
  EXPECT_EQ(feed(Bytes((w + 1) * h, 250), w + 1, h), 0);
  EXPECT_EQ(info_.frame, nullptr);
  EXPECT_EQ(info_.background[0][0], 73);
  // A new map for the same geometry keeps the background; another drops it.
  ASSERT_NE(g3_spd_info_init(&info_, w, h, option_.get()), nullptr);
  EXPECT_NE(info_.background, nullptr);
  ASSERT_NE(g3_spd_info_init(&info_, w + 4, h, option_.get()), nullptr);
  EXPECT_EQ(info_.background, nullptr);
}

TEST_F(G3Spd, RevokesKeypointsFromTheRadiusUp) {
  option_->resample_scale = 1024;
  ASSERT_NE(g3_spd_info_init(&info_, 4, 1, option_.get()), nullptr);
  const uint8_t entries[4] = {0, 1, 2, 4};
  std::memcpy(info_.map[0], entries, 4);
  g3_features* set = g3_alloc_features(6);
  ASSERT_NE(set, nullptr);
  g3_spd_revoke(&info_, set, option_.get());
  EXPECT_EQ(info_.revoked_percent, 0) << "empty set";
  const int32_t xs[6] = {0, 1, 2, 3, 4, -1};
  for (int32_t i = 0; i < 6; ++i) {
    set->keypoints[i].x = xs[i];
    set->keypoints[i].y = 0;
    set->keypoints[i].angle = 40;
  }
  set->count = 6;
  ASSERT_EQ(option_->fixed_pattern_radius, 2);
  g3_spd_revoke(&info_, set, option_.get());
  EXPECT_EQ(info_.revoked_percent, 33);
  const int16_t angles[6] = {40, 40, -1, -1, 40, 40};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(set->keypoints[i].angle, angles[i]) << i;
  g3_free_features(set);
}

// A static scratch over a moving finger: the scratch reaches the revoking
// counter, the ridges away from it do not.
TEST_F(G3Spd, StaticScratchIsCountedAndMovingRidgesAreNot) {
  const SimFingerprintImage finger(11);
  for (const auto kind : {SimArtefactSeries::Kind::Scratch, SimArtefactSeries::Kind::Dots}) {
    g3_spd_info_uninit(&info_);
    info_ = g3_spd_info{};
    const SimArtefactSeries s = SimArtefactSeries::make(finger, 96, 80, 8, kind, 5);
    ASSERT_NE(g3_spd_info_init(&info_, s.width, s.height, option_.get()), nullptr);
    for (const Bytes& f : s.frames) feed(f, s.width, s.height);
    // The entries that revoke, as a mask.
    std::vector<uint8_t> counted(static_cast<size_t>(info_.map_width) * info_.map_height);
    for (size_t i = 0; i < counted.size(); ++i)
      counted[i] = info_.map[0][i] >= option_->fixed_pattern_radius ? 1 : 0;
    const spdtest::Marks m = spdtest::measure(s, counted.data(), info_.map_width, info_.map_height);
    std::printf("artefact %d: %.3f of it counted, %.3f of the rest\n", static_cast<int>(kind), m.on,
                m.off);
    EXPECT_GT(m.on, 0.6);
    EXPECT_LT(m.off, 0.05);
  }
}

}  // namespace
