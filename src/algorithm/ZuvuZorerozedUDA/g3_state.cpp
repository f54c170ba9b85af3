/*
 * Defines the process-wide algorithm state declared in g3_state.h with its starting values:
 * uninitialised, no option record, the identity match order 0..4, and zero or NULL for most other
 * fields.
 */
#include "ZuvuZorerozedUDA/g3_state.h"

// Starting uninitialised is what lets g3api_set_key_material accept new keys before opening.
int32_t g_g3_algo_api_state = G3_STATE_UNINITIALIZED;
g3_option* g_opt = nullptr;
int32_t g_g3_sensor_type = 0;
uint16_t g_learning_policy[G3_LEARNING_POLICY_WORDS] = {};
int32_t g_match_index_array[G3_MAX_TEMPLATES] = {0, 1, 2, 3, 4};
g3_enroll_db g_g3_enroll_db = {};
int32_t g_init_max_enroll = 80;
int32_t g_last_percentage = 0;
uint8_t* g_return_enrolltemplate = nullptr;
uint8_t g_easy_mode_count = 0;
int32_t g_learning = 2;
int32_t g_nbl = 1;
g3_verify_queue* g_queue_list = nullptr;
uint8_t g_verify_queue_enable = 0;
uint8_t g_verify_queue_alloc = 0;
unsigned char** g_max_img = nullptr;
g3_features* g_max_img_feat = nullptr;
uint8_t g_fixed_pattern_enable = 0;
g3_features* g_fixed_pattern_ref = nullptr;
uint8_t g_finger_on_state = 0;
spd_mask_info* g_spd_info = nullptr;
