/*
 * SerialFPLoaderCore: the boot loader of the serial fingerprint modules. Transport BaseAPIEx_SerialFPModule; device management
 * DevAPI_SerialFPLoader; no other objects.
 */
#ifndef COSAPI_FRONT_SERIALFPLOADERCORE_H
#define COSAPI_FRONT_SERIALFPLOADERCORE_H

#include <cstdint>

#include "CommonCore.h"

class SerialFPLoaderCore : public CommonCore {
 public:
  explicit SerialFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
