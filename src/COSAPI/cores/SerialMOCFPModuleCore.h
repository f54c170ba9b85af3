// SerialMOCFPModuleCore: the Core of the serial match-on-card fingerprint
// module: the serial module link, the device-management object (given the
// library device type), the fingerprint object and the self-test object
// (TestAPI_SerialFPModule).
#ifndef COSAPI_FRONT_SERIALMOCFPMODULECORE_H
#define COSAPI_FRONT_SERIALMOCFPMODULECORE_H

#include "CommonCore.h"

class SerialMOCFPModuleCore : public CommonCore {
public:
  explicit SerialMOCFPModuleCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
};

#endif  // COSAPI_FRONT_SERIALMOCFPMODULECORE_H
