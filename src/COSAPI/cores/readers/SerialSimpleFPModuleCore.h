/*
 * SerialSimpleFPModuleCore: a raw serial device. Transport BaseAPIEx_SerialSimple; DevAPI DevAPI_SerialSimple.
 */
#ifndef COSAPI_FRONT_SERIALSIMPLEFPMODULECORE_H
#define COSAPI_FRONT_SERIALSIMPLEFPMODULECORE_H

#include <cstdint>

#include "CommonCore.h"

/* Only the transport and device management are overridden, so every other getter is whatever
   CommonCore provides. */
class SerialSimpleFPModuleCore : public CommonCore {
 public:
  explicit SerialSimpleFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  /* Makes a new BaseAPIEx_SerialSimple for the caller. */
  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
