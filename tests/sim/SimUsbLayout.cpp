/*
 * Describes a simulated device's USB identity. fingerprintModule() fills it from a module
 * configuration, descriptors() serialises it in USB descriptor form for the sysfs record, and
 * path() names the device by bus, address and interface.
 */
#include "SimUsbLayout.h"

#include <cstdio>
#include <set>

#include "SimUsbdevfs.h"

SimUsbLayout SimUsbLayout::fingerprintModule(const SimModuleConfig& config) {
  SimUsbLayout l;
  l.vid = config.vid;
  l.pid = config.pid;
  l.bus = config.bus;
  l.address = config.address;
  SimUsbInterface vendor;
  vendor.number = config.interfaceNumber;
  vendor.endpoints = {{0x01, 0x02}, {0x81, 0x02}};
  l.interfaces.push_back(vendor);
  return l;
}

SimBytes SimUsbLayout::descriptors() const {
  // Multi-byte fields are little-endian: vid 0x1234 is stored as 0x34 then 0x12.
  SimBytes d = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
                static_cast<uint8_t>(vid & 0xFF), static_cast<uint8_t>(vid >> 8),
                static_cast<uint8_t>(pid & 0xFF), static_cast<uint8_t>(pid >> 8),
                0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
  SimBytes body;
  // Alternate settings share a number, so bNumInterfaces counts each interface once.
  std::set<uint8_t> numbers;
  for (const auto& i : interfaces) {
    numbers.insert(i.number);
    body.insert(body.end(), {9, 0x04, i.number, i.alternate, static_cast<uint8_t>(i.endpoints.size()),
                             i.interfaceClass, 0x00, 0x00, 0x00});
    for (const auto& e : i.endpoints)
      body.insert(body.end(), {7, 0x05, e.address, e.attributes, 0x00, 0x02,
                               static_cast<uint8_t>(e.attributes == 3 ? 4 : 0)});
  }
  // wTotalLength covers the 9-byte configuration header and the body: one interface with two
  // endpoints gives 9 + 9 + 14 = 32.
  size_t total = 9 + body.size();
  d.insert(d.end(), {9, 0x02, static_cast<uint8_t>(total & 0xFF), static_cast<uint8_t>(total >> 8),
                     static_cast<uint8_t>(numbers.size()), 0x01, 0x00, 0x80, 0x32});
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

std::string SimUsbLayout::sysfsPath() const { return SimUsbSysfsPath(bus, address); }

std::string SimUsbLayout::devNode() const { return SimUsbDevNode(bus, address); }

std::string SimUsbLayout::sysfsRecord() const {
  return SimUsbSysfsRecord(vid, pid, bus, address, 480, descriptors());
}

std::string SimUsbLayout::path() const {
  uint8_t number = 0;
  for (const auto& i : interfaces)
    if (i.interfaceClass == 0xFF) {
      number = i.number;
      break;
    }
  char p[32];
  // Example: bus 1, address 7 and interface 0 give "0001:0007:00".
  std::snprintf(p, sizeof p, "%04x:%04x:%02x", bus, address, number);
  return p;
}
