/*
 * Hands out the e-wallet boot loader's transport, a new BaseAPIEx_HIDKey, and its device
 * management, which makeAPI builds for that transport type.
 */
#include "EWalletLoaderCore.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "DevAPI_EWalletLoader.h"

uint32_t EWalletLoaderCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_HIDKey;
  // Both failures leave *transportOut unwritten.
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t EWalletLoaderCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(out, [](BaseAPIEx_HIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_EWalletLoader(t); });
}
