/*
 * Implements the scripted algorithm: each entry point counts or records what it was given, checks
 * the session flags, and answers from the script fields. Enrolment runs open, enrollInit,
 * setEnrollContext and enrollImage, then enrollTemplate once a step returned kEnrollComplete, then
 * enrollUninit; matching runs open, verifyInit, extractFeature and verify, then verifyUninit.
 * Enrolment and verification refuse to start while the other is active. close clears all four
 * state flags at once, whatever step was in progress.
 */
#include "FakeMOHAlgorithm.h"

#include <algorithm>
#include <cstring>

namespace {
// enrollImage's answer for a step when enrollCodes is empty.
constexpr int32_t kAccepted = 1;
// Returned by the entry points that get a null pointer argument.
constexpr int32_t kNullArgument = -1007;
// checkTemplate's answer for a template listed in damagedTemplates.
constexpr int32_t kChecksum = -1025;
}  // namespace

// Every attempt is counted, but a second open while open returns kWrongState before anything is
// recorded.
int32_t FakeMOHAlgorithm::open(const uint8_t* decisionData, int32_t length, uint32_t sensorType) {
  ++opens;
  if (m_open) return kWrongState;
  // For null decision data, empty bytes are recorded and `length` is not used.
  openedWith.emplace_back(decisionData, decisionData + (decisionData ? length : 0));
  sensorTypes.push_back(sensorType);
  // A scripted failure is recorded but leaves the fake closed, so a later open can succeed.
  if (openResult != kOk) return openResult;
  m_open = true;
  return kOk;
}

// Copies at most `length` bytes of decisionOut and never more than it holds.
void FakeMOHAlgorithm::close(uint8_t* decisionData, int32_t length) {
  ++closes;
  if (decisionData != nullptr)
    std::memcpy(decisionData, decisionOut.data(), std::min<size_t>(static_cast<size_t>(length), decisionOut.size()));
  m_open = m_enrolling = m_complete = m_verifying = false;
}

// The handle is the address of m_context; it is null when closed, already enrolling or scripted
// with noEnrolContext. A new enrolment restarts its progress.
void* FakeMOHAlgorithm::enrollInit() {
  ++enrollInits;
  if (!m_open || m_enrolling || noEnrolContext) return nullptr;
  m_enrolling = true;
  m_complete = false;
  m_enrolled = 0;
  m_target = 0;
  return &m_context;
}

// Every call is recorded, even a refused one; only kCtxMaxEnroll changes the target.
int32_t FakeMOHAlgorithm::setEnrollContext(void* context, uint32_t id, uint32_t value) {
  contextSets.emplace_back(id, value);
  if (!enrolling(context)) return kWrongState;
  if (id == kCtxMaxEnroll) m_target = value;
  return kOk;
}

// After a step returned kEnrollComplete further images get kWrongState. The image is copied as
// width times height bytes, computed in size_t.
int32_t FakeMOHAlgorithm::enrollImage(const uint8_t* image, int32_t width, int32_t height, void* context) {
  if (!enrolling(context) || m_complete) return kWrongState;
  if (image == nullptr) return kNullArgument;
  enrolImages.push_back({Bytes(image, image + static_cast<size_t>(width) * static_cast<size_t>(height)), width,
                         height});
  int32_t code = kAccepted;
  if (!enrollCodes.empty()) {
    code = enrollCodes.front();
    enrollCodes.pop_front();
  }
  if (code == kEnrollComplete) m_complete = true;
  return code;
}

// The template is available only after completion; the pointer refers to templateBytes' storage.
const uint8_t* FakeMOHAlgorithm::enrollTemplate(void* context, uint32_t* length) {
  if (!enrolling(context) || !m_complete || length == nullptr) return nullptr;
  *length = static_cast<uint32_t>(templateBytes.size());
  return templateBytes.data();
}

int32_t FakeMOHAlgorithm::enrollUninit(void* context) {
  ++enrollUninits;
  if (!enrolling(context)) return kWrongState;
  m_enrolling = m_complete = false;
  return kOk;
}

// A null pointer is answered before the open state is checked.
int32_t FakeMOHAlgorithm::checkTemplate(const uint8_t* data, uint32_t length) {
  if (data == nullptr) return kNullArgument;
  if (!m_open) return kWrongState;
  Bytes tpl(data, data + length);
  checkedTemplates.push_back(tpl);
  return damagedTemplates.count(tpl) != 0 ? kChecksum : kOk;
}

// The count and lengths are recorded even when verifyInitResult then fails the call; verifyInitsOk
// counts only the successes.
int32_t FakeMOHAlgorithm::verifyInit(MOHVerifyInit* record) {
  ++verifyInits;
  if (record == nullptr) return kNullArgument;
  if (!m_open || m_enrolling || m_verifying) return kWrongState;
  InitRecord r{record->count, {}};
  for (int32_t i = 0; i < record->count; ++i) r.lengths.push_back(record->lengths[i]);
  initRecords.push_back(r);
  if (verifyInitResult != kOk) return verifyInitResult;
  // Only the first template is kept; verify looks up its verdict by these bytes.
  m_loaded.assign(record->templates[0], record->templates[0] + record->lengths[0]);
  loadedTemplates.push_back(m_loaded);
  m_verifying = true;
  ++verifyInitsOk;
  return kOk;
}

// The info is recorded before the state check, so calls outside a verification also show in
// extractInfos.
int32_t FakeMOHAlgorithm::extractFeature(MOHExtractInfo* info) {
  ++extracts;
  if (info == nullptr) return kNullArgument;
  extractInfos.push_back(*info);
  if (!m_verifying) return kWrongState;
  probeImages.push_back({Bytes(info->image, info->image + static_cast<size_t>(info->width) *
                                                           static_cast<size_t>(info->height)),
                         info->width, info->height});
  int32_t code = kOk;
  if (!extractCodes.empty()) {
    code = extractCodes.front();
    extractCodes.pop_front();
  }
  if (code != kOk) return code;
  // The caller's feature buffer must hold feature.size() bytes.
  std::memcpy(info->feature, feature.data(), feature.size());
  info->featureLength = static_cast<int32_t>(feature.size());
  return kOk;
}

// The verdict comes from the template loaded by verifyInit; a template with no verdict gets
// kNoMatch.
int32_t FakeMOHAlgorithm::verify(MOHVerifyInfo* info) {
  ++verifies;
  if (info == nullptr) return kNullArgument;
  verifyInfos.push_back(*info);
  if (!m_verifying) return kWrongState;
  auto found = verdicts.find(m_loaded);
  if (found == verdicts.end()) return kNoMatch;
  const Verdict& v = found->second;
  // Score, index 0 and any updated template are written only for a match; other codes leave the
  // info as given.
  if (v.code == kOk) {
    info->score = v.score;
    info->matchedIndex = 0;
    if (!v.updated.empty()) {
      std::memcpy(info->templateOut, v.updated.data(), v.updated.size());
      info->templateLength = static_cast<int32_t>(v.updated.size());
      info->templateUpdated = 1;
    }
  }
  return v.code;
}

int32_t FakeMOHAlgorithm::verifyUninit() {
  ++verifyUninits;
  if (!m_verifying) return kWrongState;
  m_verifying = false;
  return kOk;
}
