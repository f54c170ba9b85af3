/*
 * SKFSerialCore: the SKF tokens behind the serial module link.
 * Transport: BaseAPIEx_SerialFPModule; device management: DevAPI_SKFSerial;
 * fingerprint: FPAPI_SKFSerial; smart
 * token: SKFAPI_SKFSerial.
 */
#ifndef COSAPI_FRONT_SKFSERIALCORE_H
#define COSAPI_FRONT_SKFSERIALCORE_H

#include <cstdint>

#include "CommonCore.h"

class SKFSerialCore : public CommonCore {
 public:
  explicit SKFSerialCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  /* FPAPI_SKFSerial on the Core's transport. */
  uint32_t getFPAPI(FPAPI** out) override;
  /* SKFAPI_SKFSerial on the Core's transport. */
  uint32_t getSKFAPI(SKFAPI** out) override;
  /* DevAPI_SKFSerial on the Core's transport. */
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
