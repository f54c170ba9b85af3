/*
 * FPAPI_Key: fingerprint operations of the HID security keys whose
 * fingerprint commands use class FE (the lists: FPAPI_TokenBase). The key
 * enrols and matches itself; a new finger is found by comparing the key's
 * finger lists (one-byte finger numbers) before and after the enrolment.
 *
 * APDUs (texts without a terminator):
 *   start enrolment     FE 71 00 00, Lc 13, "u2f enroll fp"
 *   start verification  FE 72 00 00, Lc 13, "u2f verify fp"
 *   read state          FE 75 00 00, Le 1: first byte = fingerprint state
 *   abort               FE 10 00 00
 *   list fingers        FE 76 80 00, Le 0: one finger number per finger
 *   delete one finger   FE 73 nn 00, Lc 13, "u2f delete fp" (nn = number + 1)
 *   delete all fingers  FE 73 00 00, Lc 13, "u2f delete fp"
 *   start image         FE 77 00 00
 *   poll image          FE 78 00 00: state byte, block count
 *   read image block i  FE 78 01 ii: at most kImageBlockBytes bytes
 *
 * Each APDU goes in a fresh ProtocalParam_HIDKey ("KRVN" both ways, channel C0
 * at position 4, 64-byte reports, extra read; the link bounds every whole
 * exchange). The image commands go under the transport's session key record
 * in force, every other command without one.
 *
 * Deleting finger 255 would need P1 00, the delete-all command byte for byte,
 * and a higher index would name another finger: deleteFP refuses any record
 * of index 255 or above with ARGUMENTBAD before anything is sent.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_KEY_H
#define COSAPI_FINGERPRINT_FPAPI_KEY_H

#include <cstdint>

#include "FPAPI_TokenBase.h"

class BaseAPIEx_HIDKey;

class FPAPI_Key : public FPAPI_TokenBase {
 public:
  static constexpr uint64_t kImageBlockBytes = 3400;
  /* How long the image poll waits while the key keeps a waiting state, and
   * the pause between two polls. */
  static constexpr uint64_t kImageWaitLimitMs = 60000;
  static constexpr int32_t kImageWaitPauseMs = 20;

  /* The transport is kept, never owned. */
  explicit FPAPI_Key(BaseAPIEx_HIDKey* transport);
  ~FPAPI_Key() override;

  using FPAPI::verifyFP;
  bool keepsFingers() const override { return true; }

  /* This object's getFPList into the baseline list, then FE 71. */
  uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) override;
  /* One state poll; when finished, FPAPI::findDiff of the lists straight into
   * `out` (no new finger: 0 and `out` as it was; more than one: the first and
   * BUFFER_TOO_SMALL). */
  uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* out) override;
  /* FE 72. */
  uint32_t verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) override;
  /* One state poll; on success *count becomes 0 (the key does not say which
   * finger matched) and no result is written. */
  uint32_t getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
  /* FE 10. */
  uint32_t abortFP(void* handle, const void* context) override;
  /* NOT_SUPPORTED. */
  uint32_t calibrateFP(void* handle, const void* context) override;
  /* FE 76 80: index records. */
  uint32_t getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override;
  /* Null records: delete all. A count of 0: CMD_TYPE_INVALID. Otherwise every
   * record is checked first (index records below 255, else ARGUMENTBAD),
   * then one delete per record; the first failure ends the run. */
  uint32_t deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) override;
  /* Type 3 only: FE 77, FE 78 polled (20 ms apart, at most the image wait
   * limit, then DEV_TIMEOUT) while the key waits, then the blocks. The size
   * rule: a null image stores the length; a smaller *length gives
   * BUFFER_TOO_SMALL unchanged. The abort FE 10 always follows, on the
   * caller's context, its result ignored. */
  uint32_t getSensorImage(void* handle, const void* context, uint8_t type, uint8_t* image,
                          uint64_t* length) override;

  /* 0 restores kImageWaitLimitMs. */
  void setImageWaitLimitMs(uint64_t ms) { m_imageWaitLimitMs = ms ? ms : kImageWaitLimitMs; }

 protected:
  uint32_t transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                    std::vector<uint8_t>* data) override;

 private:
  uint32_t collectImage(void* handle, const void* context, uint8_t type, uint8_t* image, uint64_t* length);

  BaseAPIEx_HIDKey* m_transport;
  uint64_t m_imageWaitLimitMs = kImageWaitLimitMs;
};

#endif
