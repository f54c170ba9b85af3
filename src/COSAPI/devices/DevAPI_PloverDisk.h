/*
 * DevAPI_PloverDisk: device management of the Plover disks over their
 * vendor channel (DiskVendorChannel on the device's BaseAPIEx_Plover, not
 * owned).
 *
 * Opening (initdevice): the transport's initCommunicateMutex; the three
 * parts of the authentication block from the device secrets
 * (plover.auth_marker 18 bytes, plover.auth_byte 1, plover.auth_word 10),
 * before anything is sent; the disk's 32-byte random number (genRandom); the
 * number reversed; the authentication block enciphered under it (devAuth);
 * the channel connect block AA 55 under the link key. Any failure of the
 * secrets or of devAuth answers DEV_AUTH_FAIL, and nothing more is sent.
 *
 * The disk's protocol is weak and kept as the disk speaks it: the "key" of
 * the handshake is the disk's own random number, which travels in plain, so
 * anyone who sees the exchange can read the block; what guards the disk is
 * that the block's contents are not published.
 *
 *   genRandom      raw read 3C 06 01 (plain): bytes 2-33 of the answer; a
 *                  null buffer gives the length 32 after the read; a shorter
 *                  buffer BUFFER_TOO_SMALL
 *   devAuth        a key of 32 to 128 bytes (else ARGUMENTBAD; the first 32
 *                  are the AES-256 key): marker at 0, byte at 32, word at 33,
 *                  zeros, raw write 3B 07 01 enciphered under it; the key and
 *                  the block are wiped afterwards
 *   getDeviceInfo  mask 0x18 only (else NOT_SUPPORTED, nothing sent): 0x10
 *                  first, Marrow 7F: the text must hold "-v" followed by four
 *                  characters, the 1st, 3rd and 4th of them digits (else
 *                  RECEIVE_DATA_INVALID); the version bytes are those digits'
 *                  values with 0 as the second; then 0x8, Marrow 7E: at most
 *                  32 bytes (else BUFFER_TOO_SMALL) into the cleared serial
 *                  field (32 bytes fill it with no terminator)
 *   formatDevice   Marrow 55
 *   getDiskInfo    raw read 3C 05 01 under the link key into _Plover_DiskInfo
 *                  (an answer under 48 bytes RECEIVE_DATA_INVALID)
 *   uninitdevice   the disconnect block 55 AA when connected (its result not
 *                  used), then DeviceIo_DisConnect_Ex
 * Other checks: transport (BASEAPI_INVALID), then token (RECVPARSER_INVALID).
 */
#ifndef COSAPI_DEVICES_DEVAPI_PLOVERDISK_H
#define COSAPI_DEVICES_DEVAPI_PLOVERDISK_H

#include "DevAPI.h"
#include "DiskLink.h"
#include "PloverDiskRecords.h"

class BaseAPIEx_Plover;

class DevAPI_PloverDisk : public DevAPI, protected DiskLink {
 public:
  static constexpr uint32_t kSupportedMask = 0x18;
  static constexpr uint64_t kRandomLength = 32;
  static constexpr uint64_t kMinKey = 32;
  static constexpr uint64_t kMaxKey = 128;

  explicit DevAPI_PloverDisk(BaseAPIEx_Plover* transport);
  ~DevAPI_PloverDisk() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t formatDevice(void* handle, const void* context, uint8_t mode, const uint8_t* data,
                        uint64_t length) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t uninitdevice(void* handle, const void* context) override;

  uint32_t genRandom(void* handle, const void* context, uint8_t* out, uint64_t* length);
  uint32_t devAuth(void* handle, const void* context, const uint8_t* key, uint64_t keyLength);
  uint32_t connectThirdParty(void* handle, const void* context);
  uint32_t disconnectThirdParty(void* handle, const void* context);
  uint32_t getDiskInfo(void* handle, const void* context, _Plover_DiskInfo* info);

  bool connected() const { return m_connected; }

 private:
  uint32_t channelBlock(void* handle, const void* context, uint8_t first, uint8_t second);

  bool m_connected = false;
};

#endif
