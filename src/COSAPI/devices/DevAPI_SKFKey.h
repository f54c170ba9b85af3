/*
 * DevAPI_SKFKey: device management of the SKF tokens on the HID key link (DevAPI_SKFToken holds the
 * operations). Over BaseAPIEx_HIDKey with a fresh ProtocalParam_HIDSKFKey for each exchange: the
 * device-information APDU in a CmdSet_UKeyEx, raw bytes in a CmdSet_BinStream, plaintext (report channel D0).
 */
#ifndef COSAPI_DEVICES_DEVAPI_SKFKEY_H
#define COSAPI_DEVICES_DEVAPI_SKFKEY_H

#include "DevAPI_SKFToken.h"

class BaseAPIEx_HIDKey;

class DevAPI_SKFKey : public DevAPI_SKFToken {
 public:
  explicit DevAPI_SKFKey(BaseAPIEx_HIDKey* transport);
  ~DevAPI_SKFKey() override;

  BaseAPIEx_HIDKey* transport() const { return m_transport; }

 protected:
  uint32_t transmit(void* handle, const void* context, const TokenApdu& apdu, std::vector<uint8_t>* data) override;
  uint32_t passThrough(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

 private:
  BaseAPIEx_HIDKey* m_transport;
};

#endif
