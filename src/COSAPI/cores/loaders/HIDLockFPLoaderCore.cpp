/*
 * Gives the HID fingerprint lock loader a new BaseAPIEx_HIDKey transport and a
 * DevAPI_HIDLockFPLoader that makeAPI makes for that transport type.
 */
#include "HIDLockFPLoaderCore.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "DevAPI_HIDLockFPLoader.h"

uint32_t HIDLockFPLoaderCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_HIDKey;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t HIDLockFPLoaderCore::getDevAPI(DevAPI** out) {
  // The nothrow new yields null, not an exception, when allocation fails.
  return makeAPI<BaseAPIEx_HIDKey>(out, [](BaseAPIEx_HIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_HIDLockFPLoader(t); });
}
