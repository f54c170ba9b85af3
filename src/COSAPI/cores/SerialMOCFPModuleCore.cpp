/*
 * Builds the four serial match-on-card objects, all on BaseAPIEx_SerialFPModule: the link itself,
 * device management given the Core's device type, the fingerprint object and the self-test object.
 */
#include "SerialMOCFPModuleCore.h"

#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialMOCFPModule.h"
#include "FPAPI_SerialMOCFPModule.h"
#include "TestAPI_SerialFPModule.h"

SerialMOCFPModuleCore::SerialMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t SerialMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* transport = new (std::nothrow) BaseAPIEx_SerialFPModule();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SerialMOCFPModuleCore::getDevAPI(DevAPI** out) {
  // The device type is read once into a local and captured by value, so the factory needs no
  // pointer back to the Core.
  const _COSAPI_COSTYPE type = cosType();
  return makeAPI<BaseAPIEx_SerialFPModule>(
      out, [type](BaseAPIEx_SerialFPModule* t) { return new (std::nothrow) DevAPI_SerialMOCFPModule(t, type); });
}

uint32_t SerialMOCFPModuleCore::getFPAPI(FPAPI** out) {
  // The explicit FPAPI* return type turns the derived pointer into the type that out points to.
  return makeAPI<BaseAPIEx_SerialFPModule>(
      out, [](BaseAPIEx_SerialFPModule* t) -> FPAPI* { return new (std::nothrow) FPAPI_SerialMOCFPModule(t); });
}

uint32_t SerialMOCFPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_SerialFPModule, TestAPI_SerialFPModule>(out);
}
