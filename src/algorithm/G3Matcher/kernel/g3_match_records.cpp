/*
 * Turns match details, and lists of them, into little-endian byte records and reads them back. To
 * write a detail, each keypoint pointer is turned into its index in a given reference set and
 * probe set. To read one, each index is turned back into a pointer into the sets the reader is
 * given. The allocating writers take two steps: they size the record first, and when `out` is null
 * they stop there. The list record holds the header, then the 'G' record of every probe clone,
 * then every detail, and the reader walks them in that order. Readers check every count and index
 * before they fill anything.
 */
#include "G3Matcher/kernel/g3_match_records.h"

#include <cstring>

#include "G3Matcher/kernel/g3_record_bytes.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_return_codes.h"

namespace {

using namespace g3_record_bytes;

// The 18 bytes are count and score (4 each) plus the five 16-bit fields, which take 10.
constexpr int32_t kDetailHeader = 18;
// View count, pair_total and overlap, at 4 bytes each.
constexpr int32_t kListHeader = 12;

// Bounds every count before it is used in a size or an offset, so 18 + 8 x count stays small.
bool valid_count(int32_t count) { return count >= 0 && count <= G3_MAX_FEATURE_COUNT; }

// Index of k in the set, or -1 when it is not one of its keypoints.
int32_t index_in(const g3_features* set, const g3_keypoint* k) {
  // A pointer counts only if it lies inside the set's own keypoint array. A null set makes every
  // pair fail, so writing is refused.
  if (set == nullptr || k < set->keypoints || k >= set->keypoints + set->count) return -1;
  return static_cast<int32_t>(k - set->keypoints);
}

// The caller must have checked the count. For example, 3 pairs take 18 + 24 = 42 bytes.
int32_t detail_length(const g3_match_detail* d) { return kDetailHeader + 8 * d->count; }

}  // namespace

extern "C" {

// `buffer` must hold detail_length(d) bytes, and `d` is not checked for null. The header is
// written before the pairs are checked, so a refused pair leaves the buffer partly written.
int32_t g3_compress_match_detail_to_buffer(const g3_match_detail* d, uint8_t* buffer,
                                           const g3_features* reference, const g3_features* probe) {
  if (!valid_count(d->count)) return G3_ERR_BAD_RECORD;
  put32(buffer, d->count);
  put32(buffer + 4, d->score);
  put16(buffer + 8, d->rotation);
  put16(buffer + 10, d->dx);
  put16(buffer + 12, d->dy);
  put16(buffer + 14, d->repeat_score);
  put16(buffer + 16, d->repeat_count);
  uint8_t* distances = buffer + kDetailHeader;
  // Distances take 4 bytes per pair, and each pair's two indices take 4 more. With 3 pairs the
  // distances fill bytes 18..29 and the index pairs fill bytes 30..41.
  uint8_t* pairs = distances + 4 * d->count;
  for (int32_t i = 0; i < d->count; ++i) {
    const int32_t r = index_in(reference, d->ref_points[i]);
    const int32_t p = index_in(probe, d->probe_points[i]);
    // Both keypoints of every pair must belong to the given sets, or there is no index to store.
    if (r < 0 || p < 0) return G3_ERR_BAD_RECORD;
    put32(distances + 4 * i, d->distances[i]);
    put16(pairs + 4 * i, r);
    put16(pairs + 4 * i + 2, p);
  }
  return detail_length(d);
}

// Checks the count before sizing, so *length is set even for a size-only call.
int32_t g3_compress_match_detail(const g3_match_detail* d, uint8_t** out, int32_t* length,
                                 const g3_features* reference, const g3_features* probe) {
  if (d == nullptr || length == nullptr) return G3_ERR_INVALID_INPUT;
  if (!valid_count(d->count)) return G3_ERR_BAD_RECORD;
  *length = detail_length(d);
  // With no `out`, the call only reports the size.
  if (out == nullptr) return G3_OK;
  auto* buffer = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(*length)));
  if (buffer == nullptr) return G3_ERR_GENERAL;
  const int32_t rc = g3_compress_match_detail_to_buffer(d, buffer, reference, probe);
  // A refused detail frees the buffer, so `*out` is never set to a half-written record.
  if (rc < 0) {
    KSFree(buffer);
    return rc;
  }
  *out = buffer;
  return G3_OK;
}

// Every index is checked before `d` is touched, so a refused record leaves `d` as it was. With
// count 0 the sets may be null.
int32_t g3_decompress_match_detail(g3_match_detail* d, int32_t capacity, const uint8_t* record,
                                   int32_t length, const g3_features* reference,
                                   const g3_features* probe) {
  if (d == nullptr || record == nullptr) return G3_ERR_INVALID_INPUT;
  if (length < kDetailHeader) return G3_ERR_BAD_RECORD;
  const int32_t count = get32(record);
  // capacity keeps the writes inside d's tables. The length check makes sure all 8 x count bytes
  // of distances and pairs lie within the record.
  if (!valid_count(count) || count > capacity || kDetailHeader + 8 * count > length)
    return G3_ERR_BAD_RECORD;
  const uint8_t* distances = record + kDetailHeader;
  const uint8_t* pairs = distances + 4 * count;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = get16(pairs + 4 * i);
    const int32_t p = get16(pairs + 4 * i + 2);
    // Indices are read as signed 16-bit values, so the negative values are refused here along with
    // the ones past the set's end.
    if (reference == nullptr || probe == nullptr || r < 0 || r >= reference->count || p < 0 ||
        p >= probe->count)
      return G3_ERR_BAD_RECORD;
  }
  d->count = count;
  d->score = get32(record + 4);
  d->rotation = get16(record + 8);
  d->dx = get16(record + 10);
  d->dy = get16(record + 12);
  d->repeat_score = get16(record + 14);
  d->repeat_count = get16(record + 16);
  // The record does not carry final_score, so it is always reset to 0.
  d->final_score = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Each table is filled only when it is present, so a caller may skip the tables it does not
    // need.
    if (d->distances != nullptr) d->distances[i] = get32(distances + 4 * i);
    if (d->ref_points != nullptr) d->ref_points[i] = reference->keypoints + get16(pairs + 4 * i);
    if (d->probe_points != nullptr)
      d->probe_points[i] = probe->keypoints + get16(pairs + 4 * i + 2);
  }
  // The bytes used, which the list reader adds to its offset.
  return kDetailHeader + 8 * count;
}

// Allows 1..G3_MAX_ENROLL_SETS views, and no more than the template has, because detail j is
// stored against template view j.
int32_t g3_compress_match_detail_list(const g3_match_detail_list* list, uint8_t** out,
                                      int32_t* length, const g3_enroll_features* templ,
                                      const g3_option* option) {
  if (list == nullptr || length == nullptr || templ == nullptr || option == nullptr)
    return G3_ERR_INVALID_INPUT;
  const int32_t views = list->count;
  if (views < 1 || views > G3_MAX_ENROLL_SETS || views > templ->count || list->details == nullptr ||
      list->features == nullptr || list->pair_total < 0 || list->pair_total > G3_MAX_FEATURE_COUNT)
    return G3_ERR_BAD_RECORD;
  int64_t total = kListHeader;
  for (int32_t j = 0; j < views; ++j) {
    if (list->details[j] == nullptr || list->features[j] == nullptr ||
        !valid_count(list->features[j]->count) || !valid_count(list->details[j]->count))
      return G3_ERR_BAD_RECORD;
    // The buffer is sized from this estimate, so g3_compress_feature_to_buffer must write no more
    // than it. The int64 sum avoids overflow while adding.
    total += estimate_feature_length(list->features[j], option) + detail_length(list->details[j]);
  }
  *length = static_cast<int32_t>(total);
  if (out == nullptr) return G3_OK;
  auto* buffer = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(total)));
  if (buffer == nullptr) return G3_ERR_GENERAL;
  put32(buffer, views);
  put32(buffer + 4, list->pair_total);
  put32(buffer + 8, list->overlap);
  int64_t at = kListHeader;
  int32_t rc = G3_OK;
  // All feature records come first and all details after them, the order the reader walks them in.
  for (int32_t j = 0; j < views && rc >= 0; ++j) {
    rc = g3_compress_feature_to_buffer(list->features[j], buffer + at, option);
    if (rc >= 0) at += rc;
  }
  for (int32_t j = 0; j < views && rc >= 0; ++j) {
    // Indices are taken against template view j and probe clone j, the same sets the reader will
    // use.
    rc = g3_compress_match_detail_to_buffer(list->details[j], buffer + at, templ->features[j],
                                            list->features[j]);
    if (rc >= 0) at += rc;
  }
  // Any failure while writing is reported as G3_ERR_BAD_RECORD.
  if (rc < 0) {
    KSFree(buffer);
    return G3_ERR_BAD_RECORD;
  }
  *out = buffer;
  return G3_OK;
}

// list->count is the room the caller has made. The reader accepts a view count of 0, which the
// writer never produces.
int32_t g3_decompress_match_detail_list(g3_match_detail_list* list, const uint8_t* record,
                                        int32_t length, const g3_enroll_features* templ,
                                        const g3_option* option) {
  if (list == nullptr || record == nullptr || templ == nullptr || option == nullptr)
    return G3_ERR_INVALID_INPUT;
  if (length < kListHeader) return G3_ERR_BAD_RECORD;
  const int32_t views = get32(record);
  if (views < 0 || views > list->count || views > templ->count) return G3_ERR_BAD_RECORD;
  int32_t at = kListHeader;
  int32_t rc = G3_OK;
  int32_t read = 0;
  for (; read < views; ++read) {
    g3_features* clone = nullptr;
    // Each 'G' reader returns the bytes it used, so `at` moves to the next section and length - at
    // is what remains.
    rc = g3_decompress_feature(&clone, record + at, length - at, option);
    if (rc < 0) break;
    at += rc;
    // A clone is stored only after it decodes successfully.
    list->features[read] = clone;
  }
  int32_t details = 0;
  for (; rc >= 0 && details < views; ++details) {
    // Makes sure a whole detail header remains before its count is read.
    if (length - at < kDetailHeader) {
      rc = G3_ERR_BAD_RECORD;
      break;
    }
    const int32_t count = get32(record + at);
    // Zeroed allocation, so the tables stay null until g3_alloc_match_detail sizes them to the
    // count.
    auto* d = static_cast<g3_match_detail*>(KSCAlloc(1, sizeof(g3_match_detail)));
    if (d == nullptr || !valid_count(count) || g3_alloc_match_detail(d, count) != G3_OK) {
      KSFree(d);
      // A count out of range is a bad record. Otherwise the failure was an allocation, reported as
      // G3_ERR_GENERAL.
      rc = valid_count(count) ? G3_ERR_GENERAL : G3_ERR_BAD_RECORD;
      break;
    }
    // The detail is stored before it is decoded, so the cleanup below also frees one that fails to
    // decode.
    list->details[details] = d;
    // The capacity equals the count just read, so only the length and the pair indices can refuse
    // it here.
    rc = g3_decompress_match_detail(d, count, record + at, length - at, templ->features[details],
                                    list->features[details]);
    if (rc >= 0) at += rc;
  }
  if (rc < 0) {
    for (int32_t j = 0; j < views; ++j) {
      g3_free_features(list->features[j]);
      // g3_free_match_detail releases the tables and KSFree releases the struct itself.
      if (list->details[j] != nullptr) g3_free_match_detail(list->details[j]);
      KSFree(list->details[j]);
      list->features[j] = nullptr;
      list->details[j] = nullptr;
    }
    return rc;
  }
  // The header scalars are set only after every section has been read.
  list->pair_total = get32(record + 4);
  list->overlap = get32(record + 8);
  return G3_OK;
}

}  // extern "C"
