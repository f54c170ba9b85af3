// The service's fingerprint device and device manager against simulated
// modules on an emulated USB bus: choosing a device by the configuration,
// connecting it, authenticating it by its signature, the one-query liveness
// check, and finding a new device after the old one went away.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSCommon.h"
#include "FingerDeviceBed.h"
#include "SimSm2.h"
#include "SimUsbTestbed.h"
#include "deviceConfig.h"
#include "deviceManager.h"
#include "fingerDevice.h"

namespace {

constexpr uint32_t kOk = 0;

// The simulated modules announce the product id of a vendor-class USB
// transport type that the library serves as device types 55 and 56; the
// service is configured for 56.
constexpr uint16_t kModulePid = 0x0F09;
constexpr uint32_t kMocType = 56;
constexpr uint32_t kOtherUsbType = 55;

// A private key the simulated modules do not sign with.
constexpr const char* kStrangerPrivate = "1F2E3D4C5B6A79881F2E3D4C5B6A79881F2E3D4C5B6A79881F2E3D4C5B6A7988";

class FingerDeviceTest : public FingerDeviceBed {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    FingerDeviceBed::SetUp();
  }

  // These managers keep the service's own host store.
  deviceManager* manager(const DevConfText& text = {}) { return FingerDeviceBed::manager(text, false); }

  SimFpModule* addModule(uint8_t address, const char* serial = "SIMFP0000000001") {
    SimModuleConfig c;
    c.pid = kModulePid;
    c.address = address;
    c.serial = serial;
    SimUsbDevice* device = m_bed.addModule(c);
    EXPECT_NE(device, nullptr);
    if (device == nullptr) return nullptr;
    m_paths.push_back(device->path());
    m_devices.push_back(device);
    return m_bed.moduleOf(device);
  }

  static std::vector<uint8_t> commands(const SimFpModule* module) {
    std::vector<uint8_t> out;
    for (const auto& r : module->history())
      if (r.frameOk) out.push_back(r.command);
    return out;
  }

  std::vector<_COSAPI_ENUM_ELEMENT> candidates(deviceConfig* c, uint32_t* ret) {
    std::vector<_COSAPI_ENUM_ELEMENT> out(FINGER_DEVICE_ENUM_CAPACITY);
    uint64_t count = out.size();
    *ret = fingerDevice::enumDevice(c, out.data(), &count);
    out.resize(*ret == kOk ? count : 0);
    return out;
  }

  SimUsbTestbed m_bed;
  std::vector<std::string> m_paths;
  std::vector<SimUsbDevice*> m_devices;
};

// Candidates: the configuration's types on usb; exact serial paths otherwise.
TEST_F(FingerDeviceTest, EnumerationKeepsWhatTheConfigurationAccepts) {
  addModule(7);
  struct Case {
    const char* name;
    DevConfText text;
    size_t expected;
  };
  DevConfText usbOther;
  usbOther.types = {kOtherUsbType};
  DevConfText usbNone;
  usbNone.types = {1};
  DevConfText serialOtherPath;
  serialOtherPath.hwType = "uart_moc";
  serialOtherPath.paths = {"/dev/ttyS0", m_paths[0] + "x"};
  DevConfText serialSamePathWrongType;
  serialSamePathWrongType.hwType = "uart_moc";
  serialSamePathWrongType.paths = {m_paths[0]};
  const Case cases[] = {
      {"usb, accepted type", {}, 1},
      {"usb, another type of the same transport", usbOther, 1},
      {"usb, a type no device offers", usbNone, 0},
      {"serial, no path matches", serialOtherPath, 0},
      {"serial, path matches, type not accepted", serialSamePathWrongType, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t ret = 0;
    auto found = candidates(config(c.text), &ret);
    ASSERT_EQ(ret, kOk);
    ASSERT_EQ(found.size(), c.expected);
    for (const auto& e : found) EXPECT_STREQ(e.devName, m_paths[0].c_str());
  }
  uint32_t ret = 0;
  auto found = candidates(config(usbOther), &ret);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(found[0].cosType), kOtherUsbType);
}

TEST_F(FingerDeviceTest, EnumerationSizeQueryAndShortArray) {
  addModule(7);
  addModule(8, "SIMFP0000000002");
  deviceConfig* c = config();
  uint64_t count = 0;
  EXPECT_EQ(fingerDevice::enumDevice(c, nullptr, &count), kOk);
  EXPECT_EQ(count, 2u);
  _COSAPI_ENUM_ELEMENT one[1];
  count = 1;
  EXPECT_EQ(fingerDevice::enumDevice(c, one, &count), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(fingerDevice::enumDevice(c, one, nullptr), COS_ERR_ARGUMENTBAD);

  // A configuration that cannot be read passes its code through.
  deviceConfig missing((m_dir + "/absent").c_str());
  count = 1;
  EXPECT_EQ(fingerDevice::enumDevice(&missing, one, &count), COS_ERR_FILE_NOT_FOUND);
}

TEST_F(FingerDeviceTest, DeviceContextCarriesTheConfiguredLine) {
  _COSAPI_ENUM_ELEMENT e{};
  e.cosType = static_cast<_COSAPI_COSTYPE>(kMocType);
  std::strcpy(e.devName, "001:007:00");
  DevConfText text;
  text.baudrate = 9600;
  fingerDevice device(&e, config(text));
  ASSERT_EQ(device.constructionResult(), kOk);
  _cosDeviceContext ctx;
  std::memset(&ctx, 0xA5, sizeof ctx);
  EXPECT_EQ(device.getDeviceContext(&ctx), kOk);
  EXPECT_EQ(ctx.mode, 0u);
  EXPECT_EQ(ctx.command, 0u);
  EXPECT_EQ(ctx.argument, nullptr);
  EXPECT_EQ(ctx.baudRate, 9600u);
  EXPECT_EQ(ctx.flowControl, 0);
  EXPECT_EQ(ctx.dataBits, 3);
  EXPECT_EQ(ctx.parity, 0);
  EXPECT_EQ(ctx.stopBits, 0);
  EXPECT_EQ(ctx.timeoutValid, 1);
  EXPECT_EQ(ctx.timeout, 80u);
  EXPECT_EQ(ctx.lunValid, 0);
  EXPECT_EQ(ctx.lun, 0u);
  EXPECT_EQ(device.getDeviceContext(nullptr), COS_ERR_ARGUMENTBAD);

  // Without a readable configuration the line falls back to 57600.
  deviceConfig missing((m_dir + "/absent").c_str());
  fingerDevice fallback(&e, &missing);
  EXPECT_EQ(fallback.getDeviceContext(&ctx), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(ctx.baudRate, 57600u);
  EXPECT_EQ(ctx.timeout, 80u);
}

// Records bind to the serial number unless the type is listed as
// match-on-host and the device matches on the host: a device that keeps the
// templates itself always binds, whatever its type.
TEST(FingerDeviceFeature, OnlyTrueMatchOnHostDevicesHaveNoSerialBinding) {
  const uint32_t moh[] = {37, 52, 54, 55, 56, 57, 64, 67, 81, 83, 86, 88, 90, 173};
  for (uint32_t type = 0; type <= 196; ++type) {
    bool isMoh = std::find(std::begin(moh), std::end(moh), type) != std::end(moh);
    auto t = static_cast<_COSAPI_COSTYPE>(type);
    EXPECT_EQ(fingerDevice::isMOH(t), isMoh ? kOk : COS_ERR_NOT_SUPPORTED) << type;
    _COSAPI_DevInfo info{};
    info.productId = 0x1234;
    for (uint32_t place : {COSAPI_FP_MATCH_ON_HOST, COSAPI_FP_MATCH_ON_DEVICE}) {
      fingerDevFeature f{};
      ASSERT_EQ(fingerDevice::getFeature(t, place, &info, &f), kOk);
      EXPECT_EQ(f.m_fpdata_type, 1u);
      EXPECT_EQ(f.m_product_id, 0x1234u);
      EXPECT_EQ(f.m_sn_binding, isMoh && place == COSAPI_FP_MATCH_ON_HOST ? 0 : 1) << type << " " << place;
      EXPECT_EQ(f.m_match_place, place) << type;
    }
  }
  fingerDevFeature f{};
  _COSAPI_DevInfo info{};
  const auto t20 = static_cast<_COSAPI_COSTYPE>(20);
  EXPECT_EQ(fingerDevice::getFeature(t20, COSAPI_FP_MATCH_ON_DEVICE, nullptr, &f), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(fingerDevice::getFeature(t20, COSAPI_FP_MATCH_ON_DEVICE, &info, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_F(FingerDeviceTest, NoDeviceIsEnumFail) {
  deviceManager* m = manager();
  EXPECT_EQ(m->connect(), COS_ERR_ENUM_FAIL);
  EXPECT_FALSE(m->isConnected());
  fingerDevice* device = reinterpret_cast<fingerDevice*>(1);
  EXPECT_EQ(m->getDevice(&device), COS_ERR_ENUM_FAIL);
  EXPECT_EQ(device, nullptr);
}

// Without a configured verification key no device is accepted, and the
// device is never even talked to.
TEST_F(FingerDeviceTest, WithoutAVerificationKeyEveryDeviceIsRefused) {
  SimFpModule* module = addModule(7);
  DevConfText text;
  text.verifyKey.clear();
  deviceManager* m = manager(text);
  EXPECT_EQ(m->connect(), COS_ERR_CRYPTO_FAIL);
  EXPECT_FALSE(m->isConnected());
  EXPECT_TRUE(module->history().empty());
}

// The first request enumerates, connects, reads the information, installs a
// key and checks the device's signature; each later request costs exactly
// one device exchange.
TEST_F(FingerDeviceTest, FirstRequestAuthenticatesLaterRequestsCostOneQuery) {
  SimFpModule* module = addModule(7, "SIMFP0000000042");
  deviceManager* m = manager();
  fingerDevice* device = nullptr;
  ASSERT_EQ(m->getDevice(&device), kOk);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->isConnected());
  EXPECT_STREQ(device->element().devName, m_paths[0].c_str());
  EXPECT_EQ(static_cast<uint32_t>(device->element().cosType), kMocType);
  EXPECT_STREQ(reinterpret_cast<const char*>(device->deviceInfo().serialNumber), "SIMFP0000000042");
  EXPECT_EQ(device->deviceInfo().productId, 0x0102u);
  EXPECT_EQ(device->deviceInfo().enrollCount, 6u);
  EXPECT_EQ(device->feature().m_fpdata_type, 1u);
  EXPECT_EQ(device->feature().m_sn_binding, 1);  // the module keeps the templates: records bind to it

  // A fresh session key is in force and the last request was the signature
  // of a 32-byte challenge.
  auto history = module->history();
  ASSERT_FALSE(history.empty());
  EXPECT_TRUE(module->update([](SimFpModule& s) { return s.sessionKey() != nullptr; }));
  EXPECT_EQ(history.back().command, 0xB4);
  EXPECT_EQ(history.back().data.size(), 32u);

  module->clearHistory();
  for (int i = 0; i < 3; ++i) {
    fingerDevice* again = nullptr;
    ASSERT_EQ(m->getDevice(&again), kOk);
    EXPECT_EQ(again, device);
  }
  EXPECT_EQ(module->history().size(), 3u);

  // Two full connections draw different keys and challenges.
  SimBytes firstChallenge = history.back().data;
  module->clearHistory();
  ASSERT_EQ(device->connect(1), kOk);
  history = module->history();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().command, 0xB4);
  EXPECT_NE(history.back().data, firstChallenge);
}

// A module that signs with another key is refused and left closed; the next
// request enumerates and tries it again.
TEST_F(FingerDeviceTest, ModuleSigningWithAnotherKeyIsRefused) {
  SimFpModule* module = addModule(7);
  module->update([](SimFpModule& s) { s.config().faults.wrongSigningKey = 1; });
  deviceManager* m = manager();
  EXPECT_EQ(m->connect(), COS_ERR_CRYPTO_FAIL);
  EXPECT_FALSE(m->isConnected());
  EXPECT_EQ(commands(module).back(), 0xB4);

  // Closed: another program could open it now; the next request does.
  module->clearHistory();
  ASSERT_EQ(m->connect(), kOk);
  EXPECT_EQ(commands(module).back(), 0xB4);

  // A configuration that trusts another key refuses the honest module too.
  DevConfText stranger;
  stranger.verifyKey = simPublicKeyHex(kStrangerPrivate);
  deviceManager* other = manager(stranger);
  EXPECT_EQ(other->connect(), COS_ERR_CRYPTO_FAIL);
  EXPECT_FALSE(other->isConnected());
}

// An unplugged device fails the liveness query and, with no other candidate,
// the request fails with ENUM_FAIL; a device plugged in later is found by the
// next request.
TEST_F(FingerDeviceTest, UnpluggedDeviceIsReplacedByTheNextOne) {
  addModule(7);
  deviceManager* m = manager();
  ASSERT_EQ(m->connect(), kOk);
  m_devices[0]->vanish();
  EXPECT_EQ(m->connect(), COS_ERR_ENUM_FAIL);
  EXPECT_FALSE(m->isConnected());

  SimFpModule* second = addModule(9, "SIMFP0000000002");
  fingerDevice* device = nullptr;
  ASSERT_EQ(m->getDevice(&device), kOk);
  EXPECT_STREQ(device->element().devName, m_paths[1].c_str());
  EXPECT_FALSE(second->history().empty());
}

// A device that missed one answer is connected again on the same name
// within the same request.
TEST_F(FingerDeviceTest, FailedLivenessQueryReconnectsTheSameDevice) {
  SimFpModule* module = addModule(7);
  deviceManager* m = manager();
  fingerDevice* device = nullptr;
  ASSERT_EQ(m->getDevice(&device), kOk);
  module->update([](SimFpModule& s) { s.config().faults.noReply = 1; });
  module->clearHistory();
  fingerDevice* again = nullptr;
  ASSERT_EQ(m->getDevice(&again), kOk);
  EXPECT_TRUE(again->isConnected());
  EXPECT_STREQ(again->element().devName, m_paths[0].c_str());
  EXPECT_EQ(commands(module).back(), 0xB4);
}

// Calls that wait their turn share the device's check: getDevice with the
// ticket a call took when it came. A check serves the call (no request to
// any module) only when it began after the call came and found the device
// connected, and only while the device still reports itself connected and no
// exchange on it has met a broken link since; otherwise the call checks
// itself (a request to the module).
TEST_F(FingerDeviceTest, SharedCheckServesOnlyCallsThatCameBeforeItBeganOnADeviceStillUp) {
  // Between connecting and the call's turn: the call's ticket.
  using Before = std::function<uint64_t(deviceManager&, fingerDevice&, SimFpModule&)>;
  // The module answers `command` once with a status of no answer (DEV_TIMEOUT).
  const auto failOnce = [](SimFpModule& module, uint8_t command) {
    module.update([command](SimFpModule& m) {
      const SimCommandHandler original = *m.commands().find(command);
      auto left = std::make_shared<int>(1);
      m.commands().set(command, [original, left](SimFpModule& mod, const SimRequest& r) {
        if ((*left)-- <= 0) return original(mod, r);
        SimReply reply;
        reply.status = 0xEA;
        return reply;
      });
    });
  };
  uint8_t address = 20;
  const struct {
    const char* name;
    Before before;
    bool served;
  } cases[] = {
      {"a check numbered exactly the call's ticket",
       [](deviceManager& m, fingerDevice&, SimFpModule&) {
         const uint64_t ticket = m.checkTicket();
         EXPECT_EQ(m.connect(), kOk);
         return ticket;
       },
       true},
      {"only the running operation's own check, made before the call came",
       [](deviceManager& m, fingerDevice&, SimFpModule&) { return m.checkTicket(); }, false},
      {"a check that had begun when the call came",
       [](deviceManager& m, fingerDevice&, SimFpModule& module) {
         // The call comes while the check waits for the module's answer.
         auto ticket = std::make_shared<uint64_t>(0);
         deviceManager* manager = &m;
         module.update([manager, ticket](SimFpModule& mod) {
           const SimCommandHandler original = *mod.commands().find(0xA1);
           mod.commands().set(0xA1, [manager, ticket, original](SimFpModule& self, const SimRequest& r) {
             if (*ticket == 0) *ticket = manager->checkTicket();
             return original(self, r);
           });
         });
         EXPECT_EQ(m.connect(), kOk);
         EXPECT_NE(*ticket, 0u);
         return *ticket;
       },
       false},
      {"a check that found the module again under a new name after it vanished",
       [this, &address](deviceManager& m, fingerDevice&, SimFpModule&) {
         const uint64_t ticket = m.checkTicket();
         m_devices.back()->vanish();
         EXPECT_EQ(m.connect(), COS_ERR_ENUM_FAIL);
         addModule(++address, "SIMFP0000000002");
         EXPECT_EQ(m.connect(), kOk);
         return ticket;
       },
       true},
      {"a check after which an operation met a broken link",
       [&failOnce](deviceManager& m, fingerDevice& d, SimFpModule& module) {
         const uint64_t ticket = m.checkTicket();
         EXPECT_EQ(m.connect(), kOk);
         failOnce(module, 0x1F);
         char* names = nullptr;
         EXPECT_EQ(d.listFingers("claimer", "alice", &names), COS_ERR_DEV_TIMEOUT);
         EXPECT_TRUE(d.isConnected());
         return ticket;
       },
       false},
      {"a check after which the device's own reconnection failed",
       [&failOnce](deviceManager& m, fingerDevice& d, SimFpModule& module) {
         const uint64_t ticket = m.checkTicket();
         EXPECT_EQ(m.connect(), kOk);
         failOnce(module, 0xB4);
         EXPECT_NE(d.connect(1), kOk);
         return ticket;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No connection is open while the testbed changes.
    m_manager.reset();
    for (SimUsbDevice* old : m_devices) old->vanish();
    address += 2;
    SimFpModule* module = addModule(address);
    ASSERT_NE(module, nullptr);
    deviceManager* m = FingerDeviceBed::manager({}, true);
    fingerDevice* device = nullptr;
    ASSERT_EQ(m->getDevice(&device), kOk);
    const uint64_t ticket = c.before(*m, *device, *module);

    std::vector<SimFpModule*> modules;
    for (SimUsbDevice* d : m_devices) modules.push_back(m_bed.moduleOf(d));
    for (SimFpModule* each : modules) each->clearHistory();
    std::shared_ptr<fingerDevice> served;
    ASSERT_EQ(m->getDevice(&served, ticket), kOk);
    ASSERT_NE(served, nullptr);
    EXPECT_TRUE(served->isConnected());
    size_t requests = 0;
    for (SimFpModule* each : modules) requests += each->history().size();
    if (c.served)
      EXPECT_EQ(requests, 0u) << "the call was not served by the check";
    else
      EXPECT_GE(requests, 1u) << "the call was served without a check of its own";
  }
}

// With two candidates the first in enumeration order is used and the other
// is never touched.
TEST_F(FingerDeviceTest, FirstOfTwoCandidatesIsUsed) {
  SimFpModule* first = addModule(7);
  SimFpModule* second = addModule(8, "SIMFP0000000002");
  uint32_t ret = 0;
  auto found = candidates(config(), &ret);
  ASSERT_EQ(found.size(), 2u);
  SimFpModule* expected = std::string(found[0].devName) == m_paths[0] ? first : second;
  SimFpModule* untouched = expected == first ? second : first;
  deviceManager* m = manager();
  ASSERT_EQ(m->connect(), kOk);
  EXPECT_FALSE(expected->history().empty());
  EXPECT_TRUE(untouched->history().empty());
}

}  // namespace
