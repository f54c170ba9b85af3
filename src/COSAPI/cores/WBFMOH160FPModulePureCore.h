/*
 * WBFMOH160FPModulePureCore: objects of the 160-class match-on-host module, transport level on the vendor-class USB
 * link.
 *
 * Transport: one BaseAPIEx_WBFKey;
 * device management: DevAPI_WBFMOH160FPModulePure.
 * test: TestAPI_WBFFPModule.
 * The fingerprint object is not made at this level: that slot stays empty.
 */
#ifndef COSAPI_FRONT_WBFMOH160FPMODULEPURECORE_H
#define COSAPI_FRONT_WBFMOH160FPMODULEPURECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFMOH160FPModulePureCore : public CommonCore {
 public:
  explicit WBFMOH160FPModulePureCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
};

#endif
