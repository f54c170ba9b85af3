#include "SimUsbLayout.h"

#include <cstdio>
#include <set>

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
  SimBytes d = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
                static_cast<uint8_t>(vid & 0xFF), static_cast<uint8_t>(vid >> 8),
                static_cast<uint8_t>(pid & 0xFF), static_cast<uint8_t>(pid >> 8),
                0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
  SimBytes body;
  std::set<uint8_t> numbers;
  for (const auto& i : interfaces) {
    numbers.insert(i.number);
    body.insert(body.end(), {9, 0x04, i.number, i.alternate, static_cast<uint8_t>(i.endpoints.size()),
                             i.interfaceClass, 0x00, 0x00, 0x00});
    for (const auto& e : i.endpoints)
      body.insert(body.end(), {7, 0x05, e.address, e.attributes, 0x00, 0x02,
                               static_cast<uint8_t>(e.attributes == 3 ? 4 : 0)});
  }
  size_t total = 9 + body.size();
  d.insert(d.end(), {9, 0x02, static_cast<uint8_t>(total & 0xFF), static_cast<uint8_t>(total >> 8),
                     static_cast<uint8_t>(numbers.size()), 0x01, 0x00, 0x80, 0x32});
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

std::string SimUsbLayout::sysfsPath() const {
  char p[96];
  std::snprintf(p, sizeof p, "/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", bus, bus, address);
  return p;
}

std::string SimUsbLayout::devNode() const {
  char p[64];
  std::snprintf(p, sizeof p, "/dev/bus/usb/%03u/%03u", bus, address);
  return p;
}

std::string SimUsbLayout::sysfsRecord() const {
  char head[512];
  std::snprintf(head, sizeof head,
                "P: %s\nN: bus/usb/%03u/%03u\n"
                "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\nE: BUSNUM=%03u\nE: DEVNUM=%03u\n"
                "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: busnum=%u\\n\nA: devnum=%u\\n\n"
                "A: speed=480\\n\nA: bConfigurationValue=1\\n\nA: dev=189:%u\\n\n",
                sysfsPath().c_str(), bus, address, devNode().c_str(), bus, address, vid, pid, bus, address,
                (bus - 1u) * 128u + address);
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  for (uint8_t b : descriptors()) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xF]);
  }
  return std::string(head) + "H: descriptors=" + hex + "\n";
}

std::string SimUsbLayout::path() const {
  uint8_t number = 0;
  for (const auto& i : interfaces)
    if (i.interfaceClass == 0xFF) {
      number = i.number;
      break;
    }
  char p[32];
  std::snprintf(p, sizeof p, "%04x:%04x:%02x", bus, address, number);
  return p;
}
