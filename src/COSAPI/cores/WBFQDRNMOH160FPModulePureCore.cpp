/*
 * Transport-level MOH160 Core on a BaseAPIEx_WBFKey link. The device object gets only the
 * transport, the test and FIDO-data objects come from makeAPIOn, and getFPAPI is not overridden.
 */
#include "WBFQDRNMOH160FPModulePureCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOH160FPModulePure.h"
#include "TestAPI_WBFFPModule.h"
#include "QDRNAPI_WBFMOH160FPModule.h"

WBFQDRNMOH160FPModulePureCore::WBFQDRNMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t WBFQDRNMOH160FPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // A null out-pointer returns COS_ERR_ARGUMENTBAD before anything is allocated.
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey();
  return COS_OK;
}

uint32_t WBFQDRNMOH160FPModulePureCore::getDevAPI(DevAPI** out) {
  // The pure device object needs no device type, so only the transport goes in.
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOH160FPModulePure(transport); });
}

uint32_t WBFQDRNMOH160FPModulePureCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}

uint32_t WBFQDRNMOH160FPModulePureCore::getQDRNAPI(QDRNAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, QDRNAPI_WBFMOH160FPModule>(out);
}
