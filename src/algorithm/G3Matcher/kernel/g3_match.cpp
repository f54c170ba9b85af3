/*
 * Pairs reference and probe keypoints by descriptor distance, aligns the probe by weighted
 * histogram votes on rotation and offset, then seeks extra pairs near the aligned positions and
 * scores the result. _g3_match drives one MatchRun through candidates, save_unaligned, single_vote
 * or rounds, readmit_ambiguous, complete_virtual or verify_neighbourhood, regroup and tally; the
 * pair tables point into the probe's keypoints, so moving the probe moves the pairs.
 * _g3_match_enroll repeats this for each template view on a clone of the probe, sharing used marks
 * so repeated probe keypoints are taken off, adjusts scores by a prediction and sums them.
 */
#include "G3Matcher/kernel/g3_match.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "G3Matcher/kernel/g3_geometry.h"
#include "G3Matcher/kernel/g3_match_util.h"
#include "g3_extract/g3_extract.h"
#include "g3_lib/g3_matrix.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"
#include "g3_sys/g3_sys.h"

namespace {

constexpr const char* kLogTag = "DUD-ADIRIZO";
constexpr const char* kLogSource = "g3_match";

#define G3_MATCH_LOG(level, ...) \
  output_log(level, kLogTag, kLogSource, __func__, __LINE__, __VA_ARGS__)

// Starting value of the best and second distances in candidates, larger than any distance they are
// compared with.
constexpr int32_t kFar = 1 << 30;
// Only the low 15 bits of a distances entry are read as the distance; vote_weight and the final
// compaction in rounds mask with it.
constexpr int32_t kDistanceMask = 0x7FFF;
// keypoint_relational_filtering keeps at most this many pairs and sizes its stack arrays by it.
constexpr int32_t kRelationalCap = 6000;
// Offset histograms never need more bins than the records' coordinate range
// allows; values beyond this many bins fall into the last one.
constexpr int64_t kMaxOffsetBins = 65536;

int32_t vote_weight(int32_t d, const g3_option* o) {
  const int32_t div = o->ml_descriptor == 1 ? 2 : 16;
  // Lower distances weigh more: with weight_base 300 and d = 100 the plain descriptor gives 200/16
  // + 1 = 13. From weight_base + div upward the weight is zero or negative.
  return (o->weight_base - (d & kDistanceMask)) / div + 1;
}

bool flagged(const g3_match_detail* m, int32_t i) {
  return (m->distances[i] & G3_PAIR_REJECTED) != 0;
}

int16_t pair_rotation(const g3_match_detail* m, int32_t i) {
  // Probe angle minus reference angle, in 0..359 when both angles are.
  return angle_abs_diff(m->probe_points[i]->angle, m->ref_points[i]->angle);
}

int32_t probe_index_in(const g3_match_detail* m, const g3_keypoint* b) {
  // Linear scan; -1 when b is in no pair.
  for (int32_t i = 0; i < m->count; ++i)
    if (m->probe_points[i] == b) return i;
  return -1;
}

void append_pair(g3_match_detail* m, int32_t capacity, g3_keypoint* a, g3_keypoint* b, int32_t d) {
  // Pairs beyond capacity are dropped without notice.
  if (m->count >= capacity) return;
  m->ref_points[m->count] = a;
  m->probe_points[m->count] = b;
  m->distances[m->count] = d;
  ++m->count;
}

// Appends (a, b, d), or hands b's existing pair over to a when d is strictly
// smaller than its distance.
void offer_pair(g3_match_detail* m, int32_t capacity, g3_keypoint* a, g3_keypoint* b, int32_t d) {
  // Each probe keypoint stays in at most one pair; an equal distance keeps the existing reference.
  const int32_t k = probe_index_in(m, b);
  if (k < 0) {
    append_pair(m, capacity, a, b, d);
  } else if (d < m->distances[k]) {
    m->ref_points[k] = a;
    m->distances[k] = d;
  }
}

// Keeps the unflagged pairs in order.
void drop_flagged(g3_match_detail* m) {
  int32_t kept = 0;
  for (int32_t i = 0; i < m->count; ++i) {
    if (flagged(m, i)) continue;
    m->ref_points[kept] = m->ref_points[i];
    m->probe_points[kept] = m->probe_points[i];
    m->distances[kept] = m->distances[i];
    ++kept;
  }
  m->count = kept;
}

void clear_flags(g3_match_detail* m) {
  // Lets the next round of rounds vote with every pair again.
  for (int32_t i = 0; i < m->count; ++i) m->distances[i] &= ~G3_PAIR_REJECTED;
}

// Heaviest window of `t` consecutive bins (the first one on ties): total w
// and sum of (index - shift) x bin value. Without a full window, the whole
// histogram is the window.
void heaviest_window(const int32_t* bins, int32_t n, int32_t t, int32_t shift, int64_t* w,
                     int64_t* s) {
  *w = 0;
  *s = 0;
  // Example: bins {1, 3, 2, 5} with t = 2 give windows 4, 5 and 7, so at = 2, w = 7 and s = (2 -
  // shift)*2 + (3 - shift)*5.
  if (n <= 0 || t <= 0) return;
  const int32_t width = std::min(t, n);
  int64_t run = 0;
  for (int32_t i = 0; i < width; ++i) run += bins[i];
  int64_t best = run;
  int32_t at = 0;
  // Sliding sum: each step adds the entering bin and removes the leaving one; only a strictly
  // heavier window moves at.
  for (int32_t p = 1; p + width <= n; ++p) {
    run += bins[p + width - 1] - bins[p - 1];
    if (run > best) {
      best = run;
      at = p;
    }
  }
  *w = best;
  for (int32_t i = at; i < at + width; ++i) *s += int64_t{i - shift} * bins[i];
}

int32_t fold_angle(int64_t r) {
  // One fold only, so r must lie in -360..719.
  if (r < 0) r += 360;
  if (r >= 360) r -= 360;
  return static_cast<int32_t>(r);
}

// round(s x 1024 / w / 1024), the rounds' fixed-point mean.
int32_t rounded_mean(int64_t s, int64_t w) {
  // w must be positive. Example: s = 7, w = 2 gives 3584, rounded to 4.
  return static_cast<int32_t>(g3_round_shift(s * 1024 / w, 10));
}

// The rotation histogram of t + 360 bins (index = angle + t/2) with the
// wrap copies on both sides.
struct RotationHistogram {
  // At most 720 bins are used, since t is clamped to 360.
  int32_t bins[360 + 361];
  int32_t t;
  int32_t half;
  int32_t size;

  RotationHistogram(const g3_match_detail* m, int32_t tolerance, const g3_option* o) : bins{} {
    // The clamp keeps size within bins.
    t = std::clamp(tolerance, 0, 360);
    half = t / 2;
    size = t + 360;
    for (int32_t i = 0; i < m->count; ++i)
      bins[pair_rotation(m, i) + half] += vote_weight(m->distances[i], o);
    // A pair's rotation r sits in bin r + half; this loop copies rotations 0..half-1 after 359 and
    // rotations 360-half..359 before 0, so a window can straddle 0. Example: t = 20, half = 10:
    // rotation 355 is in bin 365 and again in bin 5, where it counts as -5.
    for (int32_t i = 0; i < half; ++i) {
      bins[360 + half + i] = bins[half + i];
      bins[i] = bins[360 + i];
    }
  }
};

// Histogram vote over `count` signed values with weights; returns false when
// the histogram cannot be allocated. On success *w and *s hold the heaviest
// window and *m the smallest value.
bool value_vote(const int32_t* values, const int32_t* weights, const bool* skip, int32_t count,
                int32_t t, int64_t* w, int64_t* s, int32_t* m) {
  *w = 0;
  *s = 0;
  int32_t lo = std::numeric_limits<int32_t>::max();
  int32_t hi = std::numeric_limits<int32_t>::min();
  for (int32_t i = 0; i < count; ++i) {
    if (skip[i]) continue;
    lo = std::min(lo, values[i]);
    hi = std::max(hi, values[i]);
  }
  *m = lo;
  // With every value skipped, lo stays at INT32_MAX, no window is formed and *w stays 0.
  if (lo > hi) return true;
  const int64_t n = std::min<int64_t>(int64_t{hi} - lo + 1, kMaxOffsetBins);
  auto* bins = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(n), sizeof(int32_t)));
  if (bins == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (skip[i]) continue;
    bins[std::min<int64_t>(int64_t{values[i]} - lo, n - 1)] += weights[i];
  }
  heaviest_window(bins, static_cast<int32_t>(n), t, 0, w, s);
  KSFree(bins);
  return true;
}

}  // namespace

extern "C" {

int32_t choose_rotation(const g3_match_detail* m, int32_t tolerance, const g3_option* o) {
  const RotationHistogram h(m, tolerance, o);
  int64_t w = 0;
  int64_t s = 0;
  heaviest_window(h.bins, h.size, h.t, h.half, &w, &s);
  // (s + w/2)/w rounds the weighted mean rotation of the window, which the wrap copies may put
  // below 0 or above 359; fold_angle brings it back. No positive weight gives 0.
  if (w <= 0) return 0;
  return fold_angle((s + w / 2) / w);
}

}  // extern "C"

namespace {

// filter_offset_fields with an allocation result.
bool filter_offset(g3_match_detail* m, int32_t axis, int32_t t, const g3_option* o,
                   int32_t* offset) {
  *offset = 0;
  const int32_t n = m->count;
  if (n == 0) return true;
  // One block: n values, n weights and n skip bytes after them.
  auto* block = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(n), 2 * sizeof(int32_t) + 1));
  if (block == nullptr) return false;
  int32_t* values = block;
  int32_t* weights = block + n;
  bool* skip = reinterpret_cast<bool*>(block + 2 * n);
  for (int32_t i = 0; i < n; ++i) {
    const g3_keypoint* p = m->probe_points[i];
    const g3_keypoint* r = m->ref_points[i];
    skip[i] = flagged(m, i);
    // Offsets are taken as 16-bit values; the angle axis uses the folded rotation instead.
    if (axis == G3_AXIS_X)
      values[i] = static_cast<int16_t>(p->x - r->x);
    else if (axis == G3_AXIS_Y)
      values[i] = static_cast<int16_t>(p->y - r->y);
    else
      values[i] = angle_abs_diff(p->angle, r->angle);
    weights[i] = vote_weight(m->distances[i], o);
  }
  int64_t w = 0;
  int64_t s = 0;
  int32_t lo = 0;
  const bool ok = value_vote(values, weights, skip, n, t, &w, &s, &lo);
  KSFree(block);
  if (!ok) return false;
  // c is the window's rounded weighted mean added back to lo. Example: offsets 3, 4, 5 and 40 with
  // weight 1 and t = 2: the first two-bin window wins the tie (w = 2, s = 1), so c = 3 + 1 = 4,
  // and the pair at 40, 36 away, is flagged below.
  const int32_t c = w > 0 ? static_cast<int32_t>(lo + (s + w / 2) / w) : 0;
  for (int32_t i = 0; i < n; ++i) {
    if (flagged(m, i)) continue;
    const g3_keypoint* p = m->probe_points[i];
    const g3_keypoint* r = m->ref_points[i];
    int32_t gap = 0;
    if (axis == G3_AXIS_X)
      gap = c + static_cast<int16_t>(r->x) - static_cast<int16_t>(p->x);
    else if (axis == G3_AXIS_Y)
      gap = c + static_cast<int16_t>(r->y) - static_cast<int16_t>(p->y);
    else
      gap = c + r->angle - p->angle;
    if (std::abs(gap) > t) m->distances[i] |= G3_PAIR_REJECTED;
  }
  // Only the x and y axes record their offset in m.
  if (axis == G3_AXIS_X) m->dx = static_cast<int16_t>(c);
  if (axis == G3_AXIS_Y) m->dy = static_cast<int16_t>(c);
  *offset = c;
  return true;
}

bool best_offset(g3_match_detail* m, const int32_t* offsets, const int32_t* rotated, int32_t axis,
                 int32_t* left, const g3_option* o, int32_t* offset) {
  *offset = 0;
  const int32_t n = m->count;
  if (n == 0) return true;
  auto* block = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(n), sizeof(int32_t) + 1));
  if (block == nullptr) return false;
  int32_t* weights = block;
  bool* skip = reinterpret_cast<bool*>(block + n);
  for (int32_t i = 0; i < n; ++i) {
    skip[i] = flagged(m, i);
    weights[i] = vote_weight(m->distances[i], o);
  }
  int64_t w = 0;
  int64_t s = 0;
  int32_t lo = 0;
  bool ok = true;
  // Without offset voting w stays 0 and c is 0, so pairs are judged against no shift.
  if (o->offset_vote != 0)
    ok = value_vote(offsets, weights, skip, n, o->offset_tolerance, &w, &s, &lo);
  KSFree(block);
  if (!ok) return false;
  const int32_t c = w > 0 ? lo + rounded_mean(s, w) : 0;
  for (int32_t i = 0; i < n; ++i) {
    if (flagged(m, i)) continue;
    const g3_keypoint* r = m->ref_points[i];
    const int32_t ref = static_cast<int16_t>(axis == G3_AXIS_X ? r->x : r->y);
    // A pair whose offset rotated[i] - ref lies more than offset_tolerance from c is flagged and
    // taken off the caller's count of surviving pairs.
    if (std::abs(c + ref - rotated[i]) > o->offset_tolerance) {
      m->distances[i] |= G3_PAIR_REJECTED;
      --*left;
    }
  }
  *offset = c;
  return true;
}

}  // namespace

extern "C" {

int32_t filter_offset_fields(g3_match_detail* m, int32_t axis, int32_t t, const g3_option* o) {
  int32_t c = 0;
  // An allocation failure is not reported here: c then stays 0 and no pair is flagged.
  filter_offset(m, axis, t, o, &c);
  return c;
}

int32_t choose_best_offset(g3_match_detail* m, const int32_t* offsets, const int32_t* rotated,
                           int32_t axis, int32_t* left, const g3_option* o) {
  int32_t c = 0;
  best_offset(m, offsets, rotated, axis, left, o, &c);
  return c;
}

void keypoint_relational_filtering(g3_match_detail* m) {
  // Pairs past the cap are dropped before filtering.
  if (m->count > kRelationalCap) m->count = kRelationalCap;
  const int32_t n = m->count;
  int32_t support[kRelationalCap];
  int16_t rot[kRelationalCap];
  for (int32_t i = 0; i < n; ++i) {
    support[i] = 0;
    rot[i] = angle_abs_diff(m->ref_points[i]->angle, m->probe_points[i]->angle);
  }
  for (int32_t i = 0; i < n; ++i) {
    const g3_keypoint* ai = m->ref_points[i];
    const g3_keypoint* bi = m->probe_points[i];
    for (int32_t j = i + 1; j < n; ++j) {
      // Two pairs are compared only when their rotations agree within 10 degrees.
      if (angle_diff(rot[i], rot[j]) > 10) continue;
      const g3_keypoint* aj = m->ref_points[j];
      const g3_keypoint* bj = m->probe_points[j];
      const int64_t ax = int64_t{ai->x} - aj->x, ay = int64_t{ai->y} - aj->y;
      const int64_t bx = int64_t{bi->x} - bj->x, by = int64_t{bi->y} - bj->y;
      const int64_t ga = ax * ax + ay * ay;
      const int64_t gb = bx * bx + by * by;
      // Pairs whose keypoints lie within squared distance 63 of each other, in either set, are not
      // compared.
      if (ga <= 63 || gb <= 63) continue;
      // The squared lengths may differ by a factor of at most 1239/1024 either way. Example: 100
      // and 120 pass (123900 >= 122880); 100 and 121 fail (123900 < 123904).
      const bool ab = ga >= gb || 1239 * ga >= 1024 * gb;
      const bool ba = gb >= ga || 1239 * gb >= 1024 * ga;
      if (!ab || !ba) continue;
      const auto ta =
          static_cast<int16_t>(g3_atan2(static_cast<int32_t>(ay), static_cast<int32_t>(ax)));
      const auto tb =
          static_cast<int16_t>(g3_atan2(static_cast<int32_t>(by), static_cast<int32_t>(bx)));
      // Each keypoint's angle, measured against the line joining the two keypoints, must agree
      // within 10 degrees between the sets.
      if (angle_diff(angle_abs_diff(ai->angle, ta), angle_abs_diff(bi->angle, tb)) > 10) continue;
      if (angle_diff(angle_abs_diff(aj->angle, ta), angle_abs_diff(bj->angle, tb)) > 10) continue;
      ++support[i];
      ++support[j];
    }
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Only pairs supported by at least two other pairs survive, in their order.
    if (support[i] < 2) continue;
    m->ref_points[kept] = m->ref_points[i];
    m->probe_points[kept] = m->probe_points[i];
    m->distances[kept] = m->distances[i];
    ++kept;
  }
  m->count = kept;
}

void output_p1_map(ml_match_planes* ml, const g3_features* probe, int32_t index, int32_t d,
                   const int32_t* ux, const int32_t* uy) {
  if (ml == nullptr || ml->distance_map == nullptr || ux == nullptr || uy == nullptr) return;
  const int32_t cx = (ux[index] - 8) / 4;
  const int32_t cy = (uy[index] - 8) / 4;
  // (x - 8) / 4 truncates toward zero: x = 5..7 still lands in column 0.
  if (cx < 0 || cy < 0 || cx >= (probe->width - 16) / 4 || cy >= (probe->height - 16) / 4) return;
  // Keeps the smallest distance seen for a cell, with the response of the keypoint that gave it;
  // the multi-view caller starts each map at 0xFFFF.
  if (d < ml->distance_map[cy][cx]) {
    ml->distance_map[cy][cx] = static_cast<uint16_t>(d);
    if (ml->response_map != nullptr)
      ml->response_map[cy][cx] = static_cast<uint16_t>(probe->keypoints[index].response & 0xFFFF);
  }
}

int32_t g3_pair_score(int32_t d, const g3_option* o) {
  const int32_t w = o->weight_base;
  const int32_t p = o->score_floor;
  // Example: weight_base 300, score_floor 50, d = 250: s = 51 is below 100, so it becomes 25 + 50
  // = 75. At s = 2p both forms give 2p, so the lift joins without a step.
  if (d < w) {
    int32_t s = w - d + 1;
    if (p > 0 && s < 2 * p) s = s / 2 + p;
    return s;
  }
  // A distance of weight_base or more still scores the floor, or 1 without one.
  return p > 0 ? p : 1;
}

}  // extern "C"

// ---- _g3_match --------------------------------------------------------------

namespace {

// One comparison: the options, the derived limits and the work tables.
struct MatchRun {
  const g3_features* ref;
  g3_features* probe;
  const g3_option* o;
  int32_t quick;
  // Per-probe-keypoint marks shared by the views of one multi-view comparison; NULL for a single
  // comparison.
  uint8_t* used;
  // Descriptor context built on first use from the probe image; NULL when there is no image.
  g3_descriptor_planes* planes;
  // Per-cell distance and response maps; NULL unless the multi-view comparison asked for them.
  ml_match_planes* ml;
  // The caller's score, written from the start of _g3_match.
  int32_t* score;

  int32_t words = 0;
  // Distance limit of a first-pass candidate pair.
  int32_t limit1 = 0;
  // max_distance scaled by distance_scale/1024 and rounded: 200 at scale 1280 gives 250. It bounds
  // ambiguous, completed and verified pairs.
  int32_t limit2 = 0;
  // Distance charged in verification when the nearest probe keypoint has the other polarity.
  int32_t dmax = 0;
  bool uniqueness = false;
  // Size of every pair table: there are never more pairs than the smaller set has keypoints.
  int32_t capacity = 0;
  // m holds the pairs, s the ambiguous pairs and t the scratch of regroup.
  g3_match_detail m{};
  g3_match_detail s{};
  g3_match_detail t{};
  // Unaligned probe positions and angles, then per-pair work columns of the
  // rounds; NULL until the first pair is found.
  int32_t* block = nullptr;
  int32_t* ux = nullptr;
  int32_t* uy = nullptr;
  int32_t* ua = nullptr;
  int32_t* rx = nullptr;
  int32_t* ry = nullptr;
  int32_t* ox = nullptr;
  int32_t* oy = nullptr;
  int32_t* keep = nullptr;
  int32_t* ref_marks = nullptr;
  // Set once ux, uy and ua hold the positions before alignment; the maps and the recomputed
  // descriptors depend on it.
  bool unaligned = false;

  int32_t distance(const g3_keypoint* a, const g3_keypoint* b) const {
    return g3_keypoint_distance(a, b, words, quick);
  }
  int32_t adjust(int32_t d, const g3_keypoint* b) const {
    return uniqueness ? adjust_dist_by_uniqueness(d, b->uniqueness, o) : d;
  }
  int32_t index_of(const g3_keypoint* b) const {
    // b must point into probe->keypoints.
    return static_cast<int32_t>(b - probe->keypoints);
  }
  void write_map(int32_t d, const g3_keypoint* b) const {
    if (unaligned) output_p1_map(ml, probe, index_of(b), d, ux, uy);
  }
  // Frees the pair tables m still owns; _g3_match nulls the ones it hands to the caller before
  // this runs.
  void release() {
    g3_free_match_detail(&m);
    g3_free_match_detail(&s);
    g3_free_match_detail(&t);
    KSFree(block);
    block = nullptr;
  }

  bool allocate();
  void candidates();
  bool allocate_block();
  bool prepare_planes();
  bool descriptor_ready() const;
  void describe(g3_keypoint* k, int32_t x, int32_t y) const;
  bool recompute_at_unaligned(const g3_keypoint* a, const g3_keypoint* n, int32_t* d) const;
  void complete_virtual();
  void save_unaligned();
  bool single_vote(bool* aligned);
  bool rounds(bool* aligned);
  void readmit_ambiguous();
  void verify_neighbourhood();
  void regroup();
  void tally();
};

bool MatchRun::allocate() {
  capacity = std::min(ref->count, probe->count);
  if (g3_alloc_match_detail(&m, capacity) != G3_OK) return false;
  // s and t exist only when their options use them.
  if (o->ambiguous_pairs == 1 && g3_alloc_match_detail(&s, capacity) != G3_OK) return false;
  if (o->pair_dedup > 0 && g3_alloc_match_detail(&t, capacity) != G3_OK) return false;
  return true;
}

// The work block: unaligned probe positions and angles, the rounds' per-pair
// columns and the completion's reference marks.
bool MatchRun::allocate_block() {
  const auto n = static_cast<uint64_t>(probe->count);
  const auto c = static_cast<uint64_t>(capacity);
  // One zeroed block of 3 probe-sized, 5 capacity-sized and 1 reference-sized int columns, carved
  // up below.
  block = static_cast<int32_t*>(
      KSCAlloc(3 * n + 5 * c + static_cast<uint64_t>(ref->count), sizeof(int32_t)));
  if (block == nullptr) return false;
  ux = block;
  uy = ux + n;
  ua = uy + n;
  rx = ua + n;
  ry = rx + c;
  ox = ry + c;
  oy = ox + c;
  keep = oy + c;
  ref_marks = keep + c;
  return true;
}

// Must run before the probe is rotated or shifted; output_p1_map and recompute_at_unaligned read
// these copies.
void MatchRun::save_unaligned() {
  for (int32_t i = 0; i < probe->count; ++i) {
    ux[i] = probe->keypoints[i].x;
    uy[i] = probe->keypoints[i].y;
    ua[i] = probe->keypoints[i].angle;
  }
  unaligned = true;
}

void MatchRun::candidates() {
  for (int32_t i = 0; i < ref->count; ++i) {
    g3_keypoint* a = &ref->keypoints[i];
    // Revoked reference keypoints (negative angle) are skipped, and in quick mode every fourth one
    // as well.
    if (a->angle < 0 || (quick != 0 && i % 4 == 0)) continue;
    int32_t best = kFar;
    int32_t second = kFar;
    g3_keypoint* pick = nullptr;
    for (int32_t j = 0; j < probe->count; ++j) {
      g3_keypoint* b = &probe->keypoints[j];
      if (b->polarity != a->polarity || b->angle < 0) continue;
      const int32_t d = distance(a, b);
      // A distance equal to best becomes second, so an exact tie is judged ambiguous whenever
      // ratio_threshold is at most 1024.
      if (d < best) {
        second = best;
        best = d;
        pick = b;
      } else if (d < second) {
        second = d;
      }
    }
    if (pick == nullptr || best > limit1) continue;
    // Ratio test: ambiguous when best/second reaches ratio_threshold/1024. Example: threshold 820,
    // second 100: best 80 is kept (81920 < 82000), best 82 is ambiguous.
    const bool ambiguous =
        o->ratio_threshold != 0 && int64_t{best} * 1024 >= int64_t{o->ratio_threshold} * second;
    if (ambiguous) {
      // An ambiguous pair is set aside in s only below limit2, in ambiguous mode, and when its
      // probe keypoint is not already paired in m.
      if (best >= limit2 || o->ambiguous_pairs != 1) continue;
      if (probe_index_in(&m, pick) >= 0) continue;
      offer_pair(&s, capacity, a, pick, best);
      continue;
    }
    offer_pair(&m, capacity, a, pick, best);
    if (o->ambiguous_pairs == 1) {
      const int32_t dead = probe_index_in(&s, pick);
      // A probe keypoint won by a clear pair is struck from s, so readmit_ambiguous cannot pair it
      // twice.
      if (dead >= 0) s.probe_points[dead] = nullptr;
    }
  }
}

bool MatchRun::single_vote(bool* aligned) {
  const int32_t r = choose_rotation(&m, o->angle_tolerance, o);
  int32_t live = 0;
  // Pairs more than angle_tolerance from the voted rotation are flagged; live counts the rest.
  for (int32_t i = 0; i < m.count; ++i) {
    if (angle_diff(pair_rotation(&m, i), static_cast<int16_t>(r)) > o->angle_tolerance)
      m.distances[i] |= G3_PAIR_REJECTED;
    else
      ++live;
  }
  m.rotation = static_cast<int16_t>(r);
  *aligned = live > 1;
  // With at most one live pair the probe is neither rotated nor shifted.
  if (!*aligned) {
    drop_flagged(&m);
    return true;
  }
  // The pair tables point into the probe's keypoints, so rotating the probe changes the offsets
  // the votes below read.
  g3_rotate_feature_new10_2(probe, r);
  int32_t c = 0;
  if (!filter_offset(&m, G3_AXIS_X, o->offset_tolerance, o, &c)) return false;
  // The y vote skips pairs the x vote already flagged.
  if (!filter_offset(&m, G3_AXIS_Y, o->offset_tolerance, o, &c)) return false;
  drop_flagged(&m);
  g3_shift_feature(probe, m.dx, m.dy);
  return true;
}

bool MatchRun::rounds(bool* aligned) {
  // The histogram is built once, after any relational filtering; later rounds only clear bins from
  // it.
  if (o->relational_filter == 1) keypoint_relational_filtering(&m);
  RotationHistogram h(&m, o->angle_tolerance, o);
  // Rotation centre: the probe image centre in 1/1024 pixel.
  const int32_t cx = probe->width * 512;
  const int32_t cy = probe->height * 512;
  int32_t best_left = 0;
  int32_t kept = 0;
  for (int32_t round = 0; round < o->rotation_rounds; ++round) {
    int32_t left = m.count;
    int32_t r = 0;
    // Without offset voting every round tries rotation 0.
    if (o->offset_vote != 0) {
      int64_t w = 0;
      int64_t s = 0;
      heaviest_window(h.bins, h.size, h.t, h.half, &w, &s);
      if (w > 0) r = fold_angle(rounded_mean(s, w));
    }
    int32_t c = 0;
    int32_t sn = 0;
    // Cosine and sine of -r, applied to copies of the probe positions; the keypoints themselves
    // stay put until the best round is known.
    g3_cos_sin_1024((360 - r) % 360, &c, &sn);
    for (int32_t i = 0; i < m.count; ++i) {
      // A rejected pair keeps stale rx and ox entries; best_offset skips flagged pairs.
      if (angle_diff(pair_rotation(&m, i), static_cast<int16_t>(r)) > h.t) {
        m.distances[i] |= G3_PAIR_REJECTED;
        --left;
        continue;
      }
      int32_t x = m.probe_points[i]->x;
      int32_t y = m.probe_points[i]->y;
      g3_rotate_kf(&x, &y, c, sn, cx, cy);
      rx[i] = x;
      ry[i] = y;
      ox[i] = x - m.ref_points[i]->x;
      oy[i] = y - m.ref_points[i]->y;
    }
    int32_t dx = 0;
    int32_t dy = 0;
    if (!best_offset(&m, ox, rx, G3_AXIS_X, &left, o, &dx)) return false;
    if (!best_offset(&m, oy, ry, G3_AXIS_Y, &left, o, &dy)) return false;
    // A round replaces the best only with strictly more survivors; keep records their indexes, and
    // m the round's transform.
    if (left > best_left) {
      best_left = left;
      kept = 0;
      for (int32_t i = 0; i < m.count; ++i)
        if (!flagged(&m, i)) keep[kept++] = i;
      m.rotation = static_cast<int16_t>(r);
      m.dx = static_cast<int16_t>(dx);
      m.dy = static_cast<int16_t>(dy);
    }
    // Enough survivors end the rounds early.
    if (best_left >= 2 * o->early_exit_pairs) break;
    // Rotation r sits in bin r + half, so bins r..r + 2*half are its window; clearing them lets
    // the next round find another rotation.
    for (int32_t b = r; b <= r + 2 * h.half && b < h.size; ++b) h.bins[b] = 0;
    clear_flags(&m);
  }
  // Works in place because keep is ascending, so k is never below i; the mask strips the flag
  // bits.
  for (int32_t i = 0; i < kept; ++i) {
    const int32_t k = keep[i];
    m.ref_points[i] = m.ref_points[k];
    m.probe_points[i] = m.probe_points[k];
    m.distances[i] = m.distances[k] & kDistanceMask;
  }
  m.count = kept;
  *aligned = kept >= 2;
  // Only now is the probe itself moved by the chosen transform.
  if (*aligned) g3_rotate_and_shift_feature(probe, &m, 1);
  return true;
}

void MatchRun::readmit_ambiguous() {
  if (o->ambiguous_pairs == 1) {
    for (int32_t i = 0; i < s.count; ++i) {
      g3_keypoint* b = s.probe_points[i];
      const g3_keypoint* a = s.ref_points[i];
      // Skipped: pairs struck by candidates and probe keypoints already paired.
      if (b == nullptr || probe_index_in(&m, b) >= 0) continue;
      // Positions are now in the aligned frame, so an ambiguous pair is readmitted only when it
      // lines up within the offset and angle tolerances.
      if (std::abs(b->x - a->x) > o->offset_tolerance ||
          std::abs(b->y - a->y) > o->offset_tolerance)
        continue;
      if (angle_diff(a->angle, b->angle) > o->angle_tolerance) continue;
      append_pair(&m, capacity, s.ref_points[i], b, s.distances[i]);
    }
  }
  // Uniqueness adjusts every kept distance once, after readmission.
  if (uniqueness)
    for (int32_t i = 0; i < m.count; ++i)
      m.distances[i] = adjust(m.distances[i], m.probe_points[i]);
}

// Fills the descriptor context from the probe image on first use. False when
// an allocation fails; the context is then left as it was.
bool MatchRun::prepare_planes() {
  // _g3_match_enroll passes one context to every view, so the first view with an image builds it
  // and later views return early.
  if (planes == nullptr || probe->image == nullptr) return true;
  const int32_t w = probe->width;
  const int32_t h = probe->height;
  // The network path keeps a byte copy of the image; the other path a normalised matrix with its
  // gradients.
  if (o->ml_descriptor == 1) {
    if (planes->byte_image != nullptr) return true;
    G3ByteImage image = G3AllocByteImage(w, h);
    void* work = MLdescriptor_init();
    if (image == nullptr || work == nullptr) {
      G3FreeImage(image);
      MLdescriptor_uninit(work);
      return false;
    }
    if (w > 0 && h > 0) std::memcpy(image[0], probe->image, static_cast<size_t>(w) * h);
    planes->byte_image = image;
    planes->width = static_cast<int16_t>(w);
    planes->height = static_cast<int16_t>(h);
    planes->ml_work = work;
    return true;
  }
  if (planes->image != nullptr) return true;
  g3_matrix* image = matrix_create(w, h);
  g3_matrix* gx = matrix_create(w, h);
  g3_matrix* gy = matrix_create(w, h);
  if (image == nullptr || gx == nullptr || gy == nullptr) {
    matrix_free(image);
    matrix_free(gx);
    matrix_free(gy);
    return false;
  }
  if (w > 0 && h > 0) normalize_to(image->rows[0], probe->image, w * h);
  // With any other gradient_operator value gx and gy stay as matrix_create left them.
  if (o->gradient_operator == 1) matrix_scharr(image, gx, gy);
  if (o->gradient_operator == 2) matrix_sobel(image, gx, gy);
  planes->image = image;
  planes->gx = gx;
  planes->gy = gy;
  planes->width = static_cast<int16_t>(w);
  planes->height = static_cast<int16_t>(h);
  return true;
}

bool MatchRun::descriptor_ready() const {
  if (planes == nullptr || probe->image == nullptr) return false;
  return o->ml_descriptor == 1 ? planes->byte_image != nullptr : planes->image != nullptr;
}

// Computes k's descriptor (for its angle) at whole pixel (x, y) of the probe
// image.
void MatchRun::describe(g3_keypoint* k, int32_t x, int32_t y) const {
  if (o->ml_descriptor == 1)
    get_feature_data_ML(k, planes, x << 16, y << 16, o);
  else
    get_feature_data(k, planes, x << 16, y << 16, o);
}

// The distance of a to a descriptor taken at n's unaligned position with a's
// angle turned into the probe frame; false when that cannot be computed.
bool MatchRun::recompute_at_unaligned(const g3_keypoint* a, const g3_keypoint* n,
                                      int32_t* d) const {
  // Needs the descriptor context, the option and the saved positions; the image pixels lie at n's
  // position before alignment.
  if (!descriptor_ready() || o->descriptor_recompute == 0 || !unaligned) return false;
  g3_keypoint t{};
  t.polarity = n->polarity;
  // Alignment turned the probe by m.rotation, so a's angle plus that rotation is the matching
  // angle in the image.
  t.angle = add_rotation(a->angle, m.rotation);
  const int32_t i = index_of(n);
  describe(&t, ux[i], uy[i]);
  *d = distance(a, &t);
  return true;
}

// Pairs reference keypoints that have no partner yet with probe keypoints
// near them or, inside the probe image, with spare probe keypoints whose
// descriptor is recomputed at the mapped-back position.
void MatchRun::complete_virtual() {
  // 92682/65536 is about 1.414: a radius of 16 gives a margin of 23 pixels.
  const int32_t margin =
      static_cast<int32_t>(g3_round_shift(int64_t{o->descriptor_radius} * 92682, 16));
  // Bytes of descriptor cleared before recomputing: kind*162 divided by 8 and rounded up, e.g.
  // kind 2 gives 41.
  const int32_t clear = o->ml_descriptor == 1 ? 16 : (probe->descriptor_kind * 162 + 7) / 8;
  const int32_t w = probe->width;
  const int32_t h = probe->height;
  int32_t level = 0;
  for (int32_t i = 0; i < ref->count; ++i) {
    const g3_keypoint& a = ref->keypoints[i];
    // Revoked reference keypoints start marked; level starts at the highest ref_count among the
    // others.
    ref_marks[i] = a.angle < 0 ? 1 : 0;
    if (a.angle >= 0) level = std::max<int32_t>(level, a.ref_count);
  }
  g3_keypoint* pending = nullptr;
  // Levels count down, so reference keypoints with higher ref_count are completed first; each is
  // marked and tried once.
  for (; level >= 0; --level) {
    for (int32_t i = 0; i < ref->count; ++i) {
      // Stop once there are as many pairs as probe keypoints.
      if (m.count >= probe->count) return;
      g3_keypoint* a = &ref->keypoints[i];
      if (ref_marks[i] != 0 || a->ref_count < level) continue;
      ref_marks[i] = 1;
      if (find_near_matched_feat(a, &m, 10) >= 0) continue;
      int32_t d2 = 0;
      g3_keypoint* n = feat_is_near_new(probe, a, 36, &d2);
      if (n != nullptr && probe_index_in(&m, n) >= 0) continue;
      // A probe keypoint very near (d2 below 10) whose distance is within limit2 is paired as it
      // stands.
      if (n != nullptr && d2 < 10) {
        const int32_t d = distance(a, n);
        if (d <= limit2) {
          append_pair(&m, capacity, a, n, d);
          continue;
        }
      }
      int32_t vx = 0;
      int32_t vy = 0;
      ep_to_vp(a->x, a->y, &vx, &vy, m.dx, m.dy, m.rotation, w, h);
      // Mapped back into the unaligned probe image, the position must keep margin pixels from
      // every edge.
      if (vx < margin || vx > w - margin || vy < margin || vy > h - margin) continue;
      // A spare whose recomputed descriptor missed last time is reused before another is taken.
      g3_keypoint* c = pending != nullptr ? pending : select_low_qty(probe, &m, used);
      // Without a spare this level ends; lower levels still run.
      if (c == nullptr) break;
      std::memset(c->descriptor, 0, static_cast<size_t>(std::clamp(clear, 0, G3_DESCRIPTOR_BYTES)));
      c->angle = add_rotation(a->angle, m.rotation);
      describe(c, vx, vy);
      const int32_t d = distance(a, c);
      if (d <= limit2) {
        // The spare keypoint is moved onto the reference position and takes its response before it
        // is paired.
        c->x = a->x;
        c->y = a->y;
        c->response = a->response;
        append_pair(&m, capacity, a, c, d);
        pending = nullptr;
      } else {
        pending = c;
      }
    }
  }
}

// Nearest non-revoked probe keypoint within squared distance r2 (of a's
// polarity when asked); on equal distance the later candidate wins unless
// the earlier one's angle difference is strictly smaller.
g3_keypoint* nearest_probe(const g3_features* probe, const g3_keypoint* a, int32_t r2,
                           bool same_polarity) {
  g3_keypoint* best = nullptr;
  int64_t best_d2 = 0;
  for (int32_t j = 0; j < probe->count; ++j) {
    g3_keypoint* b = &probe->keypoints[j];
    if (b->angle < 0 || (same_polarity && b->polarity != a->polarity)) continue;
    const int64_t dy = int64_t{b->y} - a->y;
    // Cheap rejection on the y distance alone before the full squared distance.
    if (dy * dy > r2) continue;
    const int64_t dx = int64_t{b->x} - a->x;
    const int64_t d2 = dx * dx + dy * dy;
    if (d2 > r2) continue;
    if (best == nullptr || d2 < best_d2 ||
        (d2 == best_d2 && angle_diff(a->angle, b->angle) <= angle_diff(a->angle, best->angle))) {
      best = b;
      best_d2 = d2;
    }
  }
  return best;
}

bool within(const g3_keypoint* a, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t grow) {
  return a->x >= x0 - grow && a->x <= x1 + grow && a->y >= y0 - grow && a->y <= y1 + grow;
}

void MatchRun::verify_neighbourhood() {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
  // When find_feat_near_bound returns 0 nothing is verified.
  if (find_feat_near_bound(probe, &x0, &y0, &x1, &y1) == 0) return;
  for (int32_t i = 0; i < ref->count; ++i) {
    g3_keypoint* a = &ref->keypoints[i];
    if (a->angle < 0) continue;
    int32_t d = 0;
    // Paired reference keypoints only feed the distance map.
    if (const g3_keypoint* partner = find_matched_feat(a, &m, &d); partner != nullptr) {
      write_map(d, partner);
      continue;
    }
    if (!within(a, x0, y0, x1, y1, 6)) continue;
    // Nearest probe keypoint of any polarity within 6 pixels (squared 36); the other polarity is
    // charged dmax.
    g3_keypoint* n = nearest_probe(probe, a, 36, false);
    if (n == nullptr) continue;
    d = adjust(n->polarity == a->polarity ? distance(a, n) : dmax, n);
    write_map(d, n);
    const int32_t ex = n->x - a->x;
    const int32_t ey = n->y - a->y;
    // A new pair needs that keypoint within 3 pixels (squared 9).
    if (ey * ey > 9 || ex * ex + ey * ey > 9) continue;
    // Across polarity, look again among same-polarity probe keypoints within 3 pixels, with the
    // box grown by only 3.
    if (n->polarity != a->polarity) {
      if (!within(a, x0, y0, x1, y1, 3)) continue;
      n = nearest_probe(probe, a, 9, true);
      if (n == nullptr) continue;
    }
    // An angle beyond angle_tolerance needs a recomputed descriptor; without one the reference
    // stays unpaired.
    if (angle_diff(a->angle, n->angle) > o->angle_tolerance) {
      if (!recompute_at_unaligned(a, n, &d)) continue;
    } else {
      d = distance(a, n);
    }
    d = adjust(d, n);
    if (d < limit2) {
      // Already paired probe keypoints are not paired again.
      if (probe_index_in(&m, n) >= 0) {
        write_map(d, n);
        continue;
      }
      append_pair(&m, capacity, a, n, d);
    }
    write_map(d, n);
    // Only in ml_score_mode 1 without maps do large distances cost score: plain d = 300 costs 150,
    // or 75 for a pruned reference (ref_count -5); the network descriptor starts above 64 and
    // costs eighths or sixteenths.
    if (o->ml_score_mode == 1 && ml == nullptr) {
      const bool network = o->ml_descriptor == 1;
      const bool pruned = a->ref_count == -5;
      if (!network && d > 256) *score -= pruned ? d / 4 : d / 2;
      if (network && d > 64) *score -= pruned ? d / 16 : d / 8;
    }
  }
}

void MatchRun::regroup() {
  // Keeps, for each reference position, only its first pair; t collects them and the tables are
  // then swapped.
  t.count = 0;
  for (int32_t i = 0; i < m.count; ++i) {
    g3_keypoint* a = m.ref_points[i];
    if (a == nullptr || m.probe_points[i] == nullptr) continue;
    for (int32_t j = i + 1; j < m.count; ++j) {
      const g3_keypoint* later = m.ref_points[j];
      if (later != nullptr && later->x == a->x && later->y == a->y) {
        m.ref_points[j] = nullptr;
        m.probe_points[j] = nullptr;
      }
    }
    append_pair(&t, capacity, a, m.probe_points[i], m.distances[i]);
  }
  // Swapping rather than copying leaves m's old tables in t, where release frees them; both have
  // capacity entries.
  std::swap(m.ref_points, t.ref_points);
  std::swap(m.probe_points, t.probe_points);
  std::swap(m.distances, t.distances);
  m.count = t.count;
}

void MatchRun::tally() {
  // Repeats are counted only with shared marks and at least min_pairs pairs.
  const bool repeats = used != nullptr && m.count >= o->min_pairs;
  for (int32_t i = 0; i < m.count; ++i) {
    const int32_t s_pair = g3_pair_score(m.distances[i], o);
    *score += s_pair;
    if (!repeats) continue;
    uint8_t& mark = used[index_of(m.probe_points[i])];
    // A probe keypoint already marked by an earlier view adds its score to repeat_score, which
    // _g3_match_enroll subtracts.
    if (mark == 1) {
      m.repeat_score = static_cast<int16_t>(m.repeat_score + s_pair);
      ++m.repeat_count;
    } else {
      mark = 1;
    }
  }
  // Verification penalties can push the score below zero; it is clamped, and a zero score carries
  // no repeats.
  if (*score < 0) *score = 0;
  if (*score <= 0) {
    m.repeat_score = 0;
    m.repeat_count = 0;
  }
}

}  // namespace

extern "C" {

int32_t _g3_match(const g3_features* reference, g3_features* probe, const g3_option* option,
                  g3_match_detail* detail, int32_t quick, uint8_t* used,
                  g3_descriptor_planes* planes, ml_match_planes* ml, int32_t* score) {
  // Empty sets end here with no pairs, before *score is written.
  if (reference->count <= 0 || probe->count <= 0) {
    if (detail != nullptr) detail->count = 0;
    return G3_OK;
  }
  // Aggregate initialisation follows the order of the first eight fields.
  MatchRun run{reference, probe, option, quick, used, planes, ml, score};
  run.words = g3_descriptor_words(probe->descriptor_kind, quick, option->ml_descriptor);
  run.limit1 = option->max_distance;
  run.limit2 = (option->max_distance * option->distance_scale + 512) / 1024;
  run.dmax = option->ml_descriptor == 1 ? 128 : 486;
  *score = 0;
  run.uniqueness = option->uniqueness_mode == 1 && probe->image != nullptr;
  // A zero uniqueness on the first keypoint is read as not yet computed; the network descriptor
  // always passes 1, the others the quick flag.
  if (run.uniqueness && probe->keypoints[0].uniqueness == 0)
    fill_uniqueness(probe, option->ml_descriptor == 1 ? 1 : quick);
  if (!run.allocate() || !run.allocate_block()) {
    run.release();
    return G3_ERR_GENERAL;
  }
  run.candidates();

  // Without pairs the search goes straight to the completion test; a vote
  // that leaves fewer than two pairs ends at the regrouping.
  bool complete = run.m.count == 0;
  if (!complete) {
    run.save_unaligned();
    bool aligned = false;
    // rotation_rounds below 1 selects the single vote.
    const bool ok = option->rotation_rounds < 1 ? run.single_vote(&aligned) : run.rounds(&aligned);
    if (!ok) {
      *score = 0;
      run.release();
      return G3_ERR_GENERAL;
    }
    if (aligned) run.readmit_ambiguous();
    complete = aligned;
  }
  // Extra pairs are sought only with at least min_pairs pairs.
  if (complete && run.m.count >= option->min_pairs) {
    if (!run.prepare_planes()) {
      *score = 0;
      run.release();
      return G3_ERR_GENERAL;
    }
    // Descriptor recompute replaces verification and its score penalties.
    if (run.descriptor_ready() && option->descriptor_recompute == 1) {
      run.complete_virtual();
      *score = 0;
    } else {
      run.verify_neighbourhood();
    }
  }
  if (option->pair_dedup > 0) run.regroup();
  run.tally();

  g3_match_detail& m = run.m;
  if (detail != nullptr) {
    // The caller's old tables are freed, then m's tables move to the caller and are nulled so
    // release keeps them; score and final_score start at 0 for _g3_match_enroll to set.
    g3_free_match_detail(detail);
    detail->count = m.count;
    detail->distances = m.distances;
    detail->ref_points = m.ref_points;
    detail->probe_points = m.probe_points;
    detail->rotation = m.rotation;
    detail->dx = m.dx;
    detail->dy = m.dy;
    detail->repeat_score = m.repeat_score;
    detail->repeat_count = m.repeat_count;
    detail->score = 0;
    detail->final_score = 0;
    m.distances = nullptr;
    m.ref_points = nullptr;
    m.probe_points = nullptr;
  }
  run.release();
  return G3_OK;
}

int32_t g3_match(const g3_features* reference, g3_features* probe, const g3_option* option,
                 g3_match_detail* detail, int32_t* score) {
  // A context is made only with a probe image and freed after the single comparison.
  g3_descriptor_planes* planes = nullptr;
  if (probe->image != nullptr) {
    planes = static_cast<g3_descriptor_planes*>(KSCAlloc(1, sizeof(g3_descriptor_planes)));
    if (planes == nullptr) {
      *score = 0;
      return G3_ERR_GENERAL;
    }
  }
  const int32_t rc =
      _g3_match(reference, probe, option, detail, 0, nullptr, planes, nullptr, score);
  g3_free_extract_info(planes);
  return rc;
}

void g3_free_extract_info(g3_descriptor_planes* planes) {
  if (planes == nullptr) return;
  matrix_free(planes->image);
  matrix_free(planes->gx);
  matrix_free(planes->gy);
  G3FreeImage(planes->byte_image);
  MLdescriptor_uninit(planes->ml_work);
  KSFree(planes);
}

}  // extern "C"

// ---- Multi-view matcher -----------------------------------------------------

namespace {

struct CurveRow {
  int32_t below, start, base, step, span;
};
// Rows of a piecewise linear curve: below row.below, v maps to base + (v - start)*step/span with
// span = below - start, so rows join at 200, 400, ... 980 and reach 998 at 1768. Example: 400
// gives 600 + 46*200/208 = 644.
constexpr CurveRow kCurve[] = {{103, 0, 0, 200, 103},     {216, 103, 200, 200, 113},
                               {354, 216, 400, 200, 138}, {562, 354, 600, 200, 208},
                               {753, 562, 800, 100, 191}, {1176, 753, 900, 80, 423},
                               {1768, 1176, 980, 18, 592}};

// Per-view state of one multi-view comparison.
struct ViewSlot {
  // The view's result, its own probe clone and its distance map; all null once freed or handed to
  // the list.
  g3_match_detail* detail;
  g3_features* clone;
  uint16_t** distance_map;
};

// Everything one _g3_match_enroll call owns.
struct EnrollRun {
  uint8_t* marks = nullptr;  // used marks, their save area, coverage marks
  g3_descriptor_planes* planes = nullptr;
  ViewSlot* views = nullptr;
  int32_t view_count = 0;
  // One response map shared by all views; distance_map points at the current view's map.
  ml_match_planes ml{};
  bool with_ml = false;
  int32_t mw = 0;
  int32_t mh = 0;

  void free_view(int32_t j) {
    ViewSlot& v = views[j];
    if (v.clone != nullptr) v.clone->image = nullptr;  // the probe's, lent
    g3_free_features(v.clone);
    g3_free_match_detail(v.detail);
    KSFree(v.detail);
    G3FreeImage(v.distance_map);
    v = ViewSlot{};
  }
  void release() {
    for (int32_t j = 0; views != nullptr && j < view_count; ++j) free_view(j);
    KSFree(views);
    KSFree(marks);
    g3_free_extract_info(planes);
    G3FreeImage(ml.response_map);
    views = nullptr;
    marks = nullptr;
    planes = nullptr;
    ml.response_map = nullptr;
  }
};

}  // namespace

extern "C" {

int32_t g3_predict_curve(int32_t v) {
  for (const CurveRow& row : kCurve)
    if (v < row.below) return row.base + (v - row.start) * row.step / row.span;
  // 1768 and above give 1000.
  return 1000;
}

int32_t _g3_match_enroll(const g3_enroll_features* templ, const g3_features* probe,
                         g3_match_detail_list* list, const g3_option* option, int32_t quick,
                         int32_t perfect, int32_t* score) {
  // One fixed set of options for every view, whatever an adapter does to
  // the caller's record meanwhile.
  const g3_option opt = *option;
  *score = 0;
  if (list != nullptr) {
    list->pair_total = 0;
    list->overlap = 0;
  }
  // An empty probe returns OK with score 0.
  if (probe->count <= 0) return G3_OK;
  const int32_t n = probe->count;
  const int32_t views = std::max(templ->count, 0);
  // The list needs a slot for every view.
  if (list != nullptr && list->count < views) return G3_ERR_INVALID_INPUT;

  EnrollRun run;
  run.marks = static_cast<uint8_t*>(KSCAlloc(3, static_cast<uint64_t>(n)));
  if (run.marks == nullptr) return G3_ERR_GENERAL;
  uint8_t* used = run.marks;
  uint8_t* saved = run.marks + n;
  uint8_t* coverage = run.marks + 2 * n;
  if (probe->image != nullptr) {
    run.planes = static_cast<g3_descriptor_planes*>(KSCAlloc(1, sizeof(g3_descriptor_planes)));
    if (run.planes == nullptr) {
      run.release();
      return G3_ERR_GENERAL;
    }
  }
  // At least one slot, so an empty template still allocates.
  run.views =
      static_cast<ViewSlot*>(KSCAlloc(static_cast<uint64_t>(std::max(views, 1)), sizeof(ViewSlot)));
  if (run.views == nullptr) {
    run.release();
    return G3_ERR_GENERAL;
  }
  run.view_count = views;
  // Maps are made only for prediction or when a notice is wanted.
  run.with_ml = opt.ml_score_mode > 2 || opt.predict_notice != nullptr;
  if (run.with_ml) {
    // Grid of 4-pixel cells without an 8-pixel border, as output_p1_map bounds it.
    run.mw = std::max((probe->width - 16) / 4, 0);
    run.mh = std::max((probe->height - 16) / 4, 0);
    run.ml.response_map = G3CAllocUShortImage(run.mw, run.mh);
    if (run.ml.response_map == nullptr) {
      run.release();
      return G3_ERR_GENERAL;
    }
    run.ml.partial_map = probe->partial_map;
    run.ml.uniqueness_map = probe->uniqueness_map;
  }

  // Every view against a fresh clone of the probe.
  for (int32_t j = 0; j < views; ++j) {
    ViewSlot& v = run.views[j];
    // _g3_match rotates, shifts and rewrites the probe's keypoints, so each view works on its own
    // clone; the image is lent.
    v.clone = g3_clone_features(probe);
    v.detail = static_cast<g3_match_detail*>(KSCAlloc(1, sizeof(g3_match_detail)));
    if (run.with_ml) v.distance_map = G3CAllocUShortImage(run.mw, run.mh);
    if (v.clone == nullptr || v.detail == nullptr || (run.with_ml && v.distance_map == nullptr)) {
      run.release();
      return G3_ERR_GENERAL;
    }
    v.clone->image = probe->image;
    // Every cell starts at 0xFFFF so the first distance written lowers it; without maps mw*mh is 0
    // and nothing is written.
    for (int32_t c = 0; c < run.mw * run.mh; ++c) v.distance_map[0][c] = 0xFFFF;
    // Snapshot of the used marks, restored if this view is rejected, so only accepted views mark
    // keypoints.
    std::memcpy(saved, used, static_cast<size_t>(n));
    run.ml.distance_map = v.distance_map;
    int32_t s = 0;
    const int32_t rc = _g3_match(templ->features[j], v.clone, &opt, v.detail, quick, used,
                                 run.planes, run.with_ml ? &run.ml : nullptr, &s);
    if (rc != G3_OK) {
      G3_MATCH_LOG(G3_LOG_ERROR, "G300F1==>%d", rc);
      run.release();
      return rc;
    }
    G3_MATCH_LOG(G3_LOG_TRACE, "G30001==>%d %d", s, probe->quality);
    // A view counts with min_pairs pairs and, when ml_score_low is set, a score of at least
    // ml_score_low.
    const bool accepted =
        v.detail->count >= opt.min_pairs && (opt.ml_score_low == 0 || s >= opt.ml_score_low);
    if (accepted) {
      v.detail->score = s;
    } else {
      std::memcpy(used, saved, static_cast<size_t>(n));
      run.free_view(j);
      if (list != nullptr) {
        list->details[j] = nullptr;
        list->features[j] = nullptr;
      }
    }
  }

  // Prediction adjustment and totals over the accepted views.
  int32_t total = 0;
  int32_t plain = 0;
  int32_t pair_total = 0;
  bool missing_logged = false;
  for (int32_t j = 0; j < views; ++j) {
    ViewSlot& v = run.views[j];
    if (v.detail == nullptr) continue;
    const int32_t s = v.detail->score;
    int32_t g = 0;
    v.detail->final_score = s;
    // Prediction applies only in modes above 2, to scores below ml_score_high, and unless a
    // perfect value of 0 or more was given.
    if (opt.ml_score_mode > 2 && s < opt.ml_score_high && perfect < 0) {
      if (opt.ml_match_predict_fn == nullptr || opt.match_predict_weights == nullptr) {
        // No adapter or no table installed: the neutral prediction.
        if (!missing_logged) G3_MATCH_LOG(G3_LOG_ERROR, "G300F2==>%d", opt.ml_score_mode);
        missing_logged = true;
      } else {
        run.ml.distance_map = v.distance_map;
        g = opt.ml_match_predict_fn(&run.ml, run.mw, run.mh, opt.match_predict_weights);
      }
      // The notice byte is set whenever a prediction is attempted.
      if (opt.predict_notice != nullptr) *static_cast<uint8_t*>(opt.predict_notice) = 1;
      // Mode 4 keeps only positive predictions, mode 5 only negative ones.
      if (opt.ml_score_mode == 4 && g < 0) g = 0;
      if (opt.ml_score_mode == 5 && g > 0) g = 0;
      const int64_t magnitude = g < 0 ? -int64_t{g} : int64_t{g};
      // The magnitude is capped at 1768, where the curve gives 1000.
      const int64_t e = g3_predict_curve(static_cast<int32_t>(std::min<int64_t>(magnitude, 1768)));
      const int64_t sign = g < 0 ? -1 : (g > 0 ? 1 : 0);
      // The final score moves by up to the full gap between ml_score_high and ml_score_low.
      // Example: low 200, high 1000, g = 400: e = 644, so (644*800 + 500)/1000 = 515 is added.
      v.detail->final_score =
          s +
          static_cast<int32_t>((sign * e * (opt.ml_score_high - opt.ml_score_low) + 500) / 1000);
    }
    G3_MATCH_LOG(G3_LOG_TRACE, "G30002==>%d %d %d", s, v.detail->final_score, g);
    mark_nearby_feature(templ->features[j], v.clone, coverage);
    // Repeated pairs' scores and counts come off, so a probe keypoint paired in several views adds
    // only once.
    total += v.detail->final_score - v.detail->repeat_score;
    plain += s - v.detail->repeat_score;
    pair_total += v.detail->count - v.detail->repeat_count;
    G3FreeImage(v.distance_map);
    v.distance_map = nullptr;
    // The list takes the detail and the clone, without the lent image; clearing the slot keeps
    // release from freeing them.
    if (list != nullptr) {
      v.clone->image = nullptr;
      list->details[j] = v.detail;
      list->features[j] = v.clone;
      list->pair_total = pair_total;
      v = ViewSlot{};
    } else {
      run.free_view(j);
    }
  }
  if (total < 0) total = 0;
  if (total > 0 && list != nullptr) {
    const int32_t whole = g3_feature_area(probe, nullptr);
    // Overlap is the percentage of the probe's keypoint area covered by the keypoints in coverage,
    // gathered over the accepted views: 150 of 200 cells gives 75.
    list->overlap = whole == 0 ? 0 : g3_feature_area(probe, coverage) * 100 / whole;
  }
  G3_MATCH_LOG(G3_LOG_TRACE, "G300FF==>%d %d", plain, total);
  *score = total;
  run.release();
  return G3_OK;
}

int32_t g3_match_enroll(const g3_enroll_features* templ, const g3_features* probe,
                        g3_match_detail_list* list, const g3_option* option, int32_t* score) {
  return _g3_match_enroll(templ, probe, list, option, 0, -1, score);
}

int32_t g3_match_enroll_quick(const g3_enroll_features* templ, const g3_features* probe,
                              g3_match_detail_list* list, const g3_option* option, int32_t* score) {
  return _g3_match_enroll(templ, probe, list, option, 1, -1, score);
}

int32_t g3_match_enroll_perfect(const g3_enroll_features* templ, const g3_features* probe,
                                g3_match_detail_list* list, const g3_option* option,
                                int32_t perfect, int32_t* score) {
  return _g3_match_enroll(templ, probe, list, option, 0, perfect, score);
}

int32_t g3_feature_area(const g3_features* set, const uint8_t* marks) {
  const int32_t gw = static_cast<int32_t>(static_cast<uint32_t>(set->width) >> 2);
  const int32_t gh = static_cast<int32_t>(static_cast<uint32_t>(set->height) >> 2);
  // Cells are 4 pixels square; each counted keypoint marks its cell and the 8 around it, clipped
  // to the grid. Example: 64 x 64 pixels give a 16 x 16 grid, and one keypoint at (20, 20) marks 9
  // cells.
  if (gw <= 0 || gh <= 0) return 0;
  auto* grid =
      static_cast<uint8_t*>(KSCAlloc(static_cast<uint64_t>(gw), static_cast<uint64_t>(gh)));
  if (grid == nullptr) return 0;
  for (int32_t i = 0; i < set->count; ++i) {
    if (marks != nullptr && marks[i] == 0) continue;
    const int32_t cx = set->keypoints[i].x / 4;
    const int32_t cy = set->keypoints[i].y / 4;
    for (int32_t y = std::max(cy - 1, 0); y <= std::min(cy + 1, gh - 1); ++y)
      for (int32_t x = std::max(cx - 1, 0); x <= std::min(cx + 1, gw - 1); ++x)
        grid[static_cast<size_t>(y) * gw + x] = 1;
  }
  int32_t area = 0;
  for (int64_t c = 0; c < int64_t{gw} * gh; ++c) area += grid[c];
  KSFree(grid);
  return area;
}

int32_t g3_enroll_area(const g3_enroll_features* templ) {
  int32_t area = 0;
  // Per-view areas are summed, so area shared by several views counts more than once.
  for (int32_t j = 0; j < templ->count; ++j)
    if (templ->features[j] != nullptr) area += g3_feature_area(templ->features[j], nullptr);
  return area;
}

void g3_feature_area_length(const g3_features* set, int32_t* width, int32_t* height) {
  // Without keypoints both spans come out as -2048.
  int32_t min_x = 1024;
  int32_t max_x = -1024;
  int32_t min_y = 1024;
  int32_t max_y = -1024;
  for (int32_t i = 0; i < set->count; ++i) {
    min_x = std::min(min_x, set->keypoints[i].x);
    max_x = std::max(max_x, set->keypoints[i].x);
    min_y = std::min(min_y, set->keypoints[i].y);
    max_y = std::max(max_y, set->keypoints[i].y);
  }
  *width = max_x - min_x;
  *height = max_y - min_y;
}

}  // extern "C"
