/*
 * Builds the 96-class match-on-host objects on BaseAPIEx_WBFKey: the link pausing the Core's pause
 * after each exchange, device management given the device type, the fingerprint object and the
 * self-test object.
 */
#include "WBFMOH96FPModuleCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOH96FPModule.h"
#include "FPAPI_WBFMOH96FPModule.h"
#include "TestAPI_WBFFPModule.h"

// This two-argument form is the only constructor, so every such Core is given its pause.
WBFMOH96FPModuleCore::WBFMOH96FPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause)
    : CommonCore(cosType), m_pause(pause) {}

uint32_t WBFMOH96FPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey(m_pause);
  return COS_OK;
}

uint32_t WBFMOH96FPModuleCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* {
    return new DevAPI_WBFMOH96FPModule(transport, cosType());
  });
}

uint32_t WBFMOH96FPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [](BaseAPIEx_WBFKey* transport) -> FPAPI* { return new FPAPI_WBFMOH96FPModule(transport); });
}

uint32_t WBFMOH96FPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
