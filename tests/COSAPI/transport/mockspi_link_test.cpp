// The USB-to-SPI bridge link: command forms out, status byte and data back,
// against a scripted bridge behind the dispatch.
#include <gtest/gtest.h>

#include <vector>

#include "BaseAPIEx_USBMockSPI.h"
#include "CmdProtocal_USBMockSPI.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_Simplest.h"
#include "COSCommon.h"
#include "ScriptedTransport.h"

namespace {

using kosim::Bytes;
using kosim::ScriptedTransport;

// Copies the `m_length` bytes that start at `m_inData`, so it only means something after a reply
// has filled the set.
Bytes replyData(const CmdSet& set) { return Bytes(set.m_inData, set.m_inData + set.m_length); }

// The data form writes the command byte, a big-endian 16-bit data length, then the data. The
// length form writes the command byte and the length alone. The bare form, and an unrecognised
// form such as 7, write only the command byte. For example, 0xA2 with a length of 64 becomes A2 00
// 40.
TEST(CmdProtocalUSBMockSPI, CommandForms) {
  CmdProtocal_USBMockSPI framing;
  const Bytes data{0x01, 0x02, 0x03};
  CmdSet_Simplest withData, withLength, bare, otherForm;
  withData.compose(0xA1, data.data(), data.size());
  withLength.compose(0xA2, 64);
  bare.compose(0x91);
  otherForm.compose(0x92, data.data(), data.size());
  otherForm.m_form = 7;
  CmdSet_Simplest wideLength;
  // 0x12345 keeps 0x2345, which goes out high byte first as 23 45.
  wideLength.compose(0xA2, 0x12345);  // written as its low 16 bits

  struct Case {
    const CmdSet_Simplest* set;
    Bytes expected;
  } cases[] = {
      {&withData, {0xA1, 0x00, 0x03, 0x01, 0x02, 0x03}},
      {&withLength, {0xA2, 0x00, 0x40}},
      {&bare, {0x91}},
      {&otherForm, {0x92}},
      {&wideLength, {0xA2, 0x23, 0x45}},
  };
  // Each case is wrapped twice: once with a null output to learn the size, then into a 16-byte
  // buffer whose capacity is passed in through `length`.
  for (const Case& c : cases) {
    SCOPED_TRACE(kosim::toHex(c.expected));
    uint64_t length = 0;
    ASSERT_EQ(framing.wrapCmd(nullptr, nullptr, c.set, nullptr, &length), COS_OK);
    EXPECT_EQ(length, c.expected.size());
    Bytes out(16);
    length = out.size();
    ASSERT_EQ(framing.wrapCmd(nullptr, nullptr, c.set, out.data(), &length), COS_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(length)), c.expected);
  }

  uint8_t out[16];
  uint64_t length = 2;
  // A capacity of 2 is below the 6 bytes the data form needs here; the call fails and leaves
  // `length` at 2 rather than reporting the needed size.
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &withData, out, &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 2u);
  CmdSet_Simplest noData;
  noData.m_command = 0xA1;
  noData.m_form = CmdSet_Simplest::FORM_DATA;
  noData.m_dataLen = 3;
  length = sizeof out;
  // A data-form set that claims 3 bytes but carries no data pointer is refused, not framed.
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &noData, out, &length), COS_ERR_ARGUMENTBAD);
  // 0x10000 bytes is one more than the 16-bit length field holds, so even the size query refuses
  // it.
  const Bytes tooMuch(0x10000, 0x00);
  CmdSet_Simplest huge;
  huge.compose(0xA1, tooMuch.data(), tooMuch.size());
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &huge, nullptr, &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &bare, out, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, nullptr, out, &length), COS_ERR_ARGUMENTBAD);
  CmdSet_BinStream foreign;
  // A set of another kind is reported as unsupported, which sets it apart from a bad argument.
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &foreign, out, &length), COS_ERR_CMDSET_NOT_SUPPORT);
}

// The first answer byte becomes `m_status` and the rest becomes the reply data.
TEST(CmdProtocalUSBMockSPI, Answers) {
  CmdProtocal_USBMockSPI framing;
  CmdSet_Simplest reply;
  ASSERT_EQ(reply.resetInData(), COS_OK);
  // 65 bytes: status 0 at index 0, then bytes 1 to 64 as data.
  Bytes answer(65);
  for (size_t i = 1; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &reply), COS_OK);
  EXPECT_EQ(reply.m_status, 0);
  EXPECT_EQ(replyData(reply), Bytes(answer.begin() + 1, answer.end()));

  ASSERT_EQ(reply.resetInData(), COS_OK);
  const uint8_t failed = 0x01;
  // A one-byte answer carries only a status: here 1, with no data.
  ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, &failed, 1, &reply), COS_OK);
  EXPECT_EQ(reply.m_status, 1);
  EXPECT_EQ(reply.m_length, 0u);

  // A zero-length answer counts as invalid received data rather than a bad argument.
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, answer.data(), 0, &reply), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, nullptr, 1, &reply), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, answer.data(), 1, nullptr), COS_ERR_ARGUMENTBAD);
  CmdSet_BinStream foreign;
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, answer.data(), 1, &foreign), COS_ERR_CMDSET_NOT_SUPPORT);
}

TEST(USBMockSPILink, WriteThenReadThroughTheBridge) {
  ScriptedTransport dev;
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  BaseAPIEx_USBMockSPI link;
  ProtocalParam_USBMockSPI params;
  CmdSet_Simplest request, reply;
  request.compose(0xA2, 64);
  ASSERT_EQ(reply.resetInData(), COS_OK);

  Bytes answer(65, 0x5A);
  answer[0] = 0x00;
  // The length-form request goes out as A2 00 40, and the scripted answer is one status byte
  // followed by 64 bytes of 0x5A.
  dev.expect({0xA2, 0x00, 0x40}).reply(answer);
  ASSERT_EQ(link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, &request), COS_OK);
  ASSERT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &params, &reply), COS_OK);
  EXPECT_EQ(reply.m_status, 0);
  EXPECT_EQ(reply.m_length, 64u);
  const auto calls = dev.calls();
  ASSERT_EQ(calls.size(), 2u);
  // `sendOutput` shows up as a mode 1 call and `sendInput` as mode 2. The read offers the set's
  // full reply buffer.
  EXPECT_EQ(calls[0].mode, 1u);
  EXPECT_EQ(calls[1].mode, 2u);
  EXPECT_EQ(calls[1].replyCapacity, CmdSet::kReplyBufferSize);

  // An empty answer, a failed read, and the combined exchange it does not carry.
  dev.reply({});
  EXPECT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &params, &reply), COS_ERR_RECEIVE_DATA_INVALID);
  dev.fail(DEVIO_ERR_TIMEOUT);
  // A transport timeout comes back as the COS timeout code.
  EXPECT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &params, &reply), COS_ERR_DEV_TIMEOUT);
  EXPECT_EQ(link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, &request, &reply),
            COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &params, nullptr), COS_ERR_ARGUMENTBAD);
  // Two calls above plus the empty reply and the failed read make four, so `sendCommand` and the
  // null-set calls never reached the device.
  EXPECT_EQ(dev.calls().size(), 4u);
  EXPECT_TRUE(dev.done());
  EXPECT_TRUE(dev.errors().empty());
}

}  // namespace
