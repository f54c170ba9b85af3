// Device management of the SKF tokens on their own links, one table over the
// four classes: DevAPI_SKFUKey and DevAPI_SKFUartUKey on the vendor-class USB
// link, DevAPI_SKFKey on the HID key link (channel D0) and DevAPI_SKFSerial
// on the serial module link, the last two made by their Cores. The simulated
// token answers 80 04 with its device-information record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "BaseAPIEx_WBFKey.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "DevAPI_SKFKey.h"
#include "DevAPI_SKFSerial.h"
#include "DevAPI_SKFUKey.h"
#include "DevAPI_SKFUartUKey.h"
#include "SkfTokenFixture.h"

namespace {

const SimBytes kDevInfoApdu = SkfHex("80 04 00 00 00 00 00");

class SkfDeviceManagement : public SkfTokenFixture {
 protected:
  void SetUp() override {
    SkfTokenFixture::SetUp();
    if (HasFatalFailure()) return;
    switch (GetParam()) {
      case SkfLink::UKey: m_ownDev = std::make_unique<DevAPI_SKFUKey>(&m_link); break;
      case SkfLink::UartUKey: m_ownDev = std::make_unique<DevAPI_SKFUartUKey>(&m_link); break;
      default: break;
    }
    m_dev = m_ownDev ? m_ownDev.get() : m_context->instance->devAPI();
    ASSERT_NE(m_dev, nullptr);
    m_token.clearHistory();
  }
  void TearDown() override {
    m_ownDev.reset();
    SkfTokenFixture::TearDown();
  }
  SimBytes record() {
    return m_token.update([](SimSkfToken& t) { return t.state().devInfo; });
  }

  std::unique_ptr<DevAPI> m_ownDev;
  DevAPI* m_dev = nullptr;
};

TEST_P(SkfDeviceManagement, DeviceInformationFromTheRecord) {
  // Bytes 196 to 201 all differ and none is 0, so a neighbour read in place of
  // 198 or 199, or in place of the two zero bytes, shows.
  m_token.update([](SimSkfToken& t) {
    for (size_t i = 196; i < 202; ++i) t.state().devInfo[i] = static_cast<uint8_t>(0xC4 + (i - 196));
    return 0;
  });
  const SimBytes r = record();
  struct Case {
    const char* what;
    uint32_t mask;
    std::function<void(const _COSAPI_DevInfo&)> check;
  } cases[] = {
      {"mask 0 still asks", 0, [](const _COSAPI_DevInfo& i) { EXPECT_EQ(i.deviceValue1, 0u); }},
      {"version: bytes 198, 199, 0, 0", COSAPI_DEVINFO_VERSION,
       [&](const _COSAPI_DevInfo& i) {
         EXPECT_EQ(SimBytes(i.version, i.version + 4), (SimBytes{0xC6, 0xC7, 0x00, 0x00}));
       }},
      {"serial: bytes 164 to 195", COSAPI_DEVINFO_SN,
       [&](const _COSAPI_DevInfo& i) {
         EXPECT_EQ(SimBytes(i.serialNumber, i.serialNumber + 32), SimBytes(r.begin() + 164, r.begin() + 196));
       }},
      {"fixed values", COSAPI_DEVINFO_VALUE1 | COSAPI_DEVINFO_VALUE2 | COSAPI_DEVINFO_ENROLLCOUNT,
       [](const _COSAPI_DevInfo& i) {
         EXPECT_EQ(i.deviceValue1, 10u);
         EXPECT_EQ(i.deviceValue2, 0u);
         EXPECT_EQ(i.enrollCount, 10u);
         EXPECT_EQ(i.enrollCount2, 8u);
       }},
      {"second touch count alone", COSAPI_DEVINFO_ENROLLCOUNT2,
       [](const _COSAPI_DevInfo& i) { EXPECT_EQ(i.enrollCount2, 8u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _COSAPI_DevInfo info{};
    info.deviceValue2 = 77;
    ASSERT_EQ(m_dev->getDeviceInfo(m_handle, nullptr, c.mask, &info), COS_OK);
    c.check(info);
    EXPECT_EQ(apdus(), std::vector<SimBytes>{kDevInfoApdu});
    m_token.clearHistory();
  }

  // A 199-byte record: refused before any field is written.
  m_token.cutNext(r.size() - 199);
  _COSAPI_DevInfo info{};
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(m_dev->getDeviceInfo(m_handle, nullptr, COSAPI_DEVINFO_SN | COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_VALUE1,
                                 &info),
            COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(info.serialNumber[0], 0x5A);
  EXPECT_EQ(info.version[0], 0x5A);
  EXPECT_EQ(info.deviceValue1, 0x5A5A5A5Au);

  // The token's status word is the result.
  m_token.failNext(0x6D00);
  EXPECT_EQ(m_dev->getDeviceInfo(m_handle, nullptr, 0, &info), COS_ERR_COMMAND_INVALID);
  m_token.clearHistory();
  EXPECT_EQ(m_dev->getDeviceInfo(m_handle, nullptr, COSAPI_DEVINFO_TEXT, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(apdus().empty());
}

TEST_P(SkfDeviceManagement, RawCommandWithTheSizeQueryRule) {
  const SimBytes apdu = SkfHex("80 04 00 00 00 00 00");
  const SimBytes in = GetParam() == SkfLink::UartUKey ? rawOf(apdu) : apdu;
  uint64_t length = 0;
  ASSERT_EQ(m_dev->sendCommand(m_handle, nullptr, in.data(), in.size(), nullptr, &length), COS_OK);
  const SimSkfRecord sent = m_token.history().back();
  EXPECT_EQ(sent.wire, wireOf(apdu));  // the serial link carries it as a module frame's body
  const SimBytes want = GetParam() == SkfLink::UartUKey ? rawOf(sent.response) : sent.response;
  EXPECT_EQ(length, want.size());

  SimBytes out(want.size() - 1, 0);
  uint64_t shortLength = out.size();
  EXPECT_EQ(m_dev->sendCommand(m_handle, nullptr, in.data(), in.size(), out.data(), &shortLength),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(shortLength, want.size() - 1);

  out.resize(want.size() + 4);
  length = out.size();
  ASSERT_EQ(m_dev->sendCommand(m_handle, nullptr, in.data(), in.size(), out.data(), &length), COS_OK);
  out.resize(length);
  EXPECT_EQ(out, want);
}

INSTANTIATE_TEST_SUITE_P(Links, SkfDeviceManagement,
                         testing::Values(SkfLink::UKey, SkfLink::UartUKey, SkfLink::Hid, SkfLink::Serial),
                         SkfLinkName);

}  // namespace
