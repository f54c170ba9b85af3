/*
 * DevAPI_SKFUartUKey: device management of the SKF tokens on the vendor-class USB link whose APDUs travel in module frames (DevAPI_SKFToken holds the
 * operations). Over BaseAPIEx_WBFKey with a fresh ProtocalParam_WBFKey for each exchange: the
 * device-information APDU in a CmdSet_UartUKeyEx, raw bytes in a CmdSet_BinStream, plaintext.
 */
#ifndef COSAPI_DEVICES_DEVAPI_SKFUARTUKEY_H
#define COSAPI_DEVICES_DEVAPI_SKFUARTUKEY_H

#include "DevAPI_SKFToken.h"

class BaseAPIEx_WBFKey;

class DevAPI_SKFUartUKey : public DevAPI_SKFToken {
 public:
  explicit DevAPI_SKFUartUKey(BaseAPIEx_WBFKey* transport);
  ~DevAPI_SKFUartUKey() override;

  BaseAPIEx_WBFKey* transport() const { return m_transport; }

 protected:
  uint32_t transmit(void* handle, const void* context, const TokenApdu& apdu, std::vector<uint8_t>* data) override;
  uint32_t passThrough(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

 private:
  BaseAPIEx_WBFKey* m_transport;
};

#endif
