/*
 * DevAPI_SKFSerial: device management of the SKF tokens behind the serial module link (DevAPI_SKFToken holds the
 * operations). Over BaseAPIEx_SerialFPModule with a fresh ProtocalParam_SerialFPModule for each exchange: the
 * device-information APDU in a CmdSet_UKeyEx, raw bytes in a CmdSet_UKeyBin, each in a module frame under the transport's session key in force (none: plaintext); the plain sendCommand overload, without the module-command repeats.
 */
#ifndef COSAPI_DEVICES_DEVAPI_SKFSERIAL_H
#define COSAPI_DEVICES_DEVAPI_SKFSERIAL_H

#include "DevAPI_SKFToken.h"

class BaseAPIEx_SerialFPModule;

class DevAPI_SKFSerial : public DevAPI_SKFToken {
 public:
  explicit DevAPI_SKFSerial(BaseAPIEx_SerialFPModule* transport);
  ~DevAPI_SKFSerial() override;

  BaseAPIEx_SerialFPModule* transport() const { return m_transport; }

 protected:
  uint32_t transmit(void* handle, const void* context, const TokenApdu& apdu, std::vector<uint8_t>* data) override;
  uint32_t passThrough(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

 private:
  BaseAPIEx_SerialFPModule* m_transport;
};

#endif
