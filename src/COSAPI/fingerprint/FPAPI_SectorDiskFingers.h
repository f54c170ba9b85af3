/*
 * FPAPI_SectorDiskFingers: the fingerprint operations of the disks whose COS
 * enrols, matches and stores the fingers itself (the Plover disk and the
 * fingerprint disks), over the Plover sector link. Each operation is one COS
 * (Marrow) command, or a start command polled by the caller:
 *
 *   enrollFP 01, verifyFP 02, abortFP 04: written with the write block
 *     (sendOutput), no reply read;
 *   getEnrollFPState, getVerifyFPState: one read with the read block and
 *     polling off; the disk's idle answer is DEV_WAITING;
 *   deleteFP 03, getFPList 05, calibrateFP 07, getFPVerifyState 51,
 *     readFPName 56, writeFPName 57: sendCommand, which polls a busy disk
 *     within the link's idle bound (DEV_TIMEOUT after it).
 *
 * Every packet goes with the crypt record given at construction (the link's
 * own record, or null for plain packets); statuses are mapped by
 * RecvParser_Marrow. The disk chooses the slot of a new finger: the
 * enrolment compares the finger list read at its start (the saved list,
 * 128 records) with the one read when it has finished and reports the first
 * new finger (BUFFER_TOO_SMALL when more than one is new, 0 with the record
 * untouched when none is). Lists go through the virtual getFPList.
 *
 * Indexes the wire cannot carry are refused with ARGUMENTBAD before anything
 * is sent: deletion above 255, the verification state above 15 (the index
 * travels as index x 16 in one byte), names of fingers 200 and above or
 * longer than 32 bytes. The name area holds one 33-byte entry per finger
 * (length byte, 32 name bytes); a name reply whose length byte exceeds 32 or
 * that is shorter than it says is RECEIVE_DATA_INVALID.
 *
 * Check order: transport (BASEAPI_INVALID), reply parser
 * (RECVPARSER_INVALID), arguments (ARGUMENTBAD). No lock: the caller
 * serialises calls on one object.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SECTORDISKFINGERS_H
#define COSAPI_FINGERPRINT_FPAPI_SECTORDISKFINGERS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "FPAPI.h"
#include "RecvParser_Marrow.h"

class BaseAPIEx_Plover;
class CmdCryptParam;
class CmdSet_Marrow;

class FPAPI_SectorDiskFingers : public FPAPI {
 public:
  /* The disk keeps and matches the fingers itself. */
  bool matchesOnDevice() const override { return true; }
  bool keepsFingers() const override { return true; }

  /* Capacity of the saved and new finger lists. */
  static constexpr uint64_t kListCapacity = 128;
  /* Fingers with a name entry, and the entry's size. */
  static constexpr uint64_t kNamedFingers = 200;
  static constexpr uint64_t kNameEntrySize = 33;
  static constexpr uint64_t kMaxNameLength = 32;
  /* The vendor blocks of the start commands and the polls. */
  static const uint8_t kWriteBlock[16];
  static const uint8_t kReadBlock[16];

  ~FPAPI_SectorDiskFingers() override;

  using FPAPI::verifyFP;

  uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) override;
  uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* enrolled) override;
  uint32_t verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) override;
  /* At 0 one index record per matched finger (scores not written). */
  uint32_t getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
  uint32_t abortFP(void* handle, const void* context) override;
  uint32_t calibrateFP(void* handle, const void* context) override;
  /* Null records: *count = the number; fewer than it: BUFFER_TOO_SMALL with
   * the number. */
  uint32_t getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override;
  /* Null records: every finger. Otherwise index records in order; the first
   * failure ends the run (earlier fingers stay deleted). */
  uint32_t deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) override;
  uint32_t writeFPName(void* handle, const void* context, const _COSAPI_FPRecord* record, const char* name) override;
  /* The name and a terminating zero; *length below that: BUFFER_TOO_SMALL,
   * *length unchanged. */
  uint32_t readFPName(void* handle, const void* context, const _COSAPI_FPRecord* record, char* name,
                      uint64_t* length) override;
  /* *state 1 when the finger was verified, 0 when the disk says it was not
   * (DEV_PIN_VERIFY_FAIL); other codes are returned with *state unset. The
   * record's kind is not tested. */
  uint32_t getFPVerifyState(void* handle, const void* context, const _COSAPI_FPRecord* record,
                            uint8_t* state) override;

  /* The transport (not owned). */
  BaseAPIEx_Plover* link() const { return m_transport; }

 protected:
  /* transport kept, never owned; crypt: the record every packet goes with
   * (null: plain). */
  FPAPI_SectorDiskFingers(BaseAPIEx_Plover* transport, const CmdCryptParam* crypt);

  uint32_t checkObject() const;
  /* A start command: written, no reply read. */
  uint32_t start(void* handle, const void* context, uint8_t command, const uint8_t* data, uint64_t length);
  /* One poll read; DEV_WAITING for the idle answer, else the mapped status. */
  uint32_t pollOnce(void* handle, const void* context, CmdSet_Marrow& reply);
  /* A whole command through sendCommand; the mapped status. */
  uint32_t command(void* handle, const void* context, uint8_t command, const uint8_t* data, uint64_t length,
                   CmdSet_Marrow& reply);

 private:
  BaseAPIEx_Plover* m_transport;
  const CmdCryptParam* m_crypt;
  std::unique_ptr<RecvParser_Marrow> m_parser;
  std::vector<_COSAPI_FPRecord> m_saved;
  uint64_t m_savedCount = 0;
  std::vector<_COSAPI_FPRecord> m_new;
  uint64_t m_newCount = 0;
};

#endif
