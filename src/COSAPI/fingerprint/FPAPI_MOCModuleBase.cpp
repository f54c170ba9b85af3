/*
 * Turns each fingerprint call into one or more match-on-card module commands and reads back the
 * module's replies. Every public operation first calls checkObject, then checks its arguments,
 * then goes through exchange. exchange hands the command to FPModuleExchange::run, which calls the
 * link subclass's sendModuleCommand on a context chosen by contextTimeoutMs. State polls go
 * through poll, which repeats readState while the module answers COMMAND_CRC_ERROR. The only state
 * shared between calls is the enrolment slot, set by enrollFP and read by getEnrollFPState, plus
 * the image wait limit used by collectChunks.
 */
#include "FPAPI_MOCModuleBase.h"

#include <cstring>
#include <new>
#include <vector>

#include "BaseAPIEx.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "FPModuleExchange.h"
#include "CmdSet_SModule.h"
#include "CommUtil_Time.h"
#include "RecvParser_SModule.h"

namespace {
constexpr uint8_t kCmdDeleteSlots = 0x0C;
constexpr uint8_t kCmdDeleteAll = 0x0D;
constexpr uint8_t kCmdList = 0x1F;
constexpr uint8_t kCmdEnroll = 0x31;
constexpr uint8_t kCmdVerifyRange = 0x32;
constexpr uint8_t kCmdVerifyList = 0x33;
constexpr uint8_t kCmdCalibrate = 0x40;
constexpr uint8_t kCmdImage = 0x43;  // + type
constexpr uint8_t kCmdChunkStart = 0x46;
constexpr uint8_t kCmdChunk = 0x47;
constexpr uint8_t kCmdSysPara = 0xA1;
constexpr uint8_t kCmdCompare = 0xA3;
constexpr uint8_t kCmdPoll = 0xF1;
constexpr uint8_t kCmdAbort = 0xF2;

// Slot bounds for the 16-bit and one-byte slot fields; a larger value is refused with ARGUMENTBAD
// instead of being cut down to another slot.
constexpr uint64_t kMaxSlot16 = 0xFFFF;
constexpr uint64_t kMaxSlot8 = 0xFF;
constexpr uint8_t kMaxImageType = 2;
// Type 3 takes the chunked path only when LinkRules::chunkedImage is set; otherwise it is above
// kMaxImageType and answers NOT_SUPPORTED.
constexpr uint8_t kChunkedImageType = 3;
/* Not a named library code: the record array is smaller than the slot list. */
constexpr uint32_t kListTooSmall = 0xFFFFFFFFu;

// A null record counts as not an index, so compareSlots can pass the caller's pointers in without
// a separate null check.
bool isIndex(const _COSAPI_FPRecord* record) { return record != nullptr && record->kind == COSAPI_FP_INDEX; }

// Big-endian split of a slot or count: slot 300 (0x012C) gives high 0x01 and low 0x2C.
uint8_t high(uint64_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }
uint8_t low(uint64_t v) { return static_cast<uint8_t>(v & 0xFF); }

/* Codes with which the module says its chunked image is not ready yet. */
bool imageNotReady(uint32_t rc) {
  // collectChunks asks again only while one of these codes comes back; any other code, 0 included,
  // ends its wait loop.
  return rc == COS_ERR_DEV_WAITING || rc == COS_ERR_DEV_FP_NO_FINGER || rc == COS_ERR_DEV_FP_NOT_FULL_FINGER ||
         rc == COS_ERR_DEV_FP_WAIT_FINGEROFF;
}
}  // namespace

FPAPI_MOCModuleBase::FPAPI_MOCModuleBase(BaseAPIEx* link, const LinkRules& rules)
    : m_parser(new (std::nothrow) RecvParser_SModule()), m_link(link), m_rules(rules) {
  // With 0 attempts, poll's loop would never run and would return CRC_ERROR without sending
  // anything, so at least one exchange is forced.
  if (m_rules.pollAttempts == 0) m_rules.pollAttempts = 1;
}

FPAPI_MOCModuleBase::~FPAPI_MOCModuleBase() = default;

uint32_t FPAPI_MOCModuleBase::checkObject() const { return FPModuleExchange::checkObject(m_link, m_parser.get()); }

uint32_t FPAPI_MOCModuleBase::contextFor(const void* context, Op op, _cosDeviceContext* copy,
                                         const _cosDeviceContext** use) const {
  return FPModuleExchange::contextFor(context, contextTimeoutMs(op), copy, use);
}

uint32_t FPAPI_MOCModuleBase::exchange(void* handle, const void* context, Op op, uint8_t command,
                                       const uint8_t* data, uint64_t length, CmdSet_SModule& reply,
                                       bool readsData) {
  // The lambda captures handle and op, so run can reach the link's sendModuleCommand with
  // whichever context it picked: the caller's, or a copy carrying contextTimeoutMs(op).
  return FPModuleExchange::run(context, contextTimeoutMs(op), command, data, length, reply, readsData,
                               [&](const _cosDeviceContext* ctx, const CmdSet_SModule& request,
                                   CmdSet_SModule& into) { return sendModuleCommand(handle, ctx, op, request, into); });
}

uint32_t FPAPI_MOCModuleBase::readState(void* handle, const void* context, Op op, CmdSet_SModule& reply) {
  return exchange(handle, context, op, kCmdPoll, nullptr, 0, reply, true);
}

uint32_t FPAPI_MOCModuleBase::poll(void* handle, const void* context, Op op, CmdSet_SModule& reply) {
  uint32_t rc = COS_ERR_COMMAND_CRC_ERROR;
  for (uint32_t attempt = 0; attempt < m_rules.pollAttempts; ++attempt) {
    rc = readState(handle, context, op, reply);
    // Any result other than CRC_ERROR ends the loop, whether it is success or failure; with three
    // attempts and three CRC_ERRORs, the last CRC_ERROR is returned.
    if (rc != COS_ERR_COMMAND_CRC_ERROR) return rc;
  }
  return rc;
}

uint32_t FPAPI_MOCModuleBase::enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (message == nullptr || !isIndex(&message->target) || message->target.value > kMaxSlot16)
    return COS_ERR_ARGUMENTBAD;
  const uint64_t slot = message->target.value;
  // flag1 sets bit 2, flag2 bit 1 and flag3 bit 0, so flag1 with flag3 gives 0x05.
  const uint8_t options = static_cast<uint8_t>((message->flag1 ? 0x04 : 0) | (message->flag2 ? 0x02 : 0) |
                                               (message->flag3 ? 0x01 : 0));
  // Only the low byte of enrollCount is sent. For example, slot 300, 3 touches and flag1 give 01
  // 2C 03 00 04.
  const uint8_t data[5] = {high(slot), low(slot), low(message->enrollCount), 0x00, options};
  // Under slotBeforeSend, the slot is recorded even if the exchange below fails; otherwise it is
  // recorded only when the module accepts 31.
  if (m_rules.slotBeforeSend) {
    m_lastEnrollSlot = slot;
    m_slotKnown = true;
  }
  CmdSet_SModule reply;
  rc = exchange(handle, context, Op::Enroll, kCmdEnroll, data, sizeof data, reply, false);
  if (rc == COS_OK) {
    m_lastEnrollSlot = slot;
    m_slotKnown = true;
  }
  return rc;
}

uint32_t FPAPI_MOCModuleBase::getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                               _COSAPI_FPRecord* enrolled) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  CmdSet_SModule reply;
  rc = poll(handle, context, Op::EnrollPoll, reply);
  if (rc != COS_OK) return rc;
  // A stored enrolment that this object never started names no slot it knows.
  if (!m_slotKnown) return COS_ERR_DEV_STATE_INVALID;
  // A null `enrolled` is allowed; the success is then reported without a record.
  if (enrolled != nullptr) return COSAPI_InitFPRecord_Index(enrolled, m_lastEnrollSlot);
  return COS_OK;
}

uint32_t FPAPI_MOCModuleBase::verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (message == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  if (message->kind == COSAPI_VERIFY_RANGE) {
    const _COSAPI_FPRecord& first = message->range.first;
    if (!isIndex(&first) || first.value > kMaxSlot16) return COS_ERR_ARGUMENTBAD;
    // The count is masked to 16 bits, so 0x10005 is sent as 00 05.
    const uint64_t count = message->range.count & 0xFFFF;
    const uint8_t data[4] = {high(first.value), low(first.value), high(count), low(count)};
    return exchange(handle, context, Op::Verify, kCmdVerifyRange, data, sizeof data, reply, false);
  }
  if (message->kind != COSAPI_VERIFY_LIST) return COS_ERR_ARGUMENTBAD;

  // The feature check comes before the list is examined, so a module without list support answers
  // NOT_SUPPORTED even for a null list.
  if (m_rules.listNeedsFeature) {
    const COSFeature_FPModule* feature = moduleFeature();
    if (feature == nullptr || !feature->m_verify_list) return COS_ERR_NOT_SUPPORTED;
  }
  const _COSAPI_VerifyFPList& list = message->list;
  if (list.records == nullptr) return COS_ERR_ARGUMENTBAD;
  if (list.count > CmdSet::kReplyBufferSize) return COS_ERR_ARGUMENTBAD;  // no frame carries more
  std::vector<uint8_t> data;
  data.reserve(list.count);
  for (uint64_t i = 0; i < list.count; ++i) {
    const _COSAPI_FPRecord& record = list.records[i];
    // One byte per slot: a higher slot would name another slot.
    if (!isIndex(&record) || record.value > kMaxSlot8) return COS_ERR_ARGUMENTBAD;
    data.push_back(low(record.value));
  }
  // An empty list sends 33 with no data pointer and length 0.
  return exchange(handle, context, Op::Verify, kCmdVerifyList, data.empty() ? nullptr : data.data(), data.size(),
                  reply, false);
}

uint32_t FPAPI_MOCModuleBase::getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam*,
                                               _COSAPI_VerifyFPResult* result, uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  rc = poll(handle, context, Op::VerifyPoll, reply);
  if (rc != COS_OK) return rc;
  // Reply layout: bytes 0-1 hold the slot and bytes 2-3 the score, both big-endian; 00 05 01 F4
  // gives slot 5 with score 500.
  if (reply.m_length < 4 || reply.m_inData == nullptr) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint8_t* d = reply.m_inData;
  if (result != nullptr) {
    rc = COSAPI_InitFPRecord_Index(&result->record, (static_cast<uint64_t>(d[0]) << 8) | d[1]);
    if (rc != COS_OK) return rc;
    result->score = (static_cast<uint32_t>(d[2]) << 8) | d[3];
  }
  *count = 1;
  return COS_OK;
}

uint32_t FPAPI_MOCModuleBase::abortFP(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  CmdSet_SModule reply;
  return exchange(handle, context, Op::Abort, kCmdAbort, nullptr, 0, reply, false);
}

uint32_t FPAPI_MOCModuleBase::calibrate(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  CmdSet_SModule reply;
  return exchange(handle, context, Op::Calibrate, kCmdCalibrate, nullptr, 0, reply, false);
}

uint32_t FPAPI_MOCModuleBase::getFPList(void* handle, const void* context, _COSAPI_FPRecord* records,
                                        uint64_t* count) {
  // This null check runs before checkObject, so a null count answers BASEAPI_INVALID here, while
  // readIndexTable reaches listSlots' ARGUMENTBAD.
  if (count == nullptr) return COS_ERR_BASEAPI_INVALID;
  return listSlots(handle, context, kCmdList, records, count);
}

uint32_t FPAPI_MOCModuleBase::readIndexTable(void* handle, const void* context, _COSAPI_FPRecord* records,
                                             uint64_t* count) {
  return listSlots(handle, context, kCmdList, records, count);
}

uint32_t FPAPI_MOCModuleBase::listSlots(void* handle, const void* context, uint8_t command,
                                        _COSAPI_FPRecord* records, uint64_t* count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (count == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  rc = exchange(handle, context, Op::List, command, nullptr, 0, reply, true);
  if (rc != COS_OK) return rc;
  const uint8_t* bitmap = reply.m_inData;
  // A reply with no data counts as zero bytes; when listBytes is set, that fails the length check
  // below.
  uint64_t bytes = bitmap ? reply.m_length : 0;
  if (m_rules.listBytes != 0) {
    if (bytes < m_rules.listBytes) return COS_ERR_RECEIVE_DATA_INVALID;
    // With listBytes 32, a 40-byte reply is read only up to byte 32 (slots 0-255), and a 20-byte
    // reply is refused.
    bytes = m_rules.listBytes;
  }

  // The first pass only counts set bits, so the size query and the too-small check finish before
  // any record is written.
  uint64_t used = 0;
  for (uint64_t j = 0; j < bytes; ++j)
    for (unsigned i = 0; i < 8; ++i) used += (bitmap[j] >> i) & 1u;
  if (records == nullptr) {
    *count = used;
    return COS_OK;
  }
  if (*count < used) {
    *count = used;
    return kListTooSmall;
  }
  uint64_t n = 0;
  for (uint64_t j = 0; j < bytes; ++j) {
    for (unsigned i = 0; i < 8; ++i) {
      if (((bitmap[j] >> i) & 1u) == 0) continue;
      // Bit i of byte j is slot 8*j+i, least significant bit first, so records come out ascending;
      // byte 1 equal to 0x05 gives slots 8 and 10.
      rc = COSAPI_InitFPRecord_Index(&records[n++], 8 * j + i);
      if (rc != COS_OK) return rc;
    }
  }
  *count = used;
  return COS_OK;
}

uint32_t FPAPI_MOCModuleBase::deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records,
                                       uint64_t count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // Null records delete every slot, whatever count says.
  if (records == nullptr) return deleteAllCharacters(handle, context);
  // Each record is checked just before its own delete, so slots earlier in the array are already
  // gone when a bad record stops the run; a count of 0 sends nothing and returns 0.
  for (uint64_t i = 0; i < count; ++i) {
    if (!isIndex(&records[i]) || records[i].value > kMaxSlot16) return COS_ERR_ARGUMENTBAD;
    rc = deleteCharacter(handle, context, records[i].value, 1);
    if (rc != COS_OK) return rc;
  }
  return COS_OK;
}

uint32_t FPAPI_MOCModuleBase::deleteCharacter(void* handle, const void* context, uint64_t start, uint64_t count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // The count travels in a 16-bit field like the start slot, so both are bounded the same way.
  if (start > kMaxSlot16 || count > kMaxSlot16) return COS_ERR_ARGUMENTBAD;
  const uint8_t data[4] = {high(start), low(start), high(count), low(count)};
  CmdSet_SModule reply;
  return exchange(handle, context, Op::Delete, kCmdDeleteSlots, data, sizeof data, reply, false);
}

uint32_t FPAPI_MOCModuleBase::deleteAllCharacters(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  CmdSet_SModule reply;
  return exchange(handle, context, Op::Delete, kCmdDeleteAll, nullptr, 0, reply, false);
}

uint32_t FPAPI_MOCModuleBase::getSensorImage(void* handle, const void* context, uint8_t type, uint8_t* image,
                                             uint64_t* length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (length == nullptr) return COS_ERR_ARGUMENTBAD;
  // Type 3 is routed here before the range check, so a chunking link never reaches NOT_SUPPORTED
  // for it.
  if (type == kChunkedImageType && m_rules.chunkedImage) return chunkedImage(handle, context, image, length);
  if (type > kMaxImageType) return COS_ERR_NOT_SUPPORTED;
  CmdSet_SModule reply;
  // Types 0, 1 and 2 give commands 43, 44 and 45.
  rc = exchange(handle, context, Op::Image, static_cast<uint8_t>(kCmdImage + type), nullptr, 0, reply, true);
  if (rc != COS_OK) return rc;
  return FPModuleExchange::copyReplyData(reply, image, length);
}

uint32_t FPAPI_MOCModuleBase::chunkedImage(void* handle, const void* context, uint8_t* image, uint64_t* length) {
  _cosDeviceContext copy;
  // collectChunks and the closing abort both run on `copy`, filled from the caller's context. If
  // this fill fails, nothing is sent and no abort follows.
  uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &copy);
  if (rc != COS_OK) return rc;
  rc = collectChunks(handle, &copy, image, length);
  // The module leaves its image mode only when told to, however the
  // transfer ended.
  (void)abortFP(handle, &copy);
  return rc;
}

uint32_t FPAPI_MOCModuleBase::collectChunks(void* handle, const _cosDeviceContext* context, uint8_t* image,
                                            uint64_t* length) {
  CmdSet_SModule started;
  uint32_t rc = exchange(handle, context, Op::ChunkStart, kCmdChunkStart, nullptr, 0, started, false);
  // If 46 fails, the error is returned here, and chunkedImage still sends F2 afterwards.
  if (rc != COS_OK) return rc;

  // Chunk count: the module may still be taking its image.
  const uint8_t ask[2] = {0x00, 0x00};
  // The deadline starts before the first ask, so the limit covers the exchanges as well as the
  // pauses.
  const Deadline deadline(m_imageWaitLimitMs);
  CmdSet_SModule header;
  for (;;) {
    rc = exchange(handle, context, Op::Chunk, kCmdChunk, ask, sizeof ask, header, true);
    if (!imageNotReady(rc)) break;
    // The deadline is checked only after a not-ready reply, so at least one ask is always made.
    if (deadline.expired()) return COS_ERR_DEV_TIMEOUT;
    CommUtil_Sleep(kImageWaitPauseMs);
  }
  if (rc != COS_OK) return rc;
  if (header.m_inData == nullptr || header.m_length == 0) return COS_ERR_IN_DATA_INVALID;
  // The chunk count is one byte, so at most 255 chunks are read.
  const uint8_t chunks = header.m_inData[0];

  std::unique_ptr<uint8_t[]> work;
  if (chunks != 0) {
    // Each chunk is checked against kChunkSize before it is copied, so chunks*kChunkSize bounds
    // the total; for example, 3 chunks reserve 10200 bytes.
    work.reset(new (std::nothrow) uint8_t[chunks * kChunkSize]);
    if (!work) return COS_ERR_HOST_MEMORY;
  }
  uint64_t total = 0;
  for (uint8_t i = 0; i < chunks; ++i) {
    const uint8_t which[2] = {0x01, i};
    CmdSet_SModule chunk;
    rc = exchange(handle, context, Op::Chunk, kCmdChunk, which, sizeof which, chunk, true);
    if (rc != COS_OK) return rc;
    const uint64_t size = chunk.m_inData ? chunk.m_length : 0;
    if (size > kChunkSize) return COS_ERR_IN_DATA_INVALID;
    if (size != 0) std::memcpy(work.get() + total, chunk.m_inData, size);
    total += size;
  }

  // A size query still fetches every chunk, because the length is known only after they have been
  // read.
  if (image == nullptr) {
    *length = total;
    return COS_OK;
  }
  // *length keeps the caller's value when the buffer is too small.
  if (*length < total) return COS_ERR_BUFFER_TOO_SMALL;
  if (total != 0) std::memcpy(image, work.get(), total);
  *length = total;
  return COS_OK;
}

uint32_t FPAPI_MOCModuleBase::compareSlots(void* handle, const void* context, const _COSAPI_FPRecord* first,
                                           const _COSAPI_FPRecord* second) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (!isIndex(first) || !isIndex(second)) return COS_ERR_ARGUMENTBAD;
  // The same slot answers 0 before the one-byte bound, so even slot 1000 compared with itself
  // succeeds without an exchange.
  if (first->value == second->value) return COS_OK;
  // One byte per slot: a higher slot would name another slot.
  if (first->value > kMaxSlot8 || second->value > kMaxSlot8) return COS_ERR_ARGUMENTBAD;
  const uint8_t data[2] = {low(first->value), low(second->value)};
  CmdSet_SModule reply;
  return exchange(handle, context, Op::Compare, kCmdCompare, data, sizeof data, reply, false);
}

uint32_t FPAPI_MOCModuleBase::readSysPara(void* handle, const void* context, _AutoModuleSysParam* out) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  rc = exchange(handle, context, Op::SysPara, kCmdSysPara, nullptr, 0, reply, true);
  if (rc != COS_OK) return rc;
  // Only sizeof out->bytes bytes are copied; any further reply bytes are ignored.
  if (reply.m_inData == nullptr || reply.m_length < sizeof out->bytes) return COS_ERR_RECEIVE_DATA_INVALID;
  std::memcpy(out->bytes, reply.m_inData, sizeof out->bytes);
  return COS_OK;
}
