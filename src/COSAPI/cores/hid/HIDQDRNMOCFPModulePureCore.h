/*
 * HIDQDRNMOCFPModulePureCore: the match-on-card module with FIDO data on the
 * HID key link, at the transport level. Transport BaseAPIEx_HIDKey, device
 * management DevAPI_HIDMOCFPModulePure, test TestAPI_HIDFPModule. No row of the device-type
 * table makes this Core; it is complete for callers that make it themselves.
 */
#ifndef COSAPI_FRONT_HIDQDRNMOCFPMODULEPURECORE_H
#define COSAPI_FRONT_HIDQDRNMOCFPMODULEPURECORE_H

#include "CommonCore.h"

class HIDQDRNMOCFPModulePureCore : public CommonCore {
 public:
  explicit HIDQDRNMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
};

#endif
