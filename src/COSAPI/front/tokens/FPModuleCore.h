/*
 * FPModuleCore: the HID key that carries a fingerprint module.
 * Transport: BaseAPIEx_HIDKey; fingerprint: FPAPI_ModuleKey.
 * The device-management object of this family is not part of the library
 * yet: that slot stays empty, so its operations answer NOT_SUPPORTED through
 * the entry layer.
 */
#ifndef COSAPI_FRONT_FPMODULECORE_H
#define COSAPI_FRONT_FPMODULECORE_H

#include "CommonCore.h"

class FPModuleCore : public CommonCore {
 public:
  explicit FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  /* FPAPI_ModuleKey on the Core's transport. */
  uint32_t getFPAPI(FPAPI** out) override;
};

#endif
