/*
 * DevAPI_HIDMOCFPModulePure: device management of the HID match-on-card
 * modules at the transport level, a bare pass-through.
 *
 *   getSupportedDevInfo  an empty set (0)
 *   getDeviceInfo        NOT_SUPPORTED for every mask, 0 included
 *   initdevice           makes the transport's named lock from the device
 *                        name; sends nothing
 *   sendCommand          a caller-built module frame (the link adds the CRC),
 *                        plain, no status mapping, size-query rule
 *   sendCommandEx        kind 1 module frame, kind 2 raw bytes, any other
 *                        kind NOT_SUPPORTED
 * Every other operation is the interface's default. Without a transport the
 * operations answer BASEAPI_INVALID; a null command or reply length in the
 * pass-through does too. The transport is the device's shared one, never
 * owned.
 */
#ifndef COSAPI_MODULES_DEVAPI_HIDMOCFPMODULEPURE_H
#define COSAPI_MODULES_DEVAPI_HIDMOCFPMODULEPURE_H

#include "DevAPI.h"

class BaseAPIEx_HIDKey;

class DevAPI_HIDMOCFPModulePure : public DevAPI {
 public:
  explicit DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* transport) : m_transport(transport) {}

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;

 protected:
  BaseAPIEx_HIDKey* m_transport;
};

#endif
