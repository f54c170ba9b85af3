// The auxiliary operations of the algorithm-state layer: switches and the
// version string, image measures, the duplicate-check database, comparing
// raw images, the fixed-pattern reference, enrolment quality, configuration,
// background masks and the auxiliary image operations. The front forwards to
// them; nothing else in the system calls them.
#pragma once

#include "ZuvuZorerozedUDA/g3_api.h"
#include "g3_algorithm_aux.h"

#include <cstdint>

extern "C" {

// Sets the finger-on flag that the swipe steps read and clear.
void g3api_set_finger_on(uint8_t flag);

int32_t g3api_algorithm_do_other(int32_t operation, const uint8_t* in, uint8_t* out);
int32_t g3api_algo_wet_finger_detector(const uint8_t* image, int32_t width, int32_t height,
                                       int32_t* value);
int32_t g3api_algo_count_percentage_bsd(const uint8_t* image, int32_t width, int32_t height,
                                        int32_t* value);
int32_t g3api_algo_enroll_setDB(_enroll_context_* context, _verify_init_* record);
int32_t g3api_algo_enroll_duplicate_check(const uint8_t* a, const uint8_t* b, uint32_t length_a,
                                          uint32_t length_b, const int32_t* threshold);
int32_t g3api_algo_match_two_image(const uint8_t* image_a, int32_t width_a, int32_t height_a,
                                   const uint8_t* image_b, int32_t width_b, int32_t height_b,
                                   int32_t* score, int32_t* dx, int32_t* dy, int32_t* rotation);
int32_t g3api_algo_check_enroll_template(const uint8_t* data, uint32_t length);
int32_t g3api_set_fix_pattern_ref(const fixed_pattern_data* record);
int32_t g3api_get_fix_pattern_ref(fixed_pattern_data* record);

int32_t g3api_disable_easy_mode(_verify_init_* record);
int32_t g3api_set_algo_config(int32_t id, int32_t value);
// Keypoints of the set whose angle is exactly -1 (revoked).
int32_t illigel_features(const g3_features* set);
// Valid keypoints x 100 / 2463, the largest view's share of them, and the
// template's area.
void judge_enroll_feature(const g3_enroll_features* set, uint32_t* total_share,
                          uint32_t* largest_share, uint32_t* area);

// Background mask (declared in the public header): g3api_init_spd,
// g3api_uninit_spd, g3api_get_spd_mask, g3api_set_spd_mask.

}  // extern "C"
