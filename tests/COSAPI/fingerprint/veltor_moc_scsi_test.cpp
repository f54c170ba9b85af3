// The mass-storage match-on-card module's fingerprint object, made by its
// Core, against the simulated module behind an emulated SCSI disk: the
// service's road, a state poll asked again after CRC-error answers, and a
// sensor image in chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BaseAPIEx_VeltorModule.h"
#include "COSCommon.h"
#include "DeviceIo.h"
#include "FPAPI_VeltorModule.h"
#include "MassVeltorR834Core.h"
#include "MocScenario.h"
#include "SimCommandTable.h"
#include "SimFpModule.h"
#include "SimScsiDisk.h"
#include "SimVendorScsi.h"

namespace {

constexpr _COSAPI_COSTYPE kType = static_cast<_COSAPI_COSTYPE>(33);

SimModuleConfig moduleConfig() {
  SimModuleConfig config;
  std::string error;
  EXPECT_TRUE(config.set("finger.capacity", "256", &error)) << error;  // a 32-byte slot bitmap
  return config;
}

class VeltorMocOnScsi : public testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload && std::strstr(preload, "libumockdev-preload")) << "run under umockdev-wrapper";
    bed = umockdev_testbed_new();
    disk = std::make_unique<SimScsiDisk>(bed, SimScsiDiskLayout{}, &scsi);
    ASSERT_TRUE(disk->ok()) << disk->error();
    _DEV_ENUM_ELEMENT record{};
    record.devType = static_cast<_DEV_DEVTYPE>(33);
    std::strcpy(record.path, "/dev/sda");
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);
    BaseAPIEx* t = nullptr;
    ASSERT_EQ(core.getBaseAPI(&t), COS_OK);
    transport.reset(t);
    FPAPI* f = nullptr;
    ASSERT_EQ(core.getFPAPI(&f), COS_OK);
    fp.reset(f);
    ASSERT_NE(dynamic_cast<FPAPI_VeltorModule*>(f), nullptr);
  }
  void TearDown() override {
    fp.reset();
    transport.reset();
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
    disk.reset();
    if (bed) g_object_unref(bed);
  }
  void touches(const char* script) {
    module.update([script](SimFpModule& m) {
      m.fingers().addTouches(script);
      return 0;
    });
  }

  UMockdevTestbed* bed = nullptr;
  SimFpModule module{moduleConfig()};
  SimVendorScsi scsi{&module};
  std::unique_ptr<SimScsiDisk> disk;
  void* dev = nullptr;
  MassVeltorR834Core core{kType};
  std::unique_ptr<BaseAPIEx> transport;
  std::unique_ptr<FPAPI> fp;
};

TEST_F(VeltorMocOnScsi, EnrolListVerifyAndDelete) {
  moctest::enrolListVerifyDelete(*fp, dev, 37, [this](const char* script) { touches(script); });
}

TEST_F(VeltorMocOnScsi, StatePollIsAskedAgainAfterCrcErrors) {
  // The module answers the next two polls "CRC error", then as usual.
  auto crcAnswers = std::make_shared<std::atomic<int>>(2);
  module.update([crcAnswers](SimFpModule& m) {
    const SimCommandHandler* found = m.commands().find(0xF1);
    if (found == nullptr) return 1;
    SimCommandHandler original = *found;
    m.commands().set(0xF1, [original, crcAnswers](SimFpModule& mod, const SimRequest& request) {
      if (crcAnswers->fetch_sub(1) > 0) return SimReply{0xFF, {}, false};
      return original(mod, request);
    });
    return 0;
  });
  _COSAPI_EnrollFPMessage enrol{{COSAPI_FP_INDEX, 3, 0}, 3, 0, 0, 0};
  ASSERT_EQ(fp->enrollFP(dev, nullptr, &enrol), COS_OK);
  scsi.clearHistory();
  EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, nullptr), COS_ERR_DEV_WAITING);
  unsigned polls = 0;
  for (const auto& c : scsi.history())
    if (c.toDevice && c.frame.frameOk && c.frame.command == 0xF1) ++polls;
  EXPECT_EQ(polls, 3u);
}

TEST_F(VeltorMocOnScsi, SensorImageInChunks) {
  // Each command is answered within its own SG_IO call: the record is
  // complete when the library's call returns.
  moctest::chunkedImageTransfers(*fp, dev, module, [this](size_t) {
    std::vector<uint8_t> seen;
    for (const auto& c : scsi.history())
      if (c.toDevice && c.frame.frameOk) seen.push_back(c.frame.command);
    scsi.clearHistory();
    return seen;
  });
}

}  // namespace
