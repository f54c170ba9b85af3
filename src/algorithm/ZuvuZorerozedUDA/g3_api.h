// The algorithm-state layer behind the public entry points: the enrolment
// context and the g3api_ operations the front forwards to.
#pragma once

#include "ZuvuZorerozedUDA/g3_state.h"
#include "g3_algorithm.h"

#include <cstdint>

struct g3_enroll_environment;

constexpr uint16_t G3_ENROLL_CONTEXT_MAGIC = 0x4452;
constexpr int G3_SWIPE_SETTINGS_BYTES = 20;
constexpr int G3_SWIPE_STATE_BYTES = 488;
constexpr int G3_PHASE_SETTINGS_WORDS = 5;
constexpr int G3_PHASE_STATE_BYTES = 44;

struct _enroll_context_ {
  uint16_t magic;
  int32_t remaining;
  int32_t template_taken;
  int32_t method;
  int32_t duplicate_check_enabled;
  int32_t redundant_handling;
  int32_t redundant_mark_enable;
  int32_t redundant_mark;
  int32_t swipe_percent_divisor;
  int32_t swipe_min_length;
  g3_enroll_environment* environment;
  uint8_t* swipe_settings;
  uint8_t* swipe_state;
  int32_t* phase_settings;
  uint8_t* phase_state;
};

// Extracts a copy of the caller's pixels under g_opt; the copy is released.
// 0; G3_ERR_GENERAL when the copy cannot be made; G3_ERR_EXTRACT.
int32_t extract_image(const uint8_t* pixels, int32_t width, int32_t height, g3_features** out);
// Adds a view to the context's environment with ml_score_mode 0 for the
// call, as the engine expects; *saved_mode gets the mode in force. The
// engine's result.
int32_t add_view(const g3_features* set, _enroll_context_* c, int32_t* engine_value,
                 int32_t* saved_mode);

constexpr int G3_QUEUE_DEPTH = 8;

// The probes that matched one slot, oldest first.
struct g3_verify_queue {
  int32_t count;
  g3_features** entries;
};

extern "C" {

int32_t g3api_algorithm_initialization_by_sensor(const uint8_t* decision_data, int32_t length,
                                                 uint32_t sensor_type, uint32_t reserved);
void g3api_algorithm_uninitialization(uint8_t* decision_data, int32_t length);
int32_t g3_algoAPI_set_sensor_type(uint32_t sensor_type);
int32_t g3api_set_accuracy_level(void);

_enroll_context_* g3api_enroll_init(void);
int32_t g3api_set_enroll_context(_enroll_context_* context, uint32_t id, uint32_t value);
int32_t g3api_get_enroll_context(_enroll_context_* context, uint32_t id, int32_t* value);
int32_t g3api_enroll_ex(const uint8_t* image, int32_t width, int32_t height,
                        _enroll_context_* context, int32_t* percentage, int32_t map_width,
                        int32_t map_height, int32_t* x_offset, int32_t* y_offset,
                        uint32_t* quick_score, uint32_t* swipe_direction, int32_t* engine_value);
int32_t g3api_enroll(const uint8_t* image, int32_t width, int32_t height,
                     _enroll_context_* context, int32_t* percentage, int32_t* engine_value);
int32_t g3api_enroll_practice(const uint8_t* image, int32_t width, int32_t height,
                              _enroll_context_* context, int32_t unused, int32_t* engine_value);
int32_t g3api_enroll_append_img(const uint8_t* image, int32_t width, int32_t height,
                                int32_t* engine_value, _enroll_context_* context);
uint8_t* g3api_get_enroll_template(_enroll_context_* context, uint32_t* length);
int32_t g3api_enroll_uninit(_enroll_context_* context);
int32_t count_swipe_percentage(_enroll_context_* context);

int32_t g3api_verify_init(_verify_init_* record);
int32_t g3api_extract_feature(_extract_info* info);
int32_t g3api_verify(_verify_info_* info);
int32_t g3api_verify_uninit(void);
void g3api_clear_enroll_db(void);
// Discards the frame stack (its image and stacked feature set).
void clear_stack_img_info(void);
// Compares a probe with a loaded template as verification does; `updated`
// is 1 when the template learnt from the probe.
int32_t g3_verify_one_finger(g3_features* probe, g3_enroll_features* templ, int32_t* updated,
                             int32_t learning, int32_t* score);
// Moves `slot` to the front of the first `count` entries of `order`.
void SortMatchingIndex(int32_t* order, int32_t count, int32_t slot);

// Verify queues: five queues of up to 8 probes that matched each slot.
g3_verify_queue* alloc_queue_list(void);
void free_queue_list(g3_verify_queue* list);
int32_t add_queue(g3_verify_queue* queue, const g3_features* features);
int32_t clean_queue(g3_verify_queue* queue);
// The first queued probe scoring above 399 against `probe` sets slot and
// score; without one the outputs stay.
int32_t queue_match(const g3_features* probe, int32_t* slot, int32_t* score);
}
