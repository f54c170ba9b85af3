/*
 * Builds the HID match-on-card module's transport-level objects. The constructor's optional
 * extra-read byte decides which BaseAPIEx_HIDKey constructor is used, and the device object gets
 * only the transport.
 */
#include "HIDFPModulePureCore.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "DevAPI_HIDMOCFPModulePure.h"

uint32_t HIDFPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  // With m_hasByte set, the stored byte goes to the transport's constructor. Otherwise the default
  // constructor is used.
  BaseAPIEx_HIDKey* t = m_hasByte ? new (std::nothrow) BaseAPIEx_HIDKey(m_byte) : new (std::nothrow) BaseAPIEx_HIDKey;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t HIDFPModulePureCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(out, [](BaseAPIEx_HIDKey* t) { return new (std::nothrow) DevAPI_HIDMOCFPModulePure(t); });
}
