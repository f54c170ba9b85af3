/*
 * FPAPI_SKFToken: the fingerprint operations of smart tokens that carry the
 * SKF command set (the shared behaviour of FPAPI_SKFKey, FPAPI_SKFSerial,
 * FPAPI_SKFUKey and FPAPI_SKFUartUKey; the lists: FPAPI_TokenBase).
 *
 * A finger is known to the token by a one-byte finger number; list and
 * verification replies carry one such byte per finger. APDUs (class 80):
 *   read user identifier  80 7F 00 00, Le 0: exactly 32 bytes
 *   start enrolment       80 F1 00 00, Le 0
 *   start verification    80 F2 00 00, Le 0; or Lc 2 with the finger id (BE)
 *   read state            80 F5 00 00, Le 0: first byte = fingerprint state
 *   verification result   80 F5 01 00, Le 0: the matched finger numbers
 *   abort                 80 F4 00 00, Le 0
 *   list fingers          80 F6 80 00, Le 0: the enrolled finger numbers
 *   delete one finger     80 F3 nn 00, Lc 0 (nn = finger number + 1)
 *   delete all fingers    80 F3 00 00, Le 0
 *
 * Finger records handed out are index records (the finger number), except
 * where the caller's record already is a data record: it then receives the
 * token's 32-byte user identifier (the list does this only where the link
 * class says so). Every finger then looks alike as a data record; nothing in
 * the system uses such records.
 *
 * Deleting finger 255 would need P1 00, the delete-all command byte for byte
 * (Lc 0 and Le 0 are the same bytes on the wire): deleteFP refuses indices
 * of 255 and above with ARGUMENTBAD and sends nothing.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SKFTOKEN_H
#define COSAPI_FINGERPRINT_FPAPI_SKFTOKEN_H

#include <cstdint>

#include "FPAPI_TokenBase.h"

class FPAPI_SKFToken : public FPAPI_TokenBase {
 public:
  /* Bytes of the user identifier. */
  static constexpr uint64_t kUserIdBytes = 32;

  ~FPAPI_SKFToken() override;

  using FPAPI::verifyFP;
  bool keepsFingers() const override { return true; }

  /* This object's getFPList into the baseline list, then 80 F1. The message
   * is not read. */
  uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) override;
  /* One state poll: the mapped state while the token works; when finished
   * the new finger (lists compared) into `out` (may be null): a data record
   * `out` receives the user identifier, any other `out` a copy of the new
   * finger's index record (no new finger: ARGUMENTBAD, more than one:
   * BUFFER_TOO_SMALL). */
  uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* out) override;
  /* 80 F2, any finger; the message is not read. */
  uint32_t verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) override;
  /* 80 F2 with the two bytes of `id`. */
  uint32_t verifyFP(void* handle, const void* context, uint16_t id) override;
  /* One state poll; on 0 or VERIFY_OK_WITHOUT_AUTH the matched fingers are
   * read and delivered by the list rule (FPAPI_TokenBase::deliverEntries);
   * the state's code is then returned. The score is not written. */
  uint32_t getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
  /* 80 F4. */
  uint32_t abortFP(void* handle, const void* context) override;
  /* NOT_SUPPORTED. */
  uint32_t calibrateFP(void* handle, const void* context) override;
  /* 80 F6 80; a null count gives ARGUMENTBAD. */
  uint32_t getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override;
  /* Null records: delete all. Otherwise exactly one record (else
   * NOT_SUPPORTED), an index record below 255 (else ARGUMENTBAD). */
  uint32_t deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) override;

  /* 80 7F: the 32-byte user identifier into `out`; `index` is not sent.
   * Fewer bytes give RECEIVE_DATA_INVALID, more BUFFER_TOO_SMALL. */
  uint32_t getUserID(void* handle, const void* context, uint64_t index, uint8_t* out);

 protected:
  explicit FPAPI_SKFToken(BaseAPIEx* link);

  /* Whether the list fills the caller's data records with the user identifier. */
  virtual bool listFillsDataRecords() const { return false; }

 private:
  /* The record of one finger number: the user identifier for a data record
   * when `dataRecords`, else an index record. */
  uint32_t fingerRecord(void* handle, const void* context, uint8_t finger, bool dataRecords, _COSAPI_FPRecord* record);
};

#endif
