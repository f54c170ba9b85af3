// SerialLockFPModuleCore: the Core of the serial lock fingerprint module. It
// makes the serial lock-module link and the device-management object, and no
// other object (every other getter leaves the caller's pointer null).
#ifndef COSAPI_FRONT_SERIALLOCKFPMODULECORE_H
#define COSAPI_FRONT_SERIALLOCKFPMODULECORE_H

#include "CommonCore.h"

class SerialLockFPModuleCore : public CommonCore {
public:
  explicit SerialLockFPModuleCore(_COSAPI_COSTYPE cosType);

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif  // COSAPI_FRONT_SERIALLOCKFPMODULECORE_H
