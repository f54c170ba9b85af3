/*
 * DevAPI_SerialMOCFPModulePure: the transport-level device management of a
 * serial fingerprint module: raw pass-through of caller-built module frames
 * (form 1) and byte streams (form 2) through the serial module link's generic
 * exchange, in plain, with the caller's context. The reply is not parsed: a
 * null reply buffer returns the length only, a short one BUFFER_TOO_SMALL with
 * the length argument left as it was.
 *
 * The transport is the device's shared one, never owned here.
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALMOCFPMODULEPURE_H
#define COSAPI_MODULES_DEVAPI_SERIALMOCFPMODULEPURE_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_SerialFPModule;
class CmdSet;

class DevAPI_SerialMOCFPModulePure : public DevAPI {
 public:
  explicit DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* transport) : m_transport(transport) {}

  /* Mask 0. */
  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  /* NOT_SUPPORTED. */
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  /* Null command or reply length, or no transport: BASEAPI_INVALID. */
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;
  /* As sendCommand; forms other than 1 and 2: NOT_SUPPORTED. */
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;

 protected:
  /* Reply data under the size-query rule. */
  static uint32_t deliver(const uint8_t* data, uint64_t length, uint8_t* out, uint64_t* outLength);

  BaseAPIEx_SerialFPModule* m_transport;
};

#endif
