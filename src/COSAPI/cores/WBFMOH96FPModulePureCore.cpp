/*
 * Builds the transport-level 96-class match-on-host objects on BaseAPIEx_WBFKey: the link with the
 * Core's pause, pass-through device management without a device type, and the self-test object.
 */
#include "WBFMOH96FPModulePureCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOH96FPModulePure.h"
#include "TestAPI_WBFFPModule.h"

WBFMOH96FPModulePureCore::WBFMOH96FPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause)
    : CommonCore(cosType), m_pause(pause) {}

uint32_t WBFMOH96FPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey(m_pause);
  return COS_OK;
}

// Device management is given only the transport, not cosType().
uint32_t WBFMOH96FPModulePureCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOH96FPModulePure(transport); });
}

uint32_t WBFMOH96FPModulePureCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
