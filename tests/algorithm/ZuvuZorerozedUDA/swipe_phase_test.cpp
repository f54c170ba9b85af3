// Swipe-touch enrolment: which frames a phase keeps, what a finished phase
// earns, and whole enrolments from generated swipes.
#include "G3Matcher/kernel/g3_enroll.h"
#include "ZuvuZorerozedUDA/g3_swipe_state.h"
#include "api_support.h"
#include "qm_lib/qm_lib.h"

#include <cstring>
#include <string>

namespace {

using Frames = std::vector<SimFingerprintImage::SwipeFrame>;

constexpr int kW = 120, kH = 25;

class SwipePhase : public g3test::ApiTest {
 protected:
  void SetUp() override { open(29); }

  _enroll_context_* start() {
    _enroll_context_* c = enroll_init();
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(set_enroll_context(c, 1200, 5), 0);
    return c;
  }
  static int32_t feed(_enroll_context_* c, const std::vector<uint8_t>& pixels) {
    return swipe_touch_enroll(pixels.data(), kW, kH, c);
  }
  static int32_t lift(_enroll_context_* c) { return swipe_touch_enroll(nullptr, kW, kH, c); }
  static Frames swipe(uint64_t finger, int k, int frames = 16, std::vector<int> gaps = {},
                      double noise = 5.0) {
    SimFingerprintImage::SwipeOptions so;
    so.width = kW;
    so.height = kH;
    so.frames = frames;
    so.startX = (k % 3 - 1) * 8.0;
    so.startY = -30.0;
    so.stepY = 4.0;
    so.gaps = std::move(gaps);
    so.look.elastic = 0.5;
    so.look.noise = noise;
    so.look.noiseSeed = 300 + static_cast<uint64_t>(k);
    return SimFingerprintImage(finger).swipe(so);
  }
  static g3_phase_state& phase(_enroll_context_* c) { return *phase_state_of(c); }
};

TEST_F(SwipePhase, EntryRefusesBadContextsAndStates) {
  _enroll_context_* c = start();
  const Frames frames = swipe(1, 0, 1);
  EXPECT_EQ(swipe_touch_enroll(frames[0].pixels.data(), kW, kH, nullptr), G3_ERR_NULL_ARGUMENT);
  c->magic = 0;
  EXPECT_EQ(feed(c, frames[0].pixels), G3_ERR_BAD_FORMAT);
  c->magic = G3_ENROLL_CONTEXT_MAGIC;
  g_g3_algo_api_state = G3_STATE_READY;
  EXPECT_EQ(feed(c, frames[0].pixels), G3_ERR_WRONG_STATE);
  g_g3_algo_api_state = G3_STATE_ENROLLING;
  EXPECT_EQ(enroll_uninit(c), 0);
}

// A full phase takes no more frames, and the frame list never grows past
// its capacity whatever the phase limit says.
TEST_F(SwipePhase, FullPhaseOrFullListRefusesTheFrame) {
  g3test::LeakCheck leaks;
  _enroll_context_* c = start();
  const int32_t capacity = c->environment->capacity;
  // Finger-off frames, each with its own noise: nothing to track, all kept.
  std::vector<int> all(static_cast<size_t>(capacity + 1));
  for (int i = 0; i <= capacity; ++i) all[static_cast<size_t>(i)] = i;
  const Frames blank = swipe(1, 0, capacity + 1, all);
  phase(c).phase_frames = 50;
  EXPECT_EQ(feed(c, blank[0].pixels), G3_PHASE_FRAME_NOT_KEPT);
  EXPECT_EQ(c->environment->image_count, 0);

  phase(c).phase_frames = 0;
  c->phase_settings[G3_PH_MAX_FRAMES] = 1000;
  for (int32_t i = 0; i < capacity; ++i)
    EXPECT_EQ(feed(c, blank[static_cast<size_t>(i)].pixels), G3_PHASE_FRAME_KEPT) << i;
  EXPECT_EQ(feed(c, blank[static_cast<size_t>(capacity)].pixels), G3_PHASE_FRAME_NOT_KEPT);
  EXPECT_EQ(c->environment->image_count, capacity);
  EXPECT_EQ(enroll_uninit(c), 0);
}

// A frame that scores above phase_add_score is refused only when it moved
// at most phase_min_shift pixels on both axes.
TEST_F(SwipePhase, FrameIsKeptOnlyWhenTheFingerMoved) {
  g3test::LeakCheck leaks;
  struct Case {
    int dx, dy;
    int32_t rc;
  } cases[] = {{1, -2, G3_PHASE_FRAME_NOT_KEPT}, {3, 0, G3_PHASE_FRAME_KEPT}, {0, 3, G3_PHASE_FRAME_KEPT}};
  const Frames frames = swipe(2, 0, 1);
  for (const Case& k : cases) {
    _enroll_context_* c = start();
    ASSERT_EQ(feed(c, frames[0].pixels), G3_PHASE_FRAME_KEPT);
    // The previous frame's features, as if the finger had stood (dx, dy) away.
    qm_shift_feature(reinterpret_cast<qm_features*>(c->environment->quick_features), -k.dx, -k.dy);
    EXPECT_EQ(feed(c, frames[0].pixels), k.rc) << k.dx << "," << k.dy;
    EXPECT_GT(phase(c).phase_qm_score, 130);
    EXPECT_EQ(phase(c).phase_dx, k.dx);
    // A kept frame's dy is replaced by the travel measure.
    if (k.rc == G3_PHASE_FRAME_NOT_KEPT) {
      EXPECT_EQ(phase(c).phase_dy, k.dy);
    }
    EXPECT_EQ(enroll_uninit(c), 0);
  }
}

TEST_F(SwipePhase, FinishedPhaseEarnsByFramesAndTravel) {
  const int32_t settings[5] = {130, 2, 50, 100, 10};
  struct Case {
    int32_t frames, start, travel, redundancy, rc_in;
    int32_t percent, rc;
  } cases[] = {
      {1, 10, 80, 0, G3_PHASE_ADDED, 14, G3_PHASE_ADDED},             // one frame: 4
      {11, 0, 50, 0, G3_PHASE_ADDED, 17, G3_PHASE_ADDED},             // 34 x 50 / 100
      {11, 0, 50, 60, G3_PHASE_ADDED_REDUNDANT, 6, G3_PHASE_ADDED_REDUNDANT},  // 17 x 40 / 100
      {5, 20, 50, 0, G3_PHASE_ADDED, 37, G3_PHASE_FEW_FRAMES},        // few frames
      {20, 10, 500, 0, G3_PHASE_ADDED, 44, G3_PHASE_ADDED},           // travel capped at full
      {20, 80, 100, 0, G3_PHASE_ADDED, 100, G3_ENROLL_COMPLETE},      // never above 100
  };
  for (const Case& k : cases) {
    int32_t rc = k.rc_in;
    EXPECT_EQ(swipe_phase_percentage(settings, k.frames, k.start, k.travel, k.redundancy, &rc), k.percent)
        << k.frames << " frames, travel " << k.travel;
    EXPECT_EQ(rc, k.rc);
  }
}

TEST_F(SwipePhase, RedundancyFigure) {
  struct Case {
    int32_t score, keypoints, figure;
  } cases[] = {{30000, 3000, 7}, {500, 100, 5}, {4000, 2000, 2}, {70000, 7000, 5}, {900, 0, 0}};
  for (const Case& k : cases)
    EXPECT_EQ(phase_redundancy_figure(k.score, k.keypoints), k.figure) << k.score << "/" << k.keypoints;
}

// One kept frame in the first phase adds exactly 4 percent.
TEST_F(SwipePhase, SingleFramePhaseAddsFour) {
  g3test::LeakCheck leaks;
  _enroll_context_* c = start();
  const Frames frames = swipe(3, 0, 1);
  ASSERT_EQ(feed(c, frames[0].pixels), G3_PHASE_FRAME_KEPT);
  EXPECT_EQ(lift(c), G3_PHASE_ADDED);
  EXPECT_EQ(phase(c).percent, 4);
  EXPECT_EQ(phase(c).phase_frames, 0);
  EXPECT_EQ(phase(c).total_frames, 1);
  EXPECT_EQ(c->environment->image_count, 0);
  EXPECT_EQ(c->environment->quick_features, nullptr);
  int32_t value = 0;
  EXPECT_EQ(get_enroll_context(c, 1258, &value), 0);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(enroll_uninit(c), 0);
}

// Once a template exists, a finger-off with no stored frame adds nothing:
// 3005, the percentage as it was, the phase reset.
TEST_F(SwipePhase, PhaseWithoutUsableFramesKeepsThePercentage) {
  g3test::LeakCheck leaks;
  _enroll_context_* c = start();
  for (const auto& f : swipe(4, 0)) feed(c, f.pixels);
  ASSERT_GE(lift(c), G3_PHASE_ADDED);
  ASSERT_NE(c->environment->template_features, nullptr);
  const int32_t before = phase(c).percent;
  EXPECT_EQ(lift(c), G3_PHASE_FEW_FRAMES);
  EXPECT_EQ(phase(c).percent, before);
  EXPECT_EQ(phase(c).phase_frames, 0);
  EXPECT_EQ(c->environment->image_count, 0);
  EXPECT_EQ(enroll_uninit(c), 0);
}

TEST_F(SwipePhase, GeneratedSwipesCompleteAnEnrolment) {
  g3test::LeakCheck leaks;
  _enroll_context_* c = start();
  int32_t rc = 0, last = 0;
  int phases = 0;
  for (int k = 0; k < 12 && rc != G3_ENROLL_COMPLETE; ++k, ++phases) {
    for (const auto& f : swipe(5, k)) {
      const int32_t kept = feed(c, f.pixels);
      ASSERT_TRUE(kept == G3_PHASE_FRAME_KEPT || kept == G3_PHASE_FRAME_NOT_KEPT) << kept;
    }
    rc = lift(c);
    ASSERT_GE(rc, 0) << "phase " << k;
    EXPECT_GE(phase(c).percent, last);
    EXPECT_LE(phase(c).percent, 100);
    last = phase(c).percent;
  }
  EXPECT_EQ(rc, G3_ENROLL_COMPLETE);
  EXPECT_EQ(g_g3_algo_api_state, G3_STATE_ENROLL_DONE);
  uint32_t length = 0;
  EXPECT_NE(get_enroll_template(c, &length), nullptr);
  EXPECT_EQ(enroll_uninit(c), 0);
}

}  // namespace
