/*
 * Gives the R517 loader a new BaseAPIEx_SerialWexa transport and a DevAPI_SerialR517Loader that
 * makeAPI builds for that same transport type.
 */
#include "SerialR517LoaderCore.h"

#include <new>

#include "BaseAPIEx_SerialWexa.h"
#include "DevAPI_SerialR517Loader.h"

uint32_t SerialR517LoaderCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_SerialWexa;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t SerialR517LoaderCore::getDevAPI(DevAPI** out) {
  // The template argument names the same transport class that getUserBaseAPI creates.
  return makeAPI<BaseAPIEx_SerialWexa>(out, [](BaseAPIEx_SerialWexa* t) -> DevAPI* { return new (std::nothrow) DevAPI_SerialR517Loader(t); });
}
