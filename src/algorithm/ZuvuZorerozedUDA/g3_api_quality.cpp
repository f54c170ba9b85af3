// Enrolment quality and configuration: easy mode of stored templates,
// folding a burst of frames into a template, template quality, the six
// configuration values with the security-level presets, and the coverage
// and block quality of one image.
#include "ZuvuZorerozedUDA/g3_api_aux.h"

#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_match.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "dl_api/dl_api.h"
#include "g3_extract/g3_extract.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_table/g3_weights.h"
#include "img_util/img_util.h"

#include <cstring>

namespace {

// Reference keypoint total of a full template, for the total share.
constexpr int32_t kFullTemplateKeypoints = 2463;
// Byte size of the scratch block handed to the edge generators in g3api_get_img_percentage_qty; it
// is allocated and freed within each call.
constexpr int32_t kEdgeWorkBytes = 245760;
// Resampling factor in 1/1024 units, rounded to nearest: a width of 256 becomes (256*1860+512)>>10
// = 465 columns.
constexpr int32_t kQualityScale = 1860;

// Restores the option's score mode on every way out.
class ScoreModeScope {
 public:
  // Forces score mode 1 while the object lives and restores the saved mode in the destructor, so
  // every early return puts it back; g_opt must already be non-null when the object is built.
  ScoreModeScope() : saved_(g_opt->ml_score_mode) { g_opt->ml_score_mode = 1; }
  ~ScoreModeScope() { g_opt->ml_score_mode = saved_; }
  ScoreModeScope(const ScoreModeScope&) = delete;
  ScoreModeScope& operator=(const ScoreModeScope&) = delete;

 private:
  int32_t saved_;
};

// Extracts frame `index` of the burst through the work image.
int32_t extract_frame(const uint8_t* frames, int32_t index, int32_t width, int32_t height,
                      G3ByteImage work, g3_features** out) {
  // The burst holds `count` planes of width*height bytes, one after another: frame 2 of a 100x50
  // burst starts at byte 10000.
  const size_t frame = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::memcpy(work[0], frames + frame * static_cast<size_t>(index), frame);
  return g3_extract(work, width, height, out, g_opt);
}

// Quick match of the template against `probe`; learns at match_threshold.
// 0 or the match failure (list: -1009, match: -1000).
int32_t learn_from(g3_enroll_features* templ, g3_features* probe, bool* learnt) {
  // One detail slot per template member; if allocation fails, the call returns before *learnt is
  // written.
  g3_match_detail_list* list = g3_alloc_match_detail_list(templ->count);
  if (list == nullptr) return G3_ERR_NO_MEMORY;
  int32_t score = 0;
  const int32_t rc = g3_match_enroll_quick(templ, probe, list, g_opt, &score);
  *learnt = false;
  // Learning runs only when the quick match succeeded and its score reaches match_threshold; a
  // score of 799 against 800 leaves the template untouched and *learnt false.
  if (rc == G3_OK && score >= g_opt->match_threshold) {
    const int32_t learnt_rc = g3_learning(templ, list, g_opt);
    // A learning failure is only logged: *learnt still becomes true and the call still returns
    // success.
    if (learnt_rc < 0) G3_API_LOG(G3_LOG_ERROR, G3_CODE("31", "09") "Fail %d", learnt_rc);
    *learnt = true;
  }
  g3_free_match_detail_list(list);
  return rc == G3_OK ? G3_OK : G3_ERR_GENERAL;
}

// Folds the frames from `base_index` on into the base set and the template.
int32_t fold_frames(const uint8_t* frames, int32_t base_index, int32_t count, int32_t width,
                    int32_t height, G3ByteImage work, g3_features** base,
                    g3_enroll_features** templ) {
  // Runs from the base frame's own index to the last frame; an extraction failure here aborts the
  // fold, unlike the base search, which skips frames that fail.
  for (int32_t i = base_index; i < count; ++i) {
    g3_features* probe = nullptr;
    const int32_t extracted = extract_frame(frames, i, width, height, work, &probe);
    if (extracted != 0) {
      G3_API_LOG(G3_LOG_ERROR, G3_CODE("31", "03") "Fail %d", extracted);
      return G3_ERR_GENERAL;
    }
    g3_match_detail detail{};
    int32_t score = 0;
    int32_t rc = g3_match(*base, probe, g_opt, &detail, &score);
    // Only a negative g3_match result is a failure, and it is returned unchanged once the probe
    // and detail are freed; any other result is treated as success.
    if (rc >= 0) {
      rc = G3_OK;
      // Frames that match the growing base set are merged into it; the others go to the template,
      // either by learning or as a new member.
      if (score >= g_opt->match_threshold) {
        if (union_feature(base, probe, &detail, 1, g_opt) < -999) rc = G3_ERR_GENERAL;
      } else {
        bool learnt = false;
        rc = learn_from(*templ, probe, &learnt);
        // A frame that was neither merged nor learnt joins the template only while the template
        // has fewer than 64 members, and the member set is then trimmed by g3_keep_feature_size;
        // at 64 members the frame is dropped without error.
        if (rc == G3_OK && !learnt && (*templ)->count < 64) {
          if (g3_append_feature(templ, probe) != G3_OK)
            rc = G3_ERR_GENERAL;
          else
            rc = g3_keep_feature_size(*templ, g_opt);
        }
      }
    }
    g3_free_match_detail(&detail);
    g3_free_features(probe);
    if (rc != G3_OK) return rc;
  }
  return G3_OK;
}

// Writes one threshold to both option thresholds and to policy slots 0 and 4, which hold 16 bits;
// g3api_get_algo_config reads it back from slot 0.
void set_thresholds(int32_t t) {
  g_learning_policy[0] = static_cast<uint16_t>(t);
  g_learning_policy[4] = static_cast<uint16_t>(t);
  g_opt->match_threshold = t;
  g_opt->learning_threshold = t;
}

struct Preset {
  int32_t threshold, score_mode;
  bool queue;
};
// Indexed by security level 0 to 5 for sensor type 29 (kPresets23 serves type 23); thresholds rise
// with the level, and levels 3 to 5 turn the queue off.
constexpr Preset kPresets29[] = {{800, 4, true},   {900, 4, true},   {1000, 3, true},
                                 {1100, 5, false}, {1300, 5, false}, {1800, 5, false}};
constexpr Preset kPresets23[] = {{500, 4, true},  {600, 4, true},   {700, 3, true},
                                 {800, 5, false}, {1000, 5, false}, {1500, 5, false}};
// For other sensor types the threshold is score_norm_point plus this offset: with a norm point of
// 1000, level 4 gives 1200 and level 0 gives 800.
constexpr int32_t kNormOffsets[] = {-200, -100, 0, 100, 200, 400};

int32_t apply_security_level(int32_t level) {
  // The level and score_normalize are stored before the range check, so a rejected level such as 7
  // still lands in slot 1 and is read back by g3api_get_algo_config.
  g_learning_policy[1] = static_cast<uint16_t>(level);
  g_opt->score_normalize = 1;
  if (level < 0 || level > 5) return G3_ERR_CONTEXT_ID;
  if (g_g3_sensor_type == 29 || g_g3_sensor_type == 23) {
    const Preset& p = (g_g3_sensor_type == 29 ? kPresets29 : kPresets23)[level];
    set_thresholds(p.threshold);
    g_opt->ml_score_mode = p.score_mode;
    if (g_verify_queue_alloc != 0) g_verify_queue_enable = p.queue ? 1 : 0;
  } else {
    set_thresholds(static_cast<int16_t>(g_opt->score_norm_point + kNormOffsets[level]));
  }
  return G3_OK;
}

}  // namespace

extern "C" {

// Counts keypoints whose angle is -1, which judge_enroll_feature excludes from the valid count; a
// null set gives 0.
int32_t illigel_features(const g3_features* set) {
  int32_t revoked = 0;
  for (int32_t i = 0; set != nullptr && i < set->count; ++i)
    revoked += set->keypoints[i].angle == -1 ? 1 : 0;
  return revoked;
}

// total_share is the number of valid keypoints across all members as a percent of
// kFullTemplateKeypoints, and it can exceed 100: 1231 valid keypoints give 123100/2463 = 49.
// largest_share is the biggest member's part of that total, or 0 when the total is 0. `set` must
// be non-null.
void judge_enroll_feature(const g3_enroll_features* set, uint32_t* total_share,
                          uint32_t* largest_share, uint32_t* area) {
  int64_t total = 0, largest = 0;
  for (int32_t i = 0; i < set->count; ++i) {
    const int64_t valid = set->features[i]->count - illigel_features(set->features[i]);
    total += valid;
    if (valid > largest) largest = valid;
  }
  *total_share = static_cast<uint32_t>(total * 100 / kFullTemplateKeypoints);
  *largest_share = total > 0 ? static_cast<uint32_t>(largest * 100 / total) : 0;
  *area = static_cast<uint32_t>(g3_enroll_area(set));
}

// Repacks each stored template in place with the easy-mode flag cleared and skips slots with no
// data or a length outside 1..G3_TEMPLATE_CAPACITY; the first unpack or pack failure returns at
// once, leaving earlier slots already rewritten.
int32_t g3api_disable_easy_mode(_verify_init_* record) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("39", "01"));
  if (record == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  const int32_t count = record->count < G3_MAX_TEMPLATES ? record->count : G3_MAX_TEMPLATES;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* data = record->templates != nullptr ? record->templates[i] : nullptr;
    // Without a lengths array every length reads as 0, so every slot is skipped and lengths is
    // never written.
    const int32_t length = record->lengths != nullptr ? record->lengths[i] : 0;
    if (data == nullptr || length <= 0 || length > G3_TEMPLATE_CAPACITY) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("39", "02") "%d,%d", i, length);
      continue;
    }
    g3_enroll_features* set = nullptr;
    uint8_t easy_mode = 0;
    int32_t rc = g3_unpack_enroll_template(&set, data, length, &easy_mode);
    if (rc != G3_OK) {
      G3_API_LOG(G3_LOG_ERROR, G3_CODE("39", "03") "Fail %d", rc);
      g3_free_enroll_feature(set);
      return rc;
    }
    uint8_t* packed = nullptr;
    uint32_t packed_length = 0;
    const uint8_t zero = 0;
    rc = g3_pack_enroll_template(set, &packed, &packed_length, &zero);
    g3_free_enroll_feature(set);
    if (rc != G3_OK) {
      G3_API_LOG(G3_LOG_ERROR, G3_CODE("39", "04") "%d ,Fail", rc);
      KSFree(packed);
      return rc;
    }
    std::memcpy(data, packed, packed_length);
    record->lengths[i] = static_cast<int32_t>(packed_length);
    KSFree(packed);
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("39", "FF"));
  return G3_OK;
}

// Unpacks the template, takes the first frame that extracts as the base set, folds the later
// frames into the base or the template, lets the template learn from the base, appends the base
// and repacks into `templ`, keeping the unpacked easy-mode flag.
int32_t g3api_append_image_into_template(const uint8_t* frames, int32_t width, int32_t height,
                                         int32_t count, uint8_t* templ, int32_t* length) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("31", "01") "%d", count);
  if (frames == nullptr || templ == nullptr || length == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  const ScoreModeScope score_mode;
  g3_enroll_features* set = nullptr;
  uint8_t easy_mode = 0;
  int32_t rc = g3_unpack_enroll_template(&set, templ, *length, &easy_mode);
  if (rc != G3_OK) {
    g3_free_enroll_feature(set);
    return rc;
  }
  G3ByteImage work = width > 0 && height > 0 ? G3AllocByteImage(width, height) : nullptr;
  if (work == nullptr) {
    g3_free_enroll_feature(set);
    return G3_ERR_GENERAL;
  }
  g3_features* base = nullptr;
  int32_t base_index = 0;
  // The first frame that extracts without error becomes the base; if base is still null
  // afterwards, the call reports G3_ERR_BAD_RECORD.
  while (base_index < count && extract_frame(frames, base_index, width, height, work, &base) != 0)
    ++base_index;
  if (base == nullptr) {
    rc = G3_ERR_BAD_RECORD;
  } else {
    rc = fold_frames(frames, base_index, count, width, height, work, &base, &set);
  }
  if (rc == G3_OK) {
    bool learnt = false;
    rc = learn_from(set, base, &learnt);
    if (rc == G3_OK) {
      // The test adds the base's keypoint count to the template's member count; above 63 the base
      // is left out, but the template is still packed.
      if (base->count + set->count <= 63) rc = g3_append_feature(&set, base);
      uint8_t* packed = nullptr;
      uint32_t packed_length = 0;
      if (rc == G3_OK) rc = g3_pack_enroll_template(set, &packed, &packed_length, &easy_mode);
      if (rc == G3_OK) {
        // `templ` and *length change only after a successful pack, so any failure leaves the
        // caller's template as it was.
        std::memcpy(templ, packed, packed_length);
        *length = static_cast<int32_t>(packed_length);
      }
      KSFree(packed);
    }
  }
  g3_free_features(base);
  G3FreeImage(work);
  g3_free_enroll_feature(set);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("31", "FF") "%d", rc);
  return rc;
}

int32_t g3api_evaluate_enroll_quality(const uint8_t* templ, int32_t length, uint32_t* total_share,
                                      uint32_t* largest_share, uint32_t* area) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("45", "01"));
  if (templ == nullptr || total_share == nullptr || largest_share == nullptr || area == nullptr)
    return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  g3_enroll_features* set = nullptr;
  uint8_t easy_mode = 0;
  // The unpacked set is freed even when unpacking fails, and the outputs are written only on
  // success.
  const int32_t rc = g3_unpack_enroll_template(&set, templ, length, &easy_mode);
  if (rc == G3_OK) {
    judge_enroll_feature(set, total_share, largest_share, area);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("45", "03") "%d %d %d", *total_share, *largest_share, *area);
  }
  g3_free_enroll_feature(set);
  return rc;
}

int32_t g3api_set_algo_config(int32_t id, int32_t value) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("46", "01") "%d %d", id, value);
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  switch (id) {
    case G3_CONFIG_DESCRIPTOR_RECOMPUTE:
      g_opt->descriptor_recompute = value;
      return G3_OK;
    case G3_CONFIG_MAX_ENROLL:
      if (value < 1) return G3_ERR_CONTEXT_ID;
      g_init_max_enroll = value;
      return G3_OK;
    case G3_CONFIG_THRESHOLD:
      set_thresholds(static_cast<int16_t>(value));
      return G3_OK;
    case G3_CONFIG_SPARE:
      g_opt->spare_d = value;
      return G3_OK;
    case G3_CONFIG_REDUNDANT_THRESHOLD:
      g_opt->redundant_threshold = value;
      return G3_OK;
    case G3_CONFIG_SECURITY_LEVEL:
      return apply_security_level(value);
    default:
      return G3_ERR_CONTEXT_ID;
  }
}

int32_t g3api_get_algo_config(int32_t id, int32_t* value) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("51", "01") "%d", id);
  if (value == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  switch (id) {
    case G3_CONFIG_DESCRIPTOR_RECOMPUTE: *value = g_opt->descriptor_recompute; return G3_OK;
    case G3_CONFIG_MAX_ENROLL: *value = g_init_max_enroll; return G3_OK;
    case G3_CONFIG_THRESHOLD: *value = g_learning_policy[0]; return G3_OK;
    case G3_CONFIG_SPARE: *value = g_opt->spare_d; return G3_OK;
    case G3_CONFIG_REDUNDANT_THRESHOLD: *value = g_opt->redundant_threshold; return G3_OK;
    // Slot 1 is read back as a signed 16-bit value, so a level stored as -1 (65535 in the slot)
    // reads back as -1.
    case G3_CONFIG_SECURITY_LEVEL: *value = static_cast<int16_t>(g_learning_policy[1]); return G3_OK;
    default: return G3_ERR_CONTEXT_ID;
  }
}

int32_t g3api_get_img_percentage_qty(const uint8_t* image, int32_t width, int32_t height,
                                     int32_t* percentage, uint32_t* score) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("53", "01") "%d %d", width, height);
  if (image == nullptr || percentage == nullptr || score == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  if (width < 1 || height < 1 || width >= 2048 || height >= 2048) return G3_ERR_BAD_PARAMETER;
  const int32_t code = g_opt->border_extend;
  const uint8_t* source = image;
  uint8_t* canvas = nullptr;
  if (code >= 1) {
    // border_extend is read as two decimal digits: 23 adds 2 columns on each side and 3 rows on
    // each end, giving a canvas of (width+4)*(height+6) bytes; the edge generator updates width
    // and height through its pointers.
    const int32_t columns = code / 10, rows = code % 10;
    auto* work = static_cast<int32_t*>(KSAlloc(kEdgeWorkBytes));
    canvas = static_cast<uint8_t*>(
        KSCAlloc(static_cast<uint64_t>(width + 2 * columns) * static_cast<uint64_t>(height + 2 * rows), 1));
    int32_t rc = work == nullptr || canvas == nullptr ? G3_ERR_NO_MEMORY : G3_OK;
    if (rc == G3_OK) {
      // The 7-to-3 generator, with the option's weights, is used when either digit is 3.
      const int32_t edge =
          columns == 3 || rows == 3
              ? MLgenerate_edge_7to3(image, canvas, &width, &height, rows, columns,
                                     g_opt->edge_weights_7to3, work)
              : MLgenerate_edge(image, canvas, &width, &height, rows, columns,
                                VGG_WEIGHT_ZI528_PREDICT_BOUNDARY, work);
      if (edge != 0) rc = G3_ERR_GENERAL;
    }
    KSFree(work);
    if (rc != G3_OK) {
      KSFree(canvas);
      return rc;
    }
    source = canvas;
  }
  // Scaling applies after any border was added: a 200x300 image becomes 363x545.
  const int32_t w = (width * kQualityScale + 512) >> 10, h = (height * kQualityScale + 512) >> 10;
  G3ByteImage resampled = resample_image(source, width, height, w, h);
  KSFree(canvas);
  if (resampled == nullptr) return G3_ERR_NO_MEMORY;
  // The grid has one block per 16 pixels plus one on each axis, so 363x545 gives 23x35 blocks; the
  // score is the detector's return value and the percentage is its kept share.
  mlqty_blocks blocks{};
  *score = static_cast<uint32_t>(MLfinger_detect_three_type_16(
      resampled[0], w, h, w / 16 + 1, h / 16 + 1, VGG_WEIGHT_BLOCK_QTY_ZI528, &blocks));
  *percentage = blocks.kept_percent;
  G3FreeImage(resampled);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("53", "02") "%d %d", *percentage, *score);
  return G3_OK;
}

}  // extern "C"
