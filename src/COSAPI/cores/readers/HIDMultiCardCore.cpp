/*
 * Creates the multi-card reader's objects: a new BaseAPIEx_HIDKey transport, a DevAPI_HIDMultiCard
 * and a ReaderAPI_HIDMultiCard, the last two made by makeAPI for that transport type.
 */
#include "HIDMultiCardCore.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "DevAPI_HIDMultiCard.h"
#include "ReaderAPI_HIDMultiCard.h"

uint32_t HIDMultiCardCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_HIDKey;
  // When allocation fails, *transportOut keeps whatever the caller put there.
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t HIDMultiCardCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(out, [](BaseAPIEx_HIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_HIDMultiCard(t); });
}

uint32_t HIDMultiCardCore::getReaderAPI(ReaderAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(out, [](BaseAPIEx_HIDKey* t) -> ReaderAPI* { return new (std::nothrow) ReaderAPI_HIDMultiCard(t); });
}
