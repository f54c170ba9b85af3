// The keypoint matcher and the multi-view matcher.
//
// The keypoint matcher pairs the keypoints of a reference set and a probe set
// by descriptor distance, finds the rotation and offset between them by
// weighted votes, moves the probe set in place onto the reference set,
// completes the pairing in the overlap and scores the pairs. The multi-view
// matcher runs it against every view of an enrolled template, adjusts each
// accepted view's score with the match-prediction adapter and sums the views.
//
// A match detail refers to keypoints of both sets by pointer: it is valid only
// while both sets live and are not reallocated. Everything is integer
// arithmetic.
#pragma once

#include <cstdint>

#include "dl_api/dl_api.h"
#include "g3_extract/g3_descriptor_planes.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"

extern "C" {

// ---- Keypoint matcher -------------------------------------------------------

// Compares `probe` with `reference` and writes the view score to *score.
// The probe set is rotated and shifted in place onto the reference set, and
// may have keypoints completed at virtual positions with descriptors
// recomputed from its image. `detail`, when given, receives the pairs; its
// previous tables are released first, so it must be a zeroed record or one
// filled by an earlier call. `used` (one byte per probe keypoint) carries the
// repeat accounting across the views of one template, `planes` the probe's
// descriptor context (prepared on first use and shared by the views), `ml`
// the prediction maps of this view. 0, or G3_ERR_GENERAL (-1000) when a work
// table cannot be allocated (*score is then 0 and `detail` is not filled).
// Either set empty: 0 with detail count 0 and *score untouched.
int32_t _g3_match(const g3_features* reference, g3_features* probe, const g3_option* option,
                  g3_match_detail* detail, int32_t quick, uint8_t* used,
                  g3_descriptor_planes* planes, ml_match_planes* ml, int32_t* score);
// _g3_match in normal mode, with a descriptor context of its own when the
// probe carries an image copy, no repeat accounting and no prediction maps.
int32_t g3_match(const g3_features* reference, g3_features* probe, const g3_option* option,
                 g3_match_detail* detail, int32_t* score);
// Releases a descriptor context and everything it holds; NULL is ignored.
void g3_free_extract_info(g3_descriptor_planes* planes);

// Stages of the matcher, usable on their own. Pairs flagged as rejected carry
// bit 15 in their distance.
constexpr int32_t G3_PAIR_REJECTED = 0x8000;
// Rotation of the heaviest `tolerance`-degree window of the pairs' weighted
// rotation histogram (angles wrap around 0/359); 0 without votes.
int32_t choose_rotation(const g3_match_detail* detail, int32_t tolerance, const g3_option* option);
// Axes of filter_offset_fields.
enum : int32_t { G3_AXIS_X = 0, G3_AXIS_Y = 1, G3_AXIS_ANGLE = 2 };
// Offset (probe minus reference) of the heaviest `tolerance`-bin window over
// the unflagged pairs; flags every pair farther than `tolerance` from it. The
// x axis stores it in detail.dx, the y axis in detail.dy. Returns it.
int32_t filter_offset_fields(g3_match_detail* detail, int32_t axis, int32_t tolerance,
                             const g3_option* option);
// Offset vote of the rounds over `offsets` (one per pair; `rotated` holds the
// rotated probe coordinate of each pair): flags the pairs farther than
// `offset_tolerance` and lowers *left by their number. Returns the offset.
int32_t choose_best_offset(g3_match_detail* detail, const int32_t* offsets, const int32_t* rotated,
                           int32_t axis, int32_t* left, const g3_option* option);
// Keeps, in order, the pairs that at least two other pairs support with a
// consistent segment geometry; considers at most the first 6000 pairs.
void keypoint_relational_filtering(g3_match_detail* detail);
// Writes distance d of probe keypoint `index` into its map cell when d is
// below the cell's value (with the keypoint's response); unaligned positions
// `ux`, `uy`, on a probe of width x height.
void output_p1_map(ml_match_planes* ml, const g3_features* probe, int32_t index, int32_t d,
                   const int32_t* ux, const int32_t* uy);
// Score of one pair of descriptor distance d.
int32_t g3_pair_score(int32_t d, const g3_option* option);

// ---- Multi-view matcher -----------------------------------------------------

// Compares `probe` with every view of `templ` under a copy of *option taken
// at the start. *score gets the sum of the accepted views' adjusted scores
// less their repeat scores, clamped at 0. `list`, when given, must have a
// slot per view: it receives each accepted view's detail and aligned probe
// clone (NULL for rejected views), `pair_total` and `overlap`. `perfect` of 0
// or more switches the prediction adjustment off. 0, G3_ERR_GENERAL (-1000)
// on allocation failure, G3_ERR_INVALID_INPUT (-1002) for a list with fewer
// slots than views, or the error of _g3_match (nothing is then kept).
int32_t _g3_match_enroll(const g3_enroll_features* templ, const g3_features* probe,
                         g3_match_detail_list* list, const g3_option* option, int32_t quick,
                         int32_t perfect, int32_t* score);
int32_t g3_match_enroll(const g3_enroll_features* templ, const g3_features* probe,
                        g3_match_detail_list* list, const g3_option* option, int32_t* score);
int32_t g3_match_enroll_quick(const g3_enroll_features* templ, const g3_features* probe,
                              g3_match_detail_list* list, const g3_option* option, int32_t* score);
int32_t g3_match_enroll_perfect(const g3_enroll_features* templ, const g3_features* probe,
                                g3_match_detail_list* list, const g3_option* option,
                                int32_t perfect, int32_t* score);
// The prediction curve: per-mille weight of a prediction of magnitude v >= 0.
int32_t g3_predict_curve(int32_t v);

// Covered 4-pixel cells: each keypoint (only the marked ones when `marks` is
// given) covers the 3 x 3 cells around its own. 0 when the grid is empty.
int32_t g3_feature_area(const g3_features* set, const uint8_t* marks);
// Sum of g3_feature_area over the template's views.
int32_t g3_enroll_area(const g3_enroll_features* templ);
// Extents of the keypoint positions; both -2048 for an empty set.
void g3_feature_area_length(const g3_features* set, int32_t* width, int32_t* height);
}
