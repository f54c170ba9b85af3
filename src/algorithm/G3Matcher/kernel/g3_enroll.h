// The enrolment engine and template learning.
//
// An enrolment environment collects the feature sets of successive
// enrolment images: the first ones are cross-tested pairwise, the template
// is then built from them by merging linked views, and every later image is
// matched against the template and appended or learnt into it. Learning
// unites a matched probe into the views it matched well and bridges views
// that the probe links.
#pragma once

#include <cstdint>

#include "g3_extract/g3_descriptor_planes.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_sys/g3_sys.h"

struct g3_enroll_environment {
  int16_t word_a;
  int16_t word_b;
  int32_t view_count;  // views in the cross-test set
  int32_t image_width;
  int32_t image_height;
  int32_t capacity;  // n: size of every table below, fixed at creation
  int32_t template_area;
  int32_t swipe_length;
  int32_t image_count;
  int32_t image2_count;
  uint8_t* used;  // per view: 0 unused, 1 merge base, 2 merged
  // [row][col]: pairs (at most 255) of view row against view col, or 0.
  G3ByteImage link_matrix;
  g3_features** views;
  // [row][col] (uint8_t*): per keypoint of view col, its reference count
  // after the cross test against view row.
  void** link_refs;
  G3ByteImage* images;
  g3_features* last_view;
  void** images2;  // g3_features*: the swipe enrolment's buffered feature sets
  uint8_t* quick_features;
  g3_enroll_features* template_features;  // never freed with the environment
  g3_enroll_features* chain_template;
  // [row][col] (g3_match_detail*): the cross test's pairs, probe points in
  // view col.
  void** link_details;
  g3_match_detail* chain_detail;
  int32_t unmerged_count;
  g3_features** unmerged_copies;
};

extern "C" {

// Enrolment environment.
// An environment of capacity `enroll_capacity`, or NULL.
g3_enroll_environment* g3_enroll_init(const g3_option* option);
// A bare zeroed environment, or NULL.
g3_enroll_environment* g3_enroll_init2(void);
void g3_free_cross_test_data(g3_enroll_environment* env);
void g3_free_enroll_list(g3_enroll_environment* env);
// Frees everything but the template; NULL is ignored.
void g3_free_enroll_environment(g3_enroll_environment* env);

// Adds the feature set of one enrolment image. 0 accepted, 3 redundant,
// G3_ERR_INVALID_INPUT (-1002) for a NULL out, G3_ERR_GENERAL (-1000) on
// allocation failure or when the cross-test set is at the environment's
// capacity (nothing is then changed), or the matcher's error. *out gets 0,
// or the overlap with the template for enrolment method 8. Method 9 is
// g3_enroll_add_feature_swipe.
int32_t g3_enroll_add_feature(const g3_features* set, g3_enroll_environment* env, int32_t* out,
                              const g3_option* option);
// The template, merged from the cross-test set on first call; NULL when it
// cannot be allocated.
g3_enroll_features* g3_enroll_result(g3_enroll_environment* env, const g3_option* option);
// Finishes the template (reference counts rescaled, size pruned) and frees
// the environment; the caller owns the result. NULL for an empty template.
g3_enroll_features* g3_enroll_final(g3_enroll_environment* env, const g3_option* option);

// Prunes the template until its packed size fits `template_size_limit`.
// 0, or the negative result of the size query.
int32_t g3_keep_feature_size(g3_enroll_features* templ, const g3_option* option);
// Appends a clone of `set` (the plus form keeps image and maps) to *templ,
// allocating a 64-view template when *templ is NULL; a full template ignores
// the set. 0 or G3_ERR_GENERAL (-1000).
int32_t g3_append_feature(g3_enroll_features** templ, const g3_features* set);
int32_t g3_append_feature_plus(g3_enroll_features** templ, const g3_features* set);
// Unites copies of views into the views they match at merge_threshold.
int32_t g3_enroll_fusion(g3_enroll_features* templ, const g3_option* option);
// Unites the last view into every earlier view it matches at
// merge_threshold (it then leaves the table), then fuses those views among
// themselves. The last matcher error or 0; G3_ERR_GENERAL (-1000) when the
// work table cannot be allocated; G3_ERR_INVALID_INPUT (-1002) for NULL.
int32_t g3_enroll_fusion_v2(g3_enroll_features* templ, const g3_option* option);
// Swipe enrolment's add (enrolment method 9): appends the set with its image
// and maps to the environment's template (made on first use) and fuses it
// in with g3_enroll_fusion_v2. The third argument is not read. 0,
// G3_ERR_GENERAL (-1000) or G3_ERR_INVALID_INPUT (-1002).
int32_t g3_enroll_add_feature_swipe(const g3_features* set, g3_enroll_environment* env,
                                    void* unused, const g3_option* option);

// Unites `added` (aligned onto *base, paired by `detail`) into *base: better
// partners overwrite their base keypoints, unpaired ones far from every base
// keypoint are appended (at most up to 4096). `added` is compacted in place
// to the keypoints kept as new. 0, or G3_ERR_GENERAL when *base cannot grow.
int32_t union_feature(g3_features** base, g3_features* added, const g3_match_detail* detail,
                      int32_t learn, const g3_option* option);
// 1 when the detail's offset is below 4a on both axes and its rotation
// within 2a + 10 degrees of 0; 0 for a = 0.
int32_t check_redundant(const g3_match_detail* detail, int32_t a);
// Matches b against a and restores b's positions and angles: 1 when the
// match is strong and check_redundant holds.
int32_t redundant_test(const g3_features* a, g3_features* b, const g3_option* option);

// Template learning.
// Unites the list's aligned probe clones into the views they matched at
// learning_threshold, bridges views through the first well-matched view and
// prunes the template. 0, G3_ERR_INVALID_INPUT (-1002) without a list,
// G3_ERR_NOTHING_LEARNT (-1003) when no view learnt, or the pruning error.
int32_t g3_learning(g3_enroll_features* templ, g3_match_detail_list* list, const g3_option* option);
int32_t get_group_bridge_threshold(const g3_features* a, const g3_features* b, int32_t score,
                                   const g3_option* option);
// Share (percent) of b's 8 x 8 cells that a covers too; 0 when either set
// is empty or the grid cannot be allocated.
int32_t counting_merge_percentage(const g3_features* a, const g3_features* b,
                                  const g3_option* option);
// Bounding box of all keypoints; 0 (box unset) for an empty set, else 1.
int32_t get_features_boundary(const g3_features* set, int32_t* min_x, int32_t* min_y,
                              int32_t* max_x, int32_t* max_y);
// A zeroed grid of 8 x 8-pixel cells over the union of both sets' boxes,
// with its origin and size; NULL when either set is empty or memory fails.
G3ByteImage get_bridge_feature_img(const g3_features* a, const g3_features* b, int32_t* min_x,
                                   int32_t* min_y, int32_t* width, int32_t* height);
// Ors `value` into the cell of every keypoint of the set.
void set_feature_img_pixel_id(G3ByteImage grid, const g3_features* set, int32_t min_x,
                              int32_t min_y, uint8_t value);
// Cells of the width x height grid equal to `value`.
int32_t counting_feature_eara(G3ByteImage grid, int32_t width, int32_t height, int32_t value);

// Fixed pattern: revokes the keypoints of `second` that repeat a keypoint of
// `first` (same polarity, within fixed_pattern_radius, descriptor within
// max_distance); their share of `second` in 1/128, also written to *out.
// 1 without options, 0 without a set (out untouched).
int32_t g3_fix_pattern_finder(const g3_features* first, g3_features* second,
                              const g3_option* option, int32_t* out);
// The first non-revoked keypoint within a pixels of (x, y) on both axes.
const g3_keypoint* feat_is_near(const g3_features* set, int32_t x, int32_t y, int32_t a);

// Enrolled-keypoint marker (response 8191), with mark_enrolled set only.
void g3_revise_response(g3_features* set, const g3_option* option);
int32_t g3_count_enroll_feat(const g3_enroll_features* templ, const g3_option* option);
int32_t g3_count_enroll_feat_by_features(const g3_features* set, const g3_option* option);
// An empty descriptor context when the set carries an image copy, else NULL.
g3_descriptor_planes* g3_create_extract_info(const g3_features* set);
// Compares template b with template a (quick matching, no prediction). With
// `first_only` b's views are sorted largest first and only the first is
// matched, else every view; *score is the sum of the view scores that reach
// match_threshold (0 when none does). `list` (may be NULL; a slot per view
// of a) keeps the last comparison's details. 0, G3_ERR_INVALID_INPUT
// (-1002) or the matcher's error.
int32_t g3_compare_enroll(const g3_enroll_features* a, g3_enroll_features* b,
                          g3_match_detail_list* list, const g3_option* option, int32_t* score,
                          int32_t first_only);
// Extracts the image and adds its feature set (g3_enroll_add_feature); a
// copy of the image is kept in the environment's image table at the index
// of the view count. The extraction's error, G3_ERR_GENERAL (-1000) when the
// table is full or memory fails (nothing is then changed), or the add's
// result.
int32_t g3_enroll_add_image(G3ByteImage image, int32_t width, int32_t height,
                            g3_enroll_environment* env, int32_t* out, const g3_option* option);
// A template enrolled from `count` feature sets in one go; NULL when empty.
g3_enroll_features* g3_enroll_generate(const g3_features* const* sets, int32_t count,
                                       const g3_option* option);

// Verify cache: an ordered list of recent probes (most useful first).
// Unites the probe into every entry it matches at match_threshold (the best
// entry then takes the others it matches) and reorders by score, or puts a
// clone in front, dropping the last entry when full. The last matcher result,
// G3_ERR_INVALID_INPUT (-1002), or G3_ERR_GENERAL (-1000).
int32_t g3_cache_add(g3_enroll_features* cache, int32_t capacity, const g3_features* probe,
                     const g3_option* option);
// Learns the first entry that matches the template at match_threshold into
// it (without prediction) and removes it: 0, G3_ERR_NOTHING_LEARNT (-1003)
// when none, G3_ERR_GENERAL (-1000).
int32_t g3_cache_learning(g3_enroll_features* templ, g3_enroll_features* cache,
                          const g3_option* option);
}
