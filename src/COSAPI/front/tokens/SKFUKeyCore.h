/*
 * SKFUKeyCore: the SKF tokens on the vendor-class USB link.
 * Transport: BaseAPIEx_WBFKey; fingerprint: FPAPI_SKFUKey.
 * The device-management and smart-token objects of this family are not part
 * of the library yet: those slots stay empty, so their operations answer
 * NOT_SUPPORTED through the entry layer.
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
};

#endif
