// The multi-view matcher: view acceptance, the prediction adjustment through
// the option's adapter, totals and overlap, the option copy, log lines,
// allocation failures and the area measures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "G3Matcher/kernel/g3_match.h"
#include "g3_table/g3_weights.h"
#include "g3_test_support.h"
#include "match_fixtures.h"

namespace {

using namespace g3test;

// Test double of the prediction adapter: returns a set value, counts calls
// and can rewrite an option record while the comparison runs.
struct Adapter {
  // Shared by every test in this file as static state, so each test that installs the adapter
  // calls reset first; value is the g returned to the matcher.
  static inline int32_t value = 0;
  static inline int calls = 0;
  // Stays -1 until the first call, then holds the grid size the matcher last passed; reset leaves
  // width and height as they are.
  static inline int32_t width = -1;
  static inline int32_t height = -1;
  // When set, each call overwrites this record's high bound and mode, which shows whether the
  // matcher reads the caller's record or its own copy.
  static inline g3_option* rewrite = nullptr;
  // Matches the shape of ml_match_predict_fn; the fourth argument, the weights, is ignored, and
  // the check on distance_map makes each call also verify that the map planes reach the adapter.
  static int32_t predict(const ml_match_planes* planes, int32_t w, int32_t h, const int32_t*) {
    ++calls;
    width = w;
    height = h;
    EXPECT_NE(nullptr, planes->distance_map);
    if (rewrite != nullptr) {
      rewrite->ml_score_high = 5000;
      rewrite->ml_score_mode = 1;
    }
    return value;
  }
  static void reset(int32_t v) {
    value = v;
    calls = 0;
    rewrite = nullptr;
  }
};

// Only its address is used: it gives the option a non-null weights pointer, since the adapter
// never reads it.
const int32_t kSomeTable[1] = {0};

// Options for which a view of six pairs (five at distance 0 and one at 74)
// scores 700 and the adapter decides the rest.
OptionPtr predicting_option(int32_t mode) {
  // A raw score of 700 lies between low 620 and high 1100, the range where the adjustment runs.
  auto o = default_option();
  o->ml_score_mode = mode;
  o->ml_score_high = 1100;
  o->ml_score_low = 620;
  o->ml_match_predict_fn = &Adapter::predict;
  o->match_predict_weights = kSomeTable;
  return o;
}

// A view and a probe that scores 700 against it.
struct ScoredPair {
  FeaturesPtr view;
  FeaturesPtr probe;
  // The probe copies the view and then flips 74 bits of keypoint 5's descriptor, which gives the
  // five exact pairs and one pair at distance 74.
  explicit ScoredPair(uint32_t seed) : view(make_print(6, seed)), probe(clone(*view)) {
    std::mt19937 rng(seed);
    flip_bits(probe->keypoints[5], 74, rng);
  }
};

TEST(MultiViewMatcher, PredictionCurve) {
  const struct {
    int v, e;
  } cases[] = {{0, 0}, {103, 200}, {562, 800}, {1200, 980}, {1767, 997}, {2000, 1000}};
  // The curve rises from 0 at input 0 to 1000 at 2000; the streamed input names the failing case.
  for (const auto& c : cases) EXPECT_EQ(c.e, g3_predict_curve(c.v)) << c.v;
}

// Mode 3 moves the score either way, mode 4 only raises it and mode 5 only lowers it, and mode 2
// never calls the adapter; modes 4 and 5 still call it when they then ignore the sign of g.
TEST(MultiViewMatcher, PredictionAdjustsTheViewScoreByMode) {
  const struct {
    int mode;
    int32_t g;
    int final_score;
  } cases[] = {{3, 562, 1084}, {3, -562, 317}, {4, -562, 700}, {4, 562, 1084},
               {5, 562, 700},  {5, -562, 317}, {2, 562, 700}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " g " + std::to_string(c.g));
    Adapter::reset(c.g);
    auto o = predicting_option(c.mode);
    ScoredPair p(21);
    auto templ = make_template({p.view.get()});
    ListPtr list(g3_alloc_match_detail_list(1));
    int32_t score = 0;
    // One view, so the call's score equals that view's final score, while the detail keeps the raw
    // 700 in score.
    ASSERT_EQ(G3_OK, g3_match_enroll(templ.get(), p.probe.get(), list.get(), o.get(), &score));
    ASSERT_NE(nullptr, list->details[0]);
    EXPECT_EQ(700, list->details[0]->score);
    EXPECT_EQ(c.final_score, list->details[0]->final_score);
    EXPECT_EQ(c.final_score, score);
    EXPECT_EQ(c.mode > 2 ? 1 : 0, Adapter::calls);
  }
}

TEST(MultiViewMatcher, PerfectModeHighScoreAndNoticeRecord) {
  Adapter::reset(562);
  auto o = predicting_option(3);
  uint8_t notice[4] = {};
  // The matcher writes 1 here when the adjustment runs.
  o->predict_notice = notice;
  ScoredPair p(22);
  auto templ = make_template({p.view.get()});
  int32_t score = 0;
  ASSERT_EQ(G3_OK, g3_match_enroll(templ.get(), p.probe.get(), nullptr, o.get(), &score));
  EXPECT_EQ(1084, score);
  EXPECT_EQ(1, notice[0]);
  // The maps have the probe's cell grid.
  EXPECT_EQ((p.probe->width - 16) / 4, Adapter::width);
  // For the default 160-pixel print, (160 - 16) / 4 gives a 36 x 36 grid.
  EXPECT_EQ((p.probe->height - 16) / 4, Adapter::height);

  // perfect >= 0 switches the adjustment off, as does a score at the high end.
  ASSERT_EQ(G3_OK,
            g3_match_enroll_perfect(templ.get(), p.probe.get(), nullptr, o.get(), 0, &score));
  EXPECT_EQ(700, score);
  o->ml_score_high = 700;
  o->ml_score_low = 0;
  ASSERT_EQ(G3_OK, g3_match_enroll(templ.get(), p.probe.get(), nullptr, o.get(), &score));
  EXPECT_EQ(700, score);
}

TEST(MultiViewMatcher, OptionCopyIsolatesTheCall) {
  // The adapter rewrites the caller's record at the first view; the second
  // view is still adjusted under the options the call started with.
  Adapter::reset(562);
  auto o = predicting_option(3);
  // The adapter now rewrites the caller's record on its first call, raising the high bound to 5000
  // and dropping the mode to 1.
  Adapter::rewrite = o.get();
  ScoredPair a(23);
  // A clone of view A, so both views score the same against the probe and each one reaches the
  // adapter.
  auto view_b = clone(*a.view);
  auto templ = make_template({a.view.get(), view_b.get()});
  ListPtr list(g3_alloc_match_detail_list(2));
  int32_t score = 0;
  ASSERT_EQ(G3_OK, g3_match_enroll(templ.get(), a.probe.get(), list.get(), o.get(), &score));
  EXPECT_EQ(2, Adapter::calls);
  for (int j = 0; j < 2; ++j) EXPECT_EQ(1084, list->details[j]->final_score) << j;
  // Shows that the rewrite did land on the caller's record, although neither final score used it.
  EXPECT_EQ(5000, o->ml_score_high);
}

// Views that must leave every final score equal to its raw score, with one
// log line when no prediction can be made.
TEST(MultiViewMatcher, ShippedPredictorAndMissingPiecesAreNeutral) {
  for (const auto& c : kNeutralPredictorCases) {
    SCOPED_TRACE(c.name);
    auto o = make_option(29);
    // make_option(29) starts in mode 3 with an adapter installed, so only the two lines below
    // remove pieces.
    ASSERT_EQ(3, o->ml_score_mode);
    ASSERT_NE(nullptr, o->ml_match_predict_fn);
    if (!c.adapter) o->ml_match_predict_fn = nullptr;
    o->match_predict_weights = c.table ? WGT_IMAGE_MATCH_PREDICT : nullptr;
    // 216 x 56 gives the 50 x 10 cell grid of this type's network.
    auto probe = make_print(18, 24, 216, 56, 3, 10, 9);
    add_extras(probe.get(), 50, 10, 24);
    KSFree(probe->image);  // the maps of an extracted probe, without its image
    probe->image = nullptr;
    // Nine keypoints per view: view a holds probe keypoints 0..8 and view b holds 9..17.
    auto [a, b] = split_views(*probe, 9);
    auto templ = make_template({a.get(), b.get()});
    ListPtr list(g3_alloc_match_detail_list(2));
    LogCapture log;
    int32_t score = 0;
    ASSERT_EQ(G3_OK, g3_match_enroll(templ.get(), probe.get(), list.get(), o.get(), &score));
    int32_t plain = 0;
    for (int j = 0; j < 2; ++j) {
      ASSERT_NE(nullptr, list->details[j]) << j;
      // Below the high bound, so the adjustment is not skipped at the high end and any change
      // would have shown.
      EXPECT_LT(list->details[j]->score, o->ml_score_high);  // the prediction ran
      EXPECT_EQ(list->details[j]->score, list->details[j]->final_score) << j;
      // Each view adds its raw score less the part that repeats an earlier view's pairs.
      plain += list->details[j]->score - list->details[j]->repeat_score;
    }
    EXPECT_EQ(plain, score);
    size_t errors = 0;
    for (const auto& line : log.lines())
      if (line.level == 6) {
        ++errors;
        EXPECT_NE(std::string::npos, line.text.find("G300F2==>3")) << line.text;
      }
    EXPECT_EQ(c.log_lines, errors);
  }
}

// Three unrelated random prints of 12 keypoints each, so neither view pairs well enough with the
// probe.
TEST(MultiViewMatcher, ViewsBelowMinPairsLeaveNothing) {
  auto o = default_option();
  auto v1 = make_print(12, 25);
  auto v2 = make_print(12, 26);
  auto probe = make_print(12, 27);
  auto templ = make_template({v1.get(), v2.get()});
  ListPtr list(g3_alloc_match_detail_list(2));
  std::vector<uint8_t> before(probe->count);
  // Starts at 5 to prove that the call writes 0 rather than leaving the value as it was.
  int32_t score = 5;
  ASSERT_EQ(G3_OK, g3_match_enroll(templ.get(), probe.get(), list.get(), o.get(), &score));
  EXPECT_EQ(0, score);
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(nullptr, list->details[j]);
    EXPECT_EQ(nullptr, list->features[j]);
  }
  EXPECT_EQ(0, list->overlap);
  EXPECT_EQ(0, list->pair_total);
}

// Sixteen probe keypoints on a 40-pixel grid; view A holds keypoints 0..7,
// view B keypoints 6..13, so 6 and 7 repeat and 14 and 15 match nothing.
struct TwoViewTemplate {
  FeaturesPtr probe;
  EnrollPtr templ;
  // Keypoints sit at 20, 60, 100 and 140 on each axis; the views copy the whole keypoints,
  // descriptors included, so every pair is exact.
  TwoViewTemplate() {
    probe = make_print(16, 28, 200, 200);
    for (int i = 0; i < 16; ++i) {
      probe->keypoints[i].x = 20 + 40 * (i % 4);
      probe->keypoints[i].y = 20 + 40 * (i / 4);
    }
    FeaturesPtr a(g3_alloc_features(8));
    FeaturesPtr b(g3_alloc_features(8));
    for (auto* v : {a.get(), b.get()}) {
      v->count = 8;
      v->width = probe->width;
      v->height = probe->height;
      v->descriptor_kind = probe->descriptor_kind;
    }
    for (int i = 0; i < 8; ++i) {
      a->keypoints[i] = probe->keypoints[i];
      b->keypoints[i] = probe->keypoints[6 + i];
    }
    templ = make_template({a.get(), b.get()});
  }
};

TEST(MultiViewMatcher, TotalsPairTotalOverlapAndLogLines) {
  auto o = default_option();
  TwoViewTemplate t;
  ListPtr list(g3_alloc_match_detail_list(2));
  LogCapture log;
  g_log_level = 3;
  int32_t score = 0;
  ASSERT_EQ(G3_OK, g3_match_enroll(t.templ.get(), t.probe.get(), list.get(), o.get(), &score));
  ASSERT_NE(nullptr, list->details[0]);
  ASSERT_NE(nullptr, list->details[1]);
  EXPECT_EQ(8, list->details[0]->count);
  EXPECT_EQ(0, list->details[0]->repeat_count);
  // Probe keypoints 6 and 7 were already paired by view A.
  EXPECT_EQ(2, list->details[1]->repeat_count);
  EXPECT_EQ(2 * 129, list->details[1]->repeat_score);
  // Exact pairs score 129 each here: 16 pairs less 2 repeats gives 14 * 129 = 1806.
  EXPECT_EQ(14 * 129, score);
  EXPECT_EQ(14, list->pair_total);
  // Integer percent of the probe's 16 keypoints: 1400 / 16 = 87.
  EXPECT_EQ(14 * 100 / 16, list->overlap);
  ASSERT_NE(nullptr, list->features[1]);
  EXPECT_EQ(16, list->features[1]->count);

  // Each view's lines show 8 * 129 = 1032, followed by the total 1806.
  const std::vector<std::string> expected = {"G30001==>1032 80", "G30001==>1032 80",
                                             "G30002==>1032 1032 0", "G30002==>1032 1032 0",
                                             "G300FF==>1806 1806"};
  std::vector<std::string> seen;
  for (const auto& line : log.lines()) {
    EXPECT_EQ("DUD-ADIRIZO", line.tag);
    EXPECT_NE(std::string::npos, line.text.find("[g3_match]")) << line.text;
    const size_t at = line.text.find("G3");
    ASSERT_NE(std::string::npos, at);
    // Keeps the text from the tag up to the trailing space and newline.
    seen.push_back(line.text.substr(at, line.text.find(" \n") - at));
  }
  EXPECT_EQ(expected, seen);
}

TEST(MultiViewMatcher, EveryAllocationFailureGivesGeneralErrorAndKeepsNothing) {
  Adapter::reset(100);
  auto o = predicting_option(3);
  // With the low bound at 0, the per-view score of 1032 falls in the adjusted range, so the
  // adapter's allocations are exercised too.
  o->ml_score_low = 0;
  TwoViewTemplate t;
  expect_multi_view_allocation_failures(*t.templ, *t.probe, *o, 1);
}

TEST(MultiViewMatcher, AreaMeasures) {
  const auto set_of = [](std::vector<std::pair<int, int>> points, int w = 40, int h = 40) {
    // One spare slot, so even an empty set gets a record.
    FeaturesPtr s(g3_alloc_features(static_cast<int32_t>(points.size()) + 1));
    s->count = static_cast<int32_t>(points.size());
    s->width = static_cast<uint16_t>(w);
    s->height = static_cast<uint16_t>(h);
    for (size_t i = 0; i < points.size(); ++i) {
      s->keypoints[i].x = points[i].first;
      s->keypoints[i].y = points[i].second;
    }
    return s;
  };
  const struct {
    std::vector<std::pair<int, int>> points;
    int w, area;
  } cases[] = {{{{10, 10}}, 40, 9},          {{{0, 0}}, 40, 4}, {{{39, 39}}, 40, 4},
               {{{8, 8}, {12, 12}}, 40, 14}, {{}, 40, 0},       {{{1, 1}}, 3, 0}};
  for (const auto& c : cases) {
    auto s = set_of(c.points, c.w, 40);
    EXPECT_EQ(c.area, g3_feature_area(s.get(), nullptr)) << c.points.size() << " points";
  }
  auto two = set_of({{8, 8}, {30, 30}});
  two->keypoints[1].angle = -1;  // revoked keypoints cover too
  const uint8_t marks[] = {0, 1};
  EXPECT_EQ(18, g3_feature_area(two.get(), nullptr));
  // With marks, one keypoint's coverage drops out, leaving the 9 of a single point.
  EXPECT_EQ(9, g3_feature_area(two.get(), marks));
  auto templ = make_template({two.get(), two.get()});
  // Two identical views give 2 * 18 with no merging between views.
  EXPECT_EQ(36, g3_enroll_area(templ.get()));

  int32_t w = 0, h = 0;
  g3_feature_area_length(set_of({{3, 5}, {10, -2}, {6, 1}}).get(), &w, &h);
  // x spans 3..10 and y spans -2..5, so both extents are 7.
  EXPECT_EQ(7, w);
  EXPECT_EQ(7, h);
  g3_feature_area_length(set_of({}).get(), &w, &h);
  // An empty set reports -2048 on both axes.
  EXPECT_EQ(-2048, w);
  EXPECT_EQ(-2048, h);
}

}  // namespace
