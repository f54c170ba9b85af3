// Mass-storage module link: the vendor command blocks around module frames,
// the read length, and the unpacking of a data-in that is longer than its frame.
#include <gtest/gtest.h>

#include <cstring>

#include "BaseAPIEx_VeltorModule.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_VeltorModule.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "COSCommon.h"
#include "ScriptedTransport.h"
#include "TestWireData.h"

namespace {

using kosim::Bytes;

// Builds the 17-byte command block that precedes each write in these tests: the three bytes shown,
// then zeros up to 17.
Bytes writeBlock() {
  Bytes b = {0x10, 0xEF, 0x01};
  b.resize(17, 0x00);
  return b;
}

// Takes a by value so the copy can be extended and returned.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/* A data-in of `length` bytes starting with a plain reply frame of `body`
 * followed by filler. */
Bytes dataIn(const Bytes& body, size_t length, uint8_t filler = 0xA5) {
  // Builds an 8-byte header whose last two bytes hold the body length N, high byte first. The body
  // follows, then the CRC16 of the body alone, high byte first, and then filler up to length.
  // resize also truncates if length is smaller than the frame.
  Bytes f = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, static_cast<uint8_t>(body.size() >> 8),
             static_cast<uint8_t>(body.size() & 0xFF)};
  f.insert(f.end(), body.begin(), body.end());
  uint16_t crc = CmdProtocal::crc16_calc(body.data(), body.size());
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.resize(length, filler);
  return f;
}

struct VeltorLink : ::testing::Test {
  kosim::ScriptedTransport dev;
  BaseAPIEx_VeltorModule link;
  void SetUp() override { ASSERT_EQ(dev.connect(), DEVIO_OK); }
};

TEST_F(VeltorLink, CommandWithoutDataWritesTheBlockAndFrameThenReadsAThousandBytes) {
  // The 28-byte write request and the 17-byte read request.
  Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01, 0x11, 0x89};
  // The expected write is the block followed by an 11-byte frame: 8 header bytes, a one-byte body
  // and 2 CRC bytes, so 17 + 11 = 28.
  dev.expect(concat(writeBlock(), frame)).reply(dataIn({0x00, 0x42, 0x43}, 1000));
  CmdSet_SModule req, rep;
  ASSERT_EQ(req.compose(0x01, nullptr, 0), COS_OK);
  ASSERT_EQ(rep.resetInData(), COS_OK);
  ProtocalParam_VeltorModule params;
  EXPECT_EQ(link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, &req, &rep), COS_OK);
  EXPECT_TRUE(dev.done());
  EXPECT_TRUE(dev.errors().empty());

  auto calls = dev.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].written.size(), 28u);
  EXPECT_EQ(calls[0].mode, 1u);
  EXPECT_FALSE(calls[1].wrote);  // a read request: its 17 bytes are the command block alone
  EXPECT_EQ(calls[1].mode, 2u);
  // Without a length in the parameters, the read asks for 1000 bytes.
  EXPECT_EQ(calls[1].replyCapacity, 1000u);
  // N = 3: the return byte and 2 bytes of data; what follows the CRC is ignored.
  EXPECT_EQ(rep.m_returnByte, 0x00);
  ASSERT_EQ(rep.m_length, 2u);
  EXPECT_EQ(rep.m_inData[0], 0x42);
  EXPECT_EQ(rep.m_inData[1], 0x43);
  // The caller's record is not changed.
  EXPECT_EQ(params.m_direction, ProtocalParam_VeltorModule::DIRECTION_READ);
}

TEST_F(VeltorLink, ReadLengthComesFromTheParametersOrDefaults) {
  // A length counts only when m_readLengthGiven is set, so the second case still asks for 1000
  // despite holding 3500. 102400 is the largest length accepted; the next test refuses 102401.
  struct Case {
    bool withParams;
    uint8_t given;
    uint64_t length;
    uint32_t asked;
  } cases[] = {{false, 0, 0, 1000}, {true, 0, 3500, 1000}, {true, 1, 3500, 3500}, {true, 1, 102400, 102400}};
  for (const Case& c : cases) {
    // Clearing the transport resets its script and log, so each case checks only its own single
    // call.
    dev.clear();
    // The reply is sized to exactly the capacity the case expects the link to ask for.
    dev.reply(dataIn({0x00}, c.asked));
    ProtocalParam_VeltorModule params;
    params.m_readLengthGiven = c.given;
    params.m_readLength = c.length;
    CmdSet_SModule rep;
    ASSERT_EQ(rep.resetInData(), COS_OK);
    EXPECT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, c.withParams ? &params : nullptr, &rep), COS_OK);
    auto calls = dev.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].replyCapacity, c.asked) << c.length;
  }
}

TEST_F(VeltorLink, ReadLengthBeyondTheReceiveBufferIsRefusedUnsent) {
  ProtocalParam_VeltorModule params;
  params.m_readLengthGiven = 1;
  // One byte more than the 102400 accepted above.
  params.m_readLength = 102401;
  CmdSet_SModule rep;
  ASSERT_EQ(rep.resetInData(), COS_OK);
  EXPECT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, &params, &rep), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(dev.calls().empty());
}

TEST_F(VeltorLink, CallerContextIsCopiedWithTheDirectionSet) {
  // expectAny accepts whatever the write carries, so this test checks only the context values.
  dev.expectAny().reply(dataIn({0x00}, 1000));
  _cosDeviceContext ctx{};
  ctx.mode = 7;
  ctx.timeoutValid = 1;
  ctx.timeout = 1234;
  CmdSet_SModule req, rep;
  req.compose(0x01, nullptr, 0);
  rep.resetInData();
  EXPECT_EQ(link.sendCommand(dev.handle(), &ctx, nullptr, nullptr, nullptr, &req, &rep), COS_OK);
  auto calls = dev.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Both the write and the read carry the caller's timeout, so the context reaches each call,
  // while ctx.mode is left unchanged afterwards.
  for (const auto& c : calls) {
    EXPECT_TRUE(c.timeoutValid);
    EXPECT_EQ(c.timeout, 1234u);
  }
  EXPECT_EQ(ctx.mode, 7u);
}

TEST_F(VeltorLink, FailedWriteIsNotFollowedByARead) {
  // Only one failure is scripted. The write is the first call, it fails, and sendCommand stops,
  // leaving one recorded call.
  dev.fail(DEVIO_ERR_COMMUNICATE_FAIL);
  CmdSet_SModule req, rep;
  req.compose(0xA1, nullptr, 0);
  rep.resetInData();
  EXPECT_EQ(link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, nullptr, &req, &rep), COS_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(dev.calls().size(), 1u);
}

TEST_F(VeltorLink, TransportFailuresOfTheReadAreConverted) {
  dev.fail(DEVIO_ERR_TIMEOUT);
  CmdSet_SModule rep;
  rep.resetInData();
  // On a read alone, the transport timeout comes back as COS_ERR_DEV_TIMEOUT.
  EXPECT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, nullptr, &rep), COS_ERR_DEV_TIMEOUT);
}

TEST_F(VeltorLink, BinaryReplyKeepsEverythingButTheLastTwoBytes) {
  Bytes in = dataIn({0x00, 0x11, 0x22}, 1000);
  dev.reply(in);
  CmdSet_SModuleBin rep;
  rep.resetInData();
  EXPECT_EQ(link.sendInput(dev.handle(), nullptr, nullptr, nullptr, nullptr, &rep), COS_OK);
  // A binary set keeps the 1000-byte data-in except its last two bytes, 998 in all. The header and
  // the filler are included, whatever N says.
  ASSERT_EQ(rep.m_length, 998u);
  EXPECT_EQ(0, std::memcmp(rep.m_inData, in.data(), 998));
}

TEST_F(VeltorLink, BinaryRequestCarriesTheCallersFrameWithItsCrc) {
  Bytes header = wireData("module/a1_passthrough");
  Bytes frame = header;
  // The two bytes after the caller's header are expected on the wire right after it, so the link
  // adds them itself.
  frame.push_back(0xB4);
  frame.push_back(0x83);
  dev.expect(concat(writeBlock(), frame));
  CmdSet_SModuleBin req;
  req.compose(header.data(), header.size());
  EXPECT_EQ(link.sendOutput(dev.handle(), nullptr, nullptr, nullptr, nullptr, &req), COS_OK);
  EXPECT_TRUE(dev.done());
}

TEST(VeltorFraming, UnwrapRefusesMalformedDataIn) {
  CmdProtocal_VeltorModule framing;
  Bytes good = dataIn({0x00, 0x11}, 64);
  Bytes badCrc = good;
  // Flipping a bit of the stored CRC at index 10, just after the body bytes at 8 and 9, makes the
  // check fail.
  badCrc[9 + 1] ^= 0x01;  // low CRC byte (offset 8 + N + 1)
  Bytes longN = good;
  // Setting the high byte of N to 1 makes N = 0x0102 = 258, more than the 64 bytes present.
  longN[6] = 0x01;  // N = 258 > data
  // These ten bytes hold the header and body but no CRC.
  Bytes shortIn(good.begin(), good.begin() + 10);
  // Each bad input gets the same error from the frame set and from the binary set, so the binary
  // set's path checks the frame as well.
  for (const Bytes* in : {&badCrc, &longN, &shortIn}) {
    CmdSet_SModule a;
    CmdSet_SModuleBin b;
    a.resetInData();
    b.resetInData();
    EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, in->data(), in->size(), &a), COS_ERR_RECEIVE_DATA_INVALID);
    EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, in->data(), in->size(), &b), COS_ERR_RECEIVE_DATA_INVALID);
  }
  CmdSet_SModule a;
  a.resetInData();
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), &a), COS_OK);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, nullptr, 64, &a), COS_ERR_ARGUMENTBAD);
}

TEST(VeltorFraming, WrapChecksItsArguments) {
  CmdProtocal_VeltorModule framing;
  // The default direction is read, so read needs no setup below.
  ProtocalParam_VeltorModule write;
  write.m_direction = ProtocalParam_VeltorModule::DIRECTION_WRITE;
  ProtocalParam_VeltorModule read;
  uint8_t out[64];
  uint64_t len = sizeof out;

  CmdSet_SModule req;
  req.compose(0x01, nullptr, 0);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &req, out, &len), COS_ERR_ARGUMENTBAD);  // parameters required
  EXPECT_EQ(framing.wrapCmd(nullptr, &write, nullptr, out, &len), COS_ERR_ARGUMENTBAD);
  CmdSet_BinStream other;
  // BinStream is not a set this framing handles, even with valid parameters.
  EXPECT_EQ(framing.wrapCmd(nullptr, &write, &other, out, &len), COS_ERR_CMDSET_NOT_SUPPORT);

  // A data length without data is refused in both directions.
  req.m_dataLen = 3;
  // m_dataLen says 3 bytes but no data pointer was composed.
  EXPECT_EQ(framing.wrapCmd(nullptr, &write, &req, out, &len), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.wrapCmd(nullptr, &read, &req, out, &len), COS_ERR_ARGUMENTBAD);
  CmdSet_SModuleBin bin;
  bin.m_dataLen = 4;
  EXPECT_EQ(framing.wrapCmd(nullptr, &read, &bin, out, &len), COS_ERR_ARGUMENTBAD);
  // A caller frame of 8 bytes is too short to write.
  uint8_t eight[8] = {0xEF, 0x01, 0xFF, 0xFF, 0, 0, 0, 0};
  bin.compose(eight, sizeof eight);
  EXPECT_EQ(framing.wrapCmd(nullptr, &write, &bin, out, &len), COS_ERR_ARGUMENTBAD);

  // Size query and a short buffer.
  req.compose(0x01, nullptr, 0);
  uint64_t need = 0;
  EXPECT_EQ(framing.wrapCmd(nullptr, &write, &req, nullptr, &need), COS_OK);
  // The 17-byte block plus the 11-byte frame makes 28.
  EXPECT_EQ(need, 28u);
  uint64_t small = 27;
  EXPECT_EQ(framing.wrapCmd(nullptr, &write, &req, out, &small), COS_ERR_BUFFER_TOO_SMALL);
  // A buffer one byte short is refused, and the caller's length stays at 27.
  EXPECT_EQ(small, 27u);
}

TEST(VeltorFraming, EncipheredRequestAndReplyUnderTheSessionKey) {
  CmdProtocal_VeltorModule framing;
  CmdCryptParam crypt;
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t iv[16] = {0};
  ASSERT_EQ(crypt.setKey(key, 16), COS_OK);
  ASSERT_EQ(crypt.setIV(iv, 16), COS_OK);
  ProtocalParam_VeltorModule write;
  write.m_direction = ProtocalParam_VeltorModule::DIRECTION_WRITE;
  CmdSet_SModule req;
  req.compose(0xA1, nullptr, 0);
  uint8_t out[128];
  uint64_t len = sizeof out;
  ASSERT_EQ(framing.wrapCmd(&crypt, &write, &req, out, &len), COS_OK);
  // 17 block bytes plus a 26-byte frame: 8 header bytes, a 16-byte enciphered body and 2 CRC
  // bytes. The one-byte body A1 grows to 16.
  ASSERT_EQ(len, 17u + 26u);
  EXPECT_EQ(out[17 + 5], 0x01);  // body flag
  EXPECT_EQ(out[17 + 7], 0x10);  // N = 16

  // The enciphered frame read back as a reply (return byte A1) deciphers; without the record it is refused.
  Bytes in(out + 17, out + len);
  // Zeros pad the frame to 200 bytes, like a data-in longer than its frame.
  in.resize(200, 0x00);
  CmdSet_SModule rep;
  rep.resetInData();
  // The same record deciphers its own request. The first body byte, A1, is read as the return
  // byte, and no data remains.
  EXPECT_EQ(framing.unwrapCmd(&crypt, nullptr, in.data(), in.size(), &rep), COS_OK);
  EXPECT_EQ(rep.m_returnByte, 0xA1);
  EXPECT_EQ(rep.m_length, 0u);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &rep), COS_ERR_ARGUMENTBAD);
}

}  // namespace
