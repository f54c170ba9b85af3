/*
 * Creates the serial lock-module link and the lock module's device-management object, built on a
 * link of that type.
 */
#include "SerialLockFPModuleCore.h"

#include <new>

#include "BaseAPIEx_SerialLockFPModule.h"
#include "DevAPI_SerialLockFPModule.h"

SerialLockFPModuleCore::SerialLockFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t SerialLockFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // A null out-pointer is rejected before anything is allocated, so nothing is left behind.
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* transport = new (std::nothrow) BaseAPIEx_SerialLockFPModule();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SerialLockFPModuleCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_SerialLockFPModule>(
      out, [](BaseAPIEx_SerialLockFPModule* t) { return new (std::nothrow) DevAPI_SerialLockFPModule(t); });
}
