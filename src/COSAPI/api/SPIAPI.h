// SPIAPI: SPI bridge to a bare sensor.
//
// Every operation takes the transport layer's device handle and the caller's
// per-call device context (read-only _cosDeviceContext, null for the
// defaults) first and returns a library code. Every operation is pure: a
// family that implements this interface implements all of it.
#ifndef COSAPI_FRONT_SPIAPI_H
#define COSAPI_FRONT_SPIAPI_H

#include <cstdint>

class SPIAPI {
public:
  SPIAPI() = default;
  virtual ~SPIAPI();
  SPIAPI(const SPIAPI&) = delete;
  SPIAPI& operator=(const SPIAPI&) = delete;

  virtual uint32_t sensorSetReset(void* handle, const void* context, uint8_t level) = 0;
  virtual uint32_t setCS(void* handle, const void* context, uint8_t level) = 0;
  virtual uint32_t spiWrite(void* handle, const void* context, const uint8_t* data, uint64_t length) = 0;
  virtual uint32_t spiRead(void* handle, const void* context, uint8_t* buffer, uint64_t* length) = 0;
  virtual uint32_t getIntLevel(void* handle, const void* context, uint8_t* level) = 0;
};

#endif  // COSAPI_FRONT_SPIAPI_H
