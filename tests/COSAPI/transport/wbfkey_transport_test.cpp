// The WBF key transport over a scripted device: what goes to the transport
// layer, how its codes come back, and the pause after a successful send.
#include <gtest/gtest.h>

#include <chrono>

#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_WBFKey.h"
#include "ScriptedTransport.h"
#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"
#include "TestWireData.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Takes the parsed bytes with value(), so every hex literal passed here has to parse; the tests do
// not check for a failed parse.
SimBytes hex(const char* text) { return SimFromHex(text).value(); }
// Recorded wire bytes of the wrapped A1 request; every exact expectation below matches the written
// request against them, so a change in how compose(0xA1) is framed breaks those exchanges.
const SimBytes kA1Wire = wireData("module/a1_wrapped");
// Frames the body as a module reply, then wraps it as the transport delivers it; both results are
// dereferenced unchecked. The first body byte becomes the return byte and the rest the data: "00
// 11 22" gives return byte 0x00 and length 2.
SimBytes replyOf(const char* body) { return *SimKrvnWrapper::wrap(*SimModuleFrame::build(hex(body))); }

// Each test starts with a registered and connected scripted device, an A1 request without payload
// and an emptied reply set.
class WbfTransport : public testing::Test {
 protected:
  void SetUp() override {
    // Status registration has to come before connect; a failing ASSERT in SetUp ends the test
    // before its body runs.
    ASSERT_EQ(m_dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(m_dev.connect(), DEVIO_OK);
    m_a1.compose(0xA1, nullptr, 0);
    // Clears the reply so every field checked afterwards comes from the exchange under test.
    m_reply.resetInData();
  }

  kosim::ScriptedTransport m_dev;
  ProtocalParam_WBFKey m_params;
  CmdSet_SModule m_a1, m_reply;
};
}  // namespace

// A full command is one transport call in mode 0 that both writes and reads, carrying the caller's
// timeout through unchanged.
TEST_F(WbfTransport, SendCommandIsOneExchangeWithTheCallersContext) {
  m_dev.expect(kA1Wire).reply(replyOf("00 11 22"));
  BaseAPIEx_WBFKey link;
  _cosDeviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 750;
  ASSERT_EQ(link.sendCommand(m_dev.handle(), &ctx, nullptr, nullptr, &m_params, &m_a1, &m_reply), COS_OK);
  EXPECT_EQ(m_reply.m_returnByte, 0x00);
  EXPECT_EQ(m_reply.m_length, 2u);
  auto calls = m_dev.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].wrote && calls[0].read);
  EXPECT_EQ(calls[0].mode, 0u);
  EXPECT_TRUE(calls[0].timeoutValid);
  EXPECT_EQ(calls[0].timeout, 750u);
  // The reply buffer offered to the transport is 102400 bytes for this request with no payload.
  EXPECT_EQ(calls[0].replyCapacity, 102400u);
  // done() confirms that the scripted expectation was used up, so the request matched kA1Wire.
  EXPECT_TRUE(m_dev.done());
}

// Split exchange: sendOutput only writes (mode 1) and sendInput only reads (mode 2), as two
// separate transport calls.
TEST_F(WbfTransport, OutputAndInputHalves) {
  m_dev.expect(kA1Wire).reply(replyOf("E4"));
  BaseAPIEx_WBFKey link;
  ASSERT_EQ(link.sendOutput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_a1), COS_OK);
  _cosDeviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 5000;  // the read ignores it
  ASSERT_EQ(link.sendInput(m_dev.handle(), &ctx, nullptr, nullptr, &m_params, &m_reply), COS_OK);
  EXPECT_EQ(m_reply.m_returnByte, 0xE4);
  auto calls = m_dev.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].mode, 1u);
  EXPECT_FALSE(calls[0].read);
  EXPECT_EQ(calls[1].mode, 2u);
  EXPECT_FALSE(calls[1].wrote);
  EXPECT_TRUE(calls[1].timeoutValid);
  // The read goes out with timeout 16 and the valid flag set, although the context asked for 5000.
  EXPECT_EQ(calls[1].timeout, 16u);
}

// Transport failure codes are translated one to one into library codes, while framing failures
// have their own code.
TEST_F(WbfTransport, TransportCodesAreConvertedFramingCodesAreNot) {
  BaseAPIEx_WBFKey link;
  struct Case {
    uint32_t transport;
    uint32_t library;
  } cases[] = {
      {DEVIO_ERR_TIMEOUT, COS_ERR_DEV_TIMEOUT},
      {DEVIO_ERR_UNKOWN, COS_ERR_UNKOWN},
      {DEVIO_ERR_CALL_NOT_SUPPORTED, COS_ERR_NOT_SUPPORTED},
      {DEVIO_ERR_PERMISSION_INVALID, COS_ERR_PERMISSION_INVALID},
  };
  for (const auto& c : cases) {
    // clear() drops the previous script and call record, so each case sees exactly one failing
    // call.
    m_dev.clear();
    m_dev.expectAny().fail(c.transport);
    EXPECT_EQ(link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_a1, &m_reply), c.library);
  }
  m_dev.clear();
  // The transport succeeds, so the error comes from checking the reply frame.
  m_dev.expectAny().reply(hex("4B 52 56 4E C0 00 0B EF 01 FF FF 00 00 00 01 01 00 00"));  // wrong CRC
  EXPECT_EQ(link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_a1, &m_reply),
            COS_ERR_RECEIVE_DATA_INVALID);
  // Nothing is sent when the request cannot be framed.
  m_dev.clear();
  // With null protocol parameters the request cannot be framed: ARGUMENTBAD is returned before any
  // transport call, which is why the call list stays empty.
  EXPECT_EQ(link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, nullptr, &m_a1, &m_reply),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_dev.calls().empty());
}

TEST_F(WbfTransport, PauseFollowsOnlyASuccess) {
  // The constructor argument is the pause in milliseconds after a successful exchange, read back
  // by getDelay.
  BaseAPIEx_WBFKey link(20);
  EXPECT_EQ(link.getDelay(), 20u);
  m_dev.expect(kA1Wire).reply(replyOf("00"));
  auto t0 = Clock::now();
  ASSERT_EQ(link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_a1, &m_reply), COS_OK);
  // At least 20 ms measured around sendCommand shows the pause happens inside the call.
  EXPECT_GE(Clock::now() - t0, milliseconds(20));

  // With 600 ms, sendOutput and sendInput each pause on success, so two successes add up to at
  // least 1200 ms from t0.
  BaseAPIEx_WBFKey slow(600);
  m_dev.expect(kA1Wire).reply(replyOf("00"));
  t0 = Clock::now();
  ASSERT_EQ(slow.sendOutput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_a1), COS_OK);
  EXPECT_GE(Clock::now() - t0, milliseconds(600));
  ASSERT_EQ(slow.sendInput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_reply), COS_OK);
  EXPECT_GE(Clock::now() - t0, milliseconds(1200));

  // A reply too short to pass the frame check.
  m_dev.expectAny().reply(hex("4B 52 56 4E C1 00 00"));
  t0 = Clock::now();
  EXPECT_EQ(slow.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_a1, &m_reply),
            COS_ERR_RECEIVE_DATA_INVALID);
  m_dev.expectAny().fail(DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(slow.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_a1, &m_reply),
            COS_ERR_COMMUNICATE_FAIL);
  // Both failures together finish within 600 ms, and a single pause would already take 600 ms, so
  // neither failed call paused.
  EXPECT_LT(Clock::now() - t0, milliseconds(600));  // neither failure paused
}

// A new link has no cipher in force and no feature.
TEST_F(WbfTransport, SessionRecordStartsUnkeyed) {
  BaseAPIEx_WBFKey link;
  EXPECT_EQ(link.cryptInForce(), nullptr);
  EXPECT_EQ(link.getFeature(), nullptr);
  const SimBytes key = hex("0123456789ABCDEFFEDCBA9876543210");
  ASSERT_EQ(link.session().setIV(key.data(), 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
  // An IV alone does not put a cipher in force; only the later setKey does.
  EXPECT_EQ(link.cryptInForce(), nullptr);
  ASSERT_EQ(link.session().setKey(key.data(), 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
  EXPECT_NE(link.cryptInForce(), nullptr);
}
