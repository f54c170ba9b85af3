/*
 * HIDLockFPModuleCore: the HID fingerprint lock module. Transport
 * BaseAPIEx_HIDKey, device management DevAPI_HIDLockFPModule; no other
 * objects.
 */
#ifndef COSAPI_FRONT_HIDLOCKFPMODULECORE_H
#define COSAPI_FRONT_HIDLOCKFPMODULECORE_H

#include "CommonCore.h"

class HIDLockFPModuleCore : public CommonCore {
 public:
  explicit HIDLockFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
