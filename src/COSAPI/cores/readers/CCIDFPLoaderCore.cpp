/*
 * Creates the CCID fingerprint loader's objects: a new BaseAPIEx_CCIDKey transport and a
 * DevAPI_CCIDFPLoader that makeAPI builds for that transport type.
 */
#include "CCIDFPLoaderCore.h"

#include <new>

#include "BaseAPIEx_CCIDKey.h"
#include "DevAPI_CCIDFPLoader.h"

uint32_t CCIDFPLoaderCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // A null argument returns COS_ERR_ARGUMENTBAD with nothing allocated.
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_CCIDKey;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t CCIDFPLoaderCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_CCIDKey>(out, [](BaseAPIEx_CCIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_CCIDFPLoader(t); });
}
