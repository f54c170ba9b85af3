/*
 * SKFUartUKeyCore: the SKF tokens on the vendor-class USB link whose APDUs travel in module frames.
 * Transport: BaseAPIEx_WBFKey; fingerprint: FPAPI_SKFUartUKey.
 * The device-management and smart-token objects of this family are not part
 * of the library yet: those slots stay empty, so their operations answer
 * NOT_SUPPORTED through the entry layer.
 */
#ifndef COSAPI_FRONT_SKFUARTUKEYCORE_H
#define COSAPI_FRONT_SKFUARTUKEYCORE_H

#include <cstdint>

#include "CommonCore.h"

class SKFUartUKeyCore : public CommonCore {
 public:
  explicit SKFUartUKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  /* FPAPI_SKFUartUKey on the Core's transport. */
  uint32_t getFPAPI(FPAPI** out) override;
};

#endif
