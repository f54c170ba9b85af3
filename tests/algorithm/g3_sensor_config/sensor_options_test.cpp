// The option record: its defaults and the settings of every sensor type,
// written out as the product documentation lists them.
#include "g3_sensor_config/g3_option.h"

#include "ZuvuZorerozedUDA/g3_state.h"
#include "dl_api/dl_api.h"
#include "g3_table/g3_weights.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pairs one int32_t member of g3_option with a value, so one table can both write an expected
// record and read the same fields back out of an actual one. kDefaults and every row's field list
// use it in that way.
struct Field {
  // Pointer to member, applied as record.*member. It names a field of any g3_option rather than of
  // one object, so the same Field works on the expected record, a filled record and a freshly
  // allocated one.
  int32_t g3_option::*member;
  // The value the field must hold. In kDefaults it is the default; in a row it is the sensor
  // type's setting, which replaces that default when the expected record is built.
  int32_t value;
};

// Every i32 field in record order with its default.
const std::vector<Field> kDefaults = {
    {&g3_option::sensor_type, 0},
    {&g3_option::smooth_strength, 16},
    {&g3_option::response_threshold, 1000},
    {&g3_option::descriptor_recompute, 0},
    {&g3_option::descriptor_kind, 3},
    {&g3_option::descriptor_radius, 9},
    {&g3_option::resample_scale, 1792},
    {&g3_option::coverage_mode, 1},
    {&g3_option::normalize_mode, 2},
    {&g3_option::norm_var_param, 0},
    {&g3_option::smooth_mode, 2},
    {&g3_option::ml_descriptor, 0},
    {&g3_option::gradient_operator, 1},
    {&g3_option::prenormalize_mode, 0},
    {&g3_option::spare_a, 0},
    {&g3_option::orientation_min_strength, 0},
    {&g3_option::pair_dedup, 0},
    {&g3_option::orientation_bins, 648},
    {&g3_option::border_extend, 0},
    {&g3_option::max_keypoints, 512},
    {&g3_option::norm_smooth_radius, 5},
    {&g3_option::norm_var_radius, 8},
    {&g3_option::keypoint_min_dist2, 7},
    {&g3_option::detect_margin, 11},
    {&g3_option::descriptor_bilinear, 1},
    {&g3_option::free_input_image, 0},
    {&g3_option::wet_mode, 0},
    {&g3_option::block_revoke_mode, 0},
    {&g3_option::ratio_threshold, 700},
    {&g3_option::distance_scale, 1024},
    {&g3_option::max_distance, 115},
    {&g3_option::angle_tolerance, 7},
    {&g3_option::offset_tolerance, 8},
    {&g3_option::match_threshold, 660},
    {&g3_option::score_norm_point, 660},
    {&g3_option::min_pairs, 5},
    {&g3_option::union_suppress_radius, -1},
    {&g3_option::union_suppress_refs, 24},
    {&g3_option::ambiguous_pairs, 0},
    {&g3_option::learn_overlap_limit, 100},
    {&g3_option::spare_c, 990},
    {&g3_option::spare_d, 0},
    {&g3_option::policy_word_5, 0},
    {&g3_option::rotation_rounds, 0},
    {&g3_option::offset_vote, 1},
    {&g3_option::spare_e, 0},
    {&g3_option::early_exit_pairs, 18},
    {&g3_option::fixed_pattern_radius, 2},
    {&g3_option::spd_edge_percent, 82},
    {&g3_option::ml_score_mode, 1},
    {&g3_option::weight_base, 128},
    {&g3_option::ml_score_high, 1200},
    {&g3_option::spare_f, 420},
    {&g3_option::ml_score_low, 0},
    {&g3_option::spare_g, 0},
    {&g3_option::spare_h, 0},
    {&g3_option::relational_filter, 0},
    {&g3_option::score_normalize, 0},
    {&g3_option::uniqueness_mode, 0},
    {&g3_option::uniqueness_gain, 16},
    {&g3_option::uniqueness_margin, 28},
    {&g3_option::enhanced_min_overlap, 35},
    {&g3_option::cross_test_views, 10},
    {&g3_option::enroll_capacity, 20},
    {&g3_option::redundant_tolerance, 5},
    {&g3_option::merge_threshold, 240},
    {&g3_option::bridge_threshold_high, 0},
    {&g3_option::bridge_size_limit, 550},
    {&g3_option::bridge_percentage, 75},
    {&g3_option::redundant_mode, 1},
    {&g3_option::area_gain_threshold, 20},
    {&g3_option::redundant_threshold, 240},
    {&g3_option::learning_threshold, 735},
    {&g3_option::template_size_limit, 170000},
    {&g3_option::enroll_method, 0},
    {&g3_option::quick_enroll, 0},
    {&g3_option::mark_enrolled, 0},
    {&g3_option::score_floor, 0},
    {&g3_option::spare_i, 0},
    {&g3_option::spare_j, 3000},
    {&g3_option::base_resample_scale, 1792},
    {&g3_option::base_border_extend, 0},
    {&g3_option::wet_to_normal, 0},
    {&g3_option::spare_k, 0},
};

// One sensor type's expectation: what g3api_set_opt must return for it, and which fields end up
// away from kDefaults. Fields not listed must keep their default, so an empty list, as for types
// 31 and 32, means the whole record equals kDefaults apart from sensor_type.
struct Row {
  // Unsigned to match the type argument of filled and g3api_set_opt. expected_values copies it
  // into sensor_type, so rows never list sensor_type among their fields.
  uint32_t type;
  // Compared with the return of g3api_set_opt. Rows 149 and 157 expect G3_ERR_INVALID_INPUT yet
  // still list changed fields, so a failing result does not mean the record was left at its
  // defaults.
  int32_t result;
  // Applied after the defaults, in list order; if one field appeared twice, the later value would
  // win.
  std::vector<Field> fields;
};

// Every listed sensor type with its result and the fields it sets; every
// field not listed keeps its default.
const std::vector<Row> kRows = {
    {5, G3_OK, {{&g3_option::learn_overlap_limit, 85}}},
    {7, G3_OK, {{&g3_option::response_threshold, 1200}, {&g3_option::ratio_threshold, 720},
          {&g3_option::match_threshold, 620}, {&g3_option::score_norm_point, 620},
          {&g3_option::union_suppress_radius, 8}, {&g3_option::union_suppress_refs, 28},
          {&g3_option::spare_c, 930}, {&g3_option::learning_threshold, 870}}},
    {8, G3_OK, {{&g3_option::prenormalize_mode, 1}, {&g3_option::ratio_threshold, 900},
          {&g3_option::min_pairs, 7}, {&g3_option::union_suppress_radius, 6},
          {&g3_option::union_suppress_refs, 36}, {&g3_option::ambiguous_pairs, 1},
          {&g3_option::learning_threshold, 1100}, {&g3_option::score_floor, 32}}},
    {9, G3_OK, {{&g3_option::orientation_bins, 604}, {&g3_option::ratio_threshold, 720},
          {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 26},
          {&g3_option::learning_threshold, 965}, {&g3_option::score_floor, 12}}},
    {11, G3_OK, {{&g3_option::resample_scale, 1024}, {&g3_option::base_resample_scale, 1024}}},
    {14, G3_OK, {{&g3_option::response_threshold, 1200}, {&g3_option::ratio_threshold, 720},
          {&g3_option::match_threshold, 620}, {&g3_option::score_norm_point, 620},
          {&g3_option::union_suppress_radius, 8}, {&g3_option::union_suppress_refs, 28},
          {&g3_option::spare_c, 930}}},
    {16, G3_OK, {{&g3_option::response_threshold, 1205}, {&g3_option::descriptor_recompute, 1},
          {&g3_option::resample_scale, 1127}, {&g3_option::spare_a, 1},
          {&g3_option::ratio_threshold, 938}, {&g3_option::max_distance, 127},
          {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 7},
          {&g3_option::base_resample_scale, 1127}}},
    {17, G3_OK, {{&g3_option::resample_scale, 1280}, {&g3_option::base_resample_scale, 1280}}},
    {18, G3_OK, {{&g3_option::response_threshold, 1255}, {&g3_option::resample_scale, 1280},
          {&g3_option::ratio_threshold, 872}, {&g3_option::max_distance, 123},
          {&g3_option::angle_tolerance, 9}, {&g3_option::offset_tolerance, 6},
          {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 32},
          {&g3_option::base_resample_scale, 1280}}},
    {19, G3_OK, {{&g3_option::smooth_strength, 15}, {&g3_option::resample_scale, 1920},
          {&g3_option::ratio_threshold, 720}, {&g3_option::match_threshold, 620},
          {&g3_option::score_norm_point, 620}, {&g3_option::union_suppress_radius, 7},
          {&g3_option::union_suppress_refs, 26}, {&g3_option::spare_c, 930},
          {&g3_option::learning_threshold, 670}, {&g3_option::base_resample_scale, 1920}}},
    {20, G3_OK, {{&g3_option::response_threshold, 1205}, {&g3_option::resample_scale, 1127},
          {&g3_option::ratio_threshold, 938}, {&g3_option::max_distance, 127},
          {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 7},
          {&g3_option::base_resample_scale, 1127}}},
    {21, G3_OK, {{&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 840},
          {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
          {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 1000},
          {&g3_option::border_extend, 3}, {&g3_option::detect_margin, 9},
          {&g3_option::ratio_threshold, 800}, {&g3_option::max_distance, 112},
          {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
          {&g3_option::match_threshold, 900}, {&g3_option::score_norm_point, 900},
          {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 6},
          {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750},
          {&g3_option::rotation_rounds, 4}, {&g3_option::ml_score_mode, 3},
          {&g3_option::ml_score_high, 1100}, {&g3_option::ml_score_low, 620},
          {&g3_option::cross_test_views, 4}, {&g3_option::merge_threshold, 600},
          {&g3_option::area_gain_threshold, 80}, {&g3_option::learning_threshold, 900},
          {&g3_option::template_size_limit, 280000}, {&g3_option::enroll_method, 8},
          {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
          {&g3_option::base_resample_scale, 1860}, {&g3_option::base_border_extend, 3}}},
    {22, G3_OK, {{&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 800},
          {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
          {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 950},
          {&g3_option::border_extend, 33}, {&g3_option::detect_margin, 9},
          {&g3_option::ratio_threshold, 850}, {&g3_option::max_distance, 116},
          {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
          {&g3_option::match_threshold, 700}, {&g3_option::score_norm_point, 700},
          {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 6},
          {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750},
          {&g3_option::rotation_rounds, 4}, {&g3_option::ml_score_mode, 3},
          {&g3_option::ml_score_high, 950}, {&g3_option::ml_score_low, 520},
          {&g3_option::relational_filter, 1}, {&g3_option::cross_test_views, 4},
          {&g3_option::merge_threshold, 600}, {&g3_option::area_gain_threshold, 80},
          {&g3_option::learning_threshold, 700}, {&g3_option::template_size_limit, 280000},
          {&g3_option::enroll_method, 8}, {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
          {&g3_option::base_resample_scale, 1860}, {&g3_option::base_border_extend, 33},
          {&g3_option::spare_k, 45}}},
    {23, G3_OK, {{&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 800},
          {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
          {&g3_option::norm_var_param, 18}, {&g3_option::orientation_min_strength, 400},
          {&g3_option::pair_dedup, 950}, {&g3_option::border_extend, 3},
          {&g3_option::detect_margin, 9}, {&g3_option::ratio_threshold, 850},
          {&g3_option::max_distance, 116}, {&g3_option::angle_tolerance, 8},
          {&g3_option::offset_tolerance, 9}, {&g3_option::match_threshold, 700},
          {&g3_option::score_norm_point, 700}, {&g3_option::union_suppress_radius, 7},
          {&g3_option::union_suppress_refs, 9}, {&g3_option::ambiguous_pairs, 1},
          {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4},
          {&g3_option::ml_score_mode, 3}, {&g3_option::ml_score_high, 1300},
          {&g3_option::ml_score_low, 520}, {&g3_option::relational_filter, 1},
          {&g3_option::uniqueness_mode, 2}, {&g3_option::uniqueness_gain, 29},
          {&g3_option::uniqueness_margin, 14}, {&g3_option::cross_test_views, 4},
          {&g3_option::merge_threshold, 600}, {&g3_option::bridge_threshold_high, 10000},
          {&g3_option::area_gain_threshold, 80}, {&g3_option::learning_threshold, 700},
          {&g3_option::template_size_limit, 280000}, {&g3_option::enroll_method, 8},
          {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
          {&g3_option::base_resample_scale, 1860}, {&g3_option::base_border_extend, 3},
          {&g3_option::spare_k, 45}}},
    {24, G3_OK, {{&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 840},
          {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
          {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 1000},
          {&g3_option::border_extend, 3}, {&g3_option::detect_margin, 9},
          {&g3_option::ratio_threshold, 800}, {&g3_option::max_distance, 112},
          {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
          {&g3_option::match_threshold, 900}, {&g3_option::score_norm_point, 900},
          {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 6},
          {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750},
          {&g3_option::rotation_rounds, 4}, {&g3_option::ml_score_mode, 3},
          {&g3_option::ml_score_high, 1100}, {&g3_option::ml_score_low, 620},
          {&g3_option::cross_test_views, 4}, {&g3_option::merge_threshold, 600},
          {&g3_option::area_gain_threshold, 80}, {&g3_option::learning_threshold, 900},
          {&g3_option::template_size_limit, 280000}, {&g3_option::enroll_method, 8},
          {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
          {&g3_option::base_resample_scale, 1860}, {&g3_option::base_border_extend, 3}}},
    {25, G3_OK, {{&g3_option::prenormalize_mode, 1}, {&g3_option::ratio_threshold, 900},
          {&g3_option::max_distance, 116}, {&g3_option::offset_tolerance, 7},
          {&g3_option::match_threshold, 580}, {&g3_option::score_norm_point, 580},
          {&g3_option::min_pairs, 7}, {&g3_option::union_suppress_radius, 16},
          {&g3_option::union_suppress_refs, 34}, {&g3_option::ambiguous_pairs, 1},
          {&g3_option::spare_c, 870}, {&g3_option::learning_threshold, 700},
          {&g3_option::score_floor, 8}}},
    {26, G3_OK, {{&g3_option::smooth_strength, 15}, {&g3_option::resample_scale, 2048},
          {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 800},
          {&g3_option::ratio_threshold, 650}, {&g3_option::max_distance, 108},
          {&g3_option::angle_tolerance, 6}, {&g3_option::offset_tolerance, 12},
          {&g3_option::match_threshold, 550}, {&g3_option::score_norm_point, 550},
          {&g3_option::union_suppress_radius, 6}, {&g3_option::union_suppress_refs, 20},
          {&g3_option::spare_c, 900}, {&g3_option::learning_threshold, 600},
          {&g3_option::score_floor, 12}, {&g3_option::base_resample_scale, 2048}}},
    {27, G3_OK, {{&g3_option::response_threshold, 800}, {&g3_option::resample_scale, 2048},
          {&g3_option::orientation_min_strength, 400}, {&g3_option::max_distance, 117},
          {&g3_option::match_threshold, 500}, {&g3_option::score_norm_point, 500},
          {&g3_option::min_pairs, 7}, {&g3_option::union_suppress_radius, 6},
          {&g3_option::union_suppress_refs, 20}, {&g3_option::ambiguous_pairs, 1},
          {&g3_option::learn_overlap_limit, 85}, {&g3_option::spare_c, 750},
          {&g3_option::spare_d, 6}, {&g3_option::learning_threshold, 550},
          {&g3_option::template_size_limit, 240000}, {&g3_option::spare_i, 1},
          {&g3_option::base_resample_scale, 2048}}},
    {28, G3_OK, {{&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 800},
          {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
          {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 950},
          {&g3_option::border_extend, 3}, {&g3_option::detect_margin, 9},
          {&g3_option::ratio_threshold, 850}, {&g3_option::max_distance, 116},
          {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
          {&g3_option::match_threshold, 700}, {&g3_option::score_norm_point, 700},
          {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 6},
          {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750},
          {&g3_option::rotation_rounds, 4}, {&g3_option::ml_score_mode, 3},
          {&g3_option::ml_score_high, 1350}, {&g3_option::ml_score_low, 520},
          {&g3_option::relational_filter, 1}, {&g3_option::cross_test_views, 4},
          {&g3_option::merge_threshold, 600}, {&g3_option::area_gain_threshold, 80},
          {&g3_option::learning_threshold, 700}, {&g3_option::template_size_limit, 280000},
          {&g3_option::enroll_method, 8}, {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
          {&g3_option::base_resample_scale, 1860}, {&g3_option::base_border_extend, 3},
          {&g3_option::spare_k, 45}}},
    {29, G3_OK, {{&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 840},
          {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
          {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 900},
          {&g3_option::border_extend, 3}, {&g3_option::detect_margin, 9},
          {&g3_option::ratio_threshold, 900}, {&g3_option::max_distance, 112},
          {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
          {&g3_option::match_threshold, 1000}, {&g3_option::score_norm_point, 1000},
          {&g3_option::min_pairs, 6}, {&g3_option::union_suppress_radius, 7},
          {&g3_option::union_suppress_refs, 6}, {&g3_option::ambiguous_pairs, 1},
          {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4},
          {&g3_option::ml_score_mode, 3}, {&g3_option::ml_score_high, 1300},
          {&g3_option::ml_score_low, 620}, {&g3_option::relational_filter, 1},
          {&g3_option::uniqueness_mode, 2}, {&g3_option::cross_test_views, 4},
          {&g3_option::merge_threshold, 600}, {&g3_option::area_gain_threshold, 80},
          {&g3_option::learning_threshold, 1000}, {&g3_option::template_size_limit, 280000},
          {&g3_option::enroll_method, 8}, {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
          {&g3_option::base_resample_scale, 1860}, {&g3_option::base_border_extend, 3},
          {&g3_option::spare_k, 50}}},
    {30, G3_OK, {{&g3_option::smooth_strength, 11}, {&g3_option::response_threshold, 400},
          {&g3_option::descriptor_recompute, 2}, {&g3_option::descriptor_radius, 8},
          {&g3_option::resample_scale, 1654}, {&g3_option::ml_descriptor, 1},
          {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 1000},
          {&g3_option::border_extend, 2}, {&g3_option::ratio_threshold, 820},
          {&g3_option::max_distance, 45}, {&g3_option::angle_tolerance, 9},
          {&g3_option::offset_tolerance, 5}, {&g3_option::match_threshold, 650},
          {&g3_option::score_norm_point, 650}, {&g3_option::min_pairs, 6},
          {&g3_option::union_suppress_radius, 9}, {&g3_option::union_suppress_refs, 12},
          {&g3_option::ambiguous_pairs, 1}, {&g3_option::learn_overlap_limit, 85},
          {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4},
          {&g3_option::weight_base, 65}, {&g3_option::cross_test_views, 14},
          {&g3_option::merge_threshold, 420}, {&g3_option::learning_threshold, 850},
          {&g3_option::template_size_limit, 280000}, {&g3_option::spare_i, 1},
          {&g3_option::base_resample_scale, 1654}, {&g3_option::base_border_extend, 2}}},
    {31, G3_OK, {}},
    {32, G3_OK, {}},
    {33, G3_OK, {{&g3_option::response_threshold, 1205}, {&g3_option::descriptor_recompute, 1},
          {&g3_option::resample_scale, 1127}, {&g3_option::coverage_mode, 0},
          {&g3_option::spare_a, 1}, {&g3_option::max_keypoints, 1024},
          {&g3_option::ratio_threshold, 1000}, {&g3_option::max_distance, 123},
          {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
          {&g3_option::match_threshold, 710}, {&g3_option::score_norm_point, 710},
          {&g3_option::min_pairs, 4}, {&g3_option::ambiguous_pairs, 1},
          {&g3_option::spare_c, 1090}, {&g3_option::rotation_rounds, 2},
          {&g3_option::ml_score_mode, 0}, {&g3_option::merge_threshold, 32767},
          {&g3_option::redundant_mode, 3}, {&g3_option::area_gain_threshold, 8000},
          {&g3_option::redundant_threshold, 650}, {&g3_option::learning_threshold, 800},
          {&g3_option::template_size_limit, 1200000}, {&g3_option::base_resample_scale, 1127}}},
    {34, G3_OK, {{&g3_option::smooth_strength, 15}, {&g3_option::resample_scale, 1920},
          {&g3_option::border_extend, 22}, {&g3_option::ratio_threshold, 720},
          {&g3_option::match_threshold, 620}, {&g3_option::score_norm_point, 620},
          {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 26},
          {&g3_option::spare_c, 930}, {&g3_option::learning_threshold, 620},
          {&g3_option::base_resample_scale, 1920}, {&g3_option::base_border_extend, 22}}},
    {35, G3_OK, {{&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 800},
          {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1328},
          {&g3_option::norm_var_param, 18}, {&g3_option::orientation_min_strength, 400},
          {&g3_option::pair_dedup, 990}, {&g3_option::border_extend, 55},
          {&g3_option::detect_margin, 9}, {&g3_option::ratio_threshold, 850},
          {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
          {&g3_option::match_threshold, 700}, {&g3_option::score_norm_point, 700},
          {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 9},
          {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750},
          {&g3_option::rotation_rounds, 4}, {&g3_option::ml_score_mode, 3},
          {&g3_option::ml_score_high, 1300}, {&g3_option::ml_score_low, 520},
          {&g3_option::relational_filter, 1}, {&g3_option::uniqueness_mode, 2},
          {&g3_option::uniqueness_gain, 29}, {&g3_option::uniqueness_margin, 14},
          {&g3_option::cross_test_views, 4}, {&g3_option::enroll_capacity, 15},
          {&g3_option::merge_threshold, 600}, {&g3_option::bridge_threshold_high, 10000},
          {&g3_option::area_gain_threshold, 80}, {&g3_option::learning_threshold, 700},
          {&g3_option::template_size_limit, 280000}, {&g3_option::enroll_method, 8},
          {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
          {&g3_option::base_resample_scale, 1328}, {&g3_option::base_border_extend, 55},
          {&g3_option::spare_k, 45}}},
    {36, G3_OK, {{&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 800},
          {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1328},
          {&g3_option::norm_var_param, 18}, {&g3_option::ml_descriptor, 1},
          {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 990},
          {&g3_option::border_extend, 55}, {&g3_option::detect_margin, 9},
          {&g3_option::ratio_threshold, 920}, {&g3_option::max_distance, 43},
          {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
          {&g3_option::match_threshold, 600}, {&g3_option::score_norm_point, 600},
          {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 9},
          {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750},
          {&g3_option::rotation_rounds, 4}, {&g3_option::weight_base, 85},
          {&g3_option::ml_score_high, 1300}, {&g3_option::ml_score_low, 500},
          {&g3_option::relational_filter, 1}, {&g3_option::uniqueness_mode, 2},
          {&g3_option::uniqueness_gain, 29}, {&g3_option::uniqueness_margin, 14},
          {&g3_option::cross_test_views, 4}, {&g3_option::enroll_capacity, 15},
          {&g3_option::merge_threshold, 580}, {&g3_option::bridge_threshold_high, 10000},
          {&g3_option::area_gain_threshold, 80}, {&g3_option::learning_threshold, 600},
          {&g3_option::template_size_limit, 280000}, {&g3_option::enroll_method, 8},
          {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
          {&g3_option::base_resample_scale, 1328}, {&g3_option::base_border_extend, 55},
          {&g3_option::spare_k, 45}}},
    {135, G3_OK, {{&g3_option::response_threshold, 1200}, {&g3_option::ratio_threshold, 720},
          {&g3_option::match_threshold, 620}, {&g3_option::score_norm_point, 620},
          {&g3_option::union_suppress_radius, 8}, {&g3_option::union_suppress_refs, 28},
          {&g3_option::spare_c, 930}, {&g3_option::learning_threshold, 620},
          {&g3_option::score_floor, 8}}},
    {136, G3_OK, {{&g3_option::prenormalize_mode, 1}, {&g3_option::ratio_threshold, 900},
          {&g3_option::min_pairs, 7}, {&g3_option::union_suppress_radius, 6},
          {&g3_option::union_suppress_refs, 36}, {&g3_option::ambiguous_pairs, 1},
          {&g3_option::learning_threshold, 660}, {&g3_option::score_floor, 40}}},
    {137, G3_OK, {{&g3_option::orientation_bins, 604}, {&g3_option::ratio_threshold, 720},
          {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 26},
          {&g3_option::learning_threshold, 660}, {&g3_option::score_floor, 20}}},
    {147, G3_OK, {{&g3_option::smooth_strength, 15}, {&g3_option::resample_scale, 1920},
          {&g3_option::ratio_threshold, 720}, {&g3_option::match_threshold, 620},
          {&g3_option::score_norm_point, 620}, {&g3_option::union_suppress_radius, 7},
          {&g3_option::union_suppress_refs, 26}, {&g3_option::spare_c, 930},
          {&g3_option::learning_threshold, 620}, {&g3_option::score_floor, 8},
          {&g3_option::base_resample_scale, 1920}}},
    {149, G3_ERR_INVALID_INPUT, {{&g3_option::learning_threshold, 660},
          {&g3_option::score_floor, 8}}},
    {153, G3_OK, {{&g3_option::prenormalize_mode, 1}, {&g3_option::ratio_threshold, 900},
          {&g3_option::max_distance, 116}, {&g3_option::offset_tolerance, 7},
          {&g3_option::match_threshold, 580}, {&g3_option::score_norm_point, 580},
          {&g3_option::min_pairs, 7}, {&g3_option::union_suppress_radius, 16},
          {&g3_option::union_suppress_refs, 34}, {&g3_option::ambiguous_pairs, 1},
          {&g3_option::spare_c, 870}, {&g3_option::learning_threshold, 580},
          {&g3_option::score_floor, 16}}},
    {154, G3_OK, {{&g3_option::smooth_strength, 15}, {&g3_option::resample_scale, 2048},
          {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 800},
          {&g3_option::ratio_threshold, 650}, {&g3_option::max_distance, 108},
          {&g3_option::angle_tolerance, 6}, {&g3_option::offset_tolerance, 12},
          {&g3_option::match_threshold, 550}, {&g3_option::score_norm_point, 550},
          {&g3_option::union_suppress_radius, 6}, {&g3_option::union_suppress_refs, 20},
          {&g3_option::spare_c, 900}, {&g3_option::learning_threshold, 550},
          {&g3_option::score_floor, 20}, {&g3_option::base_resample_scale, 2048}}},
    {157, G3_ERR_INVALID_INPUT, {{&g3_option::spare_e, 10}}},
};

// Labels a mismatch by its position in kDefaults, which is also its position in every value vector
// here. For example, field #19 is max_keypoints, counting sensor_type as #0.
std::string field_name(size_t index) { return "field #" + std::to_string(index); }

// The expected record of a row: defaults, then the row's fields.
std::vector<int32_t> expected_values(const Row& row) {
  // Value-initialized, so members outside kDefaults, such as the pointer slots, start zeroed. They
  // are never read back, since only the kDefaults fields are copied out below.
  g3_option expected{};
  // Every listed default is written first, giving the base that every row is measured against.
  for (const auto& f : kDefaults) expected.*f.member = f.value;
  // Row settings then overwrite those defaults. For type 11 this changes only resample_scale and
  // base_resample_scale to 1024, leaving every other field at its kDefaults value.
  for (const auto& f : row.fields) expected.*f.member = f.value;
  // Set last so it wins over the default of 0. For 0xFFFFFFFFu the conversion wraps to -1, which
  // is the value the unlisted-type test then expects in sensor_type.
  expected.sensor_type = static_cast<int32_t>(row.type);
  std::vector<int32_t> values;
  // Read back in kDefaults order, so the result lines up element for element with actual_values.
  for (const auto& f : kDefaults) values.push_back(expected.*f.member);
  return values;
}

// Projects a record onto the same ordered list of i32 fields, so two records compare as vectors
// and a mismatch index maps to field_name.
std::vector<int32_t> actual_values(const g3_option& o) {
  std::vector<int32_t> values;
  for (const auto& f : kDefaults) values.push_back(o.*f.member);
  return values;
}

// Starts from a zeroed record rather than one from g3_alloc_option. Any default the tests expect
// afterwards must therefore have been written by g3api_set_opt itself, for listed and unlisted
// types alike.
g3_option filled(uint32_t type, int32_t* result = nullptr) {
  g3_option o{};
  // The record is passed by address and returned by value, so the caller gets a copy that includes
  // the pointer slots set for the type.
  const int32_t r = g3api_set_opt(type, &o);
  // The return code is optional. Callers that only need the fields, such as the derived-type and
  // network tests, pass no pointer and ignore it.
  if (result != nullptr) *result = r;
  return o;
}

// Checks the record the library allocates, not one filled for a sensor type, against kDefaults and
// its pointer slots.
TEST(SensorOptions, FreshRecordHoldsTheDefaults) {
  // Declared before the allocation, so the record is freed at the end of the test body while this
  // object is still alive.
  g3test::LeakCheck leaks;
  g3_option* o = g3_alloc_option();
  ASSERT_NE(o, nullptr);
  const auto values = actual_values(*o);
  // Compares field by field, so a failure names the position rather than dumping two whole
  // vectors.
  for (size_t i = 0; i < kDefaults.size(); ++i)
    EXPECT_EQ(values[i], kDefaults[i].value) << field_name(i);
  EXPECT_EQ(o->descriptor_weights, nullptr);
  EXPECT_EQ(o->match_predict_weights, nullptr);
  // Unlike the other five pointer slots checked here, the edge table is already installed in a
  // fresh record. It is compared by address, so the record must point at that very table.
  EXPECT_EQ(o->edge_weights_7to3, VGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3);
  EXPECT_EQ(o->ml_descriptor_fn, nullptr);
  EXPECT_EQ(o->ml_match_predict_fn, nullptr);
  EXPECT_EQ(o->predict_notice, nullptr);
  g3_free_option(o);
  // Freeing a null record must be accepted without a crash; the test expects nothing else of it.
  g3_free_option(nullptr);
}

// Walks every row of kRows through a zeroed record. Both the return code and the full list of i32
// fields must match the defaults plus that row's settings.
TEST(SensorOptions, EveryListedTypeSetsItsFieldsAndNothingElse) {
  for (const Row& row : kRows) {
    // Tags each failure with the sensor type, since all rows share one test body.
    SCOPED_TRACE("sensor type " + std::to_string(row.type));
    int32_t result = 0;
    const g3_option o = filled(row.type, &result);
    // Checked but not asserted, so a wrong code still lets the field comparison run for the same
    // type.
    EXPECT_EQ(result, row.result);
    // Comparing the whole list, not just the listed fields, is what catches a type that changes a
    // field it should leave at its default.
    const auto want = expected_values(row);
    const auto got = actual_values(o);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << field_name(i);
  }
}

// Sensor types missing from kRows: 0, gaps between listed types, 37 just past 36, neighbours of
// the higher types, and the largest uint32_t value. Each must return G3_ERR_INVALID_INPUT and
// still leave all defaults written.
TEST(SensorOptions, UnlistedTypesKeepEveryDefaultAndAnswerInvalidInput) {
  for (uint32_t type : {0u, 1u, 4u, 6u, 10u, 12u, 13u, 15u, 37u, 134u, 138u, 146u, 148u, 150u,
                        152u, 155u, 156u, 158u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("sensor type " + std::to_string(type));
    int32_t result = 0;
    const g3_option o = filled(type, &result);
    EXPECT_EQ(result, G3_ERR_INVALID_INPUT);
    // Row{type, 0, {}} yields the defaults plus sensor_type. Its result member is not read by
    // expected_values, so the 0 there has no effect.
    EXPECT_EQ(actual_values(o), expected_values(Row{type, 0, {}}));
  }
  // Type 29 is a listed type, so the null record is the only cause left for this error.
  EXPECT_EQ(g3api_set_opt(29, nullptr), G3_ERR_NULL_ARGUMENT);
}

// Several higher types are set up as variants of a lower base type, differing from it only in
// learning_threshold and score_floor.
TEST(SensorOptions, DerivedTypesEqualTheirBaseButForLearningThresholdAndScoreFloor) {
  // Each pair is (derived type, base type). For example, 135 gives learning_threshold 620 and
  // score_floor 8 where 7 gives 870 and 0, and every other field matches.
  const std::pair<uint32_t, uint32_t> derived[] = {{135, 7},  {136, 8},  {137, 9},
                                                   {147, 19}, {153, 25}, {154, 26}};
  for (const auto& [type, base] : derived) {
    SCOPED_TRACE("sensor type " + std::to_string(type));
    g3_option d = filled(type);
    const g3_option b = filled(base);
    // Requires at least one of the two fields to differ, so a derived type that merely copies its
    // base fails here.
    EXPECT_TRUE(d.learning_threshold != b.learning_threshold || d.score_floor != b.score_floor);
    // sensor_type is aligned too, because it always differs, being the type number itself.
    d.sensor_type = b.sensor_type;
    d.learning_threshold = b.learning_threshold;
    d.score_floor = b.score_floor;
    // With the three fields aligned, the records must be identical. For 147 against 19, the
    // differences removed are learning_threshold 620 versus 670 and score_floor 8 versus 0.
    EXPECT_EQ(actual_values(d), actual_values(b));
  }
}

// Checks which network functions and weight tables g3api_set_opt puts into the record for each
// type.
TEST(SensorOptions, NetworkSlotsPerType) {
  struct Slots {
    g3_match_predict_fn match;
    g3_descriptor_fn descriptor;
    const int32_t* descriptor_weights;
  };
  // Expected slots per type. Eight types get a network: type 30 only a descriptor function, 36
  // both a match and a descriptor function, and the others a match function only. Types 21 and 24
  // share one match function, and both descriptor types use the same weight table.
  const auto slots = [](uint32_t type) -> Slots {
    switch (type) {
      case 21:
      case 24:
        return {IMLmatch_predict_ZU523_55x10, nullptr, nullptr};
      case 22:
        return {IMLmatch_predict_VO525_17x17_dist486, nullptr, nullptr};
      case 23:
        return {IMLmatch_predict_ZI616_45x8, nullptr, nullptr};
      case 28:
        return {IMLmatch_predict_VO525_dist486, nullptr, nullptr};
      case 29:
        return {IMLmatch_predict_ZI528_50x10, nullptr, nullptr};
      case 30:
        return {nullptr, IMLDescriptor_ZI528_16x16, VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR};
      case 35:
        return {IMLmatch_predict_DA617_42x9, nullptr, nullptr};
      case 36:
        return {IMLmatch_predict_DA617_42x9, IMLDescriptor_DA617_18x18,
                VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR};
      default:
        return {nullptr, nullptr, nullptr};
    }
  };
  // Covers 0 through 159, which takes in every listed type, the derived types and the unlisted
  // ones. Any type outside the switch must leave all three slots null.
  for (uint32_t type = 0; type < 160; ++type) {
    SCOPED_TRACE("sensor type " + std::to_string(type));
    const g3_option o = filled(type);
    const Slots want = slots(type);
    EXPECT_EQ(o.ml_match_predict_fn, want.match);
    EXPECT_EQ(o.ml_descriptor_fn, want.descriptor);
    EXPECT_EQ(o.descriptor_weights, want.descriptor_weights);
    // g3api_set_opt leaves match_predict_weights null for every type here. That slot is set by
    // g3api_load_table in the LoadTable tests.
    EXPECT_EQ(o.match_predict_weights, nullptr);
    EXPECT_EQ(o.predict_notice, nullptr);
  }
}

// The one table the fingerprint operations install serves type 29; every
// other type's adapter refuses it and leaves the score neutral.
TEST(SensorOptions, InstalledMatchTableServesTypeTwentyNineOnly) {
  // Grid size handed to each type's match function, given as width then height.
  struct Grid {
    uint32_t type;
    int32_t width, height;
  };
  // One entry per type that the slots lambda gives a match function. Types 35 and 36 share a
  // function, and so share the 42 by 9 grid.
  for (const Grid& g : {Grid{21, 55, 10}, Grid{22, 17, 17}, Grid{23, 45, 8}, Grid{24, 55, 10},
                        Grid{28, 50, 13}, Grid{29, 50, 10}, Grid{35, 42, 9}, Grid{36, 42, 9}}) {
    SCOPED_TRACE("sensor type " + std::to_string(g.type));
    g3test::LeakCheck leaks;
    const g3_option o = filled(g.type);
    // Asserted rather than expected, because calling through a null function would crash the test
    // binary.
    ASSERT_NE(o.ml_match_predict_fn, nullptr);
    // For type 21 this is 55 * 10 = 550 cells in each of the four planes.
    const int32_t cells = g.width * g.height;
    std::vector<uint16_t> distance(static_cast<size_t>(cells)), response(distance.size());
    std::vector<uint8_t> partial(distance.size()), uniqueness(distance.size());
    for (int32_t i = 0; i < cells; ++i) {
      // Every third cell gets the largest uint16_t distance, and the rest get 40 to 239. For i = 4
      // the value is 44; for i = 3 it is 65535.
      distance[static_cast<size_t>(i)] = static_cast<uint16_t>(i % 3 == 0 ? 65535 : 40 + i % 200);
      // 37 * i is reduced modulo 8192; for i = 300 that is 11100 - 8192 = 2908.
      response[static_cast<size_t>(i)] = static_cast<uint16_t>(37 * i % 8192);
      // partial alternates between 0 and 1, and uniqueness is taken modulo 251 so it fits a
      // uint8_t.
      partial[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 2);
      uniqueness[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 251);
    }
    // Each plane is passed as the address of one row pointer whose buffer holds all width * height
    // cells in a single run. The vectors must therefore outlive the call below.
    uint16_t* distance_row = distance.data();
    uint16_t* response_row = response.data();
    uint8_t* partial_row = partial.data();
    uint8_t* uniqueness_row = uniqueness.data();
    const ml_match_planes planes{&distance_row, &response_row, &partial_row, &uniqueness_row};
    // The table passed is the same WGT_IMAGE_MATCH_PREDICT that the LoadTable tests install.
    const int32_t score =
        o.ml_match_predict_fn(&planes, g.width, g.height, WGT_IMAGE_MATCH_PREDICT);
    // Type 29's score is not checked; only the other types must give exactly 0 for this table.
    if (g.type != 29) {
      EXPECT_EQ(score, 0);
    }
  }
}

// Fixture for g3api_load_table, which works on the global record g_opt rather than on a record
// passed in.
class LoadTable : public ::testing::Test {
 protected:
  // Each test starts with a freshly allocated global record. An allocation failure stops the test
  // before load_table can run against a null g_opt.
  void SetUp() override {
    g_opt = g3_alloc_option();
    ASSERT_NE(g_opt, nullptr);
  }
  // Frees the record and clears g_opt, so a later test never sees a freed pointer. A test that
  // swaps g_opt out must put it back before this runs.
  void TearDown() override {
    g3_free_option(g_opt);
    g_opt = nullptr;
  }
};

// Shows that g3api_load_table installs only the match-prediction table id, and that a later
// g3api_set_opt clears what it installed. Installing therefore has to follow set_opt.
TEST_F(LoadTable, InstallsOnlyTheMatchPredictionIdAndRefillingDropsIt) {
  g3test::LogCapture log;
  // Trace level is set so that the six lines counted below are captured.
  g_log_level = G3_LOG_TRACE;
  // An id other than G3_TABLE_IMAGE_MATCH_PREDICT still returns G3_OK but leaves the slot null.
  EXPECT_EQ(g3api_load_table(2100, WGT_IMAGE_MATCH_PREDICT), G3_OK);
  EXPECT_EQ(g_opt->match_predict_weights, nullptr);
  EXPECT_EQ(g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT, WGT_IMAGE_MATCH_PREDICT), G3_OK);
  // Compared by address: the record keeps the caller's table pointer, so that table must stay
  // alive while the record uses it.
  EXPECT_EQ(g_opt->match_predict_weights, WGT_IMAGE_MATCH_PREDICT);

  const auto lines = log.texts();
  // Exactly six lines are expected for the two calls; only the last three have their text checked.
  ASSERT_EQ(lines.size(), 6u);
  // These checks look for fixed text in the captured lines. The second check expects the table's
  // first two values, printed as decimals, after its prefix.
  EXPECT_NE(lines[3].find("995401==>2101 7454"), std::string::npos) << lines[3];
  const std::string first_words = "995402==>" + std::to_string(WGT_IMAGE_MATCH_PREDICT[0]) + " " +
                                  std::to_string(WGT_IMAGE_MATCH_PREDICT[1]);
  EXPECT_NE(lines[4].find(first_words), std::string::npos) << lines[4];
  EXPECT_NE(lines[5].find("9954FF==>"), std::string::npos) << lines[5];

  // Filling for type 29 again resets match_predict_weights to null, matching what the network-slot
  // test shows for a filled record.
  EXPECT_EQ(g3api_set_opt(29, g_opt), G3_OK);
  EXPECT_EQ(g_opt->match_predict_weights, nullptr);
}

// Covers two refusals: a null table with an open record, and a valid table with no record.
TEST_F(LoadTable, RefusesANullTableSilentlyAndAClosedState) {
  g3test::LogCapture log;
  g_log_level = G3_LOG_TRACE;
  // No log lines are emitted for the null table, even at trace level, and the slot stays empty.
  EXPECT_EQ(g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT, nullptr), G3_ERR_BAD_PARAMETER);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(g_opt->match_predict_weights, nullptr);

  // g_opt is set aside and restored afterwards so TearDown frees the same record; leaving it null
  // would skip that free.
  g3_option* open = g_opt;
  g_opt = nullptr;
  // With g_opt null, a valid id and table give G3_ERR_WRONG_STATE instead of G3_OK.
  EXPECT_EQ(g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT, WGT_IMAGE_MATCH_PREDICT),
            G3_ERR_WRONG_STATE);
  g_opt = open;
}

// Spot-checks entries of the global SENSOR_NAME table by index.
TEST(SensorOptions, SensorNamesCoverTypesZeroToThirtySix) {
  EXPECT_STREQ(SENSOR_NAME[0], "Unknow");
  EXPECT_STREQ(SENSOR_NAME[11], "ZI702old");
  EXPECT_STREQ(SENSOR_NAME[15], "SP");
  EXPECT_STREQ(SENSOR_NAME[29], "ZI528");
  EXPECT_STREQ(SENSOR_NAME[36], "DA617_G6");
  // The range-for needs SENSOR_NAME to be an array of known bound, and it checks that each entry
  // in it is non-null.
  for (const char* name : SENSOR_NAME) EXPECT_NE(name, nullptr);
}

}  // namespace
