// SerialBIOSFPModuleCore: a Core of a serial image module; as SerialMOHFPModuleCore, without
// a constructor argument of its own, and with the fingerprint object FPAPI_SerialBIOSFPModule
// (image only).
#ifndef COSAPI_FRONT_SERIALBIOSFPMODULECORE_H
#define COSAPI_FRONT_SERIALBIOSFPMODULECORE_H

#include "CommonCore.h"

class SerialBIOSFPModuleCore : public CommonCore {
public:
  explicit SerialBIOSFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
};

#endif
