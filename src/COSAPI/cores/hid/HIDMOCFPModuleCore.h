/*
 * HIDMOCFPModuleCore: the match-on-card modules on the HID key link.
 * Transport BaseAPIEx_HIDKey (with the extra-read override when the Core was
 * made with a byte; the factory never gives one), device management
 * DevAPI_HIDMOCFPModule (the device type), fingerprint FPAPI_HIDMOCFPModule,
 * test TestAPI_HIDFPModule.
 */
#ifndef COSAPI_FRONT_HIDMOCFPMODULECORE_H
#define COSAPI_FRONT_HIDMOCFPMODULECORE_H

#include "CommonCore.h"

class HIDMOCFPModuleCore : public CommonCore {
 public:
  explicit HIDMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
  HIDMOCFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t extraRead)
      : CommonCore(cosType), m_hasByte(1), m_byte(extraRead) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  /* FPAPI_HIDMOCFPModule on the Core's transport. */
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;

 private:
  uint8_t m_hasByte = 0;
  uint8_t m_byte = 0;
};

#endif
