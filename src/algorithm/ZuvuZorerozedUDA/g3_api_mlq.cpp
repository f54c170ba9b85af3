// The ML-quality comparison: the feature sets of the reference images are
// extracted a few at a time, and each probe is compared with every reference
// extracted so far.
#include "ZuvuZorerozedUDA/g3_api_mlq.h"

#include "G3Matcher/kernel/g3_match.h"
#include "ZuvuZorerozedUDA/g3_api.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "g3_extract/g3_extract.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_table/g3_mlq_reference.h"

#include <cstring>

// Reference feature table with G3_MLQ_REFERENCE_COUNT slots, shared by the g3api_mlq_* calls and
// mlq_rundb_init. A non-null table makes both init functions refuse, and entries still null are
// skipped by the comparison.
g3_features** g_qfeat = nullptr;

namespace {

constexpr int32_t kReferencesPerCall = 5;
// Example: successive calls take count 0→5→10→15→20→25. At 25 the test below fails, so one call
// extracts all remaining G3_MLQ_REFERENCE_COUNT−25 references.
constexpr int32_t kBatchedReferences = 25;  // beyond this the rest come in one call

// Features of a G3_MLQ_IMAGE_WIDTH x G3_MLQ_IMAGE_HEIGHT image, extracted
// from a copy; 0 or the extraction's code.
int32_t extract_mlq_image(const uint8_t* pixels, g3_features** out) {
  // The features are extracted from a scratch copy, so the caller's pixels are never handed to
  // g3_extract. The whole image is written through the first row pointer.
  G3ByteImage copy = G3AllocByteImage(G3_MLQ_IMAGE_WIDTH, G3_MLQ_IMAGE_HEIGHT);
  if (copy == nullptr) return G3_ERR_NO_MEMORY;
  std::memcpy(copy[0], pixels, G3_MLQ_IMAGE_BYTES);
  const int32_t rc = g3_extract(copy, G3_MLQ_IMAGE_WIDTH, G3_MLQ_IMAGE_HEIGHT, out, g_opt);
  G3FreeImage(copy);
  return rc;
}

// Reference index selects its G3_MLQ_IMAGE_BYTES slice of the built-in image block and stores its
// features in the slot with the same index.
int32_t extract_reference(int32_t index) {
  return extract_mlq_image(MLQ_REFERENCE_IMAGES + static_cast<ptrdiff_t>(index) * G3_MLQ_IMAGE_BYTES,
                           &g_qfeat[index]);
}

void free_reference_table() {
  if (g_qfeat == nullptr) return;
  for (int32_t i = 0; i < G3_MLQ_REFERENCE_COUNT; ++i) g3_free_features(g_qfeat[i]);
  KSFree(static_cast<void*>(g_qfeat));
  // Resetting to null lets a later init build the table again.
  g_qfeat = nullptr;
}

g3_features** alloc_reference_table() {
  return static_cast<g3_features**>(KSCAlloc(G3_MLQ_REFERENCE_COUNT, sizeof(g3_features*)));
}

// Compares a copy of the probe with each extracted reference.
int32_t compare_with_references(mlq_result* result, const g3_features* probe) {
  // Only the first result->count references are compared. A skipped (null) slot keeps the score −1
  // set by g3api_mlq_init.
  for (int32_t j = 0; j < result->count; ++j) {
    if (g_qfeat[j] == nullptr) continue;
    // Each reference gets its own clone of the probe, freed after its match.
    g3_features* moved = g3_clone_features(probe);
    if (moved == nullptr) return G3_ERR_NO_MEMORY;
    g3_match_detail detail{};
    int32_t score = 0;
    const int32_t rc = g3_match(g_qfeat[j], moved, g_opt, &detail, &score);
    if (rc == G3_OK) {
      result->score[j] = score;
      result->dx[j] = detail.dx;
      result->dy[j] = detail.dy;
      result->rotation[j] = detail.rotation;
    }
    g3_free_match_detail(&detail);
    g3_free_features(moved);
    // On failure, earlier references keep their results and the failing one's fields are left as
    // they were.
    if (rc != G3_OK) return rc;
  }
  return G3_OK;
}

}  // namespace

extern "C" {

mlq_result* g3api_mlq_init(void) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("62", "01"));
  // Refuses without loaded options, or when a table already exists from an earlier init or from
  // mlq_rundb_init.
  if (g_opt == nullptr || g_qfeat != nullptr) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("62", "02") "%d", g_qfeat != nullptr);
    return nullptr;
  }
  auto* result = static_cast<mlq_result*>(KSAlloc(sizeof(mlq_result)));
  g_qfeat = alloc_reference_table();
  if (result == nullptr || g_qfeat == nullptr) {
    KSFree(result);
    KSFree(static_cast<void*>(g_qfeat));
    g_qfeat = nullptr;
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("62", "FE"));
    return nullptr;
  }
  // −1 marks references that have not been compared.
  for (int32_t& score : result->score) score = -1;
  result->count = 0;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("62", "FF"));
  return result;
}

int32_t g3api_match_mlq(mlq_result* result, const uint8_t* probe) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("63", "01"));
  if (result == nullptr || probe == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr || g_qfeat == nullptr) return G3_ERR_WRONG_STATE;
  // count is read from caller-owned memory, so it is checked before it indexes the table.
  if (result->count < 0 || result->count > G3_MLQ_REFERENCE_COUNT) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("63", "02") "%d", result->count);
    return G3_ERR_BAD_PARAMETER;
  }
  g3_features* set = nullptr;
  int32_t rc = extract_mlq_image(probe, &set);
  if (rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("63", "03") "%d", rc);
    return rc;
  }
  const int32_t more =
      result->count < kBatchedReferences ? kReferencesPerCall : G3_MLQ_REFERENCE_COUNT - result->count;
  // Slots already filled, for example by mlq_rundb_init, are reused without extraction. The loop
  // stops at the table's end or at the first failed extraction.
  for (int32_t n = 0; n < more && result->count < G3_MLQ_REFERENCE_COUNT && rc == G3_OK; ++n) {
    if (g_qfeat[result->count] == nullptr) rc = extract_reference(result->count);
    if (rc == G3_OK) ++result->count;
  }
  // count stays at the failing reference, so the next call retries it. The probe is not compared
  // on this call.
  if (rc != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("63", "04") "%d %d", result->count, rc);
  } else {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("63", "05") "%d %d", set->count, result->count);
    rc = compare_with_references(result, set);
  }
  g3_free_features(set);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("63", "FF") "%d", rc);
  return rc;
}

int32_t g3api_mlq_uninit(mlq_result* result) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("64", "01"));
  if (result == nullptr) return G3_ERR_NULL_ARGUMENT;
  // The shared table is freed here, not only the result.
  free_reference_table();
  KSFree(result);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("64", "FF"));
  return G3_OK;
}

int32_t mlq_rundb_init(void) {
  if (g_opt == nullptr || g_qfeat != nullptr) return G3_ERR_WRONG_STATE;
  g_qfeat = alloc_reference_table();
  if (g_qfeat == nullptr) return G3_ERR_NO_MEMORY;
  // Extracts every reference up front. Any failure frees the whole table, so no partial table is
  // left behind.
  for (int32_t i = 0; i < G3_MLQ_REFERENCE_COUNT; ++i) {
    if (const int32_t rc = extract_reference(i); rc != G3_OK) {
      free_reference_table();
      return rc;
    }
  }
  return G3_OK;
}

void mlq_rundb_uninit(void) { free_reference_table(); }

}  // extern "C"
