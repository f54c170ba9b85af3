// SerialMOHG3FPModulePureCore: the Core of a serial G3 match-on-host module at
// transport level: the serial module link and DevAPI_SerialMOHG3FPModulePure
// with the touch count as both enrolment numbers, the fingerprint object
// FPAPI_SerialMOHG3FPModule with the nine values of the sensor set, and the
// self-test object TestAPI_SerialFPModule. It keeps the sensor set its
// fingerprint object is made with (name, identifier, touches, image and output
// sizes, rotation, rescaling; there is no pause on this link).
#ifndef COSAPI_FRONT_SERIALMOHG3FPMODULEPURECORE_H
#define COSAPI_FRONT_SERIALMOHG3FPMODULEPURECORE_H

#include <cstdint>

#include "COSSensorSet.h"
#include "CommonCore.h"

class SerialMOHG3FPModulePureCore : public CommonCore {
public:
  SerialMOHG3FPModulePureCore(_COSAPI_COSTYPE cosType, const char* sensorName, uint32_t sensorId, uint64_t touches,
                              uint64_t imageWidth, uint64_t imageHeight, uint64_t outputWidth, uint64_t outputHeight,
                              uint8_t rotate, uint8_t rescale);
  ~SerialMOHG3FPModulePureCore() override;
  SerialMOHG3FPModulePureCore(const SerialMOHG3FPModulePureCore&) = delete;
  SerialMOHG3FPModulePureCore& operator=(const SerialMOHG3FPModulePureCore&) = delete;

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;

  // The sensor set; its name is the Core's own copy, its pause is 0.
  const COSSensorSet& sensorSet() const { return m_sensor; }
  uint64_t touches() const { return m_sensor.touches; }

private:
  COSSensorSet m_sensor;
};

#endif  // COSAPI_FRONT_SERIALMOHG3FPMODULEPURECORE_H
