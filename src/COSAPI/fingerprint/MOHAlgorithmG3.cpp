/*
 * Adapts MOHAlgorithm to the linked algorithm's C entry points. Each record-taking call returns
 * the algorithm's null-argument code for a null record; otherwise it copies the caller's fields
 * into a zeroed native record, calls the entry point and copies back only the outputs. Calls
 * without records forward their arguments unchanged.
 */
#include "MOHAlgorithmG3.h"

#include "g3_algorithm.h"
#include "g3_algorithm_aux.h"

// Callers compare results with these constants, so kNoMatch, kWrongState and the capacities must
// equal the algorithm's own values; the asserts make a mismatch fail the build.
static_assert(MOHAlgorithm::kDecisionDataSize == G3_DECISION_DATA_SIZE);
static_assert(MOHAlgorithm::kProbeFeatureCapacity == G3_PROBE_FEATURE_CAPACITY);
static_assert(MOHAlgorithm::kTemplateCapacity == G3_TEMPLATE_CAPACITY);
static_assert(MOHAlgorithm::kCtxMaxEnroll == G3_CTX_MAX_ENROLL);
static_assert(MOHAlgorithm::kCtxRedundantMode == G3_CTX_REDUNDANT_MODE);
static_assert(MOHAlgorithm::kOk == G3_OK);
static_assert(MOHAlgorithm::kEnrollComplete == G3_ENROLL_COMPLETE);
static_assert(MOHAlgorithm::kNoMatch == G3_NO_MATCH);
static_assert(MOHAlgorithm::kWrongState == G3_ERR_WRONG_STATE);

namespace {
// Casts the opaque handle from enrollInit back to the algorithm's enrolment context.
_enroll_context_* enrolment(void* context) { return static_cast<_enroll_context_*>(context); }
}  // namespace

int32_t MOHAlgorithmG3::open(const uint8_t* decisionData, int32_t length, uint32_t sensorType) {
  // The trailing 0 is the reserved argument; the prediction table is loaded only after
  // initialisation succeeds, and the load's code becomes the result.
  const int32_t rc = algorithm_initialization_by_sensor(decisionData, length, sensorType, 0);
  if (rc != G3_OK) return rc;
  return g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT, WGT_IMAGE_MATCH_PREDICT);
}

void MOHAlgorithmG3::close(uint8_t* decisionData, int32_t length) { algorithm_uninitialization(decisionData, length); }

void* MOHAlgorithmG3::enrollInit() { return enroll_init(); }

int32_t MOHAlgorithmG3::setEnrollContext(void* context, uint32_t id, uint32_t value) {
  return set_enroll_context(enrolment(context), id, value);
}

int32_t MOHAlgorithmG3::enrollImage(const uint8_t* image, int32_t width, int32_t height, void* context) {
  // Position, percentage, quick, direction and engine outputs land in these locals and are dropped
  // when the call returns.
  int32_t percentage = 0, x = 0, y = 0, engine = 0;
  uint32_t quick = 0, direction = 0;
  return enroll_ex(image, width, height, enrolment(context), &percentage, 0, 0, &x, &y, &quick, &direction, &engine);
}

const uint8_t* MOHAlgorithmG3::enrollTemplate(void* context, uint32_t* length) {
  return get_enroll_template(enrolment(context), length);
}

int32_t MOHAlgorithmG3::enrollUninit(void* context) { return enroll_uninit(enrolment(context)); }

int32_t MOHAlgorithmG3::checkTemplate(const uint8_t* data, uint32_t length) {
  return algo_check_enroll_template(data, length);
}

int32_t MOHAlgorithmG3::verifyInit(MOHVerifyInit* record) {
  if (record == nullptr) return G3_ERR_NULL_ARGUMENT;
  // Aggregate initialisation follows the native record's field order: templates, lengths, count.
  _verify_init_ r{record->templates, record->lengths, record->count};
  return verify_init(&r);
}

int32_t MOHAlgorithmG3::extractFeature(MOHExtractInfo* info) {
  if (info == nullptr) return G3_ERR_NULL_ARGUMENT;
  _extract_info r{};
  r.image = info->image;
  r.feature = info->feature;
  r.width = info->width;
  r.height = info->height;
  r.width_copy = info->widthCopy;
  r.height_copy = info->heightCopy;
  r.feature_capacity = info->featureCapacity;
  // featureLength is passed in as well as read back; it is the only field copied back to the
  // caller.
  r.feature_length = info->featureLength;
  r.stack_continue = info->frameCount;
  r.stack_enable = info->stackEnable;
  const int32_t rc = extract_feature(&r);
  info->featureLength = r.feature_length;
  return rc;
}

int32_t MOHAlgorithmG3::verify(MOHVerifyInfo* info) {
  if (info == nullptr) return G3_ERR_NULL_ARGUMENT;
  _verify_info_ r{};
  r.probe = info->probe;
  r.template_out = info->templateOut;
  r.probe_length = info->probeLength;
  r.template_length = info->templateLength;
  r.score = info->score;
  r.matched_index = info->matchedIndex;
  r.template_updated = info->templateUpdated;
  r.reserved = info->extractResult;
  r.try_index = info->tryIndex;
  r.extra_pass = info->extraPass;
  r.learning = info->learning;
  r.second_pass_match = info->secondPassMatch;
  r.second_pass_score = info->secondPassScore;
  r.queue_index = info->queueIndex;
  // The global qualifier reaches the algorithm's verify entry point, not this member.
  const int32_t rc = ::verify(&r);
  // Only the decision fields come back; the probe, the buffers and the try, pass, learning and
  // queue settings stay as the caller set them.
  info->templateLength = r.template_length;
  info->score = r.score;
  info->matchedIndex = r.matched_index;
  info->templateUpdated = r.template_updated;
  info->secondPassMatch = r.second_pass_match;
  info->secondPassScore = r.second_pass_score;
  return rc;
}

int32_t MOHAlgorithmG3::verifyUninit() { return verify_uninit(); }
