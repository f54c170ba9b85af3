// Swipe coverage maps (painting, clamping and clipping) and frame chaining
// (when a chain opens, stays open and closes).
#include "G3Matcher/kernel/g3_swipe.h"

#include "G3Matcher/kernel/g3_match_util.h"
#include "g3_test_support.h"
#include "match_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using g3test::FeaturesPtr;

struct Map {
  int w, h;
  std::vector<uint8_t> bytes;
  Map(int width, int height) : w(width), h(height), bytes(static_cast<size_t>(width * height)) {}
  int painted_in(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += bytes[static_cast<size_t>(y * w + x)] == 255;
    return n;
  }
};

TEST(SwipeMap, AreaPaintsOnlyInsideTheMap) {
  struct Case {
    int x0, y0, x1, y1, painted;
  } cases[] = {
      {2, 1, 6, 3, 8},      // plain rectangle
      {6, 1, 6, 3, 0},      // x0 == x1: nothing
      {7, 1, 3, 3, 0},      // x0 > x1: nothing
      {-4, -2, 2, 1, 2},    // clipped at the top-left corner
      {8, 4, 40, 40, 4},    // clipped at the bottom-right corner
      {-9, -9, -1, -1, 0},  // wholly outside
  };
  for (const Case& c : cases) {
    Map m(10, 6);
    m.bytes[0] = 255;  // an existing mark is counted too
    const int before = c.x0 <= 0 && c.y0 <= 0 && c.x1 > 0 && c.y1 > 0 ? 0 : 1;
    EXPECT_EQ(map_area(m.bytes.data(), m.w, m.h, c.x0, c.y0, c.x1, c.y1), c.painted + before)
        << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  }
}

TEST(SwipeMap, PaintersClampTheirPositionAndReportIt) {
  {  // v1 clamps y into the map, and to 0 for a frame taller than the map.
    Map m(20, 10);
    int32_t x = 2, y = 8;
    EXPECT_EQ(g3_swipe_enroll_area_v1(m.bytes.data(), 20, 10, 4, 3, &x, &y), 12);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(m.painted_in(2, 7, 6, 10), 12);
    Map tall(20, 10);
    x = 18, y = 5;
    EXPECT_EQ(g3_swipe_enroll_area_v1(tall.bytes.data(), 20, 10, 4, 30, &x, &y), 2 * 10);
    EXPECT_EQ(y, 0);
  }
  {  // v2 clamps both offsets to +-(W - w) / 2 and +-(H - h) / 2.
    struct Case {
      int dx, dy, want_dx, want_dy;
    } cases[] = {{100, -100, 8, -3}, {-100, 2, -8, 2}, {1, 1, 1, 1}};
    for (const Case& c : cases) {
      Map m(20, 10);
      int32_t dx = c.dx, dy = c.dy;
      EXPECT_EQ(g3_swipe_enroll_area_v2(m.bytes.data(), 20, 10, 4, 3, &dx, &dy), 12);
      EXPECT_EQ(dx, c.want_dx);
      EXPECT_EQ(dy, c.want_dy);
      EXPECT_EQ(m.painted_in(8 + dx, 3 + dy, 12 + dx, 6 + dy), 12);
    }
  }
  {  // fill paints a full-height band and reports the room left below a frame.
    Map m(20, 10);
    int32_t value = 0;
    EXPECT_EQ(g3_swipe_enroll_area_fill(m.bytes.data(), 20, 10, 3, 4, 18, &value), 2 * 10);
    EXPECT_EQ(value, 6);
  }
}

TEST(SwipeChain, TransformsCompose) {
  struct Case {
    int acc_rotation, acc_dx, acc_dy, rotation, dx, dy;
    int want_rotation, want_dx, want_dy;
  } cases[] = {
      {350, 0, 0, 20, 0, 0, 10, 0, 0},
      {0, 5, -2, 0, 3, 4, 0, 8, 2},
      {90, 0, 0, 0, 10, 0, 90, 0, -10},  // the new offset turns by -90 degrees
      {10, 0, 0, -30, 0, 0, 340, 0, 0},
  };
  for (const Case& c : cases) {
    g3_match_detail acc{}, d{};
    acc.rotation = static_cast<int16_t>(c.acc_rotation);
    acc.dx = static_cast<int16_t>(c.acc_dx);
    acc.dy = static_cast<int16_t>(c.acc_dy);
    d.rotation = static_cast<int16_t>(c.rotation);
    d.dx = static_cast<int16_t>(c.dx);
    d.dy = static_cast<int16_t>(c.dy);
    merge_match_detail(&acc, &d);
    EXPECT_EQ(acc.rotation, c.want_rotation) << c.acc_rotation << "+" << c.rotation;
    EXPECT_EQ(acc.dx, c.want_dx);
    EXPECT_EQ(acc.dy, c.want_dy);
  }
}

struct EnvFree {
  void operator()(g3_enroll_environment* e) const {
    g3_free_enroll_feature(e->template_features);
    g3_free_enroll_environment(e);
  }
};

// Frames of two hand-built fingers: consecutive frames of one finger are
// the same keypoints moved a few pixels.
class SwipeChainFrames : public ::testing::Test {
 protected:
  FeaturesPtr frame(uint32_t finger, int shift) {
    FeaturesPtr f = g3test::make_print(45, finger);
    g3_shift_feature(f.get(), -shift, -2 * shift);
    return f;
  }
  g3test::OptionPtr option = g3test::default_option();
};

// A chain opens at the first strong pair, stays open while frames keep
// scoring and closes at the first weaker frame; a weak frame with no chain
// open gives 5.
TEST_F(SwipeChainFrames, OpensAndClosesAsFramesScore) {
  g3test::LeakCheck leaks;
  std::unique_ptr<g3_enroll_environment, EnvFree> env(g3_enroll_init2());
  struct Step {
    uint32_t finger;
    int shift;
    int32_t rc;
    bool open;
    int views;
  } steps[] = {
      {1, 0, 0, false, 0},  // first frame: kept as the previous one
      {1, 2, 0, true, 1},   // strong: the chain opens on a new view
      {1, 4, 0, true, 1},   // strong: it stays open
      {2, 0, 0, false, 1},  // another finger: it closes
      {3, 0, 5, false, 1},  // weak again with no chain open
      {3, 3, 0, true, 2},   // a new chain, a new view
  };
  for (const Step& s : steps) {
    FeaturesPtr f = frame(s.finger, s.shift);
    EXPECT_EQ(g3_enroll_chain(f.get(), env.get(), option.get()), s.rc) << s.finger << "/" << s.shift;
    EXPECT_EQ(env->chain_detail != nullptr, s.open) << s.finger << "/" << s.shift;
    EXPECT_EQ(env->template_features->count, s.views);
  }
}

TEST_F(SwipeChainFrames, PassedInStateChainsTheSameWay) {
  g3test::LeakCheck leaks;
  g3test::EnrollPtr templ(g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS));
  g3_match_detail* acc = nullptr;
  FeaturesPtr first = frame(1, 0), second = frame(1, 2), other = frame(2, 0);
  EXPECT_EQ(g3_enroll_chain2(first.get(), nullptr, templ.get(), &acc, option.get()), 0);
  EXPECT_EQ(g3_enroll_chain2(other.get(), first.get(), templ.get(), &acc, option.get()), 5);
  EXPECT_EQ(acc, nullptr);
  EXPECT_EQ(g3_enroll_chain2(second.get(), first.get(), templ.get(), &acc, option.get()), 0);
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(templ->count, 1);
  EXPECT_EQ(g3_enroll_chain2(other.get(), second.get(), templ.get(), &acc, option.get()), 0);
  EXPECT_EQ(acc, nullptr);
}

// With descriptor re-computation on (as sensor types 16 and 33 have it) the
// matcher completes pairs by recomputing spare probe keypoints' descriptors
// at mapped-back places of the probe image. g3_enroll_chain matches the frame
// itself: the frame and the stored previous frame keep what the matcher wrote,
// with the frame's own x, y and angle. g3_enroll_chain2 matches a copy.
class SwipeChainCompletion : public SwipeChainFrames {
 protected:
  void SetUp() override { option->descriptor_recompute = 1; }

  // The previous frame: finger 1 and six keypoints the next frame lacks.
  FeaturesPtr previous() {
    FeaturesPtr f = with_extra(frame(1, 0), 7);
    return f;
  }
  // The next frame: finger 1 moved, six spare keypoints of its own and its
  // image.
  FeaturesPtr next() {
    FeaturesPtr f = with_extra(frame(1, 2), 8);
    const size_t pixels = size_t{f->width} * f->height;
    f->image = static_cast<uint8_t*>(KSAlloc(pixels));
    std::mt19937 rng(11);
    for (size_t i = 0; i < pixels; ++i) f->image[i] = static_cast<uint8_t>(rng());
    return f;
  }
  // The keypoints `probe` holds after the matcher compared it with
  // `reference`, at the places it had before.
  std::vector<g3_keypoint> matched(const g3_features& reference, const g3_features& probe) {
    FeaturesPtr moved(g3_clone_features_plus(&probe));
    g3_match_detail detail{};
    int32_t score = 0;
    EXPECT_EQ(G3_OK, g3_match(&reference, moved.get(), option.get(), &detail, &score));
    g3_free_match_detail(&detail);
    EXPECT_GE(score, option->merge_threshold);
    std::vector<g3_keypoint> out(moved->keypoints, moved->keypoints + moved->count);
    for (int32_t i = 0; i < probe.count; ++i) {
      out[size_t(i)].x = probe.keypoints[i].x;
      out[size_t(i)].y = probe.keypoints[i].y;
      out[size_t(i)].angle = probe.keypoints[i].angle;
    }
    return out;
  }

 private:
  static FeaturesPtr with_extra(FeaturesPtr f, uint32_t seed) {
    FeaturesPtr extra = g3test::make_print(6, seed);
    for (int32_t i = 0; i < extra->count; ++i) f->keypoints[f->count++] = extra->keypoints[i];
    return f;
  }
};

bool same_descriptor(const g3_keypoint& a, const g3_keypoint& b) {
  return std::memcmp(a.descriptor, b.descriptor, sizeof a.descriptor) == 0;
}

// Of the keypoints that `frame` united into the template's single view (the
// frame keeps just those, aligned onto the view, and they end the view): how
// many carry the descriptor of a keypoint of `from` that the matcher
// rewrote. Each must carry the descriptor of one keypoint of `from`.
int rewritten_in_view(const g3_enroll_features& templ, const g3_features& frame,
                      const std::vector<g3_keypoint>& from, const std::vector<g3_keypoint>& before,
                      const std::vector<g3_keypoint>& rewritten) {
  EXPECT_EQ(templ.count, 1);
  if (templ.count != 1) return -1;
  const g3_features& view = *templ.features[0];
  EXPECT_GT(frame.count, 0);
  EXPECT_GE(view.count, frame.count);
  if (frame.count < 1 || view.count < frame.count) return -1;
  int n = 0;
  for (int32_t i = 0; i < frame.count; ++i) {
    const g3_keypoint& k = view.keypoints[view.count - frame.count + i];
    EXPECT_TRUE(same_descriptor(k, frame.keypoints[i])) << i;
    size_t j = 0;
    while (j < from.size() && !same_descriptor(from[j], k)) ++j;
    EXPECT_LT(j, from.size()) << "view keypoint " << view.count - frame.count + i;
    if (j < from.size()) n += same_descriptor(rewritten[j], before[j]) ? 0 : 1;
  }
  return n;
}

TEST_F(SwipeChainCompletion, ChainKeepsWhatTheMatcherWritesIntoTheFrame) {
  g3test::LeakCheck leaks;
  FeaturesPtr a = previous(), b = next();
  const std::vector<g3_keypoint> before(b->keypoints, b->keypoints + b->count);
  const std::vector<g3_keypoint> want = matched(*a, *b);
  int changed = 0;
  for (size_t i = 0; i < want.size(); ++i) changed += same_descriptor(want[i], before[i]) ? 0 : 1;
  ASSERT_GT(changed, 0) << "the matcher completed nothing: the case shows no difference";

  std::unique_ptr<g3_enroll_environment, EnvFree> env(g3_enroll_init2());
  ASSERT_EQ(g3_enroll_chain(a.get(), env.get(), option.get()), 0);
  ASSERT_EQ(g3_enroll_chain(b.get(), env.get(), option.get()), 0);
  ASSERT_NE(env->chain_detail, nullptr);
  // The stored previous frame: the matcher's descriptors and responses at
  // the frame's own places.
  ASSERT_NE(env->last_view, nullptr);
  ASSERT_EQ(size_t(env->last_view->count), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const g3_keypoint& k = env->last_view->keypoints[i];
    EXPECT_TRUE(same_descriptor(k, want[i])) << i;
    EXPECT_EQ(k.response, want[i].response) << i;
    EXPECT_EQ(k.x, before[i].x) << i;
    EXPECT_EQ(k.y, before[i].y) << i;
    EXPECT_EQ(k.angle, before[i].angle) << i;
  }
  // What the frame added to the template carries it too.
  EXPECT_GT(rewritten_in_view(*env->template_features, *b, want, before, want), 0);

  // The passed-in form matches a copy: the template gets the frame's own
  // descriptors where the matcher rewrote the copy's.
  g3test::EnrollPtr templ(g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS));
  g3_match_detail* acc = nullptr;
  FeaturesPtr b2 = next();
  ASSERT_EQ(g3_enroll_chain2(b2.get(), a.get(), templ.get(), &acc, option.get()), 0);
  ASSERT_NE(acc, nullptr);
  g3_free_match_detail(acc);
  KSFree(acc);
  EXPECT_GT(rewritten_in_view(*templ, *b2, before, before, want), 0);
}

TEST_F(SwipeChainFrames, AllocationFailureLeavesTheChainAsItWas) {
  std::unique_ptr<g3_enroll_environment, EnvFree> env(g3_enroll_init2());
  FeaturesPtr a = frame(1, 0);
  ASSERT_EQ(g3_enroll_chain(a.get(), env.get(), option.get()), 0);
  const g3_features* previous = env->last_view;
  for (uint64_t n = 1; n <= 3; ++n) {
    FeaturesPtr b = frame(1, 2);
    KSFailAllocAfter(n);
    const int32_t rc = g3_enroll_chain(b.get(), env.get(), option.get());
    KSFailAllocAfter(0);
    EXPECT_EQ(rc, G3_ERR_GENERAL) << n;
    EXPECT_EQ(env->last_view, previous);
    EXPECT_EQ(env->chain_detail, nullptr);
    EXPECT_EQ(env->template_features->count, 0);
  }
}

}  // namespace
