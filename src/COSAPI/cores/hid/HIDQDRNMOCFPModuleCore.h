/*
 * HIDQDRNMOCFPModuleCore: the match-on-card module with FIDO data on the HID
 * key link. Transport BaseAPIEx_HIDKey, device management
 * DevAPI_HIDMOCFPModule (the device type), fingerprint FPAPI_HIDMOCFPModule,
 * test TestAPI_HIDFPModule, FIDO data QDRNAPI_HIDMOCFPModule.
 */
#ifndef COSAPI_FRONT_HIDQDRNMOCFPMODULECORE_H
#define COSAPI_FRONT_HIDQDRNMOCFPMODULECORE_H

#include "CommonCore.h"

class HIDQDRNMOCFPModuleCore : public CommonCore {
 public:
  explicit HIDQDRNMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  /* FPAPI_HIDMOCFPModule on the Core's transport. */
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
  uint32_t getQDRNAPI(QDRNAPI** out) override;
};

#endif
