/*
 * WBFMOH96FPModuleCore: objects of the 96-class match-on-host module on the vendor-class USB link.
 *
 * Transport: one BaseAPIEx_WBFKey pausing the Core's pause after each exchange;
 * device management: DevAPI_WBFMOH96FPModule (the device type);
 * fingerprint: FPAPI_WBFMOH96FPModule, the image and sensor commands.
 * test: TestAPI_WBFFPModule.
 */
#ifndef COSAPI_FRONT_WBFMOH96FPMODULECORE_H
#define COSAPI_FRONT_WBFMOH96FPMODULECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFMOH96FPModuleCore : public CommonCore {
 public:
  WBFMOH96FPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;

  uint64_t pause() const { return m_pause; }

 private:
  uint64_t m_pause;  // milliseconds the transport pauses after each exchange
};

#endif
