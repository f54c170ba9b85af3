// Keypoint-set helpers shared by the matcher, the enrolment engine and
// extraction: rotations and shifts of feature sets, searches by position,
// the uniqueness measure and its use as a distance adjustment, reference
// counts and view ordering. Integer arithmetic only.
//
// Revoked keypoints (negative angle) keep their angle through every
// rotation: turning them never brings them back.
#pragma once

#include "g3_lib/g3_features.h"

#include <cstdint>

struct g3_option;

extern "C" {

// 64-bit descriptor words compared for a set of this descriptor kind: 2 for
// the network descriptor (ml_descriptor 1); otherwise 3, 6, 8 for kinds
// 0..1, 2, 3+ in normal mode and 1, 2, 2 for kinds 0..1, 2+ in quick mode.
int32_t g3_descriptor_words(int32_t kind, int32_t quick, int32_t ml_descriptor);
// Differing bits of two keypoints' descriptors over `words` words (x4 in
// quick mode).
int32_t g3_keypoint_distance(const g3_keypoint* a, const g3_keypoint* b, int32_t words,
                             int32_t quick);

// Adds 1 to the reference count of both keypoints of every pair, saturating
// at 127.
void increase_matched_ref(g3_match_detail* detail);

// Turns every keypoint by -r degrees about the image centre (g3_rotate_kf),
// angles by -r. Nothing for r = 0 or an empty set.
void g3_rotate_feature_new10_2(g3_features* set, int32_t r);
// As g3_rotate_feature_new10_2, each position then moved by half the growth
// of the turned canvas.
void g3_rotate_feature_new10(g3_features* set, int32_t r);
// Turns by -detail.rotation, then subtracts factor x (dx, dy) from every
// position.
void g3_rotate_and_shift_feature(g3_features* set, const g3_match_detail* detail,
                                 int32_t factor);
// Turns by -r about (width / 2, height / 2) with the 1/65536 tables.
void g3_rotate_feature(g3_features* set, int32_t r);
// Subtracts dx from every x and dy from every y.
void g3_shift_feature(g3_features* set, int32_t dx, int32_t dy);

// The partner of `keypoint` in a pair of the detail, whichever side it is
// on, with the pair distance in *distance; NULL when it is in no pair.
g3_keypoint* find_matched_feat(const g3_keypoint* keypoint, const g3_match_detail* detail,
                               int32_t* distance);
// Index of the first pair whose reference keypoint lies within |dx| < half
// and |dy| < half of `keypoint`, or -1.
int32_t find_near_matched_feat(const g3_keypoint* keypoint, const g3_match_detail* detail,
                               int32_t half);
// The set's non-revoked keypoint of k's polarity nearest to k within squared
// distance r2; on equal distance the one with the smaller angle difference
// to k is kept (the later one wins a tie). *found (when not NULL) gets the
// squared distance, r2 when there is none.
g3_keypoint* feat_is_near_new(const g3_features* set, const g3_keypoint* k, int32_t r2,
                              int32_t* found);
// Nearest non-revoked keypoint of either set within squared distance 9 of k
// (the first of equals, set a first); NULL when there is none.
g3_keypoint* feat_is_near_2(const g3_features* a, const g3_features* b, const g3_keypoint* k);
// Bounding box of all keypoints: 1, or 0 for an empty set (bounds unset).
int32_t find_feat_near_bound(const g3_features* set, int32_t* min_x, int32_t* min_y,
                             int32_t* max_x, int32_t* max_y);
// The non-revoked probe keypoint with the smallest response below 8192 (the
// first of equals) that is neither marked in `used` (one byte per keypoint,
// may be NULL) nor a probe point of the detail; NULL when there is none.
g3_keypoint* select_low_qty(const g3_features* probe, const g3_match_detail* detail,
                            const uint8_t* used);
// Sets marks[i] to 1 for every unmarked probe keypoint that has a reference
// keypoint within squared distance 9 (reference keypoints looked at: those in
// the probe's bounding box grown by 3 pixels).
void mark_nearby_feature(const g3_features* reference, const g3_features* probe, uint8_t* marks);

// Uniqueness of every keypoint from the four smallest distances to other
// keypoints of equal polarity at another position: (4 m1 + 2 m2 + m3 + m4 +
// 4) / 8, within 1..255. Words by g3_descriptor_words without the network
// rule. Left unchanged when the n x n table cannot be allocated.
void fill_uniqueness(g3_features* set, int32_t quick);
// fill_uniqueness(set, 0), then a new map_width x map_height uniqueness map
// whose cell ((x - 8) / 4, (y - 8) / 4) holds the largest uniqueness of its
// keypoints. The set is left without a map when it cannot be allocated.
void create_uniqueness_map(g3_features* set);
// Raises a distance d by (d + margin - u) x gain / 16 when u - margin < d,
// capped at the descriptor maximum (128 network, 486 classic) and at least 1.
int32_t adjust_dist_by_uniqueness(int32_t d, int32_t u, const g3_option* option);
void clear_uniqueness(g3_features* set);

// Orders the views by their number of non-revoked keypoints, largest first,
// by exchange sort over at most the first 66 views.
void sort_enroll_features(g3_enroll_features* set);

// Inserts v into the ascending array of n values (room for n + 1); n + 1.
int32_t sort_insert(int16_t* values, int32_t n, int16_t v);
// Fields of move_field_to_sorted_array.
enum { G3_FIELD_X = 0, G3_FIELD_Y = 1, G3_FIELD_ANGLE = 2 };
// The detail's per-pair differences (probe minus reference) of one field in
// ascending order into `out` (room for detail.count); their number.
int32_t move_field_to_sorted_array(const g3_match_detail* detail, int32_t field, int16_t* out);

// match_threshold + round(p x span / 1024) with p the probability of x and
// span match_threshold when a < match_threshold, else ml_score_high -
// match_threshold.
int32_t normalize_predict_score(int32_t a, int32_t x, const g3_option* option);
}
