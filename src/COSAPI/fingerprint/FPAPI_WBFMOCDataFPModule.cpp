/*
 * Adds per-slot identity records, kept in the module's data area, on top of the plain
 * match-on-card USB module. enrollFP draws a random identity and keeps it in m_pending and
 * m_pendingSlot, and getEnrollFPState later writes that shared state to the area. The list,
 * verify-state and comparison calls read records back to turn slot numbers into kind-2 records
 * ([slot BE16] + identity). All area traffic goes through readUUIDRecords and writeUUIDRecords,
 * which sort their input and move one contiguous span from the lowest to the highest slot. Writes
 * are read-modify-write, so the bytes between records survive.
 */
#include "FPAPI_WBFMOCDataFPModule.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "CmdSet_SModule.h"

namespace {
// Data area command codes: A5 writes a span, A6 reads one.
constexpr uint8_t kCmdWriteArea = 0xA5;
constexpr uint8_t kCmdReadArea = 0xA6;
// Bound used only by deleteFP, which is wider than kMaxSlot.
constexpr uint64_t kSlotHighLimit = 0xFFFF;

// Byte 1 and byte 0 of v, with higher bits dropped: 0x12345 gives 0x23 and 0x45.
uint8_t high(uint64_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }
uint8_t low(uint64_t v) { return static_cast<uint8_t>(v & 0xFF); }

// A kind-2 record keeps its data pointer in value; this reads it back as bytes.
const uint8_t* dataOf(const _COSAPI_FPRecord& record) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record.value));
}

/* The slot a record names: its index (kind 1) or its data bytes 0-1 (kind 2,
 * at least 2 bytes). False for anything else. */
bool slotOf(const _COSAPI_FPRecord& record, uint64_t* slot) {
  if (record.kind == COSAPI_FP_INDEX) {
    *slot = record.value;
    return true;
  }
  // A kind-2 slot is big-endian, unlike the stored record's low-first slot: data 01 02 … names
  // slot 258.
  if (record.kind != COSAPI_FP_DATA || record.length < 2 || dataOf(record) == nullptr) return false;
  *slot = (static_cast<uint64_t>(dataOf(record)[0]) << 8) | dataOf(record)[1];
  return true;
}

/* The record of `slot` with `length` identity bytes, zeros after them. */
_UUIDRecord makeRecord(uint64_t slot, const uint8_t* identity, uint8_t length) {
  // Value-initialised, so byte 0 and the bytes after the identity stay 0. Slot 258 becomes
  // bytes[1]=0x02 and bytes[2]=0x01. The caller keeps length at most 60 so the copy stays inside
  // bytes.
  _UUIDRecord r{};
  r.bytes[1] = low(slot);
  r.bytes[2] = high(slot);
  r.bytes[3] = length;
  std::memcpy(r.bytes + 4, identity, length);
  return r;
}

/* The placeholder identity over bytes 0-35; bytes 36-63 stay. */
void placeholder(_UUIDRecord& r, uint64_t slot) {
  // The length field set to 32 means toFPRecord later takes only the 0x33 bytes, never the
  // leftover tail.
  r.bytes[0] = 0;
  r.bytes[1] = low(slot);
  r.bytes[2] = high(slot);
  r.bytes[3] = FPAPI_WBFMOCDataFPModule::kIdentityLength;
  std::memset(r.bytes + 4, FPAPI_WBFMOCDataFPModule::kPlaceholderByte, FPAPI_WBFMOCDataFPModule::kIdentityLength);
}

/* A stored record as a kind-2 record; an identity length beyond the record
 * is the module's fault. */
uint32_t toFPRecord(const _UUIDRecord& r, _COSAPI_FPRecord* out) {
  // The result holds 2 + L data bytes; an L of 0 reaches uuid2FPRecord and comes back ARGUMENTBAD.
  if (r.length() > FPAPI_WBFMOCDataFPModule::kMaxIdentityLength) return COS_ERR_RECEIVE_DATA_INVALID;
  return FPAPI_WBFMOCDataFPModule::uuid2FPRecord(r.slot(), r.identity(), r.length(), out);
}

/* Frees a work record's data whatever it holds. */
struct WorkRecord {
  // Freed on every return path of isFPRecordsEqual, early or not.
  _COSAPI_FPRecord record{};
  ~WorkRecord() { COSAPI_FreeFPRecord(&record); }
};
}  // namespace

FPAPI_WBFMOCDataFPModule::FPAPI_WBFMOCDataFPModule(BaseAPIEx_WBFKey* transport) : FPAPI_WBFMOCFPModule(transport) {}

FPAPI_WBFMOCDataFPModule::~FPAPI_WBFMOCDataFPModule() = default;

/* ---- Records ---- */

uint32_t FPAPI_WBFMOCDataFPModule::fpRecord2UUID(const _COSAPI_FPRecord* record, _UUIDRecord& out) {
  // Accepts kind 2 only, with 2 to 62 bytes: two slot bytes, then up to 60 identity bytes. For
  // example, 34 bytes give L = 32.
  if (record == nullptr || record->kind != COSAPI_FP_DATA || dataOf(*record) == nullptr) return COS_ERR_ARGUMENTBAD;
  if (record->length < 2 || record->length > kMaxIdentityLength + 2) return COS_ERR_ARGUMENTBAD;
  const uint8_t* data = dataOf(*record);
  // The slot is read big-endian here and stored low byte first by makeRecord.
  out = makeRecord((static_cast<uint64_t>(data[0]) << 8) | data[1], data + 2,
                   static_cast<uint8_t>(record->length - 2));
  return COS_OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::uuid2FPRecord(uint64_t slot, const unsigned char* identity, uint64_t length,
                                                 _COSAPI_FPRecord* out) {
  // The slot is written big-endian and cut to 16 bits: slot 5 with 32 identity bytes gives 34
  // bytes starting 00 05.
  if (out == nullptr || length == 0 || identity == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> data;
  data.reserve(length + 2);
  data.push_back(high(slot));
  data.push_back(low(slot));
  data.insert(data.end(), identity, identity + length);
  return COSAPI_InitFPRecord_Data(out, data.data(), data.size());
}

void FPAPI_WBFMOCDataFPModule::quickSort(std::vector<uint64_t>& slots, int64_t low, int64_t high) {
  // Bad bounds do nothing; a call on an empty vector passes high = -1 and stops at high < low.
  if (low < 0 || high < low || static_cast<uint64_t>(high) >= slots.size()) return;
  std::sort(slots.begin() + low, slots.begin() + high + 1);
}

// Orders by slot(), read from the low-first bytes 1-2.
void FPAPI_WBFMOCDataFPModule::quickSort(std::vector<_UUIDRecord>& records, int64_t low, int64_t high) {
  if (low < 0 || high < low || static_cast<uint64_t>(high) >= records.size()) return;
  // Stable: of two records of one slot, the later one given stays the later one.
  std::stable_sort(records.begin() + low, records.begin() + high + 1,
                   [](const _UUIDRecord& a, const _UUIDRecord& b) { return a.slot() < b.slot(); });
}

/* ---- Data area ---- */

uint32_t FPAPI_WBFMOCDataFPModule::readArea(void* handle, const void* context, uint64_t offset, uint64_t length,
                                            std::vector<uint8_t>& out) {
  // out holds only this span, in order.
  out.clear();
  while (length != 0) {
    // A span too long for the 16-bit field goes as two halves of whole records.
    const uint64_t part = length > kMaxSpan ? (length / 2 + kRecordSize - 1) / kRecordSize * kRecordSize : length;
    // The header is BE16 offset then BE16 part. For a full area of 65536 bytes (1024 slots), part
    // = (32768 + 63) / 64 × 64 = 32768, and the remaining 32768 fits one command, so two commands
    // go out.
    const uint8_t data[4] = {high(offset), low(offset), high(part), low(part)};
    CmdSet_SModule reply;
    // The first failure stops the loop; out then holds only the parts already read.
    uint32_t rc = exchange(handle, context, Op::DataArea, kCmdReadArea, data, sizeof data, reply, true);
    if (rc != COS_OK) return rc;
    // A reply shorter than part is refused; bytes beyond part are ignored.
    if (reply.m_inData == nullptr || reply.m_length < part) return COS_ERR_IN_DATA_INVALID;
    out.insert(out.end(), reply.m_inData, reply.m_inData + part);
    offset += part;
    length -= part;
  }
  return COS_OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::writeArea(void* handle, const void* context, uint64_t offset,
                                             const std::vector<uint8_t>& bytes) {
  // Split the same way as readArea; each command carries the 4-byte header followed by its slice.
  uint64_t done = 0;
  while (done < bytes.size()) {
    const uint64_t left = bytes.size() - done;
    const uint64_t part = left > kMaxSpan ? (left / 2 + kRecordSize - 1) / kRecordSize * kRecordSize : left;
    std::vector<uint8_t> data = {high(offset + done), low(offset + done), high(part), low(part)};
    data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done),
                bytes.begin() + static_cast<std::ptrdiff_t>(done + part));
    CmdSet_SModule reply;
    uint32_t rc = exchange(handle, context, Op::DataArea, kCmdWriteArea, data.data(), data.size(), reply, false);
    // A failure on a later command leaves the earlier parts already written.
    if (rc != COS_OK) return rc;
    done += part;
  }
  return COS_OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::readUUIDRecords(void* handle, const void* context, std::vector<uint64_t>& slots,
                                                   std::vector<_UUIDRecord>& out) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // Checked before anything is sent; slots up to 1023 keep every offset below 65536.
  if (slots.empty()) return COS_ERR_ARGUMENTBAD;
  for (uint64_t slot : slots)
    if (slot > kMaxSlot) return COS_ERR_ARGUMENTBAD;
  out.clear();
  // Sorts the caller's vector in place, so out follows ascending slot order, not the given order.
  quickSort(slots, 0, static_cast<int64_t>(slots.size()) - 1);
  const uint64_t first = slots.front();
  std::vector<uint8_t> area;
  // One span covers the lowest to the highest slot, gaps included. Slots 3 and 10 read (10 − 3 +
  // 1) × 64 = 512 bytes from offset 192.
  rc = readArea(handle, context, first * kRecordSize, (slots.back() - first + 1) * kRecordSize, area);
  if (rc == COS_ERR_COMMAND_INVALID) {  // no data area
    // Every requested slot gets a placeholder, and duplicates yield duplicates.
    for (uint64_t slot : slots) {
      _UUIDRecord r{};
      placeholder(r, slot);
      out.push_back(r);
    }
    return COS_OK;
  }
  if (rc != COS_OK) return rc;
  for (uint64_t slot : slots) {
    _UUIDRecord r;
    // (slot − first) × 64 indexes the span; a slot given twice copies the same bytes twice.
    std::memcpy(r.bytes, area.data() + (slot - first) * kRecordSize, kRecordSize);
    if (r.slot() != slot) placeholder(r, slot);  // stale: left by another slot
    out.push_back(r);
  }
  return COS_OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::writeUUIDRecords(void* handle, const void* context,
                                                    std::vector<_UUIDRecord>& records) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (records.empty()) return COS_ERR_ARGUMENTBAD;
  for (const _UUIDRecord& r : records)
    if (r.slot() > kMaxSlot) return COS_ERR_ARGUMENTBAD;
  // The stable sort keeps the caller's order within one slot, so in the copy loop the last record
  // given for a slot wins.
  quickSort(records, 0, static_cast<int64_t>(records.size()) - 1);
  // Slots 2 and 5 give offset 128 and length (5 + 1) × 64 − 128 = 256.
  const uint64_t offset = records.front().slot() * kRecordSize;
  const uint64_t length = (records.back().slot() + 1) * kRecordSize - offset;
  std::vector<uint8_t> area;
  // Reading first keeps the bytes of the slots between the records, which go back unchanged.
  rc = readArea(handle, context, offset, length, area);
  if (rc == COS_ERR_COMMAND_INVALID) {  // no data area: report what a read would give
    // Only the identity bytes change, min(L, 60) of them; slot and length stay, so toFPRecord then
    // yields L bytes of 0x33.
    for (_UUIDRecord& r : records)
      std::memset(r.bytes + 4, kPlaceholderByte, std::min<uint64_t>(r.length(), kMaxIdentityLength));
    return COS_OK;
  }
  if (rc != COS_OK) return rc;
  // Each record lands at slot × 64 − offset within the span read above.
  for (const _UUIDRecord& r : records) std::memcpy(area.data() + r.slot() * kRecordSize - offset, r.bytes, kRecordSize);
  return writeArea(handle, context, offset, area);
}

uint32_t FPAPI_WBFMOCDataFPModule::slotRecord(void* handle, const void* context, uint64_t slot,
                                              _COSAPI_FPRecord* out) {
  // The slot bound is checked inside readUUIDRecords; a stored L over 60 fails in toFPRecord.
  std::vector<uint64_t> slots = {slot};
  std::vector<_UUIDRecord> records;
  uint32_t rc = readUUIDRecords(handle, context, slots, records);
  if (rc != COS_OK) return rc;
  return toFPRecord(records.front(), out);
}

/* ---- Fingerprint operations ---- */

uint32_t FPAPI_WBFMOCDataFPModule::enrollFP(void* handle, const void* context,
                                            const _COSAPI_EnrollFPMessage* message) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (message == nullptr || message->target.kind != COSAPI_FP_INDEX || message->target.value > kMaxSlot)
    return COS_ERR_ARGUMENTBAD;
  uint8_t identity[kIdentityLength];
  if (RAND_bytes(identity, sizeof identity) != 1) return COS_ERR_CRYPTO_FAIL;
  rc = FPAPI_WBFMOCFPModule::enrollFP(handle, context, message);
  // Pending state changes only on success, so a failed enrolment leaves the previous pending
  // record for the next poll.
  if (rc == COS_OK) {
    m_pendingSlot = message->target.value;
    m_pending = makeRecord(m_pendingSlot, identity, kIdentityLength);
  }
  return rc;
}

uint32_t FPAPI_WBFMOCDataFPModule::getEnrollFPState(void* handle, const void* context,
                                                    const _COSAPI_GetFPStatusParam* param,
                                                    _COSAPI_FPRecord* enrolled) {
  // The base gets no record to fill; the slot is reported below from m_pendingSlot.
  uint32_t rc = FPAPI_WBFMOCFPModule::getEnrollFPState(handle, context, param, nullptr);
  if (rc != COS_OK) return rc;
  // A copy, because writeUUIDRecords may overwrite its identity with placeholders while m_pending
  // keeps the drawn bytes.
  std::vector<_UUIDRecord> written = {m_pending};
  rc = writeUUIDRecords(handle, context, written);
  if (rc != COS_OK) return rc;
  if (enrolled == nullptr) return COS_OK;
  // The caller's preset kind picks the form: slot 7 with a 32-byte identity gives 34 data bytes
  // starting 00 07.
  if (enrolled->kind == COSAPI_FP_DATA) return toFPRecord(written.front(), enrolled);
  return COSAPI_InitFPRecord_Index(enrolled, m_pendingSlot);
}

uint32_t FPAPI_WBFMOCDataFPModule::verifyFP(void* handle, const void* context,
                                            const _COSAPI_VerifyFPMessage* message) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (message == nullptr) return COS_ERR_ARGUMENTBAD;
  // A shallow copy whose records are rewritten to kind 1 before the base sees them; the caller's
  // message is left untouched.
  _COSAPI_VerifyFPMessage plain = *message;
  // Declared outside the branches so that plain.list.records still points at live storage during
  // the base call.
  std::vector<_COSAPI_FPRecord> slots;
  if (message->kind == COSAPI_VERIFY_RANGE) {
    uint64_t slot = 0;
    // Only the first range record is converted to an index record.
    if (!slotOf(message->range.first, &slot)) return COS_ERR_ARGUMENTBAD;
    plain.range.first = {COSAPI_FP_INDEX, slot, 0};
  } else if (message->kind == COSAPI_VERIFY_LIST) {
    const COSFeature_FPModule* feature = moduleFeature();
    if (feature == nullptr || !feature->m_verify_list) return COS_ERR_NOT_SUPPORTED;
    const _COSAPI_VerifyFPList& list = message->list;
    if (list.records == nullptr) return COS_ERR_ARGUMENTBAD;
    // A count above CmdSet::kReplyBufferSize is refused before any record is read.
    if (list.count > CmdSet::kReplyBufferSize) return COS_ERR_ARGUMENTBAD;
    for (uint64_t i = 0; i < list.count; ++i) {
      uint64_t slot = 0;
      // One low byte per slot: a slot with a high byte would match another user's.
      if (!slotOf(list.records[i], &slot) || slot > 0xFF) return COS_ERR_ARGUMENTBAD;
      slots.push_back({COSAPI_FP_INDEX, slot, 0});
    }
    plain.list.records = slots.empty() ? list.records : slots.data();  // an empty list stays a list
  }
  return FPAPI_WBFMOCFPModule::verifyFP(handle, context, &plain);
}

uint32_t FPAPI_WBFMOCDataFPModule::getVerifyFPState(void* handle, const void* context,
                                                    const _COSAPI_GetFPStatusParam* param,
                                                    _COSAPI_VerifyFPResult* result, uint64_t* count) {
  // The base fills a local result, so the caller's preset record kind is still readable at the
  // test below.
  _COSAPI_VerifyFPResult matched{};
  uint64_t found = 0;
  uint32_t rc = FPAPI_WBFMOCFPModule::getVerifyFPState(handle, context, param, &matched, count ? &found : nullptr);
  if (rc != COS_OK) return rc;
  if (result != nullptr) {
    // The matched slot number is taken from the value of the base's record.
    const uint64_t slot = matched.record.value;
    if (result->record.kind == COSAPI_FP_DATA) {
      if (slot > kMaxSlot) return COS_ERR_RECEIVE_DATA_INVALID;
      // Kind 2 reads the slot's stored record; a slot above kMaxSlot has none and is refused.
      rc = slotRecord(handle, context, slot, &result->record);
    } else {
      rc = COSAPI_InitFPRecord_Index(&result->record, slot);
    }
    if (rc != COS_OK) return rc;
    // The score is copied only after the record was filled successfully.
    result->score = matched.score;
  }
  *count = 1;
  return COS_OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::getFPList(void* handle, const void* context, _COSAPI_FPRecord* records,
                                             uint64_t* count) {
  if (count == nullptr) return COS_ERR_BASEAPI_INVALID;
  // Decided before the base call, which rewrites the records; the caller asks for kind 2 by
  // presetting records[0].
  const bool wantsData = records != nullptr && *count != 0 && records[0].kind == COSAPI_FP_DATA;
  uint32_t rc = FPAPI_WBFMOCFPModule::getFPList(handle, context, records, count);
  if (rc != COS_OK || !wantsData || *count == 0) return rc;
  std::vector<uint64_t> slots;
  // Slot numbers are saved and each record emptied, so any failure below leaves empty records
  // rather than index records.
  for (uint64_t i = 0; i < *count; ++i) {
    slots.push_back(records[i].value);
    COSAPI_FreeFPRecord(&records[i]);
    records[i] = {COSAPI_FP_EMPTY, 0, 0};
  }
  for (uint64_t slot : slots)
    if (slot > kMaxSlot) return COS_ERR_RECEIVE_DATA_INVALID;
  std::vector<_UUIDRecord> stored;
  // stored comes back in ascending slot order, whatever order the base listed.
  rc = readUUIDRecords(handle, context, slots, stored);
  if (rc != COS_OK) return rc;
  for (uint64_t j = 0; j < stored.size(); ++j) {
    // A failure part-way leaves earlier entries as kind 2 and the rest empty.
    rc = toFPRecord(stored[j], &records[j]);
    if (rc != COS_OK) return rc;
  }
  return COS_OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records,
                                            uint64_t count) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  // Null records deletes everything, and count is then ignored.
  if (records == nullptr) return deleteAllCharacters(handle, context);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t slot = 0;
    // Bounded by kSlotHighLimit rather than kMaxSlot. Slots are deleted one at a time; the first
    // failure stops the loop, and earlier slots stay deleted.
    if (!slotOf(records[i], &slot) || slot > kSlotHighLimit) return COS_ERR_ARGUMENTBAD;
    rc = deleteCharacter(handle, context, slot, 1);
    if (rc != COS_OK) return rc;
  }
  return COS_OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::isFPRecordsEqual(void* handle, const void* context,
                                                    const _COSAPI_FPRecord* first,
                                                    const _COSAPI_FPRecord* second) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (first == nullptr || second == nullptr) return COS_ERR_ARGUMENTBAD;
  WorkRecord resolved[2];
  const _COSAPI_FPRecord* given[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    const _COSAPI_FPRecord& r = *given[i];
    // A kind-1 record is resolved through the area, so index 5 equals a kind-2 record 00 05 +
    // identity when the stored identity matches.
    if (r.kind == COSAPI_FP_INDEX) {
      if (r.value > kMaxSlot) return COS_ERR_ARGUMENTBAD;
      rc = slotRecord(handle, context, r.value, &resolved[i].record);
    } else if (r.kind == COSAPI_FP_DATA) {
      rc = COSAPI_CopyFPRecord(&resolved[i].record, &r);
    } else {
      rc = COS_ERR_ARGUMENTBAD;
    }
    if (rc != COS_OK) return rc;
  }
  const _COSAPI_FPRecord& a = resolved[0].record;
  const _COSAPI_FPRecord& b = resolved[1].record;
  // Equal only when both lengths and all data bytes match.
  if (a.length != b.length) return COS_ERR_IN_DATA_INVALID;
  if (a.length != 0 && std::memcmp(dataOf(a), dataOf(b), a.length) != 0) return COS_ERR_IN_DATA_INVALID;
  return COS_OK;
}
