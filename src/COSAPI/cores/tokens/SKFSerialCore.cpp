/*
 * Builds the serial SKF token's objects: a new BaseAPIEx_SerialFPModule transport, then
 * FPAPI_SKFSerial, SKFAPI_SKFSerial and DevAPI_SKFSerial, each made by makeAPI with a lambda for
 * that transport type.
 */
#include "SKFSerialCore.h"

#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "FPAPI_SKFSerial.h"
#include "SKFAPI_SKFSerial.h"
#include "DevAPI_SKFSerial.h"

uint32_t SKFSerialCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // A null out-pointer is rejected first, so nothing is allocated that could not be handed back.
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* transport = new (std::nothrow) BaseAPIEx_SerialFPModule();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SKFSerialCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_SerialFPModule>(out, [](BaseAPIEx_SerialFPModule* t) -> FPAPI* { return new (std::nothrow) FPAPI_SKFSerial(t); });
}

uint32_t SKFSerialCore::getSKFAPI(SKFAPI** out) {
  return makeAPI<BaseAPIEx_SerialFPModule>(
      out, [](BaseAPIEx_SerialFPModule* t) -> SKFAPI* { return new (std::nothrow) SKFAPI_SKFSerial(t); });
}

uint32_t SKFSerialCore::getDevAPI(DevAPI** out) {
  // Device management shares the transport class with the fingerprint and smart-token objects.
  return makeAPI<BaseAPIEx_SerialFPModule>(out, [](BaseAPIEx_SerialFPModule* t) -> DevAPI* { return new (std::nothrow) DevAPI_SKFSerial(t); });
}
