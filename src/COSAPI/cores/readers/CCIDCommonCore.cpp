/*
 * Creates the generic CCID device's objects: a new BaseAPIEx_CCIDKey transport, then a
 * DevAPI_CCIDCommon and a ReaderAPI_CCIDCommon, each made by makeAPI for that transport type.
 */
#include "CCIDCommonCore.h"

#include <new>

#include "BaseAPIEx_CCIDKey.h"
#include "DevAPI_CCIDCommon.h"
#include "ReaderAPI_CCIDCommon.h"

uint32_t CCIDCommonCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_CCIDKey;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t CCIDCommonCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_CCIDKey>(out, [](BaseAPIEx_CCIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_CCIDCommon(t); });
}

uint32_t CCIDCommonCore::getReaderAPI(ReaderAPI** out) {
  // The reader object takes the same transport class as device management, so both are built from
  // a BaseAPIEx_CCIDKey pointer.
  return makeAPI<BaseAPIEx_CCIDKey>(out, [](BaseAPIEx_CCIDKey* t) -> ReaderAPI* { return new (std::nothrow) ReaderAPI_CCIDCommon(t); });
}
