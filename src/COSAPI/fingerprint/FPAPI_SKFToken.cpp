/*
 * Implements the SKF fingerprint commands as class-80 APDUs handed to the link class's transmit
 * through the FPAPI_TokenBase helpers. Every public call runs checkObject first. State polls read
 * 80 F5 00 00; once the token reports a finished state, they send a follow-up request: the
 * verification result, or the enrolled-finger comparison done by newFinger. Finger numbers taken
 * from replies become caller records through fingerRecord. It either fills a caller's data record
 * with the token's user identifier or writes an index record.
 */
#include "FPAPI_SKFToken.h"

#include "COSAPI_Records.h"

namespace {
constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsUserId = 0x7F;
constexpr uint8_t kInsEnroll = 0xF1;
constexpr uint8_t kInsVerify = 0xF2;
constexpr uint8_t kInsDelete = 0xF3;
constexpr uint8_t kInsAbort = 0xF4;
constexpr uint8_t kInsState = 0xF5;
constexpr uint8_t kInsList = 0xF6;

/* A finger whose number + 1 does not fit P1 without meaning "all". */
constexpr uint64_t kFirstUndeletableFinger = 255;

// Every command without data is sent with P2 00 and Le 0; only the instruction and P1 differ. For
// example, 80 F5 01 00 reads the verification result.
FPTokenApdu le0(uint8_t ins, uint8_t p1 = 0x00) { return FPTokenApdu::withLe(kCla, ins, p1, 0x00, 0); }
}  // namespace

FPAPI_SKFToken::FPAPI_SKFToken(BaseAPIEx* link) : FPAPI_TokenBase(link) {}

FPAPI_SKFToken::~FPAPI_SKFToken() = default;

uint32_t FPAPI_SKFToken::enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage*) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return startEnrolment(handle, context, le0(kInsEnroll));
}

uint32_t FPAPI_SKFToken::getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                          _COSAPI_FPRecord* out) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  uint32_t state = COS_OK;
  rc = readState(handle, context, le0(kInsState), &state);
  if (rc != COS_OK) return rc;
  // A state other than OK is returned as the call's result, and the list comparison is skipped
  // until a later poll reads OK.
  if (state != COS_OK) return state;

  // Holds the new finger from newFinger. It is freed on every path after it, because out only
  // receives a copy or a fresh data record.
  _COSAPI_FPRecord diff{};
  rc = newFinger(handle, context, &diff);
  if (rc == COS_OK && out != nullptr) {
    // A caller's data record receives the token's user identifier rather than the new finger's
    // number. The index 0 passed to getUserID is never sent.
    if (out->kind == COSAPI_FP_DATA) {
      uint8_t id[kUserIdBytes];
      rc = getUserID(handle, context, 0, id);
      if (rc == COS_OK) rc = COSAPI_InitFPRecord_Data(out, id, sizeof id);
    } else {
      rc = COSAPI_CopyFPRecord(out, &diff);  // no new finger: the empty record is refused
    }
  }
  COSAPI_FreeFPRecord(&diff);
  return rc;
}

uint32_t FPAPI_SKFToken::verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage*) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return send(handle, context, le0(kInsVerify));
}

uint32_t FPAPI_SKFToken::verifyFP(void* handle, const void* context, uint16_t id) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  const uint8_t data[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF)};
  return send(handle, context, FPTokenApdu::withData(kCla, kInsVerify, 0x00, 0x00, data, sizeof data));
}

uint32_t FPAPI_SKFToken::getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                          _COSAPI_VerifyFPResult* results, uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t state = COS_OK;
  rc = readState(handle, context, le0(kInsState), &state);
  if (rc != COS_OK) return rc;
  // VERIFY_OK_WITHOUT_AUTH counts as a finished match: the matched list is still read, and that
  // code is returned instead of OK.
  if (state != COS_OK && state != COS_ERR_DEV_FP_VERIFY_OK_WITHOUT_AUTH) return state;

  std::vector<uint8_t> matched;
  // 80 F5 01 00 returns one byte per matched finger; for example, the reply {03, 07} gives count 2
  // with fingers 3 and 7.
  rc = send(handle, context, le0(kInsState, 0x01), &matched);
  if (rc != COS_OK) return rc;
  // A null results pointer is a size query: only the count is written.
  if (results == nullptr) {
    *count = matched.size();
    return state;
  }
  // On a short buffer the needed count is written back, so the caller can retry with enough room.
  if (*count < matched.size()) {
    *count = matched.size();
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < matched.size(); ++i) {
    // dataRecords is true here, so a result slot the caller set up as a data record receives the
    // user identifier.
    rc = fingerRecord(handle, context, matched[i], true, &results[i].record);
    if (rc != COS_OK) return rc;
  }
  *count = matched.size();
  return state;
}

uint32_t FPAPI_SKFToken::abortFP(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return send(handle, context, le0(kInsAbort));
}

uint32_t FPAPI_SKFToken::calibrateFP(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI_SKFToken::getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> fingers;
  // Each reply byte of 80 F6 80 00 is one enrolled finger number, which is why the entry size
  // given to deliverEntries is 1.
  rc = send(handle, context, le0(kInsList, 0x80), &fingers);
  if (rc != COS_OK) return rc;
  const bool dataRecords = listFillsDataRecords();
  return deliverEntries(fingers, 1, records, count, [&](const uint8_t* entry, _COSAPI_FPRecord* record) {
    return fingerRecord(handle, context, entry[0], dataRecords, record);
  });
}

uint32_t FPAPI_SKFToken::deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // Null records means delete all: 80 F3 00 00 is sent, and count is ignored.
  if (records == nullptr) return send(handle, context, le0(kInsDelete));
  if (count != 1) return COS_ERR_NOT_SUPPORTED;
  if (records->kind != COSAPI_FP_INDEX || records->value >= kFirstUndeletableFinger) return COS_ERR_ARGUMENTBAD;
  // P1 is the finger number plus one, keeping 00 for delete all. For example, finger 0 is sent as
  // 80 F3 01 00 and finger 254 as P1 FF.
  const auto p1 = static_cast<uint8_t>(records->value + 1);
  return send(handle, context, FPTokenApdu::withData(kCla, kInsDelete, p1, 0x00, nullptr, 0));
}

// The index parameter is ignored, so every finger yields the same identifier.
uint32_t FPAPI_SKFToken::getUserID(void* handle, const void* context, uint64_t, uint8_t* out) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> id;
  rc = send(handle, context, le0(kInsUserId), &id);
  if (rc != COS_OK) return rc;
  // Only exactly kUserIdBytes bytes are accepted; a short reply and a long reply fail with
  // different codes.
  if (id.size() < kUserIdBytes) return COS_ERR_RECEIVE_DATA_INVALID;
  if (id.size() > kUserIdBytes) return COS_ERR_BUFFER_TOO_SMALL;
  std::memcpy(out, id.data(), kUserIdBytes);
  return COS_OK;
}

uint32_t FPAPI_SKFToken::fingerRecord(void* handle, const void* context, uint8_t finger, bool dataRecords,
                                      _COSAPI_FPRecord* record) {
  // A data record is filled only when the caller asks for data records and the slot already is
  // one. Every other slot ends as an index record.
  if (dataRecords && record->kind == COSAPI_FP_DATA) {
    uint8_t id[kUserIdBytes];
    const uint32_t rc = getUserID(handle, context, finger, id);
    if (rc != COS_OK) return rc;
    return COSAPI_InitFPRecord_Data(record, id, sizeof id);
  }
  // A data record in an index slot has its buffer freed first, so overwriting it as an index
  // record does not lose that allocation.
  if (record->kind == COSAPI_FP_DATA) COSAPI_FreeFPRecord(record);  // its buffer is not kept by an index
  return COSAPI_InitFPRecord_Index(record, finger);
}
