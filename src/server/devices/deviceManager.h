/*
 * deviceManager: holds the one fingerprint device the service drives.
 *
 * Every request asks the manager for the device through connect(): a
 * connected device is checked with one liveness query (and connected afresh
 * on the same name when that fails); without a device, or when the device
 * is gone, the manager enumerates the candidates the configuration accepts
 * and connects the first one. After any failure the manager holds no device,
 * so the next request starts from enumeration again.
 *
 * Used from the main-loop thread only. Deleting the manager deletes the
 * device, which waits for a running worker and disconnects.
 */
#ifndef DEVICE_MANAGER_H
#define DEVICE_MANAGER_H

#include <stdint.h>

class deviceConfig;
class fingerDevice;

class deviceManager {
 public:
  /* A manager of the devices `config` accepts (not owned; it must outlive
   * the manager); the first form uses the service's configuration. */
  deviceManager();
  explicit deviceManager(deviceConfig* config);
  ~deviceManager();
  deviceManager(const deviceManager&) = delete;
  deviceManager& operator=(const deviceManager&) = delete;

  /* Makes a device live: 0, or the code of the enumeration (configuration
   * and library codes), ENUM_FAIL when no candidate was found, or the code
   * of the device's connection. */
  uint32_t connect();

  /* Deletes the device, if any. Returns 0. */
  uint32_t disconnect();

  /* connect(), then the device through *out (null on failure). Null out:
   * ARGUMENTBAD. The device stays owned by the manager. */
  uint32_t getDevice(fingerDevice** out);

  bool isConnected() const { return m_connected != 0; }

 private:
  deviceConfig* m_config;
  fingerDevice* m_device = nullptr;
  unsigned char m_connected = 0;
};

#endif
