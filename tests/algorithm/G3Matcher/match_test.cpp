// The keypoint matcher on hand-built keypoint sets: pairing, the rotation and
// offset votes, alignment, neighbourhood completion, scoring, the prediction
// maps and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <tuple>
#include <vector>

#include "G3Matcher/kernel/g3_geometry.h"
#include "G3Matcher/kernel/g3_match.h"
#include "G3Matcher/kernel/g3_match_util.h"
#include "g3_test_support.h"
#include "match_fixtures.h"

namespace {

using namespace g3test;

// The pointer difference is the keypoint's index. It is only meaningful when k points into
// ref.keypoints.
int ref_index(const g3_features& ref, const g3_keypoint* k) {
  return static_cast<int>(k - ref.keypoints);
}

TEST(KeypointMatcher, SetAgainstItsCopyPairsEveryKeypointWithItself) {
  auto o = default_option();
  auto ref = make_print(24, 1);
  auto probe = clone(*ref);
  Detail detail;
  int32_t score = -1;
  ASSERT_EQ(G3_OK, g3_match(ref.get(), probe.get(), o.get(), &detail.d, &score));
  ASSERT_EQ(ref->count, detail.d.count);
  for (int i = 0; i < detail.d.count; ++i) {
    EXPECT_EQ(ref_index(*ref, detail.d.ref_points[i]),
              static_cast<int>(detail.d.probe_points[i] - probe->keypoints));
    EXPECT_EQ(0, detail.d.distances[i]);
  }
  EXPECT_EQ(0, detail.d.rotation);
  EXPECT_EQ(0, detail.d.dx);
  EXPECT_EQ(0, detail.d.dy);
  // Each pair at distance 0 scores 129 (see the pair score table below), giving 129 per keypoint.
  // The detail's own score fields stay 0 on this path.
  EXPECT_EQ(129 * ref->count, score);
  EXPECT_EQ(0, detail.d.score);
  EXPECT_EQ(0, detail.d.final_score);
}

TEST(KeypointMatcher, DuplicateDescriptorMakesBothKeypointsAmbiguous) {
  auto o = default_option();
  o->min_pairs = 1000;  // candidates only: no neighbourhood stage re-pairs them
  auto ref = make_print(12, 2);
  // Keypoints 3 and 5 now share polarity and descriptor, so each one has two equally good probe
  // candidates.
  ref->keypoints[5].polarity = ref->keypoints[3].polarity;
  std::memcpy(ref->keypoints[5].descriptor, ref->keypoints[3].descriptor, G3_DESCRIPTOR_BYTES);
  auto probe = clone(*ref);
  Detail detail;
  int32_t score = 0;
  ASSERT_EQ(G3_OK, g3_match(ref.get(), probe.get(), o.get(), &detail.d, &score));
  EXPECT_EQ(ref->count - 2, detail.d.count);
  for (int i = 0; i < detail.d.count; ++i) {
    const int r = ref_index(*ref, detail.d.ref_points[i]);
    EXPECT_NE(3, r);
    EXPECT_NE(5, r);
  }
}

TEST(KeypointMatcher, TurnedCloneIsFoundAndMovedBackByBothAlignments) {
  for (const int rounds : {0, 4}) {
    SCOPED_TRACE("rotation_rounds " + std::to_string(rounds));
    auto o = default_option();
    o->rotation_rounds = rounds;
    auto ref = make_print(30, 3);
    auto probe = clone(*ref);
    // new10_2 turns by the negated argument, so the probe is turned by 30 degrees, which is the
    // rotation the match must report.
    g3_rotate_feature_new10_2(probe.get(), -30);
    Detail detail;
    int32_t score = 0;
    ASSERT_EQ(G3_OK, g3_match(ref.get(), probe.get(), o.get(), &detail.d, &score));
    EXPECT_EQ(30, detail.d.rotation);
    EXPECT_EQ(ref->count, detail.d.count);
    for (int i = 0; i < ref->count; ++i) {
      // g3_match moves the probe in place; afterwards each probe keypoint must sit within a pixel
      // of its reference and carry the same angle.
      EXPECT_LE(std::abs(probe->keypoints[i].x - ref->keypoints[i].x), 1) << i;
      EXPECT_LE(std::abs(probe->keypoints[i].y - ref->keypoints[i].y), 1) << i;
      EXPECT_EQ(ref->keypoints[i].angle, probe->keypoints[i].angle) << i;
    }
  }
}

// A detail over keypoint pairs whose probe angle exceeds the reference angle
// by the given rotations (distance 0, so weight 9 each with the defaults).
struct RotationPairs {
  std::vector<g3_keypoint> refs, probes;
  Detail detail;
  explicit RotationPairs(const std::vector<int>& rotations, const std::vector<int>& dx = {},
                         const std::vector<int>& distances = {}) {
    const size_t n = rotations.size();
    // Both vectors are sized before any address is taken. Growing them later would move the
    // keypoints and leave the detail's pointers dangling.
    refs.resize(n);
    probes.resize(n);
    EXPECT_EQ(G3_OK, g3_alloc_match_detail(&detail.d, static_cast<int32_t>(n)));
    for (size_t i = 0; i < n; ++i) {
      refs[i].angle = 100;
      probes[i].angle = add_rotation(100, static_cast<int16_t>(rotations[i]));
      refs[i].x = 40;
      probes[i].x = 40 + (i < dx.size() ? dx[i] : 0);
      detail.d.ref_points[i] = &refs[i];
      detail.d.probe_points[i] = &probes[i];
      // Distances default to 0, which gives the largest vote weight.
      detail.d.distances[i] = i < distances.size() ? distances[i] : 0;
    }
    detail.d.count = static_cast<int32_t>(n);
  }
};

TEST(KeypointMatcher, RotationVoteTakesHeaviestWindowAcrossTheWrap) {
  auto o = default_option();
  ASSERT_EQ(7, o->angle_tolerance);
  const struct {
    std::vector<int> rotations;
    int expected;
  } cases[] = {{{10, 10, 11, 12, 200}, 11}, {{359, 0, 1, 1}, 0}, {{}, 0}};
  for (const auto& c : cases) {
    RotationPairs pairs(c.rotations);
    EXPECT_EQ(c.expected, choose_rotation(&pairs.detail.d, o->angle_tolerance, o.get()));
  }
}

TEST(KeypointMatcher, SingleVoteFlagsPairsOffTheRotation) {
  // Probe = reference turned by 11 degrees; the angles disagree by 10, 10,
  // 11, 12 and 200 degrees: the vote gives 11 and drops the pair at 200.
  auto o = default_option();
  o->min_pairs = 1000;
  auto ref = make_print(5, 4);
  auto probe = clone(*ref);
  // Turning the whole probe first makes the positions agree with rotation 11; the angles are then
  // overwritten one by one.
  g3_rotate_feature_new10_2(probe.get(), -11);
  const int rotations[] = {10, 10, 11, 12, 200};
  for (int i = 0; i < 5; ++i)
    probe->keypoints[i].angle =
        add_rotation(ref->keypoints[i].angle, static_cast<int16_t>(rotations[i]));
  Detail detail;
  int32_t score = 0;
  ASSERT_EQ(G3_OK, g3_match(ref.get(), probe.get(), o.get(), &detail.d, &score));
  EXPECT_EQ(11, detail.d.rotation);
  // Only the pair at 200 is removed; the four others keep their reference keypoints.
  ASSERT_EQ(4, detail.d.count);
  for (int i = 0; i < 4; ++i) EXPECT_NE(4, ref_index(*ref, detail.d.ref_points[i]));
}

TEST(KeypointMatcher, OffsetVoteTakesHeaviestWindowAndFlagsOutliers) {
  auto o = default_option();
  ASSERT_EQ(8, o->offset_tolerance);
  RotationPairs pairs({0, 0, 0, 0}, {5, 5, 6, 20});
  // With weight 9 each, the window around the heavy offsets holds 5, 5 and 6: (45 + 45 + 54 + 13)
  // / 27 = 5. The offset 20 is 15 away, beyond tolerance 8.
  EXPECT_EQ(5, filter_offset_fields(&pairs.detail.d, G3_AXIS_X, o->offset_tolerance, o.get()));
  EXPECT_EQ(5, pairs.detail.d.dx);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(i == 3, (pairs.detail.d.distances[i] & G3_PAIR_REJECTED) != 0) << i;
}

// A pair of distance d votes with (weight_base - d) / D + 1, D = 16 for the
// classic descriptor and 2 for the network one: two pairs of different
// distances pull the rotation and the offset toward the closer pair by
// their weights.
TEST(KeypointMatcher, VotesWeighEachPairByItsDistance) {
  const struct {
    int ml_descriptor;
    int first, second;  // rotation or offset of the two pairs
    int d_first, d_second;
    int expected;
  } cases[] = {
      {0, 10, 14, 112, 113, 11},  // weights 2 and 1: (20 + 14 + 1) / 3
      {1, 10, 16, 20, 51, 12},    // weights 55 and 39: (550 + 624 + 47) / 94
      {1, 10, 16, 0, 85, 12},     // weights 65 and 22: (650 + 352 + 43) / 87
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ml_descriptor " << c.ml_descriptor << ", distances "
                                      << c.d_first << " and " << c.d_second);
    auto o = default_option();
    o->ml_descriptor = c.ml_descriptor;
    ASSERT_EQ(128, o->weight_base);
    // The same two values are used first as rotations and then as x offsets, so both votes must
    // weigh pairs the same way.
    RotationPairs turned({c.first, c.second}, {}, {c.d_first, c.d_second});
    EXPECT_EQ(c.expected, choose_rotation(&turned.detail.d, o->angle_tolerance, o.get()));
    RotationPairs shifted({0, 0}, {c.first, c.second}, {c.d_first, c.d_second});
    EXPECT_EQ(c.expected,
              filter_offset_fields(&shifted.detail.d, G3_AXIS_X, o->offset_tolerance, o.get()));
  }
}

TEST(KeypointMatcher, QuickModeSkipsEveryFourthReferenceKeypoint) {
  auto o = default_option();
  o->min_pairs = 1000;
  auto ref = make_print(4, 5);
  auto probe = clone(*ref);
  Detail detail;
  int32_t score = 0;
  // Argument 1 selects quick mode; the used table and two further outputs are left null.
  ASSERT_EQ(G3_OK, _g3_match(ref.get(), probe.get(), o.get(), &detail.d, 1, nullptr, nullptr,
                             nullptr, &score));
  std::set<int> used;
  for (int i = 0; i < detail.d.count; ++i) used.insert(ref_index(*ref, detail.d.ref_points[i]));
  // With four keypoints, only index 0 falls on the skipped slot.
  EXPECT_EQ((std::set<int>{1, 2, 3}), used);
}

TEST(KeypointMatcher, RatioTestAndAmbiguousReadmission) {
  // Reference keypoint 0 has two equally good probe candidates: its own copy
  // and a decoy far away. The ratio test refuses both; with ambiguous_pairs
  // the first-found one comes back after alignment only if it lies within
  // the tolerances.
  const struct {
    int ambiguous;
    bool decoy_first;
    bool paired;
  } cases[] = {{0, false, false}, {1, false, true}, {1, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ambiguous) + (c.decoy_first ? " decoy first" : " copy first"));
    auto o = default_option();
    o->ambiguous_pairs = c.ambiguous;
    o->min_pairs = 1000;  // no neighbourhood stage
    auto ref = make_print(10, 6);
    auto probe = clone(*ref);
    g3_keypoint decoy = probe->keypoints[0];
    decoy.x += 60;
    probe->keypoints[probe->count++] = decoy;
    // After the swap the decoy is index 0 and is found first, while the copy moves to the end.
    if (c.decoy_first) std::swap(probe->keypoints[0], probe->keypoints[probe->count - 1]);
    Detail detail;
    int32_t score = 0;
    ASSERT_EQ(G3_OK, g3_match(ref.get(), probe.get(), o.get(), &detail.d, &score));
    bool paired = false;
    for (int i = 0; i < detail.d.count; ++i)
      if (detail.d.ref_points[i] == &ref->keypoints[0]) {
        paired = true;
        // A readmitted pair must be the copy at the same x, never the decoy 60 pixels away.
        EXPECT_EQ(ref->keypoints[0].x, detail.d.probe_points[i]->x);
      }
    EXPECT_EQ(c.paired, paired);
    // The other nine keypoints pair normally in every case, so only keypoint 0 changes the count.
    EXPECT_EQ(c.paired ? ref->count : ref->count - 1, detail.d.count);
  }
}

TEST(KeypointMatcher, TwoReferencesOnOneProbeKeypointKeepTheCloserOrTheFirst) {
  const struct {
    int first_bits, second_bits;
    int winner;
  } cases[] = {{20, 10, 1}, {10, 10, 0}, {10, 20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_bits) + " vs " + std::to_string(c.second_bits));
    auto o = default_option();
    o->min_pairs = 1000;
    auto probe = make_print(2, 7);
    FeaturesPtr ref(g3_alloc_features(2));
    ref->count = 2;
    ref->width = probe->width;
    ref->height = probe->height;
    ref->descriptor_kind = 3;
    std::mt19937 rng(8);
    for (int r = 0; r < 2; ++r) {
      // Both reference keypoints copy probe keypoint 0 and sit 20 pixels apart, so they compete
      // for the same probe keypoint. The flipped bit count sets how far each descriptor is from
      // it.
      ref->keypoints[r] = probe->keypoints[0];
      ref->keypoints[r].x += 20 * r;
      flip_bits(ref->keypoints[r], r == 0 ? c.first_bits : c.second_bits, rng);
    }
    Detail detail;
    int32_t score = 0;
    ASSERT_EQ(G3_OK, g3_match(ref.get(), probe.get(), o.get(), &detail.d, &score));
    ASSERT_EQ(1, detail.d.count);
    EXPECT_EQ(&ref->keypoints[c.winner], detail.d.ref_points[0]);
    // The kept distance equals the smaller flipped count, so distances here are bit differences.
    // On a tie the first reference keypoint stays.
    EXPECT_EQ(std::min(c.first_bits, c.second_bits), detail.d.distances[0]);
  }
}

TEST(KeypointMatcher, OnePairLeftAfterTheRotationFilterEndsTheMatch) {
  // Two candidate pairs and a reference keypoint K that only the
  // neighbourhood stage can pair (its copy is ambiguous through a decoy).
  // When the second pair's angle disagrees, the single remaining pair leaves
  // the probe where it is and nothing else runs.
  for (const bool disagree : {false, true}) {
    SCOPED_TRACE(disagree ? "angles disagree" : "angles agree");
    auto o = default_option();
    o->min_pairs = 1;
    auto ref = make_print(3, 9);
    auto probe = clone(*ref);
    std::mt19937 rng(10);
    // Flipping 20 bits of K's copy and cloning it as a decoy 70 pixels away gives K two equal
    // candidates. The ratio test therefore drops K.
    flip_bits(probe->keypoints[2], 20, rng);
    g3_keypoint decoy = probe->keypoints[2];
    decoy.x += 70;
    decoy.y += 5;
    probe->keypoints[probe->count++] = decoy;
    // 100 degrees is far beyond the angle tolerance, so the rotation filter drops pair 1.
    if (disagree) probe->keypoints[1].angle = add_rotation(probe->keypoints[1].angle, 100);
    // The shift of (-2, -1) is what the agreeing case must undo, giving dx 2 and dy 1.
    g3_shift_feature(probe.get(), -2, -1);
    // The snapshot lets the disagreeing case check that no shift or turn touched the probe.
    auto before = clone(*probe);
    Detail detail;
    int32_t score = 0;
    ASSERT_EQ(G3_OK, g3_match(ref.get(), probe.get(), o.get(), &detail.d, &score));
    if (disagree) {
      EXPECT_EQ(1, detail.d.count);
      for (int i = 0; i < probe->count; ++i) {
        EXPECT_EQ(before->keypoints[i].x, probe->keypoints[i].x);
        EXPECT_EQ(before->keypoints[i].y, probe->keypoints[i].y);
      }
    } else {
      EXPECT_EQ(3, detail.d.count);  // K joined through the neighbourhood
      EXPECT_EQ(2, detail.d.dx);
      EXPECT_EQ(1, detail.d.dy);
    }
  }
}

TEST(KeypointMatcher, RoundsStopOnceTwiceEarlyExitPairsAgree) {
  // Group A: 50 pairs at rotation 40 of which 36 agree on the offset; group
  // B: 40 pairs at rotation 120 that all agree. The first round takes the
  // heavier rotation; it stops there only when 36 pairs are enough.
  const struct {
    int early_exit;
    int rotation;
    int count;
  } cases[] = {{18, 40, 36}, {19, 120, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE("early_exit_pairs " + std::to_string(c.early_exit));
    auto o = default_option();
    o->rotation_rounds = 4;
    o->early_exit_pairs = c.early_exit;
    o->min_pairs = 1000;
    auto ref = make_print(90, 11, 400, 400, 3, 40, 12);
    ASSERT_EQ(90, ref->count);
    auto probe = clone(*ref);
    // Copies a slice into a temporary set of the same size, turns it about the same image centre
    // and writes it back, so each group gets its own rotation.
    const auto turn = [&](int first, int n, int rotation) {
      FeaturesPtr group(g3_alloc_features(n));
      group->count = n;
      group->width = ref->width;
      group->height = ref->height;
      for (int i = 0; i < n; ++i) group->keypoints[i] = probe->keypoints[first + i];
      g3_rotate_feature_new10_2(group.get(), -rotation);
      for (int i = 0; i < n; ++i) probe->keypoints[first + i] = group->keypoints[i];
    };
    // Keypoints 36..49 move 20 pixels before the turn. They still agree on rotation 40 but not on
    // the offset, which leaves 36 offset-agreeing pairs in group A.
    for (int i = 36; i < 50; ++i) probe->keypoints[i].x += 20;
    turn(0, 50, 40);
    turn(50, 40, 120);
    Detail detail;
    int32_t score = 0;
    ASSERT_EQ(G3_OK, g3_match(ref.get(), probe.get(), o.get(), &detail.d, &score));
    EXPECT_EQ(c.rotation, detail.d.rotation);
    EXPECT_EQ(c.count, detail.d.count);
  }
}

TEST(KeypointMatcher, PairScoreWithBaseAndFloor) {
  const struct {
    int d, floor, score;
  } cases[] = {{0, 0, 129},   {100, 0, 29},  {128, 0, 1}, {300, 0, 1},
               {128, 32, 32}, {109, 32, 42}, {0, 32, 129}};
  auto o = default_option();
  for (const auto& c : cases) {
    o->score_floor = c.floor;
    EXPECT_EQ(c.score, g3_pair_score(c.d, o.get())) << c.d << " floor " << c.floor;
  }
}

TEST(KeypointMatcher, UsedMarksCountARepeatedProbeKeypointInBothViews) {
  auto o = default_option();
  auto ref = make_print(12, 12);
  // One used table outlives both iterations. The first view marks the probe keypoints it pairs,
  // and the second view, pairing the same keypoints, counts them all as repeats.
  std::vector<uint8_t> used(static_cast<size_t>(ref->count), 0);
  for (const int view : {0, 1}) {
    SCOPED_TRACE("view " + std::to_string(view));
    auto probe = clone(*ref);
    Detail detail;
    int32_t score = 0;
    ASSERT_EQ(G3_OK, _g3_match(ref.get(), probe.get(), o.get(), &detail.d, 0, used.data(), nullptr,
                               nullptr, &score));
    EXPECT_EQ(129 * ref->count, score);
    EXPECT_EQ(view == 0 ? 0 : 129 * ref->count, detail.d.repeat_score);
    EXPECT_EQ(view == 0 ? 0 : ref->count, detail.d.repeat_count);
  }
}

TEST(KeypointMatcher, PenaltiesBelowZeroGiveZeroAndNoRepeats) {
  // Five true pairs (645) and three reference keypoints sitting on probe
  // keypoints with complementary descriptors: 3 x 512 / 2 of penalty.
  auto o = default_option();
  ASSERT_EQ(1, o->ml_score_mode);
  auto ref = make_print(8, 13);
  auto probe = clone(*ref);
  for (int i = 5; i < 8; ++i) complement(probe->keypoints[i]);
  // Every probe keypoint starts marked as used, so any scoring pair would also count as a repeat.
  std::vector<uint8_t> used(static_cast<size_t>(probe->count), 1);
  Detail detail;
  int32_t score = -1;
  ASSERT_EQ(G3_OK, _g3_match(ref.get(), probe.get(), o.get(), &detail.d, 0, used.data(), nullptr,
                             nullptr, &score));
  EXPECT_EQ(5, detail.d.count);
  // 645 - 768 is below zero, so the score is 0 and the repeat fields stay empty.
  EXPECT_EQ(0, score);
  EXPECT_EQ(0, detail.d.repeat_score);
  EXPECT_EQ(0, detail.d.repeat_count);

  // Control: without the traps the same pairs score and repeat in full.
  auto plain = clone(*ref);
  Detail control;
  // The used table is still all ones, so all 8 pairs repeat.
  ASSERT_EQ(G3_OK, _g3_match(ref.get(), plain.get(), o.get(), &control.d, 0, used.data(), nullptr,
                             nullptr, &score));
  EXPECT_EQ(129 * 8, score);
  EXPECT_EQ(8, control.d.repeat_count);
}

TEST(KeypointMatcher, MapCellsFollowTheUnalignedPosition) {
  FeaturesPtr probe(g3_alloc_features(1));
  probe->count = 1;
  probe->width = 64;  // 12 x 12 cells
  probe->height = 64;
  probe->keypoints[0].response = 0x1234;
  uint16_t** distance = G3CAllocUShortImage(12, 12);
  uint16_t** response = G3CAllocUShortImage(12, 12);
  ml_match_planes ml{distance, response, nullptr, nullptr};
  const struct {
    int x, y;
    int cell_x;  // -1: not written
  } cases[] = {{4, 20, -1}, {5, 20, 0},   {6, 20, 0},   {7, 20, 0},
               {12, 20, 1}, {55, 20, 11}, {56, 20, -1}, {20, 4, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("x " + std::to_string(c.x) + " y " + std::to_string(c.y));
    // Every cell is reset, with 0xFFFF meaning not written, so each case counts only its own
    // writes.
    for (int i = 0; i < 144; ++i) distance[0][i] = 0xFFFF, response[0][i] = 0;
    const int32_t ux = c.x;
    const int32_t uy = c.y;
    // Writes distance 40 for keypoint 0 at the unaligned position (ux, uy).
    output_p1_map(&ml, probe.get(), 0, 40, &ux, &uy);
    int written = 0;
    for (int i = 0; i < 144; ++i) written += distance[0][i] != 0xFFFF;
    if (c.cell_x < 0) {
      EXPECT_EQ(0, written);
    } else {
      EXPECT_EQ(1, written);
      // Cells are (coordinate - 8) / 4, with C division truncating toward zero. So x 5..7 give 0,
      // x 4 gives -1 and is skipped, 55 gives 11 and 56 gives 12, past the 12 cells. y 20 gives
      // row 3.
      EXPECT_EQ(40, distance[(c.y - 8) / 4][c.cell_x]);
      EXPECT_EQ(0x1234, response[(c.y - 8) / 4][c.cell_x]);
    }
  }
  // A cell keeps the smaller distance.
  const int32_t ux = 20, uy = 20;
  output_p1_map(&ml, probe.get(), 0, 40, &ux, &uy);
  output_p1_map(&ml, probe.get(), 0, 50, &ux, &uy);
  // (20 - 8) / 4 = 3 on both axes, and the second write with 50 leaves the 40 in place.
  EXPECT_EQ(40, distance[3][3]);
  G3FreeImage(distance);
  G3FreeImage(response);
}

TEST(KeypointMatcher, RelationalFilterKeepsPairsWithTwoSupports) {
  // Rigid triples support each other; a pair whose probe keypoint sits
  // elsewhere, or a lone rigid couple, gets fewer than two supports.
  const auto run = [](const std::vector<std::pair<int, int>>& refs,
                      const std::vector<std::pair<int, int>>& probes, int rotation) {
    const size_t n = refs.size();
    std::vector<g3_keypoint> a(n), b(n);
    Detail d;
    EXPECT_EQ(G3_OK, g3_alloc_match_detail(&d.d, static_cast<int32_t>(n)));
    for (size_t i = 0; i < n; ++i) {
      // All reference angles are 30 and probe angles are 30 + rotation, so with rotation 0 every
      // pair agrees on angle and only positions decide support.
      a[i].x = refs[i].first, a[i].y = refs[i].second, a[i].angle = 30;
      b[i].x = probes[i].first, b[i].y = probes[i].second,
      b[i].angle = static_cast<int16_t>(30 + rotation);
      d.d.ref_points[i] = &a[i];
      d.d.probe_points[i] = &b[i];
    }
    d.d.count = static_cast<int32_t>(n);
    keypoint_relational_filtering(&d.d);
    std::vector<int> kept;
    for (int i = 0; i < d.d.count; ++i)
      kept.push_back(static_cast<int>(d.d.ref_points[i] - a.data()));
    return kept;
  };
  const std::vector<std::pair<int, int>> triple = {{10, 10}, {40, 12}, {22, 45}, {60, 60}};
  std::vector<std::pair<int, int>> moved = triple;
  // Only pair 3 has its probe keypoint moved; the other three still form a rigid triple.
  moved[3] = {90, 20};
  EXPECT_EQ((std::vector<int>{0, 1, 2}), run(triple, moved, 0));
  // Two rigid pairs support only each other, one support each, so neither survives.
  EXPECT_EQ((std::vector<int>{}), run({{10, 10}, {40, 12}}, {{10, 10}, {40, 12}}, 0));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), run(triple, triple, 0));
}

TEST(KeypointMatcher, RelationalFilterLooksAtTheFirst6000PairsOnly) {
  // 5997 pairs that support nothing (one position, opposite rotation), then
  // two rigid triples at indices 5997.. and 6000..: the second is cut off.
  const int n = 6003;
  std::vector<g3_keypoint> a(n), b(n);
  Detail d;
  ASSERT_EQ(G3_OK, g3_alloc_match_detail(&d.d, n));
  const int tx[] = {10, 40, 22};
  const int ty[] = {10, 12, 45};
  for (int i = 0; i < n; ++i) {
    // The first 5997 pairs all sit at (0, 0) with probe angle 210 against 30, 180 degrees apart,
    // so they support nothing.
    const bool rigid = i >= 5997;
    a[i].angle = 30;
    b[i].angle = rigid ? 30 : 210;
    if (rigid) {
      const int k = (i - 5997) % 3;
      // The shift of 100 keeps the two triples from supporting each other. The second triple
      // starts at index 6000, just past the limit.
      const int shift = i >= 6000 ? 100 : 0;
      a[i].x = b[i].x = tx[k] + shift;
      a[i].y = b[i].y = ty[k] + shift;
    }
    d.d.ref_points[i] = &a[static_cast<size_t>(i)];
    d.d.probe_points[i] = &b[static_cast<size_t>(i)];
  }
  d.d.count = n;
  keypoint_relational_filtering(&d.d);
  ASSERT_EQ(3, d.d.count);
  // Survivors are compacted to the front in their original order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(&a[static_cast<size_t>(5997 + i)], d.d.ref_points[i]);
}

TEST(KeypointMatcher, EmptySetsReturnZeroAndLeaveTheScore) {
  auto o = default_option();
  auto full = make_print(6, 14);
  FeaturesPtr empty(g3_alloc_features(1));
  for (const bool empty_ref : {true, false}) {
    auto probe = empty_ref ? clone(*full) : clone(*empty);
    Detail detail;
    // 99 and 77 are sentinels: the count must be reset and the score left alone.
    detail.d.count = 99;
    int32_t score = 77;
    ASSERT_EQ(G3_OK, g3_match(empty_ref ? empty.get() : full.get(), probe.get(), o.get(), &detail.d,
                              &score));
    EXPECT_EQ(0, detail.d.count);
    EXPECT_EQ(77, score);
  }
}

// Synthetic impressions of one print: keypoints dropped and added, positions
// jittered, descriptor bits flipped, the whole turned by up to 5 degrees and
// shifted by up to 6 pixels.
FeaturesPtr impression(const g3_features& master, std::mt19937& rng, int words) {
  auto draw = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Twice the master count covers the kept keypoints plus the 15 percent extras.
  FeaturesPtr set(g3_alloc_features(master.count * 2));
  set->width = master.width;
  set->height = master.height;
  set->descriptor_kind = master.descriptor_kind;
  set->quality = master.quality;
  int n = 0;
  for (int i = 0; i < master.count; ++i) {
    if (draw(0, 99) < 15) continue;
    g3_keypoint k = master.keypoints[i];
    k.x += draw(-1, 1);
    k.y += draw(-1, 1);
    k.angle = add_rotation(k.angle, static_cast<int16_t>(draw(-2, 2)));
    // words * 64 / 12 bits are flipped per keypoint.
    flip_bits(k, words * 64 / 12, rng, words);
    set->keypoints[n++] = k;
  }
  const int extra = master.count * 15 / 100;
  for (int i = 0; i < extra; ++i) {
    g3_keypoint k{};
    k.x = draw(20, master.width - 20);
    k.y = draw(20, master.height - 20);
    k.angle = static_cast<int16_t>(draw(0, 359));
    k.polarity = static_cast<uint8_t>(draw(0, 1));
    k.response = static_cast<uint32_t>(draw(100, 8000));
    for (auto& b : k.descriptor) b = static_cast<uint8_t>(draw(0, 255));
    set->keypoints[n++] = k;
  }
  set->count = n;
  // new10_2 turns by the negated argument, so the set is turned by the drawn angle of up to 5
  // degrees either way.
  g3_rotate_feature_new10_2(set.get(), -draw(-5, 5));
  g3_shift_feature(set.get(), draw(-6, 6), draw(-6, 6));
  return set;
}

TEST(KeypointMatcher, SeparatesSyntheticFingers) {
  for (const uint32_t type : {19u, 29u}) {
    SCOPED_TRACE("sensor type " + std::to_string(type));
    auto o = make_option(type);
    // words is passed to impression so that the flipped bits fall within the descriptor length for
    // this option.
    const int words = g3_descriptor_words(o->descriptor_kind, 0, o->ml_descriptor);
    std::mt19937 rng(1000 + type);
    std::vector<std::vector<FeaturesPtr>> fingers;
    for (uint32_t f = 0; f < 20; ++f) {
      auto master =
          make_print(60, 5000 + f, 200, 200, static_cast<uint8_t>(o->descriptor_kind), 20);
      std::vector<FeaturesPtr> views;
      for (int i = 0; i < 5; ++i) views.push_back(impression(*master, rng, words));
      fingers.push_back(std::move(views));
    }
    const auto score_of = [&](const g3_features& ref, const g3_features& probe) {
      // g3_match moves the probe in place, so each comparison uses a fresh clone and the stored
      // impressions stay unchanged. The detail argument is null because only the score is needed.
      auto p = clone(probe);
      int32_t score = 0;
      EXPECT_EQ(G3_OK, g3_match(&ref, p.get(), o.get(), nullptr, &score));
      return score;
    };
    std::vector<int32_t> genuine, impostor;
    for (size_t f = 0; f < fingers.size(); ++f) {
      // Each finger gives 10 genuine scores and 19 impostor scores against other fingers' second
      // impression, 200 and 380 in all.
      for (size_t i = 0; i < 5; ++i)
        for (size_t j = i + 1; j < 5; ++j)
          genuine.push_back(score_of(*fingers[f][i], *fingers[f][j]));
      for (size_t g = 0; g < fingers.size(); ++g)
        if (g != f) impostor.push_back(score_of(*fingers[f][0], *fingers[g][1]));
    }
    const auto stats = [](const std::vector<int32_t>& v) {
      int64_t sum = 0;
      for (const int32_t x : v) sum += x;
      return std::make_tuple(*std::min_element(v.begin(), v.end()),
                             sum / static_cast<int64_t>(v.size()),
                             *std::max_element(v.begin(), v.end()));
    };
    const auto [gmin, gmean, gmax] = stats(genuine);
    const auto [imin, imean, imax] = stats(impostor);
    std::printf("type %u genuine min %d mean %lld max %d; impostor min %d mean %lld max %d\n", type,
                gmin, static_cast<long long>(gmean), gmax, imin, static_cast<long long>(imean),
                imax);
    // The genuine mean must be at least twice the highest impostor score, and no impostor may
    // reach the match threshold.
    EXPECT_GE(gmean, 2 * static_cast<int64_t>(imax));
    EXPECT_LT(imax, o->match_threshold);
  }
}

TEST(KeypointMatcher, EveryAllocationFailureGivesGeneralErrorWithoutLeaks) {
  // Every optional work table in use: ambiguous list, regrouping, rounds.
  auto o = default_option();
  o->ambiguous_pairs = 1;
  o->pair_dedup = 1;
  o->rotation_rounds = 4;
  auto ref = make_print(20, 15);
  auto turned = clone(*ref);
  g3_rotate_feature_new10_2(turned.get(), -12);
  const auto run = [&](int32_t* score, g3_match_detail* detail) {
    auto probe = clone(*turned);
    return g3_match(ref.get(), probe.get(), o.get(), detail, score);
  };
  // Counting the allocations of one clean run gives every point at which a failure can be
  // injected.
  const uint64_t before = KSGetAllocStats().allocations;
  {
    Detail detail;
    int32_t score = 0;
    ASSERT_EQ(G3_OK, run(&score, &detail.d));
    ASSERT_EQ(ref->count, detail.d.count);
  }
  // The clone of the probe is the first allocation of each run.
  const uint64_t count = KSGetAllocStats().allocations - before;
  ASSERT_GE(count, 8u);  // clone, three work details x 3 tables, work block, votes
  // n starts at 2 because allocation 1 is the probe clone made by run itself, outside g3_match.
  for (uint64_t n = 2; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
    LeakCheck leaks;
    Detail detail;
    int32_t score = 55;
    KSFailAllocAfter(n);
    const int32_t rc = run(&score, &detail.d);
    // Injection is switched off before the checks, so the assertions and LeakCheck run with a
    // working allocator.
    KSFailAllocAfter(0);
    EXPECT_EQ(G3_ERR_GENERAL, rc);
    // score was 55 before the call, so every failure must zero it and leave the detail without
    // tables.
    EXPECT_EQ(0, score);
    EXPECT_EQ(nullptr, detail.d.distances);
  }
}

}  // namespace
