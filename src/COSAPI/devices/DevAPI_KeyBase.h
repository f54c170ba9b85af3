/*
 * DevAPI_KeyBase: what the device-management objects of the USB keys, the
 * smart tokens and the HID e-wallet share: the transport (not owned), the
 * opened token (a reply parser made by the constructor), the mask of the
 * device-information bits the class fills, and the lock set-up.
 *
 *   getSupportedDevInfo  the class's mask (null pointer: ARGUMENTBAD)
 *   initdevice           the transport's initCommunicateMutex(devName, len);
 *                        no transport: BASEAPI_INVALID; nothing is sent
 *
 * checkInfoRequest holds getDeviceInfo's checks, in order: transport
 * (BASEAPI_INVALID), opened token (RECVPARSER_INVALID), record
 * (ARGUMENTBAD), then the asked bits against this object's
 * getSupportedDevInfo (its failure unchanged; a bit outside:
 * NOT_SUPPORTED). Nothing is sent when a check fails.
 *
 * rawArgumentsMissing: the raw pass-through's refusal of a null input, a
 * null length pointer or a missing transport (all BASEAPI_INVALID).
 */
#ifndef COSAPI_DEVICES_DEVAPI_KEYBASE_H
#define COSAPI_DEVICES_DEVAPI_KEYBASE_H

#include <cstdint>
#include <memory>

#include "DevAPI.h"
#include "RecvParser_SKF.h"

class BaseAPIEx;

class DevAPI_KeyBase : public DevAPI {
 public:
  ~DevAPI_KeyBase() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;

 protected:
  DevAPI_KeyBase(BaseAPIEx* link, uint32_t supportedMask);

  /* Transport and opened token present: 0, BASEAPI_INVALID or RECVPARSER_INVALID. */
  uint32_t checkObject() const;
  uint32_t checkInfoRequest(uint32_t mask, const _COSAPI_DevInfo* info);
  bool rawArgumentsMissing(const uint8_t* command, const uint64_t* replyLength) const {
    return command == nullptr || replyLength == nullptr || m_link == nullptr;
  }

  std::unique_ptr<RecvParser_SKF> m_parser;

 private:
  BaseAPIEx* m_link;
  uint32_t m_supported;
};

#endif
