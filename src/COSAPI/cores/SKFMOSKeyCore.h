/*
 * SKFMOSKeyCore: the smart-token key with an image-only sensor on the HID key
 * link. Transport BaseAPIEx_HIDKey; fingerprint FPAPI_HIDMOSSKFModule (abort
 * only); smart token SKFAPI_SKFKey; device management DevAPI_SKFKey.
 */
#ifndef COSAPI_FRONT_SKFMOSKEYCORE_H
#define COSAPI_FRONT_SKFMOSKEYCORE_H

#include "CommonCore.h"

class SKFMOSKeyCore : public CommonCore {
 public:
  explicit SKFMOSKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  /* FPAPI_HIDMOSSKFModule on the Core's transport. */
  uint32_t getFPAPI(FPAPI** out) override;
  /* SKFAPI_SKFKey on the Core's transport. */
  uint32_t getSKFAPI(SKFAPI** out) override;
  /* DevAPI_SKFKey on the Core's transport. */
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
