/*
 * Carries out fingerprint operations on the HID key with a module by building class-FE APDUs and
 * passing them to the FPAPI_TokenBase helpers (send, readState, startEnrolment, newFinger,
 * deliverEntries). Those helpers end in transmit here. transmit wraps each APDU as a CmdSet_UKeyEx
 * and sends it over the kept BaseAPIEx_HIDKey. Enrolment and verification are polled: each poll
 * first reads a state, and only when that state is 0 does it go on to the new finger or the
 * matched identifiers. The list, export and image reads follow one convention: a null buffer
 * reports the needed size.
 */
#include "FPAPI_ModuleKey.h"

#include "BaseAPIEx_HIDKey.h"
#include "COSAPI_Records.h"
#include "CmdSet_UKeyEx.h"
#include "ProtocalParam_HIDKey.h"

namespace {
constexpr uint8_t kCla = 0xFE;
constexpr uint8_t kInsEnroll = 0x71;
constexpr uint8_t kInsVerify = 0x72;
constexpr uint8_t kInsDelete = 0x73;
constexpr uint8_t kInsAbort = 0x74;
constexpr uint8_t kInsState = 0x75;
constexpr uint8_t kInsList = 0x76;
constexpr uint8_t kInsEnrollImage = 0x77;
constexpr uint8_t kInsImage = 0x79;
constexpr uint8_t kInsImportTemplate = 0x7C;
constexpr uint8_t kInsExportTemplate = 0x7D;
constexpr uint8_t kInsImportData = 0x7E;
constexpr uint8_t kInsExportData = 0x7F;

constexpr uint64_t kMaxIndex = 255;
constexpr uint8_t kImageType = 1;

// This builds an APDU that expects reply data. P1, P2 and the length default to 0, and only the
// enrolment state poll asks for length 1.
FPTokenApdu le(uint8_t ins, uint8_t p1 = 0x00, uint8_t p2 = 0x00, uint64_t length = 0) {
  return FPTokenApdu::withLe(kCla, ins, p1, p2, length);
}
}  // namespace

FPAPI_ModuleKey::FPAPI_ModuleKey(BaseAPIEx_HIDKey* transport) : FPAPI_TokenBase(transport), m_transport(transport) {}

FPAPI_ModuleKey::~FPAPI_ModuleKey() = default;

uint32_t FPAPI_ModuleKey::transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                                   std::vector<uint8_t>* data) {
  // A fresh ProtocalParam_HIDKey is made for every exchange, so no protocol settings carry over
  // from one APDU to the next.
  return runApdu<CmdSet_UKeyEx>(apdu, data, [&](const CmdSet_UKeyEx& request, CmdSet_UKeyEx& reply) {
    ProtocalParam_HIDKey params;
    return m_transport->sendCommand(handle, context, nullptr, nullptr, &params, &request, &reply);
  });
}

uint32_t FPAPI_ModuleKey::deliverIdentifiers(const std::vector<uint8_t>& reply, _COSAPI_FPRecord* records,
                                             uint64_t* count) {
  // The reply is cut into 32-byte entries. For example, a 70-byte reply gives two records and its
  // last 6 bytes are dropped.
  return deliverEntries(reply, kIdentifierBytes, records, count, [](const uint8_t* entry, _COSAPI_FPRecord* record) {
    return COSAPI_InitFPRecord_Data(record, entry, kIdentifierBytes);
  });
}

// The message is not used. startEnrolment sends FE 71 after taking the baseline list that
// newFinger later compares against.
uint32_t FPAPI_ModuleKey::enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage*) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return startEnrolment(handle, context, le(kInsEnroll));
}

uint32_t FPAPI_ModuleKey::getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                           _COSAPI_FPRecord* out) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  uint32_t state = COS_OK;
  // There are two levels of result here. rc carries a transport failure, and state carries the
  // module's progress. A nonzero state is returned as it is, so the caller polls again.
  rc = readState(handle, context, le(kInsState, 0x00, 0x00, 1), &state);
  if (rc != COS_OK) return rc;
  if (state != COS_OK) return state;
  return newFinger(handle, context, out);
}

uint32_t FPAPI_ModuleKey::verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage*) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return send(handle, context, le(kInsVerify));
}

uint32_t FPAPI_ModuleKey::getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                           _COSAPI_VerifyFPResult* results, uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t state = COS_OK;
  rc = readState(handle, context, le(kInsState), &state);
  if (rc != COS_OK) return rc;
  if (state != COS_OK) return state;
  std::vector<uint8_t> matched;
  rc = send(handle, context, le(kInsState, 0x01), &matched);
  if (rc != COS_OK) return rc;
  // Integer division ignores a partial entry. A 64-byte reply gives 2 identifiers and a 40-byte
  // reply gives 1.
  const uint64_t n = matched.size() / kIdentifierBytes;
  if (results == nullptr) {
    *count = n;
    return COS_OK;
  }
  // *count is set to the needed number so the caller can size a larger array and call again.
  if (*count < n) {
    *count = n;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  // Records are filled one at a time. If one fails, the earlier records are already written and
  // *count is left unchanged.
  for (uint64_t i = 0; i < n; ++i) {
    rc = COSAPI_InitFPRecord_Data(&results[i].record, matched.data() + i * kIdentifierBytes, kIdentifierBytes);
    if (rc != COS_OK) return rc;
  }
  *count = n;
  return COS_OK;
}

uint32_t FPAPI_ModuleKey::abortFP(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return send(handle, context, le(kInsAbort));
}

// This key has no calibration APDU, so nothing is sent.
uint32_t FPAPI_ModuleKey::calibrateFP(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI_ModuleKey::getFPList(void* handle, const void* context, _COSAPI_FPRecord* records,
                                    uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> fingers;
  rc = send(handle, context, le(kInsList, 0x80), &fingers);
  if (rc != COS_OK) return rc;
  return deliverIdentifiers(fingers, records, count);
}

uint32_t FPAPI_ModuleKey::deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records,
                                   uint64_t count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // A null records pointer means delete all fingers, and count is then ignored.
  if (records == nullptr) return send(handle, context, le(kInsDelete));
  // An index above kMaxIndex could not fit the single data byte. P2 carries the index plus one, so
  // index 5 is sent with P2 = 6.
  if (count != 1 || records->kind != COSAPI_FP_INDEX || records->value > kMaxIndex) return COS_ERR_ARGUMENTBAD;
  const auto index = static_cast<uint8_t>(records->value);
  return send(handle, context,
              FPTokenApdu::withData(kCla, kInsDelete, 0x01, static_cast<uint8_t>(index + 1), &index, 1));
}

uint32_t FPAPI_ModuleKey::exportBytes(void* handle, const void* context, uint8_t ins, uint8_t* buffer,
                                      uint64_t* length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (length == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> bytes;
  rc = send(handle, context, le(ins), &bytes);
  if (rc != COS_OK) return rc;
  // A null buffer makes this a size query. A buffer that is too small leaves *length as it was,
  // while getSensorImage updates it.
  if (buffer == nullptr) {
    *length = bytes.size();
    return COS_OK;
  }
  if (*length < bytes.size()) return COS_ERR_BUFFER_TOO_SMALL;
  // Skipping the copy for an empty reply avoids passing the data pointer of an empty vector to
  // memcpy.
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  *length = bytes.size();
  return COS_OK;
}

uint32_t FPAPI_ModuleKey::importBytes(void* handle, const void* context, uint8_t ins, const uint8_t* data,
                                      uint64_t length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // The limit matches the 16-bit Lc. A length of 0 with non-null data is allowed and is sent with
  // no data bytes.
  if (data == nullptr || length > kMaxImportBytes) return COS_ERR_ARGUMENTBAD;
  return send(handle, context, FPTokenApdu::withData(kCla, ins, 0x00, 0x00, data, length));
}

uint32_t FPAPI_ModuleKey::getEnrollFPData(void* handle, const void* context, uint8_t* buffer, uint64_t* length) {
  return exportBytes(handle, context, kInsExportData, buffer, length);
}

uint32_t FPAPI_ModuleKey::getEnrollFPModule(void* handle, const void* context, uint8_t* buffer, uint64_t* length) {
  return exportBytes(handle, context, kInsExportTemplate, buffer, length);
}

uint32_t FPAPI_ModuleKey::importFPData(void* handle, const void* context, const uint8_t* data, uint64_t length) {
  return importBytes(handle, context, kInsImportData, data, length);
}

uint32_t FPAPI_ModuleKey::importFPModule(void* handle, const void* context, const uint8_t* data, uint64_t length) {
  return importBytes(handle, context, kInsImportTemplate, data, length);
}

uint32_t FPAPI_ModuleKey::enrollImage(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return send(handle, context, le(kInsEnrollImage));
}

uint32_t FPAPI_ModuleKey::getSensorImage(void* handle, const void* context, uint8_t type, uint8_t* image,
                                         uint64_t* length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // The type is tested before the length, so an unsupported type with a null length still gives
  // NOT_SUPPORTED.
  if (type != kImageType) return COS_ERR_NOT_SUPPORTED;
  if (length == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> size;
  rc = send(handle, context, le(kInsImage), &size);
  if (rc != COS_OK) return rc;
  if (size.empty()) return COS_ERR_RECEIVE_DATA_INVALID;
  // The first reply byte is the block count. A count of 0 skips the loop and reports a length of
  // 0.
  const uint8_t blocks = size[0];
  uint64_t total = 0;
  // The counter is one byte, which matches the block count, and each block number travels in P2.
  for (uint8_t i = 0; i < blocks; ++i) {
    std::vector<uint8_t> block;
    rc = send(handle, context, le(kInsImage, 0x01, i), &block);
    if (rc != COS_OK) return rc;
    if (image != nullptr) {
      // Suppose *length is 500 and blocks are 200 bytes. The third block brings the total to 600,
      // so *length becomes 600 and BUFFER_TOO_SMALL is returned, with the first two blocks already
      // copied.
      if (total + block.size() > *length) {
        *length = total + block.size();
        return COS_ERR_BUFFER_TOO_SMALL;
      }
      if (!block.empty()) std::memcpy(image + total, block.data(), block.size());
    }
    // The total grows even without a buffer, so a null-image call reads every block to learn the
    // full length.
    total += block.size();
  }
  *length = total;
  return COS_OK;
}
