// COSSensorSet: the sensor values a match-on-host G3 Core is made with, kept
// by the Core and listed per device type by the type table.
#ifndef COSAPI_CORES_COSSENSORSET_H
#define COSAPI_CORES_COSSENSORSET_H

#include <cstdint>

// Sensor values of the match-on-host G3 Cores, in constructor order after the
// library device type; the pause (milliseconds after each exchange) is passed
// only to Cores whose constructor takes it.
struct COSSensorSet {
  const char* name;
  uint32_t sensorId;
  uint64_t touches;
  uint64_t width;
  uint64_t height;
  uint64_t outWidth;
  uint64_t outHeight;
  uint8_t rotate;
  uint8_t rescale;
  uint64_t pause;
};

#endif  // COSAPI_CORES_COSSENSORSET_H
