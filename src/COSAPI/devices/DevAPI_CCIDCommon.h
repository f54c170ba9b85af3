/*
 * DevAPI_CCIDCommon: device management of a generic CCID reader or key, and
 * DevAPI_CCIDPassThrough, the part it shares with the firmware loader.
 *
 *   getSupportedDevInfo  mask 0 (null pointer: ARGUMENTBAD)
 *   getDeviceInfo        NOT_SUPPORTED
 *   initdevice           the transport's lock from the device name
 *   sendCommand          the bytes go out raw as one APDU exchange
 *                        (BaseAPIEx_CCIDKey: 61xx and 6Cxx completed by the
 *                        link); the reply, status word included, comes back
 *                        unjudged under PassThroughReply. A null transport,
 *                        input or length pointer gives BASEAPI_INVALID.
 *
 * The transport is the device's shared one (not owned).
 */
#ifndef COSAPI_DEVICES_DEVAPI_CCIDCOMMON_H
#define COSAPI_DEVICES_DEVAPI_CCIDCOMMON_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_CCIDKey;

class DevAPI_CCIDPassThrough : public DevAPI {
 public:
  explicit DevAPI_CCIDPassThrough(BaseAPIEx_CCIDKey* transport) : m_transport(transport) {}

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  using DevAPI::sendCommand;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

  BaseAPIEx_CCIDKey* transport() const { return m_transport; }

 protected:
  BaseAPIEx_CCIDKey* m_transport;
};

class DevAPI_CCIDCommon : public DevAPI_CCIDPassThrough {
 public:
  using DevAPI_CCIDPassThrough::DevAPI_CCIDPassThrough;
};

#endif
