/*
 * Builds the HID match-on-card module's objects on BaseAPIEx_HIDKey. getUserBaseAPI uses the
 * extra-read byte only when the Core was made with one. The device object gets the device type,
 * and the fingerprint and test objects get only the transport.
 */
#include "HIDMOCFPModuleCore.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "FPAPI_HIDMOCFPModule.h"
#include "DevAPI_HIDMOCFPModule.h"
#include "TestAPI_HIDFPModule.h"

uint32_t HIDMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  // m_hasByte chooses between the byte-taking and default transport constructors. Both use nothrow
  // new, so a failure falls to the COS_ERR_HOST_MEMORY return.
  BaseAPIEx_HIDKey* t = m_hasByte ? new (std::nothrow) BaseAPIEx_HIDKey(m_byte) : new (std::nothrow) BaseAPIEx_HIDKey;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t HIDMOCFPModuleCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(
      out, [this](BaseAPIEx_HIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_HIDMOCFPModule(t, cosType()); });
}

uint32_t HIDMOCFPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(
      out, [](BaseAPIEx_HIDKey* t) -> FPAPI* { return new (std::nothrow) FPAPI_HIDMOCFPModule(t); });
}

uint32_t HIDMOCFPModuleCore::getTestAPI(TestAPI** out) {
  // makeAPIOn receives the HID transport type and the HID test class, with no per-Core arguments.
  return makeAPIOn<BaseAPIEx_HIDKey, TestAPI_HIDFPModule>(out);
}
