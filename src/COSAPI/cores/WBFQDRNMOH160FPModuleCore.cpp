/*
 * Builds the MOH160 module's objects on a BaseAPIEx_WBFKey link: transport, device management with
 * the device type, fingerprint, test, and FIDO data. Each get method passes makeAPI or makeAPIOn
 * the same transport type, and the Core keeps no state beyond the device type.
 */
#include "WBFQDRNMOH160FPModuleCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOH160FPModule.h"
#include "FPAPI_WBFMOH160FPModule.h"
#include "TestAPI_WBFFPModule.h"
#include "QDRNAPI_WBFMOH160FPModule.h"

WBFQDRNMOH160FPModuleCore::WBFQDRNMOH160FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t WBFQDRNMOH160FPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // A null out-pointer returns COS_ERR_ARGUMENTBAD. Otherwise a new transport is made with plain
  // new, so an allocation failure throws.
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey();
  return COS_OK;
}

uint32_t WBFQDRNMOH160FPModuleCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* {
    // The device type passes through so the device object can tell the module types apart.
    return new DevAPI_WBFMOH160FPModule(transport, cosType());
  });
}

uint32_t WBFQDRNMOH160FPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [](BaseAPIEx_WBFKey* transport) -> FPAPI* { return new FPAPI_WBFMOH160FPModule(transport); });
}

uint32_t WBFQDRNMOH160FPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}

uint32_t WBFQDRNMOH160FPModuleCore::getQDRNAPI(QDRNAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, QDRNAPI_WBFMOH160FPModule>(out);
}
