/*
 * SKFUartUKeyCore: the SKF tokens on the vendor-class USB link whose APDUs travel in module frames.
 * Transport: BaseAPIEx_WBFKey; device management: DevAPI_SKFUartUKey; fingerprint:
 * FPAPI_SKFUartUKey; smart token: SKFAPI_SKFUartUKey.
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
  /* DevAPI_SKFUartUKey on the Core's transport. */
  uint32_t getDevAPI(DevAPI** out) override;
  /* SKFAPI_SKFUartUKey on the Core's transport. */
  uint32_t getSKFAPI(SKFAPI** out) override;
};

#endif
