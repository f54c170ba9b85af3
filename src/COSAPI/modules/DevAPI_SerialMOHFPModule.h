/*
 * DevAPI_SerialMOHFPModule: device management of the serial image modules
 * (match on the host). It is the serial match-on-card module with a smaller
 * command set and these changes:
 *   - every command keeps the caller's context, except the link calibration
 *     (A5), which waits 800 ms and whose failed exchange ends initdevice;
 *   - no B7: the enrolment counts are 16 and 15, and the device values of the
 *     A1 reply are reported as 1000 and 0;
 *   - no format (B2) and no plain key import (B0): NOT_SUPPORTED.
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALMOHFPMODULE_H
#define COSAPI_MODULES_DEVAPI_SERIALMOHFPMODULE_H

#include "DevAPI_SerialMOCFPModule.h"

class DevAPI_SerialMOHFPModule : public DevAPI_SerialMOCFPModule {
 public:
  static const Profile kImageModule;

  DevAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType)
      : DevAPI_SerialMOCFPModule(transport, cosType, kImageModule) {}

  uint32_t formatDevice(void*, const void*, uint8_t, const uint8_t*, uint64_t) override {
    return COS_ERR_NOT_SUPPORTED;
  }
  uint32_t importCommCryptKey(void*, const void*, const uint8_t*, uint64_t) override {
    return COS_ERR_NOT_SUPPORTED;
  }
};

#endif
