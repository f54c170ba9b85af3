/*
 * Builds the serial 80 match-on-host objects on BaseAPIEx_SerialFPModule: the link, device
 * management given the device type, and the fingerprint and self-test objects, both made by
 * makeAPIOn from their type alone. The Core's byte is not read anywhere here.
 */
#include "SerialMOH80FPModuleCore.h"

#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialMOH80FPModule.h"
#include "FPAPI_SerialMOH80FPModule.h"
#include "TestAPI_SerialFPModule.h"

uint32_t SerialMOH80FPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* transport = new (std::nothrow) BaseAPIEx_SerialFPModule();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SerialMOH80FPModuleCore::getDevAPI(DevAPI** out) {
  // The device type is copied into the capture, so the factory holds no pointer to the Core.
  const _COSAPI_COSTYPE type = cosType();
  return makeAPI<BaseAPIEx_SerialFPModule>(
      out, [type](BaseAPIEx_SerialFPModule* t) { return new (std::nothrow) DevAPI_SerialMOH80FPModule(t, type); });
}

uint32_t SerialMOH80FPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPIOn<BaseAPIEx_SerialFPModule, FPAPI_SerialMOH80FPModule>(out);
}

uint32_t SerialMOH80FPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_SerialFPModule, TestAPI_SerialFPModule>(out);
}
