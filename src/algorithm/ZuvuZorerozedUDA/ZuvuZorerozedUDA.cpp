// The front: the entry points of the rest of the system, the sensor geometry
// it publishes and its accuracy-level thresholds. Nothing in the algorithm
// reads the front's globals.
#include "ZuvuZorerozedUDA/g3_api.h"
#include "ZuvuZorerozedUDA/g3_api_aux.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "ZuvuZorerozedUDA/g3_swipe_state.h"

int32_t g_sensor_type = 0;
// The defaults are the geometry of sensor type 5 in kGeometry.
int32_t g_sensor_width = 103, g_sensor_height = 52, g_stretch_width = 176, g_stretch_height = 88;
// The defaults equal accuracy level 1 in kLevels, with the matching threshold set to the lower
// bound.
int32_t g_upper_threshold = 79, g_lower_threshold = 46, g_matching_threshold = 47;
int32_t g_accuracy_level = 1, g_default_level = 1;
// can_learning accepts only scores from 65 to 150 inclusive.
int32_t g_learning_upper_th = 150, g_learning_low_th = 65;

namespace {

struct Geometry {
  uint32_t type;
  int32_t width, height, stretch_width, stretch_height;
};

// This table holds six sensor types, each with its capture size and its stretched size.
constexpr Geometry kGeometry[] = {
    {5, 103, 52, 176, 88},  {7, 70, 57, 128, 104},  {9, 137, 40, 240, 70},
    {19, 57, 46, 107, 86},  {21, 120, 28, 210, 49}, {29, 120, 25, 218, 53},
};

// A linear search returns the first row with the type, or nullptr for a type not in the table.
const Geometry* geometry_of(uint32_t type) {
  for (const Geometry& g : kGeometry)
    if (g.type == type) return &g;
  return nullptr;
}

// For an unknown type all four geometry globals become -1.
void publish(const Geometry* g) {
  g_sensor_width = g != nullptr ? g->width : -1;
  g_sensor_height = g != nullptr ? g->height : -1;
  g_stretch_width = g != nullptr ? g->stretch_width : -1;
  g_stretch_height = g != nullptr ? g->stretch_height : -1;
}

struct Level {
  int32_t lower, upper;
};
constexpr Level kLevels[] = {{40, 68}, {46, 79}, {56, 86}, {86, 87}};

}  // namespace

extern "C" {

// The geometry is published before the call is forwarded, so the log shows the new heights, or -1
// for an unknown type. g_sensor_type is not changed here.
int32_t algorithm_initialization_by_sensor(const uint8_t* decision_data, int32_t length,
                                           uint32_t sensor_type, uint32_t reserved) {
  publish(geometry_of(sensor_type));
  G3_FRONT_LOG(G3_LOG_INFO, "131001 ==> %d %d %d", static_cast<int32_t>(sensor_type),
               g_sensor_height, g_stretch_height);
  return g3api_algorithm_initialization_by_sensor(decision_data, length, sensor_type, reserved);
}

int32_t algorithm_initialization(const uint8_t* decision_data, int32_t length) {
  // Only g_sensor_type is reset here; the geometry globals keep their last values.
  g_sensor_type = 0;
  return g3api_algorithm_initialization_by_sensor(decision_data, length, 0, 0);
}

int32_t algoAPI_set_sensor_type(uint32_t sensor_type) {
  const Geometry* g = geometry_of(sensor_type);
  // Types 21 and 29, though in the table, are never published here. An unknown type leaves the
  // globals unchanged, unlike the initialisation path. Publishing happens before the g_opt check,
  // so a call that fails with G3_ERR_WRONG_STATE has already changed the geometry.
  if (g != nullptr && sensor_type != 21 && sensor_type != 29) publish(g);
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  return g3_algoAPI_set_sensor_type(sensor_type);
}

void algorithm_uninitialization(uint8_t* decision_data, int32_t length) {
  g3api_algorithm_uninitialization(decision_data, length);
}

_enroll_context_* enroll_init(void) { return g3api_enroll_init(); }

int32_t set_enroll_context(_enroll_context_* context, uint32_t id, uint32_t value) {
  return g3api_set_enroll_context(context, id, value);
}

int32_t get_enroll_context(_enroll_context_* context, uint32_t id, int32_t* value) {
  return g3api_get_enroll_context(context, id, value);
}

int32_t enroll_ex(const uint8_t* image, int32_t width, int32_t height, _enroll_context_* context,
                  int32_t* percentage, int32_t map_width, int32_t map_height, int32_t* x_offset,
                  int32_t* y_offset, uint32_t* quick_score, uint32_t* swipe_direction,
                  int32_t* engine_value) {
  return g3api_enroll_ex(image, width, height, context, percentage, map_width, map_height,
                         x_offset, y_offset, quick_score, swipe_direction, engine_value);
}

int32_t enroll(const uint8_t* image, int32_t width, int32_t height, _enroll_context_* context,
               int32_t* percentage, int32_t* engine_value) {
  return g3api_enroll(image, width, height, context, percentage, engine_value);
}

int32_t enroll_practice(const uint8_t* image, int32_t width, int32_t height,
                        _enroll_context_* context, int32_t /*unused*/, int32_t* engine_value) {
  // The fifth argument is discarded and 0 is always forwarded.
  return g3api_enroll_practice(image, width, height, context, 0, engine_value);
}

uint8_t* get_enroll_template(_enroll_context_* context, uint32_t* length) {
  return g3api_get_enroll_template(context, length);
}

int32_t enroll_uninit(_enroll_context_* context) { return g3api_enroll_uninit(context); }

int32_t verify_init(_verify_init_* record) { return g3api_verify_init(record); }
int32_t extract_feature(_extract_info* info) { return g3api_extract_feature(info); }
int32_t verify(_verify_info_* info) { return g3api_verify(info); }
int32_t verify_uninit(void) { return g3api_verify_uninit(); }
void clear_enroll_db(void) { g3api_clear_enroll_db(); }

void cleanup_enrolltemp(void) {}
void clear_verify_data(void) {}

int32_t set_accuracy_level(int32_t level) {
  // Asking for the current level changes nothing.
  if (level == g_accuracy_level) return 0;
  // Levels outside 0..3 take the thresholds of level 1, while g_accuracy_level becomes
  // g_default_level. The function returns 0 on every path.
  const bool known = level >= 0 && level <= 3;
  const Level& l = kLevels[known ? level : 1];
  // The matching threshold always follows the lower bound of the chosen level.
  g_matching_threshold = l.lower;
  g_lower_threshold = l.lower;
  g_upper_threshold = l.upper;
  g_accuracy_level = known ? level : g_default_level;
  return 0;
}

int32_t dyth(int32_t threshold, int32_t score, int32_t* flag) {
  // The defaults lower the threshold by 1 to 3 at a sixteenth of the margin. A score below both
  // threshold and g_lower_threshold clears the flag and uses -12..0 at an eighth, which raises the
  // threshold. A score at or above the threshold with the flag already set lowers it by 2 to 6 at
  // an eighth. Otherwise the flag is set and the defaults apply.
  int32_t low = 1, high = 3, divisor = 16;
  if (score < threshold) {
    if (score < g_lower_threshold) {
      *flag = 0;
      low = -12;
      high = 0;
      divisor = 8;
    }
  } else if (*flag != 0) {
    low = 2;
    high = 6;
    divisor = 8;
  } else {
    *flag = 1;
  }
  // Example: threshold 60, score 40 and lower bound 46 give (40 - 60) / 8 = -2, so the candidate
  // is 62. Threshold 60 with score 50 gives -10 / 16 = 0, which is raised to 1, so the candidate
  // is 59.
  int32_t step = (score - threshold) / divisor;
  step = step < low ? low : (step < high ? step : high);
  const int32_t candidate = threshold - step;
  // The candidate is clamped to g_lower_threshold..g_upper_threshold, with the lower bound checked
  // first.
  if (candidate < g_lower_threshold) return g_lower_threshold;
  return candidate < g_upper_threshold ? candidate : g_upper_threshold;
}

// The result is 1 for any threshold other than g_lower_threshold, such as one that dyth has moved.
int32_t IsUnderAttack(int32_t threshold) { return threshold != g_lower_threshold ? 1 : 0; }

int32_t can_learning(int32_t score, int32_t threshold) {
  // The bounds are inclusive and come from g_learning_low_th and g_learning_upper_th.
  return score >= g_learning_low_th && score <= g_learning_upper_th && IsUnderAttack(threshold) == 0
             ? 1
             : 0;
}

// Auxiliary operations.
void set_finger_on(uint8_t flag) { g3api_set_finger_on(flag); }
int32_t algorithm_do_other(int32_t operation, const uint8_t* in, uint8_t* out) {
  return g3api_algorithm_do_other(operation, in, out);
}
int32_t algo_wet_finger_detector(const uint8_t* image, int32_t width, int32_t height,
                                 int32_t* value) {
  return g3api_algo_wet_finger_detector(image, width, height, value);
}
int32_t algo_count_percentage_bsd(const uint8_t* image, int32_t width, int32_t height,
                                  int32_t* value) {
  return g3api_algo_count_percentage_bsd(image, width, height, value);
}
// enroll_setDB and algo_enroll_setDB forward to the same function.
int32_t enroll_setDB(_enroll_context_* context, _verify_init_* record) {
  return g3api_algo_enroll_setDB(context, record);
}
int32_t algo_enroll_setDB(_enroll_context_* context, _verify_init_* record) {
  return g3api_algo_enroll_setDB(context, record);
}
// enroll_duplicate_check and algo_enroll_duplicate_check forward to the same function.
int32_t enroll_duplicate_check(const uint8_t* a, const uint8_t* b, uint32_t length_a,
                               uint32_t length_b, const int32_t* threshold) {
  return g3api_algo_enroll_duplicate_check(a, b, length_a, length_b, threshold);
}
int32_t algo_enroll_duplicate_check(const uint8_t* a, const uint8_t* b, uint32_t length_a,
                                    uint32_t length_b, const int32_t* threshold) {
  return g3api_algo_enroll_duplicate_check(a, b, length_a, length_b, threshold);
}
int32_t encrypt_feature(uint8_t* buffer, uint32_t* length, int32_t key_selector) {
  return g3api_encrypt_feature(buffer, length, key_selector);
}
int32_t decrypt_feature(uint8_t* buffer, int32_t* length, int32_t key_selector) {
  return g3api_decrypt_feature(buffer, length, key_selector);
}
int32_t algo_match_two_image(const uint8_t* image_a, int32_t width_a, int32_t height_a,
                             const uint8_t* image_b, int32_t width_b, int32_t height_b,
                             int32_t* score, int32_t* dx, int32_t* dy, int32_t* rotation) {
  return g3api_algo_match_two_image(image_a, width_a, height_a, image_b, width_b, height_b, score,
                                    dx, dy, rotation);
}
int32_t algo_check_enroll_template(const uint8_t* data, uint32_t length) {
  return g3api_algo_check_enroll_template(data, length);
}
int32_t set_fix_pattern_ref(const fixed_pattern_data* record) {
  return g3api_set_fix_pattern_ref(record);
}
int32_t get_fix_pattern_ref(fixed_pattern_data* record) {
  return g3api_get_fix_pattern_ref(record);
}
int32_t disable_easy_mode(_verify_init_* record) { return g3api_disable_easy_mode(record); }
int32_t set_algo_config(int32_t id, int32_t value) { return g3api_set_algo_config(id, value); }

// Swipe-touch enrolment.
int32_t swipe_touch_enroll(const uint8_t* frame, int32_t width, int32_t height,
                           _enroll_context_* context) {
  return g3api_swipe_touch_enroll(frame, width, height, context);
}

}  // extern "C"
