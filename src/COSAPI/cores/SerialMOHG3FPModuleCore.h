// SerialMOHG3FPModuleCore: the Core of a serial G3 match-on-host module: as
// SerialMOHG3FPModulePureCore (link, sensor set, fingerprint object), with the full device
// management DevAPI_SerialMOHG3FPModule (the device type, touches, touches).
#ifndef COSAPI_FRONT_SERIALMOHG3FPMODULECORE_H
#define COSAPI_FRONT_SERIALMOHG3FPMODULECORE_H

#include "SerialMOHG3FPModulePureCore.h"

class SerialMOHG3FPModuleCore : public SerialMOHG3FPModulePureCore {
public:
  using SerialMOHG3FPModulePureCore::SerialMOHG3FPModulePureCore;

  uint32_t getDevAPI(DevAPI** out) override;
};

#endif  // COSAPI_FRONT_SERIALMOHG3FPMODULECORE_H
