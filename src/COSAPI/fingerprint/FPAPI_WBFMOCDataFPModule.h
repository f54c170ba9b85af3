/*
 * FPAPI_WBFMOCDataFPModule: a match-on-card module on the vendor-class USB
 * link (FPAPI_WBFMOCFPModule) whose module also has a data area of 64 bytes
 * per slot, in which this object keeps an identity record for each enrolled
 * slot. Callers may then name fingers by kind-2 records, [slot BE16] followed
 * by the slot's identity, and tell a re-enrolled slot from the one they
 * stored. Kind-1 records work as on the plain module.
 *
 * Identity record (_UUIDRecord, 64 bytes, as stored in the area): byte 0 is
 * 0, bytes 1-2 the slot low byte first, byte 3 the identity length L (at most
 * 60), then the identity and zeros. New identities are 32 bytes from the
 * cryptographic random generator, drawn before the enrolment command and kept
 * as the pending record once the module accepts; every successful enrolment
 * poll writes the pending record to the area. The placeholder identity, 32 x
 * 0x33, stands for a slot whose stored record names another slot and for
 * every slot of a module without a data area (A6 answered with COMMAND_INVALID:
 * reads give placeholders, writes are skipped).
 *
 * Data area commands: A6 [offset BE16, length BE16] reads, A5 [offset BE16,
 * length BE16] + bytes writes; a span longer than 65,535 bytes travels as two
 * commands. Slots 0-1023 have a record; a caller's slot beyond that is refused
 * with ARGUMENTBAD before anything is sent, a module-reported one answers
 * RECEIVE_DATA_INVALID when its identity is needed, as does a stored record
 * whose L exceeds 60. List verification and kind-2 records name slots by
 * their low byte only, so a kind-2 record whose slot high byte is not 0, or
 * that holds fewer than 2 data bytes, is refused with ARGUMENTBAD.
 *
 * No lock: the caller serialises calls on one object.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_WBFMOCDATAFPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_WBFMOCDATAFPMODULE_H

#include <cstdint>
#include <vector>

#include "FPAPI_WBFMOCFPModule.h"

/* One slot's identity record, read and written byte by byte. */
struct _UUIDRecord {
  uint8_t bytes[64];

  uint64_t slot() const { return static_cast<uint64_t>(bytes[1]) | static_cast<uint64_t>(bytes[2]) << 8; }
  uint8_t length() const { return bytes[3]; }
  const uint8_t* identity() const { return bytes + 4; }
};

class FPAPI_WBFMOCDataFPModule : public FPAPI_WBFMOCFPModule {
 public:
  static constexpr uint64_t kRecordSize = 64;
  static constexpr uint64_t kIdentityLength = 32;
  static constexpr uint64_t kMaxIdentityLength = 60;
  static constexpr uint64_t kMaxSlot = 1023;
  static constexpr uint8_t kPlaceholderByte = 0x33;
  /* Longest span one data area command carries. */
  static constexpr uint64_t kMaxSpan = 0xFFFF;

  /* The transport is kept, never owned. */
  explicit FPAPI_WBFMOCDataFPModule(BaseAPIEx_WBFKey* transport);
  ~FPAPI_WBFMOCDataFPModule() override;

  using FPAPI_MOCModuleBase::verifyFP;

  /* As the plain module; the target (kind 1, slot up to 1023) gets a new
   * identity when the module accepts. CRYPTO_FAIL, with nothing sent, when
   * no identity can be drawn. */
  uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) override;
  /* As the plain module; at 0 the pending record is written to the area (its
   * failure is returned), and `enrolled` becomes the kind-2 record of the
   * slot when preset to kind 2 (the placeholder without a data area), else
   * the index record. */
  uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* enrolled) override;
  /* Range: the first record may be kind 1 or kind 2. List: one low byte per
   * record of either kind. */
  uint32_t verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) override;
  /* As the plain module; a result record preset to kind 2 receives the
   * matched slot's kind-2 record (failures leave *count unset). */
  uint32_t getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* result, uint64_t* count) override;
  /* As the plain module; when the first record was preset to kind 2, every
   * listed record becomes the kind-2 record of its slot. */
  uint32_t getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override;
  /* As the plain module, records of kind 1 or kind 2; the data area is left
   * as it is. */
  uint32_t deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) override;
  /* Both records resolved to kind 2 (kind 1 by reading its slot's record):
   * 0 when equal, IN_DATA_INVALID otherwise. */
  uint32_t isFPRecordsEqual(void* handle, const void* context, const _COSAPI_FPRecord* first,
                            const _COSAPI_FPRecord* second) override;

  /* The records of `slots` (sorted ascending in place; a slot given twice
   * yields two entries), placeholders where a record names another slot or
   * the module has no data area. ARGUMENTBAD for no slots or a slot above
   * kMaxSlot; IN_DATA_INVALID for a short reply. */
  uint32_t readUUIDRecords(void* handle, const void* context, std::vector<uint64_t>& slots,
                           std::vector<_UUIDRecord>& out);
  /* Writes the records (sorted by slot in place) into the area, keeping the
   * bytes between them. Without a data area nothing is written, each
   * record's identity becomes the placeholder, and the result is 0. */
  uint32_t writeUUIDRecords(void* handle, const void* context, std::vector<_UUIDRecord>& records);

  /* A kind-2 record (2 to 62 data bytes) as an identity record; ARGUMENTBAD
   * otherwise, with nothing copied. */
  static uint32_t fpRecord2UUID(const _COSAPI_FPRecord* record, _UUIDRecord& out);
  /* [slot BE16] + identity as a kind-2 record (its old data freed). */
  static uint32_t uuid2FPRecord(uint64_t slot, const unsigned char* identity, uint64_t length,
                                _COSAPI_FPRecord* out);
  /* Ascending sorts of [low, high] (inclusive) in place. */
  static void quickSort(std::vector<uint64_t>& slots, int64_t low, int64_t high);
  static void quickSort(std::vector<_UUIDRecord>& records, int64_t low, int64_t high);

 private:
  /* One data area command over a span, split in two when it is too long. */
  uint32_t readArea(void* handle, const void* context, uint64_t offset, uint64_t length, std::vector<uint8_t>& out);
  uint32_t writeArea(void* handle, const void* context, uint64_t offset, const std::vector<uint8_t>& bytes);
  /* The kind-2 record of one slot, read from the area. */
  uint32_t slotRecord(void* handle, const void* context, uint64_t slot, _COSAPI_FPRecord* out);

  _UUIDRecord m_pending{};
  uint64_t m_pendingSlot = 0;
};

#endif
