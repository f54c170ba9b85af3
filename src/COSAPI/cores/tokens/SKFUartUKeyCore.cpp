/*
 * Binds this core to BaseAPIEx_WBFKey and to the SKFUartUKey API classes. getUserBaseAPI allocates
 * a new transport for the caller. Each API getter passes makeAPI a factory lambda that builds its
 * class on a BaseAPIEx_WBFKey pointer.
 */
#include "SKFUartUKeyCore.h"

#include <new>

#include "BaseAPIEx_WBFKey.h"
#include "FPAPI_SKFUartUKey.h"
#include "DevAPI_SKFUartUKey.h"
#include "SKFAPI_SKFUartUKey.h"

uint32_t SKFUartUKeyCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  // A failed nothrow allocation is reported as HOST_MEMORY. *transportOut is written only when an
  // object exists, so it stays untouched on both error paths.
  auto* transport = new (std::nothrow) BaseAPIEx_WBFKey();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SKFUartUKeyCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [](BaseAPIEx_WBFKey* t) -> FPAPI* { return new (std::nothrow) FPAPI_SKFUartUKey(t); });
}

uint32_t SKFUartUKeyCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [](BaseAPIEx_WBFKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_SKFUartUKey(t); });
}

uint32_t SKFUartUKeyCore::getSKFAPI(SKFAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [](BaseAPIEx_WBFKey* t) -> SKFAPI* { return new (std::nothrow) SKFAPI_SKFUartUKey(t); });
}
