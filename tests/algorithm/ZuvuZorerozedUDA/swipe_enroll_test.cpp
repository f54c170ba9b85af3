// Swipe enrolment through enroll_ex: frame tracking and selection, the
// offset table, roll-back of a swipe that was too fast, the swipe chain, and
// whole enrolments from generated swipes.
#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_match.h"
#include "ZuvuZorerozedUDA/g3_swipe_state.h"
#include "api_support.h"
#include "g3_extract/g3_extract.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using g3test::Bytes;
using g3test::LogCapture;
using Frames = std::vector<SimFingerprintImage::SwipeFrame>;

constexpr int kW = 120, kH = 25;

// Captured lines holding the log code.
int lines_with(const LogCapture& log, const std::string& code) {
  const auto texts = log.texts();
  return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&code](const std::string& t) {
    return t.find(code) != std::string::npos;
  }));
}

class SwipeEnrol : public g3test::ApiTest {
 protected:
  void SetUp() override { open(29); }

  _enroll_context_* start(uint32_t method) {
    _enroll_context_* c = enroll_init();
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(set_enroll_context(c, 1200, method), 0);
    return c;
  }
  int32_t frame(_enroll_context_* c, const Bytes& pixels) {
    return enroll_ex(pixels.data(), kW, kH, c, &o.percentage, map_w, map_h, &o.x, &o.y, &o.quick,
                     &o.direction, &o.engine);
  }
  int32_t end(_enroll_context_* c) {
    return enroll_ex(nullptr, kW, kH, c, &o.percentage, map_w, map_h, &o.x, &o.y, &o.quick,
                     &o.direction, &o.engine);
  }
  // Swipe k of a finger: frames sliding down the master by `step` rows.
  Frames swipe(uint64_t finger, int k, int frames = 24, double step = 3.0) const {
    SimFingerprintImage::SwipeOptions so;
    so.width = kW;
    so.height = kH;
    so.frames = frames;
    so.startX = (k % 3 - 1) * 8.0;
    so.startY = -36.0;
    so.stepY = step;
    so.look.elastic = 0.5;
    so.look.noise = 5.0;
    so.look.noiseSeed = 100 + static_cast<uint64_t>(k);
    return SimFingerprintImage(finger).swipe(so);
  }
  // Feeds a swipe and its end; the codes of the frames and of the end.
  std::vector<int32_t> run(_enroll_context_* c, const Frames& frames) {
    std::vector<int32_t> codes;
    for (const auto& f : frames) {
      codes.push_back(frame(c, f.pixels));
      if (codes.back() < 0 && codes.back() != G3_ENROLL_REDUNDANT && codes.back() != G3_SWIPE_TOO_FAST)
        return codes;
    }
    codes.push_back(end(c));
    return codes;
  }
  // Swipes until the enrolment completes; the number of swipes, 0 if never.
  int enrol(_enroll_context_* c, uint64_t finger, int limit = 12) {
    for (int k = 0; k < limit; ++k) {
      const std::vector<int32_t> codes = run(c, swipe(finger, k));
      if (codes.back() == G3_ENROLL_COMPLETE) return k + 1;
      EXPECT_GE(codes.back(), 0) << "swipe " << k;
      if (codes.back() < 0 && codes.back() != G3_ENROLL_REDUNDANT && codes.back() != G3_SWIPE_TOO_FAST)
        return 0;
    }
    return 0;
  }

  g3test::ApiTest::Outputs o;
  int32_t map_w = 200, map_h = 200;
};

TEST_F(SwipeEnrol, FirstFrameIsBufferedWhileAnythingRemains) {
  g3test::LeakCheck leaks;
  _enroll_context_* c = start(4);
  ASSERT_EQ(set_enroll_context(c, 1215, 1), 0);
  const Frames frames = swipe(1, 0, 2);
  EXPECT_EQ(frame(c, frames[0].pixels), G3_ENROLL_ACCEPTED);
  EXPECT_EQ(c->environment->image_count, 1);
  EXPECT_EQ(c->remaining, 0);
  EXPECT_EQ(o.percentage, 100);  // the capacity of one is reached
  EXPECT_EQ(enroll_uninit(c), 0);
}

// A frame that scores well at zero offset shows the finger standing still:
// it is skipped with the last percentage.
TEST_F(SwipeEnrol, StandingFrameIsSkippedWithTheLastPercentage) {
  g3test::LeakCheck leaks;
  _enroll_context_* c = start(4);
  const Frames frames = swipe(1, 0, 2);
  ASSERT_EQ(frame(c, frames[0].pixels), G3_ENROLL_ACCEPTED);
  const int32_t reported = o.percentage;
  g_last_percentage = 41;
  EXPECT_EQ(frame(c, frames[0].pixels), G3_SWIPE_IMAGE_SKIPPED);
  EXPECT_GE(o.quick, 25u);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
  EXPECT_EQ(o.percentage, 41);
  EXPECT_EQ(c->environment->image_count, 1);
  EXPECT_GE(reported, 0);
  EXPECT_EQ(enroll_uninit(c), 0);
}

TEST_F(SwipeEnrol, FullOffsetTableSkipsTheOffsetTest) {
  _enroll_context_* c = start(4);
  ASSERT_EQ(set_enroll_context(c, 1245, 1), 0);  // tolerance
  ASSERT_EQ(set_enroll_context(c, 1249, 9), 0);  // redundancy tests allowed
  const Frames frames = swipe(1, 0, 3);
  ASSERT_EQ(frame(c, frames[0].pixels), G3_ENROLL_ACCEPTED);
  swipe_state_of(c)->offset_count = 200;
  LogCapture log;
  g_log_level = 3;
  const int32_t rc = frame(c, frames[1].pixels);
  EXPECT_EQ(lines_with(log, "] 9938NFF==>over size"), 1);
  EXPECT_NE(rc, G3_SWIPE_IMAGE_REDUNDANT);
  EXPECT_EQ(swipe_state_of(c)->offset_count, 200);
  EXPECT_EQ(enroll_uninit(c), 0);
}

// A swipe whose frames mostly cannot be tracked is too fast (-9); with
// roll-back on, its end restores the map, the remaining count and the
// percentage of the last good swipe, and reports -8.
TEST_F(SwipeEnrol, TooFastSwipeRollsBack) {
  g3test::LeakCheck leaks;
  _enroll_context_* c = start(3);
  ASSERT_EQ(set_enroll_context(c, 1242, 1), 0);
  const std::vector<int32_t> good = run(c, swipe(1, 0));
  ASSERT_EQ(good.back(), G3_SWIPE_PHASE_DONE);
  const int32_t remaining = c->remaining, percentage = o.percentage;
  const g3_swipe_maps* maps = swipe_state_of(c)->maps;
  const std::vector<uint8_t> map(maps->map, maps->map + map_w * map_h);

  const std::vector<int32_t> fast = run(c, swipe(1, 1, 8, 30.0));
  EXPECT_NE(std::find(fast.begin(), fast.end(), G3_SWIPE_TOO_FAST), fast.end());
  EXPECT_EQ(fast.back(), G3_ENROLL_REDUNDANT);
  EXPECT_EQ(c->remaining, remaining);
  EXPECT_EQ(o.percentage, percentage);
  EXPECT_TRUE(std::equal(map.begin(), map.end(), maps->map));
  EXPECT_EQ(c->environment->image_count, 0);
  EXPECT_EQ(enroll_uninit(c), 0);
}

TEST_F(SwipeEnrol, AtMostFiftyFramesEnterTheChain) {
  _enroll_context_* c = start(4);
  ASSERT_EQ(set_enroll_context(c, 1238, 1), 0);  // buffer feature sets
  ASSERT_EQ(set_enroll_context(c, 1244, 1), 0);  // chain the swipe
  ASSERT_EQ(set_enroll_context(c, 1236, 0), 0);  // keep every moving frame
  LogCapture log;
  g_log_level = 3;
  const std::vector<int32_t> codes = run(c, swipe(2, 0, 60, 1.0));
  EXPECT_EQ(codes.back(), G3_SWIPE_PHASE_DONE);
  EXPECT_GT(lines_with(log, "] 9938G05==>append"), 50);
  EXPECT_EQ(lines_with(log, "] 9938LFF==>"), 50);
  EXPECT_NE(c->environment->chain_template, nullptr);
  EXPECT_EQ(enroll_uninit(c), 0);
}

TEST_F(SwipeEnrol, GuardsOfTheMapAndOfThePhaseTravel) {
  _enroll_context_* c = start(4);
  const Frames frames = swipe(1, 0, 1);
  struct Case {
    int w, h;
  } maps[] = {{0, 0}, {kW - 1, 200}, {200, kH - 1}};
  for (const Case& m : maps) {
    map_w = m.w;
    map_h = m.h;
    EXPECT_EQ(frame(c, frames[0].pixels), G3_ERR_BAD_PARAMETER) << m.w << "x" << m.h;
  }
  EXPECT_EQ(set_enroll_context(c, 1262, 0), G3_ERR_CONTEXT_ID);
  EXPECT_EQ(c->phase_settings[G3_PH_FULL_TRAVEL], 0);
  EXPECT_EQ(set_enroll_context(c, 1262, 60), 0);
  EXPECT_EQ(c->phase_settings[G3_PH_FULL_TRAVEL], 60);
  EXPECT_EQ(enroll_uninit(c), 0);
}

// Whole enrolments: methods 3 and 4 complete from generated swipes, and
// method 1 takes the swipe path too.
TEST_F(SwipeEnrol, GeneratedSwipesCompleteAnEnrolment) {
  for (uint32_t method : {3u, 4u, 1u}) {
    SCOPED_TRACE("method " + std::to_string(method));
    g3test::LeakCheck leaks;
    _enroll_context_* c = start(method);
    if (method == 1) {
      ASSERT_EQ(set_enroll_context(c, 1215, 40), 0);
    }
    const int swipes = enrol(c, 3);
    EXPECT_GT(swipes, 0);
    EXPECT_EQ(o.percentage, 100);
    EXPECT_EQ(g_g3_algo_api_state, G3_STATE_ENROLL_DONE);
    uint32_t length = 0;
    EXPECT_NE(get_enroll_template(c, &length), nullptr);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(enroll_uninit(c), 0);
  }
}

// The template of a swipe enrolment recognises fresh frames of the same
// finger and none of another.
TEST_F(SwipeEnrol, SwipeTemplateMatchesItsOwnFingerOnly) {
  _enroll_context_* c = start(4);
  ASSERT_GT(enrol(c, 5), 0);
  const g3_enroll_features* templ = c->environment->template_features;
  ASSERT_NE(templ, nullptr);
  int same = 0, other = 0, tried = 0;
  for (uint64_t finger : {5u, 6u}) {
    for (const auto& f : swipe(finger, 7, 24, 4.0)) {
      g3_features* probe = nullptr;
      G3ByteImage image = G3AllocByteImage(kW, kH);
      std::copy(f.pixels.begin(), f.pixels.end(), image[0]);
      ASSERT_EQ(g3_extract(image, kW, kH, &probe, g_opt), 0);
      G3FreeImage(image);
      int32_t score = 0;
      ASSERT_EQ(g3_match_enroll(templ, probe, nullptr, g_opt, &score), 0);
      g3_free_features(probe);
      const bool accepted = score >= g_learning_policy[0];
      if (finger == 5) {
        ++tried;
        same += accepted;
      } else {
        other += accepted;
      }
    }
  }
  std::printf("swipe template: %d of %d fresh frames of the finger accepted\n", same, tried);
  RecordProperty("same_finger_accepted", same);
  RecordProperty("same_finger_frames", tried);
  EXPECT_GT(2 * same, tried);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(enroll_uninit(c), 0);
}

}  // namespace
