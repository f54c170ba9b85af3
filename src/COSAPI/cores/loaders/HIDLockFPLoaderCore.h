/*
 * HIDLockFPLoaderCore: the boot loader of the HID fingerprint lock module. Transport BaseAPIEx_HIDKey; device management
 * DevAPI_HIDLockFPLoader; no other objects.
 */
#ifndef COSAPI_FRONT_HIDLOCKFPLOADERCORE_H
#define COSAPI_FRONT_HIDLOCKFPLOADERCORE_H

#include <cstdint>

#include "CommonCore.h"

class HIDLockFPLoaderCore : public CommonCore {
 public:
  explicit HIDLockFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
