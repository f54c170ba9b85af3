/*
 * DevAPI_SafeDisk: device management of both secure-disk types over their
 * vendor channel (DiskVendorChannel on the device's BaseAPIEx_SafeDisk, not
 * owned). No channel connect: opening the device authenticates the host.
 *
 *   getSupportedDevInfo  0x8 (serial number)
 *   getDeviceInfo        another bit NOT_SUPPORTED, nothing sent; 0x8:
 *                        DiskDeviceOps::readSerial
 *   initdevice           the transport's initCommunicateMutex, then
 *                        externalAuth with key 1 (safedisk.auth_key.1; unset:
 *                        CRYPTO_FAIL and the device is not opened). Success
 *                        means the answer was sent: the disk gives no verdict.
 *   clearCOS             the boot word (safedisk.loader_word) under the link key
 *   getChallenge, externalAuth (keys safedisk.auth_key.0 / .1, answer under
 *                        the link key), writeISO, readISO, writeSN:
 *                        DiskDeviceOps
 *   sendCommandEx        type 3 only (a complete APDU in a CmdSet_UKeyBin,
 *                        sent plain in a framed packet, polled while busy);
 *                        the reply with its status word as the disk sent it,
 *                        under the size-query rules (short buffer:
 *                        BUFFER_TOO_SMALL, length unchanged). A null input or
 *                        length pointer answers BASEAPI_INVALID; types 1 and
 *                        2 NOT_SUPPORTED.
 * Other operations check the transport (BASEAPI_INVALID) and the opened
 * token (RECVPARSER_INVALID) first.
 */
#ifndef COSAPI_DEVICES_DEVAPI_SAFEDISK_H
#define COSAPI_DEVICES_DEVAPI_SAFEDISK_H

#include "DevAPI.h"
#include "DiskDeviceOps.h"
#include "DiskLink.h"

class BaseAPIEx_SafeDisk;

class DevAPI_SafeDisk : public DevAPI, protected DiskLink {
 public:
  static constexpr uint32_t kSupportedMask = 0x8;
  static constexpr uint64_t kOpeningKey = 1;
  static constexpr DiskDeviceOps::SecretNames kSecrets = {{"safedisk.auth_key.0", "safedisk.auth_key.1"},
                                                          "safedisk.loader_word"};

  explicit DevAPI_SafeDisk(BaseAPIEx_SafeDisk* transport);
  ~DevAPI_SafeDisk() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t clearCOS(void* handle, const void* context) override;
  uint32_t getChallenge(void* handle, const void* context, uint8_t* buffer, uint64_t* length) override;
  uint32_t externalAuth(void* handle, const void* context, uint64_t value) override;
  uint32_t writeISO(void* handle, const void* context, uint64_t value, const uint8_t* data,
                    uint64_t length) override;
  uint32_t readISO(void* handle, const void* context, uint64_t value, uint8_t* buffer, uint64_t* length) override;
  uint32_t writeSN(void* handle, const void* context, const uint8_t* sn, uint64_t length) override;
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;

  uint32_t diskToLoader(void* handle, const void* context);
  uint32_t generateAuthData(uint64_t keyIndex, const uint8_t* challenge, uint64_t challengeLength, uint8_t* out,
                            uint64_t* outLength);
  uint32_t innerExternalAuth(void* handle, const void* context, uint64_t keyIndex, const uint8_t* data,
                             uint64_t length);

 private:
  BaseAPIEx_SafeDisk* m_transport;
};

#endif
