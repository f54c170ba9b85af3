/*
 * WBFMOH160FPModuleCore: objects of the 160-class match-on-host module on the vendor-class USB link.
 *
 * Transport: one BaseAPIEx_WBFKey;
 * device management: DevAPI_WBFMOH160FPModule (the device type);
 * fingerprint: FPAPI_WBFMOH160FPModule, the image and sensor commands.
 * test: TestAPI_WBFFPModule.
 */
#ifndef COSAPI_FRONT_WBFMOH160FPMODULECORE_H
#define COSAPI_FRONT_WBFMOH160FPMODULECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFMOH160FPModuleCore : public CommonCore {
 public:
  explicit WBFMOH160FPModuleCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
};

#endif
