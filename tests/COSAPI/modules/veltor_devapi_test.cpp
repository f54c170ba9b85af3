// Device management of the mass-storage fingerprint module, end to end: the
// objects of its Cores over the module link, the SCSI generic transport and an
// emulated disk whose simulated module answers the family's commands.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "BaseAPIEx_VeltorModule.h"
#include "COSCommon.h"
#include "COSFactory.h"
#include "COSFeature_FPModule.h"
#include "DevAPI_VeltorModule.h"
#include "DevAPI_VeltorModulePure.h"
#include "DeviceIo.h"
#include "FPAPI.h"
#include "FPModulePublicKey.h"
#include "MassVeltorR834Core.h"
#include "MassVeltorR834PureCore.h"
#include "SimCommands.h"
#include "SimFpModule.h"
#include "SimScsiDisk.h"
#include "SimSm2.h"
#include "SimVendorScsi.h"
#include "TestAPI.h"
#include "TestWireData.h"

namespace {

// True only when LD_PRELOAD names the umockdev preload library; SetUp stops every case otherwise,
// because the emulated disk needs it.
bool underWrapper() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload");
}

constexpr _COSAPI_COSTYPE kType = static_cast<_COSAPI_COSTYPE>(33);

class VeltorDevAPI : public ::testing::Test {
 protected:
  // The module public key is set first so that setCommCryptKey can wrap the session key; the disk
  // is then built on the testbed and connected as /dev/sda.
  void SetUp() override {
    ASSERT_TRUE(underWrapper()) << "run under umockdev-wrapper";
    auto pub = SimSm2::publicKey(SimFromHex(kSimDefaultSm2Private).value());
    ASSERT_TRUE(pub.has_value());
    ASSERT_EQ(FPModulePublicKey::set(pub->data(), pub->size()), COS_OK);
    m_bed = umockdev_testbed_new();
    SimScsiDiskLayout l;
    m_disk = std::make_unique<SimScsiDisk>(m_bed, l, &m_scsi);
    ASSERT_TRUE(m_disk->ok()) << m_disk->error();
    _DEV_ENUM_ELEMENT rec{};
    rec.devType = static_cast<_DEV_DEVTYPE>(33);
    std::strcpy(rec.path, "/dev/sda");
    ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &m_dev), DEVIO_OK);

    // The Core lives only in SetUp; the transport and api it hands out are taken over by the
    // fixture's unique_ptrs, which outlive it.
    MassVeltorR834Core core(kType);
    BaseAPIEx* t = nullptr;
    ASSERT_EQ(core.getBaseAPI(&t), COS_OK);
    // The static_casts rely on this Core handing out exactly these two classes.
    m_transport.reset(static_cast<BaseAPIEx_VeltorModule*>(t));
    DevAPI* d = nullptr;
    ASSERT_EQ(core.getDevAPI(&d), COS_OK);
    m_api.reset(static_cast<DevAPI_VeltorModule*>(d));
    FPAPI* fp = nullptr;
    EXPECT_EQ(core.getFPAPI(&fp), COS_OK);
    EXPECT_NE(fp, nullptr);  // the fingerprint object shares the transport
    delete fp;
  }
  // The api and transport go before the disconnect, and the disk before the testbed it was built
  // on is released.
  void TearDown() override {
    m_api.reset();
    m_transport.reset();
    if (m_dev) DeviceIo_DisConnect_Ex(m_dev, nullptr);
    m_disk.reset();
    if (m_bed) g_object_unref(m_bed);
    FPModulePublicKey::set(nullptr, 0);
  }

  /* Module commands the disk carried, in order (writes only). */
  std::vector<uint8_t> commandsSent() const {
    std::vector<uint8_t> out;
    for (const auto& c : m_scsi.history())
      if (c.toDevice && c.frame.frameOk) out.push_back(c.frame.command);
    return out;
  }

  UMockdevTestbed* m_bed = nullptr;
  SimFpModule m_module;
  // m_scsi takes a pointer to m_module, so m_module must stay declared before it.
  SimVendorScsi m_scsi{&m_module};
  std::unique_ptr<SimScsiDisk> m_disk;
  void* m_dev = nullptr;
  std::unique_ptr<BaseAPIEx_VeltorModule> m_transport;
  std::unique_ptr<DevAPI_VeltorModule> m_api;
};

TEST_F(VeltorDevAPI, DeviceInformationByMask) {
  uint32_t mask = 0;
  ASSERT_EQ(m_api->getSupportedDevInfo(&mask), COS_OK);
  // 0x161818 has no 0x8000 (text) or 0x200000 (data block) bit, so any request with either bit is
  // refused.
  EXPECT_EQ(mask, 0x161818u);

  _COSAPI_DevInfo info;
  // Filling the block with 0xEE makes any field that the refused calls wrote show up.
  std::memset(&info, 0xEE, sizeof info);
  // Bits outside the set (text, data block) are refused before any command.
  for (uint32_t bad : {0x8000u, 0x200000u, 0x18u | 0x8000u}) {
    EXPECT_EQ(m_api->getDeviceInfo(m_dev, nullptr, bad, &info), COS_ERR_NOT_SUPPORTED) << bad;
  }
  // An empty mask succeeds and, like the three refusals, sends no command, as the empty history
  // confirms.
  EXPECT_EQ(m_api->getDeviceInfo(m_dev, nullptr, 0, &info), COS_OK);
  EXPECT_TRUE(m_scsi.history().empty());

  // The full mask costs only A1 and B7; without the feature flag the product id is the
  // unknown-customer value.
  ASSERT_EQ(m_api->getDeviceInfo(m_dev, nullptr, 0x161818, &info), COS_OK);
  EXPECT_EQ(info.version[0], 0x02);  // sent as 01, reported one higher
  EXPECT_EQ(info.version[3], 0x04);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.serialNumber), 15), "SIMFP0000000001");
  EXPECT_EQ(info.enrollCount, 6u);
  EXPECT_EQ(info.enrollCount2, 6u);
  EXPECT_EQ(info.productId, static_cast<uint32_t>(COSFeature_FPModule::kCustomerUnknown));
  EXPECT_EQ(commandsSent(), (std::vector<uint8_t>{0xA1, 0xB7}));

  // With the feature flag set the product identifier comes from A7.
  m_api->feature()->m_read_product_id = true;
  ASSERT_EQ(m_api->getDeviceInfo(m_dev, nullptr, 0x40000, &info), COS_OK);
  EXPECT_EQ(info.productId, 0x0102u);

  EXPECT_EQ(m_api->getDeviceInfo(m_dev, nullptr, 0x18, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_F(VeltorDevAPI, InitSetsTheChannelAndTheSessionKeyIsAlwaysSentWrapped) {
  // A firmware family the feature rules do not know: no secure-channel flag.
  m_module.update([](SimFpModule& m) { m.config().version = {0x0E, 0x00, 0x00, 0x01}; });
  // initdevice gets the 8-byte device path and, as with the serial modules, sends only A1 then B1,
  // setting up an SM4 session with a nonzero IV but no cipher in force.
  ASSERT_EQ(m_api->initdevice(m_dev, nullptr, reinterpret_cast<const uint8_t*>("/dev/sda"), 8), COS_OK);
  EXPECT_EQ(m_transport->getFeature(), m_api->feature());
  EXPECT_EQ(m_transport->session().record().m_algorithm, CmdCryptParam::ALG_SM4);
  EXPECT_GT(m_transport->session().record().m_ivLen, 0u);
  EXPECT_EQ(m_transport->cryptInForce(), nullptr);
  EXPECT_EQ(commandsSent(), (std::vector<uint8_t>{0xA1, 0xB1}));

  // The feature record does not offer the secure channel; B5 goes anyway.
  ASSERT_FALSE(m_api->feature()->m_secure_channel);
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // B5 is sent although the feature record lacks the secure channel; its plain data is 16 + 96 =
  // 112 bytes of wrapped key, and the channel is then keyed.
  ASSERT_EQ(m_api->setCommCryptKey(m_dev, nullptr, key, sizeof key), COS_OK);
  auto h = m_scsi.history();
  ASSERT_FALSE(h.empty());
  const SimScsiCommand* b5 = nullptr;
  for (const auto& c : h)
    if (c.toDevice && c.frame.frameOk && c.frame.command == 0xB5) b5 = &c;
  ASSERT_NE(b5, nullptr);
  EXPECT_FALSE(b5->frame.enciphered);
  EXPECT_EQ(b5->frame.data.size(), 16u + 96u);
  EXPECT_NE(m_transport->cryptInForce(), nullptr);

  // Keyed: device information now travels enciphered and still reads.
  m_scsi.clearHistory();
  _COSAPI_DevInfo info{};
  ASSERT_EQ(m_api->getDeviceInfo(m_dev, nullptr, 0x10, &info), COS_OK);
  h = m_scsi.history();
  ASSERT_FALSE(h.empty());
  EXPECT_TRUE(h[0].frame.enciphered);

  // An empty key: plain again.
  ASSERT_EQ(m_api->setCommCryptKey(m_dev, nullptr, nullptr, 0), COS_OK);
  EXPECT_EQ(m_transport->cryptInForce(), nullptr);
  m_scsi.clearHistory();
  ASSERT_EQ(m_api->getDeviceInfo(m_dev, nullptr, 0x10, &info), COS_OK);
  EXPECT_FALSE(m_scsi.history()[0].frame.enciphered);
}

TEST_F(VeltorDevAPI, ToLoaderWritesOnlyAndUnsupportedOperationsSaySo) {
  // A last argument of 2 is refused before any transfer; 1 writes one FD frame carrying the loader
  // guard, with no read after it.
  EXPECT_EQ(m_api->toLoader(m_dev, nullptr, 0, 0, 2), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_scsi.history().empty());
  EXPECT_EQ(m_api->toLoader(m_dev, nullptr, 0, 0, 1), COS_OK);
  auto h = m_scsi.history();
  ASSERT_EQ(h.size(), 1u);  // no read request follows
  EXPECT_TRUE(h[0].toDevice);
  EXPECT_EQ(h[0].frame.command, 0xFD);
  EXPECT_EQ(h[0].frame.data, kSimLoaderGuard);

  EXPECT_EQ(m_api->clearCOS(m_dev, nullptr), COS_ERR_NOT_SUPPORTED);
  uint8_t out[8];
  uint64_t outLength = sizeof out;
  EXPECT_EQ(m_api->sendCommandEx(m_dev, nullptr, static_cast<_COSAPI_CMDSET_TYPE>(1), out, 1, out, &outLength),
            COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m_api->setUSBSelectiveSuspend(m_dev, nullptr, 300), COS_ERR_NOT_SUPPORTED);
}

TEST_F(VeltorDevAPI, SignatureFollowsTheSizeQueryRule) {
  const uint8_t digest[32] = {0x42};
  uint64_t length = 0;
  // A null signature buffer is a size query: it returns OK and sets the length to 64.
  ASSERT_EQ(m_api->signWithSM2(m_dev, nullptr, digest, sizeof digest, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 64u);
  uint8_t sig[64];
  uint64_t shortLength = 63;
  // A 63-byte buffer is refused as too small and the length is left at 63; a null length pointer
  // is a bad argument.
  EXPECT_EQ(m_api->signWithSM2(m_dev, nullptr, digest, sizeof digest, sig, &shortLength), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(shortLength, 63u);
  EXPECT_EQ(m_api->signWithSM2(m_dev, nullptr, digest, sizeof digest, sig, nullptr), COS_ERR_ARGUMENTBAD);
  // formatDevice is supported here and sends B2 as its last command.
  EXPECT_EQ(m_api->formatDevice(m_dev, nullptr, 0, nullptr, 0), COS_OK);
  EXPECT_EQ(commandsSent().back(), 0xB2);
}

TEST_F(VeltorDevAPI, PureObjectPassesFramesThroughAndReportsNoInformation) {
  MassVeltorR834PureCore core(static_cast<_COSAPI_COSTYPE>(46));
  BaseAPIEx* t = nullptr;
  ASSERT_EQ(core.getBaseAPI(&t), COS_OK);
  std::unique_ptr<BaseAPIEx> transport(t);
  DevAPI* d = nullptr;
  ASSERT_EQ(core.getDevAPI(&d), COS_OK);
  std::unique_ptr<DevAPI> pure(d);
  // The pointer starts at a nonzero value so the check shows that getTestAPI actually wrote null.
  TestAPI* test = reinterpret_cast<TestAPI*>(1);
  EXPECT_EQ(core.getTestAPI(&test), COS_OK);
  EXPECT_EQ(test, nullptr);

  uint32_t mask = 1;
  // The pure object reports an empty mask and refuses any device-information request.
  ASSERT_EQ(pure->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0u);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(pure->getDeviceInfo(m_dev, nullptr, 0x10, &info), COS_ERR_NOT_SUPPORTED);

  const std::vector<uint8_t> a1 = wireData("module/a1_passthrough");
  uint64_t length = 0;
  ASSERT_EQ(pure->sendCommand(m_dev, nullptr, a1.data(), a1.size(), nullptr, &length), COS_OK);
  // With a null reply buffer the length is the whole data-in but its last two bytes: 998.
  EXPECT_EQ(length, 998u);  // the whole data-in but its last two bytes
  // A null frame or a null length pointer each gives BASEAPI_INVALID.
  EXPECT_EQ(pure->sendCommand(m_dev, nullptr, nullptr, 0, nullptr, &length), COS_ERR_BASEAPI_INVALID);
  EXPECT_EQ(pure->sendCommand(m_dev, nullptr, a1.data(), a1.size(), nullptr, nullptr), COS_ERR_BASEAPI_INVALID);
}

TEST(VeltorCores, FactoryMakesTheCoresOfTheMassStorageModuleTypes) {
  // Type 33 gives the full Core and 46 the pure one; the unique_ptr frees each Core, even when a
  // check fails.
  for (uint32_t type : {33u, 46u}) {
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(static_cast<_COSAPI_COSTYPE>(type), &core), COS_OK) << type;
    std::unique_ptr<CommonCore> owned(core);
    if (type == 33) {
      EXPECT_NE(dynamic_cast<MassVeltorR834Core*>(core), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<MassVeltorR834PureCore*>(core), nullptr);
    }
  }
}

}  // namespace
