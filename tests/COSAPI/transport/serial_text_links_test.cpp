// The raw serial link (bytes out as they are, a fixed count back) and the
// text link (one "U..." line each way), against a scripted device behind the
// dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BaseAPIEx_SerialSimple.h"
#include "BaseAPIEx_SerialWexa.h"
#include "CmdProtocal_SerialSimple.h"
#include "CmdProtocal_SerialWexa.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_WexaBinCmd.h"
#include "CmdSet_WexaTextCmd.h"
#include "COSCommon.h"
#include "ScriptedTransport.h"

namespace {

using kosim::Bytes;
using kosim::ScriptedTransport;

// The string's characters as bytes, without a terminating NUL.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Only the first m_length bytes of the reply buffer, that is, what the last read or unwrap stored.
Bytes replyData(const CmdSet& set) { return Bytes(set.m_inData, set.m_inData + set.m_length); }

// ---- Raw serial link --------------------------------------------------------

TEST(SerialSimpleLink, BytesGoOutUnchangedAndTheSetsLengthIsRead) {
  ScriptedTransport dev;
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  BaseAPIEx_SerialSimple link;
  ProtocalParam_SerialSimple params;
  const Bytes request{0x02, 0x10, 0xFF, 0x00, 0x03};
  CmdSet_BinStream out;
  out.compose(request.data(), request.size());
  CmdSet_BinStream in;
  ASSERT_EQ(in.resetInData(), COS_OK);
  // The set's length before the exchange is the number of bytes the raw link asks for: a single
  // read with capacity 16 of the twenty bytes A0 to B3, leaving A0 to AF in the set.
  in.m_length = 16;

  Bytes answer(20);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0xA0 + i);
  dev.expect(request).reply(answer);
  ASSERT_EQ(link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, &out, &in), COS_OK);
  EXPECT_EQ(replyData(in), Bytes(answer.begin(), answer.begin() + 16));
  const auto calls = dev.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].mode, 1u);
  EXPECT_EQ(calls[1].mode, 2u);
  EXPECT_EQ(calls[1].replyCapacity, 16u);
  EXPECT_EQ(dev.pending(), 1u);  // the four bytes beyond the set's length stay in the port

  // A capacity above the link's buffer is read as the buffer's size.
  dev.clear();
  in.m_length = CmdSet::kReplyBufferSize;
  dev.reply({0x01});
  ASSERT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &params, &in), COS_OK);
  EXPECT_EQ(dev.calls().back().replyCapacity, CmdSet::kReplyBufferSize);

  // An empty stream is an empty write.
  dev.clear();
  CmdSet_BinStream empty;
  // An empty write is still expected: done() shows the script was used to its end, and errors()
  // that no call strayed from it.
  dev.expect({});
  EXPECT_EQ(link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, &empty), COS_OK);
  EXPECT_TRUE(dev.done());
  EXPECT_TRUE(dev.errors().empty());
}

TEST(SerialSimpleLink, FailuresAndRefusals) {
  ScriptedTransport dev;
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  BaseAPIEx_SerialSimple link;
  ProtocalParam_SerialSimple params;
  const Bytes request{0x55};
  CmdSet_BinStream out;
  out.compose(request.data(), request.size());
  CmdSet_BinStream in;
  ASSERT_EQ(in.resetInData(), COS_OK);

  // A read that times out; a failed write sends no read.
  dev.expect(request).fail(DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, &out, &in), COS_ERR_DEV_TIMEOUT);
  // This time the write itself fails, so no read follows, and the calls are write, read, write.
  dev.fail(DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, &out, &in),
            COS_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(dev.calls().size(), 3u);

  // Refusals on null or foreign sets come before any device call, so the count stays at three.
  EXPECT_EQ(link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &params, nullptr), COS_ERR_ARGUMENTBAD);
  CmdSet_SModule foreign;
  EXPECT_EQ(link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &params, &foreign),
            COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(dev.calls().size(), 3u);

  CmdProtocal_SerialSimple framing;
  CmdSet_BinStream broken;
  // A length with no bytes behind it is refused, like a missing length pointer, missing reply
  // bytes or a set of another kind.
  broken.m_dataLen = 4;  // bytes without a data pointer
  uint64_t length = 16;
  uint8_t buffer[16];
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &broken, buffer, &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &out, buffer, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, nullptr, 0, &in), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, buffer, 1, &foreign), COS_ERR_CMDSET_NOT_SUPPORT);
}

// ---- Text link --------------------------------------------------------------

TEST(SerialWexaFraming, RequestLines) {
  CmdProtocal_SerialWexa framing;
  uint8_t out[64];
  uint64_t length = sizeof out;

  const Bytes bin{0x01, 0xAB};
  CmdSet_WexaBinCmd binCmd;
  binCmd.compose(bin.data(), bin.size());
  // Binary commands go out as "U", two upper-case hex digits per byte and a line feed: 01 AB
  // becomes "U01AB\n", 2 × 2 + 2 = 6 bytes.
  ASSERT_EQ(framing.wrapCmd(nullptr, nullptr, &binCmd, out, &length), COS_OK);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{0x55, 0x30, 0x31, 0x41, 0x42, 0x0A}));

  const Bytes ver{0x56, 0x45, 0x52};
  CmdSet_WexaTextCmd textCmd;
  // Text commands go out as they are between the "U" and the line feed: "UVER\n", 5 bytes.
  textCmd.compose(ver.data(), ver.size());
  length = sizeof out;
  ASSERT_EQ(framing.wrapCmd(nullptr, nullptr, &textCmd, out, &length), COS_OK);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{0x55, 0x56, 0x45, 0x52, 0x0A}));

  // Four bytes cannot hold the five-byte line. With no buffer, the call only reports the size
  // needed.
  length = 4;
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &textCmd, out, &length), COS_ERR_BUFFER_TOO_SMALL);
  length = 0;
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &textCmd, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 5u);

  CmdSet_WexaBinCmd emptyBin;
  emptyBin.compose(ver.data(), 0);
  length = sizeof out;
  // Neither set type may be empty, and the length pointer is required even when the buffer is
  // given.
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &emptyBin, out, &length), COS_ERR_ARGUMENTBAD);
  CmdSet_WexaTextCmd noText;
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &noText, out, &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &textCmd, out, nullptr), COS_ERR_ARGUMENTBAD);
  CmdSet_BinStream foreign;
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &foreign, out, &length), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, nullptr, out, &length), COS_ERR_ARGUMENTBAD);
}

TEST(SerialWexaFraming, ReplyLines) {
  CmdProtocal_SerialWexa framing;
  // Both set types read replies the same way: "U", the data in hex, four hex digits of status
  // word, and a line feed.
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "text set" : "binary set");
    CmdSet_WexaTextCmd textSet;
    CmdSet_WexaBinCmd binSet;
    CmdSet& set = which == 0 ? static_cast<CmdSet&>(textSet) : binSet;
    auto status = [&]() { return which == 0 ? textSet.m_status : binSet.m_status; };
    ASSERT_EQ(set.resetInData(), COS_OK);

    Bytes line = text("U9000\n");
    ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, line.data(), line.size(), &set), COS_OK);
    EXPECT_EQ(status(), 0x9000);
    EXPECT_EQ(set.m_length, 0u);

    ASSERT_EQ(set.resetInData(), COS_OK);
    line = text("U019000\n");
    ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, line.data(), line.size(), &set), COS_OK);
    EXPECT_EQ(status(), 0x9000);
    EXPECT_EQ(replyData(set), Bytes{0x01});

    ASSERT_EQ(set.resetInData(), COS_OK);
    // Lower-case digits are taken: "abcdef" gives AB CD EF, and the last four digits give status
    // 6A82.
    line = text("Uabcdef6a82\n");
    ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, line.data(), line.size(), &set), COS_OK);
    EXPECT_EQ(status(), 0x6A82);
    EXPECT_EQ(replyData(set), (Bytes{0xAB, 0xCD, 0xEF}));

    const std::vector<Bytes> malformed = {
        text("U90000\n"),         // odd number of digits
        text("U90G0\n"),          // not a hex digit
        text("U900\n"),           // shorter than 6 bytes
        text("X9000\n"),          // no "U"
        text("U9000\r"),          // no line feed at the end
        text("U90 00\n"),         // blank inside
        Bytes{'U', '9', '0', 0, '9', '0', '0', '0', '\n'},  // text ends at the NUL: one byte
        Bytes{'U', 0, '9', '0', '0', '0', '\n'},            // empty text
    };
    for (const Bytes& bad : malformed) {
      SCOPED_TRACE(kosim::toHex(bad));
      EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, bad.data(), bad.size(), &set), COS_ERR_ARGUMENTBAD);
    }
    // A missing buffer is refused whatever length comes with it.
    EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, nullptr, 6, &set), COS_ERR_ARGUMENTBAD);
  }
  CmdSet_BinStream foreign;
  const Bytes line = text("U9000\n");
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, line.data(), line.size(), &foreign), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, line.data(), line.size(), nullptr), COS_ERR_ARGUMENTBAD);

  // Reply data beyond the set's capacity.
  CmdSet_WexaBinCmd small;
  const Bytes longer = text("U0102039000\n");
  ASSERT_EQ(small.resetInData(), COS_OK);
  // Before an unwrap, m_length is the room for reply data, so three data bytes do not fit in two.
  small.m_length = 2;  // room for two bytes of data
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, longer.data(), longer.size(), &small), COS_ERR_BUFFER_TOO_SMALL);
}

class WexaLink : public testing::Test {
 protected:
  void SetUp() override {
    // Registered and connected before each case; the reply set is reset so that each case starts
    // with an empty reply.
    ASSERT_EQ(m_dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(m_dev.connect(), DEVIO_OK);
    m_command.compose(m_bytes.data(), m_bytes.size());
    ASSERT_EQ(m_reply.resetInData(), COS_OK);
  }

  ScriptedTransport m_dev;
  BaseAPIEx_SerialWexa m_link;
  ProtocalParam_SerialWexa m_params;
  const Bytes m_bytes{0x01, 0xAB};
  CmdSet_WexaBinCmd m_command;
  CmdSet_WexaBinCmd m_reply;
};

TEST_F(WexaLink, LineOutAndLineBackOneByteAtATime) {
  // The whole line goes out in one write; the eight reply bytes come back in eight reads of one
  // byte each.
  m_dev.expect(text("U01AB\n")).reply(text("U019000\n"));
  ASSERT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_command, &m_reply), COS_OK);
  EXPECT_EQ(m_reply.m_status, 0x9000);
  EXPECT_EQ(replyData(m_reply), Bytes{0x01});
  const auto calls = m_dev.calls();
  ASSERT_EQ(calls.size(), 9u);  // one write, eight one-byte reads
  EXPECT_EQ(calls[0].mode, 1u);
  for (size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].mode, 2u);
    EXPECT_EQ(calls[i].replyCapacity, 1u);
  }
  EXPECT_TRUE(m_dev.done());

  // The read stops at the line feed; the next line stays in the port.
  m_dev.reply(text("U6A82\nU9000\n"));
  ASSERT_EQ(m_link.sendInput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_reply), COS_OK);
  EXPECT_EQ(m_reply.m_status, 0x6A82);
  ASSERT_EQ(m_link.sendInput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_reply), COS_OK);
  EXPECT_EQ(m_reply.m_status, 0x9000);
  EXPECT_TRUE(m_dev.errors().empty());
}

TEST_F(WexaLink, MalformedAndFailedReplies) {
  // A non-hex digit in the reply makes a bad argument, as in the framing's own cases.
  m_dev.expectAny().reply(text("U9G00\n"));
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_command, &m_reply),
            COS_ERR_ARGUMENTBAD);
  // Part of a line followed by a failed read gives the read's time-out, not a parse error.
  m_dev.expectAny().reply(text("U90")).fail(DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_command, &m_reply),
            COS_ERR_DEV_TIMEOUT);
  // A failed write ends the exchange with the device's error and no read.
  m_dev.fail(DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_command, &m_reply),
            COS_ERR_COMMUNICATE_FAIL);
  EXPECT_TRUE(m_dev.done());
  EXPECT_EQ(m_link.sendInput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_F(WexaLink, EndlessLineIsCutAtTheBufferSize) {
  // kMaxLine bytes with no line feed among them, then one line feed past the limit. The link stops
  // reading at the limit and refuses the line.
  Bytes endless(BaseAPIEx_SerialWexa::kMaxLine, '0');
  endless[0] = 'U';
  endless.push_back('\n');
  m_dev.reply(endless);
  EXPECT_EQ(m_link.sendInput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_reply),
            COS_ERR_RECEIVE_DATA_INVALID);
  // The rest of the line stays in the port.
  uint8_t byte = 0;
  uint32_t length = 1;
  // A bare one-byte read on the same handle shows the line feed was never taken by the link.
  _deviceContext read{};
  read.mode = 2;
  ASSERT_EQ(DeviceIo_SendCmd_Ex(m_dev.handle(), &read, nullptr, 0, &byte, &length), DEVIO_OK);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(byte, '\n');
  EXPECT_TRUE(m_dev.done());
}

}  // namespace
