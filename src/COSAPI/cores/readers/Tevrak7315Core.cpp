/*
 * Builds the security element's objects on a BaseAPIEx_7315Tevrak transport: getUserBaseAPI
 * allocates the transport itself, and the device management, test and smart-token objects come
 * from makeAPI, each with a lambda for that transport type.
 */
#include "Tevrak7315Core.h"

#include <new>

#include "BaseAPIEx_7315Tevrak.h"
#include "TestAPI_7315Tevrak.h"
#include "DevAPI_7315Tevrak.h"
#include "SKFAPI_7315Tevrak.h"

uint32_t Tevrak7315Core::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_7315Tevrak;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t Tevrak7315Core::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_7315Tevrak>(out, [](BaseAPIEx_7315Tevrak* t) -> DevAPI* { return new (std::nothrow) DevAPI_7315Tevrak(t); });
}

uint32_t Tevrak7315Core::getTestAPI(TestAPI** out) {
  // Each lambda uses nothrow new, so an allocation failure reaches makeAPI as a null pointer.
  return makeAPI<BaseAPIEx_7315Tevrak>(out, [](BaseAPIEx_7315Tevrak* t) -> TestAPI* { return new (std::nothrow) TestAPI_7315Tevrak(t); });
}

uint32_t Tevrak7315Core::getSKFAPI(SKFAPI** out) {
  return makeAPI<BaseAPIEx_7315Tevrak>(
      out, [](BaseAPIEx_7315Tevrak* t) -> SKFAPI* { return new (std::nothrow) SKFAPI_7315Tevrak(t); });
}
