/*
 * WBFQDRNMOCFPModulePureCore: objects of the match-on-card module with FIDO data, transport level on the vendor-class
 * USB link.
 *
 * Transport: one BaseAPIEx_WBFKey;
 * device management: DevAPI_WBFMOCFPModulePure.
 * test: TestAPI_WBFFPModule;
 * FIDO data: QDRNAPI_WBFMOH160FPModule.
 * The fingerprint object is not made at this level: that slot stays empty.
 */
#ifndef COSAPI_FRONT_WBFQDRNMOCFPMODULEPURECORE_H
#define COSAPI_FRONT_WBFQDRNMOCFPMODULEPURECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFQDRNMOCFPModulePureCore : public CommonCore {
 public:
  explicit WBFQDRNMOCFPModulePureCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
  uint32_t getQDRNAPI(QDRNAPI** out) override;
};

#endif
