// The serial lock module's device management against the simulated lock
// module on a pseudo-terminal, and its Core.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BaseAPIEx_SerialLockFPModule.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"
#include "DevAPI_SerialLockFPModule.h"
#include "DeviceIo.h"
#include "FPAPI.h"
#include "SerialLockFPModuleCore.h"
#include "SimLockModule.h"
#include "SimSerialPort.h"
#include "TestAPI.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs DevAPI_SerialLockFPModule over BaseAPIEx_SerialLockFPModule against a SimLockModule
// answering on a pseudo-terminal. The fixture wires the module's framer and responder into the pty
// and connects through DeviceIo_Connect_Ex with the pty's path. Tests read back the module's
// instruction history, speed code and confirmation handling, and compare the port's received byte
// count to show which calls are refused before sending. TearDown disconnects only a dev that SetUp
// connected. The last test builds the Core on its own and checks which interfaces it hands out.
class SerialLockModule : public ::testing::Test {
 protected:
  void SetUp() override {
    port = SimSerialPort::openPty(SimSerialPort::lockFramer(), SimSerialPort::lockResponder(module));
    ASSERT_TRUE(port);
    _DEV_ENUM_ELEMENT record{};
    record.devType = static_cast<_DEV_DEVTYPE>(20);
    std::strncpy(record.path, port->path().c_str(), sizeof(record.path) - 1);
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);
  }
  void TearDown() override {
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
  }
  SimLockModule module;
  std::unique_ptr<SimSerialPort> port;
  void* dev = nullptr;
  BaseAPIEx_SerialLockFPModule transport;
  DevAPI_SerialLockFPModule api{&transport};
};

TEST_F(SerialLockModule, SpeedInstruction) {
  // 57600 becomes instruction 0E with parameters 04 06. The speed code is the rate divided by
  // 9600, truncated, so 57600 gives 6, 14400 gives 1 and 115200 gives 12.
  ASSERT_EQ(api.switchSerialParameter(dev, nullptr, 57600, 1, 1, 1, 1), COS_OK);
  auto history = module.history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].instruction, 0x0E);
  EXPECT_EQ(history[0].parameters, (Bytes{0x04, 0x06}));
  EXPECT_EQ(module.speedCode(), 6);
  for (const auto& [rate, code] : std::vector<std::pair<uint32_t, uint8_t>>{{9600, 1}, {14400, 1}, {115200, 12}}) {
    ASSERT_EQ(api.switchSerialParameter(dev, nullptr, rate, 0, 3, 0, 0), COS_OK);
    EXPECT_EQ(module.speedCode(), code) << rate;
  }
  const size_t before = port->received().size();
  // Rates below 9600 or above 115200 are refused before anything reaches the port, as the
  // unchanged byte count shows.
  EXPECT_EQ(api.switchSerialParameter(dev, nullptr, 9599, 0, 3, 0, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(api.switchSerialParameter(dev, nullptr, 115201, 0, 3, 0, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(port->received().size(), before);
  DevAPI_SerialLockFPModule detached(nullptr);
  EXPECT_EQ(detached.switchSerialParameter(dev, nullptr, 1, 0, 3, 0, 0), COS_ERR_BASEAPI_INVALID);
}

TEST_F(SerialLockModule, SpeedWaitsItsOwnReceiveTimeAndIsNotRepeated) {
  module.setHandler(0x0E, [](SimLockModule&, const SimLockRequest&) {
    SimLockReply r;
    r.silent = true;
    return r;
  });
  // The module stays silent on 0E and the caller asks for 50 ms. The call still takes at least 790
  // ms, so the speed instruction waits its own receive time. The single history entry shows it is
  // not sent again.
  _cosDeviceContext caller{};
  caller.timeoutValid = 1;
  caller.timeout = 50;
  const uint64_t start = CommUtil_GetMonotonicMs();
  EXPECT_EQ(api.switchSerialParameter(dev, &caller, 57600, 0, 3, 0, 0), COS_ERR_DEV_TIMEOUT);
  const uint64_t elapsed = CommUtil_GetMonotonicMs() - start;
  EXPECT_GE(elapsed, 790u);
  EXPECT_LT(elapsed, 1500u);
  EXPECT_EQ(module.history().size(), 1u);
}

TEST_F(SerialLockModule, LoaderEraseAndConfirmationCodes) {
  // Only a last argument of 1 is accepted; with 2 nothing reaches the module. Hand-over sends FE
  // with four parameters and clearCOS sends 1A with 01, both to address FF FF FF FF.
  EXPECT_EQ(api.toLoader(dev, nullptr, 0, 0, 2), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(module.history().empty());
  ASSERT_EQ(api.toLoader(dev, nullptr, 0, 0, 1), COS_OK);
  ASSERT_EQ(api.clearCOS(dev, nullptr), COS_OK);
  auto history = module.history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].instruction, 0xFE);
  EXPECT_EQ(history[0].parameters.size(), 4u);
  EXPECT_EQ(history[1].instruction, 0x1A);
  EXPECT_EQ(history[1].parameters, Bytes{0x01});
  for (const auto& r : history) {
    EXPECT_EQ(SimToHex(Bytes(r.packet.address, r.packet.address + 4)), "FF FF FF FF");
  }
  // A confirmation code other than 0 is mapped.
  module.setHandler(0x1A, [](SimLockModule&, const SimLockRequest&) {
    SimLockReply r;
    r.confirmation = 0x18;
    return r;
  });
  EXPECT_EQ(api.clearCOS(dev, nullptr), COS_ERR_DEV_STORAGE_ERROR);
}

TEST_F(SerialLockModule, PassThroughAndUnsupported) {
  _COSAPI_DevInfo info{};
  EXPECT_EQ(api.getDeviceInfo(dev, nullptr, 0x10, &info), COS_ERR_NOT_SUPPORTED);
  uint32_t mask = 1;
  EXPECT_EQ(api.getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0u);

  // Parameter 01 of instruction 0E makes the module set speed code 1, which the check after the
  // call confirms.
  const Bytes packet = SimFromHex("EF 01 FF FF FF FF 01 00 05 0E 04 01").value();  // no checksum
  uint64_t length = 64;
  Bytes reply(length);
  ASSERT_EQ(api.sendCommand(dev, nullptr, packet.data(), packet.size(), reply.data(), &length), COS_OK);
  EXPECT_EQ(SimToHex(Bytes(reply.begin(), reply.begin() + static_cast<long>(length))),
            "EF 01 FF FF FF FF 07 00 03 00");
  EXPECT_EQ(module.speedCode(), 1);
  // With a 2-byte buffer the reply does not fit, and length is left at 2 rather than set to the
  // size needed.
  length = 2;
  EXPECT_EQ(api.sendCommand(dev, nullptr, packet.data(), packet.size(), reply.data(), &length),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(api.sendCommandEx(dev, nullptr, 3, packet.data(), packet.size(), reply.data(), &length),
            COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(api.sendCommand(dev, nullptr, nullptr, 0, reply.data(), &length), COS_ERR_BASEAPI_INVALID);
}

TEST(SerialLockModuleCore, MakesOnlyItsTransportAndDeviceManagement) {
  // The type is passed through as given. getFPAPI and getTestAPI succeed but overwrite the
  // non-null sentinels with null, so this Core offers neither. The caller owns and deletes the
  // DevAPI and the transport.
  SerialLockFPModuleCore core(static_cast<_COSAPI_COSTYPE>(159));
  DevAPI* dev = nullptr;
  ASSERT_EQ(core.getDevAPI(&dev), COS_OK);
  EXPECT_NE(dynamic_cast<DevAPI_SerialLockFPModule*>(dev), nullptr);
  BaseAPIEx* transport = nullptr;
  ASSERT_EQ(core.getBaseAPI(&transport), COS_OK);
  EXPECT_NE(dynamic_cast<BaseAPIEx_SerialLockFPModule*>(transport), nullptr);
  FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
  EXPECT_EQ(core.getFPAPI(&fp), COS_OK);
  EXPECT_EQ(fp, nullptr);
  TestAPI* test = reinterpret_cast<TestAPI*>(0x1);
  EXPECT_EQ(core.getTestAPI(&test), COS_OK);
  EXPECT_EQ(test, nullptr);
  delete dev;
  delete transport;
}

}  // namespace
