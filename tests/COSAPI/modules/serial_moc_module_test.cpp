// The serial match-on-card module's device management against the simulated
// module on a pseudo-terminal: calibration, speed codes, the per-command
// receive times as the module sees them, the channel key, the loader
// hand-over, serial numbers and the pass-through forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_SerialFPModule.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "CommUtil_Time.h"
#include "DevAPI_SerialMOCFPModule.h"
#include "DevAPI_SerialMOHFPModule.h"
#include "FPModulePublicKey.h"
#include "DeviceIo.h"
#include "SerialFPModulePureCore.h"
#include "SerialMOCFPModuleCore.h"
#include "SerialMOHFPModuleCore.h"
#include "SimCmdsSerial.h"
#include "SimCommands.h"
#include "SimFpModule.h"
#include "SimModuleFrame.h"
#include "SimSerialPort.h"
#include "SimSm2.h"
#include "TestWireData.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Runs DevAPI_SerialMOCFPModule and DevAPI_SerialMOHFPModule over BaseAPIEx_SerialFPModule against
// a SimFpModule answering on a pseudo-terminal, with the serial command set registered. Tests
// reach the module only through module.update, which runs a function on it and returns the result.
// requests() parses every frame the port recorded using the module's current session key, so
// enciphered bodies read as plain. Checks cover the order and bodies of requests, timing gaps
// between repeats, calls refused before anything is written, and the transport's crypt state
// afterward. kType is the type each device management object is built with.
const _COSAPI_COSTYPE kType = static_cast<_COSAPI_COSTYPE>(20);

class SerialMOCModule : public ::testing::Test {
 protected:
  // The serial commands are registered before the pty opens, so the first request finds them. api
  // is created after connecting and reset in TearDown before the device is disconnected.
  void SetUp() override {
    module.update([](SimFpModule& m) {
      SimRegisterSerialCommands(m.commands());
      return 0;
    });
    port = SimSerialPort::openPty(SimSerialPort::moduleFramer(), SimSerialPort::moduleResponder(module));
    ASSERT_TRUE(port);
    _DEV_ENUM_ELEMENT record{};
    record.devType = static_cast<_DEV_DEVTYPE>(20);
    std::strncpy(record.path, port->path().c_str(), sizeof(record.path) - 1);
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);
    api = std::make_unique<DevAPI_SerialMOCFPModule>(&transport, kType);
  }
  void TearDown() override {
    api.reset();
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
  }
  // The requests the module received, deciphered where it could.
  std::vector<SimModuleFrame::Parsed> requests() {
    std::vector<SimModuleFrame::Parsed> out;
    const SimSessionKey* key = module.update([](SimFpModule& m) { return m.sessionKey(); });
    for (const auto& f : port->frames()) out.push_back(SimModuleFrame::parse(f.bytes, key));
    return out;
  }
  // Reads one string entry of the module's configuration, such as the calibration flag or speed
  // code its handlers record.
  std::string extra(const char* key) {
    return module.update([key](SimFpModule& m) { return m.config().get(key); });
  }

  SimFpModule module;
  std::unique_ptr<SimSerialPort> port;
  void* dev = nullptr;
  BaseAPIEx_SerialFPModule transport;
  std::unique_ptr<DevAPI_SerialMOCFPModule> api;
};

TEST_F(SerialMOCModule, InitdeviceCalibratesReadsInformationAndTakesTheIv) {
  // initdevice sends three requests in order: a 201-byte A5 calibration body that starts A5 55 and
  // ends AA, then A1, then B1. Afterward the transport holds a 16-byte IV and SM4 in its crypt
  // record and shares its feature object with api.
  ASSERT_EQ(api->initdevice(dev, nullptr, nullptr, 0), COS_OK);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body[0], 0xA5);
  ASSERT_EQ(seen[0].body.size(), 201u);
  EXPECT_EQ(seen[0].body[1], 0x55);
  EXPECT_EQ(seen[0].body[200], 0xAA);
  EXPECT_EQ(extra("serial.calibrated"), "1");
  EXPECT_EQ(seen[1].body, Bytes{0xA1});
  EXPECT_EQ(seen[2].body, Bytes{0xB1});
  EXPECT_EQ(transport.feature(), api->feature());
  EXPECT_EQ(transport.crypt().record().m_ivLen, 16u);
  EXPECT_EQ(transport.crypt().record().m_algorithm, CmdCryptParam::ALG_SM4);
  EXPECT_EQ(transport.cryptInForce(), nullptr) << "the channel stays plain until a key is set";
}

TEST_F(SerialMOCModule, InitdeviceGoesOnWhenCalibrationIsIgnored) {
  // A5 is never answered, so initdevice sends it five times, each timing out, and still goes on to
  // A1 and B1 at indexes 5 and 6.
  module.update([](SimFpModule& m) {
    m.commands().set(0xA5, [](SimFpModule&, const SimRequest&) {
      SimReply r;
      r.silent = true;
      return r;
    });
    return 0;
  });
  ASSERT_EQ(api->initdevice(dev, nullptr, nullptr, 0), COS_OK);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 7u);  // A5 five times (each timed out), A1, B1
  EXPECT_EQ(seen[5].body, Bytes{0xA1});
}

TEST_F(SerialMOCModule, SpeedCodes) {
  const struct {
    uint32_t rate;
    uint8_t code;
  } cases[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    port->clearFrames();
    ASSERT_EQ(api->switchSerialParameter(dev, nullptr, c.rate, 1, 2, 1, 1), COS_OK);
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, (Bytes{0xA0, c.code}));
    EXPECT_EQ(extra("serial.speed_code"), std::to_string(c.code));
  }
  port->clearFrames();
  EXPECT_EQ(api->switchSerialParameter(dev, nullptr, 14400, 0, 3, 0, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(api->switchSerialParameter(dev, nullptr, 0, 0, 3, 0, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(port->received().empty());
  DevAPI_SerialMOCFPModule detached(nullptr, kType);
  EXPECT_EQ(detached.switchSerialParameter(dev, nullptr, 14400, 0, 3, 0, 0), COS_ERR_BASEAPI_INVALID);
}

// The module stays silent once; the gap before the module exchange's repeat
// is the receive time the command was sent with. The caller asks for 20 ms.
// (The module's thread may note an arrival late on a loaded machine: the
// bounds leave room for that, and still tell 20 ms from 300.) Each case ends
// only once the simulator has seen both frames, so a late frame of one case
// never lands in the next.
TEST_F(SerialMOCModule, PerCommandReceiveTimesAsTheModuleSeesThem) {
  // A1, B2 and B4 keep their own times of 300, 1000 and 800 ms, while only A0 and FE use the
  // caller's 20 ms. The checks need gap+150 >= ms and gap < ms+240, so for 20 ms a gap up to 259
  // passes, and for 300 ms at least 150 is needed.
  _cosDeviceContext caller{};
  caller.timeoutValid = 1;
  caller.timeout = 20;
  struct Case {
    const char* what;
    uint64_t ms;
    std::function<uint32_t()> run;
  } cases[] = {
      {"A1 device information", 300,
       [&] {
         _COSAPI_DevInfo info{};
         return api->getDeviceInfo(dev, &caller, 0x18, &info);
       }},
      {"B2 format", 1000, [&] { return api->formatDevice(dev, &caller, 0, nullptr, 0); }},
      {"B4 sign", 800,
       [&] {
         uint8_t sig[128];
         uint64_t n = sizeof sig;
         const uint8_t data[32] = {1};
         return api->signWithSM2(dev, &caller, data, sizeof data, sig, &n);
       }},
      {"A0 speed (caller's)", 20, [&] { return api->switchSerialParameter(dev, &caller, 57600, 0, 3, 0, 0); }},
      {"FE erase (caller's)", 20, [&] { return api->clearCOS(dev, &caller); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port->clearFrames();
    module.update([](SimFpModule& m) { return m.config().faults.noReply = 1; });
    c.run();
    std::vector<SimSerialFrame> frames = port->waitForFrames(2);
    ASSERT_GE(frames.size(), 2u);
    // A caller that gave up may have sent more repeats: let them arrive
    // before the next case clears the record.
    for (Deadline until(2000); !until.expired();) {
      CommUtil_Sleep(150);
      if (port->frames().size() == frames.size()) break;
      frames = port->frames();
    }
    const uint64_t gap = frames[1].arrivalMs - frames[0].arrivalMs;
    EXPECT_GE(gap + 150, c.ms);
    EXPECT_LT(gap, c.ms + 240);
  }
}

TEST_F(SerialMOCModule, ChannelKeyIsInstalledWithoutTheWrappedKeyCommand) {
  // A firmware family without the SM2-wrapped key command.
  module.update([](SimFpModule& m) { return m.config().version = {0x0D, 0x00, 0x00, 0x01}; });
  // With version 0D the feature reports no secure channel, so setCommCryptKey installs the key in
  // the transport alone and writes nothing.
  ASSERT_EQ(api->initdevice(dev, nullptr, nullptr, 0), COS_OK);
  ASSERT_NE(transport.feature(), nullptr);
  ASSERT_FALSE(transport.feature()->m_secure_channel);
  port->clearFrames();
  const Bytes key = SimFromHex("00112233445566778899AABBCCDDEEFF").value();
  ASSERT_EQ(api->setCommCryptKey(dev, nullptr, key.data(), key.size()), COS_OK);
  EXPECT_TRUE(port->received().empty()) << "no command goes out";
  ASSERT_NE(transport.cryptInForce(), nullptr);

  // The module holds the same key (as after a key set up by other means).
  module.setSessionKey(key, module.update([](SimFpModule& m) { return m.config().sessionIv; }));
  _COSAPI_DevInfo info{};
  ASSERT_EQ(api->getDeviceInfo(dev, nullptr, 0x18, &info), COS_OK);
  const auto frames = port->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes[5], 0x01) << "the next command goes out enciphered";
  EXPECT_EQ(info.version[0], 0x0E);  // sent as 0D, reported one higher

  // An empty key returns the channel to plaintext; a short one is refused.
  ASSERT_EQ(api->setCommCryptKey(dev, nullptr, nullptr, 0), COS_OK);
  EXPECT_EQ(transport.cryptInForce(), nullptr);
  EXPECT_EQ(api->setCommCryptKey(dev, nullptr, key.data(), 8), COS_ERR_ARGUMENTBAD);
}

TEST_F(SerialMOCModule, LoaderHandOverIsWrittenOnly) {
  // Mode 0 is refused with nothing written. Mode 1 writes FD followed by four fixed bytes and
  // returns in under 250 ms without awaiting an answer, so the test waits for the frame itself
  // before reading it.
  EXPECT_EQ(api->toLoader(dev, nullptr, 0, 0, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(port->received().empty());
  const uint64_t start = CommUtil_GetMonotonicMs();
  ASSERT_EQ(api->toLoader(dev, nullptr, 0, 0, 1), COS_OK);
  EXPECT_LT(CommUtil_GetMonotonicMs() - start, 250u) << "no reply is awaited";
  port->waitForFrames(1);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, (Bytes{0xFD, 0x4B, 0x4C, 0x44, 0x52}));
}

TEST_F(SerialMOCModule, SerialNumberAndRefusals) {
  const Bytes sn = {'S', 'N', '1', '2', '3'};
  // A null serial number, a zero length and query bit 0x200000 are all refused before any byte is
  // written.
  EXPECT_EQ(api->writeSN(dev, nullptr, nullptr, 5), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(api->writeSN(dev, nullptr, sn.data(), 0), COS_ERR_ARGUMENTBAD);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(api->getDeviceInfo(dev, nullptr, 0x200000, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(port->received().empty());

  // writeSN goes out in plain, and reading bit 0x8 returns the five bytes just written.
  ASSERT_EQ(api->writeSN(dev, nullptr, sn.data(), sn.size()), COS_OK);
  EXPECT_EQ(requests()[0].enciphered, false);
  ASSERT_EQ(api->getDeviceInfo(dev, nullptr, 0x8, &info), COS_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), 5), "SN123");
  uint32_t mask = 0;
  EXPECT_EQ(api->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0x169818u);
}

TEST_F(SerialMOCModule, PassThroughForms) {
  const Bytes frame = wireData("module/a1_passthrough");
  uint64_t length = 0;
  // With a null buffer and a length of 0 the call succeeds and reports the reply size of 47. A
  // 4-byte buffer is then too small, and small stays at 4.
  ASSERT_EQ(api->sendCommand(dev, nullptr, frame.data(), frame.size(), nullptr, &length), COS_OK);
  EXPECT_EQ(length, 8u + 39u);  // header and body of the A1 reply, undeciphered
  Bytes reply(length);
  uint64_t small = 4;
  EXPECT_EQ(api->sendCommand(dev, nullptr, frame.data(), frame.size(), reply.data(), &small),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, 4u);
  EXPECT_EQ(api->sendCommandEx(dev, nullptr, 3, frame.data(), frame.size(), reply.data(), &length),
            COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(api->sendCommand(dev, nullptr, nullptr, 0, reply.data(), &length), COS_ERR_BASEAPI_INVALID);
}

TEST(SerialModuleCores, MakeTheirTransportAndDeviceManagement) {
  SerialMOCFPModuleCore core(kType);
  DevAPI* dev = nullptr;
  ASSERT_EQ(core.getDevAPI(&dev), COS_OK);
  EXPECT_NE(dynamic_cast<DevAPI_SerialMOCFPModule*>(dev), nullptr);
  BaseAPIEx* transport = nullptr;
  ASSERT_EQ(core.getBaseAPI(&transport), COS_OK);
  EXPECT_NE(dynamic_cast<BaseAPIEx_SerialFPModule*>(transport), nullptr);
  delete dev;
  delete transport;

  // Type 47 makes the pure variant, which is not a DevAPI_SerialMOCFPModule and reports no info
  // bits. The caller owns each object it receives.
  SerialFPModulePureCore pure(static_cast<_COSAPI_COSTYPE>(47));
  ASSERT_EQ(pure.getDevAPI(&dev), COS_OK);
  EXPECT_NE(dynamic_cast<DevAPI_SerialMOCFPModulePure*>(dev), nullptr);
  EXPECT_EQ(dynamic_cast<DevAPI_SerialMOCFPModule*>(dev), nullptr);
  uint32_t mask = 1;
  EXPECT_EQ(dev->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0u);
  ASSERT_EQ(pure.getBaseAPI(&transport), COS_OK);
  delete dev;
  delete transport;
}

}  // namespace

namespace {
// A module that takes its key only SM2-wrapped: the key goes out as B5 under
// the module public key the integrator set, the module unwraps it with its
// private key, and both sides are keyed. Without a module public key the key
// is refused and the channel stays as it was, on both sides.
TEST_F(SerialMOCModule, WrappedSessionKeyOverTheSerialLine) {
  // With the default firmware the feature reports a secure channel. The first attempt fails
  // because no module public key is set, leaving nothing written to the port.
  ASSERT_EQ(api->initdevice(dev, nullptr, nullptr, 0), COS_OK);
  ASSERT_TRUE(transport.feature()->m_secure_channel);
  port->clearFrames();
  const Bytes key = SimFromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0").value();
  EXPECT_EQ(api->setCommCryptKey(dev, nullptr, key.data(), key.size()), COS_ERR_CRYPTO_FAIL);
  EXPECT_EQ(transport.cryptInForce(), nullptr);
  EXPECT_TRUE(port->received().empty());

  const auto pub = SimSm2::publicKey(SimFromHex(kSimDefaultSm2Private).value());
  ASSERT_TRUE(pub);
  ASSERT_EQ(FPModulePublicKey::set(pub->data(), pub->size()), COS_OK);
  // The key is set through a static call, so this guard clears it on leaving the test, even after
  // a failed ASSERT, and later tests start without it.
  struct ResetKey {
    ~ResetKey() { FPModulePublicKey::set(nullptr, 0); }
  } resetKey;
  ASSERT_EQ(api->setCommCryptKey(dev, nullptr, key.data(), key.size()), COS_OK);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].enciphered) << "B5 goes in plain";
  EXPECT_EQ(seen[0].body[0], 0xB5);
  // For a 16-byte key the B5 body is 113 bytes: one command byte, 96 further bytes and the key
  // itself.
  EXPECT_EQ(seen[0].body.size(), 1u + 96u + key.size());
  const SimSessionKey* held = module.update([](SimFpModule& m) { return m.sessionKey(); });
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->key, key);

  port->clearFrames();
  // B4 goes out enciphered and succeeds, showing that both sides took the key carried by B5.
  uint8_t digest[32] = {9};
  uint8_t signature[64];
  uint64_t length = sizeof signature;
  ASSERT_EQ(api->signWithSM2(dev, nullptr, digest, sizeof digest, signature, &length), COS_OK);
  seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].enciphered) << "the keyed channel carries the next command";
  EXPECT_EQ(seen[0].body[0], 0xB4);
}
}  // namespace

namespace {

// The serial image module on the same simulated module.
class SerialMOHModule : public SerialMOCModule {
 protected:
  // After the base SetUp, this builds the image-module object with type 52 on the same transport.
  // It also sets the module's value1 to 7, so the test can show the reported value ignores it.
  void SetUp() override {
    SerialMOCModule::SetUp();
    moh = std::make_unique<DevAPI_SerialMOHFPModule>(&transport, static_cast<_COSAPI_COSTYPE>(52));
    module.update([](SimFpModule& m) { return m.config().value1 = 7; });
  }
  std::unique_ptr<DevAPI_SerialMOHFPModule> moh;
};

TEST_F(SerialMOHModule, FixedNumbersAndNoEnrolmentCountCommand) {
  _COSAPI_DevInfo info{};
  // Bits 0x120000 are answered from fixed values, 16 and 15, with nothing written. Bits 0x1800
  // give 1000 and 0 whatever the module holds, and format and key import are not supported.
  ASSERT_EQ(moh->getDeviceInfo(dev, nullptr, 0x120000, &info), COS_OK);
  EXPECT_TRUE(port->received().empty());
  EXPECT_EQ(info.enrollCount, 16u);
  EXPECT_EQ(info.enrollCount2, 15u);
  ASSERT_EQ(moh->getDeviceInfo(dev, nullptr, 0x1800, &info), COS_OK);
  EXPECT_EQ(info.deviceValue1, 1000u) << "whatever the module says (7)";
  EXPECT_EQ(info.deviceValue2, 0u);
  EXPECT_EQ(moh->formatDevice(dev, nullptr, 0, nullptr, 0), COS_ERR_NOT_SUPPORTED);
  const uint8_t key[16] = {0};
  EXPECT_EQ(moh->importCommCryptKey(dev, nullptr, key, 16), COS_ERR_NOT_SUPPORTED);
}

TEST_F(SerialMOHModule, CalibrationDecidesInitdevice) {
  {
    SCOPED_TRACE("A5 answered with a broken frame: initdevice ends with the exchange's code");
    // The override answers only a cleanly parsed A5 frame, and body[0] is read only after the
    // parse succeeded. Any other frame falls back to the normal responder. Flipping the last bit
    // of a built frame breaks it.
    port->setOverride([](const SimBytes& frame, SimSerialAnswer& out) {
      const auto parsed = SimModuleFrame::parse(frame);
      if (parsed.error != SimModuleFrame::Error::None || parsed.body[0] != 0xA5) return false;
      SimBytes bad = *SimModuleFrame::build({0x00});
      bad.back() ^= 0x01;
      out.writes.push_back(bad);
      return true;
    });
    EXPECT_EQ(moh->initdevice(dev, nullptr, nullptr, 0), COS_ERR_RECEIVE_DATA_INVALID);
    ASSERT_EQ(requests().size(), 1u) << "nothing after the calibration";
  }
  {
    SCOPED_TRACE("A5 refused by the module: its status is not looked at");
    port->clearFrames();
    // A5 is answered with body FC. That status is ignored, and initdevice goes on through A1 to
    // B1.
    port->setOverride([](const SimBytes& frame, SimSerialAnswer& out) {
      const auto parsed = SimModuleFrame::parse(frame);
      if (parsed.error != SimModuleFrame::Error::None || parsed.body[0] != 0xA5) return false;
      out.writes.push_back(*SimModuleFrame::build({0xFC}));
      return true;
    });
    EXPECT_EQ(moh->initdevice(dev, nullptr, nullptr, 0), COS_OK);
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].body, Bytes{0xB1});
  }
}

TEST(SerialImageModuleCores, MadeByTheFactoryTable) {
  // The image Core with type 52 hands out a DevAPI_SerialMOHFPModule and a transport, and the
  // caller deletes both.
  SerialMOHFPModuleCore core(static_cast<_COSAPI_COSTYPE>(52), 0);
  DevAPI* api = nullptr;
  ASSERT_EQ(core.getDevAPI(&api), COS_OK);
  EXPECT_NE(dynamic_cast<DevAPI_SerialMOHFPModule*>(api), nullptr);
  BaseAPIEx* transport = nullptr;
  ASSERT_EQ(core.getBaseAPI(&transport), COS_OK);
  delete api;
  delete transport;
}

}  // namespace
