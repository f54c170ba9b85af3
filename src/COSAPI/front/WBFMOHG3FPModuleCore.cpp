/*
 * Builds the objects of one device type on the vendor-class USB link. The transport is a
 * BaseAPIEx_WBFKey made with the constructor's pause, and makeAPI puts a DevAPI_WBFMOHG3FPModule
 * on a transport of that kind. The sensor values are kept for the Core's lifetime.
 */
#include "WBFMOHG3FPModuleCore.h"

#include <cstdlib>
#include <cstring>

#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOHG3FPModule.h"

// The sensor name is copied with strdup, so the caller's string may go away after construction; a
// null name stays null.
WBFMOHG3FPModuleCore::WBFMOHG3FPModuleCore(_COSAPI_COSTYPE cosType, const char* sensorName, uint32_t sensorId,
                                           uint64_t touches, uint64_t imageWidth, uint64_t imageHeight,
                                           uint64_t outputWidth, uint64_t outputHeight, uint8_t rotate, uint8_t rescale,
                                           uint64_t pause)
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

// free matches the strdup in the constructor, and freeing a null name does nothing.
WBFMOHG3FPModuleCore::~WBFMOHG3FPModuleCore() { free(m_sensorName); }

uint32_t WBFMOHG3FPModuleCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *transportOut = new BaseAPIEx_WBFKey(m_pause);
  return COS_OK;
}

uint32_t WBFMOHG3FPModuleCore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_WBFKey>(out, [this](BaseAPIEx_WBFKey* transport) -> DevAPI* {
    return new DevAPI_WBFMOHG3FPModule(transport, cosType(), m_touches, m_touches);
  });
}
