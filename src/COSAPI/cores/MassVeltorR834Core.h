// MassVeltorR834Core: Core of a mass-storage fingerprint module device type. It makes the
// module link (BaseAPIEx_VeltorModule), the module's device management with its device type
// (DevAPI_VeltorModule), its fingerprint object (FPAPI_VeltorModule) and its self-test object
// (TestAPI_VeltorModule).
#ifndef COSAPI_FRONT_MASSVELTORR834CORE_H
#define COSAPI_FRONT_MASSVELTORR834CORE_H

#include "CommonCore.h"

class MassVeltorR834Core : public CommonCore {
public:
  explicit MassVeltorR834Core(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
  ~MassVeltorR834Core() override = default;

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
};

#endif
