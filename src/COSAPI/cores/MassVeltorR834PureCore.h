// MassVeltorR834PureCore: Core of a mass-storage fingerprint module device type. It makes the
// module link (BaseAPIEx_VeltorModule) and the transport-level device management (DevAPI_VeltorModulePure).
#ifndef COSAPI_FRONT_MASSVELTORR834PURECORE_H
#define COSAPI_FRONT_MASSVELTORR834PURECORE_H

#include "CommonCore.h"

class MassVeltorR834PureCore : public CommonCore {
public:
  explicit MassVeltorR834PureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
  ~MassVeltorR834PureCore() override = default;

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
