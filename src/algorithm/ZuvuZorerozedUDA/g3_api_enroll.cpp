// Enrolment operations: the context, its parameters, the touch step and
// taking the template.
#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_match.h"
#include "ZuvuZorerozedUDA/g3_api.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "ZuvuZorerozedUDA/g3_swipe_state.h"
#include "g3_extract/g3_extract.h"
#include "g3_sensor_config/g3_option.h"

#include <algorithm>
#include <cstring>

namespace {

bool is_context(const _enroll_context_* c) { return c->magic == G3_ENROLL_CONTEXT_MAGIC; }

// Percent of the capacity already used. Example: capacity 12 with 3 remaining gives 9 * 100 / 12 =
// 75. A capacity of 0 gives 0.
int32_t count_percent(const _enroll_context_* c) {
  const int32_t capacity = g_opt->enroll_capacity;
  return capacity > 0 ? (capacity - c->remaining) * 100 / capacity : 0;
}

// Room for one more view in the environment's tables.
bool environment_has_room(const _enroll_context_* c) {
  // Both the image table and the view table must have a free entry. Once the template has been
  // taken the environment is NULL, so this is false.
  const g3_enroll_environment* env = c->environment;
  return env != nullptr && env->image_count < env->capacity && env->view_count < env->capacity;
}

// The environment is not freed here; callers release it first with g3_free_enroll_environment.
void free_context(_enroll_context_* c) {
  KSFree(c->swipe_settings);
  KSFree(c->swipe_state);
  KSFree(c->phase_settings);
  KSFree(c->phase_state);
  KSFree(c);
}

// Writes both the global capacity and the context's remaining count, which restarts the countdown
// from the new capacity.
int32_t set_capacity(_enroll_context_* c, int32_t capacity) {
  g_opt->enroll_capacity = capacity;
  c->remaining = capacity;
  return G3_OK;
}

// Method 2 chooses capacity, swipe divisor and minimum length by sensor type, with 12, 13 and 156
// by default. Methods 3 and 4 switch to quick enrolment and fill the swipe bytes. Method 5 writes
// the phase settings and the global capacity but leaves c->remaining unchanged. Any other method
// turns quick enrolment off.
void method_presets(_enroll_context_* c, uint32_t method) {
  uint8_t* s = c->swipe_settings;
  switch (method) {
    case 2: {
      g_opt->enroll_method = 1;
      g_opt->cross_test_views = 0;
      struct Preset {
        int32_t capacity, divisor, min_length;
      } p{12, 13, 156};
      switch (g_g3_sensor_type) {
        case 7: case 14: case 19: case 25: case 26:
          g_opt->ambiguous_pairs = 1;
          p = {30, 18, 156};
          break;
        case 18: p = {13, 8, 200}; break;
        case 9: case 21: p = {15, 17, 156}; break;
        default: break;
      }
      set_capacity(c, p.capacity);
      c->swipe_percent_divisor = p.divisor;
      c->swipe_min_length = p.min_length;
      break;
    }
    case 3:
    case 4:
      g_opt->enroll_method = 2;
      g_opt->quick_enroll = 1;
      g_opt->cross_test_views = 0;
      set_capacity(c, method == 3 ? 50 : 80);
      s[5] = s[6] = method == 3 ? 1 : 0;
      s[7] = 5;
      s[8] = method == 3 ? 5 : 100;
      s[9] = s[11] = s[12] = s[13] = s[14] = s[16] = 0;
      s[17] = 50;
      break;
    case 5: {
      g_opt->enroll_method = 9;
      g_opt->quick_enroll = 1;
      g_opt->cross_test_views = 0;
      g_opt->enroll_capacity = 50;
      const int32_t phase[G3_PHASE_SETTINGS_WORDS] = {130, 2, 50, 100, 10};
      std::copy(phase, phase + G3_PHASE_SETTINGS_WORDS, c->phase_settings);
      break;
    }
    default:
      g_opt->quick_enroll = 0;
      break;
  }
}

// Byte index in the swipe settings of the parameters that store one byte.
int swipe_byte(uint32_t id) {
  switch (id) {
    case 1239: return 0;
    case 1240: return 1;
    case 1241: return 2;
    case 1236: return 7;
    case 1237: return 8;
    default: break;
  }
  // Ids 1243..1249 map to bytes 10..16; for example, 1245 goes to byte 12. Any other unlisted id
  // gives -1.
  if (id >= 1243 && id <= 1249) return static_cast<int>(id - 1243 + 10);
  return -1;
}

// Finishes an enrolment: the template is complete.
int32_t finish(int32_t* percentage) {
  *percentage = 100;
  // Moving to the done state is what allows g3api_get_enroll_template and g3api_enroll_practice.
  g_g3_algo_api_state = G3_STATE_ENROLL_DONE;
  return G3_ENROLL_COMPLETE;
}

// The swipe-length percentage of method 2 (its keypoints' extent against the
// first template's) or the count percentage, whichever is larger; the
// reported percentage moves toward it by at most 25 and at least 3.
int32_t method2_percentage(_enroll_context_* c) {
  // Example with a last value of 40: a target of 80 reports 65, a target of 50 reports 50, and a
  // target of 30 reports 43. The result is not capped, so the caller's test above 99 ends the
  // enrolment.
  const int32_t target = count_swipe_percentage(c);
  int32_t reported;
  if (target > g_last_percentage)
    reported = target - g_last_percentage <= 25 ? target : g_last_percentage + 25;
  else
    reported = g_last_percentage + 3;
  g_last_percentage = reported;
  return reported;
}

}  // namespace

// The pixels are copied into a byte image that is freed after extraction. The caller owns *out.
// Any nonzero extractor result becomes G3_ERR_EXTRACT.
int32_t extract_image(const uint8_t* pixels, int32_t width, int32_t height, g3_features** out) {
  G3ByteImage image = G3AllocByteImage(width, height);
  if (image == nullptr) return G3_ERR_GENERAL;
  if (width > 0 && height > 0)
    std::memcpy(image[0], pixels, static_cast<size_t>(width) * static_cast<size_t>(height));
  const int32_t rc = g3_extract(image, width, height, out, g_opt);
  G3FreeImage(image);
  return rc == 0 ? G3_OK : G3_ERR_EXTRACT;
}

// ml_score_mode is cleared only while the view is added and is then put back. The previous mode
// goes to *saved_mode for logging.
int32_t add_view(const g3_features* set, _enroll_context_* c, int32_t* engine_value,
                 int32_t* saved_mode) {
  *saved_mode = g_opt->ml_score_mode;
  g_opt->ml_score_mode = 0;
  const int32_t n = g3_enroll_add_feature(set, c->environment, engine_value, g_opt);
  g_opt->ml_score_mode = *saved_mode;
  return n;
}

extern "C" {

// g_last_percentage is reset even when the call is refused. Only the ready state with options
// present may start an enrolment. The capacity is reset to g_init_max_enroll. On success the state
// becomes ENROLLING, so a second context cannot be started until g3api_enroll_uninit.
_enroll_context_* g3api_enroll_init(void) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("09", "01"));
  g_last_percentage = 0;
  if (g_g3_algo_api_state != G3_STATE_READY || g_opt == nullptr) return nullptr;
  g_opt->enroll_capacity = g_init_max_enroll;
  auto* c = static_cast<_enroll_context_*>(KSAlloc(sizeof(_enroll_context_)));
  if (c == nullptr) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("09", "02") "Fail");
    return nullptr;
  }
  c->swipe_settings = static_cast<uint8_t*>(KSAlloc(G3_SWIPE_SETTINGS_BYTES));
  c->swipe_state = static_cast<uint8_t*>(KSAlloc(G3_SWIPE_STATE_BYTES));
  // KSCAlloc gives zero-filled phase settings, so the unset phase parameters start at 0.
  c->phase_settings =
      static_cast<int32_t*>(KSCAlloc(G3_PHASE_SETTINGS_WORDS, sizeof(int32_t)));
  c->phase_state = static_cast<uint8_t*>(KSAlloc(G3_PHASE_STATE_BYTES));
  c->environment = g3_enroll_init(g_opt);
  const void* parts[] = {c->swipe_settings, c->swipe_state, c->phase_settings, c->phase_state,
                         c->environment};
  for (int i = 0; i < 5; ++i)
    if (parts[i] == nullptr) {
      // The logged index is the part's position plus 3, so the swipe settings report as 03.
      G3_API_LOG(G3_LOG_ERROR, "9909%02d==>Fail", i + 3);
      // The environment is released on its own because free_context does not touch it.
      g3_free_enroll_environment(c->environment);
      free_context(c);
      return nullptr;
    }
  // The magic is written only after every part exists, so is_context never accepts a half-built
  // context.
  c->magic = G3_ENROLL_CONTEXT_MAGIC;
  c->remaining = g_opt->enroll_capacity;
  c->redundant_handling = 100;
  c->swipe_percent_divisor = 13;
  c->swipe_min_length = 156;
  g_easy_mode_count = 0;
  // The swipe progress starts at its first frame with no last result.
  swipe_state_of(c)->first_frame = 1;
  swipe_state_of(c)->last_result = -1;
  g_g3_algo_api_state = G3_STATE_ENROLLING;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("09", "FF"));
  return c;
}

// Works only while enrolling. Each value is used either as its low byte or reinterpreted as
// signed, depending on the id.
int32_t g3api_set_enroll_context(_enroll_context_* c, uint32_t id, uint32_t value) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("10", "01") "%u %u", id, value);
  if (c == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_g3_algo_api_state != G3_STATE_ENROLLING) return G3_ERR_WRONG_STATE;
  if (!is_context(c)) return G3_ERR_BAD_FORMAT;
  const auto byte = static_cast<uint8_t>(value);
  const auto signed_value = static_cast<int32_t>(value);
  uint8_t* s = c->swipe_settings;
  switch (id) {
    case 1200:
      c->method = signed_value;
      method_presets(c, value);
      return G3_OK;
    case 1212:
    case 1213:
    case 1215:
      // Capacity ids are bounded by g_init_max_enroll, and each one restarts the remaining count.
      if (value > static_cast<uint32_t>(g_init_max_enroll)) return G3_ERR_CONTEXT_ID;
      return set_capacity(c, signed_value);
    case 1214:
      if (c->method >= 2 && c->method <= 4) return G3_ERR_CONTEXT_ID;
      // The cross-test set lives in the environment's tables.
      if (c->environment == nullptr || value >= static_cast<uint32_t>(c->environment->capacity))
        return G3_ERR_CONTEXT_ID;
      g_opt->cross_test_views = signed_value;
      return G3_OK;
    case 1229: c->redundant_handling = signed_value; return G3_OK;
    case 1230: g_opt->redundant_tolerance = signed_value; return G3_OK;
    case 1231: g_opt->redundant_mode = signed_value; return G3_OK;
    case 1232: g_opt->area_gain_threshold = signed_value; return G3_OK;
    case 1233: g_easy_mode_count = byte; return G3_OK;
    case 1234:
    case 1235: {
      s[id == 1234 ? 5 : 6] = byte;
      G3_API_LOG(G3_LOG_TRACE, "%s%d", id == 1234 ? G3_CODE("10", "02") : G3_CODE("10", "03"),
                 signed_value);
      if (c->method == 3 && signed_value < 0) return G3_ERR_CONTEXT_ID;
      if (c->method != 3 && c->method != 4 && value != 0) return G3_ERR_CONTEXT_ID;
      return G3_OK;
    }
    case 1238:
    case 1242:
      if (value > 1) return G3_ERR_CONTEXT_ID;
      s[id == 1238 ? 3 : 9] = byte;
      return G3_OK;
    case 1250:
      s[17] = byte;
      c->redundant_mark_enable = signed_value;
      return G3_OK;
    case 1251:
      // Adds to the remaining count in 64 bits and clamps it to the capacity. Example: 3
      // remaining, capacity 12 and a value of 20 gives 12.
      c->remaining = static_cast<int32_t>(
          std::min<int64_t>(int64_t{c->remaining} + value, g_opt->enroll_capacity));
      return G3_OK;
    case 1252: c->redundant_mark_enable = signed_value; return G3_OK;
    // Swipe-phase settings; a full travel of 0 would leave nothing to
    // measure a phase against.
    case 1262:
      if (value == 0) return G3_ERR_CONTEXT_ID;
      c->phase_settings[G3_PH_FULL_TRAVEL] = signed_value;
      return G3_OK;
    case 1263: c->phase_settings[G3_PH_FEW_FRAMES] = signed_value; return G3_OK;
    case 1264: c->phase_settings[G3_PH_ADD_SCORE] = signed_value; return G3_OK;
    case 1265: c->phase_settings[G3_PH_MIN_SHIFT] = signed_value; return G3_OK;
    default: break;
  }
  // Ids not handled above are single bytes of the swipe settings, or G3_ERR_CONTEXT_ID.
  const int index = swipe_byte(id);
  if (index < 0) return G3_ERR_CONTEXT_ID;
  s[index] = byte;
  return G3_OK;
}

int32_t g3api_get_enroll_context(_enroll_context_* c, uint32_t id, int32_t* value) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("11", "01") "%u", id);
  if (c == nullptr || value == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (!is_context(c)) return G3_ERR_BAD_FORMAT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  const g3_phase_state* phase = phase_state_of(c);
  switch (id) {
    case 1214: *value = g_opt->cross_test_views; break;
    case 1215: *value = g_opt->enroll_capacity; break;
    case 1231: *value = g_opt->redundant_mode; break;
    case 1232: *value = g_opt->area_gain_threshold; break;
    case 1254:
    // Both ids report the number of views counted so far, which is the capacity minus the
    // remaining count.
    case 1256: *value = g_opt->enroll_capacity - c->remaining; break;
    case 1257: *value = c->environment != nullptr ? c->environment->template_area : 0; break;
    case 1258: *value = phase->percent; break;
    case 1259: *value = phase->phase_dx; break;
    case 1260: *value = phase->phase_dy; break;
    case 1261: *value = phase->phase_frames; break;
    default: return G3_ERR_CONTEXT_ID;
  }
  return G3_OK;
}

// Methods 0 and 2 go to g3api_enroll, which also checks the magic. Every other method goes to the
// swipe enrolment.
int32_t g3api_enroll_ex(const uint8_t* image, int32_t width, int32_t height,
                        _enroll_context_* c, int32_t* percentage, int32_t map_width,
                        int32_t map_height, int32_t* x_offset, int32_t* y_offset,
                        uint32_t* quick_score, uint32_t* swipe_direction,
                        int32_t* engine_value) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "01"));
  if (c == nullptr || percentage == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_g3_algo_api_state != G3_STATE_ENROLLING) return G3_ERR_WRONG_STATE;
  if (c->method == 0 || c->method == 2)
    return g3api_enroll(image, width, height, c, percentage, engine_value);
  if (!is_context(c)) return G3_ERR_BAD_FORMAT;
  return g3_swipe_enroll_ex(image, width, height, c, percentage, map_width, map_height, x_offset,
                            y_offset, quick_score, swipe_direction, engine_value);
}

// Extracts an image, rejects it when it has 10 keypoints or fewer, and optionally rejects a
// duplicate of a loaded template. It then adds the view, decides whether it was redundant, and
// counts the remaining views down under method 0 or 2. Reaching 0 finishes the enrolment at 100
// percent.
int32_t g3api_enroll(const uint8_t* image, int32_t width, int32_t height, _enroll_context_* c,
                     int32_t* percentage, int32_t* engine_value) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "01"));
  if (image == nullptr || c == nullptr || percentage == nullptr || engine_value == nullptr)
    return G3_ERR_NULL_ARGUMENT;
  if (g_g3_algo_api_state != G3_STATE_ENROLLING) return G3_ERR_WRONG_STATE;
  if (!is_context(c)) return G3_ERR_BAD_FORMAT;
  // A remaining count of 0 means the enrolment has already finished counting.
  if (c->remaining == 0) return G3_ENROLL_NOT_ACCEPTING;

  g3_features* features = nullptr;
  const int32_t extracted = extract_image(image, width, height, &features);
  if (extracted != 0) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("12", "02") "Fail");
    return extracted;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "03") "%d %d", features->count,
             g_opt->redundant_threshold);
  if (features->count <= 10) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "04") "bad image");
    g3_free_features(features);
    *percentage = g_last_percentage;
    return G3_BAD_IMAGE;
  }

  if (c->duplicate_check_enabled != 0) {
    const int32_t loaded = g_g3_enroll_db.loaded_count;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "05") "%d", loaded);
    // The loaded templates are visited in the order of g_match_index_array. Any score at or above
    // g_learning_policy[0] ends the enrolment step with G3_ERR_DUPLICATE.
    for (int32_t i = 0; i < loaded && i < G3_MAX_TEMPLATES; ++i) {
      g3_enroll_features* templ = g_g3_enroll_db.slots[g_match_index_array[i]].features;
      if (templ == nullptr) {
        G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "06") "Fail");
        continue;
      }
      int32_t updated = 0, score = 0;
      const int32_t rc = g3_verify_one_finger(features, templ, &updated, 0, &score);
      if (rc != 0) {
        G3_API_LOG(G3_LOG_ERROR, G3_CODE("12", "07") "%d", rc);
        g3_free_features(features);
        return G3_ERR_GENERAL;
      }
      if (score >= g_learning_policy[0]) {
        G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "08") "%d %d", score, g_learning_policy[0]);
        g3_free_features(features);
        return G3_ERR_DUPLICATE;
      }
    }
  }

  int32_t saved_mode = 0;
  const int32_t n = add_view(features, c, engine_value, &saved_mode);
  g3_free_features(features);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "08a") "%d %d", saved_mode, c->redundant_mark);
  if (n < 0) return n;

  // An add result of 3 marks the view redundant. A pending redundant mark while redundant_handling
  // is 0 also counts as redundant once, and is cleared.
  bool redundant = n == 3;
  if (c->redundant_mark != 0 && c->redundant_handling == 0) {
    c->redundant_mark = 0;
    redundant = true;
  }

  // Method 0: a redundant view is counted only when redundant_handling is 1. Example: with
  // capacity 12 and 1 remaining, an accepted view leaves 0 and finishes at 100.
  if (c->method == 0) {
    if (!redundant) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "10") "accept");
      --c->remaining;
    } else {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "09") "redundant %d", n);
      if (c->redundant_handling != 1) {
        *percentage = count_percent(c);
        return G3_ENROLL_REDUNDANT;
      }
      if (c->redundant_mark_enable != 0) c->redundant_mark = 1;
      if (--c->remaining > 0) {
        *percentage = count_percent(c);
        return G3_ENROLL_REDUNDANT_ACCEPTED;
      }
    }
    if (c->remaining != 0) {
      *percentage = count_percent(c);
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "12") "%d", *percentage);
      return G3_ENROLL_ACCEPTED;
    }
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "11") "done");
    return finish(percentage);
  }
  if (c->method != 2) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "FF"));
    return G3_ENROLL_NOT_ACCEPTING;
  }

  // Method 2 reports the count percentage until the environment has a template. After that it
  // reports method2_percentage, and a value above 99 finishes early.
  const bool has_template = c->environment->template_features != nullptr;
  if (redundant) {
    G3_API_LOG(G3_LOG_TRACE, "%s%d", has_template ? "991213==>redundant " : "991218==>redundant ",
               n);
    *percentage = has_template ? g_last_percentage : 0;
    if (c->redundant_handling != 1) return G3_ENROLL_REDUNDANT;
    if (--c->remaining > 0) return G3_ENROLL_REDUNDANT_ACCEPTED;
    G3_API_LOG(G3_LOG_TRACE, "%s", has_template ? "991215==>done" : "991220==>done");
    return finish(percentage);
  }
  G3_API_LOG(G3_LOG_TRACE, "%s", has_template ? "991214==>accept" : "991219==>accept");
  --c->remaining;
  if (c->remaining == 0) {
    G3_API_LOG(G3_LOG_TRACE, "%s", has_template ? "991215==>done" : "991220==>done");
    return finish(percentage);
  }
  if (!has_template) {
    *percentage = count_percent(c);
    g_last_percentage = *percentage;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "21") "%d", *percentage);
    return G3_ENROLL_ACCEPTED;
  }
  *percentage = method2_percentage(c);
  if (*percentage <= 99) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "17") "%d", *percentage);
    return G3_ENROLL_ACCEPTED;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "16") "done");
  return finish(percentage);
}

// Takes the area and length of the template's view with the most keypoints. When the counted views
// equal cross_test_views + 2, that length is stored as the baseline and h stays 0. Otherwise h =
// (length - baseline) * 10 / divisor; for example, length 300, baseline 170 and divisor 13 give
// 100. The result is the larger of h and the count percentage; for example, 6 of 12 views gives
// 50.
int32_t count_swipe_percentage(_enroll_context_* c) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "91"));
  g3_enroll_environment* env = c->environment;
  const g3_enroll_features* templ = env->template_features;
  const g3_features* largest = nullptr;
  for (int32_t i = 0; templ != nullptr && i < templ->count; ++i)
    if (templ->features[i] != nullptr &&
        (largest == nullptr || templ->features[i]->count > largest->count))
      largest = templ->features[i];
  int32_t a = 0, l = 0;
  if (largest != nullptr) g3_feature_area_length(largest, &a, &l);
  const int32_t k = g_opt->enroll_capacity - c->remaining;
  int32_t h = 0;
  if (k == g_opt->cross_test_views + 2) {
    env->swipe_length = l;
  } else if (c->swipe_percent_divisor != 0) {
    h = (l - env->swipe_length) * 10 / c->swipe_percent_divisor;
  }
  // Below the minimum area, h is scaled to nine tenths and capped at 90. For example, 50 becomes
  // 45 and 100 becomes 90.
  if (a < c->swipe_min_length) h = h < 100 ? h * 9 / 10 : 90;
  const int32_t counted = std::max(0, g_opt->enroll_capacity > 0 ? k * 100 / g_opt->enroll_capacity : 0);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "92") "%d %d", h, counted);
  const int32_t target = std::max(h, counted);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("12", "93") "%d", target);
  return target;
}

// An envelope that was already built is returned again without writing *length. Otherwise the
// enrolment must be done and not yet taken. Finalising runs with ml_score_mode cleared. The module
// keeps ownership of g_return_enrolltemplate until g3api_enroll_uninit frees it.
uint8_t* g3api_get_enroll_template(_enroll_context_* c, uint32_t* length) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("22", "01"));
  if (g_return_enrolltemplate != nullptr) return g_return_enrolltemplate;
  if (c == nullptr || length == nullptr || g_g3_algo_api_state != G3_STATE_ENROLL_DONE ||
      !is_context(c) || c->template_taken != 0)
    return g_return_enrolltemplate;
  g3_swipe_free_maps(c);
  const int32_t saved_mode = g_opt->ml_score_mode;
  g_opt->ml_score_mode = 0;
  g3_enroll_features* templ = g3_enroll_final(c->environment, g_opt);
  g_opt->ml_score_mode = saved_mode;
  // The environment is released by finishing, whatever the result.
  c->environment = nullptr;
  c->template_taken = 1;
  if (templ == nullptr) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("22", "02") "Fail");
    *length = 0;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("22", "FE") "NULL");
    return nullptr;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("22", "04a") "%d %d", g3_count_enroll_feat(templ, g_opt),
             g_opt->ml_score_mode);
  const int32_t rc =
      g3_pack_enroll_template(templ, &g_return_enrolltemplate, length, &g_easy_mode_count);
  g3_free_enroll_feature(templ);
  if (rc != 0) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("22", "03") "Fail %d", rc);
    KSFree(g_return_enrolltemplate);
    g_return_enrolltemplate = nullptr;
    *length = 0;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("22", "FE") "NULL");
    return nullptr;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("22", "04") "%u", *length);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("22", "FF"));
  return g_return_enrolltemplate;
}

// Allowed while enrolling or done. It frees the returned envelope and goes back to the ready state
// before the context is released. The environment is freed only if the template was never taken.
// The enrolled database is cleared when duplicate checking was on. The magic is zeroed before the
// memory is freed.
int32_t g3api_enroll_uninit(_enroll_context_* c) {
  g_last_percentage = 0;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("17", "01"));
  if (c == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_g3_algo_api_state != G3_STATE_ENROLLING && g_g3_algo_api_state != G3_STATE_ENROLL_DONE)
    return G3_ERR_WRONG_STATE;
  if (!is_context(c)) return G3_ERR_BAD_FORMAT;
  KSFree(g_return_enrolltemplate);
  g_return_enrolltemplate = nullptr;
  g_g3_algo_api_state = G3_STATE_READY;
  if (c->template_taken == 0 && c->environment != nullptr) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("17", "02"));
    g3_free_enroll_feature(c->environment->template_features);
    c->environment->template_features = nullptr;
    g3_free_enroll_environment(c->environment);
    c->environment = nullptr;
  }
  if (c->duplicate_check_enabled != 0) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("17", "03"));
    g3api_clear_enroll_db();
    c->duplicate_check_enabled = 0;
  }
  c->magic = 0;
  g3_swipe_free_maps(c);
  free_context(c);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("17", "FF"));
  return G3_OK;
}

// Works only after the enrolment is done and while the environment has room. The global capacity
// grows by one on each call, before extraction. A view with fewer than 11 keypoints is rejected.
// Only method 2 sees the add result; other methods get G3_OK.
int32_t g3api_enroll_practice(const uint8_t* image, int32_t width, int32_t height,
                              _enroll_context_* c, int32_t /*unused*/, int32_t* engine_value) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("13", "01"));
  if (c == nullptr || image == nullptr || engine_value == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_g3_algo_api_state != G3_STATE_ENROLL_DONE) return G3_ERR_WRONG_STATE;
  if (!is_context(c)) return G3_ERR_BAD_FORMAT;
  // After the template was taken there is no environment to add to.
  if (!environment_has_room(c)) return G3_ENROLL_NOT_ACCEPTING;
  g_opt->enroll_capacity += 1;
  g3_features* features = nullptr;
  if (const int32_t rc = extract_image(image, width, height, &features); rc != 0) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("13", "02") "Fail");
    return rc;
  }
  if (features->count < 11) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("13", "04") "bad image");
    g3_free_features(features);
    return G3_BAD_IMAGE;
  }
  const int32_t n = g3_enroll_add_feature(features, c->environment, engine_value, g_opt);
  g3_free_features(features);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("13", "FF") "%d", n);
  return c->method == 2 ? n : G3_OK;
}

// There is no state check here, only the magic and free room. The view is added through add_view,
// and the result is G3_ENROLL_ACCEPTED whatever the add returned.
int32_t g3api_enroll_append_img(const uint8_t* image, int32_t width, int32_t height,
                                int32_t* engine_value, _enroll_context_* c) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("52", "01"));
  if (c == nullptr || engine_value == nullptr || image == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (!is_context(c)) return G3_ERR_BAD_FORMAT;
  if (!environment_has_room(c)) return G3_ENROLL_NOT_ACCEPTING;
  g3_features* features = nullptr;
  if (const int32_t rc = extract_image(image, width, height, &features); rc != 0) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("52", "02") "Fail");
    return rc;
  }
  if (features->count <= 10) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("52", "04") "bad image");
    g3_free_features(features);
    return G3_BAD_IMAGE;
  }
  int32_t saved_mode = 0;
  const int32_t n = add_view(features, c, engine_value, &saved_mode);
  g3_free_features(features);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("52", "05") "%d %d", n, saved_mode);
  return G3_ENROLL_ACCEPTED;
}

}  // extern "C"
