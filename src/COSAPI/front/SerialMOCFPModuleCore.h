// SerialMOCFPModuleCore: the Core of the serial match-on-card fingerprint
// module: the serial module link and the device-management object (given the
// library device type). The module's fingerprint and test objects belong to
// families this build does not carry; their getters leave the pointer null.
#ifndef COSAPI_FRONT_SERIALMOCFPMODULECORE_H
#define COSAPI_FRONT_SERIALMOCFPMODULECORE_H

#include "CommonCore.h"

class SerialMOCFPModuleCore : public CommonCore {
public:
  explicit SerialMOCFPModuleCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif  // COSAPI_FRONT_SERIALMOCFPMODULECORE_H
