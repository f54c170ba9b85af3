/*
 * Gives the Quenby key a new BaseAPIEx_HIDKey transport, built with no arguments, plus an
 * FPAPI_Key and a DevAPI_HIDKey that makeAPI makes for that transport type.
 */
#include "QuenbyUKeyCore.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "FPAPI_Key.h"
#include "DevAPI_HIDKey.h"

uint32_t QuenbyUKeyCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* transport = new (std::nothrow) BaseAPIEx_HIDKey();
  // A null result returns COS_ERR_HOST_MEMORY and leaves *transportOut unwritten.
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t QuenbyUKeyCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(out, [](BaseAPIEx_HIDKey* t) -> FPAPI* { return new (std::nothrow) FPAPI_Key(t); });
}

uint32_t QuenbyUKeyCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(out, [](BaseAPIEx_HIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_HIDKey(t); });
}
