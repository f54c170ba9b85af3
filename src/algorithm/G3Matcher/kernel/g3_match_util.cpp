/*
 * Holds the helpers the matcher shares for keypoint sets: how many descriptor words to compare and
 * the Hamming distance over them, and rotations and shifts of whole sets. There are two rotation
 * paths. One uses the 1024-scaled cos/sin from g3_cos_sin_1024 with g3_rotate_kf, and can move
 * positions onto the grown canvas. The other is g3_rotate_feature with the 2^16 tables.
 * Nearest-keypoint searches skip revoked keypoints (negative angle), and rotations leave their
 * angle alone. Uniqueness comes from the descriptor distances to a keypoint's nearest neighbours,
 * and adjust_dist_by_uniqueness later uses it to raise match distances.
 */
#include "G3Matcher/kernel/g3_match_util.h"

#include "G3Matcher/kernel/g3_geometry.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_sys.h"
#include "g3_table/g3_geometry_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The most views sort_enroll_features orders, and the size of its stack count array.
constexpr int32_t kMaxSortedViews = 66;

// A revoked angle stays negative, so a turn never revives the keypoint.
int16_t turned_angle(int16_t angle, int32_t r) {
  return angle < 0 ? angle : add_rotation(angle, static_cast<int16_t>(-r));
}

// Table index of a turn by -r.
int32_t turn_index(int32_t r) { return r == 0 ? 0 : r < 0 ? -r : 360 - r; }

// c and s are used on a 1024 scale, as the ac - 1024 term shows. g3_rotate_kf is given half the
// width and height times 1024. grow_x is half the extra width of the turned canvas, w|c| + h|s| -
// w, in 1/1024 pixels. For example, a turn of 90 with w 100 and h 200 gives grow_x = 51200, which
// moves each x by 50 pixels.
void turn_about_centre(g3_features* set, int32_t r, bool grow) {
  int32_t c = 0, s = 0;
  g3_cos_sin_1024(turn_index(r), &c, &s);
  const int32_t w = set->width, h = set->height;
  const int64_t ac = std::abs(c), as = std::abs(s);
  const int64_t grow_x = (h * as + w * (ac - 1024)) / 2;
  const int64_t grow_y = (w * as + h * (ac - 1024)) / 2;
  for (int32_t i = 0; i < set->count; ++i) {
    g3_keypoint& k = set->keypoints[i];
    g3_rotate_kf(&k.x, &k.y, c, s, w * 512, h * 512);
    if (grow) {
      // Scales x by 1024 and adds the growth, then rounds back down by 10 bits. This adds grow_x /
      // 1024 to the position.
      k.x = static_cast<int32_t>(g3_round_shift(int64_t{k.x} * 1024 + grow_x, 10));
      k.y = static_cast<int32_t>(g3_round_shift(int64_t{k.y} * 1024 + grow_y, 10));
    }
    k.angle = turned_angle(k.angle, r);
  }
}

// Saturates at INT32_MAX, so points far apart cannot wrap to a small distance.
int32_t squared_distance(const g3_keypoint& a, const g3_keypoint& b) {
  const int64_t dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
  return static_cast<int32_t>(std::min<int64_t>(dx * dx + dy * dy, INT32_MAX));
}

// Counts only the keypoints that are not revoked, which is the key sort_enroll_features sorts by.
int32_t valid_count(const g3_features* set) {
  int32_t n = 0;
  for (int32_t i = 0; i < set->count; ++i) n += set->keypoints[i].angle >= 0 ? 1 : 0;
  return n;
}

}  // namespace

extern "C" {

// The network descriptor's 2 words take priority over quick mode.
int32_t g3_descriptor_words(int32_t kind, int32_t quick, int32_t ml_descriptor) {
  if (ml_descriptor == 1) return 2;
  if (quick) return kind <= 1 ? 1 : 2;
  return kind <= 1 ? 3 : kind == 2 ? 6 : 8;
}

int32_t g3_keypoint_distance(const g3_keypoint* a, const g3_keypoint* b, int32_t words,
                             int32_t quick) {
  // Copying into uint64 arrays means the descriptor bytes need no 8-byte alignment. The clamp
  // keeps the word count within 0..8.
  uint64_t wa[G3_DESCRIPTOR_BYTES / 8], wb[G3_DESCRIPTOR_BYTES / 8];
  std::memcpy(wa, a->descriptor, sizeof wa);
  std::memcpy(wb, b->descriptor, sizeof wb);
  return count_hamming_distance(wa, wb, std::clamp(words, 0, 8), quick);
}

// Null pointers in a pair are skipped, and each count stops at 127.
void increase_matched_ref(g3_match_detail* detail) {
  auto raise = [](g3_keypoint* k) {
    if (k != nullptr && k->ref_count < 127) ++k->ref_count;
  };
  for (int32_t i = 0; i < detail->count; ++i) {
    raise(detail->ref_points[i]);
    raise(detail->probe_points[i]);
  }
}

void g3_rotate_feature_new10_2(g3_features* set, int32_t r) {
  if (r == 0 || set->count == 0) return;
  turn_about_centre(set, r, false);
}

void g3_rotate_feature_new10(g3_features* set, int32_t r) {
  if (r == 0 || set->count == 0) return;
  turn_about_centre(set, r, true);
}

// Unlike the r != 0 wrappers, this always turns, even when the rotation is 0. The shift subtracts
// factor x dx and factor x dy.
void g3_rotate_and_shift_feature(g3_features* set, const g3_match_detail* detail,
                                 int32_t factor) {
  turn_about_centre(set, detail->rotation, false);
  g3_shift_feature(set, detail->dx * factor, detail->dy * factor);
}

void g3_rotate_feature(g3_features* set, int32_t r) {
  if (r == 0) return;
  // Brings -r into 0..359 to index the tables: r = 30 gives 330, and r = -30 gives 30.
  const int32_t k = ((-r) % 360 + 360) % 360;
  const int64_t c = COS_2E16[k], s = SIN_2E16[k];
  const int32_t cx = set->width / 2, cy = set->height / 2;
  for (int32_t i = 0; i < set->count; ++i) {
    g3_keypoint& p = set->keypoints[i];
    const int64_t h = int64_t{p.x} - cx, v = int64_t{p.y} - cy;
    p.x = cx + static_cast<int32_t>(g3_round_shift(h * c - v * s, 16));
    p.y = cy + static_cast<int32_t>(g3_round_shift(v * c + h * s, 16));
    if (p.angle < 0) continue;
    // One correction each way keeps the result in 0..359 when the angle is in 0..359 and r is in
    // -359..359. For example, angle 10 with r = 30 gives -20, which becomes 340.
    int32_t a = p.angle - r;
    if (a < 0) a += 360;
    if (a > 359) a -= 360;
    p.angle = static_cast<int16_t>(a);
  }
}

// Subtracts the offset, so a positive dx moves keypoints left.
void g3_shift_feature(g3_features* set, int32_t dx, int32_t dy) {
  for (int32_t i = 0; i < set->count; ++i) {
    set->keypoints[i].x -= dx;
    set->keypoints[i].y -= dy;
  }
}

g3_keypoint* find_matched_feat(const g3_keypoint* keypoint, const g3_match_detail* detail,
                               int32_t* distance) {
  for (int32_t i = 0; i < detail->count; ++i) {
    // Within a pair the reference side is checked first, and the first matching pair wins.
    g3_keypoint* partner = detail->ref_points[i] == keypoint     ? detail->probe_points[i]
                           : detail->probe_points[i] == keypoint ? detail->ref_points[i]
                                                                 : nullptr;
    if (partner != nullptr) {
      if (distance != nullptr) *distance = detail->distances[i];
      return partner;
    }
  }
  return nullptr;
}

int32_t find_near_matched_feat(const g3_keypoint* keypoint, const g3_match_detail* detail,
                               int32_t half) {
  for (int32_t i = 0; i < detail->count; ++i) {
    const g3_keypoint* r = detail->ref_points[i];
    // Only the pair's reference keypoint is compared, and the bounds are strict.
    if (std::abs(r->x - keypoint->x) < half && std::abs(r->y - keypoint->y) < half) return i;
  }
  return -1;
}

g3_keypoint* feat_is_near_new(const g3_features* set, const g3_keypoint* k, int32_t r2,
                              int32_t* found) {
  g3_keypoint* best = nullptr;
  // best_d2 starts at r2 and only d2 > best_d2 is rejected, so a keypoint at exactly r2 still
  // qualifies.
  int32_t best_d2 = r2;
  for (int32_t i = 0; i < set->count; ++i) {
    g3_keypoint& c = set->keypoints[i];
    if (c.angle < 0 || c.polarity != k->polarity) continue;
    const int64_t dy = int64_t{c.y} - k->y;
    // A cheap test on the y difference alone, before the full distance is worked out.
    if (dy * dy > r2) continue;
    const int32_t d2 = squared_distance(c, *k);
    if (d2 > best_d2) continue;
    // On a tie the candidate replaces the current best unless the best is strictly closer in
    // angle. That is why the later one wins when the angle differences are equal.
    if (d2 == best_d2 && best != nullptr &&
        angle_diff(best->angle, k->angle) < angle_diff(c.angle, k->angle))
      continue;
    best = &c;
    best_d2 = d2;
  }
  if (found != nullptr) *found = best_d2;
  return best;
}

g3_keypoint* feat_is_near_2(const g3_features* a, const g3_features* b, const g3_keypoint* k) {
  g3_keypoint* best = nullptr;
  // The strict < 10 keeps squared distances 0..9. Set a is scanned first, and equals never replace
  // the first one found.
  int32_t best_d2 = 10;
  for (const g3_features* set : {a, b}) {
    if (set == nullptr) continue;
    for (int32_t i = 0; i < set->count; ++i) {
      g3_keypoint& c = set->keypoints[i];
      const int32_t d2 = squared_distance(c, *k);
      if (c.angle >= 0 && d2 < best_d2) {
        best = &c;
        best_d2 = d2;
      }
    }
  }
  return best;
}

int32_t find_feat_near_bound(const g3_features* set, int32_t* min_x, int32_t* min_y,
                             int32_t* max_x, int32_t* max_y) {
  if (set->count <= 0) return 0;
  // The sentinels of ±2^30 give way to the first keypoint.
  int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
  for (int32_t i = 0; i < set->count; ++i) {
    const g3_keypoint& k = set->keypoints[i];
    x0 = std::min(x0, k.x);
    y0 = std::min(y0, k.y);
    x1 = std::max(x1, k.x);
    y1 = std::max(y1, k.y);
  }
  *min_x = x0;
  *min_y = y0;
  *max_x = x1;
  *max_y = y1;
  return 1;
}

g3_keypoint* select_low_qty(const g3_features* probe, const g3_match_detail* detail,
                            const uint8_t* used) {
  g3_keypoint* best = nullptr;
  // Each accepted keypoint lowers the limit to its own response. The strict < keeps the first of
  // equals and keeps out responses of 8192 and above.
  uint32_t limit = 8192;
  for (int32_t i = 0; i < probe->count; ++i) {
    g3_keypoint& k = probe->keypoints[i];
    if (k.angle < 0 || (used != nullptr && used[i] != 0) || k.response >= limit) continue;
    bool paired = false;
    // Looks at every pair for each candidate, so the cost is the probe count times the pair count.
    for (int32_t j = 0; j < detail->count && !paired; ++j) paired = detail->probe_points[j] == &k;
    if (paired) continue;
    best = &k;
    limit = k.response;
  }
  return best;
}

void mark_nearby_feature(const g3_features* reference, const g3_features* probe, uint8_t* marks) {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (find_feat_near_bound(probe, &x0, &y0, &x1, &y1) == 0) return;
  // The box is grown by 3, the same radius as the squared-distance limit of 9.
  x0 -= 3;
  y0 -= 3;
  x1 += 3;
  y1 += 3;
  for (int32_t i = 0; i < probe->count; ++i) {
    if (marks[i] != 0) continue;
    const g3_keypoint& p = probe->keypoints[i];
    for (int32_t j = 0; j < reference->count; ++j) {
      const g3_keypoint& r = reference->keypoints[j];
      if (r.x < x0 || r.x > x1 || r.y < y0 || r.y > y1) continue;
      const int64_t dy = int64_t{r.y} - p.y;
      if (dy * dy <= 9 && squared_distance(r, p) <= 9) {
        marks[i] = 1;
        break;
      }
    }
  }
}

void fill_uniqueness(g3_features* set, int32_t quick) {
  const int32_t n = set->count;
  if (n <= 0) return;
  // The n x n byte table is temporary and is freed at the end. If it cannot be allocated, the
  // uniqueness values are left as they were.
  auto* table = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(n) * static_cast<uint64_t>(n)));
  if (table == nullptr) return;
  const int32_t words = g3_descriptor_words(set->descriptor_kind, quick, 0);
  // 255 marks a pair that is not compared: different polarity or the same position. Such pairs
  // count as the largest distance.
  std::memset(table, 255, static_cast<size_t>(n) * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) {
      const g3_keypoint &a = set->keypoints[i], &b = set->keypoints[j];
      if (a.polarity != b.polarity || (a.x == b.x && a.y == b.y)) continue;
      // Distances are capped at 255 to fit a byte.
      const auto d = static_cast<uint8_t>(std::min(g3_keypoint_distance(&a, &b, words, quick), 255));
      table[static_cast<size_t>(i) * n + j] = d;
      table[static_cast<size_t>(j) * n + i] = d;
    }
  for (int32_t i = 0; i < n; ++i) {
    int32_t m[4] = {255, 255, 255, 255};
    const uint8_t* row = table + static_cast<size_t>(i) * n;
    for (int32_t j = 0; j < n; ++j) {
      // Insertion that keeps the four smallest of the row in ascending order, so values of m[3] or
      // more cannot enter.
      if (j == i || row[j] >= m[3]) continue;
      int32_t p = 3;
      for (; p > 0 && m[p - 1] > row[j]; --p) m[p] = m[p - 1];
      m[p] = row[j];
    }
    // For example, m = 10, 20, 30, 40 gives (40 + 40 + 30 + 40 + 4) / 8 = 19. A keypoint with no
    // compared partner keeps all four at 255 and gets 255.
    const int32_t u = (4 * m[0] + 2 * m[1] + m[2] + m[3] + 4) / 8;
    set->keypoints[i].uniqueness = static_cast<uint8_t>(std::clamp(u, 1, 255));
  }
  KSFree(table);
}

void create_uniqueness_map(g3_features* set) {
  fill_uniqueness(set, 0);
  // The old map is released before it is replaced. The cells are filled by taking the maximum, so
  // each keypoint can only raise its cell.
  G3FreeImage(set->uniqueness_map);
  set->uniqueness_map = G3CAllocByteImage(set->map_width, set->map_height);
  if (set->uniqueness_map == nullptr) return;
  for (int32_t i = 0; i < set->count; ++i) {
    const g3_keypoint& k = set->keypoints[i];
    // Integer division truncates toward zero, so x values 5..7 also land in column 0.
    const int32_t cx = (k.x - 8) / 4, cy = (k.y - 8) / 4;
    if (cx < 0 || cy < 0 || cx >= set->map_width || cy >= set->map_height) continue;
    uint8_t& cell = set->uniqueness_map[cy][cx];
    cell = std::max(cell, k.uniqueness);
  }
}

int32_t adjust_dist_by_uniqueness(int32_t d, int32_t u, const g3_option* option) {
  // g is negative when d exceeds u - margin. For example, d = 50, u = 40, margin 0 and gain 8 give
  // g = -10, so the result is 50 + 80 / 16 = 55.
  const int32_t g = u - option->uniqueness_margin - d;
  if (g >= 0) return d;
  const int32_t cap = option->ml_descriptor == 1 ? 128 : 486;
  return std::clamp(d - g * option->uniqueness_gain / 16, 1, cap);
}

void clear_uniqueness(g3_features* set) {
  for (int32_t i = 0; i < set->count; ++i) set->keypoints[i].uniqueness = 0;
}

void sort_enroll_features(g3_enroll_features* set) {
  // The counts are worked out once and swapped together with the views. A null view counts as 0,
  // and the exchange sort does not keep the order of equal counts.
  const int32_t n = std::min(set->count, kMaxSortedViews);
  int32_t counts[kMaxSortedViews] = {};
  for (int32_t i = 0; i < n; ++i)
    counts[i] = set->features[i] != nullptr ? valid_count(set->features[i]) : 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j)
      if (counts[j] > counts[i]) {
        std::swap(counts[i], counts[j]);
        std::swap(set->features[i], set->features[j]);
      }
}

int32_t sort_insert(int16_t* values, int32_t n, int16_t v) {
  int32_t i = n;
  // Shifts the larger values one place right to open a gap for v.
  for (; i > 0 && values[i - 1] > v; --i) values[i] = values[i - 1];
  values[i] = v;
  return n + 1;
}

int32_t move_field_to_sorted_array(const g3_match_detail* detail, int32_t field, int16_t* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < detail->count; ++i) {
    const g3_keypoint &r = *detail->ref_points[i], &p = *detail->probe_points[i];
    // The angle difference is not wrapped, so angles 350 and 10 give -340. Each difference is
    // narrowed to int16.
    const int32_t d = field == G3_FIELD_X ? p.x - r.x : field == G3_FIELD_Y ? p.y - r.y
                                                                            : p.angle - r.angle;
    n = sort_insert(out, n, static_cast<int16_t>(d));
  }
  return n;
}

int32_t normalize_predict_score(int32_t a, int32_t x, const g3_option* option) {
  // p is on a 1024 scale, as the later shift by 10 shows. For example, threshold 60, ml_score_high
  // 100, a = 70 and p = 512 give 60 + 512 x 40 / 1024 = 80.
  const int64_t p = get_predict_probability(x);
  const int32_t c = option->match_threshold;
  const int64_t d = a < c ? p * c : p * (option->ml_score_high - c);
  return c + static_cast<int32_t>(g3_round_shift(d, 10));
}

}  // extern "C"
