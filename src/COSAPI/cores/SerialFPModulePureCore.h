// SerialFPModulePureCore: the Core of a serial fingerprint module reached at
// transport level only: the serial module link and the pass-through
// device-management object.
#ifndef COSAPI_FRONT_SERIALFPMODULEPURECORE_H
#define COSAPI_FRONT_SERIALFPMODULEPURECORE_H

#include "CommonCore.h"

class SerialFPModulePureCore : public CommonCore {
public:
  explicit SerialFPModulePureCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif  // COSAPI_FRONT_SERIALFPMODULEPURECORE_H
