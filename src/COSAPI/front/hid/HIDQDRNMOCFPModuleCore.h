/*
 * HIDQDRNMOCFPModuleCore: the match-on-card module with FIDO data on the HID
 * key link. Transport BaseAPIEx_HIDKey, device management
 * DevAPI_HIDMOCFPModule (the device type), fingerprint FPAPI_HIDMOCFPModule.
 * The test and FIDO-data objects of this family are not part of the library
 * yet: those slots stay empty, so their operations answer NOT_SUPPORTED
 * through the entry layer.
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
};

#endif
