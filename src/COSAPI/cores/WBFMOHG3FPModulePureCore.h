/*
 * WBFMOHG3FPModulePureCore: objects of the G3 match-on-host module, transport level on the vendor-class USB link.
 *
 * Transport: one BaseAPIEx_WBFKey pausing the Core's pause after each exchange;
 * device management: DevAPI_WBFMOHG3FPModulePure (touches, touches).
 * fingerprint: FPAPI_WBFMOHG3FPModule with the nine values of the sensor set
 * (name, identifier as the algorithm's sensor type, touches, image size,
 * output size, rotate, rescale);
 * test: TestAPI_WBFFPModule.
 */
#ifndef COSAPI_FRONT_WBFMOHG3FPMODULEPURECORE_H
#define COSAPI_FRONT_WBFMOHG3FPMODULEPURECORE_H

#include <cstdint>

#include "CommonCore.h"

class WBFMOHG3FPModulePureCore : public CommonCore {
 public:
  WBFMOHG3FPModulePureCore(_COSAPI_COSTYPE cosType, const char* sensorName, uint32_t sensorId, uint64_t touches,
                           uint64_t imageWidth, uint64_t imageHeight, uint64_t outputWidth, uint64_t outputHeight,
                           uint8_t rotate, uint8_t rescale, uint64_t pause);
  ~WBFMOHG3FPModulePureCore() override;

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getFPAPI(FPAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;

  const char* sensorName() const { return m_sensorName; }
  uint32_t sensorId() const { return m_sensorId; }
  uint64_t touches() const { return m_touches; }
  uint64_t imageWidth() const { return m_imageWidth; }
  uint64_t imageHeight() const { return m_imageHeight; }
  uint64_t outputWidth() const { return m_outputWidth; }
  uint64_t outputHeight() const { return m_outputHeight; }
  uint8_t rotate() const { return m_rotate; }
  uint8_t rescale() const { return m_rescale; }
  uint64_t pause() const { return m_pause; }

 private:
  char* m_sensorName;  // owned copy
  uint32_t m_sensorId;
  uint64_t m_touches;
  uint64_t m_imageWidth;
  uint64_t m_imageHeight;
  uint64_t m_outputWidth;
  uint64_t m_outputHeight;
  uint8_t m_rotate;
  uint8_t m_rescale;
  uint64_t m_pause;  // milliseconds the transport pauses after each exchange
};

#endif
