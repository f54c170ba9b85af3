/*
 * Builds the match-on-card module objects on BaseAPIEx_WBFKey: the link pausing m_pause after each
 * exchange, device management given the device type, the fingerprint object and the self-test
 * object.
 */
#include "WBFMOCFPModuleCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "FPAPI_WBFMOCFPModule.h"
#include "TestAPI_WBFFPModule.h"

// The one-argument form sets a pause of 0.
WBFMOCFPModuleCore::WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType), m_pause(0) {}

WBFMOCFPModuleCore::WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause) : CommonCore(cosType), m_pause(pause) {}

uint32_t WBFMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey(m_pause);
  return COS_OK;
}

uint32_t WBFMOCFPModuleCore::getDevAPI(DevAPI** out) {
  // The factory reads cosType() through the captured this pointer.
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOCFPModule(transport, cosType()); });
}

uint32_t WBFMOCFPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [](BaseAPIEx_WBFKey* transport) -> FPAPI* { return new FPAPI_WBFMOCFPModule(transport); });
}

uint32_t WBFMOCFPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
