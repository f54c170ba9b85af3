// The option record that tunes extraction, matching, enrolment and learning
// for one sensor type, and its per-type settings.
//
// The record is plain data: i32 fields in a fixed order (the order below is
// the one every consumer and every test relies on), then the slots through
// which the neural-network parts are reached. `g3api_set_opt` writes every
// field, so a record never carries values of an earlier sensor type or a
// weight table installed for one.
#pragma once

#include "g3_algorithm.h"

#include <cstdint>

struct ml_match_planes;

// Match-predict adapter: scores one comparison from its planes on a grid of
// width x height cells with the given weight table (network's second output
// minus its first). An adapter refuses a table or grid that is not its
// network's and returns the neutral 0.
using g3_match_predict_fn = int32_t (*)(const ml_match_planes* planes, int32_t width,
                                        int32_t height, const int32_t* weights);
// Network-descriptor adapter: ORs the 128-bit descriptor of one side x side
// patch into `descriptor` (16 bytes), using `work` as scratch.
using g3_descriptor_fn = int32_t (*)(const uint8_t* patch, int32_t side, const int32_t* weights,
                                     uint8_t* descriptor, void* work);

struct g3_option {
  int32_t sensor_type;
  int32_t smooth_strength;
  int32_t response_threshold;
  int32_t descriptor_recompute;
  int32_t descriptor_kind;
  int32_t descriptor_radius;
  int32_t resample_scale;
  int32_t coverage_mode;
  int32_t normalize_mode;
  int32_t norm_var_param;
  int32_t smooth_mode;
  int32_t ml_descriptor;
  int32_t gradient_operator;
  int32_t prenormalize_mode;
  int32_t spare_a;
  int32_t orientation_min_strength;
  int32_t pair_dedup;
  int32_t orientation_bins;
  int32_t border_extend;
  int32_t max_keypoints;
  int32_t norm_smooth_radius;
  int32_t norm_var_radius;
  int32_t keypoint_min_dist2;
  int32_t detect_margin;
  int32_t descriptor_bilinear;
  int32_t free_input_image;
  int32_t wet_mode;
  int32_t block_revoke_mode;
  int32_t ratio_threshold;
  int32_t distance_scale;
  int32_t max_distance;
  int32_t angle_tolerance;
  int32_t offset_tolerance;
  int32_t match_threshold;
  int32_t score_norm_point;
  int32_t min_pairs;
  int32_t union_suppress_radius;
  int32_t union_suppress_refs;
  int32_t ambiguous_pairs;
  int32_t learn_overlap_limit;
  int32_t spare_c;
  int32_t spare_d;
  int32_t policy_word_5;
  int32_t rotation_rounds;
  int32_t offset_vote;
  int32_t spare_e;
  int32_t early_exit_pairs;
  int32_t fixed_pattern_radius;
  int32_t spd_edge_percent;
  int32_t ml_score_mode;
  int32_t weight_base;
  int32_t ml_score_high;
  int32_t spare_f;
  int32_t ml_score_low;
  int32_t spare_g;
  int32_t spare_h;
  int32_t relational_filter;
  int32_t score_normalize;
  int32_t uniqueness_mode;
  int32_t uniqueness_gain;
  int32_t uniqueness_margin;
  int32_t enhanced_min_overlap;
  int32_t cross_test_views;
  int32_t enroll_capacity;
  int32_t redundant_tolerance;
  int32_t merge_threshold;
  int32_t bridge_threshold_high;
  int32_t bridge_size_limit;
  int32_t bridge_percentage;
  int32_t redundant_mode;
  int32_t area_gain_threshold;
  int32_t redundant_threshold;
  int32_t learning_threshold;
  int32_t template_size_limit;
  int32_t enroll_method;
  int32_t quick_enroll;
  int32_t mark_enrolled;
  int32_t score_floor;
  int32_t spare_i;
  int32_t spare_j;
  int32_t base_resample_scale;
  int32_t base_border_extend;
  int32_t wet_to_normal;
  int32_t spare_k;

  // Descriptor-network weights for ml_descriptor_fn.
  const int32_t* descriptor_weights;
  // Match-prediction weights, installed by g3api_load_table after opening.
  const int32_t* match_predict_weights;
  // Weights of the 7-to-3 border-extension network (the tiling table for
  // every type).
  const int32_t* edge_weights_7to3;
  g3_descriptor_fn ml_descriptor_fn;
  g3_match_predict_fn ml_match_predict_fn;
  // When set, the enrolment matcher marks the record it points to after a
  // prediction.
  void* predict_notice;
};

// Number of entries of SENSOR_NAME (sensor types 0..36).
constexpr int G3_SENSOR_NAME_COUNT = 37;

extern "C" {
// Model names by sensor type, for log lines and the version string.
extern const char* const SENSOR_NAME[G3_SENSOR_NAME_COUNT];

// Writes `sensor_type`, every default and then the type's own settings.
// 0 for a type with settings, G3_ERR_INVALID_INPUT (-1002) otherwise (types
// 149 and 157 write theirs and still answer -1002), G3_ERR_NULL_ARGUMENT
// (-1007) for a NULL record.
int32_t g3api_set_opt(uint32_t sensor_type, g3_option* option);

// A zero-filled record holding the defaults (sensor type 0), or NULL.
g3_option* g3_alloc_option(void);
// Releases a record of g3_alloc_option; NULL is ignored.
void g3_free_option(g3_option* option);
}
