/*
 * WBFMOCFPModulePureCore: objects of the match-on-card module, transport level on the vendor-class USB link.
 *
 * Transport: one BaseAPIEx_WBFKey pausing the Core's pause after each exchange;
 * device management: DevAPI_WBFMOCFPModulePure.
 * test: TestAPI_WBFFPModule.
 * The fingerprint object is not made at this level: that slot stays empty.
 */
#ifndef COSAPI_FRONT_WBFMOCFPMODULEPURECORE_H
#define COSAPI_FRONT_WBFMOCFPMODULEPURECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFMOCFPModulePureCore : public CommonCore {
 public:
  explicit WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType);
  WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;

  uint64_t pause() const { return m_pause; }

 private:
  uint64_t m_pause;  // milliseconds the transport pauses after each exchange
};

#endif
