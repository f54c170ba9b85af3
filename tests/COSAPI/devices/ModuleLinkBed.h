// A simulated fingerprint module on one of its four links, connected through
// the entry layer (COSAPI_Connect of a library device type): vendor-class USB
// and HID reports on an emulated USB bus, a serial pseudo-terminal, and a
// USB mass-storage device (Bulk-Only) carrying module frames in vendor SCSI
// commands.
#ifndef KO_TESTS_MODULELINKBED_H
#define KO_TESTS_MODULELINKBED_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "FPModulePublicKey.h"
#include "SimCmdsSerial.h"
#include "SimFpModule.h"
#include "SimHidDevice.h"
#include "SimBotDevice.h"
#include "SimSerialPort.h"
#include "SimSm2.h"
#include "SimUsbTestbed.h"
#include "SimVendorScsi.h"
#include "USBWBF_VendorId.h"

namespace modulebed {

enum class Link { Usb, Hid, Serial, MassStorage };

inline const char* name(Link link) {
  switch (link) {
    case Link::Usb: return "usb";
    case Link::Hid: return "hid";
    case Link::Serial: return "serial";
    case Link::MassStorage: return "mass_storage";
  }
  return "?";
}

/* Firmware version bytes as the module sends them: family 2 (sent as 01)
 * with version word 0x000B offers the secure channel and the self-check. */
inline SimBytes checkingVersion() { return {0x01, 0x00, 0x00, 0x0B}; }

/* One module, one link, one library context. */
class Bed {
 public:
  Bed() = default;
  Bed(const Bed&) = delete;
  Bed& operator=(const Bed&) = delete;
  ~Bed() { close(); }

  /* Plugs a module made from `config` on `link` and connects it as library
   * device type `cosType`; a fatal gtest failure when anything fails. */
  void open(Link link, uint32_t cosType, SimModuleConfig config) {
    m_link = link;
    m_module = std::make_unique<SimFpModule>(config);
    const SimBytes pub = *SimSm2::publicKey(config.sm2Private);
    ASSERT_EQ(FPModulePublicKey::set(pub.data(), pub.size()), COS_OK);
    m_keySet = true;
    std::string path;
    switch (link) {
      case Link::Usb: {
        ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
        m_bed = std::make_unique<SimUsbTestbed>();
        SimUsbDevice* device = m_bed->addDevice(SimUsbLayout::fingerprintModule(config), m_module.get());
        ASSERT_NE(device, nullptr);
        path = device->path();
        break;
      }
      case Link::Hid: {
        ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
        m_bed = std::make_unique<SimUsbTestbed>();
        m_hid = std::make_unique<SimHidDevice>(m_bed->testbed(),
                                               SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, kHidPid, 1, 11),
                                               SimHidReportFormat{}, SimHidDevice::moduleHandler(m_module.get()));
        ASSERT_TRUE(m_hid->ok()) << m_hid->error();
        path = m_hid->path();
        break;
      }
      case Link::Serial:
        m_module->update([](SimFpModule& m) { SimRegisterSerialCommands(m.commands()); });
        m_port = SimSerialPort::openPty(SimSerialPort::moduleFramer(), SimSerialPort::moduleResponder(*m_module));
        ASSERT_TRUE(m_port);
        path = m_port->path();
        break;
      case Link::MassStorage: {
        ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
        m_bed = std::make_unique<SimUsbTestbed>();
        m_scsi = std::make_unique<SimVendorScsi>(m_module.get());
        SimBotLayout layout;
        layout.pid = kMassStoragePid;
        m_disk = std::make_unique<SimBotDevice>(m_bed->testbed(), layout, m_scsi.get());
        path = layout.path();
        break;
      }
    }
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = static_cast<_COSAPI_COSTYPE>(cosType);
    std::strncpy(e.devName, path.c_str(), sizeof e.devName - 1);
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &m_ctx), COS_OK);
    clear();
  }

  void close() {
    if (m_ctx) COSAPI_DisConnect(m_ctx, nullptr);
    m_ctx = nullptr;
    if (m_keySet) FPModulePublicKey::set(nullptr, 0);
    m_keySet = false;
  }

  /* Every module request since the last call (or clear): command byte,
   * then the deciphered data. */
  std::vector<SimBytes> requests() {
    std::vector<SimBytes> out;
    auto add = [&out](const SimRequestRecord& r) {
      SimBytes b{r.frameOk ? r.command : uint8_t{0}};
      b.insert(b.end(), r.data.begin(), r.data.end());
      out.push_back(b);
    };
    if (m_link == Link::MassStorage) {
      for (const auto& c : m_scsi->history())
        if (c.toDevice) add(c.frame);
    } else {
      for (const auto& r : m_module->history()) add(r);
    }
    clear();
    return out;
  }
  void clear() {
    if (m_scsi) m_scsi->clearHistory();
    m_module->clearHistory();
    if (m_port) m_port->clearFrames();
  }

  COSInstance* instance() const { return m_ctx->instance; }
  _COSAPIContext* context() const { return m_ctx; }
  void* handle() const { return m_ctx->deviceHandle; }
  SimFpModule& module() { return *m_module; }
  SimSerialPort* port() { return m_port.get(); }

  static constexpr uint16_t kHidPid = 0x0F04;
  static constexpr uint16_t kMassStoragePid = 0x0F02;

 private:
  Link m_link = Link::Usb;
  std::unique_ptr<SimFpModule> m_module;
  std::unique_ptr<SimUsbTestbed> m_bed;
  std::unique_ptr<SimHidDevice> m_hid;
  std::unique_ptr<SimSerialPort> m_port;
  std::unique_ptr<SimVendorScsi> m_scsi;
  std::unique_ptr<SimBotDevice> m_disk;
  _COSAPIContext* m_ctx = nullptr;
  bool m_keySet = false;
};

}  // namespace modulebed

#endif
