// Keypoint-set helpers: rotations, searches, uniqueness, view ordering.
#include "G3Matcher/kernel/g3_match_util.h"

#include "G3Matcher/kernel/g3_geometry.h"
#include "g3_feature_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using g3test::FeaturesPtr;

struct Point {
  int32_t x, y;
  int16_t angle;
  uint8_t polarity;
  uint32_t response;
};

FeaturesPtr make_set(const std::vector<Point>& points, int w = 100, int h = 60, uint8_t kind = 1) {
  // The +1 makes an empty point list still allocate one slot.
  FeaturesPtr set(g3_alloc_features(static_cast<int32_t>(points.size()) + 1));
  set->count = static_cast<int32_t>(points.size());
  set->width = static_cast<uint16_t>(w);
  set->height = static_cast<uint16_t>(h);
  set->descriptor_kind = kind;
  for (size_t i = 0; i < points.size(); ++i) {
    g3_keypoint& k = set->keypoints[i];
    k.x = points[i].x;
    k.y = points[i].y;
    k.angle = points[i].angle;
    k.polarity = points[i].polarity;
    k.response = points[i].response;
  }
  return set;
}

// Sets the first `bits` descriptor bits.
void set_bits(g3_keypoint& k, int bits) {
  // Bit b lives in byte b / 8, lowest bit first. Bits are OR-ed in, so earlier contents stay.
  for (int b = 0; b < bits; ++b) k.descriptor[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
}

// A detail over caller-owned pair arrays.
struct Pairs {
  std::vector<g3_keypoint*> ref, probe;
  std::vector<int32_t> dist;
  g3_match_detail detail{};
  // push_back may move the vectors' storage, so the detail's three pointers are refreshed after
  // every add.
  void add(g3_keypoint* r, g3_keypoint* p, int32_t d) {
    ref.push_back(r);
    probe.push_back(p);
    dist.push_back(d);
    detail.count = static_cast<int32_t>(ref.size());
    detail.ref_points = ref.data();
    detail.probe_points = probe.data();
    detail.distances = dist.data();
  }
};

TEST(DescriptorWords, FollowKindModeAndNetworkDescriptor) {
  struct Case {
    int32_t kind, quick, ml, words;
  };
  // Quick mode shrinks the word count, and the network descriptor gives 2 whatever the kind.
  for (const Case c : {Case{0, 0, 0, 3}, Case{1, 0, 0, 3}, Case{2, 0, 0, 6}, Case{3, 0, 0, 8},
                       Case{1, 1, 0, 1}, Case{2, 1, 0, 2}, Case{3, 1, 0, 2}, Case{3, 0, 1, 2},
                       Case{1, 1, 1, 2}})
    EXPECT_EQ(g3_descriptor_words(c.kind, c.quick, c.ml), c.words)
        << c.kind << " " << c.quick << " " << c.ml;
}

TEST(Uniqueness, FourNearestNeighboursOfEqualPolarityAtAnotherPosition) {
  // Keypoint 0 is zero; 1..4 differ from it in 10, 20, 30, 40 bits. Keypoint
  // 5 (same position) and 6 (other polarity) are identical to it and must
  // not count.
  auto set = make_set({{10, 10, 0, 0, 1}, {20, 10, 0, 0, 1}, {30, 10, 0, 0, 1}, {40, 10, 0, 0, 1},
                       {50, 10, 0, 0, 1}, {10, 10, 0, 0, 1}, {60, 10, 0, 1, 1}});
  const int bits[5] = {0, 10, 20, 30, 40};
  for (int i = 0; i < 5; ++i) set_bits(set->keypoints[i], bits[i]);
  fill_uniqueness(set.get(), 0);
  EXPECT_EQ(set->keypoints[0].uniqueness, 19);  // (40 + 40 + 30 + 40 + 4) / 8
  // Keypoint 6 has no partner of its polarity: every entry counts 255.
  EXPECT_EQ(set->keypoints[6].uniqueness, 255);
  // Quick mode compares one word, x4: 40, 80, 120, 160.
  fill_uniqueness(set.get(), 1);
  EXPECT_EQ(set->keypoints[0].uniqueness, (160 + 160 + 120 + 160 + 4) / 8);

  // Clearing first makes the failed run below visible, because a refused table leaves the 0 in
  // place.
  clear_uniqueness(set.get());
  EXPECT_EQ(set->keypoints[0].uniqueness, 0);
  KSFailAllocAfter(1);
  fill_uniqueness(set.get(), 0);
  KSFailAllocAfter(0);
  EXPECT_EQ(set->keypoints[0].uniqueness, 0);  // table refused: unchanged
}

TEST(Uniqueness, MapHoldsTheLargestUniquenessPerCell) {
  // Keypoints 0 at (8, 8) and 1 at (11, 9) share cell (0, 0), since (8 - 8) / 4 and (11 - 8) / 4
  // are both 0. Keypoint 3 at x 200 is far past the 5 columns.
  auto set = make_set({{8, 8, 0, 0, 1}, {11, 9, 0, 1, 1}, {20, 16, 0, 0, 1}, {200, 8, 0, 0, 1}});
  set_bits(set->keypoints[2], 100);
  set->map_width = 5;
  set->map_height = 3;
  create_uniqueness_map(set.get());
  ASSERT_NE(set->uniqueness_map, nullptr);
  const uint8_t u0 = set->keypoints[0].uniqueness, u1 = set->keypoints[1].uniqueness;
  EXPECT_EQ(set->uniqueness_map[0][0], std::max(u0, u1));
  EXPECT_EQ(set->uniqueness_map[2][3], set->keypoints[2].uniqueness);  // (12/4, 8/4)
  int nonzero = 0;
  for (int i = 0; i < 15; ++i) nonzero += set->uniqueness_map[0][i] != 0;
  EXPECT_EQ(nonzero, 2);  // keypoint 3 lies outside the map

  KSFailAllocAfter(2);  // the table succeeds, the map fails
  create_uniqueness_map(set.get());
  KSFailAllocAfter(0);
  // After the failed allocation the pointer is null, not the map built before.
  EXPECT_EQ(set->uniqueness_map, nullptr);
}

TEST(Uniqueness, DistanceAdjustment) {
  auto option = g3test::make_option(29);
  struct Case {
    int32_t d, u, margin, gain, ml, result;
  };
  // Each case sets margin, gain and ml_descriptor on the shared option, so no setting carries over
  // from the case before.
  for (const Case c : {Case{20, 40, 28, 16, 0, 28}, Case{12, 40, 28, 16, 0, 12},
                       Case{20, 40, 28, 29, 0, 34}, Case{400, 0, 28, 64, 0, 486},
                       Case{100, 0, 28, 64, 1, 128}}) {
    option->uniqueness_margin = c.margin;
    option->uniqueness_gain = c.gain;
    option->ml_descriptor = c.ml;
    EXPECT_EQ(adjust_dist_by_uniqueness(c.d, c.u, option.get()), c.result) << c.d << " " << c.gain;
  }
}

TEST(EnrolledViews, SortByValidKeypointsWithExchangeOrder) {
  // Counts 1, 1, 3 (revoked keypoints not counted): the exchange sort moves
  // the 3 to the front by swapping with the first view, which then trails.
  g3test::EnrollPtr e(g3_alloc_enroll_feature(3));
  e->count = 3;
  // Angle -1 marks a revoked keypoint, so view 0 counts 1 valid keypoint, not 2; release hands
  // each set to the enrolment.
  e->features[0] = make_set({{1, 1, 0, 0, 1}, {2, 2, -1, 0, 1}}).release();
  e->features[1] = make_set({{1, 1, 0, 0, 1}}).release();
  e->features[2] = make_set({{1, 1, 0, 0, 1}, {2, 2, 5, 0, 1}, {3, 3, 7, 0, 1}}).release();
  g3_features* const before[3] = {e->features[0], e->features[1], e->features[2]};
  sort_enroll_features(e.get());
  EXPECT_EQ(e->features[0], before[2]);
  EXPECT_EQ(e->features[1], before[1]);
  EXPECT_EQ(e->features[2], before[0]);
}

TEST(Searches, NearestKeypointOfEqualPolarity) {
  // Candidates around (50, 30) with angle 100: a revoked one and one of the
  // other polarity at distance 0, two at squared distance 4 with angles 110
  // and 105, and one at squared distance 1 outside r2 = 0.
  auto set = make_set({{50, 30, -1, 0, 1}, {50, 30, 100, 1, 1}, {52, 30, 110, 0, 1},
                       {50, 28, 105, 0, 1}, {48, 30, 120, 0, 1}});
  const g3_keypoint k{50, 30, 0, 0, 0, 100, 0, {}};
  int32_t d2 = -1;
  // Keypoints 2, 3 and 4 all lie at squared distance 4, and 3 wins with angle 105, nearest to 100.
  // Keypoint 0 is revoked and 1 has the other polarity, so neither counts despite distance 0.
  EXPECT_EQ(feat_is_near_new(set.get(), &k, 9, &d2), &set->keypoints[3]);
  EXPECT_EQ(d2, 4);
  // With limit 3 nothing qualifies: the result is null and d2 receives the limit itself.
  EXPECT_EQ(feat_is_near_new(set.get(), &k, 3, &d2), nullptr);
  EXPECT_EQ(d2, 3);
  EXPECT_EQ(feat_is_near_new(set.get(), &k, 9, nullptr), &set->keypoints[3]);

  EXPECT_EQ(feat_is_near_2(set.get(), nullptr, &k), &set->keypoints[1]);
  auto other = make_set({{50, 31, 0, 0, 1}});
  EXPECT_EQ(feat_is_near_2(other.get(), set.get(), &k), &set->keypoints[1]);

  int32_t x0 = 7, y0 = 7, x1 = 7, y1 = 7;
  EXPECT_EQ(find_feat_near_bound(set.get(), &x0, &y0, &x1, &y1), 1);
  EXPECT_EQ(x0, 48);
  EXPECT_EQ(y0, 28);
  EXPECT_EQ(x1, 52);
  EXPECT_EQ(y1, 30);
  auto empty = make_set({});
  // An empty set returns 0 and leaves the bounds as they were.
  EXPECT_EQ(find_feat_near_bound(empty.get(), &x0, &y0, &x1, &y1), 0);
  EXPECT_EQ(x0, 48);
}

TEST(Searches, PairsByKeypointAndByPosition) {
  auto ref = make_set({{10, 10, 0, 0, 1}, {40, 40, 0, 0, 1}});
  auto probe = make_set({{11, 12, 0, 0, 1}, {41, 40, 0, 0, 1}, {70, 5, 0, 0, 1}});
  Pairs pairs;
  pairs.add(&ref->keypoints[0], &probe->keypoints[0], 17);
  pairs.add(&ref->keypoints[1], &probe->keypoints[1], 23);
  int32_t d = 0;
  // The lookup works from either side: a reference keypoint yields its probe partner, a probe
  // keypoint its reference partner, and d receives that pair's distance.
  EXPECT_EQ(find_matched_feat(&ref->keypoints[1], &pairs.detail, &d), &probe->keypoints[1]);
  EXPECT_EQ(d, 23);
  EXPECT_EQ(find_matched_feat(&probe->keypoints[0], &pairs.detail, &d), &ref->keypoints[0]);
  EXPECT_EQ(d, 17);
  EXPECT_EQ(find_matched_feat(&probe->keypoints[2], &pairs.detail, &d), nullptr);

  const g3_keypoint near{42, 38, 0, 0, 0, 0, 0, {}};
  // The near point is 2 off reference keypoint (40, 40) in both x and y. A bound of 3 admits it,
  // and with 2 the strict comparison rejects it.
  EXPECT_EQ(find_near_matched_feat(&near, &pairs.detail, 3), 1);
  EXPECT_EQ(find_near_matched_feat(&near, &pairs.detail, 2), -1);  // |dx| < 2 fails

  ref->keypoints[0].ref_count = 127;
  increase_matched_ref(&pairs.detail);
  increase_matched_ref(&pairs.detail);
  // Counts stop at 127. Probe keypoint 1 reaches 2 after two calls, and the unpaired keypoint 2
  // stays 0.
  EXPECT_EQ(ref->keypoints[0].ref_count, 127);
  EXPECT_EQ(probe->keypoints[1].ref_count, 2);
  EXPECT_EQ(probe->keypoints[2].ref_count, 0);

  int16_t dx[2] = {}, dy[2] = {};
  EXPECT_EQ(move_field_to_sorted_array(&pairs.detail, G3_FIELD_X, dx), 2);
  EXPECT_EQ(move_field_to_sorted_array(&pairs.detail, G3_FIELD_Y, dy), 2);
  // Offsets are probe minus reference, x 1 and 1, y 2 and 0, and they come back sorted ascending.
  EXPECT_EQ(dx[0], 1);
  EXPECT_EQ(dx[1], 1);
  EXPECT_EQ(dy[0], 0);
  EXPECT_EQ(dy[1], 2);
}

TEST(Searches, LowestResponseAndNearbyMarks) {
  auto probe = make_set({{0, 0, 0, 0, 300}, {5, 0, 0, 0, 100}, {9, 0, -1, 0, 10},
                         {12, 0, 0, 0, 100}, {20, 0, 0, 0, 50}, {30, 0, 0, 0, 9000}});
  Pairs pairs;
  pairs.add(&probe->keypoints[4], &probe->keypoints[4], 0);
  // Keypoint 4 is paired and keypoint 2 revoked, so the lowest remaining response is 100. Keypoint
  // 1 comes before 3 and wins the tie.
  EXPECT_EQ(select_low_qty(probe.get(), &pairs.detail, nullptr), &probe->keypoints[1]);
  const uint8_t used[6] = {0, 1, 0, 0, 0, 0};
  EXPECT_EQ(select_low_qty(probe.get(), &pairs.detail, used), &probe->keypoints[3]);
  const uint8_t all[6] = {1, 1, 1, 1, 1, 1};
  // With every probe keypoint marked used, no candidate remains.
  EXPECT_EQ(select_low_qty(probe.get(), &pairs.detail, all), nullptr);

  auto ref = make_set({{2, 2, 0, 0, 1}, {15, 3, 0, 0, 1}, {33, 0, 0, 0, 1}, {40, 0, 0, 0, 1}});
  uint8_t marks[6] = {0, 0, 0, 0, 2, 0};
  mark_nearby_feature(ref.get(), probe.get(), marks);
  // (0,0)-(2,2): 8; (12,0)-(15,3): 18 no; (30,0)-(33,0): 9; mark 2 kept.
  const uint8_t expected[6] = {1, 0, 0, 0, 2, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(marks[i], expected[i]) << i;
}

TEST(Rotations, TurnShiftAndKeepRevokedKeypoints) {
  // A quarter turn about (50, 30) with the 1/65536 tables.
  auto set = make_set({{60, 30, 10, 0, 1}, {50, 20, -1, 0, 1}});
  // Width 100 and height 60 put the centre at (50, 30). The -90 turn moves (60, 30) to (50, 40)
  // and angle 10 to 100.
  g3_rotate_feature(set.get(), -90);
  EXPECT_EQ(set->keypoints[0].x, 50);
  EXPECT_EQ(set->keypoints[0].y, 40);
  EXPECT_EQ(set->keypoints[0].angle, 100);
  // The revoked keypoint is moved like the others, (50, 20) to (60, 30), but its angle stays -1.
  EXPECT_EQ(set->keypoints[1].x, 60);
  EXPECT_EQ(set->keypoints[1].y, 30);
  EXPECT_EQ(set->keypoints[1].angle, -1);

  // new10_2 turns by -r about the image centre; there and back stays within
  // a pixel and restores the angle.
  auto grid = make_set({{5, 5, 0, 0, 1}, {95, 5, 359, 0, 1}, {50, 30, 180, 1, 1},
                        {17, 55, 90, 0, 1}, {80, 44, -1, 0, 1}});
  auto copy = make_set({{5, 5, 0, 0, 1}, {95, 5, 359, 0, 1}, {50, 30, 180, 1, 1},
                        {17, 55, 90, 0, 1}, {80, 44, -1, 0, 1}});
  for (int32_t r : {-45, -30, -7, 3, 20, 45}) {
    g3_rotate_feature_new10_2(grid.get(), r);
    EXPECT_EQ(grid->keypoints[2].angle, add_rotation(180, static_cast<int16_t>(-r)));
    EXPECT_EQ(grid->keypoints[4].angle, -1);
    g3_rotate_feature_new10_2(grid.get(), -r);
    for (int i = 0; i < grid->count; ++i) {
      EXPECT_LE(std::abs(grid->keypoints[i].x - copy->keypoints[i].x), 1) << r << " " << i;
      EXPECT_LE(std::abs(grid->keypoints[i].y - copy->keypoints[i].y), 1) << r << " " << i;
      EXPECT_EQ(grid->keypoints[i].angle, copy->keypoints[i].angle) << r << " " << i;
    }
    // Restoring from the copy before the next angle keeps errors from adding up across iterations.
    g3_copy_features(grid.get(), copy.get());
  }

  g3_match_detail detail{};
  detail.rotation = 0;
  detail.dx = 4;
  detail.dy = -2;
  g3_rotate_and_shift_feature(grid.get(), &detail, 1);
  // With rotation 0 only the shift applies, opposite to dx and dy: (50, 30) goes to (46, 32).
  EXPECT_EQ(grid->keypoints[2].x, 46);
  EXPECT_EQ(grid->keypoints[2].y, 32);
  EXPECT_EQ(grid->keypoints[2].angle, 180);
}

TEST(Scores, PredictedProbabilityScalesTheSpanOnEachSideOfTheThreshold) {
  auto option = g3test::make_option(29);
  option->match_threshold = 600;
  option->ml_score_high = 1000;
  // Probability 1024 at the top of the curve: a full span away.
  EXPECT_EQ(normalize_predict_score(500, 30000, option.get()), 1200);
  // A large probability reaches the full span above the threshold: 600 + (1000 - 600) = 1000.
  EXPECT_EQ(normalize_predict_score(700, 30000, option.get()), 1000);
  // A large negative one reaches the full span below the threshold: 600 - 400 = 200.
  EXPECT_EQ(normalize_predict_score(700, -30000, option.get()), 200);
  // 208 -> 63: 600 + round(63 x 400 / 1024) = 600 + 25.
  EXPECT_EQ(normalize_predict_score(700, 208, option.get()), 625);
}

}  // namespace
