/*
 * QuenbyCore: the Quenby HID security keys.
 * Transport: BaseAPIEx_HIDKey; fingerprint: FPAPI_Key.
 * The device-management object of this family is not part of the library
 * yet: that slot stays empty, so its operations answer NOT_SUPPORTED through
 * the entry layer.
 */
#ifndef COSAPI_FRONT_QUENBYCORE_H
#define COSAPI_FRONT_QUENBYCORE_H

#include "CommonCore.h"

class QuenbyCore : public CommonCore {
 public:
  explicit QuenbyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  /* FPAPI_Key on the Core's transport. */
  uint32_t getFPAPI(FPAPI** out) override;
};

#endif
