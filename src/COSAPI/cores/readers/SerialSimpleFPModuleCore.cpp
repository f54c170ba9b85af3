/*
 * Gives the raw serial device a new BaseAPIEx_SerialSimple transport and a DevAPI_SerialSimple
 * that makeAPI builds for that transport type.
 */
#include "SerialSimpleFPModuleCore.h"

#include <new>

#include "BaseAPIEx_SerialSimple.h"
#include "DevAPI_SerialSimple.h"

uint32_t SerialSimpleFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_SerialSimple;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t SerialSimpleFPModuleCore::getDevAPI(DevAPI** out) {
  // If allocation inside the lambda fails, it returns null rather than throwing.
  return makeAPI<BaseAPIEx_SerialSimple>(out, [](BaseAPIEx_SerialSimple* t) -> DevAPI* { return new (std::nothrow) DevAPI_SerialSimple(t); });
}
