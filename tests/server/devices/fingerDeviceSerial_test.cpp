// The service's fingerprint device on a serial port: discovery through the
// emulated tty class picks the port the configuration names, the device is
// connected and authenticated over the line, and its host records are bound
// to the module's serial number.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "FingerDeviceBed.h"
#include "SimCmdsSerial.h"
#include "SimCommands.h"
#include "SimFpModule.h"
#include "SimSerialPort.h"
#include "SimSerialTestbed.h"
#include "SimSm2.h"
#include "deviceConfig.h"
#include "deviceManager.h"
#include "fingerDevice.h"

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kSerialMocType = 20;

class FingerDeviceSerialTest : public FingerDeviceBed {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimSerialTestbed::available()) << "run under umockdev-wrapper";
    m_bed = std::make_unique<SimSerialTestbed>();
    ASSERT_TRUE(m_bed->addPort("ttyUSB0", "ftdi_sio")) << m_bed->error();
    ASSERT_TRUE(m_bed->addPort("ttyUSB1", "ftdi_sio")) << m_bed->error();
    m_module.update([](SimFpModule& m) {
      m.config().serial = "SIMSERIAL0000001";
      SimRegisterSerialCommands(m.commands());
      return 0;
    });
    // The module answers on ttyUSB1 only; ttyUSB0 stays silent.
    m_port = SimSerialPort::attach(m_bed->masterFd("ttyUSB1"), SimSerialPort::moduleFramer(),
                                   SimSerialPort::moduleResponder(m_module));
    ASSERT_TRUE(m_port);
    FingerDeviceBed::SetUp();
  }
  void TearDown() override {
    FingerDeviceBed::TearDown();
    m_port.reset();
  }

  static DevConfText serialText(const std::string& hwType, const std::vector<std::string>& paths) {
    DevConfText text;
    text.hwType = hwType;
    text.paths = paths;
    text.baudrate = 57600;
    return text;
  }

  std::unique_ptr<SimSerialTestbed> m_bed;
  SimFpModule m_module;
  std::unique_ptr<SimSerialPort> m_port;
};

// The serial-path filter picks exactly the configured port, with the serial
// match-on-card type, and the device connects and authenticates over it.
TEST_F(FingerDeviceSerialTest, SerialPathFilterSelectsTheConfiguredModule) {
  deviceConfig* c = config(serialText("uart_moc", {"/dev/ttyUSB1"}));
  std::vector<_COSAPI_ENUM_ELEMENT> found(FINGER_DEVICE_ENUM_CAPACITY);
  uint64_t count = found.size();
  ASSERT_EQ(fingerDevice::enumDevice(c, found.data(), &count), kOk);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(found[0].devName, "/dev/ttyUSB1");
  EXPECT_EQ(static_cast<uint32_t>(found[0].cosType), kSerialMocType);

  m_manager = std::make_unique<deviceManager>(c, m_root.c_str());
  std::shared_ptr<fingerDevice> device;
  ASSERT_EQ(m_manager->getDevice(&device), kOk);
  EXPECT_STREQ(device->element().devName, "/dev/ttyUSB1");
  EXPECT_STREQ(reinterpret_cast<const char*>(device->deviceInfo().serialNumber), "SIMSERIAL0000001");
  EXPECT_EQ(device->feature().m_sn_binding, 1) << "a match-on-card module binds records to its serial number";
  EXPECT_FALSE(m_port->frames().empty());
}

}  // namespace
