/*
 * Makes a plain BaseAPIEx_WBFKey as the transport, and through makeAPI a DevAPI_WBFMOCFPModulePure
 * on a transport of that kind; the device-management object is not given the device type.
 */
#include "WBFQDRNMOCFPModulePureCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOCFPModulePure.h"

WBFQDRNMOCFPModulePureCore::WBFQDRNMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t WBFQDRNMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey();
  return COS_OK;
}

uint32_t WBFQDRNMOCFPModulePureCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOCFPModulePure(transport); });
}
