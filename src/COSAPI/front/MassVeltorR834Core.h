// MassVeltorR834Core: Core of a mass-storage fingerprint module device type. It makes the
// module link (BaseAPIEx_VeltorModule) and the module's device management with its device type (DevAPI_VeltorModule). Its fingerprint and self-test objects are not built: those getters leave the caller's pointer null.
#ifndef COSAPI_FRONT_MASSVELTORR834CORE_H
#define COSAPI_FRONT_MASSVELTORR834CORE_H

#include "CommonCore.h"

class MassVeltorR834Core : public CommonCore {
public:
  explicit MassVeltorR834Core(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
  ~MassVeltorR834Core() override = default;

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
