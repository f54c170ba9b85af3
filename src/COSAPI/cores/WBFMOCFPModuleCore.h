/*
 * WBFMOCFPModuleCore: objects of the match-on-card module on the vendor-class USB link.
 *
 * Transport: one BaseAPIEx_WBFKey pausing the Core's pause after each exchange;
 * device management: DevAPI_WBFMOCFPModule (the device type).
 * fingerprint: FPAPI_WBFMOCFPModule;
 * test: TestAPI_WBFFPModule.
 */
#ifndef COSAPI_FRONT_WBFMOCFPMODULECORE_H
#define COSAPI_FRONT_WBFMOCFPMODULECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFMOCFPModuleCore : public CommonCore {
 public:
  explicit WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType);
  WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;

  uint64_t pause() const { return m_pause; }

 private:
  uint64_t m_pause;  // milliseconds the transport pauses after each exchange
};

#endif
