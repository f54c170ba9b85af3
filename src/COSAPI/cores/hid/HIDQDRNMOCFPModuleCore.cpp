/*
 * Builds the HID match-on-card module's objects plus the FIDO-data object on BaseAPIEx_HIDKey.
 * Unlike HIDMOCFPModuleCore, this Core stores no extra-read byte, so the transport is always built
 * with the default constructor. The device object gets the device type, and the fingerprint object
 * gets only the transport.
 */
#include "HIDQDRNMOCFPModuleCore.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "FPAPI_HIDMOCFPModule.h"
#include "DevAPI_HIDMOCFPModule.h"
#include "TestAPI_HIDFPModule.h"
#include "QDRNAPI_HIDMOCFPModule.h"

uint32_t HIDQDRNMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  // Always the default constructor: there is no byte to pass. nothrow new, so a null result
  // returns COS_ERR_HOST_MEMORY.
  auto* t = new (std::nothrow) BaseAPIEx_HIDKey;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t HIDQDRNMOCFPModuleCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(
      out, [this](BaseAPIEx_HIDKey* t) -> DevAPI* { return new (std::nothrow) DevAPI_HIDMOCFPModule(t, cosType()); });
}

uint32_t HIDQDRNMOCFPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_HIDKey>(
      out, [](BaseAPIEx_HIDKey* t) -> FPAPI* { return new (std::nothrow) FPAPI_HIDMOCFPModule(t); });
}

uint32_t HIDQDRNMOCFPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_HIDKey, TestAPI_HIDFPModule>(out);
}

uint32_t HIDQDRNMOCFPModuleCore::getQDRNAPI(QDRNAPI** out) {
  // The FIDO-data object is the HID class, built through makeAPIOn on this Core's HID transport
  // type.
  return makeAPIOn<BaseAPIEx_HIDKey, QDRNAPI_HIDMOCFPModule>(out);
}
