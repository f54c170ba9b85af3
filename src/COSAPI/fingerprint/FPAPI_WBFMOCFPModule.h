/*
 * FPAPI_WBFMOCFPModule: fingerprint operations of a match-on-card module on
 * the vendor-class USB link. The module captures, stores and matches the
 * templates itself in numbered slots; this object only tells it which slot to
 * enrol into, which slots to match against, which to delete, and reads the
 * slot list. It keeps no template data.
 *
 * Every operation is one or more module commands (CmdSet_SModule) sent with
 * the transport's session key record in force and a fresh link parameter
 * record. Checks, in this order, before anything is sent: transport present
 * (else BASEAPI_INVALID), reply parser present (else RECVPARSER_INVALID), then
 * the arguments (ARGUMENTBAD unless an operation says otherwise). A transport
 * failure is returned unchanged; the module's return byte becomes a library
 * code through RecvParser_SModule, and a nonzero code is returned without
 * using any reply data.
 *
 * Time-outs: the polls (F1) run on a copy of the caller's context with a
 * 2000 ms time-out, calibration (40) with 5000 ms, sensor images (43-45) with
 * 60000 ms; the caller's context itself is never changed. Every other command
 * passes the caller's context through.
 *
 * Slot numbers travel as 16 bits (one byte in list verification and record
 * comparison): a slot that does not fit its field is refused with ARGUMENTBAD
 * instead of being cut down to another slot.
 *
 * No lock, no thread: the caller serialises calls on one object.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_WBFMOCFPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_WBFMOCFPMODULE_H

#include <cstdint>
#include <memory>

#include "AutoModuleSysParam.h"
#include "FPAPI.h"
#include "RecvParser_SModule.h"

class BaseAPIEx_WBFKey;
class CmdSet_SModule;

class FPAPI_WBFMOCFPModule : public FPAPI {
 public:
  /* Poll, calibration and image time-outs in milliseconds. */
  static constexpr uint64_t kPollTimeoutMs = 2000;
  static constexpr uint64_t kCalibrateTimeoutMs = 5000;
  static constexpr uint64_t kImageTimeoutMs = 60000;

  /* The transport is kept, never owned. */
  explicit FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* transport);
  ~FPAPI_WBFMOCFPModule() override;

  using FPAPI::verifyFP;

  /* 31 [slot BE16, touches (low byte), 00, option bits 2..0 = flag1..flag3].
   * The target must be an index record. An accepted command makes the slot
   * the one the enrolment poll reports. */
  uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) override;
  /* One F1 poll: DEV_WAITING or a placement code while the enrolment runs;
   * 0 when it is stored, with `enrolled` (may be null) set to the slot of the
   * last accepted enrollFP. A success with no enrolment ever accepted on this
   * object answers DEV_STATE_INVALID and writes nothing. */
  uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* enrolled) override;
  /* Range (32 [first BE16, count BE16 (low 16 bits)]) or list (33, one byte
   * per index record). A list needs the module's list-verification feature
   * (else NOT_SUPPORTED) and index records of slots up to 255. */
  uint32_t verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) override;
  /* One F1 poll; on 0 a reply of at least 4 bytes gives the matched slot and
   * the score (result may be null) and sets *count to 1; a shorter reply gives
   * RECEIVE_DATA_INVALID. Nothing is written on failure. */
  uint32_t getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* result, uint64_t* count) override;
  /* F2. */
  uint32_t abortFP(void* handle, const void* context) override;
  /* 40. */
  uint32_t calibrateFP(void* handle, const void* context) override;
  /* The slots in use (1F; getFPListBios: 1E) as index records in ascending
   * order. A null count answers BASEAPI_INVALID before any other check; null
   * records ask for the number; a count below the number answers 0xFFFFFFFF
   * with the number and leaves the records untouched. */
  uint32_t getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override;
  uint32_t getFPListBios(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override;
  /* Null records: every slot (0D). Otherwise each index record in turn (0C
   * [slot BE16, 00 01]); a record of another kind ends the run with
   * ARGUMENTBAD, the first failure ends it with its code (earlier slots stay
   * deleted). */
  uint32_t deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) override;
  /* 43 + type (0..2; a higher type is NOT_SUPPORTED). Size query: a null
   * image stores the needed length; a smaller buffer gives BUFFER_TOO_SMALL
   * with the length unchanged. */
  uint32_t getSensorImage(void* handle, const void* context, uint8_t type, uint8_t* image,
                          uint64_t* length) override;
  /* Two index records: 0 for the same slot without an exchange, otherwise A3
   * [first slot, second slot] (slots up to 255). */
  uint32_t isFPRecordsEqual(void* handle, const void* context, const _COSAPI_FPRecord* first,
                            const _COSAPI_FPRecord* second) override;

  /* A1: the first 38 bytes of the system parameters; fewer give
   * RECEIVE_DATA_INVALID. */
  uint32_t readSysPara(void* handle, const void* context, _AutoModuleSysParam* out);
  /* 0C [start BE16, count BE16]. */
  uint32_t deleteCharacter(void* handle, const void* context, uint64_t start, uint64_t count);
  /* 0D. */
  uint32_t deleteAllCharacters(void* handle, const void* context);
  /* 1F, or 1E when secondList is nonzero; see getFPList. */
  uint32_t readIndexTable(void* handle, const void* context, uint8_t secondList, _COSAPI_FPRecord* records,
                          uint64_t* count);

 protected:
  /* The opened token: made by the constructor, freed by the destructor;
   * only its presence is tested. */
  std::unique_ptr<RecvParser_SModule> m_parser;

 private:
  /* Transport and parser present: 0, BASEAPI_INVALID or RECVPARSER_INVALID. */
  uint32_t checkObject() const;
  /* One command: compose, reply buffer when `reply` reads data, the caller's
   * context or a copy with `timeoutMs` (0: the caller's), send, map the
   * return byte. */
  uint32_t exchange(void* handle, const void* context, uint64_t timeoutMs, uint8_t command, const uint8_t* data,
                    uint64_t length, CmdSet_SModule& reply, bool readsData);

  BaseAPIEx_WBFKey* m_transport;
  uint64_t m_lastEnrollSlot = 0;
  bool m_enrollAccepted = false;
};

#endif
