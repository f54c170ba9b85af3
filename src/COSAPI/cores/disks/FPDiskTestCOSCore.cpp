/*
 * Builds the two objects of a fingerprint disk running test firmware: a BaseAPIEx_PloverKO
 * transport and a device object built on it with the transport alone.
 */
#include "FPDiskTestCOSCore.h"

#include <new>

#include "BaseAPIEx_PloverKO.h"
#include "DevAPI_FPDiskTestCOS.h"

uint32_t FPDiskTestCOSCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  // nothrow new, so a failed allocation returns COS_ERR_HOST_MEMORY and leaves *transportOut
  // unchanged.
  BaseAPIEx* transport = new (std::nothrow) BaseAPIEx_PloverKO();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t FPDiskTestCOSCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_PloverKO>(
      out, [](BaseAPIEx_PloverKO* t) -> DevAPI* { return new (std::nothrow) DevAPI_FPDiskTestCOS(t); });
}
