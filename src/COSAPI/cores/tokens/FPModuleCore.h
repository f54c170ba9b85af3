/*
 * FPModuleCore: the HID key that carries a fingerprint module.
 * Transport: BaseAPIEx_HIDKey; device management: DevAPI_ModuleKey;
 * fingerprint: FPAPI_ModuleKey.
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
  /* DevAPI_ModuleKey on the Core's transport. */
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
