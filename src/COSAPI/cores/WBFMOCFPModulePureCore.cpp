/*
 * Builds the transport-level match-on-card objects on BaseAPIEx_WBFKey: the link with the Core's
 * pause, pass-through device management that takes no device type, and the self-test object;
 * getFPAPI is not overridden.
 */
#include "WBFMOCFPModulePureCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "TestAPI_WBFFPModule.h"

// The one-argument form sets a pause of 0.
WBFMOCFPModulePureCore::WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType), m_pause(0) {}

WBFMOCFPModulePureCore::WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause)
    : CommonCore(cosType), m_pause(pause) {}

uint32_t WBFMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey(m_pause);
  return COS_OK;
}

uint32_t WBFMOCFPModulePureCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOCFPModulePure(transport); });
}

uint32_t WBFMOCFPModulePureCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
