/*
 * Builds the serial image-only module objects on BaseAPIEx_SerialFPModule: the link, device
 * management, the image-only fingerprint object and the self-test object.
 */
#include "SerialMOSFPModuleCore.h"

#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialMOHFPModule.h"
#include "FPAPI_SerialMOSFPModule.h"
#include "TestAPI_SerialFPModule.h"

uint32_t SerialMOSFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* transport = new (std::nothrow) BaseAPIEx_SerialFPModule();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SerialMOSFPModuleCore::getDevAPI(DevAPI** out) {
  // Device management reuses DevAPI_SerialMOHFPModule, with the same device-type argument as the
  // match-on-host image Core.
  const _COSAPI_COSTYPE type = cosType();
  return makeAPI<BaseAPIEx_SerialFPModule>(
      out, [type](BaseAPIEx_SerialFPModule* t) { return new (std::nothrow) DevAPI_SerialMOHFPModule(t, type); });
}

// Unlike the match-on-host Core, FPAPI_SerialMOSFPModule takes no byte, and this Core keeps none.
uint32_t SerialMOSFPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_SerialFPModule>(
      out, [](BaseAPIEx_SerialFPModule* t) -> FPAPI* { return new (std::nothrow) FPAPI_SerialMOSFPModule(t); });
}

uint32_t SerialMOSFPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_SerialFPModule, TestAPI_SerialFPModule>(out);
}
