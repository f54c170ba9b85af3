// The serial match-on-card module's fingerprint object, made by its Core,
// against the simulated module on a pseudo-terminal: a whole enrolment,
// the slot list, a verification, deletion, an aborted capture and a sensor
// image in chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "BaseAPIEx_SerialFPModule.h"
#include "COSCommon.h"
#include "DeviceIo.h"
#include "FPAPI_SerialMOCFPModule.h"
#include "MocScenario.h"
#include "SerialMOCFPModuleCore.h"
#include "SimCommands.h"
#include "SimFpModule.h"
#include "SimModuleFrame.h"
#include "SimSerialPort.h"

namespace {

// The Core is built with this COS type, and SetUp gives the device record the same number as its
// devType.
constexpr _COSAPI_COSTYPE kType = static_cast<_COSAPI_COSTYPE>(20);

// Settings for the simulated module. A refused setting fails the test through EXPECT, but the
// config is still returned and used.
SimModuleConfig moduleConfig() {
  SimModuleConfig config;
  std::string error;
  EXPECT_TRUE(config.set("finger.capacity", "256", &error)) << error;  // a 32-byte slot bitmap
  return config;
}

// Wiring: the simulated module answers on a pseudo-terminal, the library connects by that
// terminal's path, and the Core hands out the transport and the fingerprint object, which the
// fixture owns.
class SerialMocOnPty : public testing::Test {
 protected:
  void SetUp() override {
    // The pty's far end is served by `module`, so `module` must be constructed first; it is
    // declared before `port`.
    port = SimSerialPort::openPty(SimSerialPort::moduleFramer(), SimSerialPort::moduleResponder(module));
    ASSERT_TRUE(port);
    _DEV_ENUM_ELEMENT record{};
    record.devType = static_cast<_DEV_DEVTYPE>(20);
    // Copying at most size-1 bytes into the zero-initialised record keeps a terminating zero.
    std::strncpy(record.path, port->path().c_str(), sizeof(record.path) - 1);
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);
    BaseAPIEx* t = nullptr;
    ASSERT_EQ(core.getBaseAPI(&t), COS_OK);
    transport.reset(t);
    FPAPI* f = nullptr;
    ASSERT_EQ(core.getFPAPI(&f), COS_OK);
    fp.reset(f);
    // The Core must have produced the serial match-on-card type, or the other tests check the
    // wrong object.
    ASSERT_NE(dynamic_cast<FPAPI_SerialMOCFPModule*>(f), nullptr);
  }
  void TearDown() override {
    // The fingerprint object and the transport are released before the device handle they were
    // used with is disconnected.
    fp.reset();
    transport.reset();
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
  }
  void touches(const char* script) {
    // The touches are queued inside update(), which runs the lambda against the module that
    // answers the port.
    module.update([script](SimFpModule& m) {
      m.fingers().addTouches(script);
      return 0;
    });
  }
  /* The command bytes the module received, in order. */
  std::vector<uint8_t> received() const {
    std::vector<uint8_t> out;
    // Each recorded frame contributes the first byte of its body; a frame with an empty body
    // counts as 0.
    for (const auto& f : port->frames()) {
      const auto parsed = SimModuleFrame::parse(f.bytes);
      out.push_back(parsed.body.empty() ? 0 : parsed.body[0]);
    }
    return out;
  }

  SimFpModule module{moduleConfig()};
  std::unique_ptr<SimSerialPort> port;
  void* dev = nullptr;
  SerialMOCFPModuleCore core{kType};
  std::unique_ptr<BaseAPIEx> transport;
  std::unique_ptr<FPAPI> fp;
};

TEST_F(SerialMocOnPty, EnrolListVerifyAndDelete) {
  moctest::enrolListVerifyDelete(*fp, dev, 200, [this](const char* script) { touches(script); });
}

TEST_F(SerialMocOnPty, AnAbortEndsARunningCapture) {
  _COSAPI_EnrollFPMessage enrol{{COSAPI_FP_INDEX, 1, 0}, 3, 0, 0, 0};
  ASSERT_EQ(fp->enrollFP(dev, nullptr, &enrol), COS_OK);
  // No touch has been queued, so the first poll can only report waiting.
  EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, nullptr), COS_ERR_DEV_WAITING);  // no touch yet
  EXPECT_EQ(fp->abortFP(dev, nullptr), COS_OK);
  EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, nullptr), COS_ERR_DEV_OP_CANCEL);
  const auto seen = received();
  // The order of the calls shows in the bytes: 0x31 from enrollFP, 0xF1 from each
  // getEnrollFPState, and 0xF2 from abortFP.
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x31, 0xF1, 0xF2, 0xF1}));
  // After the abort the module still accepts and completes another command.
  EXPECT_EQ(fp->calibrateFP(dev, nullptr), COS_OK);
}

TEST_F(SerialMocOnPty, SensorImageInChunks) {
  // Replies over the pty arrive asynchronously, so the callback first waits for the expected
  // number of frames. It then clears them, so that each chunk is checked on its own commands.
  moctest::chunkedImageTransfers(*fp, dev, module, [this](size_t expected) {
    port->waitForFrames(expected);
    auto seen = received();
    port->clearFrames();
    return seen;
  });
}

}  // namespace
