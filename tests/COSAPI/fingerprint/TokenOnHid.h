// A fingerprint token or key behind HID reports on an emulated USB bus: the
// simulated token (SimFpToken) answers, the object under test is made by its
// Core on the Core's own transport, and every report goes through libusb.
#ifndef KO_TESTS_TOKENONHID_H
#define KO_TESTS_TOKENONHID_H

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "COSCommon.h"
#include "DeviceIo.h"
#include "FPAPI_TokenBase.h"
#include "SimFpToken.h"
#include "SimHidDevice.h"
#include "SimUsbTestbed.h"
#include "USBWBF_VendorId.h"

namespace tokentest {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const char* text) { return SimFromHex(text).value(); }
inline _COSAPI_FPRecord index(uint64_t i) { return _COSAPI_FPRecord{COSAPI_FP_INDEX, i, 0}; }

/* Core: the family's Core; Api: the fingerprint class it must make. */
template <class Core, class Api>
class TokenOnHid : public testing::Test {
 protected:
  /* `channel`: the reports' channel byte; the Core is made from `coreArgs`. */
  template <class... CoreArgs>
  explicit TokenOnHid(uint8_t channel, CoreArgs... coreArgs) : core(coreArgs...), m_channel(channel) {}

  void SetUp() override {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    SimHidReportFormat format;
    format.channelByte = m_channel;
    device = std::make_unique<SimHidDevice>(bed.testbed(), SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, 0x0F21, 1, 12),
                                            format, token.handler());
    ASSERT_TRUE(device->ok()) << device->error();
    _DEV_ENUM_ELEMENT record{};
    record.devType = static_cast<_DEV_DEVTYPE>(35);  // the HID transport
    std::snprintf(record.path, sizeof record.path, "%s", device->path().c_str());
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);
    BaseAPIEx* t = nullptr;
    ASSERT_EQ(core.getBaseAPI(&t), COS_OK);
    transport.reset(static_cast<BaseAPIEx_HIDKey*>(t));
    FPAPI* f = nullptr;
    ASSERT_EQ(core.getFPAPI(&f), COS_OK);
    made.reset(f);
    fp = dynamic_cast<Api*>(f);
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fp->transport(), t);  // the Core's own transport
  }
  void TearDown() override {
    made.reset();
    transport.reset();
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
  }

  void set(const char* key, const std::string& value) {
    std::string error;
    ASSERT_TRUE(token.set(key, value, &error)) << error;
  }
  /* The APDUs the token received since the last call. */
  std::vector<Bytes> sent() {
    auto out = token.apdus();
    token.clearApdus();
    return out;
  }
  /* The first bytes of the first report the host wrote: tag and channel. */
  Bytes firstReportHead() const {
    const auto reports = device->reports();
    if (reports.empty() || reports[0].size() < 5) return {};
    return Bytes(reports[0].begin(), reports[0].begin() + 5);
  }

  SimUsbTestbed bed;
  SimFpToken token;
  std::unique_ptr<SimHidDevice> device;
  void* dev = nullptr;
  Core core;
  std::unique_ptr<BaseAPIEx_HIDKey> transport;
  std::unique_ptr<FPAPI> made;
  Api* fp = nullptr;

 private:
  uint8_t m_channel;
};

}  // namespace tokentest

#endif
