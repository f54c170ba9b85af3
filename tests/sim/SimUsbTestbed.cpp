/*
 * Owns one umockdev testbed and the simulated devices added to it, each paired with the module
 * that answers it, if any. addModule() creates and keeps the module before making its device.
 */
#include "SimUsbTestbed.h"

#include <cstdlib>
#include <cstring>

SimUsbTestbed::SimUsbTestbed() : m_testbed(umockdev_testbed_new()) {}

SimUsbTestbed::~SimUsbTestbed() {
  // Devices go first because their destructors detach from the testbed, which must still exist
  // until then.
  m_devices.clear();
  g_object_unref(m_testbed);
}

bool SimUsbTestbed::available() {
  // umockdev_in_mock_environment() only answers once a testbed exists; the
  // preload library in the environment is what matters before that.
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload");
}

SimUsbDevice* SimUsbTestbed::addModule(const SimModuleConfig& config) {
  m_modules.push_back(std::make_unique<SimFpModule>(config));
  return addDevice(SimUsbLayout::fingerprintModule(config), m_modules.back().get());
}

SimUsbDevice* SimUsbTestbed::addDevice(SimUsbLayout layout, SimFpModule* module) {
  auto device = std::make_unique<SimUsbDevice>(m_testbed, std::move(layout), module);
  // A device the testbed refused is destroyed here and not kept.
  if (!device->ok()) return nullptr;
  m_devices.emplace_back(std::move(device), module);
  return m_devices.back().first.get();
}

SimUsbDevice* SimUsbTestbed::addDevice(SimUsbLayout layout, SimUsbDevice::Framer framer,
                                      SimUsbDevice::Handler handler) {
  auto device = std::make_unique<SimUsbDevice>(m_testbed, std::move(layout), std::move(framer), std::move(handler));
  if (!device->ok()) return nullptr;
  m_devices.emplace_back(std::move(device), nullptr);
  return m_devices.back().first.get();
}

SimFpModule* SimUsbTestbed::moduleOf(const SimUsbDevice* device) const {
  // Devices added with a framer and handler, or not from this testbed, give null.
  for (const auto& d : m_devices)
    if (d.first.get() == device) return d.second;
  return nullptr;
}
