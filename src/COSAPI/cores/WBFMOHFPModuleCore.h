/*
 * WBFMOHFPModuleCore: objects of the match-on-host module on the vendor-class USB link.
 *
 * Transport: one BaseAPIEx_WBFKey;
 * device management: DevAPI_WBFMOHFPModule (the device type);
 * fingerprint: FPAPI_WBFMOHFPModule (the Core's byte), the image and sensor commands.
 * test: TestAPI_WBFFPModule.
 */
#ifndef COSAPI_FRONT_WBFMOHFPMODULECORE_H
#define COSAPI_FRONT_WBFMOHFPMODULECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFMOHFPModuleCore : public CommonCore {
 public:
  WBFMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t byteArgument);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;

  uint8_t byteArgument() const { return m_byte; }

 private:
  uint8_t m_byte;  // for the fingerprint object
};

#endif
