/*
 * Builds the SKF HID token's objects. getUserBaseAPI makes a BaseAPIEx_HIDKey from the byte fixed
 * at construction, and the fingerprint, smart-token and device management objects come from
 * makeAPI for that transport type.
 */
#include "SKFCore.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "FPAPI_SKFKey.h"
#include "SKFAPI_SKFKey.h"
#include "DevAPI_SKFKey.h"

uint32_t SKFCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  // Unlike the argument-free HID transports, this one always receives m_byte.
  auto* transport = new (std::nothrow) BaseAPIEx_HIDKey(m_byte);
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SKFCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(
      out, [](BaseAPIEx_HIDKey* t) -> FPAPI* { return new (std::nothrow) FPAPI_SKFKey(t); });
}

uint32_t SKFCore::getSKFAPI(SKFAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(
      out, [](BaseAPIEx_HIDKey* t) -> SKFAPI* { return new (std::nothrow) SKFAPI_SKFKey(t); });
}

uint32_t SKFCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(out, [](BaseAPIEx_HIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_SKFKey(t); });
}
