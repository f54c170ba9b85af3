/*
 * DevAPI_7315Tevrak: device management of the radio device's security
 * element, whose commands the library passes through uninterpreted.
 *
 *   getSupportedDevInfo  mask 0 (null pointer: ARGUMENTBAD)
 *   getDeviceInfo        NOT_SUPPORTED
 *   initdevice           the transport's lock from the device name
 *   sendCommand          raw bytes out in one "SAFE" frame (command word
 *                        0x0470, a fresh random tag per call), raw reply back
 *
 * sendCommand: a null transport, input or length pointer gives
 * BASEAPI_INVALID; the tag comes from Tevrak7315Tag (its failure is returned
 * before anything is written); the reply follows PassThroughReply (a short
 * buffer gives BUFFER_TOO_SMALL with the length unchanged). A payload longer
 * than one frame carries is refused by the link with BUFFER_TOO_SMALL.
 *
 * The transport is the device's shared one (not owned).
 */
#ifndef COSAPI_DEVICES_DEVAPI_7315TEVRAK_H
#define COSAPI_DEVICES_DEVAPI_7315TEVRAK_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_7315Tevrak;

class DevAPI_7315Tevrak : public DevAPI {
 public:
  /* Command word of the pass-through frames. */
  static constexpr uint16_t kCommandWord = 0x0470;

  explicit DevAPI_7315Tevrak(BaseAPIEx_7315Tevrak* transport) : m_transport(transport) {}

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  using DevAPI::sendCommand;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

  BaseAPIEx_7315Tevrak* transport() const { return m_transport; }

 private:
  BaseAPIEx_7315Tevrak* m_transport;
};

#endif
