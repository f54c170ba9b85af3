// The CCID key link: framing of bare APDUs, the 6Cxx resend and the 61xx
// GET RESPONSE chain, against a scripted device behind the dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BaseAPIEx_CCIDKey.h"
#include "CmdProtocal_CCIDKey.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_UKey.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "ScriptedTransport.h"

namespace {

using kosim::Bytes;
using kosim::ScriptedTransport;

Bytes withSw(Bytes data, uint8_t sw1, uint8_t sw2) {
  data.push_back(sw1);
  data.push_back(sw2);
  return data;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 3);
  return b;
}

Bytes replyData(const CmdSet& set) { return Bytes(set.m_inData, set.m_inData + set.m_length); }

// Exercises the framing object alone, with no device. The expected bytes show that wrapCmd writes
// the APDU with no header around it. On the way back, unwrapCmd takes the last two bytes as the
// status word for APDU sets, while a bin stream keeps every byte as data.
TEST(CmdProtocalCCIDKey, ApduIsSentBareAndTheStatusWordSplitOff) {
  CmdProtocal_CCIDKey framing;
  ProtocalParam_CCIDKey params;
  uint8_t out[64];

  CmdSet_UKey shortApdu;
  // With Le 0x10 the short set serialises to exactly five bytes: CLA INS P1 P2 Le.
  shortApdu.compose(0x00, 0xB0, 0x00, 0x00, 0x10);
  uint64_t length = sizeof out;
  ASSERT_EQ(framing.wrapCmd(nullptr, &params, &shortApdu, out, &length), COS_OK);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{0x00, 0xB0, 0x00, 0x00, 0x10}));
  // A null params pointer is refused for an APDU set. The bin stream case further down shows that
  // a raw stream accepts null params.
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &shortApdu, out, &length), COS_ERR_ARGUMENTBAD);
  // The capacity is given in and out through length. Three bytes cannot hold the five-byte APDU,
  // so the call fails with BUFFER_TOO_SMALL.
  length = 3;
  EXPECT_EQ(framing.wrapCmd(nullptr, &params, &shortApdu, out, &length), COS_ERR_BUFFER_TOO_SMALL);

  CmdSet_UKeyEx extended;
  // These are the same fields as the short case. The extended form writes 00 and then a two-byte
  // Le, so Le 0x10 becomes 00 00 10, seven bytes in all.
  extended.compose(0x00, 0xB0, 0x00, 0x00, 0x10);
  length = sizeof out;
  ASSERT_EQ(framing.wrapCmd(nullptr, &params, &extended, out, &length), COS_OK);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x10}));

  // A raw stream is copied through byte for byte, without parsing into header or Le.
  CmdSet_BinStream raw;
  const Bytes bytes{0x80, 0xCA, 0x9F, 0x7F, 0x00};
  raw.compose(bytes.data(), bytes.size());
  length = sizeof out;
  ASSERT_EQ(framing.wrapCmd(nullptr, nullptr, &raw, out, &length), COS_OK);
  EXPECT_EQ(Bytes(out, out + length), bytes);

  // A set kind this framing does not handle gives CMDSET_NOT_SUPPORT. A null set is an argument
  // error instead.
  CmdSet_SModule foreign;
  EXPECT_EQ(framing.wrapCmd(nullptr, &params, &foreign, out, &length), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(framing.wrapCmd(nullptr, &params, nullptr, out, &length), COS_ERR_ARGUMENTBAD);

  // Replies.
  const Bytes answer{0x01, 0x02, 0x03, 0x6A, 0x82};
  CmdSet_UKey reply;
  // resetInData must come first so the reply has a buffer and a capacity to unwrap into.
  ASSERT_EQ(reply.resetInData(), COS_OK);
  // From the five answer bytes, the trailing 6A 82 becomes m_status 0x6A82 and the three before it
  // become the data.
  ASSERT_EQ(framing.unwrapCmd(nullptr, &params, answer.data(), answer.size(), &reply), COS_OK);
  EXPECT_EQ(reply.m_status, 0x6A82);
  EXPECT_EQ(replyData(reply), (Bytes{0x01, 0x02, 0x03}));
  // One byte cannot contain a status word, so it is refused as invalid received data rather than
  // read as a bare SW1.
  EXPECT_EQ(framing.unwrapCmd(nullptr, &params, answer.data(), 1, &reply), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &reply), COS_ERR_ARGUMENTBAD);

  CmdSet_BinStream rawReply;
  ASSERT_EQ(rawReply.resetInData(), COS_OK);
  // A bin stream reply is not split, so the status bytes stay in the data.
  ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &rawReply), COS_OK);
  EXPECT_EQ(replyData(rawReply), answer);
}

// The fixture holds a scripted device that is registered and connected, the CCID key link, default
// params and one reusable UKey reply. Every exchange goes through send().
class CcidKeyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(m_dev.connect(), DEVIO_OK);
    ASSERT_EQ(m_reply.resetInData(), COS_OK);
  }

  uint32_t send(const CmdSet& request, CmdSet& reply) {
    // Storing a reply leaves m_length at the reply's length, and that value would become the next
    // call's capacity. Resetting before each send restores the full capacity.
    reply.resetInData();
    // Of the pointers, only the device handle, params, request and reply are supplied here.
    return m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &request, &reply);
  }
  uint32_t send(const CmdSet& request) { return send(request, m_reply); }

  ScriptedTransport m_dev;
  BaseAPIEx_CCIDKey m_link;
  ProtocalParam_CCIDKey m_params;
  CmdSet_UKey m_reply;
};

TEST_F(CcidKeyLink, PlainAnswerIsUnpacked) {
  CmdSet_UKey request;
  request.compose(0x00, 0xA4, 0x00, 0x00);
  // The card answers with a status word alone, so the reply has status 0x6A82 and zero data bytes.
  m_dev.expect({0x00, 0xA4, 0x00, 0x00}).reply({0x6A, 0x82});
  EXPECT_EQ(send(request), COS_OK);
  EXPECT_EQ(m_reply.m_status, 0x6A82);
  EXPECT_EQ(m_reply.m_length, 0u);
  EXPECT_TRUE(m_dev.done()) << m_dev.errors().size();
}

// A 6C10 answer means the card wants Le 0x10. The link resends the same APDU once with Le
// replaced, and the second answer becomes the result. The device sees exactly two commands.
TEST_F(CcidKeyLink, WrongLengthResendsOnceWithTheCardsLe) {
  const Bytes data = pattern(16, 1);
  CmdSet_UKey request;
  request.compose(0x00, 0xB0, 0x00, 0x00, 0);  // Le 00
  m_dev.expect({0x00, 0xB0, 0x00, 0x00, 0x00}).reply({0x6C, 0x10});
  m_dev.expect({0x00, 0xB0, 0x00, 0x00, 0x10}).reply(withSw(data, 0x90, 0x00));
  EXPECT_EQ(send(request), COS_OK);
  EXPECT_EQ(m_reply.m_status, 0x9000);
  EXPECT_EQ(replyData(m_reply), data);
  EXPECT_TRUE(m_dev.done());
}

// For each request form, the first answer is 6C10 and only the resent bytes are checked. Le is
// patched in the request's own encoding: the extended form keeps 00 plus a two-byte Le, a short
// APDU with no Le gains one byte, and raw bytes get their last two replaced.
TEST_F(CcidKeyLink, ResendPatchesLeInTheApdusOwnForm) {
  const uint8_t body[] = {0xAA, 0xBB};
  CmdSet_UKeyEx extendedLe;
  extendedLe.compose(0x00, 0xB0, 0x00, 0x00, 0);
  CmdSet_UKeyEx extendedData;
  // The request has two data bytes and Le 0x20. The resend keeps 00 00 02 AA BB and swaps the
  // trailing Le for 00 10, the card's value.
  extendedData.compose(0x00, 0xB0, 0x00, 0x00, body, 2, 0x20);
  CmdSet_UKey shortNoLe;
  shortNoLe.compose(0x00, 0xD6, 0x00, 0x00, body, 2);
  CmdSet_BinStream rawExtended;
  const Bytes rawBytes{0x80, 0xCA, 0x00, 0x00, 0x00, 0x00, 0x00};
  rawExtended.compose(rawBytes.data(), rawBytes.size());

  struct Run {
    std::string what;
    const CmdSet* request;
    Bytes resent;
  };
  const Run runs[] = {
      {"extended, Le only", &extendedLe, {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x10}},
      {"extended, data and Le", &extendedData, {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x00, 0x10}},
      {"short without Le gets one", &shortNoLe, {0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x10}},
      {"raw extended bytes", &rawExtended, {0x80, 0xCA, 0x00, 0x00, 0x00, 0x00, 0x10}},
  };
  for (const Run& r : runs) {
    m_dev.clear();
    // expectAny accepts whatever the first send writes, so the check falls only on the resend.
    m_dev.expectAny().reply({0x6C, 0x10});
    m_dev.expect(r.resent).reply({0x90, 0x00});
    CmdSet_BinStream rawReply;
    ASSERT_EQ(rawReply.resetInData(), COS_OK);
    // The reply's kind is chosen by the request's name: a bin stream request gets a bin stream
    // reply, and every other request uses the fixture's UKey reply.
    CmdSet& reply = r.request->isNamed("CMDSET_BINSTREAM") ? static_cast<CmdSet&>(rawReply) : m_reply;
    EXPECT_EQ(send(*r.request, reply), COS_OK) << r.what;
    EXPECT_TRUE(m_dev.done()) << r.what << ": " << (m_dev.errors().empty() ? "" : m_dev.errors()[0]);
  }
}

// A 61xx answer means xx more bytes are waiting. The link sends GET RESPONSE 00 C0 00 00 xx and
// repeats while 61xx keeps coming, joining the data of the follow-up answers.
TEST_F(CcidKeyLink, MoreDataIsFetchedWithGetResponse) {
  CmdSet_UKey request;
  request.compose(0x00, 0xB2, 0x01, 0x0C, 0);

  // 61 08: one GET RESPONSE; the data that came with 61 08 is not kept.
  const Bytes eight = pattern(8, 0x40);
  // The byte 0xEE arrives together with 61 08 and is not in the final data. Only the eight bytes
  // fetched by GET RESPONSE remain.
  m_dev.expect({0x00, 0xB2, 0x01, 0x0C, 0x00}).reply({0xEE, 0x61, 0x08});
  m_dev.expect({0x00, 0xC0, 0x00, 0x00, 0x08}).reply(withSw(eight, 0x90, 0x00));
  EXPECT_EQ(send(request), COS_OK);
  EXPECT_EQ(m_reply.m_status, 0x9000);
  EXPECT_EQ(replyData(m_reply), eight);
  EXPECT_TRUE(m_dev.done());

  // 61 FF, then 255 bytes with 61 20, then 32 bytes with 90 00: 287 bytes.
  m_dev.clear();
  const Bytes first = pattern(255, 1), second = pattern(32, 200);
  // 61 FF asks for 255 bytes. That answer ends in 61 20, which asks for 32 more, so 255 + 32 = 287
  // bytes are joined in order under the final 9000.
  m_dev.expect({0x00, 0xB2, 0x01, 0x0C, 0x00}).reply({0x61, 0xFF});
  m_dev.expect({0x00, 0xC0, 0x00, 0x00, 0xFF}).reply(withSw(first, 0x61, 0x20));
  m_dev.expect({0x00, 0xC0, 0x00, 0x00, 0x20}).reply(withSw(second, 0x90, 0x00));
  ASSERT_EQ(send(request), COS_OK);
  Bytes all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(m_reply.m_length, 287u);
  EXPECT_EQ(replyData(m_reply), all);
  EXPECT_EQ(m_reply.m_status, 0x9000);
  EXPECT_TRUE(m_dev.done());

  // The last status word is the card's, whatever it says.
  m_dev.clear();
  // The chain ends on 62 82, not on 90 00. The call still returns COS_OK with status 0x6282, so
  // the link passes the card's status on and does not judge it.
  m_dev.expectAny().reply({0x61, 0x02});
  m_dev.expectAny().reply({0x01, 0x02, 0x62, 0x82});
  ASSERT_EQ(send(request), COS_OK);
  EXPECT_EQ(m_reply.m_status, 0x6282);
  EXPECT_EQ(replyData(m_reply), (Bytes{0x01, 0x02}));
}

TEST_F(CcidKeyLink, MalformedAndEndlessAnswersAreRefused) {
  CmdSet_UKey request;
  request.compose(0x00, 0xB0, 0x00, 0x00, 0);

  struct Case {
    std::string what;
    std::vector<Bytes> replies;
  };
  // A first answer of under two bytes is refused, and so is a GET RESPONSE answer of one byte.
  const Case cases[] = {
      {"first answer of one byte", {{0x90}}},
      {"empty first answer", {{}}},
      {"GET RESPONSE answer without a status word", {{0x61, 0x10}, {0x61}}},
  };
  for (const Case& c : cases) {
    m_dev.clear();
    for (const Bytes& r : c.replies) m_dev.expectAny().reply(r);
    EXPECT_EQ(send(request), COS_ERR_RECEIVE_DATA_INVALID) << c.what;
    EXPECT_TRUE(m_dev.done()) << c.what;
  }

  // A card that keeps answering 61 01 with nothing: the chain is cut by count.
  m_dev.clear();
  // Every answer asks for one more byte and carries none. The link stops after kMaxGetResponse GET
  // RESPONSEs, so 1 + kMaxGetResponse commands are sent. The extra scripted replies stay unused,
  // which is why done() is not checked here.
  m_dev.expectAny().reply({0x61, 0x01});
  for (uint32_t i = 0; i < BaseAPIEx_CCIDKey::kMaxGetResponse + 5; ++i) m_dev.expectAny().reply({0x61, 0x01});
  EXPECT_EQ(send(request), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(m_dev.sent().size(), 1u + BaseAPIEx_CCIDKey::kMaxGetResponse);

  // A card that keeps sending full answers: cut before the buffer overflows.
  m_dev.clear();
  // Each chunk is 4096 data bytes plus 61 00. Twenty-five chunks fill the 102400-byte capacity
  // exactly (25 × 4096). The link refuses before a 26th GET RESPONSE, so 1 + 25 commands are sent.
  m_dev.expectAny().reply({0x61, 0x00});
  const Bytes chunk = withSw(pattern(4096, 9), 0x61, 0x00);
  for (int i = 0; i < 40; ++i) m_dev.expectAny().reply(chunk);
  EXPECT_EQ(send(request), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(m_dev.sent().size(), 1u + 102400 / 4096);
}

TEST_F(CcidKeyLink, TransportFailuresComeBackAsLibraryCodes) {
  CmdSet_UKey request;
  request.compose(0x00, 0xB0, 0x00, 0x00, 0);

  // A transport failure on the first exchange comes back converted to the library's
  // communicate-fail code.
  m_dev.expectAny().fail(DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(send(request), COS_ERR_COMMUNICATE_FAIL);

  m_dev.clear();
  // The failure here comes inside the GET RESPONSE chain, and the timeout is still converted.
  m_dev.expectAny().reply({0x61, 0x10});
  m_dev.expectAny().fail(DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(send(request), COS_ERR_DEV_TIMEOUT);

  m_dev.clear();
  // The failure comes on the 6C resend, and it too comes back as a library code.
  m_dev.expectAny().reply({0x6C, 0x08});
  m_dev.expectAny().fail(DEVIO_ERR_PERMISSION_INVALID);
  EXPECT_EQ(send(request), COS_ERR_PERMISSION_INVALID);

  // This link supports only full command exchanges. One-way output and input give NOT_SUPPORTED
  // for any request.
  EXPECT_EQ(m_link.sendOutput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &request), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m_link.sendInput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &request, &m_reply),
            COS_ERR_NOT_SUPPORTED);
}

TEST_F(CcidKeyLink, ResetReturnsTheAnswerToReset) {
  const Bytes atr{0x3B, 0x68, 0x00, 0x00, 0x01};
  m_dev.setResetReply(atr);
  // With a null buffer the call only reports the answer-to-reset length, which is five here.
  uint32_t length = 0;
  EXPECT_EQ(m_link.resetReader(m_dev.handle(), nullptr, nullptr, &length), COS_OK);
  EXPECT_EQ(length, atr.size());
  uint8_t buffer[2];
  length = sizeof buffer;
  // A two-byte buffer is below the five-byte answer, so the call fails with BUFFER_TOO_SMALL.
  EXPECT_EQ(m_link.resetReader(m_dev.handle(), nullptr, buffer, &length), COS_ERR_BUFFER_TOO_SMALL);
  uint8_t full[8];
  length = sizeof full;
  ASSERT_EQ(m_link.resetReader(m_dev.handle(), nullptr, full, &length), COS_OK);
  EXPECT_EQ(Bytes(full, full + length), atr);

  // A failing device reset is turned into the library's communicate-fail code.
  m_dev.failReset(DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(m_link.resetReader(m_dev.handle(), nullptr, full, &length), COS_ERR_COMMUNICATE_FAIL);
}

}  // namespace
