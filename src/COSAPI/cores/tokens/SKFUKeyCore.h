/*
 * SKFUKeyCore: the SKF tokens on the vendor-class USB link.
 * Transport: BaseAPIEx_WBFKey; device management: DevAPI_SKFUKey; fingerprint:
 * FPAPI_SKFUKey; smart token: SKFAPI_SKFUKey.
 */
#ifndef COSAPI_FRONT_SKFUKEYCORE_H
#define COSAPI_FRONT_SKFUKEYCORE_H

#include <cstdint>

#include "CommonCore.h"

class SKFUKeyCore : public CommonCore {
 public:
  explicit SKFUKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  /* FPAPI_SKFUKey on the Core's transport. */
  uint32_t getFPAPI(FPAPI** out) override;
  /* DevAPI_SKFUKey on the Core's transport. */
  uint32_t getDevAPI(DevAPI** out) override;
  /* SKFAPI_SKFUKey on the Core's transport. */
  uint32_t getSKFAPI(SKFAPI** out) override;
};

#endif
