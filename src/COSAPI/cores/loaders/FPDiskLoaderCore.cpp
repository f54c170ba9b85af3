/*
 * Hands out the fingerprint disk loader's transport, a new BaseAPIEx_SimpleDisk, and a
 * DevAPI_FPDiskLoader that makeAPI builds for that transport type.
 */
#include "FPDiskLoaderCore.h"

#include <new>

#include "BaseAPIEx_SimpleDisk.h"
#include "DevAPI_FPDiskLoader.h"

uint32_t FPDiskLoaderCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // The argument is checked before allocating, so a null argument allocates nothing.
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_SimpleDisk;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t FPDiskLoaderCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_SimpleDisk>(out, [](BaseAPIEx_SimpleDisk* t) -> DevAPI* { return new (std::nothrow) DevAPI_FPDiskLoader(t); });
}
