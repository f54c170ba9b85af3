/*
 * DevAPI_CCoreTF: device management of the TF-card secure element.
 *
 *   getSupportedDevInfo  mask 0 (null pointer: ARGUMENTBAD)
 *   getDeviceInfo        checks transport, reply parser and record
 *                        (ARGUMENTBAD); mask 0: 0, any other: NOT_SUPPORTED
 *   initdevice           the transport's lock from the device name
 *   sendCommand          raw bytes out as one exchange, the reply (status word
 *                        included) back unjudged under PassThroughReply; a
 *                        null transport, input or length pointer gives
 *                        BASEAPI_INVALID
 *
 * The transport is the device's shared one (not owned); the reply parser is
 * owned.
 */
#ifndef COSAPI_DEVICES_DEVAPI_CCORETF_H
#define COSAPI_DEVICES_DEVAPI_CCORETF_H

#include <cstdint>

#include "CCoreTFLink.h"
#include "DevAPI.h"

class DevAPI_CCoreTF : public DevAPI {
 public:
  explicit DevAPI_CCoreTF(BaseAPIEx_CCore* transport) : m_link(transport) {}

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  using DevAPI::sendCommand;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

  BaseAPIEx_CCore* transport() const { return m_link.transport(); }

 private:
  CCoreTFLink m_link;
};

#endif
