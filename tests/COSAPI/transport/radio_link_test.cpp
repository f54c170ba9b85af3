// The radio-device link: "SAFE" request frames padded to 8192-byte blocks,
// "EFAS" reply frames with a status, and the read loop that waits out a busy
// device or unrelated data. The device is a scripted user device type, as the
// radio device has no built-in transport row.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "BaseAPIEx_7315Tevrak.h"
#include "CmdProtocal_7315Tevrak.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "ProtocalParam_7315TevrakCustom.h"
#include "ScriptedTransport.h"
#include "SimBytes.h"

namespace {

using kosim::Bytes;
using kosim::ScriptedTransport;

// A reply frame as the device builds it: "EFAS", tag, status, P, checksum
// (one's complement of the byte sum without bytes 10 and 11), payload.
Bytes efas(uint16_t tag, uint16_t status, const Bytes& payload, int checksumDelta = 0) {
  // Header layout: "EFAS" at 0 to 3, tag at 4 to 5, status at 6 to 7, P big-endian at 8 to 9, and
  // zeros at 10 to 11 as room for the checksum.
  Bytes f = SimConcat({'E', 'F', 'A', 'S', static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag),
                        static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status),
                        static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size()), 0, 0},
                       payload);
  // The sum is taken while bytes 10 and 11 are still zero, so it equals the sum that skips them.
  uint32_t sum = 0;
  for (uint8_t b : f) sum += b;
  // The checksum is the one's complement cut to 16 bits. A nonzero `checksumDelta` shifts it, so
  // the frame fails its check on purpose.
  uint16_t check = static_cast<uint16_t>(~sum + static_cast<uint32_t>(checksumDelta));
  f[10] = static_cast<uint8_t>(check >> 8);
  f[11] = static_cast<uint8_t>(check);
  return f;
}

Bytes replyData(const CmdSet& set) { return Bytes(set.m_inData, set.m_inData + set.m_length); }

TEST(CmdProtocal7315Tevrak, RequestFrameLayoutAndPadding) {
  CmdProtocal_7315Tevrak framing;
  // Tag 0x1234 and command word 0x0470 reappear in the header below as 12 34 and 70 04.
  ProtocalParam_7315Tevrak params(0x1234, 1, 0x0470);
  const Bytes payload{0x01, 0x02};
  CmdSet_BinStream stream;
  stream.compose(payload.data(), payload.size());

  uint64_t length = 0;
  ASSERT_EQ(framing.wrapCmd(nullptr, &params, &stream, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 8192u);
  // Filling with 0xCC first shows that the zero padding is actually written, not left over.
  Bytes out(20000, 0xCC);
  length = out.size();
  ASSERT_EQ(framing.wrapCmd(nullptr, &params, &stream, out.data(), &length), COS_OK);
  ASSERT_EQ(length, 8192u);
  // Header: "SAFE", tag 12 34, command word low byte first, P = 00 02, checksum, payload. The byte
  // sum without bytes 10 and 11 is 0x01DE, whose complement cut to 16 bits is FE 21.
  const Bytes head{0x53, 0x41, 0x46, 0x45, 0x12, 0x34, 0x70, 0x04, 0x00, 0x02, 0xFE, 0x21, 0x01, 0x02};
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 14), head);
  for (size_t i = 14; i < 8192; ++i) ASSERT_EQ(out[i], 0) << "offset " << i;

  // The self-test record takes the same path with its own command word.
  ProtocalParam_7315TevrakCustom custom(0x0001, 1, 0x0570);
  length = out.size();
  // The self-test record writes its own command word 0x0570 low byte first at bytes 6 and 7.
  ASSERT_EQ(framing.wrapCmd(nullptr, &custom, &stream, out.data(), &length), COS_OK);
  EXPECT_EQ(out[6], 0x70);
  EXPECT_EQ(out[7], 0x05);

  // An extended APDU is the payload; P = 8180 still fits one block, 8181 needs two.
  CmdSet_UKeyEx apdu;
  // Le 0x100 is written as an extended Le (00 01 00), so P is 7: CLA, INS, P1, P2 and three Le
  // bytes.
  apdu.compose(0x00, 0xB0, 0x00, 0x00, 0x100);
  length = out.size();
  ASSERT_EQ(framing.wrapCmd(nullptr, &params, &apdu, out.data(), &length), COS_OK);
  EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 10), (Bytes{0x00, 0x07}));
  EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 19), (Bytes{0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}));

  // 12 header bytes plus 8180 payload bytes fill exactly 8192. One more byte makes 8193, which
  // rounds up to two blocks, 16384.
  const Bytes big(8181, 0x5A);
  stream.compose(big.data(), 8180);
  length = 0;
  ASSERT_EQ(framing.wrapCmd(nullptr, &params, &stream, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 8192u);
  stream.compose(big.data(), 8181);
  ASSERT_EQ(framing.wrapCmd(nullptr, &params, &stream, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 16384u);
  length = 8192;
  // A capacity of 8192 is below the two-block size, so the framing refuses to write.
  EXPECT_EQ(framing.wrapCmd(nullptr, &params, &stream, out.data(), &length), COS_ERR_BUFFER_TOO_SMALL);

  // Argument and dispatch errors.
  CmdSet_SModule foreign;
  EXPECT_EQ(framing.wrapCmd(nullptr, &params, &foreign, out.data(), &length), COS_ERR_CMDSET_NOT_SUPPORT);
  // The framing needs its parameter record; without one it is a bad argument.
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &stream, out.data(), &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.wrapCmd(nullptr, &params, nullptr, out.data(), &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.wrapCmd(nullptr, &params, &stream, out.data(), nullptr), COS_ERR_ARGUMENTBAD);
}

TEST(CmdProtocal7315Tevrak, Checksum) {
  // With no bytes the sum is 0 and its complement fills all 32 bits.
  EXPECT_EQ(CmdProtocal_7315Tevrak::calc_checksum(nullptr, 0, false), 0xFFFFFFFFu);
  // Indices 10 and 11 hold 0x80 and 0x90, so skipping them changes the result.
  const std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x80, 0x90, 13};
  uint32_t all = 0, skipped = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    all += bytes[i];
    if (i != 10 && i != 11) skipped += bytes[i];
  }
  EXPECT_EQ(CmdProtocal_7315Tevrak::calc_checksum(bytes, false), ~all);
  EXPECT_EQ(CmdProtocal_7315Tevrak::calc_checksum(bytes, true), ~skipped);
  EXPECT_EQ(CmdProtocal_7315Tevrak::calc_checksum(bytes.data(), bytes.size(), true), ~skipped);
}

TEST(CmdProtocal7315Tevrak, ReplyChecks) {
  CmdProtocal_7315Tevrak framing;
  ProtocalParam_7315Tevrak params(0x1234, 1, 0x0470);
  struct Case {
    const char* what;
    Bytes frame;
    bool apdu;
    uint32_t expected;
  };
  // Each frame is spoiled in one way: its magic replaced, its last payload byte dropped, or one
  // byte cut from a 12-byte frame with no payload.
  Bytes noMagic = efas(0x1234, 0, {0x90, 0x00});
  noMagic[0] = 'X';
  Bytes truncated = efas(0x1234, 0, {0x01, 0x02, 0x03});
  truncated.pop_back();
  Bytes eleven = efas(0x1234, 0, {});
  eleven.pop_back();
  // Statuses 1 to 5 each map to their own code, and any other nonzero status maps to unknown. An
  // APDU reply needs at least two payload bytes for its status word. The tag is checked only for
  // stream replies. A checksum mismatch is reported apart from other malformed frames.
  const Case cases[] = {
      {"status 1", efas(0x1234, 1, {}), true, COS_ERR_COMMAND_INVALID},
      {"status 2", efas(0x1234, 2, {}), true, COS_ERR_DEV_TIMEOUT},
      {"status 3", efas(0x1234, 3, {}), false, COS_ERR_COMMUNICATE_FAIL},
      {"status 4", efas(0x1234, 4, {}), true, COS_ERR_DEV_BUSY},
      {"status 5", efas(0x1234, 5, {}), true, COS_ERR_CMD_TYPE_INVALID},
      {"status 6", efas(0x1234, 6, {}), true, COS_ERR_UNKOWN},
      {"status FFFF", efas(0x1234, 0xFFFF, {}), false, COS_ERR_UNKOWN},
      {"11 bytes", eleven, true, COS_ERR_RECEIVE_DATA_INVALID},
      {"no EFAS", noMagic, true, COS_ERR_RECEIVE_DATA_INVALID},
      {"APDU reply with P = 1", efas(0x1234, 0, {0x90}), true, COS_ERR_RECEIVE_DATA_INVALID},
      {"stream reply with another tag", efas(0x4321, 0, {0x01}), false, COS_ERR_RECEIVE_DATA_INVALID},
      {"APDU reply ignores the tag", efas(0x4321, 0, {0x90, 0x00}), true, COS_OK},
      {"fewer than P + 12 bytes", truncated, false, COS_ERR_RECEIVE_DATA_INVALID},
      {"checksum off by one", efas(0x1234, 0, {0x90, 0x00}, 1), true, COS_ERR_DEV_CHECKDATA_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CmdSet_UKeyEx apdu;
    CmdSet_BinStream stream;
    ASSERT_EQ(apdu.resetInData(), COS_OK);
    ASSERT_EQ(stream.resetInData(), COS_OK);
    // The same frame is checked against either kind of set, depending on whether the case is an
    // APDU.
    CmdSet* set = c.apdu ? static_cast<CmdSet*>(&apdu) : &stream;
    EXPECT_EQ(framing.unwrapCmd(nullptr, &params, c.frame.data(), c.frame.size(), set), c.expected);
  }

  // Good replies; bytes after the announced payload are ignored.
  CmdSet_UKeyEx apdu;
  ASSERT_EQ(apdu.resetInData(), COS_OK);
  // The last two payload bytes become `m_status` 0x6A82 and the rest is the data. The zero bytes
  // after the announced payload are ignored.
  Bytes good = efas(0x0001, 0, {0xAA, 0xBB, 0x6A, 0x82});
  good.resize(16384, 0);
  ASSERT_EQ(framing.unwrapCmd(nullptr, &params, good.data(), good.size(), &apdu), COS_OK);
  EXPECT_EQ(apdu.m_status, 0x6A82);
  EXPECT_EQ(replyData(apdu), (Bytes{0xAA, 0xBB}));

  CmdSet_BinStream stream;
  ASSERT_EQ(stream.resetInData(), COS_OK);
  const Bytes streamReply = efas(0x1234, 0, {0x01, 0x02, 0x03});
  ASSERT_EQ(framing.unwrapCmd(nullptr, &params, streamReply.data(), streamReply.size(), &stream), COS_OK);
  EXPECT_EQ(replyData(stream), (Bytes{0x01, 0x02, 0x03}));

  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, streamReply.data(), streamReply.size(), &stream),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.unwrapCmd(nullptr, &params, nullptr, 0, &stream), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.unwrapCmd(nullptr, &params, streamReply.data(), streamReply.size(), nullptr),
            COS_ERR_ARGUMENTBAD);
  CmdSet_SModule foreign;
  EXPECT_EQ(framing.unwrapCmd(nullptr, &params, streamReply.data(), streamReply.size(), &foreign),
            COS_ERR_CMDSET_NOT_SUPPORT);
}

class RadioLink : public testing::Test {
 protected:
  void SetUp() override {
    // The status must be registered before `connect()` succeeds on the scripted device.
    ASSERT_EQ(m_dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(m_dev.connect(), DEVIO_OK);
    // A short APDU with Le 8. The tests below only vary the replies.
    ASSERT_EQ(m_apdu.compose(0x00, 0x84, 0x00, 0x00, 0x08), COS_OK);
    ASSERT_EQ(m_reply.resetInData(), COS_OK);
  }

  // Keeps only the calls that read, so the tests can count read attempts apart from writes.
  std::vector<ScriptedTransport::Call> reads() const {
    std::vector<ScriptedTransport::Call> out;
    for (const auto& call : m_dev.calls()) {
      if (call.read) out.push_back(call);
    }
    return out;
  }

  ScriptedTransport m_dev;
  BaseAPIEx_7315Tevrak m_link;
  // Tag 0x0042 and command word 0x0470 appear in the written block as 00 42 70 04.
  ProtocalParam_7315Tevrak m_params{0x0042, 1, 0x0470};
  CmdSet_UKeyEx m_apdu;
  CmdSet_UKeyEx m_reply;
};

// One 8192-byte SAFE block is written. A busy reply (status 4) makes the link read again until
// status 0 arrives.
TEST_F(RadioLink, OneWriteThenReadsUntilAnAnswer) {
  m_dev.expectThat(
          [](const Bytes& w) {
            return w.size() == 8192 && Bytes(w.begin(), w.begin() + 8) == Bytes{'S', 'A', 'F', 'E', 0x00, 0x42,
                                                                                 0x70, 0x04};
          },
          "one SAFE block")
      .reply(efas(0x0042, 4, {}))
      .reply(efas(0x0042, 0, {0x11, 0x22, 0x90, 0x00}));
  ASSERT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_apdu, &m_reply), COS_OK);
  EXPECT_TRUE(m_dev.done());
  EXPECT_EQ(m_reply.m_status, 0x9000);
  EXPECT_EQ(replyData(m_reply), (Bytes{0x11, 0x22}));
  const auto calls = m_dev.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].mode, 1u);
  EXPECT_FALSE(calls[0].read);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(calls[i].mode, 2u);
    EXPECT_FALSE(calls[i].wrote);
    // Every read offers 16384 bytes, two blocks' worth.
    EXPECT_EQ(calls[i].replyCapacity, 16384u);
  }
}

TEST_F(RadioLink, FailingStatusEndsTheCallAtOnce) {
  m_dev.expectAny().reply(efas(0x0042, 1, {})).reply(efas(0x0042, 0, {0x90, 0x00}));
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_apdu, &m_reply),
            COS_ERR_COMMAND_INVALID);
  // Status 1 stops after the first read, so the good reply scripted after it is never taken.
  EXPECT_EQ(reads().size(), 1u);
  EXPECT_EQ(m_dev.pending(), 1u);
}

// Replies too short for a frame or lacking "EFAS" are printed in hex and the link keeps reading.
// The 14-byte reply is printed with only its first 12 bytes.
TEST_F(RadioLink, UnrelatedAnswersAreLoggedAndWaitedOut) {
  m_dev.expectAny()
      .reply({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E})
      .reply({0xAB})
      .reply({'E', 'F', 'A'})
      .reply({0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44})
      .reply(efas(0x0042, 0, {0x90, 0x00}));
  testing::internal::CaptureStdout();
  auto start = std::chrono::steady_clock::now();
  uint32_t code = m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_apdu, &m_reply);
  auto elapsed = std::chrono::steady_clock::now() - start;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, COS_OK);
  EXPECT_EQ(out,
            "invalid response: 0102030405060708090a0b0c\n"
            "invalid response: ab\n"
            "invalid response: 454641\n"
            "invalid response: ffeeddccbbaa998877665544\n");
  // Pauses of 1, 2, 3 and 4 ms between the reads.
  EXPECT_GE(elapsed, std::chrono::milliseconds(10));
  EXPECT_TRUE(m_dev.done());
}

// 101 busy replies are queued. The link stops after 100 reads with a timeout, leaving one reply
// unread.
TEST_F(RadioLink, GivesUpAfterAHundredReads) {
  m_dev.expectAny();
  for (int i = 0; i < 101; ++i) m_dev.reply(efas(0x0042, 4, {}));
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_apdu, &m_reply),
            COS_ERR_DEV_TIMEOUT);
  EXPECT_EQ(reads().size(), 100u);
  EXPECT_EQ(m_dev.pending(), 1u);
}

TEST_F(RadioLink, TransportFailuresAndRefusedRequests) {
  // A failed write ends the call with the communication-failure code.
  m_dev.fail(DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_apdu, &m_reply),
            COS_ERR_COMMUNICATE_FAIL);
  // A busy reply followed by a read timeout ends with the timeout code.
  m_dev.expectAny().reply(efas(0x0042, 4, {})).fail(DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_apdu, &m_reply),
            COS_ERR_DEV_TIMEOUT);
  EXPECT_TRUE(m_dev.done());

  // A payload beyond one block is refused before anything is written.
  const Bytes big(8181, 0x33);
  CmdSet_UKeyEx large;
  ASSERT_EQ(large.compose(0x00, 0xD6, 0x00, 0x00, big.data(), big.size() - 7), COS_OK);  // 7 + 8174 = 8181
  // The device call count is taken here so the checks below can prove that nothing was written for
  // the refused requests.
  size_t before = m_dev.calls().size();
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &large, &m_reply),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(m_dev.calls().size(), before);

  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, nullptr, &m_apdu, &m_reply),
            COS_ERR_ARGUMENTBAD);
  // The link offers only the combined exchange; a separate output or input is not supported and
  // touches no device call.
  EXPECT_EQ(m_link.sendOutput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_apdu),
            COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m_link.sendInput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &m_reply),
            COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m_dev.calls().size(), before);
  EXPECT_TRUE(m_dev.errors().empty());
}

}  // namespace
