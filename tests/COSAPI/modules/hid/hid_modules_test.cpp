// Device management of the HID fingerprint modules (the lock module and the
// transport-level match-on-card module) and their Cores, against simulated
// modules behind HID reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BaseAPIEx_HIDKey.h"
#include "COSCommon.h"
#include "COSTypeTable.h"
#include "CommUtil_Mutex.h"
#include "CommonCore.h"
#include "DevAPI_HIDLockFPModule.h"
#include "DevAPI_HIDMOCFPModulePure.h"
#include "DeviceIo.h"
#include "FPAPI.h"
#include "RecvParser_SKF.h"
#include "ScriptedTransport.h"
#include "SimHidDevice.h"
#include "SimHidLockModule.h"
#include "SimUsbTestbed.h"
#include "USBWBF_VendorId.h"

namespace {

_COSAPI_COSTYPE cos(uint32_t t) { return static_cast<_COSAPI_COSTYPE>(t); }

/* A Core of the factory's table with its transport and device-management object. */
struct Made {
  CommonCore* core = nullptr;
  BaseAPIEx* transport = nullptr;
  DevAPI* dev = nullptr;
  explicit Made(uint32_t cosType) {
    const COSCoreEntry* entry = COSTypeTable::findCore(cos(cosType));
    EXPECT_NE(entry, nullptr);
    if (!entry) return;
    const COSCoreClass& cls = COSTypeTable::coreClass(entry->kind);
    EXPECT_NE(cls.make, nullptr) << cls.name;
    if (!cls.make) return;
    core = cls.make(cos(cosType), entry->args);
    EXPECT_EQ(core->getBaseAPI(&transport), COS_OK);
    EXPECT_EQ(core->getDevAPI(&dev), COS_OK);
  }
  ~Made() {
    delete dev;
    delete transport;
    delete core;
  }
};

class HidModules : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper"; }
  void TearDown() override {
    if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
  }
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
    std::snprintf(rec.path, sizeof rec.path, "%s", m_dev->path().c_str());
    ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &m_handle), DEVIO_OK);
  }

  SimUsbTestbed m_bed;
  std::unique_ptr<SimHidDevice> m_dev;
  void* m_handle = nullptr;
};

}  // namespace

TEST_F(HidModules, LockModuleAnswersItsApdus) {
  SimHidLockModule lock;
  plug(111, 0x0F61, lock.handler(), false);
  Made m(183);
  ASSERT_NE(dynamic_cast<DevAPI_HIDLockFPModule*>(m.dev), nullptr);
  FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
  EXPECT_EQ(m.core->getFPAPI(&fp), COS_OK);
  EXPECT_EQ(fp, nullptr) << "the lock module has only device management";
  DevAPI* dev = m.dev;

  uint32_t mask = 0;
  ASSERT_EQ(dev->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0x8000u);
  EXPECT_EQ(dev->initdevice(m_handle, nullptr, nullptr, 0), COS_OK);

  _COSAPI_DevInfo info{};
  ASSERT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8000, &info), COS_OK);
  EXPECT_STREQ(info.text, "SIMLOCK v1.0");
  EXPECT_EQ(lock.apdus().back(), (SimBytes{0x80, 0xFB, 0x00, 0x00, 0x00}));

  // Masks outside the supported set send nothing.
  size_t sent = lock.apdus().size();
  EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8008, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0, &info), COS_OK);
  EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8000, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(lock.apdus().size(), sent);

  // Text of 128 bytes: refused, the record unchanged.
  lock.textOverride.assign(128, 'x');
  _COSAPI_DevInfo before = info;
  EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8000, &info), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
  lock.textOverride.assign(127, 'y');
  ASSERT_EQ(dev->getDeviceInfo(m_handle, nullptr, 0x8000, &info), COS_OK);
  EXPECT_EQ(std::strlen(info.text), 127u);

  // Erase: its status word decides.
  ASSERT_EQ(dev->clearCOS(m_handle, nullptr), COS_OK);
  EXPECT_EQ(lock.apdus().back(), (SimBytes{0x80, 0x1A, 0x00, 0x00, 0x00}));
  lock.eraseStatus = 0x6A80;
  EXPECT_EQ(dev->clearCOS(m_handle, nullptr), RecvParser_SKF::receiveData2COSRet(0x6A80));
  EXPECT_NE(RecvParser_SKF::receiveData2COSRet(0x6A80), COS_OK);

  // Loader hand-over: version word 1 only, with the guard the firmware expects.
  EXPECT_EQ(dev->toLoader(m_handle, nullptr, 0, 0, 2), COS_ERR_ARGUMENTBAD);
  EXPECT_FALSE(lock.inLoader());
  ASSERT_EQ(dev->toLoader(m_handle, nullptr, 0, 0, 1), COS_OK);
  EXPECT_TRUE(lock.inLoader());
  SimBytes expected = {0x80, 0xFE, 0x00, 0x00, 0x04};
  expected.insert(expected.end(), SimHidLockModule::loaderGuard().begin(), SimHidLockModule::loaderGuard().end());
  EXPECT_EQ(lock.apdus().back(), expected);

  // Raw APDUs: the reply with its status word, under the size-query rule.
  const uint8_t apdu[] = {0x80, 0xFB, 0x00, 0x00, 0x00};
  uint64_t length = 0;
  ASSERT_EQ(dev->sendCommand(m_handle, nullptr, apdu, sizeof apdu, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 129u);
  uint8_t small[8];
  uint64_t smallLength = sizeof small;
  EXPECT_EQ(dev->sendCommand(m_handle, nullptr, apdu, sizeof apdu, small, &smallLength), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(smallLength, sizeof small);
  uint8_t reply[200];
  length = sizeof reply;
  ASSERT_EQ(dev->sendCommand(m_handle, nullptr, apdu, sizeof apdu, reply, &length), COS_OK);
  EXPECT_EQ(reply[length - 2], 0x90);
  EXPECT_EQ(reply[length - 1], 0x00);
  EXPECT_EQ(dev->sendCommandEx(m_handle, nullptr, 3, apdu, sizeof apdu, reply, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev->sendCommand(m_handle, nullptr, nullptr, 0, reply, &length), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(dev->sendCommand(m_handle, nullptr, apdu, sizeof apdu, reply, nullptr), COS_ERR_BASEAPI_INVALID);

  // Operations the module does not offer.
  EXPECT_EQ(dev->setCommCryptKey(m_handle, nullptr, apdu, 16), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev->formatDevice(m_handle, nullptr, 0, nullptr, 0), COS_ERR_NOT_SUPPORTED);
}

TEST(HidLockModule, LoaderHandOverWaitsOneSecondPerReport) {
  kosim::ScriptedTransport dev;
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  BaseAPIEx_HIDKey transport;
  DevAPI_HIDLockFPModule lock(&transport);
  SimBytes first = {'K', 'R', 'V', 'N', 0xC0, 0x00, 0x02, 0x90, 0x00};
  first.resize(64, 0);
  dev.expectAny().reply(first);
  ASSERT_EQ(lock.toLoader(dev.handle(), nullptr, 0, 0, 1), COS_OK);
  auto calls = dev.calls();
  ASSERT_EQ(calls.size(), 2u) << "no extra read on the lock module";
  for (const auto& c : calls) {
    EXPECT_TRUE(c.timeoutValid);
    EXPECT_EQ(c.timeout, 1000u);
  }
  DevAPI_HIDLockFPModule orphan(nullptr);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(orphan.getDeviceInfo(dev.handle(), nullptr, 0x8000, &info), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.toLoader(dev.handle(), nullptr, 0, 0, 1), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(orphan.clearCOS(dev.handle(), nullptr), COS_ERR_BASEAPI_INVALID);
}

TEST_F(HidModules, PureModuleOnlySetsUpTheLockAndPassesFramesThrough) {
  SimFpModule module;
  plug(42, 0x0F05, SimHidDevice::moduleHandler(&module), true);
  Made m(45);
  ASSERT_NE(dynamic_cast<DevAPI_HIDMOCFPModulePure*>(m.dev), nullptr);
  DevAPI* dev = m.dev;

  const std::string name = "hidfp&pure&" + m_dev->path();
  ASSERT_EQ(dev->initdevice(m_handle, nullptr, reinterpret_cast<const uint8_t*>(name.data()), name.size()), COS_OK);
  EXPECT_TRUE(m_dev->reports().empty()) << "initdevice sends nothing";
  EXPECT_EQ(CommMutex::getInstance()->referenceCount(("COSAPI_Lock_&" + m_dev->path()).c_str()), 1u);

  uint32_t mask = 0xFFFF;
  ASSERT_EQ(dev->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0u);
  _COSAPI_DevInfo info{};
  for (uint32_t asked : {0u, 0x8u, 0x18u, 0x200000u})
    EXPECT_EQ(dev->getDeviceInfo(m_handle, nullptr, asked, &info), COS_ERR_NOT_SUPPORTED) << asked;
  EXPECT_TRUE(m_dev->reports().empty());

  // A caller-built A1 frame (the link adds the CRC); the reply frame less its CRC.
  const uint8_t a1[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
  uint8_t reply[256];
  uint64_t length = sizeof reply;
  ASSERT_EQ(dev->sendCommand(m_handle, nullptr, a1, sizeof a1, reply, &length), COS_OK);
  EXPECT_EQ(length, 8u + 39u);
  EXPECT_EQ(reply[8], 0x00) << "return byte";
  EXPECT_EQ(m_dev->messages().back(), (SimBytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1, 0xB4, 0x83}));

  length = sizeof reply;
  EXPECT_EQ(dev->sendCommandEx(m_handle, nullptr, 3, a1, sizeof a1, reply, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev->sendCommandEx(m_handle, nullptr, 1, nullptr, 0, reply, &length), COS_ERR_BASEAPI_INVALID);
  DevAPI_HIDMOCFPModulePure orphan(nullptr);
  EXPECT_EQ(orphan.initdevice(m_handle, nullptr, nullptr, 0), COS_ERR_BASEAPI_INVALID);
}
