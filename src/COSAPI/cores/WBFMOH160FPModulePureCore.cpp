/*
 * Builds the transport-level 160-class match-on-host objects on BaseAPIEx_WBFKey: the link,
 * pass-through device management without a device type, and the self-test object.
 */
#include "WBFMOH160FPModulePureCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOH160FPModulePure.h"
#include "TestAPI_WBFFPModule.h"

WBFMOH160FPModulePureCore::WBFMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

// The link is built with its default constructor, and this Core keeps no pause.
uint32_t WBFMOH160FPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey();
  return COS_OK;
}

uint32_t WBFMOH160FPModulePureCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOH160FPModulePure(transport); });
}

uint32_t WBFMOH160FPModulePureCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
