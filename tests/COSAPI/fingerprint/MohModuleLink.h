// One simulated match-on-host module on a real link, connected through the
// entry layer: vendor-class USB over an emulated usbdevfs node (the real
// libusb path) or serial over a pseudo-terminal. Test fixtures derive from it
// beside testing::Test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "FPModulePublicKey.h"
#include "SimSerialPort.h"
#include "SimSm2.h"
#include "SimUsbTestbed.h"

class MohModuleLink {
 protected:
  using Bytes = std::vector<uint8_t>;

  /* Starts the module of `config` on the chosen link, trusts its public key
   * and connects device type `cosType` to it; its fingerprint object must be
   * of class `fpClass`. Fatal failures stop only this call: wrap it in
   * ASSERT_NO_FATAL_FAILURE where the test goes on. */
  void connectModule(const SimModuleConfig& config, bool serial, uint32_t cosType, const std::type_info& fpClass) {
    if (serial) {
      m_serialModule = std::make_unique<SimFpModule>(config);
      m_module = m_serialModule.get();
      m_port = SimSerialPort::openPty(SimSerialPort::moduleFramer(), SimSerialPort::moduleResponder(*m_module));
      ASSERT_TRUE(m_port);
      m_path = m_port->path();
    } else {
      ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
      m_bed = std::make_unique<SimUsbTestbed>();
      SimUsbDevice* device = m_bed->addModule(config);
      ASSERT_NE(device, nullptr);
      m_module = m_bed->moduleOf(device);
      m_path = device->path();
    }
    SimBytes pub = *SimSm2::publicKey(config.sm2Private);
    ASSERT_EQ(FPModulePublicKey::set(pub.data(), pub.size()), COS_OK);
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = static_cast<_COSAPI_COSTYPE>(cosType);
    std::strncpy(e.devName, m_path.c_str(), sizeof e.devName - 1);
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &m_ctx), COS_OK);
    FPAPI* fp = m_ctx->instance->fpAPI();
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(typeid(*fp), fpClass);
    m_module->clearHistory();
  }

  /* Disconnects the device and drops the module with its link. */
  void disconnectModule() {
    _COSAPIContext* ctx = std::exchange(m_ctx, nullptr);
    const uint32_t rc = ctx != nullptr ? COSAPI_DisConnect(ctx, nullptr) : COS_OK;
    m_port.reset();
    m_bed.reset();
    ASSERT_EQ(rc, COS_OK);
  }

  /* Every request the module received since the last call: command byte, then data. */
  std::vector<Bytes> requests() {
    std::vector<Bytes> out;
    for (const auto& r : m_module->history()) {
      Bytes b{r.frameOk ? r.command : uint8_t{0}};
      b.insert(b.end(), r.data.begin(), r.data.end());
      out.push_back(b);
    }
    m_module->clearHistory();
    return out;
  }
  void touches(const char* script) {
    m_module->update([&](SimFpModule& m) { ASSERT_TRUE(m.fingers().addTouches(script)); });
  }
  void* h() { return m_ctx->deviceHandle; }

  std::unique_ptr<SimUsbTestbed> m_bed;
  std::unique_ptr<SimFpModule> m_serialModule;
  std::unique_ptr<SimSerialPort> m_port;
  SimFpModule* m_module = nullptr;
  std::string m_path;
  _COSAPIContext* m_ctx = nullptr;
};
