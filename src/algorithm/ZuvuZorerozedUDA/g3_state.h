// The algorithm state: one process-wide state, one sensor type, at most one
// enrolment or one verification at a time. Nothing here is locked; callers
// serialise every call into the algorithm.
#pragma once

#include "g3_sys/g3_return_codes.h"

#include <cstdint>

// Records whose bodies belong to later layers of the algorithm.
struct g3_option;
struct g3_features;
struct g3_enroll_features;
struct g3_verify_queue;
struct spd_mask_info;

enum : int32_t {
  G3_STATE_UNINITIALIZED = 0x7fffffff,
  G3_STATE_READY = 7000,
  G3_STATE_ENROLLING = 7001,
  G3_STATE_ENROLL_DONE = 7002,
  G3_STATE_VERIFYING = 7003,
};

constexpr int G3_MAX_TEMPLATES = 5;
constexpr int G3_LEARNING_POLICY_WORDS = 7;

// One template slot of the verification table.
struct g3_enroll_db_slot {
  int32_t reserved;
  g3_enroll_features* features;  // NULL when missing or rejected
  uint8_t easy_mode_count;
};

// The templates loaded for verification.
struct g3_enroll_db {
  int32_t template_count;  // count of the last verify_init; a change resets the order
  int32_t loaded_count;    // slots filled by the last verify_init
  g3_enroll_db_slot slots[G3_MAX_TEMPLATES];
};

extern int32_t g_g3_algo_api_state;
extern g3_option* g_opt;
extern int32_t g_g3_sensor_type;
extern uint16_t g_learning_policy[G3_LEARNING_POLICY_WORDS];
extern int32_t g_match_index_array[G3_MAX_TEMPLATES];
extern g3_enroll_db g_g3_enroll_db;
extern int32_t g_init_max_enroll;
extern int32_t g_last_percentage;
extern uint8_t* g_return_enrolltemplate;
extern uint8_t g_easy_mode_count;
extern int32_t g_learning;
extern int32_t g_nbl;
extern g3_verify_queue* g_queue_list;
extern uint8_t g_verify_queue_enable;
extern uint8_t g_verify_queue_alloc;
extern unsigned char** g_max_img;
extern g3_features* g_max_img_feat;
extern uint8_t g_fixed_pattern_enable;
extern g3_features* g_fixed_pattern_ref;
extern uint8_t g_finger_on_state;
extern spd_mask_info* g_spd_info;
