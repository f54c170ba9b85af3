/*
 * WBFFPLoaderCore: the text loader of the vendor-class USB fingerprint modules. Transport BaseAPIEx_WBFKey; device management
 * DevAPI_WBFFPLoader; no other objects.
 */
#ifndef COSAPI_FRONT_WBFFPLOADERCORE_H
#define COSAPI_FRONT_WBFFPLOADERCORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFFPLoaderCore : public CommonCore {
 public:
  explicit WBFFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
