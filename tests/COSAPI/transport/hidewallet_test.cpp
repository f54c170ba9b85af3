// HID e-wallet link: the AES-256-CBC envelope and its padding, the channel
// byte of written reports, the channel switch with its one resend, and the
// little-endian set that never goes enciphered. The device is scripted; the
// envelopes are checked with OpenSSL directly.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "BaseAPIEx_HIDEWallet.h"
#include "CmdProtocal_HIDEWallet.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKey.h"
#include "CmdSet_UKeyEx_LittleEndian.h"
#include "COSCommon.h"
#include "ScriptedTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These four bytes open every report built by first(), ahead of the channel byte.
const Bytes kTag = {'K', 'R', 'V', 'N'};
// The key is 32 bytes, counting up from 0x40, which is the key length AES-256 takes.
const Bytes kKey = [] {
  Bytes k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x40 + i);
  return k;
}();
// The IV is one 16-byte AES block of a single repeated value.
const Bytes kIv = Bytes(16, 0x5C);

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

/* AES-256-CBC without padding, by OpenSSL directly. */
Bytes cbc(const Bytes& in, bool encrypt) {
  // OpenSSL padding is off, so inputs must already be whole 16-byte blocks. Only the envelope's
  // own padding, built by the tests, is in play. out has one spare block, and it is trimmed to n +
  // m written bytes.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey.data(), kIv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

/* One report as the device reads or writes it: prefix, channel, length, data, zeros. */
Bytes first(uint8_t channel, const Bytes& data, size_t total = SIZE_MAX) {
  // total defaults to the data size. The report is 4 tag bytes, the channel at index 4, a
  // big-endian 16-bit total and the data, zero-filled to 64. Five data bytes give 4 + 1 + 2 + 5 =
  // 12 bytes, then 52 zeros.
  if (total == SIZE_MAX) total = data.size();
  Bytes r = concat({kTag, {channel, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)}, data});
  r.resize(64, 0);
  return r;
}

// This crypto record selects AES-256-CBC with the test key and IV. Keyed exchanges go on its
// channel byte instead of the link's plain channel.
struct Keyed {
  CmdCryptParam record;
  explicit Keyed(uint8_t channel) {
    record.setKey(kKey.data(), kKey.size());
    record.setIV(kIv.data(), kIv.size());
    record.m_algorithm = CmdCryptParam::ALG_AES256;
    record.m_mode = CmdCryptParam::MODE_CBC;
    record.m_channelId = channel;
  }
};

TEST(HidEWalletEnvelope, BlockLengthsAndPadding) {
  struct Case {
    size_t n;
    size_t block;
    uint8_t pad;
  } cases[] = {{14, 16, 0}, {15, 32, 0x0F}, {1, 16, 0x0D}, {30, 32, 0}, {31, 48, 0x0F}};
  for (const Case& c : cases) {
    Bytes payload(c.n);
    for (size_t i = 0; i < c.n; ++i) payload[i] = static_cast<uint8_t>(0xA0 + i);
    // A null output with length 0 only reports the block size needed.
    uint64_t length = 0;
    ASSERT_EQ(CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), payload.data(), c.n, nullptr, &length),
              COS_OK);
    EXPECT_EQ(length, c.block) << c.n;
    Bytes out(length);
    ASSERT_EQ(CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), payload.data(), c.n, out.data(), &length),
              COS_OK);
    const Bytes plain = cbc(out, false);
    Bytes expected = concat({{static_cast<uint8_t>(c.n >> 8), static_cast<uint8_t>(c.n)}, payload});
    expected.resize(c.block, c.pad);
    EXPECT_EQ(plain, expected) << c.n;

    // Decrypting drops the length prefix and the padding and gives back exactly the payload.
    Bytes back(c.block);
    uint64_t backLength = back.size();
    ASSERT_EQ(CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), out.data(), out.size(), back.data(),
                                                  &backLength),
              COS_OK);
    back.resize(backLength);
    EXPECT_EQ(back, payload);
  }

  // A capacity below the block.
  uint8_t small[15];
  // One payload byte needs a 16-byte block. The 15-byte capacity is refused, and length is set to
  // the 16 needed.
  uint64_t length = sizeof small;
  const uint8_t one = 1;
  EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), &one, 1, small, &length),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 16u);
  // A zero-length payload is refused as an argument error, not wrapped as a padding-only block.
  EXPECT_EQ(CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), &one, 0, small, &length), COS_ERR_ARGUMENTBAD);
}

TEST(HidEWalletEnvelope, MalformedBlocksAreRefused) {
  auto block = [](Bytes plain) { return cbc(plain, true); };
  Bytes good = {0x00, 0x03, 1, 2, 3};
  good.resize(16, 11);
  // good holds 2 + 3 bytes and 11 pad bytes of value 11. Changing the last pad byte to 10 makes
  // the pad bytes disagree.
  Bytes badPad = good;
  badPad[15] = 10;
  Bytes longN = good;
  longN[1] = 15;  // n + 2 > 16
  Bytes bigPad = {0x00, 0x00};
  // The length agrees (2 + 0 + 30 = 32), so only the pad count can cause the refusal. encryptData
  // never pads by more than 15.
  bigPad.resize(32, 30);  // a pad count of 30: no well-formed block has it
  for (const Bytes* plain : {&badPad, &longN, &bigPad}) {
    const Bytes b = block(*plain);
    Bytes out(b.size());
    uint64_t length = out.size();
    EXPECT_EQ(CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), b.data(), b.size(), out.data(), &length),
              COS_ERR_RECEIVE_DATA_INVALID);
  }
  // Not whole cipher blocks.
  const Bytes b = block(good);
  Bytes out(32);
  uint64_t length = out.size();
  // Fifteen bytes are not a whole cipher block. Only a non-OK result is required, not a particular
  // code.
  EXPECT_NE(CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), b.data(), 15, out.data(), &length), COS_OK);
}

class HidEWalletScripted : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(m_dev.connect(), DEVIO_OK);
  }
  kosim::ScriptedTransport m_dev;
  BaseAPIEx_HIDEWallet m_link;
  ProtocalParam_HIDEWallet m_params;
};

TEST_F(HidEWalletScripted, PlainApduOnThePlainChannel) {
  CmdSet_UKey request, reply;
  request.compose(0x80, 0xFB, 0x00, 0x00, 0);
  reply.resetInData();
  // One report is written on channel 0xD0, and two reads follow: the answer, and an extra read
  // that the default params perform. Later tests set m_extraRead to 0 and script one read.
  m_dev.expect(first(0xD0, {0x80, 0xFB, 0x00, 0x00, 0x00}))
      .reply(first(0xD0, {'o', 'k', 0x90, 0x00}))
      .reply(first(0x00, {}));  // the extra read
  ASSERT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &request, &reply), COS_OK);
  EXPECT_TRUE(m_dev.done()) << testing::PrintToString(m_dev.errors());
  // The first write of an exchange uses kFirstReportCommand.
  EXPECT_EQ(m_dev.calls()[0].command, BaseAPIEx_HIDEWallet::kFirstReportCommand);
  EXPECT_EQ(reply.m_status, 0x9000);
  EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_length), (Bytes{'o', 'k'}));
}

TEST_F(HidEWalletScripted, RefusedChannelIsSwitchedAndTheCommandResentOnce) {
  m_params.m_extraRead = 0;
  CmdSet_UKey request, reply;
  request.compose(0x80, 0xFB, 0x00, 0x00, 0);
  reply.resetInData();
  const Bytes apdu = {0x80, 0xFB, 0x00, 0x00, 0x00};
  // The answer carries channel byte 0xBF. The link switches from 0xD0 to 0xC0 and sends the same
  // APDU once more, and the switched channel stays for later calls.
  m_dev.expect(first(0xD0, apdu))
      .reply(first(0xBF, {}))  // status byte 0xBF at position 4
      .expect(first(0xC0, apdu))
      .reply(first(0xC0, {0x90, 0x00}));
  ASSERT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &request, &reply), COS_OK);
  EXPECT_TRUE(m_dev.done()) << testing::PrintToString(m_dev.errors());
  EXPECT_EQ(m_link.plainChannel(), 0xC0);  // kept for later exchanges

  // A device that refuses again: the second result stands, no third try.
  m_dev.clear();
  // Starting on 0xC0, the first refusal moves the link back to 0xD0. A second refusal gives
  // COMMAND_INVALID after two writes and two reads, four calls in all.
  m_dev.expect(first(0xC0, apdu)).reply(first(0xBF, {})).expect(first(0xD0, apdu)).reply(first(0xBF, {}));
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &request, &reply),
            COS_ERR_COMMAND_INVALID);
  EXPECT_TRUE(m_dev.done()) << testing::PrintToString(m_dev.errors());
  EXPECT_EQ(m_dev.calls().size(), 4u);
}

TEST_F(HidEWalletScripted, KeyedExchangeUsesTheRecordsChannelAndTheEnvelope) {
  m_params.m_extraRead = 0;
  Keyed keyed(0x21);
  CmdSet_UKey request, reply;
  request.compose(0x00, 0x84, 0x00, 0x00, 8);
  reply.resetInData();
  const Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08};
  // The 5-byte APDU with its 00 05 prefix is 7 bytes, so 9 pad bytes of 0x09 fill the block. The
  // answer is 2 + 4 bytes with 10 pad bytes of 0x0A.
  Bytes plainBlock = concat({{0x00, 0x05}, apdu});
  plainBlock.resize(16, 0x09);
  Bytes answer = concat({{0x00, 0x04}, {0xAB, 0xCD, 0x90, 0x00}});
  answer.resize(16, 0x0A);
  m_dev.expect(first(0x21, cbc(plainBlock, true))).reply(first(0x21, cbc(answer, true)));
  ASSERT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, &keyed.record, nullptr, &m_params, &request, &reply), COS_OK);
  EXPECT_TRUE(m_dev.done()) << testing::PrintToString(m_dev.errors());
  EXPECT_EQ(reply.m_status, 0x9000);
  EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_length), (Bytes{0xAB, 0xCD}));
  // A keyed exchange does not move the plain channel.
  EXPECT_EQ(m_link.plainChannel(), 0xD0);

  // A reply envelope whose padding is wrong.
  Bytes bad = answer;
  // The pad bytes are 0x0A but the last is now 0x0B, so the deciphered reply is refused.
  bad[15] = 0x0B;
  m_dev.clear();
  m_dev.expectAny().reply(first(0x21, cbc(bad, true)));
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, &keyed.record, nullptr, &m_params, &request, &reply),
            COS_ERR_RECEIVE_DATA_INVALID);
}

TEST_F(HidEWalletScripted, LittleEndianSetNeverEnciphered) {
  m_params.m_extraRead = 0;
  Keyed keyed(0x21);
  CmdSet_UKeyEx_LittleEndian request, reply;
  request.compose(0x80, 0x10, 0x00, 0x00, 0x100);
  reply.resetInData();
  uint64_t apduLength = 0;
  // With a null buffer, serialize only reports the APDU length, which then sizes the buffer.
  ASSERT_EQ(request.serialize(nullptr, &apduLength), COS_OK);
  Bytes apdu(apduLength);
  ASSERT_EQ(request.serialize(apdu.data(), &apduLength), COS_OK);
  // The bytes go on the record's channel 0x21 as serialised, with no envelope. The answer 01 90 00
  // leaves one data byte.
  m_dev.expect(first(0x21, apdu)).reply(first(0x21, {0x01, 0x90, 0x00}));
  ASSERT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, &keyed.record, nullptr, &m_params, &request, &reply), COS_OK);
  EXPECT_TRUE(m_dev.done()) << testing::PrintToString(m_dev.errors());
  EXPECT_EQ(reply.m_status, 0x9000);
  EXPECT_EQ(reply.m_length, 1u);
}

TEST_F(HidEWalletScripted, StreamsAndRefusals) {
  Keyed keyed(0x21);
  CmdProtocal_HIDEWallet framing;
  // An empty stream cannot be enveloped.
  CmdSet_BinStream empty;
  uint8_t out[64];
  uint64_t length = sizeof out;
  // An empty stream under a key is refused, matching encryptData's refusal of length 0.
  EXPECT_EQ(framing.wrapCmd(&keyed.record, &m_params, &empty, out, &length), COS_ERR_ARGUMENTBAD);
  // A keyed stream reply deciphers into the set; one too long for it reports its length.
  Bytes block = concat({{0x00, 0x03}, {7, 8, 9}});
  // Three data bytes after a 00 03 prefix take 5 bytes, so 11 pad bytes of 0x0B fill the block.
  block.resize(16, 0x0B);
  const Bytes sealed = cbc(block, true);
  CmdSet_BinStream reply;
  reply.resetInData();
  ASSERT_EQ(framing.unwrapCmd(&keyed.record, &m_params, sealed.data(), sealed.size(), &reply), COS_OK);
  EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_length), (Bytes{7, 8, 9}));
  // A capacity of 2 is below the 3 deciphered bytes. The call is refused, and m_length reports the
  // 3 needed.
  reply.m_length = 2;
  EXPECT_EQ(framing.unwrapCmd(&keyed.record, &m_params, sealed.data(), sealed.size(), &reply),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.m_length, 3u);
  // An APDU reply shorter than a status word.
  CmdSet_UKey apduReply;
  apduReply.resetInData();
  const uint8_t oneByte = 0x90;
  // With no record the reply is a plain APDU, and one byte has no room for a status word.
  EXPECT_EQ(framing.unwrapCmd(nullptr, &m_params, &oneByte, 1, &apduReply), COS_ERR_RECEIVE_DATA_INVALID);
  // A keyed reply with no bytes at all.
  EXPECT_EQ(framing.unwrapCmd(&keyed.record, &m_params, &oneByte, 0, &apduReply), COS_ERR_RECEIVE_DATA_INVALID);

  EXPECT_EQ(m_link.sendOutput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &empty), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m_link.sendInput(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &empty, &reply),
            COS_ERR_NOT_SUPPORTED);
  // Null params are refused before any I/O.
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, nullptr, &empty, &reply),
            COS_ERR_ARGUMENTBAD);
  // None of these calls reached the device: framing runs directly and the refusals come first.
  EXPECT_TRUE(m_dev.calls().empty());
}

TEST_F(HidEWalletScripted, SilentDeviceEndsAtTheExchangeDeadline) {
  // The whole exchange is limited to 100 ms while the device stalls for 5000 ms. The result is
  // DEV_TIMEOUT, and the read after the write carries a valid timeout of at most 100 ms, the
  // exchange's remaining time.
  m_link.setExchangeTimeoutMs(100);
  CmdSet_UKey request, reply;
  request.compose(0x80, 0xFB, 0x00, 0x00, 0);
  reply.resetInData();
  m_dev.expectAny().delay(5000);
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &m_params, &request, &reply),
            COS_ERR_DEV_TIMEOUT);
  const auto calls = m_dev.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].timeoutValid);
  EXPECT_LE(calls[1].timeout, 100u);
}

}  // namespace
