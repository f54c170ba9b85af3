/*
 * An umockdev testbed holding simulated USB devices. While it lives, libusb in
 * this process (and in every child started with the testbed's environment)
 * sees only the devices added here. The process must run under
 * umockdev-wrapper (ko_add_gtest(... UMOCKDEV) does that for tests).
 *
 * Devices and their modules are owned by the testbed. Destroying it waits
 * for a call of umockdev's thread under way on a device; a reply with a
 * delay still on its way is dropped.
 */
#ifndef KO_SIM_USBTESTBED_H
#define KO_SIM_USBTESTBED_H

#include <umockdev.h>

#include <memory>
#include <vector>

#include "SimFpModule.h"
#include "SimUsbDevice.h"

class SimUsbTestbed {
 public:
  SimUsbTestbed();
  ~SimUsbTestbed();
  SimUsbTestbed(const SimUsbTestbed&) = delete;
  SimUsbTestbed& operator=(const SimUsbTestbed&) = delete;

  /* False outside umockdev-wrapper. */
  static bool available();

  /* A fingerprint module placed and identified as its configuration says;
   * null when the testbed refused it. */
  SimUsbDevice* addModule(const SimModuleConfig& config);
  /* Any layout, answered by `module` (may be null: it never answers). The
   * module is not owned. */
  SimUsbDevice* addDevice(SimUsbLayout layout, SimFpModule* module);
  /* Any layout, its requests cut by `framer` and answered by `handler`. */
  SimUsbDevice* addDevice(SimUsbLayout layout, SimUsbDevice::Framer framer, SimUsbDevice::Handler handler);

  /* The module of a device made by addModule. */
  SimFpModule* moduleOf(const SimUsbDevice* device) const;

  UMockdevTestbed* testbed() const { return m_testbed; }

 private:
  UMockdevTestbed* m_testbed;
  std::vector<std::unique_ptr<SimFpModule>> m_modules;
  std::vector<std::pair<std::unique_ptr<SimUsbDevice>, SimFpModule*>> m_devices;
};

#endif
