// Auxiliary operations of the algorithm-state layer: switches and the
// version string, image measures, the duplicate-check database, comparing
// raw images, checking and learning a packed template, the fixed-pattern
// reference, the finger-on flag and image inversion.
#include "ZuvuZorerozedUDA/g3_api_aux.h"

#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_match.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "g3_extract/g3_extract.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "img_util/img_util.h"

#include <cstddef>
#include <cstring>

namespace {

// Each of the three version fields is 30 bytes, so the version output needs 90 bytes.
constexpr int32_t kVersionField = 30;

// The count is 0 for any non-positive dimension, so the copy and the inversion then touch no
// pixels.
size_t pixels_of(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
}

// A row-pointer copy of the caller's pixels, or NULL.
G3ByteImage copy_image(const uint8_t* pixels, int32_t width, int32_t height) {
  // The single memcpy writes width x height bytes from row 0 onward, so it relies on the rows
  // following each other in memory.
  G3ByteImage image = G3AllocByteImage(width, height);
  if (image != nullptr && pixels_of(width, height) > 0)
    std::memcpy(image[0], pixels, pixels_of(width, height));
  return image;
}

// Sensor types that have a model name in the version string.
bool has_model_name(int32_t type) {
  // Types 1-9, 14, 16-30, 33 and 34 qualify; every other type shows "Unknow".
  return (type >= 1 && type <= 9) || type == 14 || (type >= 16 && type <= 30) || type == 33 ||
         type == 34;
}

// Appends each piece whole while it fits in a field of kVersionField bytes
// with its NUL.
void write_version_field(char* field, const char* const* pieces, int32_t count) {
  // The field is zeroed first, so the text is always NUL-terminated within 30 bytes.
  std::memset(field, 0, kVersionField);
  size_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    const size_t n = std::strlen(pieces[i]);
    // The first piece that does not fit ends the field, and later pieces are dropped even if they
    // are shorter. Example: a 20-character name fills 20 + 1 + 6 + 2 = 29 bytes, so "15.2" is left
    // out.
    if (used + n > kVersionField - 1) break;
    std::memcpy(field + used, pieces[i], n);
    used += n;
  }
}

// A measure on a copy of the image.
template <typename Measure>
int32_t measure_copy(const uint8_t* image, int32_t width, int32_t height, Measure measure) {
  // The measure runs on a private copy, so the caller's image is not modified. The copy is freed
  // whatever the measure returns.
  if (image == nullptr) return G3_ERR_NULL_ARGUMENT;
  G3ByteImage copy = copy_image(image, width, height);
  if (copy == nullptr) return G3_ERR_GENERAL;
  const int32_t rc = measure(copy);
  G3FreeImage(copy);
  return rc;
}

}  // namespace

extern "C" {

int32_t g3api_algorithm_do_other(int32_t operation, const uint8_t* in, uint8_t* out) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("25", "01") "%d", operation);
  switch (operation) {
    case G3_DO_OTHER_VERSION: {
      if (out == nullptr) return G3_ERR_NULL_ARGUMENT;
      // SENSOR_NAME is indexed only for types that has_model_name accepts.
      const char* name = has_model_name(g_g3_sensor_type) ? SENSOR_NAME[g_g3_sensor_type] : "Unknow";
      const char* const algorithm[] = {name, "_", "1.7.21", "_R", "15.2"};
      const char* const extraction[] = {"1.6.2.29"};
      const char* const matcher[] = {"1.0.2.31"};
      char* text = reinterpret_cast<char*>(out);
      // The three fields are written at byte offsets 0, 30 and 60 of out.
      write_version_field(text, algorithm, 5);
      write_version_field(text + kVersionField, extraction, 1);
      write_version_field(text + 2 * kVersionField, matcher, 1);
      break;
    }
    case G3_DO_OTHER_FIXED_PATTERN:
      if (in == nullptr) return G3_ERR_NULL_ARGUMENT;
      // The fixed-pattern operation sets both flags from in[0], while the queue operation sets
      // only the queue flag. Unknown operations do nothing and still return G3_OK.
      g_fixed_pattern_enable = in[0];
      g_verify_queue_alloc = in[0];
      break;
    case G3_DO_OTHER_VERIFY_QUEUE:
      if (in == nullptr) return G3_ERR_NULL_ARGUMENT;
      g_verify_queue_alloc = in[0];
      break;
    default:
      break;
  }
  return G3_OK;
}

int32_t g3api_algo_wet_finger_detector(const uint8_t* image, int32_t width, int32_t height,
                                       int32_t* value) {
  return measure_copy(image, width, height, [&](G3ByteImage copy) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("26", "01"));
    const int32_t rc = wet_finger_detector(copy, width, height, value);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("26", "FF") "%d", rc);
    return rc;
  });
}

int32_t g3api_algo_count_percentage_bsd(const uint8_t* image, int32_t width, int32_t height,
                                        int32_t* value) {
  return measure_copy(image, width, height, [&](G3ByteImage copy) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("27", "01"));
    // The fourth argument is passed as nullptr.
    const int32_t rc = count_percentage_bsd(copy, width, height, nullptr, value);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("27", "FF") "%d", rc);
    return rc;
  });
}

int32_t g3api_algo_enroll_setDB(_enroll_context_* context, _verify_init_* record) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("28", "01"));
  if (context == nullptr || record == nullptr) return G3_ERR_NULL_ARGUMENT;
  // Only a context in the enrolling state may load the duplicate-check database.
  if (g_g3_algo_api_state != G3_STATE_ENROLLING) return G3_ERR_WRONG_STATE;
  if (context->magic != G3_ENROLL_CONTEXT_MAGIC) return G3_ERR_BAD_FORMAT;
  context->duplicate_check_enabled = 1;
  // The state is switched to ready so that verify_init can run, then restored to enrolling
  // whatever it returns. Duplicate checking stays on only when the load succeeded.
  g_g3_algo_api_state = G3_STATE_READY;
  const int32_t rc = g3api_verify_init(record);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("28", "02") "%d", rc);
  if (rc != G3_OK) context->duplicate_check_enabled = 0;
  g_g3_algo_api_state = G3_STATE_ENROLLING;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("28", "FF") "%d", rc);
  return rc;
}

int32_t g3api_algo_enroll_duplicate_check(const uint8_t* a, const uint8_t* b, uint32_t length_a,
                                          uint32_t length_b, const int32_t* threshold) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("14", "01"));
  // A null template and an oversized length are both reported as G3_ERR_NULL_ARGUMENT, and the log
  // shows the lengths.
  if (a == nullptr || b == nullptr || length_a > G3_TEMPLATE_CAPACITY ||
      length_b > G3_TEMPLATE_CAPACITY) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("14", "02") "%d,%d", static_cast<int32_t>(length_a),
               static_cast<int32_t>(length_b));
    return G3_ERR_NULL_ARGUMENT;
  }
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  // Without a caller threshold, the first learning-policy value is the limit.
  const int32_t limit = threshold != nullptr ? *threshold : g_learning_policy[0];
  g3_enroll_features* set_a = nullptr;
  g3_enroll_features* set_b = nullptr;
  uint8_t easy_mode = 0;
  // Template b is unpacked only when a succeeded, and both are freed on every path.
  int32_t rc = g3_unpack_enroll_template(&set_a, a, static_cast<int32_t>(length_a), &easy_mode);
  if (rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("14", "03") "Fail %d", rc);
  } else if ((rc = g3_unpack_enroll_template(&set_b, b, static_cast<int32_t>(length_b),
                                             &easy_mode)) != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("14", "04") "Fail %d", rc);
  } else {
    int32_t score = 0;
    if (const int32_t match = g3_compare_enroll(set_a, set_b, nullptr, g_opt, &score, 0);
        match != G3_OK) {
      G3_API_LOG(G3_LOG_ERROR, G3_CODE("14", "05") "Fail %d", match);
      rc = G3_ERR_GENERAL;
    } else {
      // A score below the limit means no match. A failed comparison returns G3_ERR_GENERAL
      // instead.
      rc = score < limit ? G3_NO_MATCH : G3_MATCH_FOUND;
    }
  }
  g3_free_enroll_feature(set_a);
  g3_free_enroll_feature(set_b);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("14", "FF") "%d", rc);
  return rc;
}

int32_t g3api_algo_match_two_image(const uint8_t* image_a, int32_t width_a, int32_t height_a,
                                   const uint8_t* image_b, int32_t width_b, int32_t height_b,
                                   int32_t* score, int32_t* dx, int32_t* dy, int32_t* rotation) {
  if (image_a == nullptr || image_b == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  G3ByteImage a = copy_image(image_a, width_a, height_a);
  G3ByteImage b = copy_image(image_b, width_b, height_b);
  g3_features* fa = nullptr;
  g3_features* fb = nullptr;
  int32_t rc = G3_OK;
  // Each failure has its own code: -1 when a cannot be extracted, -2 for b and -3 when the match
  // fails. The outputs are written only on success, and only where non-null.
  if (a == nullptr || b == nullptr) {
    rc = G3_ERR_GENERAL;
  } else if (g3_extract(a, width_a, height_a, &fa, g_opt) != 0) {
    rc = -1;
  } else if (g3_extract(b, width_b, height_b, &fb, g_opt) != 0) {
    rc = -2;
  } else {
    g3_match_detail detail{};
    int32_t s = 0;
    if (g3_match(fa, fb, g_opt, &detail, &s) != 0) {
      rc = -3;
    } else {
      if (score != nullptr) *score = s;
      if (dx != nullptr) *dx = detail.dx;
      if (dy != nullptr) *dy = detail.dy;
      if (rotation != nullptr) *rotation = detail.rotation;
    }
    // The match detail is freed whenever a match was attempted.
    g3_free_match_detail(&detail);
  }
  g3_free_features(fa);
  g3_free_features(fb);
  G3FreeImage(a);
  G3FreeImage(b);
  return rc;
}

int32_t g3api_algo_check_enroll_template(const uint8_t* data, uint32_t length) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("30", "01"));
  // A null template is reported as G3_ERR_BAD_LENGTH, the same as an oversized one.
  if (data == nullptr || length > G3_TEMPLATE_CAPACITY) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("30", "02") "%d", static_cast<int32_t>(length));
    return G3_ERR_BAD_LENGTH;
  }
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  g3_enroll_features* set = nullptr;
  uint8_t easy_mode = 0;
  // The unpack result is the verdict, and the unpacked set is discarded.
  const int32_t rc = g3_unpack_enroll_template(&set, data, static_cast<int32_t>(length), &easy_mode);
  g3_free_enroll_feature(set);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("30", "FF") "%d", rc);
  return rc;
}

int32_t g3api_try_match_learning(const uint8_t* images, int32_t width, int32_t height,
                                 int32_t count, uint8_t* templ, uint32_t* length) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("31", "01"));
  if (templ == nullptr || length == nullptr || images == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  // The score mode is forced to 1 for this call and restored on every exit after this point.
  const int32_t saved_mode = g_opt->ml_score_mode;
  g_opt->ml_score_mode = 1;
  g3_enroll_features* set = nullptr;
  uint8_t easy_mode = 0;
  // *length gives the size of templ on input and receives the packed size on success.
  int32_t rc = g3_unpack_enroll_template(&set, templ, static_cast<int32_t>(*length), &easy_mode);
  if (rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("31", "02") "Fail %d", rc);
    g3_free_enroll_feature(set);
    g_opt->ml_score_mode = saved_mode;
    return rc;
  }
  G3ByteImage work = G3AllocByteImage(width, height);
  if (work == nullptr) {
    g3_free_enroll_feature(set);
    g_opt->ml_score_mode = saved_mode;
    return G3_ERR_GENERAL;
  }
  const size_t frame = pixels_of(width, height);
  // The images are count consecutive frames of width x height bytes each. A frame that fails
  // extraction is skipped, while a failed match stops the loop and skips repacking.
  for (int32_t i = 0; i < count && rc == G3_OK; ++i) {
    if (frame > 0) std::memcpy(work[0], images + frame * static_cast<size_t>(i), frame);
    g3_features* probe = nullptr;
    if (g3_extract(work, width, height, &probe, g_opt) != 0) continue;
    g3_match_detail_list* list = g3_alloc_match_detail_list(set->count);
    int32_t score = 0;
    rc = list == nullptr ? G3_ERR_GENERAL : g3_match_enroll_quick(set, probe, list, g_opt, &score);
    if (rc == G3_OK) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("31", "03") "%d", score);
      // The template learns only from probes that reach the match threshold, and the learning
      // result is ignored.
      if (score >= g_opt->match_threshold) (void)g3_learning(set, list, g_opt);
    }
    g3_free_match_detail_list(list);
    g3_free_features(probe);
  }
  uint8_t* packed = nullptr;
  if (rc == G3_OK) {
    uint32_t packed_length = 0;
    rc = g3_pack_enroll_template(set, &packed, &packed_length, &easy_mode);
    if (rc != G3_OK) {
      G3_API_LOG(G3_LOG_ERROR, G3_CODE("31", "04") "Fail %d", rc);
    } else {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("31", "05") "%d", static_cast<int32_t>(packed_length));
      // templ must have room for the repacked template, which may be larger than the input; its
      // size is not checked here.
      std::memcpy(templ, packed, packed_length);
      *length = packed_length;
    }
  }
  g_opt->ml_score_mode = saved_mode;
  G3FreeImage(work);
  KSFree(packed);
  g3_free_enroll_feature(set);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("31", "FF") "%d", rc);
  return rc;
}

int32_t g3api_set_fix_pattern_ref(const fixed_pattern_data* record) {
  if (record == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  // Only one reference can be held at a time; a second call returns G3_ERR_DUPLICATE until
  // g3api_get_fix_pattern_ref has consumed the first.
  if (g_fixed_pattern_ref != nullptr) return G3_ERR_DUPLICATE;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("33", "01") "%d", static_cast<int32_t>(record->length));
  // The enable flag is set before unpacking and stays set even when unpacking fails.
  g_fixed_pattern_enable = 1;
  g3_features* set = nullptr;
  int32_t rc = g3_unpack_verify_template(&set, record->data, static_cast<int32_t>(record->length));
  if (rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("33", "02") "Fail %d", rc);
  } else {
    // A clone of the unpacked set is kept, and the unpacked set itself is freed below.
    g_fixed_pattern_ref = g3_clone_features(set);
    if (g_fixed_pattern_ref == nullptr)
      rc = G3_ERR_GENERAL;
    else
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("33", "03") "%d", g_fixed_pattern_ref->count);
  }
  g3_free_features(set);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("33", "FF") "%d", rc);
  return rc;
}

int32_t g3api_get_fix_pattern_ref(fixed_pattern_data* record) {
  if (record == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  // When no reference is held, the call returns G3_ERR_EXTRACT.
  if (g_fixed_pattern_ref == nullptr) return G3_ERR_EXTRACT;
  g3_features* copy = g3_clone_features(g_fixed_pattern_ref);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("34", "01") "%d", g_fixed_pattern_ref->count);
  uint8_t* packed = nullptr;
  int32_t packed_length = 0;
  int32_t rc = copy == nullptr ? G3_ERR_GENERAL : g3_pack_verify_template(copy, &packed, &packed_length);
  g3_free_features(copy);
  // On failure the held reference is kept, so the call can be retried.
  if (rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("34", "02") "%d", rc);
    KSFree(packed);
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("34", "FE") "%d", rc);
    return rc;
  }
  // Success consumes the reference: it is freed, the pointer and enable flag are cleared, and the
  // caller receives the packed buffer.
  g3_free_features(g_fixed_pattern_ref);
  g_fixed_pattern_ref = nullptr;
  record->data = packed;
  record->length = static_cast<uint32_t>(packed_length);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("34", "03") "%d", packed_length);
  g_fixed_pattern_enable = 0;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("34", "FF") "%d", rc);
  return G3_OK;
}

void g3api_set_finger_on(uint8_t flag) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("37", "01") "%d", flag);
  g_finger_on_state = flag;
}

void reverse_color(unsigned char* image, int32_t width, int32_t height) {
  // Inversion maps each byte v to 255 - v, so 0 becomes 255 and 200 becomes 55.
  const size_t count = pixels_of(width, height);
  if (image == nullptr) return;
  for (size_t i = 0; i < count; ++i) image[i] = static_cast<unsigned char>(255 - image[i]);
}

}  // extern "C"
