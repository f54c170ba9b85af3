/*
 * The USB face of a simulated device: identifiers, bus position and its
 * interfaces with their endpoints, turned into the sysfs record and the
 * descriptor bytes that libusb reads under umockdev.
 */
#ifndef KO_SIM_USBLAYOUT_H
#define KO_SIM_USBLAYOUT_H

#include <string>
#include <vector>

#include "SimBytes.h"
#include "SimModuleConfig.h"

struct SimUsbEndpoint {
  uint8_t address;     // bit 7 set: IN
  uint8_t attributes;  // 2 bulk, 3 interrupt
};

struct SimUsbInterface {
  uint8_t number = 0;
  uint8_t alternate = 0;
  uint8_t interfaceClass = 0xFF;
  std::vector<SimUsbEndpoint> endpoints;
};

struct SimUsbLayout {
  uint16_t vid = kSimMakerVendorId;
  uint16_t pid = 0x0201;
  uint8_t bus = 1;
  uint8_t address = 7;
  std::vector<SimUsbInterface> interfaces;

  /* One vendor-class interface with bulk OUT 0x01 and bulk IN 0x81, placed as
   * the configuration says. */
  static SimUsbLayout fingerprintModule(const SimModuleConfig& config);

  /* Device descriptor followed by configuration 1 with every interface. */
  SimBytes descriptors() const;
  /* The umockdev record of the device (sysfs path, node, attributes). */
  std::string sysfsRecord() const;
  std::string sysfsPath() const;
  std::string devNode() const;  // "/dev/bus/usb/BBB/DDD"
  /* "%04x:%04x:%02x" of bus, address and the first vendor-class interface
   * (interface 0 when there is none). */
  std::string path() const;
};

#endif
