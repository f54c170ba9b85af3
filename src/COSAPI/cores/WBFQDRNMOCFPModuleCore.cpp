/*
 * Builds the match-on-card module's objects, including the FIDO-data object, on a BaseAPIEx_WBFKey
 * link. Each get method passes makeAPI or makeAPIOn that transport type. The device object gets
 * the device type, and the other objects get only the transport.
 */
#include "WBFQDRNMOCFPModuleCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "FPAPI_WBFMOCFPModule.h"
#include "TestAPI_WBFFPModule.h"
#include "QDRNAPI_WBFMOH160FPModule.h"

WBFQDRNMOCFPModuleCore::WBFQDRNMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t WBFQDRNMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // A null out-pointer returns COS_ERR_ARGUMENTBAD, and nothing is allocated. Otherwise a new
  // transport is created with plain new.
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey();
  return COS_OK;
}

uint32_t WBFQDRNMOCFPModuleCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOCFPModule(transport, cosType()); });
}

uint32_t WBFQDRNMOCFPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [](BaseAPIEx_WBFKey* transport) -> FPAPI* { return new FPAPI_WBFMOCFPModule(transport); });
}

uint32_t WBFQDRNMOCFPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}

uint32_t WBFQDRNMOCFPModuleCore::getQDRNAPI(QDRNAPI** out) {
  // The FIDO-data object is the class used by the MOH160 Cores, built on this Core's WBFKey
  // transport type.
  return makeAPIOn<BaseAPIEx_WBFKey, QDRNAPI_WBFMOH160FPModule>(out);
}
