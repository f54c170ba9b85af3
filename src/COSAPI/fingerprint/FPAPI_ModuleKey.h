/*
 * FPAPI_ModuleKey: fingerprint operations of the HID key that carries a
 * fingerprint module (class FE; the lists: FPAPI_TokenBase). Fingers are
 * named by 32-byte identifiers: lists and verification results are data
 * records of 32 bytes (a remainder shorter than 32 bytes is ignored);
 * deletion takes an index record.
 *
 * APDUs:
 *   start enrolment / verification  FE 71 / FE 72 00 00, Le 0
 *   enrolment state                 FE 75 00 00, Le 1: first byte = state
 *   verification state              FE 75 00 00, Le 0: first byte = state
 *   verification result             FE 75 01 00, Le 0: matched identifiers
 *   abort                           FE 74 00 00, Le 0
 *   list fingers                    FE 76 80 00, Le 0: the identifiers
 *   delete one finger               FE 73 01 nn, Lc 1 [index] (nn = index + 1)
 *   delete all fingers              FE 73 00 00, Le 0
 *   export enrolment data/template  FE 7F / FE 7D 00 00, Le 0
 *   import enrolment data/template  FE 7E / FE 7C 00 00, Lc n, the bytes
 *   enrol from image                FE 77 00 00, Le 0
 *   image size / block i            FE 79 00 00 / FE 79 01 ii, Le 0
 *
 * Each APDU goes in a fresh ProtocalParam_HIDKey ("KRVN" both ways, channel C0
 * at position 4, 64-byte reports, extra read; the link bounds every whole
 * exchange) without a session key record.
 *
 * The index of a deletion goes in one byte: an index above 255 would name
 * another finger and is refused with ARGUMENTBAD. An import longer than the
 * 16-bit Lc can say (65535 bytes) is refused with ARGUMENTBAD, nothing sent.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_MODULEKEY_H
#define COSAPI_FINGERPRINT_FPAPI_MODULEKEY_H

#include <cstdint>

#include "FPAPI_TokenBase.h"

class BaseAPIEx_HIDKey;

class FPAPI_ModuleKey : public FPAPI_TokenBase {
 public:
  static constexpr uint64_t kIdentifierBytes = 32;
  static constexpr uint64_t kMaxImportBytes = 65535;

  /* The transport is kept, never owned. */
  explicit FPAPI_ModuleKey(BaseAPIEx_HIDKey* transport);
  ~FPAPI_ModuleKey() override;

  using FPAPI::verifyFP;
  bool keepsFingers() const override { return true; }

  /* This object's getFPList into the baseline list, then FE 71. */
  uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) override;
  /* One state poll; when finished, FPAPI::findDiff of the lists straight into
   * `out`: the new finger's identifier as a data record. */
  uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* out) override;
  /* FE 72. */
  uint32_t verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) override;
  /* One state poll (any code but 0 is returned, VERIFY_OK_WITHOUT_AUTH
   * included); on 0 the matched identifiers by the list rule. The score is
   * not written. */
  uint32_t getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
  /* FE 74. */
  uint32_t abortFP(void* handle, const void* context) override;
  /* NOT_SUPPORTED. */
  uint32_t calibrateFP(void* handle, const void* context) override;
  /* FE 76 80: 32-byte data records. */
  uint32_t getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override;
  /* Null records: delete all. Otherwise exactly one index record up to 255
   * (else ARGUMENTBAD). */
  uint32_t deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) override;
  /* FE 7F / FE 7D; a null buffer stores the length, a smaller *length gives
   * BUFFER_TOO_SMALL unchanged. */
  uint32_t getEnrollFPData(void* handle, const void* context, uint8_t* buffer, uint64_t* length) override;
  uint32_t getEnrollFPModule(void* handle, const void* context, uint8_t* buffer, uint64_t* length) override;
  /* FE 7E / FE 7C with the bytes. */
  uint32_t importFPData(void* handle, const void* context, const uint8_t* data, uint64_t length) override;
  uint32_t importFPModule(void* handle, const void* context, const uint8_t* data, uint64_t length) override;
  /* FE 77. */
  uint32_t enrollImage(void* handle, const void* context) override;
  /* Type 1 only: FE 79 gives the block count b (0: length 0), then each block.
   * With a buffer, a block that would pass *length is not copied: *length
   * becomes the running total including it and BUFFER_TOO_SMALL is returned.
   * Without one every block is read and *length becomes the sum. No poll, no
   * abort. */
  uint32_t getSensorImage(void* handle, const void* context, uint8_t type, uint8_t* image,
                          uint64_t* length) override;

 protected:
  uint32_t transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                    std::vector<uint8_t>* data) override;

 private:
  uint32_t exportBytes(void* handle, const void* context, uint8_t ins, uint8_t* buffer, uint64_t* length);
  uint32_t importBytes(void* handle, const void* context, uint8_t ins, const uint8_t* data, uint64_t length);
  /* Entries of 32 bytes as data records. */
  static uint32_t deliverIdentifiers(const std::vector<uint8_t>& reply, _COSAPI_FPRecord* records, uint64_t* count);

  BaseAPIEx_HIDKey* m_transport;
};

#endif
