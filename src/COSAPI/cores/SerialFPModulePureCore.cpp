/*
 * Creates the serial module link and, on a link of that type, the pass-through
 * DevAPI_SerialMOCFPModulePure; no other object is built here.
 */
#include "SerialFPModulePureCore.h"

#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialMOCFPModulePure.h"

SerialFPModulePureCore::SerialFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t SerialFPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  // nothrow new turns allocation failure into null, reported as COS_ERR_HOST_MEMORY with the
  // caller's pointer left as it was.
  auto* transport = new (std::nothrow) BaseAPIEx_SerialFPModule();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SerialFPModulePureCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_SerialFPModule>(
      out, [](BaseAPIEx_SerialFPModule* t) { return new (std::nothrow) DevAPI_SerialMOCFPModulePure(t); });
}
