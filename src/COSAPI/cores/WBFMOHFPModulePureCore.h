/*
 * WBFMOHFPModulePureCore: objects of the match-on-host module, transport level on the vendor-class USB link.
 *
 * Transport: one BaseAPIEx_WBFKey;
 * device management: DevAPI_WBFMOHFPModulePure.
 * test: TestAPI_WBFFPModule.
 * The fingerprint object is not made at this level: that slot stays empty.
 */
#ifndef COSAPI_FRONT_WBFMOHFPMODULEPURECORE_H
#define COSAPI_FRONT_WBFMOHFPMODULEPURECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFMOHFPModulePureCore : public CommonCore {
 public:
  explicit WBFMOHFPModulePureCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
};

#endif
