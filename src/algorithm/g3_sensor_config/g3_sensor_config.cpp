// Per-sensor option settings, the option record's defaults and the weight
// table slot.
#include "g3_sensor_config/g3_option.h"

#include "ZuvuZorerozedUDA/g3_log.h"
#include "ZuvuZorerozedUDA/g3_state.h"
#include "dl_api/dl_api.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_table/g3_weights.h"

#include <cstddef>
#include <span>

namespace {

// Pairs a member pointer with a value. Defaults and per-type overrides are then all tables of
// these, which one apply loop writes into any g3_option. A type's table names only the fields it
// changes, so its size says nothing about how much of the record it affects.
struct g3_option_setting {
  // Points to one of the record's i32 fields. The pointer slots after them cannot be named this
  // way and are set directly by g3api_set_opt.
  int32_t g3_option::*field;
  // Written as is; no range check happens anywhere on the way into the record.
  int32_t value;
};

// Every i32 field with its default, in record order.
constexpr g3_option_setting kDefaults[] = {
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

// Counts kDefaults entries against the i32 slots before descriptor_weights (84 fields, 336 bytes,
// 336 / 4 = 84). Adding a field without a default, or a default without a field, therefore stops
// the build. Only the count is checked: entries name fields by member pointer, so their order
// changes nothing, but a duplicated entry would still compile and leave some other field unwritten
// by the defaults.
static_assert(sizeof kDefaults / sizeof kDefaults[0] ==
                  offsetof(g3_option, descriptor_weights) / sizeof(int32_t),
              "every i32 field of g3_option has a default");

// The fields each sensor type sets; every other field keeps its default.
// 5 DI510
constexpr g3_option_setting kType5[] = {
    {&g3_option::learn_overlap_limit, 85}};

// 7 RU516
constexpr g3_option_setting kType7[] = {
    {&g3_option::response_threshold, 1200}, {&g3_option::ratio_threshold, 720},
    {&g3_option::match_threshold, 620}, {&g3_option::score_norm_point, 620},
    {&g3_option::union_suppress_radius, 8}, {&g3_option::union_suppress_refs, 28},
    {&g3_option::spare_c, 930}, {&g3_option::learning_threshold, 870}};

// 8 RU516M
constexpr g3_option_setting kType8[] = {
    {&g3_option::prenormalize_mode, 1}, {&g3_option::ratio_threshold, 900},
    {&g3_option::min_pairs, 7}, {&g3_option::union_suppress_radius, 6},
    {&g3_option::union_suppress_refs, 36}, {&g3_option::ambiguous_pairs, 1},
    {&g3_option::learning_threshold, 1100}, {&g3_option::score_floor, 32}};

// 9 RO512
constexpr g3_option_setting kType9[] = {
    {&g3_option::orientation_bins, 604}, {&g3_option::ratio_threshold, 720},
    {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 26},
    {&g3_option::learning_threshold, 965}, {&g3_option::score_floor, 12}};

// 11 ZI702old
constexpr g3_option_setting kType11[] = {
    {&g3_option::resample_scale, 1024}, {&g3_option::base_resample_scale, 1024}};

// 14 VA538
constexpr g3_option_setting kType14[] = {
    {&g3_option::response_threshold, 1200}, {&g3_option::ratio_threshold, 720},
    {&g3_option::match_threshold, 620}, {&g3_option::score_norm_point, 620},
    {&g3_option::union_suppress_radius, 8}, {&g3_option::union_suppress_refs, 28},
    {&g3_option::spare_c, 930}};

// 16 VE725
constexpr g3_option_setting kType16[] = {
    {&g3_option::response_threshold, 1205}, {&g3_option::descriptor_recompute, 1},
    {&g3_option::resample_scale, 1127}, {&g3_option::spare_a, 1},
    {&g3_option::ratio_threshold, 938}, {&g3_option::max_distance, 127},
    {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 7},
    {&g3_option::base_resample_scale, 1127}};

// 17 ZA600
constexpr g3_option_setting kType17[] = {
    {&g3_option::resample_scale, 1280}, {&g3_option::base_resample_scale, 1280}};

// 18 RE601
constexpr g3_option_setting kType18[] = {
    {&g3_option::response_threshold, 1255}, {&g3_option::resample_scale, 1280},
    {&g3_option::ratio_threshold, 872}, {&g3_option::max_distance, 123},
    {&g3_option::angle_tolerance, 9}, {&g3_option::offset_tolerance, 6},
    {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 32},
    {&g3_option::base_resample_scale, 1280}};

// 19 VU520
constexpr g3_option_setting kType19[] = {
    {&g3_option::smooth_strength, 15}, {&g3_option::resample_scale, 1920},
    {&g3_option::ratio_threshold, 720}, {&g3_option::match_threshold, 620},
    {&g3_option::score_norm_point, 620}, {&g3_option::union_suppress_radius, 7},
    {&g3_option::union_suppress_refs, 26}, {&g3_option::spare_c, 930},
    {&g3_option::learning_threshold, 670}, {&g3_option::base_resample_scale, 1920}};

// 20 RO727
constexpr g3_option_setting kType20[] = {
    {&g3_option::response_threshold, 1205}, {&g3_option::resample_scale, 1127},
    {&g3_option::ratio_threshold, 938}, {&g3_option::max_distance, 127},
    {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 7},
    {&g3_option::base_resample_scale, 1127}};

// 21 ZU523
constexpr g3_option_setting kType21[] = {
    {&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 840},
    {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
    {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 1000},
    {&g3_option::border_extend, 3}, {&g3_option::detect_margin, 9},
    {&g3_option::ratio_threshold, 800}, {&g3_option::max_distance, 112},
    {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
    {&g3_option::match_threshold, 900}, {&g3_option::score_norm_point, 900},
    {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 6},
    {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4},
    {&g3_option::ml_score_mode, 3}, {&g3_option::ml_score_high, 1100},
    {&g3_option::ml_score_low, 620}, {&g3_option::cross_test_views, 4},
    {&g3_option::merge_threshold, 600}, {&g3_option::area_gain_threshold, 80},
    {&g3_option::learning_threshold, 900}, {&g3_option::template_size_limit, 280000},
    {&g3_option::enroll_method, 8}, {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
    {&g3_option::base_resample_scale, 1860}, {&g3_option::base_border_extend, 3}};

// 22 DI522
constexpr g3_option_setting kType22[] = {
    {&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 800},
    {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
    {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 950},
    {&g3_option::border_extend, 33}, {&g3_option::detect_margin, 9},
    {&g3_option::ratio_threshold, 850}, {&g3_option::max_distance, 116},
    {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
    {&g3_option::match_threshold, 700}, {&g3_option::score_norm_point, 700},
    {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 6},
    {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4},
    {&g3_option::ml_score_mode, 3}, {&g3_option::ml_score_high, 950},
    {&g3_option::ml_score_low, 520}, {&g3_option::relational_filter, 1},
    {&g3_option::cross_test_views, 4}, {&g3_option::merge_threshold, 600},
    {&g3_option::area_gain_threshold, 80}, {&g3_option::learning_threshold, 700},
    {&g3_option::template_size_limit, 280000}, {&g3_option::enroll_method, 8},
    {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800}, {&g3_option::base_resample_scale, 1860},
    {&g3_option::base_border_extend, 33}, {&g3_option::spare_k, 45}};

// 23 ZI616
constexpr g3_option_setting kType23[] = {
    {&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 800},
    {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
    {&g3_option::norm_var_param, 18}, {&g3_option::orientation_min_strength, 400},
    {&g3_option::pair_dedup, 950}, {&g3_option::border_extend, 3}, {&g3_option::detect_margin, 9},
    {&g3_option::ratio_threshold, 850}, {&g3_option::max_distance, 116},
    {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
    {&g3_option::match_threshold, 700}, {&g3_option::score_norm_point, 700},
    {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 9},
    {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4},
    {&g3_option::ml_score_mode, 3}, {&g3_option::ml_score_high, 1300},
    {&g3_option::ml_score_low, 520}, {&g3_option::relational_filter, 1},
    {&g3_option::uniqueness_mode, 2}, {&g3_option::uniqueness_gain, 29},
    {&g3_option::uniqueness_margin, 14}, {&g3_option::cross_test_views, 4},
    {&g3_option::merge_threshold, 600}, {&g3_option::bridge_threshold_high, 10000},
    {&g3_option::area_gain_threshold, 80}, {&g3_option::learning_threshold, 700},
    {&g3_option::template_size_limit, 280000}, {&g3_option::enroll_method, 8},
    {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800}, {&g3_option::base_resample_scale, 1860},
    {&g3_option::base_border_extend, 3}, {&g3_option::spare_k, 45}};

// 24 RU613
constexpr g3_option_setting kType24[] = {
    {&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 840},
    {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
    {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 1000},
    {&g3_option::border_extend, 3}, {&g3_option::detect_margin, 9},
    {&g3_option::ratio_threshold, 800}, {&g3_option::max_distance, 112},
    {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
    {&g3_option::match_threshold, 900}, {&g3_option::score_norm_point, 900},
    {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 6},
    {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4},
    {&g3_option::ml_score_mode, 3}, {&g3_option::ml_score_high, 1100},
    {&g3_option::ml_score_low, 620}, {&g3_option::cross_test_views, 4},
    {&g3_option::merge_threshold, 600}, {&g3_option::area_gain_threshold, 80},
    {&g3_option::learning_threshold, 900}, {&g3_option::template_size_limit, 280000},
    {&g3_option::enroll_method, 8}, {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
    {&g3_option::base_resample_scale, 1860}, {&g3_option::base_border_extend, 3}};

// 25 RU516M0
constexpr g3_option_setting kType25[] = {
    {&g3_option::prenormalize_mode, 1}, {&g3_option::ratio_threshold, 900},
    {&g3_option::max_distance, 116}, {&g3_option::offset_tolerance, 7},
    {&g3_option::match_threshold, 580}, {&g3_option::score_norm_point, 580},
    {&g3_option::min_pairs, 7}, {&g3_option::union_suppress_radius, 16},
    {&g3_option::union_suppress_refs, 34}, {&g3_option::ambiguous_pairs, 1},
    {&g3_option::spare_c, 870}, {&g3_option::learning_threshold, 700},
    {&g3_option::score_floor, 8}};

// 26 VU520M0
constexpr g3_option_setting kType26[] = {
    {&g3_option::smooth_strength, 15}, {&g3_option::resample_scale, 2048},
    {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 800},
    {&g3_option::ratio_threshold, 650}, {&g3_option::max_distance, 108},
    {&g3_option::angle_tolerance, 6}, {&g3_option::offset_tolerance, 12},
    {&g3_option::match_threshold, 550}, {&g3_option::score_norm_point, 550},
    {&g3_option::union_suppress_radius, 6}, {&g3_option::union_suppress_refs, 20},
    {&g3_option::spare_c, 900}, {&g3_option::learning_threshold, 600},
    {&g3_option::score_floor, 12}, {&g3_option::base_resample_scale, 2048}};

// 27 RU613Q
constexpr g3_option_setting kType27[] = {
    {&g3_option::response_threshold, 800}, {&g3_option::resample_scale, 2048},
    {&g3_option::orientation_min_strength, 400}, {&g3_option::max_distance, 117},
    {&g3_option::match_threshold, 500}, {&g3_option::score_norm_point, 500},
    {&g3_option::min_pairs, 7}, {&g3_option::union_suppress_radius, 6},
    {&g3_option::union_suppress_refs, 20}, {&g3_option::ambiguous_pairs, 1},
    {&g3_option::learn_overlap_limit, 85}, {&g3_option::spare_c, 750}, {&g3_option::spare_d, 6},
    {&g3_option::learning_threshold, 550}, {&g3_option::template_size_limit, 240000},
    {&g3_option::spare_i, 1}, {&g3_option::base_resample_scale, 2048}};

// 28 VO525
constexpr g3_option_setting kType28[] = {
    {&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 800},
    {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
    {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 950},
    {&g3_option::border_extend, 3}, {&g3_option::detect_margin, 9},
    {&g3_option::ratio_threshold, 850}, {&g3_option::max_distance, 116},
    {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
    {&g3_option::match_threshold, 700}, {&g3_option::score_norm_point, 700},
    {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 6},
    {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4},
    {&g3_option::ml_score_mode, 3}, {&g3_option::ml_score_high, 1350},
    {&g3_option::ml_score_low, 520}, {&g3_option::relational_filter, 1},
    {&g3_option::cross_test_views, 4}, {&g3_option::merge_threshold, 600},
    {&g3_option::area_gain_threshold, 80}, {&g3_option::learning_threshold, 700},
    {&g3_option::template_size_limit, 280000}, {&g3_option::enroll_method, 8},
    {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800}, {&g3_option::base_resample_scale, 1860},
    {&g3_option::base_border_extend, 3}, {&g3_option::spare_k, 45}};

// 29 ZI528
constexpr g3_option_setting kType29[] = {
    {&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 840},
    {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1860},
    {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 900},
    {&g3_option::border_extend, 3}, {&g3_option::detect_margin, 9},
    {&g3_option::ratio_threshold, 900}, {&g3_option::max_distance, 112},
    {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
    {&g3_option::match_threshold, 1000}, {&g3_option::score_norm_point, 1000},
    {&g3_option::min_pairs, 6}, {&g3_option::union_suppress_radius, 7},
    {&g3_option::union_suppress_refs, 6}, {&g3_option::ambiguous_pairs, 1},
    {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4}, {&g3_option::ml_score_mode, 3},
    {&g3_option::ml_score_high, 1300}, {&g3_option::ml_score_low, 620},
    {&g3_option::relational_filter, 1}, {&g3_option::uniqueness_mode, 2},
    {&g3_option::cross_test_views, 4}, {&g3_option::merge_threshold, 600},
    {&g3_option::area_gain_threshold, 80}, {&g3_option::learning_threshold, 1000},
    {&g3_option::template_size_limit, 280000}, {&g3_option::enroll_method, 8},
    {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800}, {&g3_option::base_resample_scale, 1860},
    {&g3_option::base_border_extend, 3}, {&g3_option::spare_k, 50}};

// 30 ZI528_G6
constexpr g3_option_setting kType30[] = {
    {&g3_option::smooth_strength, 11}, {&g3_option::response_threshold, 400},
    {&g3_option::descriptor_recompute, 2}, {&g3_option::descriptor_radius, 8},
    {&g3_option::resample_scale, 1654}, {&g3_option::ml_descriptor, 1},
    {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 1000},
    {&g3_option::border_extend, 2}, {&g3_option::ratio_threshold, 820},
    {&g3_option::max_distance, 45}, {&g3_option::angle_tolerance, 9},
    {&g3_option::offset_tolerance, 5}, {&g3_option::match_threshold, 650},
    {&g3_option::score_norm_point, 650}, {&g3_option::min_pairs, 6},
    {&g3_option::union_suppress_radius, 9}, {&g3_option::union_suppress_refs, 12},
    {&g3_option::ambiguous_pairs, 1}, {&g3_option::learn_overlap_limit, 85},
    {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4}, {&g3_option::weight_base, 65},
    {&g3_option::cross_test_views, 14}, {&g3_option::merge_threshold, 420},
    {&g3_option::learning_threshold, 850}, {&g3_option::template_size_limit, 280000},
    {&g3_option::spare_i, 1}, {&g3_option::base_resample_scale, 1654},
    {&g3_option::base_border_extend, 2}};

// 33 ZI702
constexpr g3_option_setting kType33[] = {
    {&g3_option::response_threshold, 1205}, {&g3_option::descriptor_recompute, 1},
    {&g3_option::resample_scale, 1127}, {&g3_option::coverage_mode, 0}, {&g3_option::spare_a, 1},
    {&g3_option::max_keypoints, 1024}, {&g3_option::ratio_threshold, 1000},
    {&g3_option::max_distance, 123}, {&g3_option::angle_tolerance, 8},
    {&g3_option::offset_tolerance, 9}, {&g3_option::match_threshold, 710},
    {&g3_option::score_norm_point, 710}, {&g3_option::min_pairs, 4},
    {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 1090},
    {&g3_option::rotation_rounds, 2}, {&g3_option::ml_score_mode, 0},
    {&g3_option::merge_threshold, 32767}, {&g3_option::redundant_mode, 3},
    {&g3_option::area_gain_threshold, 8000}, {&g3_option::redundant_threshold, 650},
    {&g3_option::learning_threshold, 800}, {&g3_option::template_size_limit, 1200000},
    {&g3_option::base_resample_scale, 1127}};

// 34 RI602
constexpr g3_option_setting kType34[] = {
    {&g3_option::smooth_strength, 15}, {&g3_option::resample_scale, 1920},
    {&g3_option::border_extend, 22}, {&g3_option::ratio_threshold, 720},
    {&g3_option::match_threshold, 620}, {&g3_option::score_norm_point, 620},
    {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 26},
    {&g3_option::spare_c, 930}, {&g3_option::learning_threshold, 620},
    {&g3_option::base_resample_scale, 1920}, {&g3_option::base_border_extend, 22}};

// 35 DA617
constexpr g3_option_setting kType35[] = {
    {&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 800},
    {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1328},
    {&g3_option::norm_var_param, 18}, {&g3_option::orientation_min_strength, 400},
    {&g3_option::pair_dedup, 990}, {&g3_option::border_extend, 55}, {&g3_option::detect_margin, 9},
    {&g3_option::ratio_threshold, 850}, {&g3_option::angle_tolerance, 8},
    {&g3_option::offset_tolerance, 9}, {&g3_option::match_threshold, 700},
    {&g3_option::score_norm_point, 700}, {&g3_option::union_suppress_radius, 7},
    {&g3_option::union_suppress_refs, 9}, {&g3_option::ambiguous_pairs, 1},
    {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4}, {&g3_option::ml_score_mode, 3},
    {&g3_option::ml_score_high, 1300}, {&g3_option::ml_score_low, 520},
    {&g3_option::relational_filter, 1}, {&g3_option::uniqueness_mode, 2},
    {&g3_option::uniqueness_gain, 29}, {&g3_option::uniqueness_margin, 14},
    {&g3_option::cross_test_views, 4}, {&g3_option::enroll_capacity, 15},
    {&g3_option::merge_threshold, 600}, {&g3_option::bridge_threshold_high, 10000},
    {&g3_option::area_gain_threshold, 80}, {&g3_option::learning_threshold, 700},
    {&g3_option::template_size_limit, 280000}, {&g3_option::enroll_method, 8},
    {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800}, {&g3_option::base_resample_scale, 1328},
    {&g3_option::base_border_extend, 55}, {&g3_option::spare_k, 45}};

// 36 DA617_G6
constexpr g3_option_setting kType36[] = {
    {&g3_option::smooth_strength, 13}, {&g3_option::response_threshold, 800},
    {&g3_option::descriptor_recompute, 2}, {&g3_option::resample_scale, 1328},
    {&g3_option::norm_var_param, 18}, {&g3_option::ml_descriptor, 1},
    {&g3_option::orientation_min_strength, 400}, {&g3_option::pair_dedup, 990},
    {&g3_option::border_extend, 55}, {&g3_option::detect_margin, 9},
    {&g3_option::ratio_threshold, 920}, {&g3_option::max_distance, 43},
    {&g3_option::angle_tolerance, 8}, {&g3_option::offset_tolerance, 9},
    {&g3_option::match_threshold, 600}, {&g3_option::score_norm_point, 600},
    {&g3_option::union_suppress_radius, 7}, {&g3_option::union_suppress_refs, 9},
    {&g3_option::ambiguous_pairs, 1}, {&g3_option::spare_c, 750}, {&g3_option::rotation_rounds, 4},
    {&g3_option::weight_base, 85}, {&g3_option::ml_score_high, 1300},
    {&g3_option::ml_score_low, 500}, {&g3_option::relational_filter, 1},
    {&g3_option::uniqueness_mode, 2}, {&g3_option::uniqueness_gain, 29},
    {&g3_option::uniqueness_margin, 14}, {&g3_option::cross_test_views, 4},
    {&g3_option::enroll_capacity, 15}, {&g3_option::merge_threshold, 580},
    {&g3_option::bridge_threshold_high, 10000}, {&g3_option::area_gain_threshold, 80},
    {&g3_option::learning_threshold, 600}, {&g3_option::template_size_limit, 280000},
    {&g3_option::enroll_method, 8}, {&g3_option::spare_i, 1}, {&g3_option::spare_j, 800},
    {&g3_option::base_resample_scale, 1328}, {&g3_option::base_border_extend, 55},
    {&g3_option::spare_k, 45}};

// 149 —
constexpr g3_option_setting kType149[] = {
    {&g3_option::learning_threshold, 660}, {&g3_option::score_floor, 8}};

// 157 —
constexpr g3_option_setting kType157[] = {
    {&g3_option::spare_e, 10}};


// Types 135, 136, 137, 147, 153 and 154 are types 7, 8, 9, 19, 25 and 26
// with their own learning threshold and score floor.
constexpr g3_option_setting kType135[] = {{&g3_option::learning_threshold, 620},
                                          {&g3_option::score_floor, 8}};
// Over type 8: learning_threshold 1100 -> 660 and score_floor 32 -> 40. Type 8's prenormalize_mode
// 1, ratio_threshold 900, min_pairs 7 and its other fields stay.
constexpr g3_option_setting kType136[] = {{&g3_option::learning_threshold, 660},
                                          {&g3_option::score_floor, 40}};
// Over type 9: learning_threshold 965 -> 660 and score_floor 12 -> 20. Type 9's orientation_bins
// 604 and other fields stay.
constexpr g3_option_setting kType137[] = {{&g3_option::learning_threshold, 660},
                                          {&g3_option::score_floor, 20}};
// Over type 19: learning_threshold 670 -> 620, and score_floor from the default 0 -> 8. Type 19's
// resample_scale 1920 and other fields stay.
constexpr g3_option_setting kType147[] = {{&g3_option::learning_threshold, 620},
                                          {&g3_option::score_floor, 8}};
// Over type 25: learning_threshold 700 -> 580 and score_floor 8 -> 16.
constexpr g3_option_setting kType153[] = {{&g3_option::learning_threshold, 580},
                                          {&g3_option::score_floor, 16}};
// Over type 26: learning_threshold 600 -> 550 and score_floor 12 -> 20.
constexpr g3_option_setting kType154[] = {{&g3_option::learning_threshold, 550},
                                          {&g3_option::score_floor, 20}};

// One row of kSettings per supported type, saying what g3api_set_opt writes for that type and what
// it returns.
struct g3_sensor_settings {
  // Key compared by find_settings. Each type appears once in kSettings, so the first match is the
  // only one.
  uint32_t type;
  // Returned after the record has been written, so a non-OK result still leaves the type's
  // settings in place (types 149 and 157).
  int32_t result;
  // Only one level is followed: the base's fields are applied, but not its own base, adapters or
  // weights. Every base named in kSettings (7, 8, 9, 19, 25, 26) has its own row, and
  // g3api_set_opt dereferences that row without a check.
  uint32_t base_type;  // settings applied first; 0 for none
  // Overrides applied over the defaults and the base's fields; an empty span keeps them all.
  std::span<const g3_option_setting> fields;
  // Copied to ml_match_predict_fn; NULL leaves the record without a match adapter.
  g3_match_predict_fn match_adapter;
  // Copied to ml_descriptor_fn; only types 30 and 36 name one.
  g3_descriptor_fn descriptor_adapter;
  // Copied to descriptor_weights. The match-prediction table is not set here but by
  // g3api_load_table.
  const int32_t* descriptor_weights;
};

// Empty field list: types 31 and 32 keep every default and still answer G3_OK.
constexpr std::span<const g3_option_setting> kNone{};

// Match prediction: the fingerprint operations install WGT_IMAGE_MATCH_PREDICT
// (the layout of type 29's network) for every type. The adapters of the other
// types refuse a table that is not their network's size and score 0, which
// leaves the view scores of those types unchanged.
//
// Network descriptor: types 30 and 36 select it; both get the descriptor
// network's table, and type 30 (16 x 16 patches) the 16 x 16 adapter.
const g3_sensor_settings kSettings[] = {
    {5, G3_OK, 0, kType5, nullptr, nullptr, nullptr},
    {7, G3_OK, 0, kType7, nullptr, nullptr, nullptr},
    {8, G3_OK, 0, kType8, nullptr, nullptr, nullptr},
    {9, G3_OK, 0, kType9, nullptr, nullptr, nullptr},
    {11, G3_OK, 0, kType11, nullptr, nullptr, nullptr},
    {14, G3_OK, 0, kType14, nullptr, nullptr, nullptr},
    {16, G3_OK, 0, kType16, nullptr, nullptr, nullptr},
    {17, G3_OK, 0, kType17, nullptr, nullptr, nullptr},
    {18, G3_OK, 0, kType18, nullptr, nullptr, nullptr},
    {19, G3_OK, 0, kType19, nullptr, nullptr, nullptr},
    {20, G3_OK, 0, kType20, nullptr, nullptr, nullptr},
    {21, G3_OK, 0, kType21, IMLmatch_predict_ZU523_55x10, nullptr, nullptr},
    {22, G3_OK, 0, kType22, IMLmatch_predict_VO525_17x17_dist486, nullptr, nullptr},
    {23, G3_OK, 0, kType23, IMLmatch_predict_ZI616_45x8, nullptr, nullptr},
    {24, G3_OK, 0, kType24, IMLmatch_predict_ZU523_55x10, nullptr, nullptr},
    {25, G3_OK, 0, kType25, nullptr, nullptr, nullptr},
    {26, G3_OK, 0, kType26, nullptr, nullptr, nullptr},
    {27, G3_OK, 0, kType27, nullptr, nullptr, nullptr},
    {28, G3_OK, 0, kType28, IMLmatch_predict_VO525_dist486, nullptr, nullptr},
    {29, G3_OK, 0, kType29, IMLmatch_predict_ZI528_50x10, nullptr, nullptr},
    {30, G3_OK, 0, kType30, nullptr, IMLDescriptor_ZI528_16x16,
     VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR},
    {31, G3_OK, 0, kNone, nullptr, nullptr, nullptr},
    {32, G3_OK, 0, kNone, nullptr, nullptr, nullptr},
    {33, G3_OK, 0, kType33, nullptr, nullptr, nullptr},
    {34, G3_OK, 0, kType34, nullptr, nullptr, nullptr},
    {35, G3_OK, 0, kType35, IMLmatch_predict_DA617_42x9, nullptr, nullptr},
    {36, G3_OK, 0, kType36, IMLmatch_predict_DA617_42x9, IMLDescriptor_DA617_18x18,
     VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR},
    {135, G3_OK, 7, kType135, nullptr, nullptr, nullptr},
    {136, G3_OK, 8, kType136, nullptr, nullptr, nullptr},
    {137, G3_OK, 9, kType137, nullptr, nullptr, nullptr},
    {147, G3_OK, 19, kType147, nullptr, nullptr, nullptr},
    {149, G3_ERR_INVALID_INPUT, 0, kType149, nullptr, nullptr, nullptr},
    {153, G3_OK, 25, kType153, nullptr, nullptr, nullptr},
    {154, G3_OK, 26, kType154, nullptr, nullptr, nullptr},
    {157, G3_ERR_INVALID_INPUT, 0, kType157, nullptr, nullptr, nullptr},
};

// Linear scan of kSettings, a few dozen rows.
const g3_sensor_settings* find_settings(uint32_t type) {
  for (const auto& s : kSettings)
    if (s.type == type) return &s;
  // Reached for types without a row, type 0 among them.
  return nullptr;
}

// Writes entries in array order, so a field named twice keeps the later value. Calling it for the
// base and then for the type lets the type win.
void apply(g3_option* option, std::span<const g3_option_setting> fields) {
  for (const auto& f : fields) option->*f.field = f.value;
}

}  // namespace

extern "C" {

// Indexed by sensor type 0..36 only. Types from 135 up have no entry, so a caller must bound the
// index before reading a name.
const char* const SENSOR_NAME[G3_SENSOR_NAME_COUNT] = {
    "Unknow",  "RI300",   "VI310",   "RE320",   "ZU505",   "DI510",    "VE511",    "RU516",
    "RU516M",  "RO512",   "VI519",   "ZI702old", "ZU517",  "RA518",    "VA538",    "SP",
    "VE725",   "ZA600",   "RE601",   "VU520",   "RO727",   "ZU523",    "DI522",    "ZI616",
    "RU613",   "RU516M0", "VU520M0", "RU613Q",  "VO525",   "ZI528",    "ZI528_G6", "DO713",
    "DA701",   "ZI702",   "RI602",   "DA617",   "DA617_G6"};

// Every i32 field and every pointer slot is rewritten before the type is looked up, so even a
// refused type leaves a complete default record.
int32_t g3api_set_opt(uint32_t sensor_type, g3_option* option) {
  // A NULL record is the only case in which nothing is written.
  if (option == nullptr) return G3_ERR_NULL_ARGUMENT;
  // Runs on every call, so the record never keeps a field from a previous type.
  apply(option, kDefaults);
  // Set after the defaults because kDefaults writes 0 into sensor_type. An unknown type keeps the
  // requested number here while everything else is default.
  option->sensor_type = static_cast<int32_t>(sensor_type);
  // Pointer slots are cleared too, match_predict_weights included. A record reset this way has no
  // prediction table until g3api_load_table installs one again.
  option->descriptor_weights = nullptr;
  option->match_predict_weights = nullptr;
  // The border-extension table is the same for every type, unknown ones included.
  option->edge_weights_7to3 = VGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3;
  // Both adapter slots start empty; only a row that names an adapter fills them.
  option->ml_descriptor_fn = nullptr;
  option->ml_match_predict_fn = nullptr;
  option->predict_notice = nullptr;

  const g3_sensor_settings* settings = find_settings(sensor_type);
  // Unknown types answer G3_ERR_INVALID_INPUT with the defaults in place.
  if (settings == nullptr) return G3_ERR_INVALID_INPUT;
  // Base first, then the type's own fields, which override it. Type 136 gets the defaults, then
  // type 8's eight fields, then learning_threshold 660 and score_floor 40 over type 8's 1100 and
  // 32.
  if (settings->base_type != 0) apply(option, find_settings(settings->base_type)->fields);
  apply(option, settings->fields);
  // Adapters and descriptor weights come from this type's row alone, never from its base, so types
  // 135 to 154 always end with NULL here.
  option->descriptor_weights = settings->descriptor_weights;
  option->ml_descriptor_fn = settings->descriptor_adapter;
  // Types 21 and 24 share one match adapter, and 35 and 36 share another; types without one keep
  // NULL.
  option->ml_match_predict_fn = settings->match_adapter;
  // G3_OK for most rows, and G3_ERR_INVALID_INPUT for 149 and 157 after their fields were written.
  return settings->result;
}

g3_option* g3_alloc_option(void) {
  // Only sizeof(g3_option) bytes are allocated; the record points to weight tables but holds no
  // copies.
  auto* option = static_cast<g3_option*>(KSAlloc(sizeof(g3_option)));
  // Type 0 has no row, so this call returns G3_ERR_INVALID_INPUT, which is ignored. The record
  // still holds every default, with sensor_type 0 and every adapter slot NULL.
  if (option != nullptr) g3api_set_opt(0, option);
  return option;
}

// Releases the block from g3_alloc_option with KSFree. Weight tables the record points to are not
// released.
void g3_free_option(g3_option* option) { KSFree(option); }

// Installs a weight table into the shared option record by pointer, after logging its id, size and
// first words.
int32_t g3api_load_table(int32_t table_id, const int32_t* table) {
  // A NULL table is refused before the trace lines read its first five words.
  if (table == nullptr) return G3_ERR_BAD_PARAMETER;
  // Logs the id and g3_table_words(table) before any state check, so even a refused call leaves a
  // trace.
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("54", "01") "%d %d", table_id, g3_table_words(table));
  // Reads table[0] to table[4], so a table must hold at least five words.
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("54", "02") "%d %d %d %d %d", table[0], table[1], table[2],
             table[3], table[4]);
  // Without the shared record g_opt there is nowhere to install the table.
  if (g_opt == nullptr) {
    // Outside the contract (the table follows an opening); refuse rather
    // than write through NULL.
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("54", "FE") "%d", G3_ERR_WRONG_STATE);
    // Nothing is kept from the refused call, so the table has to be loaded again once the record
    // exists.
    return G3_ERR_WRONG_STATE;
  }
  // Only G3_TABLE_IMAGE_MATCH_PREDICT is installed; any other id passes the checks, is logged and
  // returns G3_OK with no effect. The pointer is stored, not copied, so the table must stay valid
  // while the record uses it, and a later g3api_set_opt on g_opt clears it.
  if (table_id == G3_TABLE_IMAGE_MATCH_PREDICT) g_opt->match_predict_weights = table;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("54", "FF"));
  return G3_OK;
}

}  // extern "C"
