/*
 * DevAPI_SKFToken: device management of the SKF smart tokens, once for every
 * link; DevAPI_SKFKey (HID key link), DevAPI_SKFSerial (serial module link),
 * DevAPI_SKFUKey and DevAPI_SKFUartUKey (vendor-class USB link) supply the
 * link: how the device-information APDU travels and how raw bytes pass.
 *
 *   getSupportedDevInfo  SN | VERSION | VALUE1 | VALUE2 | ENROLLCOUNT |
 *                        ENROLLCOUNT2 (0x121818)
 *   getDeviceInfo        after DevAPI_KeyBase's checks, 80 04 00 00 with
 *                        Le 00 goes out for every call, mask 0 included; its
 *                        status word is the result. The reply is the
 *                        token's device-information record:
 *     VERSION    reply bytes 198, 199, then 0, 0
 *     SN         reply bytes 164 to 195
 *     VALUE1     10; VALUE2 0; ENROLLCOUNT or ENROLLCOUNT2: 10 and 8
 *                (fixed values: the token does not report them)
 *                        A reply shorter than 200 bytes gives
 *                        RECEIVE_DATA_INVALID when VERSION or SN is asked,
 *                        before any field is written.
 *   sendCommand          the bytes raw through the link, reply by the
 *                        size-query rule of PassThroughReply; a null input,
 *                        a null length pointer or no transport:
 *                        BASEAPI_INVALID; the opened token is not needed
 *   initdevice           the transport's lock
 */
#ifndef COSAPI_DEVICES_DEVAPI_SKFTOKEN_H
#define COSAPI_DEVICES_DEVAPI_SKFTOKEN_H

#include <cstdint>
#include <vector>

#include "DevAPI_KeyBase.h"
#include "TokenApdu.h"

class DevAPI_SKFToken : public DevAPI_KeyBase {
 public:
  static constexpr uint32_t kSupported = COSAPI_DEVINFO_SN | COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_VALUE1 |
                                         COSAPI_DEVINFO_VALUE2 | COSAPI_DEVINFO_ENROLLCOUNT |
                                         COSAPI_DEVINFO_ENROLLCOUNT2;
  /* Shortest device-information reply whose serial and version can be read. */
  static constexpr size_t kMinRecord = 200;

  ~DevAPI_SKFToken() override;

  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  using DevAPI::sendCommand;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;

 protected:
  explicit DevAPI_SKFToken(BaseAPIEx* link) : DevAPI_KeyBase(link, kSupported) {}

  /* One APDU over the link (the transport is present). */
  virtual uint32_t transmit(void* handle, const void* context, const TokenApdu& apdu,
                            std::vector<uint8_t>* data) = 0;
  /* The raw pass-through over the link (arguments already checked). */
  virtual uint32_t passThrough(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                               uint8_t* reply, uint64_t* replyLength) = 0;
};

#endif
