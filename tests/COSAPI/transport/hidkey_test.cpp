// The HID key link without a device: report layout, framing of its command
// sets, lock names, and the report layer against a scripted device.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "CmdProtocal_HIDKey.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_Reader.h"
#include "CmdSet_SModule.h"
#include "CmdSet_Simplest.h"
#include "CmdSet_UKey.h"
#include "COSCommon.h"
#include "CommUtil_Mutex.h"
#include "HidReportCodec.h"
#include "ProtocalParam_HIDKey.h"
#include "ProtocalParam_HIDLegacyKey.h"
#include "ProtocalParam_HIDSKFKey.h"
#include "ProtocalParam_QM714.h"
#include "ScriptedTransport.h"
#include "TestWireData.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kosim::ScriptedTransport;

// Fills n bytes counting up from `from`, and the cast wraps them modulo 256: counting(3) gives 01
// 02 03, while counting(300) runs to FF and then starts again at 00.
Bytes counting(size_t n, uint8_t from = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// Joins the parts in the order given. The reports below are built from it, so their bytes follow
// the order of the list.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The four-byte prefix that the module record uses for both writes and reads, as
// RecordsCarryTheirFamiliesValues checks.
const Bytes kTag = {'K', 'R', 'V', 'N'};

/* A device report of the module record: prefix, channel, R, data, zeros. */
Bytes deviceFirst(uint8_t channel, uint16_t total, const Bytes& data) {
  // The layout is the prefix at offsets 0-3, the channel at offset 4 (the record's m_channelPos),
  // the total length big-endian at 5-6, and data from offset 7. A total of 100 is written as 00
  // 64, and at most 57 data bytes fit.
  Bytes r = concat({kTag, {channel, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)}, data});
  // Pads to the module's 64-byte report size. The resize would also cut off anything past 64
  // bytes.
  r.resize(64, 0);
  return r;
}
// A following report has the prefix, a one-byte counter at offset 4, and data from offset 5, which
// leaves room for up to 59 bytes.
Bytes deviceNext(uint8_t counter, const Bytes& data) {
  Bytes r = concat({kTag, {counter}, data});
  r.resize(64, 0);
  return r;
}

}  // namespace

TEST(HidReportCodec, RecordsCarryTheirFamiliesValues) {
  ProtocalParam_HIDKey module;
  ProtocalParam_HIDSKFKey skf;
  ProtocalParam_QM714 lock;
  ProtocalParam_HIDLegacyKey legacy;
  EXPECT_EQ(module.m_writePrefix, kTag);
  EXPECT_EQ(module.m_readPrefix, kTag);
  EXPECT_EQ(module.m_channelPos, 4u);
  EXPECT_EQ(module.m_channelByte, 0xC0);
  EXPECT_EQ(module.m_reportSize, 64u);
  EXPECT_EQ(module.m_extraRead, 1);
  EXPECT_EQ(skf.m_channelByte, 0xD0);
  EXPECT_EQ(lock.m_extraRead, 0);
  EXPECT_EQ(lock.m_channelByte, 0xC0);
  EXPECT_EQ(legacy.m_writePrefix, Bytes{0xF1});
  EXPECT_EQ(legacy.m_readPrefix, Bytes{0xF2});
  EXPECT_EQ(legacy.m_channelFlag, 0);
  EXPECT_EQ(legacy.m_reportSize, 255u);
}

TEST(HidReportCodec, CommandsAreCutIntoReports) {
  ProtocalParam_HIDKey module;
  std::vector<Bytes> reports;

  // 40 bytes: one report, "KRVN", C0, 00 28, the bytes, 17 zeros.
  Bytes forty = counting(40);
  // Forty bytes plus the seven-byte header make 47, so the report is padded with 17 zeros to reach
  // 64.
  ASSERT_EQ(HidReportCodec::split(module, forty.data(), 40, reports), COS_OK);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], concat({kTag, {0xC0, 0x00, 0x28}, forty, Bytes(17, 0)}));

  // 100 bytes: 57 in the first report, the other 43 after "KRVN", 00.
  Bytes hundred = counting(100);
  // The first report holds 64 - 7 = 57 bytes and the second holds the other 43 after its five-byte
  // header. 5 + 43 = 48, so 16 zeros pad it.
  ASSERT_EQ(HidReportCodec::split(module, hundred.data(), 100, reports), COS_OK);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], concat({kTag, {0xC0, 0x00, 0x64}, Bytes(hundred.begin(), hundred.begin() + 57)}));
  EXPECT_EQ(reports[1], concat({kTag, {0x00}, Bytes(hundred.begin() + 57, hundred.end()), Bytes(16, 0)}));

  // An empty command: one report whose total length is 0.
  ASSERT_EQ(HidReportCodec::split(module, forty.data(), 0, reports), COS_OK);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], concat({kTag, {0xC0, 0x00, 0x00}, Bytes(57, 0)}));

  // Counters run 00, 01, 02 ... and wrap after FF.
  Bytes big = counting(57 + 59 * 258);
  // 57 + 59 * 258 bytes fill the first report plus 258 full following reports, 259 in all. The
  // counters start at 00 in report 1, so report 256 carries FF and report 257 wraps to 00.
  ASSERT_EQ(HidReportCodec::split(module, big.data(), big.size(), reports), COS_OK);
  ASSERT_EQ(reports.size(), 259u);
  EXPECT_EQ(reports[1][4], 0x00);
  EXPECT_EQ(reports[2][4], 0x01);
  EXPECT_EQ(reports[256][4], 0xFF);
  EXPECT_EQ(reports[257][4], 0x00);

  // Legacy keys: F1, no channel byte, 255-byte reports; the first carries at
  // most 251 bytes and its last byte stays 00.
  ProtocalParam_HIDLegacyKey legacy;
  // 252 = 0xFC is written as 00 FC after F1. Offsets 3 to 253 carry 251 bytes, so one byte moves
  // to the second report, which follows F1 and its counter 00.
  Bytes legacyCmd(252, 0xAB);
  ASSERT_EQ(HidReportCodec::split(legacy, legacyCmd.data(), 252, reports), COS_OK);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].size(), 255u);
  EXPECT_EQ(Bytes(reports[0].begin(), reports[0].begin() + 3), (Bytes{0xF1, 0x00, 0xFC}));
  EXPECT_EQ(reports[0][253], 0xAB);
  EXPECT_EQ(reports[0][254], 0x00);
  EXPECT_EQ(Bytes(reports[1].begin(), reports[1].begin() + 3), (Bytes{0xF1, 0x00, 0xAB}));
  EXPECT_EQ(reports[1][3], 0x00);

  // Refused: no bytes, more than the length field holds, unusable records.
  EXPECT_EQ(HidReportCodec::split(module, nullptr, 4, reports), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(HidReportCodec::split(module, nullptr, 0, reports), COS_ERR_ARGUMENTBAD);
  // 0x10000 does not fit in the two-byte total length, whose largest value is FFFF.
  Bytes tooLong(0x10000, 1);
  EXPECT_EQ(HidReportCodec::split(module, tooLong.data(), tooLong.size(), reports), COS_ERR_ARGUMENTBAD);
  ProtocalParam_HIDKey tiny;
  // A seven-byte report leaves no byte for data after the seven-byte header of prefix, channel and
  // length.
  tiny.m_reportSize = 7;
  EXPECT_EQ(HidReportCodec::split(tiny, forty.data(), 40, reports), COS_ERR_ARGUMENTBAD);
  ProtocalParam_HIDKey noPrefix;
  noPrefix.m_writePrefix.clear();
  EXPECT_EQ(HidReportCodec::split(noPrefix, forty.data(), 40, reports), COS_ERR_ARGUMENTBAD);
}

TEST(HidReportCodec, ReceivedReportsAreCheckedWithinTheirLength) {
  ProtocalParam_HIDKey p;
  Bytes first = deviceFirst(0xC0, 3, {9, 8, 7});
  uint64_t total = 0, n = 0;
  const uint8_t* payload = nullptr;
  ASSERT_EQ(HidReportCodec::parseFirst(p, first.data(), first.size(), &total, &payload, &n), COS_OK);
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(Bytes(payload, payload + n), (Bytes{9, 8, 7}));
  // Short reports: nothing past the received bytes is read.
  ASSERT_EQ(HidReportCodec::parseFirst(p, first.data(), 8, &total, &payload, &n), COS_OK);
  EXPECT_EQ(n, 1u);
  // Six bytes end before the length field is complete.
  EXPECT_EQ(HidReportCodec::parseFirst(p, first.data(), 6, &total, &payload, &n), COS_ERR_RECEIVE_DATA_INVALID);
  Bytes wrong = first;
  wrong[0] = 'k';
  EXPECT_EQ(HidReportCodec::parseFirst(p, wrong.data(), wrong.size(), &total, &payload, &n),
            COS_ERR_RECEIVE_DATA_INVALID);
  // Five bytes, which hold only the prefix and the counter, are refused.
  EXPECT_EQ(HidReportCodec::parseNext(p, first.data(), 5, &payload, &n), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(HidReportCodec::parseNext(p, wrong.data(), 64, &payload, &n), COS_ERR_RECEIVE_DATA_INVALID);

  // A report is foreign when the byte at m_channelPos differs from the record's channel byte C0.
  // One that is too short to reach that position counts as foreign as well.
  EXPECT_FALSE(HidReportCodec::isForeign(p, first.data(), 64));
  Bytes other = deviceFirst(0xD0, 3, {});
  EXPECT_TRUE(HidReportCodec::isForeign(p, other.data(), 64));
  EXPECT_TRUE(HidReportCodec::isForeign(p, first.data(), 4)) << "the channel byte lies past the report";
  EXPECT_TRUE(HidReportCodec::isForeign(p, first.data(), 0));
  ProtocalParam_HIDLegacyKey legacy;
  // With the legacy record's channel flag at 0 no byte is compared, so even a D0 report belongs to
  // the exchange.
  EXPECT_FALSE(HidReportCodec::isForeign(legacy, other.data(), 64)) << "no channel byte: every report counts";
}

TEST(CmdProtocalHIDKey, FramesEachCommandSet) {
  CmdProtocal_HIDKey f;
  ProtocalParam_HIDKey p;
  uint8_t out[512];
  uint64_t len = sizeof out;

  CmdSet_Reader reader;
  const uint8_t three[] = {0xA, 0xB, 0xC};
  // The reader framing is 80, the command byte, two parameter bytes, a one-byte length, then the
  // data.
  ASSERT_EQ(reader.compose(0x22, 0, 0, three, 3), COS_OK);
  ASSERT_EQ(f.wrapCmd(nullptr, &p, &reader, out, &len), COS_OK);
  EXPECT_EQ(Bytes(out, out + len), (Bytes{0x80, 0x22, 0x00, 0x00, 0x03, 0xA, 0xB, 0xC}));
  Bytes big(256, 1);
  ASSERT_EQ(reader.compose(0x22, 0, 0, big.data(), big.size()), COS_OK);
  len = sizeof out;
  EXPECT_EQ(f.wrapCmd(nullptr, &p, &reader, out, &len), COS_ERR_ARGUMENTBAD) << "the length byte cannot say 256";

  CmdSet_UKey apdu;
  const uint8_t fid[] = {0x3F, 0x00};
  // The APDU keeps its CLA, INS, P1 and P2, adds Lc 02, then the data.
  apdu.compose(0x00, 0xA4, 0x04, 0x00, fid, 2);
  len = sizeof out;
  ASSERT_EQ(f.wrapCmd(nullptr, &p, &apdu, out, &len), COS_OK);
  EXPECT_EQ(Bytes(out, out + len), (Bytes{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}));
  apdu.compose(0x80, 0x01, 0, 0, nullptr, 4);
  len = sizeof out;
  EXPECT_EQ(f.wrapCmd(nullptr, &p, &apdu, out, &len), COS_ERR_ARGUMENTBAD) << "Lc without data";

  CmdSet_SModule module;
  module.compose(0xA1, nullptr, 0);
  // A null buffer with length 0 asks for the size only: the A1 frame needs 11 bytes, and the
  // framer writes that size back into len.
  len = 0;
  ASSERT_EQ(f.wrapCmd(nullptr, &p, &module, nullptr, &len), COS_OK);
  EXPECT_EQ(len, 11u);
  len = sizeof out;
  ASSERT_EQ(f.wrapCmd(nullptr, &p, &module, out, &len), COS_OK);
  EXPECT_EQ(Bytes(out, out + len), wireData("module/a1_frame"));

  CmdSet_BinStream bin;
  bin.compose(three, 3);
  // A capacity of 2 for a three-byte stream is refused. Here the framer leaves len at 2 rather
  // than reporting the size it needs.
  len = 2;
  EXPECT_EQ(f.wrapCmd(nullptr, &p, &bin, out, &len), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 2u);

  CmdSet_Simplest other;
  len = sizeof out;
  EXPECT_EQ(f.wrapCmd(nullptr, &p, &other, out, &len), COS_ERR_CMDSET_NOT_SUPPORT);
  // An unknown command set is not supported, and a null command set is refused as a bad argument.
  EXPECT_EQ(f.wrapCmd(nullptr, &p, nullptr, out, &len), COS_ERR_ARGUMENTBAD);
}

TEST(CmdProtocalHIDKey, UnpacksReplies) {
  CmdProtocal_HIDKey f;
  CmdSet_UKey apdu;
  apdu.resetInData();
  const uint8_t reply[] = {1, 2, 3, 0x90, 0x00};
  // The last two bytes become the status 0x9000, and the three bytes before them become the data.
  ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, reply, sizeof reply, &apdu), COS_OK);
  EXPECT_EQ(apdu.m_status, 0x9000);
  EXPECT_EQ(apdu.m_length, 3u);
  // One byte cannot hold a two-byte status.
  EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, reply, 1, &apdu), COS_ERR_RECEIVE_DATA_INVALID);

  CmdSet_Reader reader;
  reader.resetInData();
  // A reply of only the status leaves the reader with no data.
  ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, reply + 3, 2, &reader), COS_OK);
  EXPECT_EQ(reader.m_status, 0x9000);
  EXPECT_EQ(reader.m_length, 0u);

  CmdSet_BinStream bin;
  bin.resetInData();
  // A byte stream takes all five bytes as data and splits off no status.
  ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, reply, sizeof reply, &bin), COS_OK);
  EXPECT_EQ(bin.m_length, 5u);

  CmdSet_SModule module;
  module.resetInData();
  const uint8_t frame[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01, 0x11, 0x89};
  ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, frame, sizeof frame, &module), COS_OK);
  EXPECT_EQ(module.m_returnByte, 0x01);
  // The same frame cut to ten bytes is rejected.
  EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, frame, 10, &module), COS_ERR_RECEIVE_DATA_INVALID);
}

// The lock name is "COSAPI_Lock_" followed by the name from its second ampersand on, that
// ampersand included. A name with fewer than two ampersands is used whole: "x&y&z&w" gives "&z&w",
// "a&b" stays as it is, and an empty name leaves the prefix alone.
TEST(BaseAPIExHIDKey, LockNameTakesTheDeviceNameFromItsSecondAmpersand) {
  struct Case {
    std::string name, lock;
  } cases[] = {
      {"a&b&c", "COSAPI_Lock_&c"},
      {"abc", "COSAPI_Lock_abc"},
      {"a&b", "COSAPI_Lock_a&b"},
      {"&&", "COSAPI_Lock_&"},
      {"x&y&z&w", "COSAPI_Lock_&z&w"},
      {"", "COSAPI_Lock_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BaseAPIEx_HIDKey::lockName(reinterpret_cast<const uint8_t*>(c.name.data()), c.name.size()), c.lock)
        << c.name;
  }
  // Only the first 512 bytes of a name count.
  std::string longName(600, 'n');
  // A 600-byte name is cut to its first 512 bytes before the prefix is added.
  EXPECT_EQ(BaseAPIEx_HIDKey::lockName(reinterpret_cast<const uint8_t*>(longName.data()), longName.size()),
            "COSAPI_Lock_" + std::string(512, 'n'));

  // Two transports of one device share the lock; each holds one reference.
  BaseAPIEx_HIDKey a, b;
  // Both transports get the same name, so both map to the lock "COSAPI_Lock_&0001:0002:00".
  const std::string dev = "hidkey&0001&0001:0002:00";
  ASSERT_EQ(a.initCommunicateMutex(reinterpret_cast<const uint8_t*>(dev.data()), dev.size()), COS_OK);
  ASSERT_EQ(b.initCommunicateMutex(reinterpret_cast<const uint8_t*>(dev.data()), dev.size()), COS_OK);
  EXPECT_EQ(a.communicateMutex(), b.communicateMutex());
  EXPECT_EQ(CommMutex::getInstance()->referenceCount("COSAPI_Lock_&0001:0002:00"), 2u);
  // A second init on a drops a's earlier reference before it takes the new one, so the count stays
  // at 2 instead of rising to 3.
  ASSERT_EQ(a.initCommunicateMutex(reinterpret_cast<const uint8_t*>(dev.data()), dev.size()), COS_OK);
  EXPECT_EQ(CommMutex::getInstance()->referenceCount("COSAPI_Lock_&0001:0002:00"), 2u) << "a replaced its own";
  // A null name with a nonzero length is refused.
  EXPECT_EQ(a.initCommunicateMutex(nullptr, 3), COS_ERR_ARGUMENTBAD);
}

class HidKeyScripted : public testing::Test {
 protected:
  // Each test needs the scripted device registered and connected before it hands m_dev.handle() to
  // the link.
  void SetUp() override {
    ASSERT_EQ(m_dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(m_dev.connect(), DEVIO_OK);
  }
  // Passes the capacity in through len and takes the received length back out. On failure the
  // bytes are cleared but m_len keeps whatever length came back, so a test can see the size
  // reported with COS_ERR_BUFFER_TOO_SMALL.
  uint32_t read(const ProtocalParam_HIDKey& p, Bytes* out, uint64_t capacity = 1024) {
    out->assign(capacity, 0);
    uint64_t len = capacity;
    uint32_t rc = m_link.read_report(m_dev.handle(), nullptr, &p, out->data(), &len);
    out->resize(rc == COS_OK ? len : 0);
    m_len = len;
    return rc;
  }
  ScriptedTransport m_dev;
  BaseAPIEx_HIDKey m_link;
  uint64_t m_len = 0;
};

TEST_F(HidKeyScripted, WritesReportsWithTheFirstReportCommand) {
  ProtocalParam_HIDKey p;
  p.m_timeout = 500;
  Bytes hundred = counting(100);
  // One expectation for each of the two reports that a hundred bytes split into.
  m_dev.expectAny().expectAny();
  ASSERT_EQ(m_link.write_report(m_dev.handle(), nullptr, &p, hundred.data(), 100), COS_OK);
  auto calls = m_dev.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The first report goes out with mode 1 and command 5, and the report after it with command 0.
  // The record's timeout of 500 travels with the call.
  EXPECT_EQ(calls[0].mode, 1u);
  EXPECT_EQ(calls[0].command, 5u);
  EXPECT_EQ(calls[1].command, 0u);
  EXPECT_TRUE(calls[0].timeoutValid);
  EXPECT_EQ(calls[0].timeout, 500u);
  EXPECT_EQ(calls[0].written.size(), 64u);

  // The first failure stops the writes and comes back converted.
  m_dev.clear();
  m_dev.fail(DEVIO_ERR_TIMEOUT);
  // A timeout on the first write ends the command after one call and comes back as
  // COS_ERR_DEV_TIMEOUT.
  EXPECT_EQ(m_link.write_report(m_dev.handle(), nullptr, &p, hundred.data(), 100), COS_ERR_DEV_TIMEOUT);
  EXPECT_EQ(m_dev.calls().size(), 1u);
  EXPECT_EQ(m_link.write_report(m_dev.handle(), nullptr, nullptr, hundred.data(), 100), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_link.write_report(m_dev.handle(), nullptr, &p, nullptr, 100), COS_ERR_ARGUMENTBAD);
}

TEST_F(HidKeyScripted, ReadsJoinReportsSkipOtherChannelsAndReadOneMore) {
  ProtocalParam_HIDKey p;
  Bytes hundred = counting(100);
  // The D0 report and the empty read are skipped. The C0 report and its follower join into the 100
  // bytes, and because m_extraRead is 1 the trailing report is read and dropped.
  m_dev.reply(deviceFirst(0xD0, 2, {0x6F, 0x00}))  // another channel
      .reply({})                                    // an empty read
      .reply(deviceFirst(0xC0, 100, Bytes(hundred.begin(), hundred.begin() + 57)))
      .reply(deviceNext(0x00, Bytes(hundred.begin() + 57, hundred.end())))
      .reply(deviceNext(0x01, {}));  // the extra report
  Bytes got;
  ASSERT_EQ(read(p, &got), COS_OK);
  EXPECT_EQ(got, hundred);
  // done() shows that every scripted reply, the extra report included, was consumed.
  EXPECT_TRUE(m_dev.done());
  for (const auto& c : m_dev.calls()) {
    // Reads use mode 2 and ask for the record's 64-byte report size.
    EXPECT_EQ(c.mode, 2u);
    EXPECT_EQ(c.replyCapacity, 64u);
  }

  // Without the extra read the next report stays unread.
  ProtocalParam_QM714 lock;
  m_dev.clear();
  m_dev.reply(deviceFirst(0xC0, 2, {0x90, 0x00}));
  // The QM714 record's extra read of 0 stops after the one report, and done() confirms that no
  // further read was made.
  ASSERT_EQ(read(lock, &got), COS_OK);
  EXPECT_EQ(got, (Bytes{0x90, 0x00}));
  EXPECT_TRUE(m_dev.done());
}

TEST_F(HidKeyScripted, ReadFailures) {
  ProtocalParam_QM714 p;
  Bytes got;
  // A report without the read prefix.
  Bytes bad = deviceFirst(0xC0, 2, {1, 2});
  // Changes the last prefix byte, so the first report no longer matches the read prefix.
  bad[3] = 'X';
  m_dev.reply(bad);
  EXPECT_EQ(read(p, &got), COS_ERR_RECEIVE_DATA_INVALID);
  // A following report without it.
  m_dev.clear();
  Bytes badNext = deviceNext(0, Bytes(10, 1));
  badNext[0] = 0;
  // A total of 70 needs a second report after the 57 bytes, and that report's prefix has been
  // broken.
  m_dev.reply(deviceFirst(0xC0, 70, Bytes(57, 1))).reply(badNext);
  EXPECT_EQ(read(p, &got), COS_ERR_RECEIVE_DATA_INVALID);
  // A reply longer than the capacity: its length comes back.
  m_dev.clear();
  // A total of 300 exceeds the capacity of 200. The read fails, but 300 comes back in len so the
  // caller can size its buffer.
  m_dev.reply(deviceFirst(0xC0, 300, Bytes(57, 1)));
  EXPECT_EQ(read(p, &got, 200), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(m_len, 300u);
  // Transport failures are converted.
  m_dev.clear();
  m_dev.fail(DEVIO_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(read(p, &got), COS_ERR_COMMUNICATE_FAIL);
  // A device that keeps talking on another channel does not hold the reader.
  m_dev.clear();
  // Scripts one foreign report more than kMaxSkippedReports. The reader consumes them all and then
  // gives up with invalid data instead of reading on.
  for (uint32_t i = 0; i <= BaseAPIEx_HIDKey::kMaxSkippedReports; ++i) m_dev.reply(deviceFirst(0xD0, 2, {}));
  EXPECT_EQ(read(p, &got), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(m_dev.pending(), 0u);
  // Records the reader cannot use.
  ProtocalParam_QM714 noRead;
  noRead.m_readPrefix.clear();
  EXPECT_EQ(read(noRead, &got), COS_ERR_ARGUMENTBAD);
  uint8_t buf[4];
  // A null record and a null length are both refused.
  EXPECT_EQ(m_link.read_report(m_dev.handle(), nullptr, nullptr, buf, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_F(HidKeyScripted, ExchangeFramesWritesReadsAndUnpacks) {
  ProtocalParam_HIDKey p;
  CmdSet_UKey request, reply;
  request.compose(0x80, 0xFB, 0x00, 0x00, 0);
  reply.resetInData();
  // The APDU 80 FB 00 00 00 is five bytes, so the total length is 00 05 and 52 zeros fill the
  // report. The reply carries "hi" and the status 90 00, followed by the extra report.
  m_dev.expect(concat({kTag, {0xC0, 0x00, 0x05, 0x80, 0xFB, 0x00, 0x00, 0x00}, Bytes(52, 0)}))
      .reply(deviceFirst(0xC0, 4, {'h', 'i', 0x90, 0x00}))
      .reply(deviceNext(0, {}));
  ASSERT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &p, &request, &reply), COS_OK);
  EXPECT_EQ(reply.m_status, 0x9000);
  EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_length), (Bytes{'h', 'i'}));
  EXPECT_TRUE(m_dev.done()) << testing::PrintToString(m_dev.errors());

  // An override of the extra read applies to every exchange.
  BaseAPIEx_HIDKey noExtra(0);
  m_dev.clear();
  m_dev.expectAny().reply(deviceFirst(0xC0, 2, {0x90, 0x00}));
  ASSERT_EQ(noExtra.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &p, &request, &reply), COS_OK);
  EXPECT_TRUE(m_dev.done());

  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, nullptr, &request, &reply),
            COS_ERR_ARGUMENTBAD);
  // This link answers only sendCommand; sendOutput and sendInput are not supported.
  EXPECT_EQ(m_link.sendOutput(m_dev.handle(), nullptr, nullptr, nullptr, &p, &request), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m_link.sendInput(m_dev.handle(), nullptr, nullptr, nullptr, &p, &request, &reply),
            COS_ERR_NOT_SUPPORTED);
}

TEST_F(HidKeyScripted, ASilentDeviceEndsTheExchangeAtTheDeadlineWithTheLockFree) {
  const std::string dev = "k&1&p";
  ASSERT_EQ(m_link.initCommunicateMutex(reinterpret_cast<const uint8_t*>(dev.data()), dev.size()), COS_OK);
  // The exchange deadline bounds the whole exchange, here 200 ms, even though the scripted reply
  // is held back for 5000 ms.
  m_link.setExchangeTimeoutMs(200);
  ProtocalParam_HIDKey p;  // per-report timeout 0: the deadline alone bounds the wait
  CmdSet_UKey request, reply;
  request.compose(0x80, 0xFB, 0, 0, 0);
  reply.resetInData();
  m_dev.expectAny().delay(5000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m_link.sendCommand(m_dev.handle(), nullptr, nullptr, nullptr, &p, &request, &reply), COS_ERR_DEV_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  auto calls = m_dev.calls();
  // The two calls are the write and the read. The read's timeout is taken from what remains of the
  // deadline, so it is above zero and at most 200 ms.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].timeoutValid);
  EXPECT_GT(calls[1].timeout, 0u);
  EXPECT_LE(calls[1].timeout, 200u);

  // Another thread takes the lock at once.
  bool locked = false;
  // The lock is taken from another thread, so the check shows that the exchange released it rather
  // than that the same thread could re-enter it.
  std::thread other([&] {
    COMMUTIL_MUTEX_HANDLE h = m_link.communicateMutex();
    locked = CommUtil_Mutex_Lock(h) == 0;
    if (locked) CommUtil_Mutex_Unlock(h);
  });
  other.join();
  EXPECT_TRUE(locked);
}
