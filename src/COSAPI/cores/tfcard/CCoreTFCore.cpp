/*
 * Creates the TF-card secure element's objects: a new BaseAPIEx_CCore transport, then
 * DevAPI_CCoreTF, AuthAPI_CCoreTF and FenwaAPI_CCoreTF, each made by makeAPI with a lambda for
 * that transport type.
 */
#include "CCoreTFCore.h"

#include <new>

#include "AuthAPI_CCoreTF.h"
#include "BaseAPIEx_CCore.h"
#include "DevAPI_CCoreTF.h"
#include "FenwaAPI_CCoreTF.h"

uint32_t CCoreTFCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_CCore;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t CCoreTFCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_CCore>(out, [](BaseAPIEx_CCore* t) -> DevAPI* { return new (std::nothrow) DevAPI_CCoreTF(t); });
}

uint32_t CCoreTFCore::getAuthAPI(AuthAPI** out) {
  // Each of the three object lambdas returns null, not an exception, when allocation fails.
  return makeAPI<BaseAPIEx_CCore>(out, [](BaseAPIEx_CCore* t) -> AuthAPI* { return new (std::nothrow) AuthAPI_CCoreTF(t); });
}

uint32_t CCoreTFCore::getFenwaAPI(FenwaAPI** out) {
  return makeAPI<BaseAPIEx_CCore>(out, [](BaseAPIEx_CCore* t) -> FenwaAPI* { return new (std::nothrow) FenwaAPI_CCoreTF(t); });
}
