/*
 * Builds the match-on-host module objects on BaseAPIEx_WBFKey: the link with default settings,
 * device management given the device type, the fingerprint object given the Core's byte, and the
 * self-test object.
 */
#include "WBFMOHFPModuleCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOHFPModule.h"
#include "FPAPI_WBFMOHFPModule.h"
#include "TestAPI_WBFFPModule.h"

WBFMOHFPModuleCore::WBFMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t byteArgument)
    : CommonCore(cosType), m_byte(byteArgument) {}

uint32_t WBFMOHFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey();
  return COS_OK;
}

uint32_t WBFMOHFPModuleCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOHFPModule(transport, cosType()); });
}

// The byte is read through the captured this when the factory runs; it is the value set at
// construction, since the Core has no setter.
uint32_t WBFMOHFPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [this](BaseAPIEx_WBFKey* transport) -> FPAPI* { return new FPAPI_WBFMOHFPModule(transport, m_byte); });
}

uint32_t WBFMOHFPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
