/*
 * DevAPI_FPDiskBase: device management of the fingerprint disks over their
 * vendor channel (DiskVendorChannel on the device's BaseAPIEx_PloverKO, not
 * owned). `crypted` (the Core's channel-encryption choice) makes the
 * object's crypt record the transport's own; otherwise the object's
 * exchanges go in plain. Serial, identification, challenge and ISO
 * transfers are always plain.
 *
 *   getSupportedDevInfo  supportedMask(): 0x98018 (serial 0x8, version word
 *                        0x10, device text 0x8000, disk information 0x10000,
 *                        identification 0x80000)
 *   getDeviceInfo        a bit outside the mask: NOT_SUPPORTED, nothing
 *                        sent. In order, the first failure ending the call
 *                        (earlier fields stay filled):
 *                        0x8      DiskDeviceOps::readSerial;
 *                        0x10 / 0x80000  one identification read (3C 05 01):
 *                          bytes 0-3 the version word (little-endian);
 *                          for 0x80000 the low bytes of the 24 UTF-16LE
 *                          units at 4..51 into the cleared 24-byte field
 *                          (an answer shorter than 52, or 4 for the word
 *                          alone: RECEIVE_DATA_INVALID);
 *                        0x8000   Marrow 7F: the text up to its NUL, copied
 *                          within the reply's length and always
 *                          NUL-terminated; no NUL within 128 bytes:
 *                          RECEIVE_DATA_INVALID;
 *                        0x10000  Marrow 7E: at most 32 bytes (else
 *                          BUFFER_TOO_SMALL) into the cleared 64-byte field.
 *   formatDevice, shuffle  Marrow 55 (the disk is formatted: shuffle is the
 *                        same command). formatDevice does not go through the
 *                        virtual shuffle: a subclass that refuses shuffle
 *                        still formats.
 *   initdevice           the transport's initCommunicateMutex, then
 *                        connectThirdParty; on success a pause of
 *                        settleMs() (1100 ms) before 0. Success means the
 *                        connect block was sent; the disk gives no verdict.
 *   uninitdevice         disconnectThirdParty when connected (its result
 *                        ignored), then DeviceIo_DisConnect_Ex.
 *   clearCOS             DiskDeviceOps::diskToLoader (fpdisk.loader_word).
 *   getChallenge, externalAuth (low byte of the word = key index; keys
 *                        fpdisk.auth_key.0 / .1), writeISO, readISO:
 *                        DiskDeviceOps. externalAuth succeeds once the answer
 *                        is sent: the disk's verdict is never read back.
 *
 * Every operation that talks to the disk checks the transport
 * (BASEAPI_INVALID) and the opened token (RECVPARSER_INVALID) first.
 */
#ifndef COSAPI_DEVICES_DEVAPI_FPDISKBASE_H
#define COSAPI_DEVICES_DEVAPI_FPDISKBASE_H

#include <cstdint>
#include "DevAPI.h"
#include "DiskDeviceOps.h"
#include "DiskLink.h"

class BaseAPIEx_PloverKO;
class CmdCryptParam;

class DevAPI_FPDiskBase : public DevAPI, protected DiskLink {
 public:
  static constexpr uint32_t kSupportedMask = 0x98018;
  static constexpr uint32_t kInitSettleMs = 1100;
  static constexpr DiskDeviceOps::SecretNames kSecrets = {{"fpdisk.auth_key.0", "fpdisk.auth_key.1"},
                                                          "fpdisk.loader_word"};

  DevAPI_FPDiskBase(BaseAPIEx_PloverKO* transport, bool crypted);
  ~DevAPI_FPDiskBase() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t formatDevice(void* handle, const void* context, uint8_t mode, const uint8_t* data,
                        uint64_t length) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t uninitdevice(void* handle, const void* context) override;
  uint32_t clearCOS(void* handle, const void* context) override;
  uint32_t getChallenge(void* handle, const void* context, uint8_t* buffer, uint64_t* length) override;
  uint32_t externalAuth(void* handle, const void* context, uint64_t value) override;
  uint32_t writeISO(void* handle, const void* context, uint64_t value, const uint8_t* data,
                    uint64_t length) override;
  uint32_t readISO(void* handle, const void* context, uint64_t value, uint8_t* buffer, uint64_t* length) override;
  uint32_t shuffle(void* handle, const void* context) override;

  /* The connect block AA 55 / disconnect block 55 AA (3B 03 05) under the
   * object's record; success sets / clears the connected flag. */
  uint32_t connectThirdParty(void* handle, const void* context);
  uint32_t disconnectThirdParty(void* handle, const void* context);
  uint32_t diskToLoader(void* handle, const void* context);
  uint32_t generateAuthData(uint64_t keyIndex, const uint8_t* challenge, uint64_t challengeLength, uint8_t* out,
                            uint64_t* outLength);
  uint32_t innerExternalAuth(void* handle, const void* context, uint64_t keyIndex, const uint8_t* data,
                             uint64_t length);

  bool connected() const { return m_connected; }
  const CmdCryptParam* crypt() const { return m_crypt; }
  uint32_t settleMs() const { return m_settleMs; }
  /* Shortens the pause after the connect (tests). */
  void setSettleMs(uint32_t ms) { m_settleMs = ms; }

 protected:
  virtual uint32_t supportedMask() const { return kSupportedMask; }
  uint32_t marrow(void* handle, const void* context, uint8_t code, CmdSet_Marrow& reply);
  /* Marrow 55 without data under the object's record. */
  uint32_t format(void* handle, const void* context);
  /* connectThirdParty, then (on success) the pause of settleMs(). */
  uint32_t connectAndSettle(void* handle, const void* context);

 private:
  uint32_t sendChannelBlock(void* handle, const void* context, uint8_t first, uint8_t second);
  uint32_t readIdentification(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info);
  uint32_t readText(void* handle, const void* context, _COSAPI_DevInfo* info);
  uint32_t readDiskInfo(void* handle, const void* context, _COSAPI_DevInfo* info);

  const CmdCryptParam* m_crypt;
  bool m_connected = false;
  uint32_t m_settleMs = kInitSettleMs;
};

#endif
