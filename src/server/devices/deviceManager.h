/*
 * deviceManager: holds the one fingerprint device the service drives.
 *
 * Every request asks the manager for the device through connect(): a
 * connected device is checked with one liveness query (and connected afresh
 * on the same name when that fails); without a device, or when the device
 * is gone, the manager enumerates the candidates the configuration accepts
 * and connects the first one; a candidate whose device type offers no
 * fingerprint operations is passed over for the next. After any failure the manager holds no device,
 * so the next request starts from enumeration again.
 *
 * Every member may be called from any thread; the manager serialises its
 * own calls. The device is shared: a caller that hands it to another thread
 * takes it with the shared form of getDevice, which keeps the object alive
 * after the manager has let go of it. When the manager lets go of a device
 * (a failed liveness check, disconnect(), the manager's deletion) it first
 * shuts the device down: a running operation ends with DEV_OP_CANCEL, the
 * worker is waited for and the connection is closed, so a thread still
 * holding the device gets its answer (the library's code for a closed
 * connection) instead of waiting for ever.
 *
 * What a reset cut short left of the host store (the store it had set
 * aside, see fingerStorage) is removed from the manager's making on, on a
 * thread of its own: nobody reads it, and its removal may take seconds. The
 * manager's deletion stops that removal between two users and waits for
 * it; the rest goes at the next start or reset.
 */
#ifndef DEVICE_MANAGER_H
#define DEVICE_MANAGER_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class deviceConfig;
class fingerDevice;

class deviceManager {
 public:
  /* A manager of the devices `config` accepts (not owned; it must outlive
   * the manager); the first form uses the service's configuration. */
  deviceManager();
  explicit deviceManager(deviceConfig* config);
  /* As above, with the devices' host finger store under `storageRoot`. */
  deviceManager(deviceConfig* config, const char* storageRoot);
  ~deviceManager();
  deviceManager(const deviceManager&) = delete;
  deviceManager& operator=(const deviceManager&) = delete;

  /* Makes a device live: 0, or the code of the enumeration (configuration
   * and library codes), ENUM_FAIL when no candidate was found, or the code
   * of the device's connection (NOT_SUPPORTED when no candidate offers
   * fingerprint operations). */
  uint32_t connect();

  /* Shuts the device down and lets go of it, if any. Returns 0. */
  uint32_t disconnect();

  /* connect(), then the device through *out (null on failure). Null out:
   * ARGUMENTBAD. The raw form leaves the device owned by the manager: valid
   * until the next call of the manager. The shared form keeps it alive for
   * as long as the caller holds it. */
  uint32_t getDevice(fingerDevice** out);
  uint32_t getDevice(std::shared_ptr<fingerDevice>* out);

  /* Calls that wait their turn share the device's check. A caller takes a
   * ticket when its call comes; at its turn, getDevice with the ticket hands
   * out the device without a new check when a check that began after the
   * ticket was taken found it connected, and since then nothing let go of
   * it, it still reports itself connected and no exchange on it has failed
   * on a broken link (fingerDevice::linkFaults: a lost module, a reply that
   * never came); otherwise it checks as getDevice does. So the calls queued
   * behind one operation cost one check together, not one each, and a
   * device that an operation lost meanwhile is checked again (and connected
   * again, or found anew) before a call is served on it. */
  uint64_t checkTicket() const { return m_checks.load() + 1; }
  uint32_t getDevice(std::shared_ptr<fingerDevice>* out, uint64_t ticket);

  bool isConnected() const { return m_connected != 0; }

 private:
  uint32_t connectLocked();
  void disconnectLocked();
  /* Whether the last check serves a call holding `ticket`. Under m_mutex. */
  bool checkServes(uint64_t ticket) const;

  deviceConfig* m_config;
  std::string m_storage_root;
  std::mutex m_mutex;
  std::shared_ptr<fingerDevice> m_device;
  std::atomic<unsigned char> m_connected{0};
  /* Checks begun (each connectLocked is one), and the number of the last one
   * that left m_device connected: 0 while there is no device; with the
   * device's linkFaults() when that check began. */
  std::atomic<uint64_t> m_checks{0};
  uint64_t m_checked = 0;         // under m_mutex
  uint64_t m_checked_faults = 0;  // under m_mutex
  /* The removal of what a reset cut short left, and its stop request. */
  std::thread m_sweeper;
  std::atomic<bool> m_stopping{false};
};

#endif
