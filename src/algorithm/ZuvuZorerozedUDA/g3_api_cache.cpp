// Learning after a verification and the caller's template cache, enrolment
// learning, the wet measure and the block quality of one image.
#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_match.h"
#include "ZuvuZorerozedUDA/g3_api.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "dl_api/dl_api.h"
#include "g3_algorithm_aux.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_table/g3_weights.h"
#include "img_util/img_util.h"

#include <cstring>
#include <memory>

namespace {

// Block-quality region of the sensor types without resampling.
constexpr int32_t kRegionWidth = 108;
constexpr int32_t kRegionHeight = 21;
// Resampling factor of sensor type 35, in 1/1024 before rounding: 5/7.
constexpr int32_t kType35Scale = 5120;
// Entries a cache holds at most (the size of an enrolled set's table).
constexpr int32_t kCacheCapacity = G3_MAX_ENROLL_SETS;

// Each deleter calls the library's own free function for its object, so every return path below,
// including error returns after a partial unpack, releases what it holds.
struct FreeFeatures {
  void operator()(g3_features* set) const { g3_free_features(set); }
};
struct FreeEnroll {
  void operator()(g3_enroll_features* set) const { g3_free_enroll_feature(set); }
};
struct FreeList {
  void operator()(g3_match_detail_list* list) const { g3_free_match_detail_list(list); }
};
struct FreeImage {
  // The deleter receives the row-pointer array itself, so an Image owns the whole byte image from
  // G3AllocByteImage.
  void operator()(unsigned char** image) const { G3FreeImage(image); }
};
struct FreeBlock {
  void operator()(uint8_t* block) const { KSFree(block); }
};
using Features = std::unique_ptr<g3_features, FreeFeatures>;
using EnrollSet = std::unique_ptr<g3_enroll_features, FreeEnroll>;
using DetailList = std::unique_ptr<g3_match_detail_list, FreeList>;
using Image = std::unique_ptr<unsigned char*, FreeImage>;
using Packed = std::unique_ptr<uint8_t, FreeBlock>;

// A row-pointer copy of the caller's pixels, or NULL.
Image copy_pixels(const uint8_t* pixels, int32_t width, int32_t height) {
  // Allocation comes first. The copy runs only when both sides are positive, so a zero or negative
  // size never reaches memcpy. Callers must check the result for NULL.
  Image image(G3AllocByteImage(width, height));
  if (image && width > 0 && height > 0)
    std::memcpy(image.get()[0], pixels, static_cast<size_t>(width) * static_cast<size_t>(height));
  return image;
}

// (v + 512) >> 10 for v > 0, else 0.
int32_t round_scaled(int64_t v) { return v > 0 ? static_cast<int32_t>((v + 512) >> 10) : 0; }

// Packs an enrolled set for a buffer of G3_MAX_TEMPLATE_BYTES: 0 with the
// envelope in *out; the packing error, or G3_ERR_BAD_PARAMETER for an
// envelope that does not fit (*out then empty).
int32_t pack_for_buffer(const g3_enroll_features* set, uint8_t easy_mode, Packed* out,
                        uint32_t* length) {
  // The packer's block goes into *out before rc is checked. That way a block it allocated before
  // failing is still freed by the reset.
  uint8_t* packed = nullptr;
  const int32_t rc = g3_pack_enroll_template(set, &packed, length, &easy_mode);
  out->reset(packed);
  if (rc != G3_OK) {
    out->reset();
    return rc;
  }
  // The limit is checked after packing so that callers can memcpy the envelope into a buffer of
  // G3_MAX_TEMPLATE_BYTES without checking again.
  if (*length > static_cast<uint32_t>(G3_MAX_TEMPLATE_BYTES)) {
    out->reset();
    return G3_ERR_BAD_PARAMETER;
  }
  return G3_OK;
}

// Learns the cache's matching entries into the slot's template and re-packs
// the cache; any failure leaves the cache as it was.
void learn_cache(g3_enroll_features* templ, template_cache* cache, int32_t limit) {
  // An empty cache is not an error. A negative count, a NULL buffer or a length outside
  // 1..G3_MAX_TEMPLATE_BYTES is logged and left untouched.
  if (cache->count == 0) return;
  if (cache->count < 0 || cache->buffer == nullptr || cache->length < 1 ||
      cache->length > G3_MAX_TEMPLATE_BYTES) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("56", "08") "%d %d", cache->count, cache->length);
    return;
  }
  g3_enroll_features* raw = nullptr;
  uint8_t easy_mode = 0;
  const int32_t unpacked = g3_unpack_enroll_template(&raw, cache->buffer, cache->length, &easy_mode);
  // The raw set is wrapped before the result is checked, so a partly unpacked set is freed on
  // failure too.
  EnrollSet cached(raw);
  if (unpacked != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("56", "09") "Fail %d", unpacked);
    return;
  }
  // Once the template's learning_count reaches the limit, nothing is learnt and the cache stays as
  // it was.
  if (templ->learning_count >= limit) return;
  const int32_t learnt = g3_cache_learning(templ, cached.get(), g_opt);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("56", "10") "%d %d", learnt, cached->count);
  // When learning leaves no entries in the cached set, the cache is emptied by zeroing its count
  // and length instead of packing an empty set.
  if (cached->count < 1) {
    cache->count = 0;
    cache->length = 0;
    return;
  }
  Packed packed;
  uint32_t length = 0;
  if (const int32_t rc = pack_for_buffer(cached.get(), easy_mode, &packed, &length); rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("56", "11") "Fail %d", rc);
    return;
  }
  // The length is at most G3_MAX_TEMPLATE_BYTES, because pack_for_buffer rejects anything longer.
  // A failed re-pack returns earlier, so the old envelope survives.
  std::memcpy(cache->buffer, packed.get(), length);
  cache->length = static_cast<int32_t>(length);
  cache->count = cached->count;
}

// The probe of g3api_learning: the stacked frame's features (borrowed) or
// the unpacked probe (owned), with its score.
struct LearningProbe {
  // Points either at g_max_img_feat, which is not owned, or at owned's set. It stays NULL if the
  // stacked frame has no features.
  const g3_features* set = nullptr;
  Features owned;
  int32_t score = 0;
};

// After a second-pass match, the stacked frame and its second-pass score are used. Otherwise the
// caller's packed probe is unpacked and scored with info->score. A missing or empty probe gives
// G3_ERR_EXTRACT.
int32_t learning_probe(const _verify_info_* info, LearningProbe* probe) {
  if (info->second_pass_match != 0) {
    probe->set = g_max_img_feat;
    probe->score = info->second_pass_score;
    return G3_OK;
  }
  if (info->probe == nullptr || info->probe_length < 1) return G3_ERR_EXTRACT;
  g3_features* raw = nullptr;
  const int32_t rc = g3_unpack_verify_template(&raw, info->probe, info->probe_length);
  // Ownership is taken before rc is checked, so a partial set is freed on failure.
  probe->owned.reset(raw);
  if (rc != G3_OK) return rc;
  probe->set = raw;
  probe->score = info->score;
  return G3_OK;
}

}  // namespace

extern "C" {

// Sensor type 23 uses get_wet_percentage and ignores radius and both limits. Other types pass them
// to count_dark_percentage_bias with a fixed 2. Both work on a row-pointer copy of the pixels. Any
// nonzero result maps to G3_ERR_GENERAL.
int32_t g3api_wet_finger_detect(const uint8_t* image, int32_t width, int32_t height,
                                int32_t radius, int32_t level_limit, int32_t deviation_limit,
                                uint32_t* percentage) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("55", "01") "%d %d", width, height);
  if (image == nullptr || percentage == nullptr) return G3_ERR_BAD_PARAMETER;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  const Image copy = copy_pixels(image, width, height);
  if (!copy) return G3_ERR_GENERAL;
  *percentage = 0;
  const int32_t rc =
      g_g3_sensor_type == 23
          ? get_wet_percentage(copy.get(), width, height, percentage)
          : count_dark_percentage_bias(nullptr, copy.get(), width, height, radius, level_limit,
                                       deviation_limit, 2, percentage);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("55", "FF") "%d %u", rc, *percentage);
  return rc == G3_OK ? G3_OK : G3_ERR_GENERAL;
}

// Scores the blocks of a region with the network. *quality is the network's result and
// *kept_percent comes from the block record. Sensor type 35 resamples the whole image to 5/7 of
// each side. Other types take the central 108 x 21 region with 7 x 2 blocks.
int32_t g3api_get_img_qty(const uint8_t* image, int32_t width, int32_t height,
                          int32_t* kept_percent, uint32_t* quality) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("59", "01") "%d %d", width, height);
  if (image == nullptr || kept_percent == nullptr || quality == nullptr)
    return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  Image region;
  int32_t w = kRegionWidth, h = kRegionHeight, across = 7, down = 2;
  if (g_g3_sensor_type == 35) {
    // Example: width 100 gives 100 * 5120 / 7 = 73142, and (73142 + 512) >> 10 = 71. So w = 71,
    // and across = 71 / 16 + 1 = 5 blocks.
    w = round_scaled(int64_t{width} * kType35Scale / 7);
    h = round_scaled(int64_t{height} * kType35Scale / 7);
    // Sides must lie in 1..2047 and both scaled sides must be positive before resampling.
    if (width < 1 || height < 1 || width >= 2048 || height >= 2048 || w < 1 || h < 1)
      return G3_ERR_BAD_PARAMETER;
    across = w / 16 + 1;
    down = h / 16 + 1;
    region.reset(resample_image(image, width, height, w, h));
  } else {
    // The central region is cut in place, so the image must hold it.
    if (width < kRegionWidth || height < kRegionHeight) return G3_ERR_BAD_PARAMETER;
    region = copy_pixels(image, width, height);
    // After the crop, the first row pointer is read as a w x h image with the fixed 108 x 21
    // sizes. A failed copy skips the crop and falls through to the NO_MEMORY check.
    if (region) crop_central_image8_g3(region.get()[0], width, height, w, h);
  }
  // This one check covers a failed copy on the cropping path and a failed resample on the type-35
  // path.
  if (!region) return G3_ERR_NO_MEMORY;
  mlqty_blocks blocks{};
  *quality = static_cast<uint32_t>(MLfinger_detect_three_type_616_16(
      region.get()[0], w, h, across, down, VGG_WEIGHT_BLOCK_QTY_ZI528_ZI616, &blocks));
  *kept_percent = blocks.kept_percent;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("59", "FF") "%d %u", *kept_percent, *quality);
  return G3_OK;
}

// Learns a verified probe into the slot's enrolled template, then writes the re-packed template to
// info->template_out. info->learning must be 2 and the slot must be in range and hold a template.
// Every early return leaves template_updated at 0. Declined learning, whether by score, match gate
// or a g3_learning failure, returns G3_OK with no update.
int32_t g3api_learning(_verify_info_* info, int32_t slot, template_cache* cache,
                       int32_t learning_limit) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("56", "01") "%d", slot);
  if (info == nullptr || info->template_out == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  if (info->learning != 2 || slot < 0 || slot >= G3_MAX_TEMPLATES) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("56", "02") "%d %d", info->learning, slot);
    return G3_ERR_BAD_PARAMETER;
  }
  g3_enroll_db_slot& target = g_g3_enroll_db.slots[slot];
  if (target.features == nullptr) return G3_ERR_NULL_ARGUMENT;
  info->template_updated = 0;

  LearningProbe probe;
  if (const int32_t rc = learning_probe(info, &probe); rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("56", "03") "Fail %d", rc);
    return rc;
  }
  if (probe.set == nullptr) return G3_OK;  // no stacked frame: nothing to learn
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("56", "04") "%d %d", probe.score, g_learning_policy[4]);
  // The probe's score must exceed g_learning_policy[4] before any matching is done.
  if (probe.score <= g_learning_policy[4]) return G3_OK;

  // The detail list is sized to the number of views in the slot's template.
  DetailList list(g3_alloc_match_detail_list(target.features->count));
  if (!list) return G3_ERR_NO_MEMORY;
  int32_t score = 0;
  if (const int32_t rc = g3_match_enroll(target.features, probe.set, list.get(), g_opt, &score);
      rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("56", "05") "Fail %d", rc);
    return G3_ERR_GENERAL;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("56", "06") "%d %d %d", g_nbl, score, list->overlap);
  // Learning goes ahead only when g_nbl is 1 or 3, the match score also exceeds
  // g_learning_policy[4], and the overlap is below learn_overlap_limit.
  if ((g_nbl != 1 && g_nbl != 3) || score <= g_learning_policy[4] ||
      list->overlap >= g_opt->learn_overlap_limit)
    return G3_OK;
  if (const int32_t rc = g3_learning(target.features, list.get(), g_opt); rc != G3_OK) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("56", "07") "%d", rc);
    return G3_OK;
  }

  // Cache learning runs on the already updated template and before packing, so the envelope
  // written below holds both kinds of learning.
  if (cache != nullptr) learn_cache(target.features, cache, learning_limit);

  Packed packed;
  uint32_t length = 0;
  if (const int32_t rc = pack_for_buffer(target.features, target.easy_mode_count, &packed, &length);
      rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("56", "12") "Fail %d", rc);
    return rc;
  }
  std::memcpy(info->template_out, packed.get(), length);
  info->template_length = static_cast<int32_t>(length);
  // Set only after the envelope was copied and its length stored, so a caller that sees 1 has a
  // complete template.
  info->template_updated = 1;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("56", "FF") "%u", length);
  return G3_OK;
}

// Adds the caller's packed probe to the cache. It unpacks the cache, or starts an empty set of
// kCacheCapacity when count is 0. It then lets g3_cache_add insert the probe and packs the set
// back into the caller's buffer. A negative g3_cache_add result is logged and returns G3_OK with
// the cache unchanged.
int32_t g3api_cache_add(template_cache* cache, const _verify_info_* info, int32_t capacity) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("57", "01") "%d", capacity);
  if (cache == nullptr || info == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  if (cache->buffer == nullptr || info->probe == nullptr) return G3_ERR_EXTRACT;
  if (cache->length > G3_MAX_TEMPLATE_BYTES || cache->count < 0 || info->probe_length < 1) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("57", "02") "%d %d %d", cache->length, cache->count,
               info->probe_length);
    return G3_ERR_CACHE_RECORD;
  }
  // A capacity above the size of an enrolled set's table is refused before anything is unpacked.
  if (capacity > kCacheCapacity) return G3_ERR_BAD_PARAMETER;

  EnrollSet cached;
  uint8_t easy_mode = 0;
  // With a count of 0 the buffer's old bytes are ignored and easy_mode stays 0 for the new
  // envelope.
  if (cache->count > 0) {
    g3_enroll_features* raw = nullptr;
    const int32_t rc = g3_unpack_enroll_template(&raw, cache->buffer, cache->length, &easy_mode);
    cached.reset(raw);
    if (rc != G3_OK) {
      G3_API_LOG(G3_LOG_ERROR, G3_CODE("57", "03") "Fail %d", rc);
      return rc;
    }
  } else {
    cached.reset(g3_alloc_enroll_feature(kCacheCapacity));
    if (!cached) return G3_ERR_NO_MEMORY;
  }
  g3_features* raw_probe = nullptr;
  const int32_t unpacked = g3_unpack_verify_template(&raw_probe, info->probe, info->probe_length);
  const Features probe(raw_probe);
  if (unpacked != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("57", "04") "Fail %d", unpacked);
    return unpacked;
  }
  if (const int32_t rc = g3_cache_add(cached.get(), capacity, probe.get(), g_opt); rc < 0) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("57", "05") "Fail %d", rc);
    return G3_OK;
  }
  Packed packed;
  uint32_t length = 0;
  if (const int32_t rc = pack_for_buffer(cached.get(), easy_mode, &packed, &length); rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("57", "06") "Fail %d", rc);
    return rc;
  }
  std::memcpy(cache->buffer, packed.get(), length);
  cache->length = static_cast<int32_t>(length);
  cache->count = cached->count;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("57", "FF") "%d %d", cache->count, cache->length);
  return G3_OK;
}

// Clears the stacked image information kept across frames while the finger was on.
void g3api_finger_off(void) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("60", "01"));
  clear_stack_img_info();
}

// Adds an image to an enrolment while learning. It extracts the image and reports G3_BAD_IMAGE
// with the last percentage when there are 10 keypoints or fewer. Before a template exists, each
// view is added. Afterwards a view is added only if it matches a clone of the template with some
// overlap below area_gain_threshold. Either way the result is G3_ENROLL_ACCEPTED.
int32_t g3api_enroll_learning(const uint8_t* image, int32_t width, int32_t height,
                              _enroll_context_* context, int32_t* percentage,
                              int32_t* engine_value) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("70", "01"));
  if (image == nullptr || context == nullptr || percentage == nullptr || engine_value == nullptr)
    return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  if (context->magic != G3_ENROLL_CONTEXT_MAGIC) return G3_ERR_BAD_FORMAT;
  g3_enroll_environment* env = context->environment;
  if (env == nullptr) return G3_ENROLL_NOT_ACCEPTING;  // the template was taken

  g3_features* raw = nullptr;
  const int32_t extracted = extract_image(image, width, height, &raw);
  const Features set(raw);
  if (extracted != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("70", "02") "Fail %d", extracted);
    return extracted;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("70", "03") "%d", set->count);
  if (set->count <= 10) {
    *percentage = g_last_percentage;
    return G3_BAD_IMAGE;
  }

  int32_t saved_mode = 0;
  if (env->template_features == nullptr) {
    // Cross-test phase: there is no template to compare with yet.
    const int32_t n = add_view(set.get(), context, engine_value, &saved_mode);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("70", "04") "%d", n);
    return G3_ENROLL_ACCEPTED;
  }
  // The matcher gets a clone, so the environment's own template is not the set handed to
  // g3_match_enroll.
  const EnrollSet clone(g3_clone_enroll_feature(env->template_features));
  if (!clone) return G3_ERR_NO_MEMORY;
  const DetailList list(g3_alloc_match_detail_list(clone->count));
  if (!list) return G3_ERR_NO_MEMORY;
  int32_t score = 0;
  const int32_t matched = g3_match_enroll(clone.get(), set.get(), list.get(), g_opt, &score);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("70", "05") "%d %d %d", matched, score, list->overlap);
  // Example: with area_gain_threshold 60, an overlap of 40 adds the view. An overlap of 0 or 70
  // does not.
  if (matched == G3_OK && list->overlap != 0 && list->overlap < g_opt->area_gain_threshold) {
    const int32_t n = add_view(set.get(), context, engine_value, &saved_mode);
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("70", "06") "%d", n);
  }
  return G3_ENROLL_ACCEPTED;
}

}  // extern "C"
