// Feature sets, enrolled templates and match details: allocation, copies,
// queries.
#include "g3_lib/g3_features.h"

#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"

#include <cstddef>
#include <cstring>

namespace {

// The keypoint table starts at the first suitably aligned byte after the
// header.
constexpr size_t kFeatureHeader =
    (sizeof(g3_features) + alignof(g3_keypoint) - 1) / alignof(g3_keypoint) * alignof(g3_keypoint);
constexpr size_t kEnrollHeader =
    (sizeof(g3_enroll_features) + alignof(g3_features*) - 1) / alignof(g3_features*) *
    alignof(g3_features*);
constexpr size_t kListHeader =
    (sizeof(g3_match_detail_list) + alignof(void*) - 1) / alignof(void*) * alignof(void*);

// Copies only the header values. `capacity`, `keypoints`, `image` and both map pointers stay as
// they were in dst, so dst keeps its own block layout and still owns its own buffers.
void copy_header(g3_features* dst, const g3_features* src) {
  dst->count = src->count;
  dst->width = src->width;
  dst->height = src->height;
  dst->descriptor_kind = src->descriptor_kind;
  dst->coverage = src->coverage;
  dst->quality = src->quality;
  dst->map_width = src->map_width;
  dst->map_height = src->map_height;
}

// Nothing is copied when count is 0 or negative. The caller must already have checked that dst has
// capacity for src->count keypoints.
void copy_keypoints(g3_features* dst, const g3_features* src) {
  if (src->count > 0)
    std::memcpy(dst->keypoints, src->keypoints,
                static_cast<size_t>(src->count) * sizeof(g3_keypoint));
}

// Uses one byte per pixel. Both sides are widened to size_t before multiplying, so 65535 x 65535
// cannot overflow int arithmetic.
size_t image_bytes(const g3_features* set) {
  return static_cast<size_t>(set->width) * static_cast<size_t>(set->height);
}

}  // namespace

extern "C" {

// Counts `count` keypoints, not `capacity`, so the result is the size of a block that is exactly
// full.
int32_t g3_feature_size(const g3_features* set) {
  if (set == nullptr) return 0;
  return static_cast<int32_t>(kFeatureHeader +
                              static_cast<size_t>(set->count) * sizeof(g3_keypoint));
}

g3_features* g3_alloc_features(int32_t capacity) {
  if (capacity < 0) return nullptr;
  // Capacity is widened to 64 bits before multiplying, so a large capacity cannot wrap. The
  // zero-filled block starts with count 0 and a null image and maps.
  auto* block = static_cast<unsigned char*>(
      KSAlloc(kFeatureHeader + static_cast<uint64_t>(capacity) * sizeof(g3_keypoint)));
  if (block == nullptr) return nullptr;
  auto* set = reinterpret_cast<g3_features*>(block);
  set->capacity = capacity;
  // The keypoint table lives inside the same block, so the single KSFree in g3_free_features
  // releases it. It must never be freed on its own.
  set->keypoints = reinterpret_cast<g3_keypoint*>(block + kFeatureHeader);
  return set;
}

void g3_free_features(g3_features* set) {
  if (set == nullptr) return;
  KSFree(set->image);
  G3FreeImage(set->partial_map);
  G3FreeImage(set->uniqueness_map);
  KSFree(set);
}

void g3_copy_features(g3_features* dst, const g3_features* src) {
  // Invalid or too-small inputs return silently, and dst is left unchanged.
  if (dst == nullptr || src == nullptr || src->count < 0 || dst->capacity < src->count) return;
  copy_header(dst, src);
  // The image is copied only when both sets have one. dst's buffer must hold src's width x height
  // bytes.
  if (dst->image != nullptr && src->image != nullptr)
    std::memcpy(dst->image, src->image, image_bytes(src));
  if (dst->partial_map != nullptr && src->partial_map != nullptr)
    G3CopyByteImage(dst->partial_map, src->partial_map, src->map_width, src->map_height);
  if (dst->uniqueness_map != nullptr && src->uniqueness_map != nullptr)
    G3CopyByteImage(dst->uniqueness_map, src->uniqueness_map, src->map_width, src->map_height);
  copy_keypoints(dst, src);
}

g3_features* g3_clone_features(const g3_features* set) {
  if (set == nullptr || set->count < 0) return nullptr;
  // The capacity is exactly `count`. Because the new block is zero-filled, the clone has no image
  // or maps.
  g3_features* clone = g3_alloc_features(set->count);
  if (clone == nullptr) return nullptr;
  copy_header(clone, set);
  copy_keypoints(clone, set);
  return clone;
}

g3_features* g3_clone_features_plus(const g3_features* set) {
  g3_features* clone = g3_clone_features(set);
  if (clone == nullptr) return nullptr;
  // Once one copy fails, `ok` skips the remaining steps. The fields that were never set are still
  // null, so g3_free_features can release whatever was allocated.
  bool ok = true;
  if (set->image != nullptr) {
    clone->image = static_cast<uint8_t*>(KSAlloc(image_bytes(set)));
    if (clone->image != nullptr)
      std::memcpy(clone->image, set->image, image_bytes(set));
    else
      ok = false;
  }
  if (ok && set->partial_map != nullptr) {
    clone->partial_map = g3_clone_image(set->partial_map, set->map_width, set->map_height);
    ok = clone->partial_map != nullptr;
  }
  if (ok && set->uniqueness_map != nullptr) {
    clone->uniqueness_map = g3_clone_image(set->uniqueness_map, set->map_width, set->map_height);
    ok = clone->uniqueness_map != nullptr;
  }
  if (!ok) {
    g3_free_features(clone);
    return nullptr;
  }
  return clone;
}

int32_t g3_realloc_features(g3_features** set, int32_t capacity) {
  // A capacity below count is refused, but shrinking down to count is allowed. A capacity equal to
  // the current one is a no-op.
  if (set == nullptr || *set == nullptr || capacity < (*set)->count) return G3_ERR_INVALID_INPUT;
  g3_features* old = *set;
  if (capacity == old->capacity) return G3_OK;
  g3_features* grown = g3_alloc_features(capacity);
  if (grown == nullptr) return G3_ERR_GENERAL;
  copy_header(grown, old);
  copy_keypoints(grown, old);
  // The image and the maps move with the keypoints.
  grown->image = old->image;
  grown->partial_map = old->partial_map;
  grown->uniqueness_map = old->uniqueness_map;
  KSFree(old);
  *set = grown;
  return G3_OK;
}

void g3_remove_revoked_feature(g3_features* set) {
  if (set == nullptr) return;
  int32_t kept = 0;
  // Compacts in one pass. For example, angles [10, -1, 20] leave keypoints 0 and 2 in slots 0 and
  // 1 with count 2. Slots past the new count keep their old bytes.
  for (int32_t i = 0; i < set->count; ++i) {
    if (set->keypoints[i].angle < 0) continue;
    if (kept != i) set->keypoints[kept] = set->keypoints[i];
    ++kept;
  }
  set->count = kept;
}

G3ByteImage g3_clone_image(G3ByteImage image, int32_t width, int32_t height) {
  if (image == nullptr) return nullptr;
  // Returns null when the source is null or the allocation fails.
  G3ByteImage clone = G3AllocByteImage(width, height);
  if (clone != nullptr) G3CopyByteImage(clone, image, width, height);
  return clone;
}

g3_enroll_features* g3_alloc_enroll_feature(int32_t capacity) {
  if (capacity < 0) return nullptr;
  auto* block = static_cast<unsigned char*>(
      KSAlloc(kEnrollHeader + static_cast<uint64_t>(capacity) * sizeof(g3_features*)));
  if (block == nullptr) return nullptr;
  auto* set = reinterpret_cast<g3_enroll_features*>(block);
  set->capacity = capacity;
  // The pointer table follows the header in the same block and is freed along with it.
  set->features = reinterpret_cast<g3_features**>(block + kEnrollHeader);
  return set;
}

g3_enroll_features* g3_clone_enroll_feature(const g3_enroll_features* set) {
  if (set == nullptr) return nullptr;
  // The clone gets the source's capacity. The clone's count grows only after each successful copy,
  // so on a failure the free releases exactly the sets cloned so far.
  g3_enroll_features* clone = g3_alloc_enroll_feature(set->capacity);
  if (clone == nullptr) return nullptr;
  for (int32_t i = 0; i < set->count && i < set->capacity; ++i) {
    g3_features* copy = g3_clone_features(set->features[i]);
    if (copy == nullptr) {
      g3_free_enroll_feature(clone);
      return nullptr;
    }
    clone->features[clone->count++] = copy;
  }
  return clone;
}

void g3_free_enroll_feature(g3_enroll_features* set) {
  if (set == nullptr) return;
  // Bounded by capacity as well as count, so an oversized count never reads past the table.
  for (int32_t i = 0; i < set->count && i < set->capacity; ++i) g3_free_features(set->features[i]);
  KSFree(set);
}

g3_match_detail_list* g3_alloc_match_detail_list(int32_t count) {
  if (count < 0) return nullptr;
  auto* block = static_cast<unsigned char*>(
      KSAlloc(kListHeader + 2 * static_cast<uint64_t>(count) * sizeof(void*)));
  if (block == nullptr) return nullptr;
  auto* list = reinterpret_cast<g3_match_detail_list*>(block);
  list->count = count;
  list->details = reinterpret_cast<g3_match_detail**>(block + kListHeader);
  list->features = reinterpret_cast<g3_features**>(list->details + count);
  return list;
}

void g3_free_match_detail_list(g3_match_detail_list* list) {
  if (list == nullptr) return;
  // For each entry, the feature set is released, then the detail's three arrays, then the detail
  // record itself.
  for (int32_t i = 0; i < list->count; ++i) {
    g3_free_features(list->features[i]);
    g3_free_match_detail(list->details[i]);
    KSFree(list->details[i]);
  }
  KSFree(list);
}

int32_t g3_alloc_match_detail(g3_match_detail* detail, int32_t pairs) {
  if (detail == nullptr || pairs < 0) return G3_ERR_INVALID_INPUT;
  // The values are cleared before anything is allocated, so a failed call still leaves a zeroed
  // record.
  detail->count = 0;
  detail->score = 0;
  detail->rotation = 0;
  detail->dx = 0;
  detail->dy = 0;
  detail->repeat_score = 0;
  detail->repeat_count = 0;
  detail->final_score = 0;
  const auto n = static_cast<uint64_t>(pairs);
  detail->distances = static_cast<int32_t*>(KSAlloc(n * sizeof(int32_t)));
  detail->ref_points = static_cast<g3_keypoint**>(KSAlloc(n * sizeof(g3_keypoint*)));
  detail->probe_points = static_cast<g3_keypoint**>(KSAlloc(n * sizeof(g3_keypoint*)));
  // Any one failed allocation releases all three arrays through g3_free_match_detail.
  if (detail->distances == nullptr || detail->ref_points == nullptr ||
      detail->probe_points == nullptr) {
    g3_free_match_detail(detail);
    return G3_ERR_GENERAL;
  }
  return G3_OK;
}

void g3_free_match_detail(g3_match_detail* detail) {
  if (detail == nullptr) return;
  KSFree(detail->distances);
  KSFree(detail->ref_points);
  KSFree(detail->probe_points);
  // The pointers are cleared so a repeated call, or a later reader, never sees freed pointers.
  detail->distances = nullptr;
  detail->ref_points = nullptr;
  detail->probe_points = nullptr;
}

int32_t g3_is_valid_enroll_size(int32_t count) {
  // Subtracting 1 in unsigned arithmetic rejects 0 (it wraps to 4294967295) and negative counts.
  // Count 1 gives 0 and count 64 gives 63, both below 64, while 65 gives 64 and is refused.
  return static_cast<uint32_t>(count) - 1u < static_cast<uint32_t>(G3_MAX_ENROLL_SETS) ? 1 : 0;
}

int32_t g3_is_valid_feature_size(int32_t count) {
  // A negative count converts to a huge unsigned value and is refused. Values 0 through 4096 pass.
  return static_cast<uint32_t>(count) <= static_cast<uint32_t>(G3_MAX_FEATURE_COUNT) ? 1 : 0;
}

// Keypoints with a negative angle are revoked and are subtracted from count.
int32_t valid_feature_count(const g3_features* set) {
  if (set == nullptr) return 0;
  int32_t valid = set->count;
  for (int32_t i = 0; i < set->count; ++i)
    if (set->keypoints[i].angle < 0) --valid;
  return valid;
}

// `out` needs room for set->count pointers. The entries point into the set's block, so they go
// stale after g3_realloc_features or a free.
int32_t get_valid_feature_list(g3_keypoint** out, const g3_features* set) {
  if (out == nullptr || set == nullptr) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < set->count; ++i)
    if (set->keypoints[i].angle >= 0) out[n++] = &set->keypoints[i];
  return n;
}

// The 0x0C mask tests bits 2 and 3. Version 0x01 gives 1, while 0x04 or 0x08 gives 0.
int32_t is_compatible_features(uint8_t version) { return (version & 0x0C) == 0 ? 1 : 0; }

}  // extern "C"
