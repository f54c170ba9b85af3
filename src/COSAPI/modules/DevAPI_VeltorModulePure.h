/*
 * DevAPI_VeltorModulePure: transport-level device management of the
 * mass-storage fingerprint module, whose module commands travel inside vendor
 * SCSI commands (BaseAPIEx_VeltorModule).
 *
 * It fills no device information (supported mask 0; getDeviceInfo answers
 * NOT_SUPPORTED) and passes caller-built module frames through
 * (sendCommand: "CMDSET_SMODULEBIN", plain, reply not parsed, returned under
 * the size-query rule: a null buffer gets the length; a short buffer gives
 * BUFFER_TOO_SMALL and leaves the length as it was). Every other operation
 * keeps the interface default.
 *
 * The transport is the device's shared one: never owned, never deleted here.
 */
#ifndef COSAPI_MODULES_DEVAPI_VELTORMODULEPURE_H
#define COSAPI_MODULES_DEVAPI_VELTORMODULEPURE_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_VeltorModule;

class DevAPI_VeltorModulePure : public DevAPI {
 public:
  explicit DevAPI_VeltorModulePure(BaseAPIEx_VeltorModule* transport) : m_transport(transport) {}
  ~DevAPI_VeltorModulePure() override = default;

  using DevAPI::sendCommand;

  uint32_t getSupportedDevInfo(uint32_t* mask) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  /* A null frame, a null reply length or no transport: BASEAPI_INVALID. */
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* frame, uint64_t length, uint8_t* reply,
                       uint64_t* replyLength) override;

  BaseAPIEx_VeltorModule* transport() const { return m_transport; }

 protected:
  BaseAPIEx_VeltorModule* m_transport;
};

#endif
