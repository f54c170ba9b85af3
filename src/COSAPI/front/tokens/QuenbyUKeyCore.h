/*
 * QuenbyUKeyCore: the Quenby HID security keys of the U-key kind.
 * Transport: BaseAPIEx_HIDKey; fingerprint: FPAPI_Key.
 * The device-management object of this family is not part of the library
 * yet: that slot stays empty, so its operations answer NOT_SUPPORTED through
 * the entry layer.
 */
#ifndef COSAPI_FRONT_QUENBYUKEYCORE_H
#define COSAPI_FRONT_QUENBYUKEYCORE_H

#include "CommonCore.h"

class QuenbyUKeyCore : public CommonCore {
 public:
  explicit QuenbyUKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  /* FPAPI_Key on the Core's transport. */
  uint32_t getFPAPI(FPAPI** out) override;
};

#endif
