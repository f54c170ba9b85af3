/*
 * DevAPI_HIDKey: device management of the HID security keys (the Quenby keys
 * and the HID keyboard key) over BaseAPIEx_HIDKey, report parameters
 * ProtocalParam_HIDKey ("KRVN" both ways, channel C0, 64-byte reports),
 * plaintext.
 *
 *   getSupportedDevInfo  COSAPI_DEVINFO_SN
 *   getDeviceInfo        mask 0: 0, nothing sent. Mask SN: 80 30 00 00 with
 *                        Le 19 (extended form); a reply shorter than 17
 *                        bytes: RECEIVE_DATA_INVALID; the serial field is
 *                        cleared and takes reply bytes 9 to 16 as they are
 *   writeSN              80 38 00 00 Lc serial (short form); null serial:
 *                        ARGUMENTBAD
 *   getChallenge         00 FA 00 00 00 (short form); both pointers
 *                        required (ARGUMENTBAD); the reply is copied when
 *                        *length holds it (else BUFFER_TOO_SMALL, length
 *                        unchanged) and *length becomes its length
 *   sendCommand          the bytes raw (CmdSet_BinStream), reply by the
 *                        size-query rule of PassThroughReply
 * Checks and initdevice: DevAPI_KeyBase. Status words: RecvParser_SKF.
 */
#ifndef COSAPI_DEVICES_DEVAPI_HIDKEY_H
#define COSAPI_DEVICES_DEVAPI_HIDKEY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DevAPI_KeyBase.h"
#include "TokenApdu.h"

class BaseAPIEx_HIDKey;

class DevAPI_HIDKey : public DevAPI_KeyBase {
 public:
  /* The key record of 80 30 (also the legacy key's): its Le, and where the
   * 8 serial bytes lie in it. */
  static constexpr uint64_t kRecordLe = 0x19;
  static constexpr size_t kSerialAt = 9;
  static constexpr size_t kSerialBytes = 8;

  explicit DevAPI_HIDKey(BaseAPIEx_HIDKey* transport);
  ~DevAPI_HIDKey() override;

  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t getChallenge(void* handle, const void* context, uint8_t* buffer, uint64_t* length) override;
  uint32_t writeSN(void* handle, const void* context, const uint8_t* sn, uint64_t length) override;
  using DevAPI::sendCommand;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

  BaseAPIEx_HIDKey* transport() const { return m_transport; }

 private:
  template <class Set>
  uint32_t apdu(void* handle, const void* context, const TokenApdu& command, std::vector<uint8_t>* data);

  BaseAPIEx_HIDKey* m_transport;
};

#endif
