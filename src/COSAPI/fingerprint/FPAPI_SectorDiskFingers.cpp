/*
 * Drives a fingerprint module behind a Plover disk transport with Marrow command sets, passing the
 * crypt record given at construction to every exchange. Enrol, verify and abort are started with
 * start, a one-way write carrying kWriteBlock, and then polled with pollOnce. pollOnce is a single
 * read carrying kReadBlock, whose reply status is mapped to a COS code. List, delete, calibrate,
 * names and per-finger state go through command, one request-and-reply exchange. Enrolment saves
 * the finger list into m_saved before starting, and each enrolment poll re-reads it into m_new and
 * reports the finger found only there.
 */
#include "FPAPI_SectorDiskFingers.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_Plover.h"
#include "COSCommon.h"
#include "CmdControlParam.h"
#include "CmdSet_Marrow.h"
#include "ProtocalParam_Plover.h"

namespace {
constexpr uint8_t kCmdEnroll = 0x01;
constexpr uint8_t kCmdVerify = 0x02;
constexpr uint8_t kCmdDelete = 0x03;
constexpr uint8_t kCmdAbort = 0x04;
constexpr uint8_t kCmdList = 0x05;
constexpr uint8_t kCmdCalibrate = 0x07;
constexpr uint8_t kCmdVerifyState = 0x51;
constexpr uint8_t kCmdReadName = 0x56;
constexpr uint8_t kCmdWriteName = 0x57;

// A delete carries the finger index in one byte, so only indices 0 to 255 pass.
constexpr uint64_t kMaxByteIndex = 0xFF;
/* The verification state query carries index x 16 in one byte. */
constexpr uint64_t kMaxStateIndex = 15;

// A null record counts as not an index record; callers turn that into ARGUMENTBAD.
bool isIndex(const _COSAPI_FPRecord* r) { return r != nullptr && r->kind == COSAPI_FP_INDEX; }

/* Index records from one byte per finger. */
uint32_t fillIndexes(const CmdSet_Marrow& reply, _COSAPI_FPRecord* records, uint64_t* count) {
  // A reply with no data buffer counts as zero fingers, whatever m_length holds.
  const uint64_t n = reply.m_inData != nullptr ? reply.m_length : 0;
  // A null records pointer is a size query: only the count is written.
  if (records == nullptr) {
    *count = n;
    return COS_OK;
  }
  // On a short buffer the needed count is written back, and no record is touched.
  if (*count < n) {
    *count = n;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  for (uint64_t i = 0; i < n; ++i) {
    // Each reply byte becomes one index record; for example, the bytes {00, 04} give records 0 and
    // 4.
    uint32_t rc = COSAPI_InitFPRecord_Index(&records[i], reply.m_inData[i]);
    if (rc != COS_OK) return rc;
  }
  *count = n;
  return COS_OK;
}
}  // namespace

const uint8_t FPAPI_SectorDiskFingers::kWriteBlock[16] = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const uint8_t FPAPI_SectorDiskFingers::kReadBlock[16] = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

// The parser is allocated with nothrow, so a failed allocation leaves it null and checkObject
// refuses every operation. Both list buffers start as kListCapacity empty records.
FPAPI_SectorDiskFingers::FPAPI_SectorDiskFingers(BaseAPIEx_Plover* transport, const CmdCryptParam* crypt)
    : m_transport(transport),
      m_crypt(crypt),
      m_parser(new (std::nothrow) RecvParser_Marrow()),
      m_saved(kListCapacity, _COSAPI_FPRecord{COSAPI_FP_EMPTY, 0, 0}),
      m_new(kListCapacity, _COSAPI_FPRecord{COSAPI_FP_EMPTY, 0, 0}) {}

// Frees whatever each slot of the saved and new lists still holds.
FPAPI_SectorDiskFingers::~FPAPI_SectorDiskFingers() {
  for (auto& r : m_saved) COSAPI_FreeFPRecord(&r);
  for (auto& r : m_new) COSAPI_FreeFPRecord(&r);
}

// Called first by every public operation: a null transport or missing parser stops the call before
// anything is sent.
uint32_t FPAPI_SectorDiskFingers::checkObject() const {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  return COS_OK;
}

// Sends a command one way and reads no reply; its outcome arrives later through pollOnce.
uint32_t FPAPI_SectorDiskFingers::start(void* handle, const void* context, uint8_t commandByte, const uint8_t* data,
                                        uint64_t length) {
  CmdSet_Marrow request;
  uint32_t rc = request.compose(commandByte, data, length);
  if (rc != COS_OK) return rc;
  ProtocalParam_Plover params;
  // Only start passes kWriteBlock and only pollOnce passes kReadBlock; command leaves the
  // parameter record as constructed.
  params.m_cdb = kWriteBlock;
  params.m_cdbLen = sizeof kWriteBlock;
  CmdControlParam control;
  control.m_keepPolling = 1;  // no effect on a write
  return m_transport->sendOutput(handle, static_cast<const _cosDeviceContext*>(context), m_crypt, &control, &params,
                                 &request);
}

uint32_t FPAPI_SectorDiskFingers::pollOnce(void* handle, const void* context, CmdSet_Marrow& reply) {
  // Clears any data already held in reply before reading into it.
  uint32_t rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  ProtocalParam_Plover params;
  params.m_cdb = kReadBlock;
  params.m_cdbLen = sizeof kReadBlock;
  CmdControlParam control;
  // Polling is off: each call makes a single read, and the caller repeats the poll.
  control.m_keepPolling = 0;
  rc = m_transport->sendInput(handle, static_cast<const _cosDeviceContext*>(context), m_crypt, &control, &params,
                              &reply);
  // An idle device means the started operation has not finished; callers see WAITING and poll
  // again.
  if (rc == COS_ERR_DEV_RETURN_IDLE) return COS_ERR_DEV_WAITING;
  if (rc != COS_OK) return rc;
  // Transport success only means a reply arrived; the module's own command and status bytes decide
  // the result.
  return RecvParser_Marrow::receiveData2COSRet(reply.m_command, reply.m_status);
}

uint32_t FPAPI_SectorDiskFingers::command(void* handle, const void* context, uint8_t commandByte,
                                          const uint8_t* data, uint64_t length, CmdSet_Marrow& reply) {
  CmdSet_Marrow request;
  uint32_t rc = request.compose(commandByte, data, length);
  if (rc != COS_OK) return rc;
  rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  ProtocalParam_Plover params;
  CmdControlParam control;
  control.m_keepPolling = 1;
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), m_crypt, &control, &params,
                                &request, &reply);
  if (rc != COS_OK) return rc;
  return RecvParser_Marrow::receiveData2COSRet(reply.m_command, reply.m_status);
}

uint32_t FPAPI_SectorDiskFingers::enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage*) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // Asks for up to kListCapacity records. On failure the saved count is zeroed, so later polls
  // compare against an empty baseline.
  m_savedCount = kListCapacity;
  rc = getFPList(handle, context, m_saved.data(), &m_savedCount);
  if (rc != COS_OK) {
    m_savedCount = 0;
    return rc;
  }
  return start(handle, context, kCmdEnroll, nullptr, 0);
}

uint32_t FPAPI_SectorDiskFingers::getEnrollFPState(void* handle, const void* context,
                                                   const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord* enrolled) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  CmdSet_Marrow reply;
  // Any poll result other than OK, WAITING included, returns before the list is read, so the list
  // is re-read only once the module reports done.
  rc = pollOnce(handle, context, reply);
  if (rc != COS_OK) return rc;
  m_newCount = kListCapacity;
  rc = getFPList(handle, context, m_new.data(), &m_newCount);
  if (rc != COS_OK) {
    m_newCount = 0;
    return rc;
  }
  // Room for exactly one result. For example, saved list {0, 2} and new list {0, 2, 5} give finger
  // 5.
  uint64_t capacity = 1;
  return FPAPI::findDiff(m_new.data(), m_newCount, m_saved.data(), m_savedCount, enrolled, &capacity);
}

uint32_t FPAPI_SectorDiskFingers::verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage*) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return start(handle, context, kCmdVerify, nullptr, 0);
}

uint32_t FPAPI_SectorDiskFingers::getVerifyFPState(void* handle, const void* context,
                                                   const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult* results,
                                                   uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_Marrow reply;
  rc = pollOnce(handle, context, reply);
  if (rc != COS_OK) return rc;
  // Each reply byte is a matched finger index; no data buffer means no match.
  const uint64_t n = reply.m_inData != nullptr ? reply.m_length : 0;
  if (results == nullptr) {
    *count = n;
    return COS_OK;
  }
  // On a short buffer the needed count is written back, and no result is filled.
  if (*count < n) {
    *count = n;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  for (uint64_t i = 0; i < n; ++i) {
    rc = COSAPI_InitFPRecord_Index(&results[i].record, reply.m_inData[i]);
    if (rc != COS_OK) return rc;
  }
  *count = n;
  return COS_OK;
}

uint32_t FPAPI_SectorDiskFingers::abortFP(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  return start(handle, context, kCmdAbort, nullptr, 0);
}

uint32_t FPAPI_SectorDiskFingers::calibrateFP(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  CmdSet_Marrow reply;
  // Calibration waits for its reply in one exchange instead of being started and polled.
  return command(handle, context, kCmdCalibrate, nullptr, 0, reply);
}

uint32_t FPAPI_SectorDiskFingers::getFPList(void* handle, const void* context, _COSAPI_FPRecord* records,
                                            uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_Marrow reply;
  rc = command(handle, context, kCmdList, nullptr, 0, reply);
  if (rc != COS_OK) return rc;
  return fillIndexes(reply, records, count);
}

uint32_t FPAPI_SectorDiskFingers::deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records,
                                           uint64_t count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  CmdSet_Marrow reply;
  // Null records: one delete with no data, which targets all fingers, and count is ignored.
  if (records == nullptr) return command(handle, context, kCmdDelete, nullptr, 0, reply);
  // Fingers are deleted one at a time in order, and the first bad record or failure stops the
  // loop. For example, {1, 300, 2} deletes 1 and then returns ARGUMENTBAD.
  for (uint64_t i = 0; i < count; ++i) {
    // One byte per finger: a higher index would delete another finger.
    if (!isIndex(&records[i]) || records[i].value > kMaxByteIndex) return COS_ERR_ARGUMENTBAD;
    const uint8_t index = static_cast<uint8_t>(records[i].value);
    rc = command(handle, context, kCmdDelete, &index, 1, reply);
    if (rc != COS_OK) return rc;
  }
  return COS_OK;
}

uint32_t FPAPI_SectorDiskFingers::writeFPName(void* handle, const void* context, const _COSAPI_FPRecord* record,
                                              const char* name) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // Only the first kNamedFingers indices have a name slot.
  if (!isIndex(record) || name == nullptr || record->value >= kNamedFingers) return COS_ERR_ARGUMENTBAD;
  // strnlen stops at kMaxNameLength + 1, so an over-long name is refused without reading past that
  // bound.
  const size_t nameLength = strnlen(name, kMaxNameLength + 1);
  if (nameLength > kMaxNameLength) return COS_ERR_ARGUMENTBAD;
  // Each finger owns a fixed kNameEntrySize area; for example, index 3 writes at offset 3 *
  // kNameEntrySize.
  const uint64_t offset = record->value * kNameEntrySize;
  // The request is a big-endian two-byte offset, a zero byte and the entry size, then the entry
  // itself. The remaining bytes start at zero.
  uint8_t data[4 + kNameEntrySize] = {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), 0x00,
                                      static_cast<uint8_t>(kNameEntrySize)};
  data[4] = static_cast<uint8_t>(nameLength);
  // The entry holds a length byte followed by the name without a terminator, and the rest of the
  // entry stays zero.
  std::memcpy(data + 5, name, nameLength);
  CmdSet_Marrow reply;
  return command(handle, context, kCmdWriteName, data, sizeof data, reply);
}

uint32_t FPAPI_SectorDiskFingers::readFPName(void* handle, const void* context, const _COSAPI_FPRecord* record,
                                             char* name, uint64_t* length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (!isIndex(record) || name == nullptr || length == nullptr || record->value >= kNamedFingers)
    return COS_ERR_ARGUMENTBAD;
  // The same offset as writeFPName, so a read returns the entry that writeFPName stored for that
  // index.
  const uint64_t offset = record->value * kNameEntrySize;
  const uint8_t data[4] = {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), 0x00,
                           static_cast<uint8_t>(kNameEntrySize)};
  CmdSet_Marrow reply;
  rc = command(handle, context, kCmdReadName, data, sizeof data, reply);
  if (rc != COS_OK) return rc;
  if (reply.m_inData == nullptr || reply.m_length < 1) return COS_ERR_RECEIVE_DATA_INVALID;
  // The first reply byte is the stored name length; it may not exceed kMaxNameLength or the bytes
  // actually returned.
  const uint64_t h = reply.m_inData[0];
  if (h > kMaxNameLength || reply.m_length < h + 1) return COS_ERR_RECEIVE_DATA_INVALID;
  // The buffer must hold the name plus a terminator: a 5-byte name needs *length of at least 6,
  // and *length ends as 6. On a short buffer, *length is left unchanged.
  if (*length < h + 1) return COS_ERR_BUFFER_TOO_SMALL;
  std::memcpy(name, reply.m_inData + 1, h);
  name[h] = '\0';
  *length = h + 1;
  return COS_OK;
}

uint32_t FPAPI_SectorDiskFingers::getFPVerifyState(void* handle, const void* context, const _COSAPI_FPRecord* record,
                                                   uint8_t* state) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (record == nullptr || state == nullptr) return COS_ERR_ARGUMENTBAD;
  // index x 16 in one byte: a higher index would ask about another finger.
  if (record->value > kMaxStateIndex) return COS_ERR_ARGUMENTBAD;
  // For example, index 3 sends the query byte 0x30, and index 15 sends 0xF0, the largest that
  // fits.
  const uint8_t query = static_cast<uint8_t>(record->value * 16);
  CmdSet_Marrow reply;
  rc = command(handle, context, kCmdVerifyState, &query, 1, reply);
  // A PIN_VERIFY_FAIL answer is reported as state 0 with success; any other error is passed on,
  // and OK gives state 1.
  if (rc == COS_ERR_DEV_PIN_VERIFY_FAIL) {
    *state = 0;
    return COS_OK;
  }
  if (rc != COS_OK) return rc;
  *state = 1;
  return COS_OK;
}
