/*
 * DevAPI_FPDiskTamsk: device management of the Tamsk fingerprint disk and
 * of the tax disk. It is DevAPI_FPDiskBase's device management with every
 * exchange that the base makes under the object's record made under the
 * transport's own record, and these differences:
 *
 *   initdevice       no initCommunicateMutex: the connect block, then a pause
 *                    of 512 ms (settleMs)
 *   shuffle          NOT_SUPPORTED (formatDevice keeps the base's Marrow 55)
 *   toLoader         version word 1 only (else ARGUMENTBAD, nothing sent):
 *                    fpModuleToLoader, Marrow 7A with the 128-byte guard block
 *                    (tamsk.guard_block; unset: CRYPTO_FAIL, nothing sent),
 *                    then a pause of 256 ms
 *   updateCOS        version word 1 only: updateFPModuleCOS. The whole image
 *                    is walked before anything is sent: records of an 8-byte
 *                    header (payload length at bytes 6-7, big-endian) and
 *                    payload, each at most 504 bytes; a header or payload
 *                    past the end, or a longer record, gives ARGUMENTBAD with
 *                    no callback and nothing sent. Then each record goes as
 *                    one stream packet; the status at answer byte 5 with the
 *                    echo at byte 3 is mapped by RecvParser_Marrow; the first
 *                    failure ends the update (records before it stay
 *                    written). The callback gets the percentage before each
 *                    record and 100 at the end. A zero length or null data
 *                    gives BASEAPI_INVALID.
 *   writeSN          DiskDeviceOps::writeSN (plain)
 */
#ifndef COSAPI_DEVICES_DEVAPI_FPDISKTAMSK_H
#define COSAPI_DEVICES_DEVAPI_FPDISKTAMSK_H

#include "DevAPI_FPDiskBase.h"

class DevAPI_FPDiskTamsk : public DevAPI_FPDiskBase {
 public:
  static constexpr uint32_t kTamskSettleMs = 512;
  static constexpr uint32_t kLoaderPauseMs = 256;
  static constexpr uint64_t kGuardLength = 128;
  static constexpr uint64_t kRecordHeader = 8;
  static constexpr uint64_t kMaxRecord = 504;

  explicit DevAPI_FPDiskTamsk(BaseAPIEx_PloverKO* transport);

  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t shuffle(void* handle, const void* context) override;
  uint32_t toLoader(void* handle, const void* context, uint64_t word1, uint64_t word2, int32_t version) override;
  uint32_t updateCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                     _COSAPI_ProgressCallback progress, void* user, int32_t version) override;
  uint32_t writeSN(void* handle, const void* context, const uint8_t* sn, uint64_t length) override;

  uint32_t fpModuleToLoader(void* handle, const void* context);
  uint32_t updateFPModuleCOS(void* handle, const void* context, const uint8_t* image, uint64_t length,
                             _COSAPI_ProgressCallback progress, void* user);

  /* Shortens the pause after the loader switch (tests). */
  void setLoaderPauseMs(uint32_t ms) { m_loaderPauseMs = ms; }

 private:
  uint32_t m_loaderPauseMs = kLoaderPauseMs;
};

#endif
