// Disk loader link: the vendor command blocks of loader commands, the payload
// as data-out, the reply length of a read, and what the link refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "BaseAPIEx_SimpleDisk.h"
#include "CmdProtocal_SimpleDisk.h"
#include "CmdSet_SModule.h"
#include "CmdSet_Yaxt.h"
#include "COSCommon.h"
#include "ScriptedTransport.h"

namespace {

using kosim::Bytes;

// Frames the set with no crypt record and no frame parameters into a 256-byte buffer. Any error
// returns an empty vector, so a comparison with the expected bytes fails instead of reading a
// partial frame.
Bytes wrap(const CmdSet& set) {
  CmdProtocal_SimpleDisk framing;
  uint8_t out[256];
  uint64_t length = sizeof out;
  if (framing.wrapCmd(nullptr, nullptr, &set, out, &length) != COS_OK) return {};
  return Bytes(out, out + length);
}

struct SimpleDiskLink : ::testing::Test {
  kosim::ScriptedTransport dev;
  BaseAPIEx_SimpleDisk link;
  // Each test connects the scripted transport first, and dev.handle() is the device the link
  // writes to and reads from.
  void SetUp() override { ASSERT_EQ(dev.connect(), DEVIO_OK); }
};

TEST_F(SimpleDiskLink, CommandWithPayloadAndNoParametersUsesTheShortBlock) {
  Bytes payload(16);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0xA0 + i);
  // The bare block for 0xC5 has no parameters, and its leading 2 counts the two block bytes after
  // it. The 16 payload bytes follow directly, so 3 + 16 gives the 19 bytes checked below.
  Bytes expected = {0x02, 0xFC, 0xC5};
  expected.insert(expected.end(), payload.begin(), payload.end());
  dev.expect(expected);

  CmdSet_Yaxt set;
  ASSERT_EQ(set.compose(0xC5, nullptr, 0, payload.data(), payload.size()), COS_OK);
  ProtocalParam_SimpleDisk params;
  EXPECT_EQ(link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, &set), COS_OK);
  EXPECT_TRUE(dev.done());
  EXPECT_TRUE(dev.errors().empty());
  ASSERT_EQ(dev.calls().size(), 1u);
  EXPECT_EQ(dev.calls()[0].written.size(), 19u);
  // A send with a payload is a single write call. The transport records it with mode 1, while the
  // reads in later tests record mode 2.
  EXPECT_EQ(dev.calls()[0].mode, 1u);
}

TEST_F(SimpleDiskLink, ParametersFillASixteenByteBlock) {
  const uint8_t params2[] = {0x04, 0x00};
  // With parameters the leading byte becomes 0x10 and the block after it is zero-padded to 16
  // bytes, so 1 + 16 = 17 bytes go out.
  Bytes expected = {0x10, 0xFC, 0xC0, 0x04, 0x00};
  expected.resize(17, 0x00);
  dev.expect(expected);

  CmdSet_Yaxt set;
  ASSERT_EQ(set.compose(0xC0, params2, sizeof params2, nullptr, 0), COS_OK);
  ProtocalParam_SimpleDisk params;
  EXPECT_EQ(link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, &set), COS_OK);
  EXPECT_TRUE(dev.done());
  EXPECT_TRUE(dev.errors().empty());
}

TEST(SimpleDiskFraming, ParameterLengthLimitOfTheBlock) {
  uint8_t p[15];
  for (size_t i = 0; i < sizeof p; ++i) p[i] = static_cast<uint8_t>(i + 1);

  CmdSet_Yaxt fits;
  fits.compose(0xC1, p, 14, nullptr, 0);
  // Fourteen parameters are the most that fit. 0x10, 0xFC, the command byte and 14 parameters fill
  // the 17 bytes exactly, so no padding is added.
  Bytes expected = {0x10, 0xFC, 0xC1};
  expected.insert(expected.end(), p, p + 14);
  EXPECT_EQ(wrap(fits), expected);

  // A parameter pointer with length 0 counts as no parameters.
  CmdSet_Yaxt none;
  none.compose(0xC1, p, 0, nullptr, 0);
  EXPECT_EQ(wrap(none), (Bytes{0x02, 0xFC, 0xC1}));

  CmdSet_Yaxt tooLong;
  // Fifteen parameters are one more than the 16-byte block can hold after 0xFC and the command
  // byte.
  tooLong.compose(0xC1, p, 15, nullptr, 0);
  CmdProtocal_SimpleDisk framing;
  uint8_t out[64];
  uint64_t length = sizeof out;
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &tooLong, out, &length), COS_ERR_DATA_LEN_ERROR);
  // On refusal the caller's length is left as it was; it is not set to a needed size.
  EXPECT_EQ(length, sizeof out);
}

TEST_F(SimpleDiskLink, TooLongParametersSendNothing) {
  uint8_t p[15] = {};
  CmdSet_Yaxt set;
  set.compose(0xC1, p, sizeof p, nullptr, 0);
  ProtocalParam_SimpleDisk params(4);
  EXPECT_EQ(link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, &set), COS_ERR_DATA_LEN_ERROR);
  EXPECT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &params, &set), COS_ERR_DATA_LEN_ERROR);
  // The length check runs before any transport call, for the write and the read alike.
  EXPECT_TRUE(dev.calls().empty());
}

TEST_F(SimpleDiskLink, ReadAsksForTheReplyLengthAndKeepsTheDataIn) {
  dev.reply({0x11, 0x22, 0x33, 0x44});
  _cosDeviceContext ctx{};
  ctx.mode = 1;
  ctx.timeoutValid = 1;
  // The timeout values in ctx reach the transport call. ctx.mode is 1, yet the read is recorded
  // with mode 2.
  ctx.timeout = 2500;
  CmdSet_Yaxt set;
  ASSERT_EQ(set.compose(0xC2, nullptr, 0, nullptr, 0), COS_OK);
  ASSERT_EQ(set.resetInData(), COS_OK);
  ProtocalParam_SimpleDisk params(4);
  EXPECT_EQ(link.sendInput(dev.handle(), &ctx, nullptr, nullptr, &params, &set), COS_OK);

  auto calls = dev.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mode, 2u);
  // The read asks the transport for exactly the reply length held in the parameters, 4 here.
  EXPECT_EQ(calls[0].replyCapacity, 4u);
  EXPECT_TRUE(calls[0].timeoutValid);
  EXPECT_EQ(calls[0].timeout, 2500u);
  EXPECT_EQ(ctx.mode, 1u);  // the caller's context is not changed
  // The four reply bytes land in m_inData as they came, with nothing stripped.
  ASSERT_EQ(set.m_length, 4u);
  EXPECT_EQ(Bytes(set.m_inData, set.m_inData + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  // The read request itself is the bare block.
  EXPECT_EQ(wrap(set), (Bytes{0x02, 0xFC, 0xC2}));
}

TEST_F(SimpleDiskLink, RefusedArgumentsSendNothing) {
  CmdSet_Yaxt set;
  set.compose(0xC2, nullptr, 0, nullptr, 0);
  set.resetInData();
  CmdSet_SModule other;
  other.compose(0x01, nullptr, 0);
  other.resetInData();
  ProtocalParam_SimpleDisk params(4);
  // This reply length is one byte past the set's receive buffer and is refused before sending.
  ProtocalParam_SimpleDisk tooLong(CmdSet::kReplyBufferSize + 1);

  // Each call runs while the array is built, so all eight refusals happen before the loop and
  // before the transport check. sendCommand is refused by this link whatever its arguments.
  struct Case {
    const char* what;
    uint32_t got;
    uint32_t want;
  } cases[] = {
      {"output without set", link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, nullptr),
       COS_ERR_ARGUMENTBAD},
      {"output without parameters", link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, nullptr, &set),
       COS_ERR_ARGUMENTBAD},
      {"input without set", link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &params, nullptr),
       COS_ERR_ARGUMENTBAD},
      {"input without parameters", link.sendInput(dev.handle(), nullptr, nullptr, nullptr, nullptr, &set),
       COS_ERR_ARGUMENTBAD},
      {"reply beyond the receive buffer", link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &tooLong, &set),
       COS_ERR_ARGUMENTBAD},
      {"other set name", link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, &other),
       COS_ERR_CMDSET_NOT_SUPPORT},
      {"command of the link", link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, &set, &set),
       COS_ERR_NOT_SUPPORTED},
      {"command without anything", link.sendCommand(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
       COS_ERR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_TRUE(dev.calls().empty());
}

TEST_F(SimpleDiskLink, TransportFailuresAreConvertedAndNotRetried) {
  // Two failures are queued and consumed one per call, in order. The read gets the timeout and the
  // write gets the communication failure, and two recorded calls show that neither was retried.
  dev.fail(DEVIO_ERR_TIMEOUT).fail(DEVIO_ERR_COMMUNICATE_FAIL);
  CmdSet_Yaxt set;
  set.compose(0xC2, nullptr, 0, nullptr, 0);
  set.resetInData();
  ProtocalParam_SimpleDisk params(4);
  EXPECT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &params, &set), COS_ERR_DEV_TIMEOUT);
  EXPECT_EQ(link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, &set), COS_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(dev.calls().size(), 2u);
}

TEST(SimpleDiskFraming, SizeQueryShortBufferAndUnwrap) {
  CmdProtocal_SimpleDisk framing;
  uint8_t payload[5] = {1, 2, 3, 4, 5};
  CmdSet_Yaxt set;
  set.compose(0xC5, nullptr, 0, payload, sizeof payload);
  // A null output buffer makes wrapCmd report the size it needs: 3 block bytes plus 5 payload
  // bytes is 8.
  uint64_t length = 0;
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &set, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 8u);
  uint8_t out[7];
  length = sizeof out;
  // Seven bytes is one short of the 8 needed.
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &set, out, &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &set, out, nullptr), COS_ERR_ARGUMENTBAD);
  // A payload length without payload (the set's own check bypassed).
  set.m_payload = nullptr;
  length = sizeof out;
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &set, out, &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, nullptr, out, &length), COS_ERR_ARGUMENTBAD);

  CmdSet_Yaxt reply;
  ASSERT_EQ(reply.resetInData(), COS_OK);
  // Unwrapping copies the 3 raw bytes into the set, because this link has no reply frame to strip.
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, payload, 3, &reply), COS_OK);
  EXPECT_EQ(reply.m_length, 3u);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, nullptr, 3, &reply), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, payload, 3, nullptr), COS_ERR_ARGUMENTBAD);
}

}  // namespace
