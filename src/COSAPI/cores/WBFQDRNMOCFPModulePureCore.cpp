/*
 * Transport-level match-on-card Core with FIDO data on a BaseAPIEx_WBFKey link. The device object
 * gets only the transport, with no device type, and getFPAPI is not overridden. Test and FIDO-data
 * objects come from makeAPIOn.
 */
#include "WBFQDRNMOCFPModulePureCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "TestAPI_WBFFPModule.h"
#include "QDRNAPI_WBFMOH160FPModule.h"

WBFQDRNMOCFPModulePureCore::WBFQDRNMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t WBFQDRNMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey();
  return COS_OK;
}

uint32_t WBFQDRNMOCFPModulePureCore::getDevAPI(DevAPI** out) {
  // this is captured but never used: the pure device object receives only the transport.
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOCFPModulePure(transport); });
}

uint32_t WBFQDRNMOCFPModulePureCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}

uint32_t WBFQDRNMOCFPModulePureCore::getQDRNAPI(QDRNAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, QDRNAPI_WBFMOH160FPModule>(out);
}
