/*
 * Builds the image-only module's objects on a BaseAPIEx_WBFKey link. Each get method passes
 * makeAPI or makeAPIOn the transport type and a way to build one object. The Core holds no state
 * beyond the device type.
 */
#include "WBFMOSFPModuleCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOSFPModule.h"
#include "FPAPI_WBFMOSFPModule.h"
#include "TestAPI_WBFFPModule.h"

WBFMOSFPModuleCore::WBFMOSFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t WBFMOSFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // Each call allocates a new transport for the caller and uses plain new, so an allocation
  // failure throws.
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey();
  return COS_OK;
}

uint32_t WBFMOSFPModuleCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOSFPModule(transport, cosType()); });
}

uint32_t WBFMOSFPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [](BaseAPIEx_WBFKey* transport) -> FPAPI* { return new FPAPI_WBFMOSFPModule(transport); });
}

uint32_t WBFMOSFPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
