// The match-on-card fingerprint object on HID reports, against a scripted
// device: the reports it writes are joined and the reports it reads are cut
// with the simulator's own report codec.
#include <gtest/gtest.h>

#include <functional>

#include "BaseAPIEx_HIDKey.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "FPAPI_HIDMOCFPModule.h"
#include "MocTestFrames.h"
#include "ScriptedTransport.h"
#include "SimHidReports.h"

namespace {
using moctest::Bytes;
using moctest::frame;
using moctest::hex;
using moctest::index;

class HidMoc : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(dev.connect(), DEVIO_OK);
  }
  void TearDown() override {
    if (!dev.errors().empty()) ADD_FAILURE() << dev.errors().front();
  }

  /* One exchange: the module must receive `command data` (one report) and
   * answers `status reply` in its reports, then the trailing report. */
  void step(uint8_t command, const Bytes& data, uint8_t status, const Bytes& reply = {}) {
    const Bytes want = frame(command, data);
    dev.expectThat(
        [want](const Bytes& report) {
          SimHidReports::Joiner joiner{SimHidReportFormat{}};
          auto message = joiner.take(report);
          return message && *message == want;
        },
        "the report of " + kosim::toHex(want));
    for (const auto& report : SimHidReports::deviceReports(SimHidReportFormat{}, frame(status, reply)))
      dev.reply(report);
    dev.reply(Bytes(64, 0));  // read and dropped
  }
  void* h() { return dev.handle(); }

  kosim::ScriptedTransport dev;
  BaseAPIEx_HIDKey transport;
  FPAPI_HIDMOCFPModule fp{&transport};
};

// The caller's per-call time-out (123 ms here) is never a report's.
TEST_F(HidMoc, ReportTimeOutsFollowTheOperation) {
  _cosDeviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 123;
  _COSAPI_EnrollFPMessage enrol{index(5), 6, 0, 0, 0};
  _COSAPI_VerifyFPResult result{};
  uint64_t count = 0, length = 0;

  struct Row {
    const char* what;
    std::function<void()> script;
    std::function<uint32_t()> call;
    uint64_t timeout;  // of every report; 0: none of its own, so the link's bound on the exchange
  } rows[] = {
      {"enrol", [&] { step(0x31, hex("00 05 06 00 00"), 0x00); }, [&] { return fp.enrollFP(h(), &ctx, &enrol); },
       0},
      {"enrolment poll", [&] { step(0xF1, {}, 0x00); },
       [&] { return fp.getEnrollFPState(h(), &ctx, nullptr, nullptr); }, 0},
      {"verification poll", [&] { step(0xF1, {}, 0x00, hex("00 05 00 50")); },
       [&] { return fp.getVerifyFPState(h(), &ctx, nullptr, &result, &count); }, 900},
      {"abort", [&] { step(0xF2, {}, 0x00); }, [&] { return fp.abortFP(h(), &ctx); }, 1000},
      {"calibration", [&] { step(0x40, {}, 0x00); }, [&] { return fp.calibrateFP(h(), &ctx); }, 0},
      {"slot list", [&] { step(0x1F, {}, 0x00, Bytes(32, 0)); },
       [&] { return fp.getFPList(h(), &ctx, nullptr, &count); }, 0},
      {"image", [&] { step(0x43, {}, 0x00, hex("01 02 03")); },
       [&] { return fp.getSensorImage(h(), &ctx, 0, nullptr, &length); }, 0},
  };
  for (const auto& r : rows) {
    dev.clear();
    r.script();
    EXPECT_EQ(r.call(), COS_OK) << r.what;
    EXPECT_TRUE(dev.done()) << r.what;
    for (const auto& c : dev.calls()) {
      EXPECT_TRUE(c.timeoutValid) << r.what;
      if (r.timeout != 0) {
        EXPECT_EQ(c.timeout, r.timeout) << r.what;
      } else {
        EXPECT_GT(c.timeout, 10000u) << r.what;
      }
    }
  }
  // Without a caller's time-out the bound of the exchange applies.
  dev.clear();
  step(0xF1, {}, 0xE0);
  EXPECT_EQ(fp.getEnrollFPState(h(), nullptr, nullptr, nullptr), COS_ERR_DEV_WAITING);
  for (const auto& c : dev.calls()) EXPECT_LE(c.timeout, BaseAPIEx_HIDKey::kExchangeTimeoutMs);
}

TEST_F(HidMoc, LinkRulesOfTheHidModule) {
  // The slot list needs 32 bytes; the reply spans several reports.
  uint64_t count = 0;
  step(0x1F, {}, 0x00, Bytes(31, 0xFF));
  EXPECT_EQ(fp.getFPList(h(), nullptr, nullptr, &count), COS_ERR_RECEIVE_DATA_INVALID);
  Bytes bitmap(40, 0x00);
  bitmap[1] = 0x01;
  bitmap[35] = 0xFF;
  step(0x1F, {}, 0x00, bitmap);
  _COSAPI_FPRecord records[8];
  count = 8;
  EXPECT_EQ(fp.getFPList(h(), nullptr, records, &count), COS_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(records[0].value, 8u);

  // List verification with the module's feature only.
  _COSAPI_FPRecord list[] = {index(2)};
  _COSAPI_VerifyFPMessage byList{};
  byList.kind = COSAPI_VERIFY_LIST;
  byList.list = {list, 1};
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &byList), COS_ERR_NOT_SUPPORTED);
  COSFeature_FPModule feature;
  feature.m_verify_list = true;
  transport.setFeature(&feature);
  step(0x33, hex("02"), 0x00);
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &byList), COS_OK);
  EXPECT_TRUE(dev.done());

  // No chunked image, no second list; records are compared on the host.
  dev.clear();
  uint64_t length = 0;
  EXPECT_EQ(fp.getSensorImage(h(), nullptr, 3, nullptr, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(fp.getFPListBios(h(), nullptr, records, &count), COS_ERR_NOT_SUPPORTED);
  _COSAPI_FPRecord a = index(3), b = index(3), c = index(4);
  EXPECT_EQ(fp.isFPRecordsEqual(h(), nullptr, &a, &b), COS_OK);
  EXPECT_NE(fp.isFPRecordsEqual(h(), nullptr, &a, &c), COS_OK);
  EXPECT_TRUE(dev.calls().empty());
}

}  // namespace
