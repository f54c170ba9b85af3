/*
 * DevAPI_HIDLegacyKey: device management of the older HID keys over
 * BaseAPIEx_HIDKey, report parameters ProtocalParam_HIDLegacyKey (F1 out,
 * F2 in, no channel byte, 255-byte reports), plaintext.
 *
 *   getSupportedDevInfo  COSAPI_DEVINFO_SN
 *   getDeviceInfo        mask 0: 0, nothing sent. Mask SN: 80 30 00 00 19
 *                        (short form); a reply shorter than 17 bytes:
 *                        UNKOWN; reply bytes 9 to 16 become 16 upper-case
 *                        hexadecimal digits and a terminator in the serial
 *                        field (cleared first)
 *   sendCommand          the bytes raw (CmdSet_BinStream), reply by the
 *                        size-query rule of PassThroughReply
 * Checks and initdevice: DevAPI_KeyBase. Status words: RecvParser_SKF.
 */
#ifndef COSAPI_DEVICES_DEVAPI_HIDLEGACYKEY_H
#define COSAPI_DEVICES_DEVAPI_HIDLEGACYKEY_H

#include <cstdint>

#include "DevAPI_KeyBase.h"

class BaseAPIEx_HIDKey;

class DevAPI_HIDLegacyKey : public DevAPI_KeyBase {
 public:
  explicit DevAPI_HIDLegacyKey(BaseAPIEx_HIDKey* transport);
  ~DevAPI_HIDLegacyKey() override;

  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  using DevAPI::sendCommand;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

  BaseAPIEx_HIDKey* transport() const { return m_transport; }

 private:
  BaseAPIEx_HIDKey* m_transport;
};

#endif
