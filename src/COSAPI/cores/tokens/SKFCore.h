/*
 * SKFCore: the SKF tokens on the HID key link.
 * Transport: BaseAPIEx_HIDKey (given the Core's byte); device management:
 * DevAPI_SKFKey; fingerprint: FPAPI_SKFKey;
 * smart token: SKFAPI_SKFKey.
 */
#ifndef COSAPI_FRONT_SKFCORE_H
#define COSAPI_FRONT_SKFCORE_H

#include <cstdint>

#include "CommonCore.h"

class SKFCore : public CommonCore {
 public:
  /* `byte` is the transport's extra-read setting (0 from the factory). */
  SKFCore(_COSAPI_COSTYPE cosType, uint8_t byte) : CommonCore(cosType), m_byte(byte) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  /* FPAPI_SKFKey on the Core's transport. */
  uint32_t getFPAPI(FPAPI** out) override;
  /* SKFAPI_SKFKey on the Core's transport. */
  uint32_t getSKFAPI(SKFAPI** out) override;

  uint8_t byteArgument() const { return m_byte; }

 private:
  uint8_t m_byte;
  /* DevAPI_SKFKey on the Core's transport. */
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
