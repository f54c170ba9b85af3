/*
 * Builds the match-on-card data module objects on the vendor-class link BaseAPIEx_WBFKey: the link
 * with the Core's pause, device management given the device type, the data fingerprint object and
 * the self-test object.
 */
#include "WBFMOCDataFPModuleCore.h"

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "FPAPI_WBFMOCDataFPModule.h"
#include "TestAPI_WBFFPModule.h"

// Without a pause argument, the pause is 0.
WBFMOCDataFPModuleCore::WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType), m_pause(0) {}

WBFMOCDataFPModuleCore::WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause)
    : CommonCore(cosType), m_pause(pause) {}

// Plain new reports allocation failure by throwing std::bad_alloc; COS_ERR_HOST_MEMORY is never
// returned here.
uint32_t WBFMOCDataFPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey(m_pause);
  return COS_OK;
}

uint32_t WBFMOCDataFPModuleCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* { return new DevAPI_WBFMOCFPModule(transport, cosType()); });
}

uint32_t WBFMOCDataFPModuleCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(
      out, [](BaseAPIEx_WBFKey* transport) -> FPAPI* { return new FPAPI_WBFMOCDataFPModule(transport); });
}

uint32_t WBFMOCDataFPModuleCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
