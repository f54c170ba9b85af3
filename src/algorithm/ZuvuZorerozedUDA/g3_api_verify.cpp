// Verification operations: loading templates, extracting and packing the
// probe (with the optional frame stack), comparing, learning and the match
// order, and the verify queues.
#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_geometry.h"
#include "G3Matcher/kernel/g3_match.h"
#include "ZuvuZorerozedUDA/g3_api.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "g3_extract/g3_extract.h"
#include "g3_sensor_config/g3_option.h"
#include "spd_mask/spd_mask.h"

#include <algorithm>
#include <cstring>

namespace {

// Size of the image that started the frame stack.
int32_t g_stack_width = 0;
// Together with the width above, this pair is the size stored by stack_img_extraction.
// clear_stack_img_info sets both back to 0, so a zero pair means no frame stack is open.
int32_t g_stack_height = 0;

// These are the four log messages pack_probe writes on its four failures: compression, capacity,
// length and envelope. They let one packing routine serve both the primary probe and the stacked
// second feature, each with its own codes.
struct PackCodes {
  const char *compress, *capacity, *length, *envelope;
};

// Packs a feature set as a probe into `out` (capacity bytes).
int32_t pack_probe(const g3_features* set, uint8_t* out, int32_t capacity, int32_t* out_length,
                   const PackCodes& codes) {
  // g3_compress_feature allocates the record. It belongs to this function and is released with
  // KSFree on every way out, failure included.
  uint8_t* record = nullptr;
  int32_t length = 0;
  if (g3_compress_feature(set, &record, &length, g_opt) != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, "%s", codes.compress);
    KSFree(record);
    *out_length = 0;
    return G3_ERR_BAD_FORMAT;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("23", "05") "%d %d", length, capacity);
  int32_t rc = G3_OK;
  // The length starts as the raw record length. g3api_encrypt_feature enciphers the record in
  // place and rewrites this value to the enveloped length, which is what gets copied out.
  auto enveloped = static_cast<uint32_t>(length);
  // The sum is done in 64 bits so a length near INT32_MAX cannot wrap. A record passes only when
  // its length plus G3_ENVELOPE_OVERHEAD fits in the caller's capacity. This capacity check runs
  // before the length check, so a record that breaks both reports the capacity error.
  if (int64_t{length} + G3_ENVELOPE_OVERHEAD > capacity) {
    G3_API_LOG(G3_LOG_ERROR, "%s", codes.capacity);
    *out_length = 0;
    rc = G3_ERR_BAD_PARAMETER;
  } else if (length < 1 || length > G3_MAX_PROBE_BYTES) {
    G3_API_LOG(G3_LOG_ERROR, "%s", codes.length);
    rc = G3_ERR_BAD_LENGTH;
  } else if (g3api_encrypt_feature(record, &enveloped, 0) != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, "%s", codes.envelope);
    rc = G3_ERR_NO_MEMORY;
  } else {
    std::memcpy(out, record, enveloped);
    *out_length = static_cast<int32_t>(enveloped);
  }
  KSFree(record);
  return rc;
}

// Keeps a pixelwise maximum of successive frames in g_max_img and re-extracts g_max_img_feat from
// it after every merge. The first frame of a stack is only cloned. Stacked features, and so a
// second feature, exist only once a second frame of the same size has been merged.
int32_t stack_img_extraction(_extract_info* info, G3ByteImage image) {
  G3_API_LOG(G3_LOG_TRACE, "9923A01==>%d", info->stack_continue);
  const bool same_size = info->width == g_stack_width && info->height == g_stack_height;
  // There are three cases. stack_continue 0 always starts over. A continuing frame whose size
  // differs from the open stack also starts over. A continuing frame with the same size is merged.
  // A continuing frame with no open stack only clears state, and that frame does not start a
  // stack.
  if (info->stack_continue == 0 || (g_max_img != nullptr && !same_size)) {
    // A new stack; a frame of another size also starts one.
    clear_stack_img_info();
    // The frame is cloned because g3api_extract_feature frees its image right after this call
    // returns, while the stack must outlive it.
    g_max_img = g3_clone_image(image, info->width, info->height);
    if (g_max_img == nullptr) {
      G3_API_LOG(G3_LOG_ERROR, G3_CODE("23", "09") "Fail");
      return G3_ERR_EXTRACT;
    }
    // The size is recorded only after the clone succeeds. A failed clone therefore leaves the pair
    // at the zeros that clear_stack_img_info wrote.
    g_stack_width = info->width;
    g_stack_height = info->height;
  } else if (g_max_img != nullptr) {
    // The pixel count is multiplied in size_t so large frames cannot overflow int. Merging keeps
    // the larger value per pixel: 40 then 90 gives 90, and a later 60 leaves 90.
    const size_t n = static_cast<size_t>(info->width) * static_cast<size_t>(info->height);
    for (size_t i = 0; i < n; ++i) g_max_img[0][i] = std::max(g_max_img[0][i], image[0][i]);
    // The old feature set is freed and the pointer nulled before re-extracting, so a failed
    // extraction never leaves g_max_img_feat pointing at freed memory.
    g3_free_features(g_max_img_feat);
    g_max_img_feat = nullptr;
    if (g3_extract(g_max_img, info->width, info->height, &g_max_img_feat, g_opt) != 0) {
      G3_API_LOG(G3_LOG_ERROR, G3_CODE("23", "09") "Fail");
      return G3_ERR_EXTRACT;
    }
    G3_API_LOG(G3_LOG_TRACE, "9923A02==>%d %d", g_max_img_feat->count, g_max_img_feat->quality);
  } else {
    clear_stack_img_info();
  }
  // The merged image is exported using the stored size. Whenever g_max_img survives to this point,
  // that size equals the current frame's size.
  if (g_max_img != nullptr && info->stack_image != nullptr)
    std::memcpy(info->stack_image, g_max_img[0],
                static_cast<size_t>(g_stack_width) * static_cast<size_t>(g_stack_height));
  // The second feature is packed only once stacked features exist. On the first frame of a stack
  // this returns G3_OK without touching second_feature_length.
  if (info->second_feature_enable != 0 && g_max_img_feat != nullptr &&
      info->second_feature != nullptr)
    return pack_probe(g_max_img_feat, info->second_feature, info->feature_capacity,
                      &info->second_feature_length,
                      {G3_CODE("23", "10") "Fail", "992311=>Fail!", G3_CODE("23", "12") "Fail",
                       G3_CODE("23", "13") "Fail"});
  return G3_OK;
}

// The order is usable when its first `count` entries name the slots 0..count-1.
bool order_covers(int32_t count) {
  // The seen array holds G3_MAX_TEMPLATES flags, so count must not exceed that. g3api_verify_init
  // rejects larger counts before calling here.
  bool seen[G3_MAX_TEMPLATES] = {};
  for (int32_t i = 0; i < count; ++i) {
    const int32_t s = g_match_index_array[i];
    // For count 3, the order [2,0,1] passes. [0,0,1] fails on the duplicate 0, and [0,3,1] fails
    // because 3 is out of range. Entries past count are never examined.
    if (s < 0 || s >= count || seen[s]) return false;
    seen[s] = true;
  }
  return true;
}

void reset_order() {
  // Every entry is reset, not just the first count, so slots beyond the loaded templates also hold
  // their own index.
  for (int32_t i = 0; i < G3_MAX_TEMPLATES; ++i) g_match_index_array[i] = i;
}

// The best slot of one pass and the largest score it saw (0 before the
// first comparison). A slot reaching the threshold is the best when it
// scores above every earlier slot of the pass, so the first one compared
// qualifies with any score, 0 included.
struct Outcome {
  // A value of -1 means no slot of this pass reached the threshold.
  int32_t best_slot = -1;
  int32_t best_score = 0;
  // This flag separates "nothing compared yet" from a real score of 0. Without it, the first-slot
  // rule described above could not hold.
  bool compared = false;

  void add(int32_t slot, int32_t score, int32_t threshold) {
    // Take threshold 50 with scores 30 (slot 2), 60 (slot 0), 55 (slot 1). Slot 2 fails the
    // threshold. Slot 0 qualifies and beats 30, so it becomes best. Slot 1 qualifies but 55 is not
    // above 60, so slot 0 stays best.
    if (score >= threshold && (!compared || score > best_score)) best_slot = slot;
    // best_score tracks the maximum over every compared slot, qualifying or not. In the example
    // above it ends at 60, which g3api_verify stores as the pass's best score.
    best_score = compared ? std::max(best_score, score) : score;
    compared = true;
  }
};

}  // namespace

extern "C" {

// Both pointers are nulled after being freed, so a second call does not free them again. The
// stored size is zeroed, which makes the next stacked frame start a new stack.
void clear_stack_img_info(void) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("58", "01"));
  G3FreeImage(g_max_img);
  g_max_img = nullptr;
  g3_free_features(g_max_img_feat);
  g_max_img_feat = nullptr;
  g_stack_width = g_stack_height = 0;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("58", "FF"));
}

void g3api_clear_enroll_db(void) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("15", "01"));
  // Only the first loaded_count slots are freed. loaded_count, template_count and the match order
  // are left as they are.
  for (int32_t i = 0; i < g_g3_enroll_db.loaded_count && i < G3_MAX_TEMPLATES; ++i) {
    g3_enroll_db_slot& slot = g_g3_enroll_db.slots[i];
    g3_free_enroll_feature(slot.features);
    slot.features = nullptr;
    slot.reserved = 0;
    slot.easy_mode_count = 0;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("15", "FF"));
}

// Requires the READY state. Each template is decoded into its own slot. A bad template is skipped,
// which leaves its slot empty, and g3api_verify passes over empty slots. Only out-of-memory aborts
// the load, clearing every slot and leaving the state READY. Any other outcome moves the state to
// VERIFYING, even when no template loaded.
int32_t g3api_verify_init(_verify_init_* record) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("18", "01"));
  if (record == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_g3_algo_api_state != G3_STATE_READY) return G3_ERR_WRONG_STATE;
  // This check comes before the clear, so a rejected call leaves the previous templates loaded.
  if (record->count > G3_MAX_TEMPLATES) return G3_ERR_TOO_MANY_TEMPLATES;
  g3api_clear_enroll_db();
  // A negative count is treated as zero templates.
  const int32_t count = std::max(record->count, 0);
  // A match order restored from decision data is kept when the template count is unchanged and the
  // order is a permutation of 0..count-1. Otherwise the order goes back to identity. For example,
  // count 3 with [2,0,1] stays; a new count of 4 resets the order to 0,1,2,3,….
  if (count != g_g3_enroll_db.template_count || !order_covers(count)) {
    g_g3_enroll_db.template_count = count;
    reset_order();
  }
  // Slots beyond the count are cleared by the next clear only when loaded.
  g_g3_enroll_db.loaded_count = count;
  for (int32_t i = 0; i < count; ++i) {
    g3_enroll_db_slot& slot = g_g3_enroll_db.slots[i];
    // A missing templates array counts as null data for every slot, and a missing lengths array as
    // length 0.
    const uint8_t* data = record->templates != nullptr ? record->templates[i] : nullptr;
    const int32_t length = record->lengths != nullptr ? record->lengths[i] : 0;
    if (data == nullptr || length > G3_MAX_TEMPLATE_BYTES) {
      G3_API_LOG(G3_LOG_ERROR, G3_CODE("18", "02") "%d,%d", i, length);
      continue;
    }
    g3_enroll_features* set = nullptr;
    // The easy-mode counter is written straight into the slot. It is later packed back with the
    // template when the template learns.
    const int32_t rc = g3_unpack_enroll_template(&set, data, length, &slot.easy_mode_count);
    if (rc == G3_ERR_NO_MEMORY) {
      G3_API_LOG(G3_LOG_ERROR, G3_CODE("18", "03") "Fail %d", i);
      g3_free_enroll_feature(set);
      g3api_clear_enroll_db();
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("18", "FE") "%d", rc);
      return G3_ERR_NO_MEMORY;
    }
    // On any other decode failure the slot stays empty and its easy-mode counter is reset.
    // Unpacking may have filled the set or the counter before failing, which is why both are
    // cleaned up here.
    if (rc != G3_OK) {
      g3_free_enroll_feature(set);
      slot.easy_mode_count = 0;
      continue;
    }
    slot.features = set;
  }
  g_g3_algo_api_state = G3_STATE_VERIFYING;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("18", "FF"));
  return G3_OK;
}

// The caller's pixels are copied into a working image, features are extracted and then packed with
// the verify key into info->feature. With stack_enable exactly 1, a successful pack also feeds the
// frame into the stack. Needs g_opt, which exists once options are set up.
int32_t g3api_extract_feature(_extract_info* info) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("23", "01"));
  if (info == nullptr || info->image == nullptr || info->feature == nullptr)
    return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  G3ByteImage image = G3AllocByteImage(info->width, info->height);
  if (image == nullptr) return G3_ERR_GENERAL;
  // With a non-positive width or height, nothing is copied, but extraction still runs on the
  // allocated image.
  if (info->width > 0 && info->height > 0)
    std::memcpy(image[0], info->image,
                static_cast<size_t>(info->width) * static_cast<size_t>(info->height));
  G3_API_LOG(G3_LOG_TRACE, "992301s1==>%d %d %d %d", info->width, info->height,
             g_opt->resample_scale, g_opt->border_extend);
  g3_features* probe = nullptr;
  const int32_t extracted = g3_extract(image, info->width, info->height, &probe, g_opt);
  int32_t rc = G3_OK;
  // This option and sensor combination requires one exact frame size; any other size is rejected.
  // The check runs after extraction and takes precedence over an extraction failure.
  if (g_g3_sensor_type == 23 && g_opt->resample_scale == 1330 && g_opt->border_extend == 0 &&
      (info->width != 151 || info->height != 38)) {
    G3_API_LOG(G3_LOG_ERROR, "992301s2==>SRZ para setting error");
    rc = G3_ERR_BAD_PARAMETER;
  } else if (extracted != 0) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("23", "02") "Fail");
    rc = G3_ERR_EXTRACT;
  } else {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("23", "03") "%d %d", probe->count, probe->quality);
    rc = pack_probe(probe, info->feature, info->feature_capacity, &info->feature_length,
                    {G3_CODE("23", "04") "Fail", "992306=>Fail!", G3_CODE("23", "07") "Fail",
                     G3_CODE("23", "08") "Fail"});
    if (rc == G3_OK && info->stack_enable == 1) rc = stack_img_extraction(info, image);
  }
  // The working image and probe are freed on every path. The stack keeps its own clone of the
  // frame.
  G3FreeImage(image);
  g3_free_features(probe);
  if (rc == G3_OK) G3_API_LOG(G3_LOG_TRACE, G3_CODE("23", "FF"));
  return rc;
}

// Matches the probe against one enrolled template, adjusts the score, then may learn the probe
// into the template. The score is written before learning, so only an allocation, match or
// learning failure leaves it unset. updated is cleared first, so every error path reports no
// change.
int32_t g3_verify_one_finger(g3_features* probe, g3_enroll_features* templ, int32_t* updated,
                             int32_t learning, int32_t* score) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("19", "01"));
  *updated = 0;
  // The detail list is sized by the template's count. It is filled by g3_match_enroll and then
  // consumed by g3_learning.
  g3_match_detail_list* list = g3_alloc_match_detail_list(templ->count);
  if (list == nullptr) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("19", "FE") "Failed");
    return G3_ERR_NO_MEMORY;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("19", "02") "%d %d %d %d %d", templ->learning_count,
             templ->count, probe->count, probe->count * 92 + 64, g_learning_policy[5]);
  int32_t s = 0;
  int32_t rc = g3_match_enroll(templ, probe, list, g_opt, &s);
  if (rc != 0) {
    g3_free_match_detail_list(list);
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("19", "FE") "Failed");
    return rc;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("19", "03") "%d %d %d", s, g_learning_policy[0],
             g_learning_policy[1]);
  // When wet_to_normal or this resample setting is active, an overlap below enhanced_min_overlap
  // forces the score to 0, so such a probe cannot match this template.
  if ((g_opt->wet_to_normal == 1 || g_opt->resample_scale == 1330) &&
      list->overlap < g_opt->enhanced_min_overlap) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("19", "04") "%d %d %d %d", s, list->overlap,
               g_opt->enhanced_min_overlap, g_opt->resample_scale);
    s = 0;
  }
  // Normalization uses policy word 0 as its reference. This is the same word g3api_verify uses as
  // the match threshold.
  if (g_opt->score_normalize == 1)
    s = g3_normalize_score(s, g_learning_policy[0], g_opt->score_norm_point);
  *score = s;
  // Learning needs all of these at once: global learning on, an overlap below learn_overlap_limit,
  // a request from the caller, g_nbl equal to 1 or 3, and the adjusted score above policy word 4.
  if (g_learning > 0 && list->overlap < g_opt->learn_overlap_limit && learning == 1 &&
      (g_nbl == 1 || g_nbl == 3) && s > g_learning_policy[4]) {
    int32_t size = 0;
    // Passing a null output only measures the compressed size. Learning goes ahead only while that
    // size is below template_size_limit. A failed size query skips learning and still returns
    // G3_OK.
    const int32_t sized = g3_compress_enroll_feature(templ, nullptr, &size, g_opt);
    if (sized == G3_OK && size < g_opt->template_size_limit) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("19", "05") "%d %d %d %d", g_nbl, g_learning_policy[2],
                 size, list->overlap);
      rc = g3_learning(templ, list, g_opt);
      if (rc == G3_OK) {
        *updated = 1;
      } else if (rc == G3_ERR_NOTHING_LEARNT) {
        // No view reached the learning threshold: the template is unchanged
        // and the comparison's decision stands.
        G3_API_LOG(G3_LOG_ERROR, G3_CODE("19", "06") "%d ,Fail", rc);
      } else {
        G3_API_LOG(G3_LOG_ERROR, G3_CODE("19", "06") "%d ,Fail", rc);
        g3_free_match_detail_list(list);
        G3_API_LOG(G3_LOG_ERROR, G3_CODE("19", "FE") "Failed");
        return rc;
      }
    }
  }
  g3_free_match_detail_list(list);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("19", "FF") "%d", s);
  return G3_OK;
}

// Moves slot to the front and keeps the others in their relative order. For example, [0,1,2,3]
// with slot 2 becomes [2,0,1,3]. It returns unchanged when slot is already first, when slot
// exceeds count, or when slot is not among the first min(count, G3_MAX_TEMPLATES) entries.
void SortMatchingIndex(int32_t* order, int32_t count, int32_t slot) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("05", "01"));
  if (slot > count || order[0] == slot) return;
  const int32_t n = std::min(count, G3_MAX_TEMPLATES);
  int32_t* end = order + n;
  int32_t* at = std::find(order, end, slot);
  if (at == end) return;
  std::rotate(order, at, at + 1);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("05", "FF"));
}

g3_verify_queue* alloc_queue_list(void) {
  // One queue is allocated per template slot, indexed like the enroll database.
  auto* list = static_cast<g3_verify_queue*>(KSCAlloc(G3_MAX_TEMPLATES, sizeof(g3_verify_queue)));
  if (list == nullptr) return nullptr;
  for (int i = 0; i < G3_MAX_TEMPLATES; ++i) {
    list[i].entries =
        static_cast<g3_features**>(KSCAlloc(G3_QUEUE_DEPTH, sizeof(g3_features*)));
    // If any entry array fails to allocate, the arrays already made and the list are freed, so the
    // caller gets either a full list or null.
    if (list[i].entries == nullptr) {
      for (int j = 0; j < i; ++j) KSFree(list[j].entries);
      KSFree(list);
      return nullptr;
    }
  }
  return list;
}

// Frees every held feature set and the entry array itself. Afterwards entries is null, so
// add_queue refuses this queue until it is rebuilt.
int32_t clean_queue(g3_verify_queue* queue) {
  if (queue == nullptr) return G3_ERR_BAD_PARAMETER;
  for (int32_t i = 0; queue->entries != nullptr && i < queue->count; ++i)
    g3_free_features(queue->entries[i]);
  KSFree(queue->entries);
  queue->entries = nullptr;
  queue->count = 0;
  return G3_OK;
}

void free_queue_list(g3_verify_queue* list) {
  if (list == nullptr) return;
  for (int i = 0; i < G3_MAX_TEMPLATES; ++i) clean_queue(&list[i]);
  KSFree(list);
}

// Keeps the newest G3_QUEUE_DEPTH clones in arrival order. With depth 3 and [a,b,c], adding d
// frees a, shifts the rest to [b,c] with count 2, and stores d, giving [b,c,d].
int32_t add_queue(g3_verify_queue* queue, const g3_features* features) {
  if (queue == nullptr || features == nullptr || queue->entries == nullptr)
    return G3_ERR_BAD_PARAMETER;
  // The clone is made before the queue changes, so a failed clone leaves the queue as it was.
  g3_features* copy = g3_clone_features(features);
  if (copy == nullptr) return G3_ERR_GENERAL;
  if (queue->count >= G3_QUEUE_DEPTH) {
    g3_free_features(queue->entries[0]);
    std::copy(queue->entries + 1, queue->entries + G3_QUEUE_DEPTH, queue->entries);
    queue->count = G3_QUEUE_DEPTH - 1;
  }
  queue->entries[queue->count++] = copy;
  return G3_OK;
}

// Compares the probe with every queued feature set, slot 0 first and oldest entry first. The first
// score above 399 fills slot and score and stops the search. When nothing qualifies, or no queue
// list exists, it returns G3_OK and leaves both outputs as the caller set them.
int32_t queue_match(const g3_features* probe, int32_t* slot, int32_t* score) {
  if (probe == nullptr) return G3_ERR_BAD_PARAMETER;
  if (g_queue_list == nullptr) return G3_OK;
  for (int32_t q = 0; q < G3_MAX_TEMPLATES; ++q)
    for (int32_t i = 0; i < g_queue_list[q].count; ++i) {
      // Each comparison gets a fresh clone of the probe, so whatever g3_match does to its second
      // argument does not carry into the next comparison.
      g3_features* copy = g3_clone_features(probe);
      if (copy == nullptr) return G3_ERR_NO_MEMORY;
      g3_match_detail detail{};
      int32_t s = 0;
      const int32_t rc = g3_match(g_queue_list[q].entries[i], copy, g_opt, &detail, &s);
      g3_free_match_detail(&detail);
      g3_free_features(copy);
      // Any match error is reported as G3_ERR_NO_MEMORY.
      if (rc != 0) return G3_ERR_NO_MEMORY;
      if (s > 399) {
        *slot = q;
        *score = s;
        return G3_OK;
      }
    }
  return G3_OK;
}

// Requires the VERIFYING state. The probe is unpacked, then the fixed-pattern reference and SPD
// mask are applied. It is matched in up to two passes: the probe itself, then the stacked
// features. Each pass walks slots in match order, and the first pass with a qualifying slot ends
// the search. If there is no match, the queues are tried. A match with learning repacks the
// matched template into template_out.
int32_t g3api_verify(_verify_info_* info) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "01"));
  if (info == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_g3_algo_api_state != G3_STATE_VERIFYING) return G3_ERR_WRONG_STATE;
  info->second_pass_match = 0;

  int32_t result = G3_NO_MATCH;
  bool any_updated = false;
  int32_t queue_slot = -1, queue_score = 0;
  int32_t pass_best[2] = {0, 0};
  int32_t matched = -1;
  int32_t matched_pass = -1;
  g3_features* probe = nullptr;

  // Clears the outputs, frees the probe and returns G3_NO_MATCH. The failing code only reaches the
  // log.
  const auto fail = [&](int32_t code) {
    info->template_length = 0;
    info->score = 0;
    info->matched_index = -1;
    info->template_updated = 0;
    g3_free_features(probe);
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("20", "FE") "%d", code);
    return G3_NO_MATCH;
  };

  // A bad argument skips matching but still runs the reporting below. The result stays
  // G3_NO_MATCH, or becomes the unpack error, and the scores come out as 0.
  bool compare = true;
  if (info->probe == nullptr) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("20", "02") "NULL");
    compare = false;
  } else if (info->try_index < -1 || info->try_index > 4) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("20", "03") "%d", info->try_index);
    compare = false;
  } else if (const int32_t rc = g3_unpack_verify_template(&probe, info->probe, info->probe_length);
             rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("20", "04") "%d, Fail", rc);
    g3_free_features(probe);
    probe = nullptr;
    result = rc;
    compare = false;
  }

  if (compare) {
    // The previous probe is compared with this one, and the share is only logged. This probe then
    // replaces the reference for the next call.
    if (g_fixed_pattern_enable != 0) {
      if (g_fixed_pattern_ref != nullptr) {
        int32_t share = 0;
        (void)g3_fix_pattern_finder(g_fixed_pattern_ref, probe, g_opt, &share);
        G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "05") "%d", share);
      }
      g3_free_features(g_fixed_pattern_ref);
      g_fixed_pattern_ref = g3_clone_features(probe);
    }
    if (g_spd_info != nullptr) {
      // Features under the SPD mask are removed from the probe before any comparison.
      const int32_t revoked = g3_revoke_features_by_spd_mask(
          g_spd_info->mask_image, g_spd_info->mask_width, g_spd_info->mask_height, probe);
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "06") "%d", revoked);
    }
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "09") "%d %d %d", g_learning_policy[5],
               g_verify_queue_alloc, g_verify_queue_enable);
    g3_revise_response(probe, g_opt);

    // A second pass runs only when extra_pass is positive. It uses the stacked features, and it is
    // skipped when none exist.
    const int32_t passes = info->extra_pass > 0 ? 2 : 1;
    for (int32_t pass = 0; pass < passes && matched < 0; ++pass) {
      g3_features* subject = pass == 0 ? probe : g_max_img_feat;
      if (subject == nullptr) {
        G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "09a"));
        continue;
      }
      Outcome best;
      // i walks positions in the match order, while s is the slot at that position. Every compared
      // slot goes through g3_verify_one_finger with the caller's learning flag, so several
      // templates can learn during one pass.
      for (int32_t i = 0; i < g_g3_enroll_db.loaded_count && i < G3_MAX_TEMPLATES; ++i) {
        const int32_t s = g_match_index_array[i];
        g3_enroll_features* templ = g_g3_enroll_db.slots[s].features;
        if (templ == nullptr) {
          G3_API_LOG(G3_LOG_ERROR, G3_CODE("20", "10") "Fail");
          continue;
        }
        if (info->try_index != -1 && s != info->try_index) {
          G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "11") "%d %d", i, info->try_index);
          continue;
        }
        int32_t updated = 0, score = 0;
        const int32_t rc = g3_verify_one_finger(subject, templ, &updated, info->learning, &score);
        // A comparison error ends verification at once through fail, which reports no match.
        if (rc != G3_OK) return fail(rc);
        if (updated != 0) any_updated = true;
        best.add(s, score, g_learning_policy[0]);
        // A score of at least three times match_threshold ends the pass early. For example, with
        // threshold 40, a score of 120 means the later slots in the order are never compared.
        if (score >= 3 * g_opt->match_threshold) break;
      }
      // The pass's highest score is kept even when no slot qualified, so a non-match still reports
      // a score.
      pass_best[pass] = best.best_score;
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "11a") "%d %d %d", best.best_slot,
                 g_verify_queue_enable, info->extra_pass);
      if (best.best_slot >= 0) {
        if (g_verify_queue_enable != 0 && g_queue_list != nullptr) {
          const int32_t rc = add_queue(&g_queue_list[best.best_slot], subject);
          G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "20") "%d %d", best.best_slot, rc);
        }
        // Moving the winner to the front makes the next verify try it first. The order is carried
        // between sessions in the decision data.
        SortMatchingIndex(g_match_index_array, g_g3_enroll_db.loaded_count, best.best_slot);
        matched = best.best_slot;
        matched_pass = pass;
      } else if (g_verify_queue_enable != 0 && info->extra_pass > 0) {
        int32_t slot = -1, score = 0;
        const int32_t rc = queue_match(subject, &slot, &score);
        G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "21") "%d %d %d", rc, slot, score);
        if (slot >= 0 && g_queue_list != nullptr) {
          const int32_t added = add_queue(&g_queue_list[slot], subject);
          G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "22") "%d %d %d %d", added, slot, score, pass);
          queue_slot = slot;
          queue_score = score;
        }
      }
    }
  }

  info->template_updated = any_updated ? 1 : 0;
  if (matched >= 0) {
    result = G3_OK;
    info->matched_index = matched;
    info->second_pass_match = matched_pass == 1 ? 1 : 0;
    // The reported score is the first pass's best, even when the match came from the second pass.
    // The second pass's score is reported separately below.
    info->score = pass_best[0];
  } else {
    info->matched_index = queue_slot;
    // A queue hit above 399 maps to match_threshold + queue_score - 400. With threshold 45 and
    // queue score 420, that gives 65. The result still stays G3_NO_MATCH.
    info->score =
        queue_slot >= 0 ? g_opt->match_threshold + queue_score - 400 : pass_best[0];
  }
  info->queue_index = queue_slot;
  info->second_pass_score = pass_best[1];
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "16") "%d %d %d %d %d", result, info->score,
             info->matched_index, info->template_updated, info->queue_index);
  g3_free_features(probe);

  // The matched slot's template is repacked with its easy-mode counter so the caller can store the
  // learnt version.
  if (matched >= 0 && any_updated) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "17") "%d", matched);
    g3_enroll_db_slot& slot = g_g3_enroll_db.slots[matched];
    uint8_t* packed = nullptr;
    uint32_t length = 0;
    const int32_t rc = g3_pack_enroll_template(slot.features, &packed, &length,
                                               &slot.easy_mode_count);
    // The template is copied out only when it fits G3_MAX_TEMPLATE_BYTES and an output buffer was
    // given. Otherwise the outputs are cleared, and the result already computed is returned
    // unchanged.
    if (rc == G3_OK && length <= static_cast<uint32_t>(G3_MAX_TEMPLATE_BYTES) &&
        info->template_out != nullptr) {
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "19") "%u", length);
      std::memcpy(info->template_out, packed, length);
      info->template_length = static_cast<int32_t>(length);
      KSFree(packed);
      G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "FF") "%d", result);
      return result;
    }
    KSFree(packed);
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("20", "18") "%d ,Fail", rc);
    info->template_length = 0;
    info->score = 0;
    info->matched_index = -1;
    info->template_updated = 0;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "FE") "%d", result);
    return result;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("20", "FF") "%d", result);
  return result;
}

int32_t g3api_verify_uninit(void) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("21", "01"));
  // Only the enrolled templates are released. The queues, the frame stack and the match order are
  // left as they are.
  if (g_g3_algo_api_state != G3_STATE_VERIFYING) return G3_ERR_WRONG_STATE;
  g3api_clear_enroll_db();
  g_g3_algo_api_state = G3_STATE_READY;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("21", "FF"));
  return G3_OK;
}

}  // extern "C"
