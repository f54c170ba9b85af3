/*
 * Keeps a sensor set filled at construction and passes it to the fingerprint object; the link, the
 * device management and the self-test object are built on BaseAPIEx_SerialFPModule. The Core owns
 * a heap copy of the sensor name, so copying is deleted.
 */
#include "SerialMOHG3FPModulePureCore.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialMOHG3FPModulePure.h"
#include "FPAPI_SerialMOHG3FPModule.h"
#include "TestAPI_SerialFPModule.h"

// A null sensorName leaves the name null; any other is duplicated with strdup, so the caller's
// string may go away. The last field, the pause, is fixed at 0.
SerialMOHG3FPModulePureCore::SerialMOHG3FPModulePureCore(_COSAPI_COSTYPE cosType, const char* sensorName,
                                                         uint32_t sensorId, uint64_t touches, uint64_t imageWidth,
                                                         uint64_t imageHeight, uint64_t outputWidth,
                                                         uint64_t outputHeight, uint8_t rotate, uint8_t rescale)
    : CommonCore(cosType),
      m_sensor{sensorName ? strdup(sensorName) : nullptr,
               sensorId,
               touches,
               imageWidth,
               imageHeight,
               outputWidth,
               outputHeight,
               rotate,
               rescale,
               0} {}

// free on a null name does nothing, so a Core built without a name is destroyed without error.
SerialMOHG3FPModulePureCore::~SerialMOHG3FPModulePureCore() { free(const_cast<char*>(m_sensor.name)); }

uint32_t SerialMOHG3FPModulePureCore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
  auto* transport = new (std::nothrow) BaseAPIEx_SerialFPModule();
  if (transport == nullptr) return COS_ERR_HOST_MEMORY;
  *transportOut = transport;
  return COS_OK;
}

uint32_t SerialMOHG3FPModulePureCore::getDevAPI(DevAPI** out) {
  const uint64_t count = touches();
  return makeAPI<BaseAPIEx_SerialFPModule>(out, [count](BaseAPIEx_SerialFPModule* t) {
    return new (std::nothrow) DevAPI_SerialMOHG3FPModulePure(t, count, count);
  });
}

uint32_t SerialMOHG3FPModulePureCore::getFPAPI(FPAPI** out) {
  // The copy shares the name pointer, so the fingerprint object is given the Core's own string,
  // which the destructor frees.
  const COSSensorSet s = m_sensor;
  return makeAPI<BaseAPIEx_SerialFPModule>(out, [s](BaseAPIEx_SerialFPModule* t) -> FPAPI* {
    return new (std::nothrow) FPAPI_SerialMOHG3FPModule(t, s.name, s.sensorId, s.touches, s.width, s.height,
                                                        s.outWidth, s.outHeight, s.rotate, s.rescale);
  });
}

uint32_t SerialMOHG3FPModulePureCore::getTestAPI(TestAPI** out) {
  return makeAPIOn<BaseAPIEx_SerialFPModule, TestAPI_SerialFPModule>(out);
}
