/*
 * WBFMOSFPModuleCore: objects of the image-only module on the vendor-class USB link.
 *
 * Transport: one BaseAPIEx_WBFKey;
 * device management: DevAPI_WBFMOSFPModule (the device type);
 * fingerprint: FPAPI_WBFMOSFPModule (image only).
 * test: TestAPI_WBFFPModule.
 */
#ifndef COSAPI_FRONT_WBFMOSFPMODULECORE_H
#define COSAPI_FRONT_WBFMOSFPMODULECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFMOSFPModuleCore : public CommonCore {
 public:
  explicit WBFMOSFPModuleCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
};

#endif
