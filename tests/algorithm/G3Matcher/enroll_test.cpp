// The enrolment engine and template learning on hand-built keypoint sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_match.h"
#include "g3_test_support.h"
#include "match_fixtures.h"

namespace {

using namespace g3test;

// Runs the enrolment engine and template learning on synthetic prints built by make_print, clone
// and shifted. Enrolment adds go through g3_enroll_add_feature into an environment that
// cross-tests views into link_matrix; g3_enroll_result or g3_enroll_final then turns it into a
// template of views. Learning first needs g3_match_enroll to fill a match-detail list, which
// g3_learning or g3_cache_learning then consumes. Where a test frees or wraps the template itself,
// it clears env->template_features so the environment no longer points at it when EnvPtr frees the
// environment through g3_free_enroll_environment. Allocation-failure sweeps count allocations in a
// clean run, then fail each one in turn under LeakCheck.
struct EnvFree {
  void operator()(g3_enroll_environment* e) const { g3_free_enroll_environment(e); }
};
using EnvPtr = std::unique_ptr<g3_enroll_environment, EnvFree>;

// An impression of `master`: shifted by (dx, dy) with a few descriptor bits
// flipped.
FeaturesPtr shifted(const g3_features& master, int dx, int dy, uint32_t seed) {
  auto set = clone(master);
  // A fixed seed makes each impression's flipped bits the same on every run, so expected counts
  // stay stable.
  std::mt19937 rng(seed);
  for (int i = 0; i < set->count; ++i) flip_bits(set->keypoints[i], 6, rng);
  // The offset is passed negated to g3_shift_feature, so callers give the impression's
  // displacement as (dx, dy).
  g3_shift_feature(set.get(), -dx, -dy);
  return set;
}

TEST(EnrolmentEngine, CrossTestPhaseThenTemplatePhase) {
  // The loop bounds below rely on these defaults: 10 cross-test views and room for 20 in the
  // tables.
  auto o = default_option();
  ASSERT_EQ(10, o->cross_test_views);
  ASSERT_EQ(20, o->enroll_capacity);
  EnvPtr env(g3_enroll_init(o.get()));
  ASSERT_NE(nullptr, env);
  auto master = make_print(40, 31, 240, 240);
  for (int image = 1; image <= 12; ++image) {
    SCOPED_TRACE("image " + std::to_string(image));
    // Each image gets a small, distinct offset and seed; image 7, for example, is shifted by (2,
    // 1) with seed 7.
    auto f = shifted(*master, image % 5, image % 3, static_cast<uint32_t>(image));
    int32_t out = -1;
    const int32_t rc = g3_enroll_add_feature(f.get(), env.get(), &out, o.get());
    // Either return code is accepted for an add; what matters is the view count and the template
    // pointer checked below.
    EXPECT_TRUE(rc == 0 || rc == 3) << rc;
    EXPECT_EQ(0, out);
    // The view count grows by one per add up to 11 and then stops: image 12 gives min(12, 11) =
    // 11, because that add builds the template instead of adding a view.
    EXPECT_EQ(std::min(image, 11), env->view_count);
    // The template exists only after the twelfth add, which marks the switch from the cross-test
    // phase to the template phase.
    EXPECT_EQ(image == 12, env->template_features != nullptr);
  }
  // Every cross test between impressions of one finger links the views.
  for (int r = 0; r < 11; ++r)
    for (int c = 0; c < 11; ++c) {
      // The diagonal would compare a view with itself, so only the 110 off-diagonal cells are
      // checked.
      if (r == c) continue;
      EXPECT_GE(env->link_matrix[r][c], 2) << r << "," << c;
    }
  // Once the template phase has begun, an add with a null out pointer returns
  // G3_ERR_INVALID_INPUT.
  EXPECT_EQ(G3_ERR_INVALID_INPUT, g3_enroll_add_feature(master.get(), env.get(), nullptr, o.get()));
  // The template is freed here and its pointer cleared, so EnvPtr's release of the environment no
  // longer reaches it.
  g3_free_enroll_feature(env->template_features);
  env->template_features = nullptr;
}

TEST(EnrolmentEngine, LinkMatrixHoldsCappedPairCountsOrZero) {
  const struct {
    const char* name;
    int keypoints;
    bool same_finger;
    int merge_threshold;  // 0: the default
    int link;
  } cases[] = {{"300 pairs", 300, true, 0, 255},
               {"40 pairs", 40, true, 0, 40},
               {"one pair", 1, true, 1, 0},
               {"score below merge_threshold", 40, true, 1000000, 0},
               {"other finger", 40, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = default_option();
    // Redundant mode is off so that both adds, including an exact clone, are expected to return
    // G3_OK.
    o->redundant_mode = 0;
    if (c.merge_threshold != 0) o->merge_threshold = c.merge_threshold;
    EnvPtr env(g3_enroll_init(o.get()));
    auto a = make_print(c.keypoints, 32, 600, 600);
    // The same finger is an exact clone, so every keypoint can pair; another seed gives an
    // unrelated print.
    auto b = c.same_finger ? clone(*a) : make_print(c.keypoints, 33, 600, 600);
    int32_t out = 0;
    ASSERT_EQ(G3_OK, g3_enroll_add_feature(a.get(), env.get(), &out, o.get()));
    ASSERT_EQ(G3_OK, g3_enroll_add_feature(b.get(), env.get(), &out, o.get()));
    // Both cells are checked, so the matrix must hold the same value in each direction.
    EXPECT_EQ(c.link, env->link_matrix[0][1]);
    EXPECT_EQ(c.link, env->link_matrix[1][0]);
  }
}

TEST(EnrolmentEngine, CheckRedundantWithTolerance5) {
  const struct {
    int dx, dy, rotation, redundant;
  } cases[] = {{19, -19, 15, 1}, {20, 0, 0, 0},  {0, -20, 0, 0}, {0, 0, 20, 0},
               {0, 0, 345, 1},   {0, 0, 340, 0}, {0, 0, 19, 1}};
  for (const auto& c : cases) {
    g3_match_detail d{};
    d.dx = static_cast<int16_t>(c.dx);
    d.dy = static_cast<int16_t>(c.dy);
    d.rotation = static_cast<int16_t>(c.rotation);
    EXPECT_EQ(c.redundant, check_redundant(&d, 5)) << c.dx << " " << c.dy << " " << c.rotation;
  }
  // With tolerance 0, even a detail with zero offset and rotation is expected not to be redundant.
  g3_match_detail d{};
  EXPECT_EQ(0, check_redundant(&d, 0));
}

TEST(EnrolmentEngine, BaseNeedsTwoLinksBelowSixViewsAndThreeFromSix) {
  // `linked` impressions of one finger followed by unrelated prints: a base
  // merges the finger's views into one, otherwise every view stays.
  const struct {
    int linked, unrelated, views_in_template;
  } cases[] = {{3, 2, 3}, {2, 3, 5}, {3, 3, 6}, {4, 3, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.linked) + " linked, " + std::to_string(c.unrelated) + " other");
    auto o = default_option();
    o->redundant_mode = 0;
    EnvPtr env(g3_enroll_init(o.get()));
    auto master = make_print(30, 34, 240, 240);
    int32_t out = 0;
    for (int i = 0; i < c.linked + c.unrelated; ++i) {
      auto f = i < c.linked ? shifted(*master, 2 * i, i, static_cast<uint32_t>(i))
                            : make_print(30, static_cast<uint32_t>(100 + i), 240, 240);
      ASSERT_EQ(G3_OK, g3_enroll_add_feature(f.get(), env.get(), &out, o.get()));
    }
    // The template handed back here is freed below and the environment's pointer cleared, so
    // EnvPtr does not reach it.
    g3_enroll_features* t = g3_enroll_result(env.get(), o.get());
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(c.views_in_template, t->count);
    g3_free_enroll_feature(t);
    env->template_features = nullptr;
  }
}

TEST(EnrolmentEngine, ViewAndKeypointCaps) {
  auto one = make_print(3, 35);
  g3_enroll_features* t = nullptr;
  // Seventy one-view appends stop at 64 views.
  for (int i = 0; i < 70; ++i) ASSERT_EQ(G3_OK, g3_append_feature(&t, one.get()));
  EXPECT_EQ(64, t->count);
  g3_free_enroll_feature(t);

  auto o = default_option();
  FeaturesPtr base(g3_alloc_features(4090));
  base->count = 4090;
  // A 64-column grid at 4 px pitch keeps every base keypoint well away from the added ones at x =
  // 1000 and beyond.
  for (int i = 0; i < 4090; ++i) {
    base->keypoints[i].x = (i % 64) * 4;
    base->keypoints[i].y = (i / 64) * 4;
  }
  FeaturesPtr added(g3_alloc_features(20));
  added->count = 20;
  for (int i = 0; i < 20; ++i) {
    added->keypoints[i].x = 1000 + 10 * i;
    added->keypoints[i].y = 1000;
  }
  g3_match_detail none{};
  g3_features* b = base.release();
  // No match detail and a count of 0 are passed, so nothing pairs and all 20 added keypoints are
  // candidates as new ones.
  ASSERT_EQ(G3_OK, union_feature(&b, added.get(), &none, 0, o.get()));
  base.reset(b);
  // 4090 + 20 would pass the cap of 4096, so only the first 6 added keypoints are taken, the first
  // landing at index 4090 with x = 1000.
  EXPECT_EQ(4096, base->count);
  EXPECT_EQ(1000, base->keypoints[4090].x);
  EXPECT_EQ(20, added->count);  // all kept as new, six of them taken
}

TEST(EnrolmentEngine, FusionV2UnitesOnlyTheLastViewAndFusesWhatItLinked) {
  auto o = default_option();
  auto master = make_print(40, 80, 240, 240);
  auto v0 = clone(*master);
  auto v1 = shifted(*master, 3, -2, 81);
  auto other = make_print(40, 82, 240, 240);
  auto last = shifted(*master, -2, 3, 83);

  // An unrelated last view changes nothing, even where earlier views match
  // each other.
  auto t = make_template({v0.get(), v1.get(), other.get()});
  ASSERT_EQ(G3_OK, g3_enroll_fusion_v2(t.get(), o.get()));
  EXPECT_EQ(3, t->count);

  // The last view links v0 and v1: it leaves, and they fuse into v0; the
  // unrelated view keeps its place after it.
  t = make_template({v0.get(), other.get(), v1.get(), last.get()});
  ASSERT_EQ(G3_OK, g3_enroll_fusion_v2(t.get(), o.get()));
  ASSERT_EQ(2, t->count);
  // The unrelated view moves to index 1 with its first keypoint and count unchanged.
  EXPECT_EQ(other->keypoints[0].x, t->features[1]->keypoints[0].x);
  EXPECT_EQ(other->count, t->features[1]->count);
  // The fused view holds at least the master's keypoints, since v1 was fused into v0.
  EXPECT_GE(t->features[0]->count, master->count);

  // A one-view template leaves the fusion nothing to link and must return G3_OK unchanged.
  t = make_template({v0.get()});
  EXPECT_EQ(G3_OK, g3_enroll_fusion_v2(t.get(), o.get()));
  EXPECT_EQ(1, t->count);

  // No work table: refused before anything changes.
  t = make_template({v0.get(), v1.get(), last.get()});
  // Arming an allocation failure makes the fusion return G3_ERR_GENERAL; the count check after
  // disarming shows the template was left with its 3 views.
  KSFailAllocAfter(1);
  EXPECT_EQ(G3_ERR_GENERAL, g3_enroll_fusion_v2(t.get(), o.get()));
  KSFailAllocAfter(0);
  EXPECT_EQ(3, t->count);
}

TEST(EnrolmentEngine, SwipeAddsFuseIntoTheTemplate) {
  auto o = default_option();
  // Method 9 sends adds down the swipe path, where each add fuses into the template at once
  // instead of filling the cross-test tables.
  o->enroll_method = 9;
  EnvPtr env(g3_enroll_init2());
  ASSERT_NE(nullptr, env);
  auto master = make_print(40, 84, 240, 240);
  std::vector<FeaturesPtr> images;
  images.push_back(clone(*master));
  images.push_back(shifted(*master, 2, 1, 86));
  images.push_back(make_print(40, 85, 240, 240));
  images.push_back(shifted(*master, -3, 2, 87));
  // The shifted impression fuses into the first view (1, 1), the unrelated print adds a view (2),
  // and the last impression fuses again (2).
  const int views_after[] = {1, 1, 2, 2};
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    int32_t out = -1;
    EXPECT_EQ(G3_OK, g3_enroll_add_feature(images[i].get(), env.get(), &out, o.get()));
    EXPECT_EQ(0, out);
    ASSERT_NE(nullptr, env->template_features);
    EXPECT_EQ(views_after[i], env->template_features->count);
  }
  EXPECT_EQ(G3_ERR_INVALID_INPUT, g3_enroll_add_feature_swipe(nullptr, env.get(), nullptr, o.get()));
  // The environment is released into g3_enroll_final, so EnvPtr no longer frees it and EnrollPtr
  // owns the returned template.
  EnrollPtr t(g3_enroll_final(env.release(), o.get()));
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(2, t->count);
}

TEST(EnrolmentEngine, CompareEnrollScoresTheLargestViewOrEveryView) {
  auto o = default_option();
  auto master = make_print(40, 88, 240, 240);
  auto a = make_template({master.get()});
  auto impression = shifted(*master, 2, 1, 89);
  auto halves = split_views(*impression, 14);
  // The 14-keypoint half comes first in b, so the check below shows that the comparison reorders b
  // largest first.
  auto b = make_template({halves.first.get(), impression.get()});

  int32_t first = -1;
  // The final argument 1 scores only b's largest view.
  ASSERT_EQ(G3_OK, g3_compare_enroll(a.get(), b.get(), nullptr, o.get(), &first, 1));
  EXPECT_EQ(impression->count, b->features[0]->count);  // largest first
  EXPECT_GE(first, o->match_threshold);

  ListPtr list(g3_alloc_match_detail_list(1));
  int32_t all = -1;
  // With 0, every view of b is scored and the scores add, so the total exceeds the one-view score.
  ASSERT_EQ(G3_OK, g3_compare_enroll(a.get(), b.get(), list.get(), o.get(), &all, 0));
  EXPECT_GT(all, first);  // the half adds its own score
  ASSERT_NE(nullptr, list->details[0]);  // the last comparison's, the half's
  // The list keeps only the last comparison's detail and features, here those of the 14-keypoint
  // half.
  EXPECT_EQ(14, list->features[0]->count);

  auto other = make_print(40, 90, 240, 240);
  auto c = make_template({other.get()});
  int32_t none = -1;
  ASSERT_EQ(G3_OK, g3_compare_enroll(a.get(), c.get(), nullptr, o.get(), &none, 0));
  // An unrelated finger scores 0 but the call still succeeds.
  EXPECT_EQ(0, none);
  // A null score pointer is refused with G3_ERR_INVALID_INPUT.
  EXPECT_EQ(G3_ERR_INVALID_INPUT, g3_compare_enroll(a.get(), c.get(), nullptr, o.get(), nullptr, 0));
}

TEST(EnrolmentEngine, FinalRescalesReferenceCounts) {
  const struct {
    int method;
    int8_t before;
    int8_t after;
  } cases[] = {{0, 10, 40}, {0, 40, 127}, {0, 31, 124}, {1, 10, -5}, {2, 40, -5}};
  for (const auto& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + " count " + std::to_string(c.before));
    auto o = default_option();
    o->enroll_method = c.method;
    EnvPtr env(g3_enroll_init(o.get()));
    auto f = make_print(12, 36);
    for (int i = 0; i < f->count; ++i) f->keypoints[i].ref_count = c.before;
    int32_t out = 0;
    ASSERT_EQ(G3_OK, g3_enroll_add_feature(f.get(), env.get(), &out, o.get()));
    // Finalising takes the environment, so it is released from EnvPtr first.
    EnrollPtr t(g3_enroll_final(env.release(), o.get()));
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(1, t->count);
    for (int i = 0; i < t->features[0]->count; ++i)
      EXPECT_EQ(c.after, t->features[0]->keypoints[i].ref_count);
  }
}

TEST(EnrolmentEngine, KeepFeatureSizePrunesTheSmallestViewFirst) {
  auto o = default_option();
  auto big = make_print(20, 37);
  auto small = make_print(6, 38);
  // One close neighbour in each view, at the edge of revocation.
  for (auto* v : {big.get(), small.get()}) {
    // Keypoint 1 sits 2 px right and 1 px below keypoint 0 in each view, giving each view one
    // close pair with counts 5 and -3.
    v->keypoints[1].x = v->keypoints[0].x + 2;
    v->keypoints[1].y = v->keypoints[0].y + 1;
    v->keypoints[0].ref_count = 5;
    v->keypoints[1].ref_count = -3;
  }
  auto t = make_template({big.get(), small.get()});
  int32_t size = 0;
  // A null buffer makes the call report only the compressed size, which sets the limits below.
  ASSERT_EQ(G3_OK, g3_compress_enroll_feature(t.get(), nullptr, &size, o.get()));

  o->template_size_limit = size;  // fits: untouched
  ASSERT_EQ(G3_OK, g3_keep_feature_size(t.get(), o.get()));
  EXPECT_EQ(20, t->features[0]->count);
  EXPECT_EQ(6, t->features[1]->count);
  // The close keypoint's count of -3 survives when the template already fits.
  EXPECT_EQ(-3, t->features[1]->keypoints[1].ref_count);

  o->template_size_limit = size - 1;  // one keypoint must go
  ASSERT_EQ(G3_OK, g3_keep_feature_size(t.get(), o.get()));
  ASSERT_EQ(2, t->count);
  EXPECT_EQ(20, t->features[0]->count);
  // A limit one short of the size costs one keypoint, taken from the 6-keypoint view while the
  // 20-keypoint view keeps all of its keypoints.
  EXPECT_EQ(5, t->features[1]->count);

  // Nothing fits: the sweeps go on until one keypoint per view is left, then
  // stop, and views below min_pairs are dropped.
  o->template_size_limit = 1;
  ASSERT_EQ(G3_OK, g3_keep_feature_size(t.get(), o.get()));
  EXPECT_EQ(0, t->count);
}

// A view learns from a final score at learning_threshold on: the probe is
// united into it and its clone released. One point below, nothing is learnt
// and only the paired keypoints' reference counts rise.
TEST(TemplateLearning, AViewLearnsFromTheThresholdOnAndBelowOnlyCountsRise) {
  const struct {
    // 1 puts the threshold one point above the view's final score; 0 puts it exactly at that
    // score.
    int32_t above_score;  // learning_threshold - the view's final score
    int32_t rc;
  } cases[] = {{1, G3_ERR_NOTHING_LEARNT}, {0, G3_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.above_score);
    auto o = default_option();
    auto view = make_print(16, 39);
    auto t = make_template({view.get()});
    auto probe = shifted(*view, 3, 2, 40);
    ListPtr list(g3_alloc_match_detail_list(1));
    int32_t score = 0;
    ASSERT_EQ(G3_OK, g3_match_enroll(t.get(), probe.get(), list.get(), o.get(), &score));
    ASSERT_NE(nullptr, list->details[0]);
    // The threshold is set from the real final score, so the boundary is exact whatever score the
    // impression reaches.
    o->learning_threshold = list->details[0]->final_score + c.above_score;
    EXPECT_EQ(c.rc, g3_learning(t.get(), list.get(), o.get()));
    // On success the list's feature slot is cleared, because the probe's clone was united and
    // released.
    EXPECT_EQ(c.rc == G3_OK, list->features[0] == nullptr);
    ASSERT_EQ(1, t->count);
    if (c.rc != G3_OK) {
      ASSERT_EQ(view->count, t->features[0]->count);
      for (int i = 0; i < view->count; ++i) {
        EXPECT_EQ(view->keypoints[i].x, t->features[0]->keypoints[i].x);
        // Every keypoint of the view is expected to gain exactly one, since the probe is a shifted
        // impression of the whole view.
        EXPECT_EQ(view->keypoints[i].ref_count + 1, t->features[0]->keypoints[i].ref_count);
      }
    }
    // A null detail list is refused with G3_ERR_INVALID_INPUT.
    EXPECT_EQ(G3_ERR_INVALID_INPUT, g3_learning(t.get(), nullptr, o.get()));
  }
}

TEST(TemplateLearning, LearningGrowsTheTemplateWhereTheProbeCoversNewArea) {
  auto o = default_option();
  o->learning_threshold = 500;
  auto wide = make_print(40, 41, 300, 300);
  // The view holds the left half, the probe all of it.
  FeaturesPtr left(g3_alloc_features(40));
  left->width = wide->width;
  left->height = wide->height;
  left->descriptor_kind = wide->descriptor_kind;
  for (int i = 0; i < wide->count; ++i)
    if (wide->keypoints[i].x < 150) left->keypoints[left->count++] = wide->keypoints[i];
  auto t = make_template({left.get()});
  const int32_t area_before = g3_enroll_area(t.get());
  ListPtr list(g3_alloc_match_detail_list(1));
  int32_t score = 0;
  ASSERT_EQ(G3_OK, g3_match_enroll(t.get(), wide.get(), list.get(), o.get(), &score));
  // The full probe must reach the learning threshold of 500 for g3_learning to unite it.
  ASSERT_GE(score, o->learning_threshold);
  ASSERT_EQ(G3_OK, g3_learning(t.get(), list.get(), o.get()));
  EXPECT_EQ(nullptr, list->features[0]);
  // After learning, the view holds exactly the probe's keypoint count: the left half's points pair
  // and the right half's are added.
  EXPECT_EQ(wide->count, t->features[0]->count);
  EXPECT_GT(g3_enroll_area(t.get()), area_before);
  // The grown template still matches a fresh impression.
  auto again = shifted(*wide, 1, 2, 42);
  ASSERT_EQ(G3_OK, g3_match_enroll(t.get(), again.get(), nullptr, o.get(), &score));
  // With 40 keypoints the grown template must score at least 129 * 40 / 2 = 2580 against a fresh
  // impression.
  EXPECT_GE(score, 129 * wide->count / 2);
}

TEST(TemplateLearning, BridgeThresholdAndMergePercentage) {
  auto o = default_option();
  auto a = make_print(30, 43, 200, 200);
  auto far = clone(*a);
  // Shifting 300 px on a 200 px print leaves no overlap, so the percentage drops to 0.
  g3_shift_feature(far.get(), -300, 0);
  EXPECT_EQ(100, counting_merge_percentage(a.get(), a.get(), o.get()));
  EXPECT_EQ(0, counting_merge_percentage(a.get(), far.get(), o.get()));
  FeaturesPtr empty(g3_alloc_features(1));
  // An empty set on either side gives 0 rather than dividing by zero.
  EXPECT_EQ(0, counting_merge_percentage(a.get(), empty.get(), o.get()));
  EXPECT_EQ(0, counting_merge_percentage(empty.get(), a.get(), o.get()));

  // Defaults: every bridge needs merge_threshold.
  EXPECT_EQ(o->merge_threshold, get_group_bridge_threshold(a.get(), a.get(), 0, o.get()));

  o->merge_threshold = 240;
  o->bridge_threshold_high = 600;
  o->bridge_size_limit = 550;
  o->bridge_percentage = 75;
  auto hub = make_print(500, 44, 800, 800, 3, 10, 6);
  ASSERT_EQ(500, hub->count);
  FeaturesPtr inside(g3_alloc_features(8));
  inside->count = 8;
  for (int i = 0; i < 8; ++i) inside->keypoints[i] = hub->keypoints[i];
  auto outside = clone(*inside);
  g3_shift_feature(outside.get(), -2000, 0);
  // The eight keypoints copied from the hub lie inside it, so the high threshold of 600 applies;
  // moved 2000 px away, the bridge falls back to merge_threshold, 240.
  EXPECT_EQ(600, get_group_bridge_threshold(hub.get(), inside.get(), 0, o.get()));
  EXPECT_EQ(240, get_group_bridge_threshold(hub.get(), outside.get(), 0, o.get()));
  auto big = make_print(600, 45, 900, 900, 3, 10, 6);
  ASSERT_EQ(600, big->count);
  // At 600 keypoints, above bridge_size_limit of 550, the high threshold comes back even for the
  // set that lies outside.
  EXPECT_EQ(600, get_group_bridge_threshold(big.get(), outside.get(), 0, o.get()));
}

TEST(TemplateLearning, BridgedViewsMergeWithRaisedCounts) {
  // Two views of one finger that match each other; the probe matches both.
  // Bridging unites the second into the first, and its paired keypoints come
  // with +1 (learning) and +4 (bridge), capped at 127.
  auto o = default_option();
  o->learning_threshold = 500;
  auto master = make_print(24, 46, 240, 240);
  auto v0 = clone(*master);
  auto v1 = shifted(*master, 3, -2, 47);
  // These counts test the cap: 121 + 1 + 4 = 126, while 122 + 5 = 127 reaches the cap exactly.
  v1->keypoints[0].ref_count = 121;
  v1->keypoints[1].ref_count = 122;
  auto t = make_template({v0.get(), v1.get()});
  ListPtr list(g3_alloc_match_detail_list(2));
  int32_t score = 0;
  ASSERT_EQ(G3_OK, g3_match_enroll(t.get(), master.get(), list.get(), o.get(), &score));
  ASSERT_NE(nullptr, list->details[0]);
  ASSERT_NE(nullptr, list->details[1]);
  ASSERT_EQ(G3_OK, g3_learning(t.get(), list.get(), o.get()));
  ASSERT_EQ(1, t->count);
  std::vector<int> counts;
  for (int i = 0; i < t->features[0]->count; ++i)
    counts.push_back(t->features[0]->keypoints[i].ref_count);
  // Both values must appear among the fused view's counts.
  EXPECT_NE(counts.end(), std::find(counts.begin(), counts.end(), 126));
  EXPECT_NE(counts.end(), std::find(counts.begin(), counts.end(), 127));
}

// The bridging hub is the first view whose detail holds more than 3 pairs:
// with every detail cut to 3 pairs there is none and both views stay; with
// 4 the second view is bridged into the first.
TEST(TemplateLearning, BridgingHubNeedsMoreThanThreePairs) {
  const struct {
    int32_t pairs;
    int32_t views;
  } cases[] = {{3, 2}, {4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pairs);
    auto o = default_option();
    o->learning_threshold = 500;
    auto master = make_print(24, 46, 240, 240);
    auto v0 = clone(*master);
    auto v1 = shifted(*master, 3, -2, 47);
    auto t = make_template({v0.get(), v1.get()});
    ListPtr list(g3_alloc_match_detail_list(2));
    int32_t score = 0;
    ASSERT_EQ(G3_OK, g3_match_enroll(t.get(), master.get(), list.get(), o.get(), &score));
    for (int j = 0; j < 2; ++j) {
      ASSERT_NE(nullptr, list->details[j]);
      ASSERT_GE(list->details[j]->final_score, o->learning_threshold);
      // Each detail must first have more pairs than the cut, so that lowering count really removes
      // pairs.
      ASSERT_GT(list->details[j]->count, c.pairs);
      list->details[j]->count = c.pairs;
    }
    ASSERT_EQ(G3_OK, g3_learning(t.get(), list.get(), o.get()));
    EXPECT_EQ(c.views, t->count);
  }
}

TEST(EnrolmentEngine, CapacityGuardRefusesTheAddBeyondTheTables) {
  // Capacity 3 but 10 cross-test views asked for: the fourth add would write
  // past every table; it is refused and changes nothing.
  auto o = default_option();
  o->enroll_capacity = 3;
  o->redundant_mode = 0;
  EnvPtr env(g3_enroll_init(o.get()));
  auto master = make_print(20, 48);
  int32_t out = 0;
  for (int i = 0; i < 3; ++i) {
    auto f = shifted(*master, i, 0, static_cast<uint32_t>(i));
    ASSERT_EQ(G3_OK, g3_enroll_add_feature(f.get(), env.get(), &out, o.get()));
  }
  auto f = shifted(*master, 4, 0, 9);
  EXPECT_EQ(G3_ERR_GENERAL, g3_enroll_add_feature(f.get(), env.get(), &out, o.get()));
  // The view count stays at 3, so the refused add wrote nothing.
  EXPECT_EQ(3, env->view_count);
}

// The template's views are all present, distinct and readable.
void expect_consistent(const g3_enroll_features* t) {
  // The pairwise pointer comparison catches one view stored in two slots.
  for (int j = 0; j < t->count; ++j) {
    ASSERT_NE(nullptr, t->features[j]) << j;
    EXPECT_LE(t->features[j]->count, t->features[j]->capacity);
    for (int k = j + 1; k < t->count; ++k) EXPECT_NE(t->features[j], t->features[k]);
  }
}

TEST(EnrolmentEngine, FailedAllocationsDuringTheMergeLeaveAConsistentEnvironment) {
  auto o = default_option();
  o->redundant_mode = 0;
  auto master = make_print(24, 49, 240, 240);
  std::vector<FeaturesPtr> images;
  for (int i = 0; i < 4; ++i)
    images.push_back(shifted(*master, 2 * i, i, static_cast<uint32_t>(50 + i)));
  const auto build = [&]() {
    EnvPtr env(g3_enroll_init(o.get()));
    int32_t out = 0;
    for (const auto& f : images)
      EXPECT_EQ(G3_OK, g3_enroll_add_feature(f.get(), env.get(), &out, o.get()));
    return env;
  };
  uint64_t count = 0;
  {
    auto env = build();
    const uint64_t before = KSGetAllocStats().allocations;
    EnrollPtr t(g3_enroll_result(env.get(), o.get()));
    // The clean run's allocation count bounds the sweep below, failing each allocation of the
    // merge in turn.
    count = KSGetAllocStats().allocations - before;
    ASSERT_EQ(1, t->count);  // one base took the other three
    env->template_features = nullptr;
  }
  // More than two allocations are required, so the sweep reaches into the merge.
  ASSERT_GT(count, 2u);
  for (uint64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
    LeakCheck leaks;
    auto env = build();
    // Only g3_enroll_result runs under the armed failure; building the environment must succeed.
    KSFailAllocAfter(n);
    EnrollPtr t(g3_enroll_result(env.get(), o.get()));
    KSFailAllocAfter(0);
    env->template_features = nullptr;
    // A failed merge may return no template, but any template it returns must be consistent.
    if (t) expect_consistent(t.get());
    for (int i = 0; i < env->view_count; ++i) {
      // Views may be null after a merge, but any view that remains must not be empty.
      if (env->views[i] == nullptr) continue;
      EXPECT_GT(env->views[i]->count, 0);
    }
  }
}

TEST(TemplateLearning, FailedAllocationsDuringBridgingKeepEveryView) {
  auto o = default_option();
  o->learning_threshold = 500;
  auto master = make_print(24, 55, 240, 240);
  auto v1 = shifted(*master, 3, -2, 56);
  const auto run = [&](bool fail_at_learning, uint64_t n, uint64_t* used) {
    auto t = make_template({master.get(), v1.get()});
    ListPtr list(g3_alloc_match_detail_list(2));
    int32_t score = 0;
    EXPECT_EQ(G3_OK, g3_match_enroll(t.get(), master.get(), list.get(), o.get(), &score));
    const uint64_t before = KSGetAllocStats().allocations;
    if (fail_at_learning) KSFailAllocAfter(n);
    const int32_t rc = g3_learning(t.get(), list.get(), o.get());
    KSFailAllocAfter(0);
    // The allocation count is measured only in the clean run, which bounds the sweep below.
    if (used != nullptr) *used = KSGetAllocStats().allocations - before;
    expect_consistent(t.get());
    // Whatever allocation fails, at least one view remains and the template stays consistent.
    EXPECT_GE(t->count, 1);
    return rc;
  };
  uint64_t count = 0;
  ASSERT_EQ(G3_OK, run(false, 0, &count));
  for (uint64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
    LeakCheck leaks;
    run(true, n, nullptr);
  }
}

TEST(EnrolledMarkers, CountAndRevise) {
  auto o = default_option();
  o->mark_enrolled = 1;
  auto a = make_print(8, 57);
  auto b = make_print(6, 58);
  // With mark_enrolled on, a response of 8191 counts a keypoint as enrolled, so five of a's eight
  // keypoints count and b adds none.
  for (int i = 0; i < 5; ++i) a->keypoints[i].response = 8191;
  auto t = make_template({a.get(), b.get()});
  EXPECT_EQ(5, g3_count_enroll_feat(t.get(), o.get()));
  g3_revise_response(a.get(), o.get());
  EXPECT_EQ(0, g3_count_enroll_feat_by_features(a.get(), o.get()));
  // g3_revise_response lowers each marked response to 8190, which clears the mark; the count over
  // a alone then drops to 0.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(8190u, a->keypoints[i].response);
  o->mark_enrolled = 0;
  // With mark_enrolled off, nothing counts, even with marked keypoints in the template.
  EXPECT_EQ(0, g3_count_enroll_feat(t.get(), o.get()));
}

TEST(EnrolmentEngine, FixedPatternRevokesRepeatedKeypoints) {
  auto o = default_option();
  auto first = make_print(10, 59);
  auto second = clone(*first);
  for (int i = 5; i < 10; ++i) second->keypoints[i].x += 50;  // moved away
  int32_t out = -1;
  // Five of ten keypoints repeat, giving 5 * 128 / 10 = 64, which is both returned and written to
  // out.
  EXPECT_EQ(5 * 128 / 10, g3_fix_pattern_finder(first.get(), second.get(), o.get(), &out));
  EXPECT_EQ(64, out);
  // Repeated keypoints are revoked by a negative angle; the five moved ones keep theirs.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i < 5, second->keypoints[i].angle < 0) << i;
  // Without options, the call returns 1.
  EXPECT_EQ(1, g3_fix_pattern_finder(first.get(), second.get(), nullptr, &out));
}

TEST(VerifyCache, AddsInFrontDropsTheLastAndMergesMatches) {
  auto o = default_option();
  EnrollPtr cache(g3_alloc_enroll_feature(64));
  std::vector<FeaturesPtr> probes;
  for (int i = 0; i < 4; ++i)
    probes.push_back(make_print(30, static_cast<uint32_t>(70 + i), 200, 200));
  // The capacity argument 3 bounds the cache, so a fourth unrelated probe pushes the oldest out.
  ASSERT_EQ(G3_OK, g3_cache_add(cache.get(), 3, probes[0].get(), o.get()));
  ASSERT_EQ(1, cache->count);
  EXPECT_EQ(probes[0]->count, cache->features[0]->count);
  EXPECT_EQ(probes[0]->keypoints[0].x, cache->features[0]->keypoints[0].x);
  for (int i = 1; i < 4; ++i)
    ASSERT_EQ(G3_OK, g3_cache_add(cache.get(), 3, probes[i].get(), o.get()));
  ASSERT_EQ(3, cache->count);
  for (int i = 0; i < 3; ++i)  // newest first; the first probe fell off the end
    EXPECT_EQ(probes[3 - i]->keypoints[0].x, cache->features[i]->keypoints[0].x) << i;

  // An impression of an entry is united into it and moves that entry first.
  auto again = shifted(*probes[2], 1, 1, 74);
  ASSERT_EQ(G3_OK, g3_cache_add(cache.get(), 3, again.get(), o.get()));
  ASSERT_EQ(3, cache->count);
  // The united entry now holds a reference count of at least one on its first keypoint.
  EXPECT_GE(cache->features[0]->keypoints[0].ref_count, 1);
  EXPECT_EQ(G3_ERR_INVALID_INPUT, g3_cache_add(nullptr, 3, again.get(), o.get()));
}

TEST(VerifyCache, LearningFromTheCache) {
  auto o = default_option();
  auto master = make_print(30, 75, 200, 200);
  auto t = make_template({master.get()});
  EnrollPtr cache(g3_alloc_enroll_feature(64));
  // An empty cache teaches nothing: the result is G3_ERR_NOTHING_LEARNT and the template and
  // learning_count are unchanged.
  EXPECT_EQ(G3_ERR_NOTHING_LEARNT, g3_cache_learning(t.get(), cache.get(), o.get()));
  EXPECT_EQ(1, t->count);
  EXPECT_EQ(master->count, t->features[0]->count);
  EXPECT_EQ(0, t->learning_count);

  o->learning_threshold = 500;
  auto other = make_print(30, 76, 200, 200);
  auto impression = shifted(*master, 2, 1, 77);
  ASSERT_EQ(G3_OK, g3_cache_add(cache.get(), 3, other.get(), o.get()));
  ASSERT_EQ(G3_OK, g3_cache_add(cache.get(), 3, impression.get(), o.get()));
  ASSERT_EQ(2, cache->count);
  EXPECT_EQ(G3_OK, g3_cache_learning(t.get(), cache.get(), o.get()));
  // The impression is consumed from the cache, leaving only the unrelated print, and
  // learning_count rises to 1.
  EXPECT_EQ(1, cache->count);  // the impression was learnt and left
  EXPECT_EQ(other->keypoints[0].x, cache->features[0]->keypoints[0].x);
  EXPECT_EQ(1, t->learning_count);
}

}  // namespace
