// Swipe coverage maps (painting, clamping and clipping) and frame chaining
// (when a chain opens, stays open and closes).
#include "G3Matcher/kernel/g3_swipe.h"

#include "G3Matcher/kernel/g3_match_util.h"
#include "g3_test_support.h"
#include "match_fixtures.h"

#include <gtest/gtest.h>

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
