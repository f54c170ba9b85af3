/*
 * Builds the transport-level match-on-host objects on BaseAPIEx_WBFKey: the link with default
 * settings, pass-through device management without a device type, and the self-test object; no
 * fingerprint object is made here.
 */
#include "WBFMOHFPModulePureCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOHFPModulePure.h"
#include "TestAPI_WBFFPModule.h"

WBFMOHFPModulePureCore::WBFMOHFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t WBFMOHFPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey();
  return COS_OK;
}

uint32_t WBFMOHFPModulePureCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOHFPModulePure(transport); });
}

uint32_t WBFMOHFPModulePureCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
