/*
 * Gives the block loader a BaseAPIEx_WBFKey transport that carries the Core's pause, and a
 * DevAPI_WBFFPLoader2 that makeAPI builds.
 */
#include "WBFFPLoader2Core.h"

#include <new>

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFFPLoader2.h"

uint32_t WBFFPLoader2Core::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  // m_pause is fixed at construction, so every transport this Core makes gets the same pause.
  auto* t = new (std::nothrow) BaseAPIEx_WBFKey(m_pause);
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t WBFFPLoader2Core::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [](BaseAPIEx_WBFKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_WBFFPLoader2(t); });
}
