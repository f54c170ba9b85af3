// Device management of the HID fingerprint modules (the lock module and the
// match-on-card module, full and transport-level) and their Cores, against
// simulated modules behind HID reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSCommon.h"
#include "COSInstance.h"
#include "COSTypeTable.h"
#include "CmdCryptParam.h"
#include "CommUtil.h"
#include "CommUtil_Mutex.h"
#include "CommonCore.h"
#include "DevAPI_HIDLockFPModule.h"
#include "DevAPI_HIDMOCFPModule.h"
#include "DevAPI_HIDMOCFPModulePure.h"
#include "DeviceIo.h"
#include "FPAPI.h"
#include "FPModuleGuards.h"
#include "FPModulePublicKey.h"
#include "HIDQDRNMOCFPModulePureCore.h"
#include "RecvParser_SKF.h"
#include "RecvParser_SModule.h"
#include "ScriptedTransport.h"
#include "SimCommands.h"
#include "SimHidDevice.h"
#include "SimHidLockModule.h"
#include "SimSm2.h"
#include "SimUsbTestbed.h"
#include "TestWireData.h"
#include "USBWBF_VendorId.h"

namespace {

_COSAPI_COSTYPE cos(uint32_t t) { return static_cast<_COSAPI_COSTYPE>(t); }

/* A Core of the factory's table with its transport and device-management object. */
struct Made {
  // All three stay null when the type has no table row or its class has no factory, so the
  // destructor's deletes then do nothing.
  CommonCore* core = nullptr;
  BaseAPIEx* transport = nullptr;
  DevAPI* dev = nullptr;
  // Looks up the table row for the type, takes the Core class that row names and builds the Core
  // with the row's own arguments, then asks that Core for its transport and device object. Lookup
  // failures are recorded as non-fatal expectations and stop construction early, which leaves the
  // later pointers null.
  explicit Made(uint32_t cosType) {
    const COSCoreEntry* entry = COSTypeTable::findCore(cos(cosType));
    EXPECT_NE(entry, nullptr);
    // A missing row leaves core null, so the getBaseAPI and getDevAPI calls below are skipped.
    if (!entry) return;
    const COSCoreClass& cls = COSTypeTable::coreClass(entry->kind);
    EXPECT_NE(cls.make, nullptr) << cls.name;
    if (!cls.make) return;
    core = cls.make(cos(cosType), entry->args);
    // getBaseAPI and getDevAPI fill the two out-pointers that the destructor later deletes.
    EXPECT_EQ(core->getBaseAPI(&transport), COS_OK);
    EXPECT_EQ(core->getDevAPI(&dev), COS_OK);
  }
  // The device object and the transport are deleted before the Core that handed them out.
  ~Made() {
    delete dev;
    delete transport;
    delete core;
  }
};

// Each test runs a simulated HID device inside a umockdev testbed and opens it through the device
// I/O layer. m_handle is the connection that the DevAPI calls receive.
class HidModules : public testing::Test {
 protected:
  // Without the testbed there is no simulated USB to plug into, so every test stops here.
  void SetUp() override { ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper"; }
  void TearDown() override {
    // The handle stays null when plug failed before connecting or was never called, so only a real
    // connection is closed.
    if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
  }
  // Builds a device answering with vendor id USBWBF_MAKER_VENDOR_ID and product id pid, lets h
  // answer its reports, and sets only the trailer fault flag. It then connects to the device's
  // path with devType as the transport type. A fatal failure inside plug only returns from plug,
  // so callers that must stop wrap it in ASSERT_NO_FATAL_FAILURE.
  void plug(uint32_t devType, uint16_t pid, SimHidDevice::Handler h, bool trailer) {
    m_dev = std::make_unique<SimHidDevice>(m_bed.testbed(),
                                           SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, pid, 1, 11),
                                           SimHidReportFormat{}, std::move(h));
    ASSERT_TRUE(m_dev->ok()) << m_dev->error();
    SimHidDevice::Faults f;
    f.trailer = trailer;
    m_dev->setFaults(f);
    _DEV_ENUM_ELEMENT rec{};
    rec.devType = static_cast<_DEV_DEVTYPE>(devType);
    // snprintf truncates the path to the record's field and always NUL-terminates it.
    std::snprintf(rec.path, sizeof rec.path, "%s", m_dev->path().c_str());
    ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &m_handle), DEVIO_OK);
  }

  // Declared before m_dev, so the testbed outlives the device built on it, because members are
  // destroyed in reverse order.
  SimUsbTestbed m_bed;
  std::unique_ptr<SimHidDevice> m_dev;
  void* m_handle = nullptr;
};

}  // namespace

// Library type 183 on transport type 111, product 0x0F61: the lock module offers device management
// through APDUs and nothing else.
TEST_F(HidModules, LockModuleAnswersItsApdus) {
  SimHidLockModule lock;
  plug(111, 0x0F61, lock.handler(), false);
  Made m(183);
  ASSERT_NE(dynamic_cast<DevAPI_HIDLockFPModule*>(m.dev), nullptr);
  // Preset to a non-null sentinel, so the next expectation proves that getFPAPI actively writes
  // null rather than leaving the pointer as it was.
  FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
  EXPECT_EQ(m.core->getFPAPI(&fp), COS_OK);
  EXPECT_EQ(fp, nullptr) << "the lock module has only device management";
  DevAPI* dev = m.dev;

  uint32_t mask = 0;
  ASSERT_EQ(dev->getSupportedDevInfo(&mask), COS_OK);
  // Only mask bit 0x8000, the information text, is supported.
  EXPECT_EQ(mask, 0x8000u);
  EXPECT_EQ(dev->initdevice(m_handle, nullptr, nullptr, 0), COS_OK);

  _COSAPI_DevInfo info{};
  // The text query is the five-byte APDU 80 FB 00 00 00, and the module's reply text lands in
  // info.text.
  ASSERT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8000, &info), COS_OK);
  EXPECT_STREQ(info.text, "SIMLOCK v1.0");
  EXPECT_EQ(lock.apdus().back(), (SimBytes{0x80, 0xFB, 0x00, 0x00, 0x00}));

  // Masks outside the supported set send nothing.
  size_t sent = lock.apdus().size();
  // 0x8 alone and 0x8008 (a supported bit plus an unsupported one) are both refused whole. Mask 0
  // asks for nothing and succeeds, and a null record is an argument error. The unchanged count
  // shows that none of these reaches the module.
  EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8008, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0, &info), COS_OK);
  EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8000, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(lock.apdus().size(), sent);

  // Text of 128 bytes: refused, the record unchanged.
  lock.textOverride.assign(128, 'x');
  // A snapshot that proves a refused reply leaves the record byte-for-byte unchanged.
  _COSAPI_DevInfo before = info;
  EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8000, &info), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
  lock.textOverride.assign(127, 'y');
  ASSERT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8000, &info), COS_OK);
  // 127 characters are accepted and NUL-terminated, so strlen reads exactly 127.
  EXPECT_EQ(std::strlen(info.text), 127u);

  // Erase: its status word decides.
  ASSERT_EQ(dev->clearCOS(m_handle, nullptr), COS_OK);
  // Erase is the APDU 80 1A 00 00 00.
  EXPECT_EQ(lock.apdus().back(), (SimBytes{0x80, 0x1A, 0x00, 0x00, 0x00}));
  // With the erase answered by status word 0x6A80, clearCOS returns the SKF parser's mapping of
  // that word. The next check makes sure that mapping is not COS_OK, so this case cannot pass by
  // accident.
  lock.eraseStatus = 0x6A80;
  EXPECT_EQ(dev->clearCOS(m_handle, nullptr), RecvParser_SKF::receiveData2COSRet(0x6A80));
  EXPECT_NE(RecvParser_SKF::receiveData2COSRet(0x6A80), COS_OK);

  // Loader hand-over: version word 1 only, with the guard the firmware expects.
  EXPECT_EQ(dev->toLoader(m_handle, nullptr, 0, 0, 2), COS_ERR_ARGUMENTBAD);
  // Version word 2 is refused before anything is sent, so the module is still outside its loader.
  EXPECT_FALSE(lock.inLoader());
  ASSERT_EQ(dev->toLoader(m_handle, nullptr, 0, 0, 1), COS_OK);
  EXPECT_TRUE(lock.inLoader());
  // The expected hand-over APDU is the header 80 FE 00 00 with length byte 04, followed by the
  // module's loader guard bytes.
  SimBytes expected = {0x80, 0xFE, 0x00, 0x00, 0x04};
  expected.insert(expected.end(), SimHidLockModule::loaderGuard().begin(), SimHidLockModule::loaderGuard().end());
  EXPECT_EQ(lock.apdus().back(), expected);

  // Raw APDUs: the reply with its status word, under the size-query rule.
  const uint8_t apdu[] = {0x80, 0xFB, 0x00, 0x00, 0x00};
  // Null buffer and length 0 make a size query. 129 is the 127-byte text still set above plus the
  // two status-word bytes.
  uint64_t length = 0;
  ASSERT_EQ(dev->sendCommand(m_handle, nullptr, apdu, sizeof apdu, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 129u);
  // An 8-byte buffer is too small for 129 bytes, and the length is left at the caller's 8 instead
  // of being raised to the need.
  uint8_t small[8];
  uint64_t smallLength = sizeof small;
  EXPECT_EQ(dev->sendCommand(m_handle, nullptr, apdu, sizeof apdu, small, &smallLength), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(smallLength, sizeof small);
  uint8_t reply[200];
  length = sizeof reply;
  // With room, the reply keeps its status word 90 00 as the last two bytes.
  ASSERT_EQ(dev->sendCommand(m_handle, nullptr, apdu, sizeof apdu, reply, &length), COS_OK);
  EXPECT_EQ(reply[length - 2], 0x90);
  EXPECT_EQ(reply[length - 1], 0x00);
  // Extended mode 3 is not offered. A null APDU or a null length pointer are reported as a
  // transport-level error, not an argument error.
  EXPECT_EQ(dev->sendCommandEx(m_handle, nullptr, 3, apdu, sizeof apdu, reply, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev->sendCommand(m_handle, nullptr, nullptr, 0, reply, &length), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(dev->sendCommand(m_handle, nullptr, apdu, sizeof apdu, reply, nullptr), COS_ERR_BASEAPI_INVALID);

  // Operations the module does not offer.
  EXPECT_EQ(dev->setCommCryptKey(m_handle, nullptr, apdu, 16), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev->formatDevice(m_handle, nullptr, 0, nullptr, 0), COS_ERR_NOT_SUPPORTED);
}

// Talks to a scripted transport with no simulated USB: the hand-over is one request report and one
// reply report, and each call carries a 1000 ms timeout.
TEST(HidLockModule, LoaderHandOverWaitsOneSecondPerReport) {
  kosim::ScriptedTransport dev;
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  BaseAPIEx_HIDKey transport;
  DevAPI_HIDLockFPModule lock(&transport);
  // A single 64-byte reply report: per the report layout, bytes 5 and 6 give a message length of
  // two, and that message is the status word 90 00.
  SimBytes first = {'K', 'R', 'V', 'N', 0xC0, 0x00, 0x02, 0x90, 0x00};
  first.resize(64, 0);
  // expectAny accepts whatever report the host writes, and the queued reply answers the following
  // read.
  dev.expectAny().reply(first);
  ASSERT_EQ(lock.toLoader(dev.handle(), nullptr, 0, 0, 1), COS_OK);
  auto calls = dev.calls();
  // Exactly one write and one read; a third call would be an extra trailing read.
  ASSERT_EQ(calls.size(), 2u) << "no extra read on the lock module";
  for (const auto& c : calls) {
    EXPECT_TRUE(c.timeoutValid);
    EXPECT_EQ(c.timeout, 1000u);
  }
  // With a null transport, every operation answers COS_ERR_BASEAPI_INVALID before touching the
  // handle.
  DevAPI_HIDLockFPModule orphan(nullptr);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(orphan.getDeviceInfo(dev.handle(), nullptr, 0x8000, &info), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.toLoader(dev.handle(), nullptr, 0, 0, 1), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.clearCOS(dev.handle(), nullptr), COS_ERR_BASEAPI_INVALID);
}

// Library type 45 on transport type 42, product 0x0F05. The transport-level module's initdevice
// only takes a named lock, it reports no device information, and sendCommand passes caller frames
// through.
TEST_F(HidModules, PureModuleOnlySetsUpTheLockAndPassesFramesThrough) {
  SimFpModule module;
  plug(42, 0x0F05, SimHidDevice::moduleHandler(&module), true);
  Made m(45);
  ASSERT_NE(dynamic_cast<DevAPI_HIDMOCFPModulePure*>(m.dev), nullptr);
  DevAPI* dev = m.dev;

  // The initdevice argument is "hidfp&pure&" followed by the device path; the lock name checked
  // below is derived from the same path.
  const std::string name = "hidfp&pure&" + m_dev->path();
  ASSERT_EQ(dev->initdevice(m_handle, nullptr, reinterpret_cast<const uint8_t*>(name.data()), name.size()), COS_OK);
  EXPECT_TRUE(m_dev->reports().empty()) << "initdevice sends nothing";
  // A reference count of 1 on "COSAPI_Lock_&" plus the path shows that initdevice took exactly one
  // reference on that lock.
  EXPECT_EQ(CommMutex::getInstance()->referenceCount(("COSAPI_Lock_&" + m_dev->path()).c_str()), 1u);

  // Preset to 0xFFFF so that reading 0 proves the mask is written.
  uint32_t mask = 0xFFFF;
  ASSERT_EQ(dev->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0u);
  _COSAPI_DevInfo info{};
  // Every mask is refused, including 0, which the other modules accept as an empty request.
  for (uint32_t asked : {0u, 0x8u, 0x18u, 0x200000u})
    EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, asked, &info), COS_ERR_NOT_SUPPORTED) << asked;
  EXPECT_TRUE(m_dev->reports().empty());

  // A caller-built A1 frame (the link adds the CRC); the reply frame less its CRC.
  const std::vector<uint8_t> a1 = wireData("module/a1_passthrough");
  uint8_t reply[256];
  uint64_t length = sizeof reply;
  // The caller's frame goes out with the link's CRC added, and the reply is returned without its
  // CRC.
  ASSERT_EQ(dev->sendCommand(m_handle, nullptr, a1.data(), a1.size(), reply, &length), COS_OK);
  // 8 + 39 = 47 bytes come back. The byte at offset 8 is the return byte, and 0 here marks
  // success.
  EXPECT_EQ(length, 8u + 39u);
  EXPECT_EQ(reply[8], 0x00) << "return byte";
  // The last message the device received equals the stored full frame, which carries the CRC the
  // link appended.
  EXPECT_EQ(m_dev->messages().back(), wireData("module/a1_frame"));

  length = sizeof reply;
  // Mode 3 is refused, and mode 1 with a null frame is a transport-level error.
  EXPECT_EQ(dev->sendCommandEx(m_handle, nullptr, 3, a1.data(), a1.size(), reply, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev->sendCommandEx(m_handle, nullptr, 1, nullptr, 0, reply, &length), COS_ERR_BASEAPI_INVALID);
  // Even initdevice, which sends nothing, needs a transport.
  DevAPI_HIDMOCFPModulePure orphan(nullptr);
  EXPECT_EQ(orphan.initdevice(m_handle, nullptr, nullptr, 0), COS_ERR_BASEAPI_INVALID);
}

// ---- The full match-on-card module on the HID link -------------------------

namespace {

SimBytes hex(const char* text) { return SimFromHex(text).value(); }

/* Library type of a HID match-on-card module and the transport type and
 * product id it is found under. */
constexpr uint32_t kMocCosType = 36;
constexpr uint32_t kMocDevType = 35;
constexpr uint16_t kMocPid = 0x0F04;

// One well-formed frame the module parsed: its command byte and whether it arrived enciphered.
// Equality compares both fields, so expectations check the order and the encryption state of each
// command.
struct Seen {
  uint8_t command;
  bool enciphered;
  bool operator==(const Seen& o) const { return command == o.command && enciphered == o.enciphered; }
};

// Keeps only history entries with frameOk, so malformed frames never appear in expected sequences.
std::vector<Seen> seen(const SimFpModule& module) {
  std::vector<Seen> out;
  for (const auto& r : module.history())
    if (r.frameOk) out.push_back({r.command, r.enciphered});
  return out;
}

// The same filter as seen, keeping the command bytes only.
std::vector<uint8_t> commands(const SimFpModule& module) {
  std::vector<uint8_t> out;
  for (const auto& s : seen(module)) out.push_back(s.command);
  return out;
}

/* A module whose firmware (reported 02 00 00 0B) has every feature. */
SimModuleConfig featuredModule() {
  // The configured version differs from the reported one noted above; the connect test reads 02 00
  // 00 0B back from the device information.
  SimModuleConfig c;
  c.version = hex("01 00 00 0B");
  // value1, value2 and enrollCount come back as deviceValue1, deviceValue2 and both enrollCount
  // fields (7, 9, 5).
  c.value1 = 7;
  c.value2 = 9;
  c.enrollCount = 5;
  // The sixteen-byte IV the host must adopt for its channel session.
  c.sessionIv = hex("00112233445566778899AABBCCDDEEFF");
  return c;
}

// Adds a simulated match-on-card module whose SM2 public key is registered through
// FPModulePublicKey before the device is plugged.
class HidMocModule : public HidModules {
 protected:
  void TearDown() override {
    // Clears the key set through the static FPModulePublicKey::set, so it does not carry into the
    // next test, then disconnects.
    FPModulePublicKey::set(nullptr, 0);
    HidModules::TearDown();
  }
  // Builds the module from config, registers the public key of config.sm2Private, and plugs it
  // under kMocDevType and kMocPid with the trailer fault on.
  void plugModule(const SimModuleConfig& config) {
    m_module = std::make_unique<SimFpModule>(config);
    SimBytes pub = *SimSm2::publicKey(config.sm2Private);
    ASSERT_EQ(FPModulePublicKey::set(pub.data(), pub.size()), COS_OK);
    plug(kMocDevType, kMocPid, SimHidDevice::moduleHandler(m_module.get()), true);
  }
  std::unique_ptr<SimFpModule> m_module;
};

}  // namespace

// Builds the device without plug, so nothing is connected yet and no fault flag is set.
// COSAPI_Connect then opens it by path and runs initdevice itself.
TEST_F(HidMocModule, ConnectsThroughTheEntryLayerPausesBeforeTheIvAndKeysTheChannel) {
  SimModuleConfig config = featuredModule();
  m_module = std::make_unique<SimFpModule>(config);
  SimBytes pub = *SimSm2::publicKey(config.sm2Private);
  ASSERT_EQ(FPModulePublicKey::set(pub.data(), pub.size()), COS_OK);
  m_dev = std::make_unique<SimHidDevice>(m_bed.testbed(),
                                         SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, kMocPid, 1, 11),
                                         SimHidReportFormat{}, SimHidDevice::moduleHandler(m_module.get()));
  ASSERT_TRUE(m_dev->ok()) << m_dev->error();

  _COSAPI_ENUM_ELEMENT element{};
  element.cosType = cos(kMocCosType);
  std::snprintf(element.devName, sizeof element.devName, "%s", m_dev->path().c_str());
  _COSAPIContext* ctx = nullptr;
  // The element names the library type and the device path; the context it returns holds the
  // instance and its handle.
  ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COS_OK);
  ASSERT_NE(ctx, nullptr);
  // The instance's device object must be the full match-on-card class, and it must use that same
  // instance's transport.
  auto* dev = dynamic_cast<DevAPI_HIDMOCFPModule*>(ctx->instance->devAPI());
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->cosType(), cos(kMocCosType));
  auto* transport = dynamic_cast<BaseAPIEx_HIDKey*>(ctx->instance->baseAPI());
  ASSERT_EQ(dev->transport(), transport);

  // initdevice: device information, then (after the pause) the channel IV, both plain.
  EXPECT_EQ(seen(*m_module), (std::vector<Seen>{{0xA1, false}, {0xB1, false}}));
  // quietBefore holds one gap per message. The second gap, before B1, must be at least kIvPauseMs.
  auto quiet = m_dev->quietBefore();
  ASSERT_EQ(quiet.size(), 2u);
  EXPECT_GE(quiet[1], std::chrono::milliseconds(DevAPI_HIDMOCFPModule::kIvPauseMs))
      << "the host wrote B1 without pausing after the device information";
  // The transport and the device object share one feature record, which here enables the secure
  // channel.
  EXPECT_EQ(transport->feature(), dev->feature());
  EXPECT_TRUE(dev->feature()->m_secure_channel);
  // The session record holds exactly the module's 16-byte IV, yet no cipher is in force until a
  // key is set.
  const CmdCryptParam& record = transport->cryptSession().record();
  ASSERT_EQ(record.m_ivLen, 16u);
  EXPECT_EQ(SimBytes(record.m_iv, record.m_iv + 16), config.sessionIv);
  EXPECT_EQ(transport->cryptInForce(), nullptr) << "frames stay plain until a key is set";

  // A session key: B5 in plain, then every device-information command enciphered.
  m_module->clearHistory();
  const SimBytes key = hex("A1A2A3A4A5A6A7A8A9AAABACADAEAFB0");
  // The key goes out as B5 in plain; every command after it is enciphered.
  ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, key.data(), key.size()), COS_OK);
  _COSAPI_DevInfo info{};
  // 0x169818 is the whole supported set, which the masks test below checks. The one call sends the
  // five enciphered commands listed at the end.
  ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x169818, &info), COS_OK);
  EXPECT_EQ(SimBytes(info.version, info.version + 4), hex("02 00 00 0B"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.serialNumber), config.serial.size()), config.serial);
  EXPECT_EQ(info.deviceValue1, 7u);
  EXPECT_EQ(info.deviceValue2, 9u);
  EXPECT_EQ(info.enrollCount, 5u);
  EXPECT_EQ(info.enrollCount2, 5u);
  // The product id comes from the firmware through A7, not from the customer code.
  EXPECT_EQ(info.productId, 0x0102u) << "read with A7: the firmware reports its product id";
  EXPECT_STREQ(info.text, config.text.c_str());

  // A 32-byte challenge whose first two bytes are set and the rest zero. The signature must verify
  // under the public key registered above; a return of 0 is success.
  const uint8_t challenge[32] = {0x42, 0x43};
  uint8_t sig[64];
  uint64_t sigLength = sizeof sig;
  ASSERT_EQ(COSAPI_SignWithSM2(ctx, nullptr, challenge, sizeof challenge, sig, &sigLength), COS_OK);
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(pub.data(), 64, challenge, 32, sig, sigLength), 0u);

  // Erase sends the module's erase guard as the data of the last request.
  ASSERT_EQ(dev->clearCOS(ctx->deviceHandle, nullptr), COS_OK);
  ASSERT_FALSE(m_module->history().empty());
  EXPECT_EQ(m_module->history().back().data, SimBytes(kFPModuleEraseGuard.begin(), kFPModuleEraseGuard.end()));

  // Back to plain.
  ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, nullptr, 0), COS_OK);
  ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x10, &info), COS_OK);
  // Every command since clearHistory, in order, with its encryption state.
  EXPECT_EQ(seen(*m_module), (std::vector<Seen>{{0xB5, false},
                                                {0xA1, true},
                                                {0xB7, true},
                                                {0xA7, true},
                                                {0xA9, true},
                                                {0xB4, true},
                                                {0xFE, true},
                                                {0xA1, false}}));
  EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COS_OK);
}

// Builds the device object by hand without initdevice, so it checks that refused requests never
// reach the device.
TEST_F(HidMocModule, MasksOutsideTheSupportedSetSendNothing) {
  ASSERT_NO_FATAL_FAILURE(plugModule(featuredModule()));
  BaseAPIEx_HIDKey transport;
  DevAPI_HIDMOCFPModule dev(&transport, cos(kMocCosType));
  uint32_t mask = 0;
  ASSERT_EQ(dev.getSupportedDevInfo(&mask), COS_OK);
  // The supported set is 0x169818.
  EXPECT_EQ(mask, 0x169818u) << "no device data block on the HID module";
  EXPECT_EQ(dev.getSupportedDevInfo(nullptr), COS_ERR_ARGUMENTBAD);

  _COSAPI_DevInfo info{};
  const _COSAPI_DevInfo untouched = info;
  // Each mask sets at least one bit outside 0x169818: 0x200000 alone or added to the set or to
  // 0x8, and 0x2, 0x1 and 0x80000000. Any such bit refuses the whole request.
  for (uint32_t asked : {0x200000u, 0x369818u, 0x8u | 0x200000u, 0x2u, 0x1u, 0x80000000u}) {
    EXPECT_EQ(dev.getDeviceInfo(m_handle, nullptr, asked, &info), COS_ERR_NOT_SUPPORTED) << std::hex << asked;
  }
  // Mask 0 asks for nothing and succeeds; a null record is an argument error.
  EXPECT_EQ(dev.getDeviceInfo(m_handle, nullptr, 0, &info), COS_OK);
  EXPECT_EQ(dev.getDeviceInfo(m_handle, nullptr, 0x8, nullptr), COS_ERR_ARGUMENTBAD);
  // None of these calls wrote into the record.
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
  EXPECT_EQ(dev.setUSBSelectiveSuspend(m_handle, nullptr, 100), COS_ERR_NOT_SUPPORTED);
  // Not one message reached the device.
  EXPECT_TRUE(m_dev->messages().empty());

  // With a null transport, queries, initdevice and erase all fail at the transport check.
  DevAPI_HIDMOCFPModule orphan(nullptr, cos(kMocCosType));
  EXPECT_EQ(orphan.getDeviceInfo(m_handle, nullptr, 0x8, &info), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.initdevice(m_handle, nullptr, nullptr, 0), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.clearCOS(m_handle, nullptr), COS_ERR_BASEAPI_INVALID);
}

// A firmware without the optional features still gets A1 and B1 at initdevice. Setting a key then
// succeeds without sending anything and without turning a cipher on.
TEST_F(HidMocModule, ModuleWithoutTheSecureChannelStaysPlainAndReportsItsCustomerCode) {
  SimModuleConfig c = featuredModule();
  c.version = hex("01 00 00 01");  // reported 02 00 00 01: no optional feature
  ASSERT_NO_FATAL_FAILURE(plugModule(c));
  BaseAPIEx_HIDKey transport;
  DevAPI_HIDMOCFPModule dev(&transport, cos(kMocCosType));
  ASSERT_EQ(dev.initdevice(m_handle, nullptr, nullptr, 0), COS_OK);
  EXPECT_FALSE(dev.feature()->m_secure_channel);

  const SimBytes key = hex("A1A2A3A4A5A6A7A8A9AAABACADAEAFB0");
  ASSERT_EQ(dev.setCommCryptKey(m_handle, nullptr, key.data(), key.size()), COS_OK);
  EXPECT_EQ(transport.cryptInForce(), nullptr);
  _COSAPI_DevInfo info{};
  // Bits 0x40000 and 0x10 together are served by a single plain A1. The product id is then the
  // customer code, which reads as 0xFFFF for this type.
  ASSERT_EQ(dev.getDeviceInfo(m_handle, nullptr, 0x40000 | 0x10, &info), COS_OK);
  EXPECT_EQ(info.productId, 0xFFFFu) << "no A7: the customer code, unrecognised for this type";
  EXPECT_EQ(seen(*m_module), (std::vector<Seen>{{0xA1, false}, {0xB1, false}, {0xA1, false}}));
}

// With a short A1 reply, initdevice fails as invalid received data after that one command. It
// sends no B1 and leaves the transport without a feature record.
TEST_F(HidMocModule, InitdeviceStopsAtAShortDeviceInformation) {
  SimModuleConfig c = featuredModule();
  c.faults.truncatedA1 = 1;
  ASSERT_NO_FATAL_FAILURE(plugModule(c));
  BaseAPIEx_HIDKey transport;
  DevAPI_HIDMOCFPModule dev(&transport, cos(kMocCosType));
  EXPECT_EQ(dev.initdevice(m_handle, nullptr, nullptr, 0), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(commands(*m_module), (std::vector<uint8_t>{0xA1})) << "no B1 after a failed feature step";
  EXPECT_EQ(transport.feature(), nullptr);
}

// Version word 2 is refused before sending. Version word 1 sends one plain FD carrying the
// module's loader guard.
TEST_F(HidMocModule, LoaderHandOverMapsTheModulesAnswer) {
  ASSERT_NO_FATAL_FAILURE(plugModule(featuredModule()));
  BaseAPIEx_HIDKey transport;
  DevAPI_HIDMOCFPModule dev(&transport, cos(kMocCosType));
  EXPECT_EQ(dev.toLoader(m_handle, nullptr, 0, 0, 2), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_dev->messages().empty());

  ASSERT_EQ(dev.toLoader(m_handle, nullptr, 0, 0, 1), COS_OK);
  auto history = m_module->history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].command, 0xFD);
  EXPECT_FALSE(history[0].enciphered);
  EXPECT_EQ(history[0].data, SimBytes(kFPModuleLoaderGuard.begin(), kFPModuleLoaderGuard.end()));

  // Replaces the FD handler so the module answers with kSimStatusBadCommand.
  m_module->update([](SimFpModule& m) {
    m.commands().set(0xFD, [](SimFpModule&, const SimRequest&) { return SimReply{kSimStatusBadCommand, {}, false}; });
  });
  // toLoader returns the module parser's mapping of that status, which must not be COS_OK for the
  // check to mean anything.
  const uint32_t refused = RecvParser_SModule::receiveData2COSRet(kSimStatusBadCommand);
  ASSERT_NE(refused, COS_OK);
  EXPECT_EQ(dev.toLoader(m_handle, nullptr, 0, 0, 1), refused);
}

// The scripted link still connects but fails its later I/O with DEVIO_ERR_COMMUNICATE_FAIL. That
// failure comes back as COS_ERR_COMMUNICATE_FAIL.
TEST(HidMocModuleLink, LoaderHandOverReturnsALinkFailure) {
  kosim::ScriptedTransport link;
  link.fail(DEVIO_ERR_COMMUNICATE_FAIL);
  ASSERT_EQ(link.connect(), DEVIO_OK);
  BaseAPIEx_HIDKey transport;
  DevAPI_HIDMOCFPModule dev(&transport, cos(kMocCosType));
  EXPECT_EQ(dev.fpModuleToLoader(link.handle(), nullptr), COS_ERR_COMMUNICATE_FAIL)
      << "unlike the vendor-class USB module, a lost link is not taken for success";
}

// Types 36, 24 and 136 each map to the Core class named here. Each Core's device object is the
// full match-on-card class, keeps its library type, and uses the transport that Core hands out.
TEST_F(HidModules, MatchOnCardCoresMakeTheirObjectsOnOneTransport) {
  struct Case {
    uint32_t cosType;
    const char* core;
  };
  for (const Case& c : {Case{kMocCosType, "HIDMOCFPModuleCore"}, Case{24, "HIDMOCFPModuleCore"},
                        Case{136, "HIDQDRNMOCFPModuleCore"}}) {
    const COSCoreEntry* entry = COSTypeTable::findCore(cos(c.cosType));
    ASSERT_NE(entry, nullptr) << c.cosType;
    EXPECT_STREQ(COSTypeTable::coreClass(entry->kind).name, c.core);
    Made m(c.cosType);
    auto* dev = dynamic_cast<DevAPI_HIDMOCFPModule*>(m.dev);
    ASSERT_NE(dev, nullptr) << c.core;
    EXPECT_EQ(dev->cosType(), cos(c.cosType));
    EXPECT_EQ(static_cast<BaseAPIEx*>(dev->transport()), m.transport) << c.core << ": a transport of its own";
  }

  // The transport-level Core of the FIDO-data module: made by no row of the table.
  HIDQDRNMOCFPModulePureCore pure(cos(136));
  BaseAPIEx* transport = nullptr;
  DevAPI* dev = nullptr;
  ASSERT_EQ(pure.getBaseAPI(&transport), COS_OK);
  ASSERT_EQ(pure.getDevAPI(&dev), COS_OK);
  EXPECT_NE(dynamic_cast<DevAPI_HIDMOCFPModulePure*>(dev), nullptr);
  EXPECT_EQ(dynamic_cast<DevAPI_HIDMOCFPModule*>(dev), nullptr);
  // A non-null sentinel, so the null read back proves getFPAPI wrote it.
  FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
  EXPECT_EQ(pure.getFPAPI(&fp), COS_OK);
  EXPECT_EQ(fp, nullptr);
  delete dev;
  delete transport;
}
