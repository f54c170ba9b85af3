/*
 * Builds the serial image-module objects on BaseAPIEx_SerialFPModule: the link, device management
 * given the device type, the fingerprint object given the Core's byte, and the self-test object.
 */
#include "SerialMOHFPModuleCore.h"

#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialMOHFPModule.h"
#include "FPAPI_SerialMOHFPModule.h"
#include "TestAPI_SerialFPModule.h"

uint32_t SerialMOHFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* transport = new (std::nothrow) BaseAPIEx_SerialFPModule();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SerialMOHFPModuleCore::getDevAPI(DevAPI** out) {
  const _COSAPI_COSTYPE type = cosType();
  return makeAPI<BaseAPIEx_SerialFPModule>(
      out, [type](BaseAPIEx_SerialFPModule* t) { return new (std::nothrow) DevAPI_SerialMOHFPModule(t, type); });
}

uint32_t SerialMOHFPModuleCore::getFPAPI(FPAPI** out) {
  // m_byte is copied into a local, so the lambda captures the value and not this; the fingerprint
  // object gets the byte given at construction.
  const uint8_t byte = m_byte;
  return makeAPI<BaseAPIEx_SerialFPModule>(
      out, [byte](BaseAPIEx_SerialFPModule* t) { return new (std::nothrow) FPAPI_SerialMOHFPModule(t, byte); });
}

uint32_t SerialMOHFPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_SerialFPModule, TestAPI_SerialFPModule>(out);
}
