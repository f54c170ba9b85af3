/*
 * WBFMOSFPModulePureCore: objects of the image-only module, transport level on the vendor-class USB link.
 *
 * Transport: one BaseAPIEx_WBFKey;
 * device management: DevAPI_WBFMOSFPModulePure (the device type).
 * test: TestAPI_WBFFPModule.
 * The fingerprint object is not made at this level: that slot stays empty.
 */
#ifndef COSAPI_FRONT_WBFMOSFPMODULEPURECORE_H
#define COSAPI_FRONT_WBFMOSFPMODULEPURECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFMOSFPModulePureCore : public CommonCore {
 public:
  explicit WBFMOSFPModulePureCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
};

#endif
