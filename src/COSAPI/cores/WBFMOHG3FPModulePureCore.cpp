/*
 * Builds the G3 match-on-host module's objects on a BaseAPIEx_WBFKey link from sensor settings
 * fixed at construction. The constructor keeps its own strdup copy of the sensor name and the
 * destructor frees it, so the fingerprint object receives a pointer owned by the Core. Only
 * getUserBaseAPI uses the stored pause. The device and fingerprint lambdas capture this and read
 * the stored fields when makeAPI calls them.
 */
#include "WBFMOHG3FPModulePureCore.h"

#include <cstdlib>
#include <cstring>

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOHG3FPModulePure.h"
#include "FPAPI_WBFMOHG3FPModule.h"
#include "TestAPI_WBFFPModule.h"

// A null sensorName is not copied, and m_sensorName stays null.
WBFMOHG3FPModulePureCore::WBFMOHG3FPModulePureCore(_COSAPI_COSTYPE cosType, const char* sensorName, uint32_t sensorId,
                                                   uint64_t touches, uint64_t imageWidth, uint64_t imageHeight,
                                                   uint64_t outputWidth, uint64_t outputHeight, uint8_t rotate,
                                                   uint8_t rescale, uint64_t pause)
    : CommonCore(cosType),
      m_sensorName(sensorName ? strdup(sensorName) : nullptr),
      m_sensorId(sensorId),
      m_touches(touches),
      m_imageWidth(imageWidth),
      m_imageHeight(imageHeight),
      m_outputWidth(outputWidth),
      m_outputHeight(outputHeight),
      m_rotate(rotate),
      m_rescale(rescale),
      m_pause(pause) {}

// free on null does nothing, so a Core built without a name needs no separate case.
WBFMOHG3FPModulePureCore::~WBFMOHG3FPModulePureCore() { free(m_sensorName); }

uint32_t WBFMOHG3FPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  // A null out-pointer is rejected before anything is allocated.
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey(m_pause);
  return COS_OK;
}

uint32_t WBFMOHG3FPModulePureCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* {
    // The stored touch count fills both count parameters.
    return new DevAPI_WBFMOHG3FPModulePure(transport, m_touches, m_touches);
  });
}

uint32_t WBFMOHG3FPModulePureCore::getFPAPI(FPAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [this](BaseAPIEx_WBFKey* transport) -> FPAPI* {
    // nothrow new, so an allocation failure gives makeAPI a null pointer. The nine sensor values
    // are passed in the order the constructor stored them.
    return new (std::nothrow) FPAPI_WBFMOHG3FPModule(transport, m_sensorName, m_sensorId, m_touches, m_imageWidth,
                                                     m_imageHeight, m_outputWidth, m_outputHeight, m_rotate,
                                                     m_rescale);
  });
}

uint32_t WBFMOHG3FPModulePureCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_WBFKey, TestAPI_WBFFPModule>(out);
}
