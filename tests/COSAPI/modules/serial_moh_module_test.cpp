// Device management of the serial 80 and G3 match-on-host modules against the
// simulated module on a pseudo-terminal: one attempt per command, the fixed
// numbers, no calibration, the session key only where the module takes it
// wrapped, the loader hand-over that waits for its answer, the erase guards,
// and the Cores that make them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "BaseAPIEx_SerialFPModule.h"
#include "COSCommon.h"
#include "COSFactory.h"
#include "COSFeature_FPModule.h"
#include "COSInstance.h"
#include "CommUtil_Time.h"
#include "DevAPI_SerialMOH80FPModule.h"
#include "DevAPI_SerialMOHG3FPModule.h"
#include "DeviceIo.h"
#include "FPModuleGuards.h"
#include "FPModulePublicKey.h"
#include "SerialMOH80FPModuleCore.h"
#include "SerialMOHG3FPModuleCore.h"
#include "SerialMOHG3FPModulePureCore.h"
#include "SimCmdsSerial.h"
#include "SimCommands.h"
#include "SimFpModule.h"
#include "SimModuleFrame.h"
#include "SimSerialPort.h"
#include "SimSm2.h"
#include "TestWireData.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Casts a raw type number to the COS type enum, so each case names its type only by number.
_COSAPI_COSTYPE type(uint32_t t) { return static_cast<_COSAPI_COSTYPE>(t); }

// Which of the two full classes a case drives; the G3 one is made with the
// enrolment numbers 20 (first) and 16 (second).
enum class Kind { M80, G3 };
// Yields the parameter's name, which the instantiation below uses as the suffix of each case name.
const char* name(Kind k) { return k == Kind::M80 ? "M80" : "G3"; }

// Each case runs twice, once per Kind, against one simulated module reached over a
// pseudo-terminal; `transport` is the object every `api` under test sends through.
class SerialMOHHostModule : public ::testing::TestWithParam<Kind> {
 protected:
  // The module is configured before the port opens, so its first answer already has the serial
  // commands and the 80 erase; value1 and value2 are set to 7 and 9 so that cases can show the
  // reported numbers do not come from them.
  void SetUp() override {
    module.update([](SimFpModule& m) {
      SimRegisterSerialCommands(m.commands());
      SimRegisterSerial80Erase(m.commands());
      m.config().value1 = 7;
      m.config().value2 = 9;
      return 0;
    });
    // The responder drives the same `module` member that the cases later change through `update`,
    // so a fault set mid-case applies to the next frame.
    port = SimSerialPort::openPty(SimSerialPort::moduleFramer(), SimSerialPort::moduleResponder(module));
    ASSERT_TRUE(port);
    _DEV_ENUM_ELEMENT record{};
    record.devType = static_cast<_DEV_DEVTYPE>(20);
    // `record` is zero-initialised and at most size-1 bytes are copied, so the path always keeps
    // its terminating zero.
    std::strncpy(record.path, port->path().c_str(), sizeof(record.path) - 1);
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);
    // The api is built only after the device connects and always on the fixture's own `transport`,
    // so cases can inspect the transport state that the api sets.
    api = make(GetParam(), &transport);
  }
  // Clearing the module public key here keeps a key set by `useModuleKey` from carrying into the
  // next case, which may expect that none is configured.
  void TearDown() override {
    api.reset();
    FPModulePublicKey::set(nullptr, 0);
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
  }
  // The M80 class takes no numbers; the G3 class takes 20 then 16, the order that the first case's
  // count checks depend on.
  static std::unique_ptr<DevAPI_SerialMOH80FPModulePure> make(Kind k, BaseAPIEx_SerialFPModule* t) {
    if (k == Kind::M80) return std::make_unique<DevAPI_SerialMOH80FPModule>(t, type(144));
    return std::make_unique<DevAPI_SerialMOHG3FPModule>(t, type(157), 20, 16);
  }
  // The requests the module received, deciphered where it could.
  std::vector<SimModuleFrame::Parsed> requests() {
    std::vector<SimModuleFrame::Parsed> out;
    // The session key is read from the module so that frames sent after a key was set can still be
    // deciphered; without it, enciphered bodies would not compare.
    const SimSessionKey* key = module.update([](SimFpModule& m) { return m.sessionKey(); });
    for (const auto& f : port->frames()) out.push_back(SimModuleFrame::parse(f.bytes, key));
    return out;
  }
  // Waits (bounded) until the simulator has logged `count` frames, then a
  // little longer so that a late extra frame would show too.
  std::vector<SimSerialFrame> settledFrames(size_t count) {
    std::vector<SimSerialFrame> frames = port->frames();
    // Polls every 10 ms for at most 5000 ms until `count` frames are logged; the extra 100 ms then
    // lets a repeat show up, so a 'no repeat' check means something.
    for (Deadline until(5000); frames.size() < count && !until.expired(); frames = port->frames()) CommUtil_Sleep(10);
    CommUtil_Sleep(100);
    return port->frames();
  }
  std::string extra(const char* key) {
    return module.update([key](SimFpModule& m) { return m.config().get(key); });
  }
  void useModuleKey() {
    // The public key is derived from the simulator's default private key, so the module can unwrap
    // what the host wraps with it.
    const auto pub = SimSm2::publicKey(SimFromHex(kSimDefaultSm2Private).value());
    ASSERT_TRUE(pub);
    ASSERT_EQ(FPModulePublicKey::set(pub->data(), pub->size()), COS_OK);
  }

  // Members are destroyed in reverse order, so `api` goes before `transport` and `port`; TearDown
  // also resets `api` explicitly before disconnecting.
  SimFpModule module;
  std::unique_ptr<SimSerialPort> port;
  void* dev = nullptr;
  BaseAPIEx_SerialFPModule transport;
  std::unique_ptr<DevAPI_SerialMOH80FPModulePure> api;
};

INSTANTIATE_TEST_SUITE_P(Modules, SerialMOHHostModule, ::testing::Values(Kind::M80, Kind::G3),
                         [](const auto& p) { return std::string(name(p.param)); });

// The enrolment counts come from fixed numbers, and asking for them (0x120000 lies inside the
// supported mask 0x169818) sends nothing to the module.
TEST_P(SerialMOHHostModule, FixedNumbersWithoutTheEnrolmentCountCommand) {
  _COSAPI_DevInfo info{};
  ASSERT_EQ(api->getDeviceInfo(dev, nullptr, 0x120000, &info), COS_OK);
  EXPECT_TRUE(port->received().empty()) << "no command for the counts";
  if (GetParam() == Kind::M80) {
    EXPECT_EQ(info.enrollCount, 16u);
    EXPECT_EQ(info.enrollCount2, 16u);
  } else {
    // For G3 built with (20, 16), enrollCount reports the second number, 16, and enrollCount2 the
    // first, 20.
    EXPECT_EQ(info.enrollCount, 16u) << "the second constructor number";
    EXPECT_EQ(info.enrollCount2, 20u) << "the first constructor number";
  }
  // 0x1818 | 0x8000 is 0x9818, all inside the mask; it costs exactly two commands, A1 then A9, and
  // fills the value, version and text fields.
  ASSERT_EQ(api->getDeviceInfo(dev, nullptr, 0x1818 | 0x8000, &info), COS_OK);
  // The reported values are fixed by the class: 1000 and 0, not the 7 and 9 the module was
  // configured with.
  EXPECT_EQ(info.deviceValue1, 1000u) << "whatever the module says (7)";
  EXPECT_EQ(info.deviceValue2, 0u) << "whatever the module says (9)";
  EXPECT_EQ(info.version[0], 0x02);
  EXPECT_STREQ(info.text, "KO SIMULATED MODULE");
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, Bytes{0xA1});
  EXPECT_EQ(seen[1].body, Bytes{0xA9});

  // Both refusals are checked after clearing the log: 0x200000 lies outside the mask, and 0x18
  // with a null info block is a bad argument; neither reaches the port.
  port->clearFrames();
  EXPECT_EQ(api->getDeviceInfo(dev, nullptr, 0x200000, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(api->getDeviceInfo(dev, nullptr, 0x18, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(port->received().empty());
  uint32_t mask = 0;
  ASSERT_EQ(api->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0x169818u);
}

// One attempt, whatever the answer: a silent module costs exactly one frame
// and DEV_TIMEOUT. The 80 module waits the caller's time; the G3 module waits
// 300 ms for its device information, whatever the caller asked (1500 ms).
TEST_P(SerialMOHHostModule, DeviceInformationGoesOnceWithItsReceiveTime) {
  // The caller asks for 1500 ms so that the G3 class's fixed 300 ms is clearly told apart from the
  // caller's time.
  _cosDeviceContext caller{};
  caller.timeoutValid = 1;
  caller.timeout = 1500;
  module.update([](SimFpModule& m) { return m.config().faults.noReply = 1; });
  _COSAPI_DevInfo info{};
  // Timing spans only the failing call; the lower bounds leave 50 ms (M80) and 20 ms (G3) of slack
  // below the expected waits.
  const uint64_t start = CommUtil_GetMonotonicMs();
  EXPECT_EQ(api->getDeviceInfo(dev, &caller, 0x18, &info), COS_ERR_DEV_TIMEOUT);
  const uint64_t took = CommUtil_GetMonotonicMs() - start;
  EXPECT_EQ(settledFrames(1).size(), 1u) << "no repeat";
  if (GetParam() == Kind::M80) {
    EXPECT_GE(took, 1450u);
  } else {
    EXPECT_GE(took, 280u);
    EXPECT_LT(took, 1300u) << "the caller's 1500 ms do not apply";
  }
  // The module answers again: the next call succeeds with one frame.
  port->clearFrames();
  // noReply is still set at this point, yet the call succeeds; the case relies on the simulator
  // answering again after the fault, and the single logged request shows there was still only one
  // attempt.
  EXPECT_EQ(api->getDeviceInfo(dev, &caller, 0x18, &info), COS_OK);
  EXPECT_EQ(requests().size(), 1u);
}

// initdevice sends exactly A1 then B1; the check on the calibration key shows no calibration step
// ran.
TEST_P(SerialMOHHostModule, InitdeviceHasNoCalibration) {
  ASSERT_EQ(api->initdevice(dev, nullptr, nullptr, 0), COS_OK);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, Bytes{0xA1});
  EXPECT_EQ(seen[1].body, Bytes{0xB1});
  EXPECT_EQ(extra("serial.calibrated"), "");
  // After initdevice the transport and the api share one feature record, the transport's crypt
  // record has a 16-byte IV, and no cipher is in force yet.
  EXPECT_EQ(transport.feature(), api->feature());
  EXPECT_EQ(transport.crypt().record().m_ivLen, 16u);
  EXPECT_EQ(transport.cryptInForce(), nullptr) << "plain until a key is set";

  // A module that does not answer B1 fails initdevice after one attempt.
  port->clearFrames();
  // B1 is replaced by a handler that stays silent, while A1 still answers, so only the second step
  // of initdevice fails.
  module.update([](SimFpModule& m) {
    m.commands().set(0xB1, [](SimFpModule&, const SimRequest&) {
      SimReply r;
      r.silent = true;
      return r;
    });
    return 0;
  });
  _cosDeviceContext quick{};
  quick.timeoutValid = 1;
  quick.timeout = 100;
  // With a 100 ms wait initdevice times out, and exactly two frames (A1 and a single B1) show that
  // B1 was not repeated.
  EXPECT_EQ(api->initdevice(dev, &quick, nullptr, 0), COS_ERR_DEV_TIMEOUT);
  EXPECT_EQ(settledFrames(2).size(), 2u);
}

TEST_P(SerialMOHHostModule, ChannelStaysPlainWhereTheModuleTakesNoWrappedKey) {
  // This firmware version gives a feature record without the secure-channel flag, which the next
  // assertion checks.
  module.update([](SimFpModule& m) { return m.config().version = {0x0D, 0x00, 0x00, 0x01}; });
  ASSERT_EQ(api->initdevice(dev, nullptr, nullptr, 0), COS_OK);
  ASSERT_FALSE(transport.feature()->m_secure_channel);
  port->clearFrames();
  const Bytes key(16, 0x42);
  // setCommCryptKey returns OK, but sends nothing and leaves the channel without a cipher, so
  // later commands still go plain.
  EXPECT_EQ(api->setCommCryptKey(dev, nullptr, key.data(), key.size()), COS_OK);
  EXPECT_TRUE(port->received().empty());
  EXPECT_EQ(transport.cryptInForce(), nullptr);
  _COSAPI_DevInfo info{};
  ASSERT_EQ(api->getDeviceInfo(dev, nullptr, 0x18, &info), COS_OK);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_FALSE(requests()[0].enciphered) << "the next command still goes out in plain";
}

// A key set up over the serial line end to end: wrapped with the module
// public key, unwrapped by the module with its private key, and the channel
// keyed on both sides.
TEST_P(SerialMOHHostModule, WrappedSessionKeyKeysBothSides) {
  ASSERT_EQ(api->initdevice(dev, nullptr, nullptr, 0), COS_OK);
  ASSERT_TRUE(transport.feature()->m_secure_channel);
  const Bytes key = SimFromHex("00112233445566778899AABBCCDDEEFF").value();

  port->clearFrames();
  // With no module public key configured, wrapping fails with CRYPTO_FAIL before any frame is sent
  // and the channel stays plain.
  EXPECT_EQ(api->setCommCryptKey(dev, nullptr, key.data(), key.size()), COS_ERR_CRYPTO_FAIL)
      << "no module public key configured";
  EXPECT_TRUE(port->received().empty());
  EXPECT_EQ(transport.cryptInForce(), nullptr);

  useModuleKey();
  // With the key set but badCiphertext faulted, the module refuses B5; the call must fail and must
  // not key the host side alone.
  module.update([](SimFpModule& m) { return m.config().faults.badCiphertext = 1; });
  EXPECT_NE(api->setCommCryptKey(dev, nullptr, key.data(), key.size()), COS_OK) << "the module refuses B5";
  EXPECT_EQ(transport.cryptInForce(), nullptr) << "the channel is unchanged";

  // The log is cleared only here, so the refused B5 from the step before is not counted.
  port->clearFrames();
  ASSERT_EQ(api->setCommCryptKey(dev, nullptr, key.data(), key.size()), COS_OK);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].enciphered);
  // The B5 body is the command byte plus 96 + 16 bytes of SM2 ciphertext of the 16-byte key: 1 +
  // 96 + 16 = 113.
  ASSERT_EQ(seen[0].body.size(), 1u + 96u + 16u) << "C1 || C3 || C2 of the 16-byte key";
  EXPECT_EQ(seen[0].body[0], 0xB5);
  // The module's held key must equal the host's, and the transport must now have a cipher in
  // force: both sides are keyed.
  const SimSessionKey* held = module.update([](SimFpModule& m) { return m.sessionKey(); });
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->key, key) << "the module unwrapped the same key";
  ASSERT_NE(transport.cryptInForce(), nullptr);

  port->clearFrames();
  _COSAPI_DevInfo info{};
  // The first command after keying is enciphered on the wire, yet deciphers to the plain A1 body.
  ASSERT_EQ(api->getDeviceInfo(dev, nullptr, 0x18, &info), COS_OK);
  seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].enciphered);
  EXPECT_EQ(seen[0].body, Bytes{0xA1});
}

TEST_P(SerialMOHHostModule, LoaderHandOverWaitsForTheAnswer) {
  // A last argument of 0 is refused as a bad argument before anything is sent; 1 sends the single
  // FD frame checked below.
  EXPECT_EQ(api->toLoader(dev, nullptr, 0, 0, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(port->received().empty());
  ASSERT_EQ(api->toLoader(dev, nullptr, 0, 0, 1), COS_OK);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, (Bytes{0xFD, 0x4B, 0x4C, 0x44, 0x52}));

  _cosDeviceContext quick{};
  quick.timeoutValid = 1;
  quick.timeout = 100;
  // With the module silent and a 100 ms wait, the hand-over returns DEV_TIMEOUT, which shows it
  // waits for an answer rather than only writing.
  module.update([](SimFpModule& m) { return m.config().faults.noReply = 1; });
  EXPECT_EQ(api->toLoader(dev, &quick, 0, 0, 1), COS_ERR_DEV_TIMEOUT);
}

TEST_P(SerialMOHHostModule, EraseCarriesTheModulesGuard) {
  // M80 sends its own serial 80 guard and G3 the family guard; the 129-byte body is FE followed by
  // the 128 guard bytes.
  const Bytes expected = GetParam() == Kind::M80
                             ? SimSerial80EraseGuard()
                             : Bytes(kFPModuleEraseGuard.begin(), kFPModuleEraseGuard.end());
  if (GetParam() == Kind::G3) {
    // The G3 module knows the family's guard.
    module.update([](SimFpModule& m) {
      // Only the G3 case registers the maintenance commands, so the module accepts the family
      // guard that G3 sends.
      SimRegisterMaintenanceCommands(m.commands());
      return 0;
    });
  }
  ASSERT_EQ(api->clearCOS(dev, nullptr), COS_OK);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].body.size(), 129u);
  EXPECT_EQ(seen[0].body[0], 0xFE);
  EXPECT_EQ(Bytes(seen[0].body.begin() + 1, seen[0].body.end()), expected);
}

TEST_P(SerialMOHHostModule, OperationsOfTheFullAndPureClasses) {
  // Format, serial-number writing and serial-parameter switching are refused as unsupported, and
  // none of them sends a frame.
  EXPECT_EQ(api->formatDevice(dev, nullptr, 0, nullptr, 0), COS_ERR_NOT_SUPPORTED);
  const uint8_t sn[4] = {'S', 'N', '0', '1'};
  EXPECT_EQ(api->writeSN(dev, nullptr, sn, sizeof sn), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(api->switchSerialParameter(dev, nullptr, 115200, 0, 8, 0, 1), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(port->received().empty());

  const Bytes key(16, 0x24);
  // importCommCryptKey sends B0 with the raw 16-byte key in plain and, unlike setCommCryptKey,
  // leaves the channel without a cipher.
  ASSERT_EQ(api->importCommCryptKey(dev, nullptr, key.data(), key.size()), COS_OK);
  uint8_t digest[32] = {1, 2, 3};
  uint8_t signature[64];
  uint64_t length = sizeof signature;
  // Signing sends B4 and fills the 64-byte signature; the two logged requests are B0 then B4, in
  // that order.
  ASSERT_EQ(api->signWithSM2(dev, nullptr, digest, sizeof digest, signature, &length), COS_OK);
  EXPECT_EQ(length, 64u);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body[0], 0xB0);
  EXPECT_FALSE(seen[0].enciphered);
  EXPECT_EQ(Bytes(seen[0].body.begin() + 1, seen[0].body.end()), key);
  EXPECT_EQ(transport.cryptInForce(), nullptr) << "an imported key does not key the channel";
  EXPECT_EQ(seen[1].body[0], 0xB4);

  // The transport-level class offers only information, erase, the loader
  // hand-over and the pass-through forms.
  std::unique_ptr<DevAPI_SerialMOH80FPModulePure> pure;
  if (GetParam() == Kind::M80) {
    // Both pure objects share the fixture's transport; the G3 one takes the same 20 and 16 as the
    // full class.
    pure = std::make_unique<DevAPI_SerialMOH80FPModulePure>(&transport);
  } else {
    pure = std::make_unique<DevAPI_SerialMOHG3FPModulePure>(&transport, 20, 16);
  }
  length = sizeof signature;
  // The pure classes refuse signing and both key operations as unsupported, while initdevice still
  // succeeds.
  EXPECT_EQ(pure->signWithSM2(dev, nullptr, digest, sizeof digest, signature, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(pure->setCommCryptKey(dev, nullptr, key.data(), key.size()), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(pure->importCommCryptKey(dev, nullptr, key.data(), key.size()), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(pure->initdevice(dev, nullptr, nullptr, 0), COS_OK);
  const Bytes frame = wireData("module/a1_passthrough");
  uint64_t replyLength = 0;
  // Passing a null reply buffer asks only for the length: 8 + 39 = 47 bytes for the stored A1
  // frame.
  ASSERT_EQ(pure->sendCommand(dev, nullptr, frame.data(), frame.size(), nullptr, &replyLength), COS_OK);
  EXPECT_EQ(replyLength, 8u + 39u);
  _COSAPI_DevInfo info{};
  ASSERT_EQ(pure->getDeviceInfo(dev, nullptr, 0x20000, &info), COS_OK);
  EXPECT_EQ(info.enrollCount, 16u);

  // Without a transport the checks answer before anything is sent.
  auto detached = make(GetParam(), nullptr);
  EXPECT_EQ(detached->getDeviceInfo(dev, nullptr, 0x18, &info), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(detached->toLoader(dev, nullptr, 0, 0, 1), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(detached->setCommCryptKey(dev, nullptr, key.data(), key.size()), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(detached->initdevice(dev, nullptr, nullptr, 0), COS_ERR_BASEAPI_INVALID);
}

}  // namespace

namespace {

// typeid on the dereferenced pointer compares the dynamic type, so a derived class does not match
// and a null pointer gives false.
template <class T, class U>
bool isExactly(U* p) {
  return p != nullptr && typeid(*p) == typeid(T);
}

// Types 144, 156 and 157 each map to one exact Core and one exact DevAPI class, the latter on a
// serial module transport.
TEST(SerialMatchOnHostCores, FactoryMakesEachTypeOnOneSharedTransport) {
  struct Case {
    uint32_t cosType;
    std::function<bool(CommonCore*)> coreIs;
    std::function<bool(DevAPI*)> devIs;
  } cases[] = {
      {144, [](CommonCore* c) { return isExactly<SerialMOH80FPModuleCore>(c); },
       [](DevAPI* d) { return isExactly<DevAPI_SerialMOH80FPModule>(d); }},
      {156, [](CommonCore* c) { return isExactly<SerialMOHG3FPModulePureCore>(c); },
       [](DevAPI* d) { return isExactly<DevAPI_SerialMOHG3FPModulePure>(d); }},
      {157, [](CommonCore* c) { return isExactly<SerialMOHG3FPModuleCore>(c); },
       [](DevAPI* d) { return isExactly<DevAPI_SerialMOHG3FPModule>(d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cosType);
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(type(c.cosType), &core), COS_OK);
    EXPECT_TRUE(c.coreIs(core));
    // The sensor set is checked for any core that casts to the G3 pure core.
    if (auto* g3 = dynamic_cast<SerialMOHG3FPModulePureCore*>(core)) {
      const COSSensorSet& s = g3->sensorSet();
      EXPECT_STREQ(s.name, "ZI528");
      EXPECT_EQ(s.sensorId, 29u);
      EXPECT_EQ(s.touches, 20u);
      EXPECT_EQ(s.width, 120u);
      EXPECT_EQ(s.height, 25u);
      EXPECT_EQ(s.outWidth, 120u);
      EXPECT_EQ(s.outHeight, 25u);
      EXPECT_EQ(s.rotate, 0u);
      EXPECT_EQ(s.rescale, 0u);
    }
    // The Core from getCommonCore is owned by the caller and deleted here before the instance is
    // made.
    delete core;

    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, type(c.cosType), &instance), COS_OK);
    auto* transport = dynamic_cast<BaseAPIEx_SerialFPModule*>(instance->baseAPI());
    ASSERT_NE(transport, nullptr);
    EXPECT_TRUE(c.devIs(instance->devAPI()));
    if (auto* g3 = dynamic_cast<DevAPI_SerialMOHG3FPModulePure*>(instance->devAPI())) {
      // Made by the factory, the G3 object holds the touch count 20 in both places, unlike the
      // fixture, which builds it with 20 and 16.
      EXPECT_EQ(g3->first(), 20u) << "the touch count, twice";
      EXPECT_EQ(g3->second(), 20u);
    }
    COSFactory::releaseCOSInstance(instance);
  }
}

}  // namespace
