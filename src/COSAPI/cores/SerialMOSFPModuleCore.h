// SerialMOSFPModuleCore: a Core of a serial image module; as SerialMOHFPModuleCore, without
// a constructor argument of its own, and with the fingerprint object FPAPI_SerialMOSFPModule
// (image only).
#ifndef COSAPI_FRONT_SERIALMOSFPMODULECORE_H
#define COSAPI_FRONT_SERIALMOSFPMODULECORE_H

#include "CommonCore.h"

class SerialMOSFPModuleCore : public CommonCore {
public:
  explicit SerialMOSFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
};

#endif
