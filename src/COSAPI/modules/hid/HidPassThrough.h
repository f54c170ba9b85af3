/*
 * HidPassThrough: the raw pass-through of the HID module families: a caller's
 * bytes go out in plain over the device's BaseAPIEx_HIDKey as one command set
 * and the reply comes back without status mapping.
 *
 * Size-query rule of the module families: a null output buffer returns 0 with
 * the reply's length; a buffer shorter than the reply returns BUFFER_TOO_SMALL
 * and leaves the length argument as it was; otherwise the reply is copied and
 * its length stored.
 */
#ifndef COSAPI_MODULES_HIDPASSTHROUGH_H
#define COSAPI_MODULES_HIDPASSTHROUGH_H

#include <cstdint>

#include "COSAPI_Records.h"

class BaseAPIEx_HIDKey;
class ProtocalParam_HIDKey;

class HidPassThrough {
 public:
  /* kind COSAPI_CMDSET_SMODULE: a caller-built module frame (the link adds
   * its CRC); COSAPI_CMDSET_BINSTREAM: the bytes as they are. Any other kind:
   * NOT_SUPPORTED. The transport and the length arguments must be present
   * (the callers check them with their own codes). */
  static uint32_t send(BaseAPIEx_HIDKey* transport, void* handle, const void* context,
                       const ProtocalParam_HIDKey& params, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                       uint64_t length, uint8_t* reply, uint64_t* replyLength);
};

#endif
