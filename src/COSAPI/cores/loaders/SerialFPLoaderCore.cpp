/*
 * Gives the serial fingerprint loader a new BaseAPIEx_SerialFPModule transport and a
 * DevAPI_SerialFPLoader that makeAPI builds for that transport type.
 */
#include "SerialFPLoaderCore.h"

#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialFPLoader.h"

uint32_t SerialFPLoaderCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_SerialFPModule;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t SerialFPLoaderCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_SerialFPModule>(out, [](BaseAPIEx_SerialFPModule* t) -> DevAPI* { return new (std::nothrow) DevAPI_SerialFPLoader(t); });
}
