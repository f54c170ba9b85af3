/*
 * DevAPI_SerialSimple: device management of a raw serial device: the caller's
 * bytes go out as they are and the reply comes back uninterpreted.
 *
 *   getSupportedDevInfo, getDeviceInfo  NOT_SUPPORTED
 *   initdevice     the transport's lock from the device name
 *   sendCommand    asks the serial layer for a full reply buffer
 *                  (CmdSet::kReplyBufferSize bytes). A device that answers
 *                  less ends in the context's time-out and the caller gets
 *                  none of its bytes: callers that know the reply's length
 *                  use sendCommandEx.
 *   sendCommandEx  kind COSAPI_CMDSET_BINSTREAM only (else NOT_SUPPORTED);
 *                  the caller's *replyLength on entry is the number of bytes
 *                  read (above CmdSet::kReplyBufferSize: ARGUMENTBAD, nothing
 *                  written).
 *
 * Both sends: a null transport, input or length pointer gives BASEAPI_INVALID
 * before anything else; the reply follows PassThroughReply.
 *
 * The transport is the device's shared one (not owned).
 */
#ifndef COSAPI_DEVICES_DEVAPI_SERIALSIMPLE_H
#define COSAPI_DEVICES_DEVAPI_SERIALSIMPLE_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_SerialSimple;

class DevAPI_SerialSimple : public DevAPI {
 public:
  explicit DevAPI_SerialSimple(BaseAPIEx_SerialSimple* transport) : m_transport(transport) {}

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;

  BaseAPIEx_SerialSimple* transport() const { return m_transport; }

 private:
  uint32_t exchange(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                    uint64_t expected, uint8_t* reply, uint64_t* replyLength);

  BaseAPIEx_SerialSimple* m_transport;
};

#endif
