/*
 * FPDiskLoaderCore: a fingerprint disk in its boot loader. Transport BaseAPIEx_SimpleDisk;
 * device management DevAPI_FPDiskLoader; no other objects.
 */
#ifndef COSAPI_FRONT_FPDISKLOADERCORE_H
#define COSAPI_FRONT_FPDISKLOADERCORE_H

#include <cstdint>

#include "CommonCore.h"

class FPDiskLoaderCore : public CommonCore {
 public:
  explicit FPDiskLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
