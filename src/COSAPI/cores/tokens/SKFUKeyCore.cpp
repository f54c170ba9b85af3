/*
 * Binds this core to its transport and API classes. getUserBaseAPI hands the caller a fresh
 * BaseAPIEx_WBFKey. Each of the three API getters gives makeAPI a factory that builds its SKFUKey
 * class on a BaseAPIEx_WBFKey pointer.
 */
#include "SKFUKeyCore.h"

#include <new>

#include "BaseAPIEx_WBFKey.h"
#include "FPAPI_SKFUKey.h"
#include "DevAPI_SKFUKey.h"
#include "SKFAPI_SKFUKey.h"

uint32_t SKFUKeyCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  // Because the allocation is nothrow, failure comes back as HOST_MEMORY instead of an exception.
  // On either error *transportOut is left as it was.
  auto* transport = new (std::nothrow) BaseAPIEx_WBFKey();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SKFUKeyCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [](BaseAPIEx_WBFKey* t) -> FPAPI* { return new (std::nothrow) FPAPI_SKFUKey(t); });
}

uint32_t SKFUKeyCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [](BaseAPIEx_WBFKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_SKFUKey(t); });
}

uint32_t SKFUKeyCore::getSKFAPI(SKFAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [](BaseAPIEx_WBFKey* t) -> SKFAPI* { return new (std::nothrow) SKFAPI_SKFUKey(t); });
}
