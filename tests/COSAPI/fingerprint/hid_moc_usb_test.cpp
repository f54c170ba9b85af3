// The HID match-on-card module's fingerprint object against the simulated
// module behind HID reports on an emulated USB bus: the service's road and an
// aborted capture, with every report going through libusb.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "BaseAPIEx_HIDKey.h"
#include "COSCommon.h"
#include "DeviceIo.h"
#include "FPAPI_HIDMOCFPModule.h"
#include "HIDMOCFPModuleCore.h"
#include "MocScenario.h"
#include "SimFpModule.h"
#include "SimHidDevice.h"
#include "SimUsbTestbed.h"
#include "USBWBF_VendorId.h"

namespace {

constexpr _DEV_DEVTYPE kDevType = static_cast<_DEV_DEVTYPE>(35);
constexpr uint16_t kPid = 0x0F04;

SimModuleConfig moduleConfig() {
  SimModuleConfig config;
  std::string error;
  EXPECT_TRUE(config.set("finger.capacity", "256", &error)) << error;  // a 32-byte slot bitmap
  return config;
}

class HidMocOnUsb : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    device = std::make_unique<SimHidDevice>(bed.testbed(), SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, kPid, 1, 11),
                                            SimHidReportFormat{}, SimHidDevice::moduleHandler(&module));
    ASSERT_TRUE(device->ok()) << device->error();
    _DEV_ENUM_ELEMENT record{};
    record.devType = kDevType;
    std::snprintf(record.path, sizeof record.path, "%s", device->path().c_str());
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);
    FPAPI* f = nullptr;
    ASSERT_EQ(core.getFPAPI(&f), COS_OK);
    made.reset(f);
    ASSERT_NE(dynamic_cast<FPAPI_HIDMOCFPModule*>(f), nullptr);
  }
  void TearDown() override {
    made.reset();
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
  }
  void touches(const char* script) {
    module.update([script](SimFpModule& m) {
      m.fingers().addTouches(script);
      return 0;
    });
  }

  SimUsbTestbed bed;
  SimFpModule module{moduleConfig()};
  std::unique_ptr<SimHidDevice> device;
  void* dev = nullptr;
  BaseAPIEx_HIDKey transport;
  FPAPI_HIDMOCFPModule fp{&transport};
  HIDMOCFPModuleCore core{static_cast<_COSAPI_COSTYPE>(36)};
  std::unique_ptr<FPAPI> made;  // the Core's, on the Core's own transport
};

TEST_F(HidMocOnUsb, EnrolListVerifyAndDelete) {
  moctest::enrolListVerifyDelete(fp, dev, 130, [this](const char* script) { touches(script); });
}

// The link's own per-report time-out holds, not the caller's: with the
// service's 3000 ms per-call context, an enrolment poll that the module
// answers only after 4 s (it waits for the image) is read.
TEST_F(HidMocOnUsb, ACallersTimeOutDoesNotCutTheWaitForAnImage) {
  _cosDeviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 3000;
  _COSAPI_EnrollFPMessage enrol{{COSAPI_FP_INDEX, 1, 0}, 3, 0, 0, 0};
  ASSERT_EQ(fp.enrollFP(dev, &ctx, &enrol), COS_OK);
  touches("good");
  SimHidDevice::Faults slow;
  slow.replyDelayMs = 4000;
  device->setFaults(slow);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fp.getEnrollFPState(dev, &ctx, nullptr, nullptr), COS_ERR_DEV_FP_GOOD_FINGER);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  device->setFaults(SimHidDevice::Faults{});
  EXPECT_EQ(fp.abortFP(dev, &ctx), COS_OK);
}

TEST_F(HidMocOnUsb, AnAbortEndsARunningCaptureAndCalibrationIsOffered) {
  _COSAPI_EnrollFPMessage enrol{{COSAPI_FP_INDEX, 1, 0}, 3, 0, 0, 0};
  ASSERT_EQ(fp.enrollFP(dev, nullptr, &enrol), COS_OK);
  EXPECT_EQ(fp.getEnrollFPState(dev, nullptr, nullptr, nullptr), COS_ERR_DEV_WAITING);
  EXPECT_EQ(fp.abortFP(dev, nullptr), COS_OK);
  EXPECT_EQ(fp.getEnrollFPState(dev, nullptr, nullptr, nullptr), COS_ERR_DEV_OP_CANCEL);
  EXPECT_EQ(fp.calibrateFP(dev, nullptr), COS_OK);
}

}  // namespace
