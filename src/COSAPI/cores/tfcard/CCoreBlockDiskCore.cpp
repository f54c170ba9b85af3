/*
 * Creates the TF-card block store's objects: a new BaseAPIEx_CCoreCryptStore transport, a
 * DevAPI_CCoreBlockDisk and a DiskAPI_CCoreBlockDisk, the last two made by makeAPI for that
 * transport type.
 */
#include "CCoreBlockDiskCore.h"

#include <new>

#include "BaseAPIEx_CCoreCryptStore.h"
#include "DevAPI_CCoreBlockDisk.h"
#include "DiskAPI_CCoreBlockDisk.h"

uint32_t CCoreBlockDiskCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_CCoreCryptStore;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t CCoreBlockDiskCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_CCoreCryptStore>(out, [](BaseAPIEx_CCoreCryptStore* t) -> DevAPI* { return new (std::nothrow) DevAPI_CCoreBlockDisk(t); });
}

uint32_t CCoreBlockDiskCore::getDiskAPI(DiskAPI** out) {
  // Device management and disk access both take the same transport class,
  // BaseAPIEx_CCoreCryptStore.
  return makeAPI<BaseAPIEx_CCoreCryptStore>(out, [](BaseAPIEx_CCoreCryptStore* t) -> DiskAPI* { return new (std::nothrow) DiskAPI_CCoreBlockDisk(t); });
}
