/*
 * WBFQDRNMOCFPModuleCore: objects of the match-on-card module with FIDO data on the vendor-class USB link.
 *
 * Transport: one BaseAPIEx_WBFKey;
 * device management: DevAPI_WBFMOCFPModule (the device type).
 * fingerprint: FPAPI_WBFMOCFPModule;
 * test: TestAPI_WBFFPModule;
 * FIDO data: QDRNAPI_WBFMOH160FPModule.
 */
#ifndef COSAPI_FRONT_WBFQDRNMOCFPMODULECORE_H
#define COSAPI_FRONT_WBFQDRNMOCFPMODULECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFQDRNMOCFPModuleCore : public CommonCore {
 public:
  explicit WBFQDRNMOCFPModuleCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
  uint32_t getQDRNAPI(QDRNAPI** out) override;
};

#endif
