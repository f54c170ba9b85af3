/*
 * QuenbyCore: the Quenby HID security keys.
 * Transport: BaseAPIEx_HIDKey; device management: DevAPI_HIDKey; fingerprint:
 * FPAPI_Key.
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
  /* DevAPI_HIDKey on the Core's transport. */
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
