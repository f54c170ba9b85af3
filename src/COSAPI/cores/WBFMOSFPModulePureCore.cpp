/*
 * Transport-level Core for the image-only module: a BaseAPIEx_WBFKey link, a device object that
 * receives the device type, and the shared test object. getFPAPI is not overridden here.
 */
#include "WBFMOSFPModulePureCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOSFPModulePure.h"
#include "TestAPI_WBFFPModule.h"

WBFMOSFPModulePureCore::WBFMOSFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t WBFMOSFPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // A null out-pointer returns COS_ERR_ARGUMENTBAD, and nothing is allocated.
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey();
  return COS_OK;
}

uint32_t WBFMOSFPModulePureCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* {
    return new DevAPI_WBFMOSFPModulePure(transport, cosType());
  });
}

uint32_t WBFMOSFPModulePureCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
