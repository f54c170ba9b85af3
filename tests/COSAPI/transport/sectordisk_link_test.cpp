// Secure-disk sector links: the 512-byte packets and their trailer, the link
// keys and their setting file, reply unpacking, idle polling and its bound,
// and the reply lengths of the two link families. The disk is SimSectorDisk,
// which checks and builds packets with a codec of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "BaseAPIEx_Plover.h"
#include "BaseAPIEx_PloverKO.h"
#include "BaseAPIEx_SafeDisk.h"
#include "CmdProtocal_Plover.h"
#include "CmdProtocal_SafeDisk.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_Marrow.h"
#include "CmdSet_UKey.h"
#include "CmdSet_UKeyBin.h"
#include "COSCommon.h"
#include "DiskLinkKeys.h"
#include "ScriptedTransport.h"
#include "SimSectorDisk.h"

namespace {

// The two key strings are the defaults DiskLinkKeys::load must produce when no usable setting file
// is found. Each is 32 characters long, which the 32-byte comparisons in the key tests rely on.
const std::string kSafeDiskKey = "GLENMORAVCIRTUWBLOQSZENDHYKAP739";
const std::string kPloverKey = "MNBVPOIULKJHYTGQWEASDZXC13579246";

// Converts a key string to the simulator's byte vector, so the disk can be given the same key the
// link enciphers with.
SimBytes bytesOf(const std::string& s) { return SimBytes(s.begin(), s.end()); }
// Reads m_keyLen bytes from the parameter's key buffer, giving a string that compares directly
// with the expected key strings.
std::string keyOf(const CmdCryptParam& c) { return std::string(reinterpret_cast<const char*>(c.m_key), c.m_keyLen); }

// Every framed write in these tests uses the 16-byte third-party write CDB with the write
// direction.
ProtocalParam_SafeDisk writeParams() {
  ProtocalParam_SafeDisk p;
  p.m_cdb = BaseAPIEx_SectorDisk::kThirdPartyWrite;
  p.m_cdbLen = 16;
  p.m_direction = ProtocalParam_SafeDisk::DIRECTION_WRITE;
  return p;
}

// Frames one command set into a 2048-byte buffer. length goes in as the buffer's capacity and
// comes back from wrapCmd as the frame size. The result is cut to that size, or to empty when
// wrapCmd fails. The code is also handed back through rc when asked for, since an empty result
// alone does not tell which error occurred.
SimBytes wrap(CmdProtocal& framing, const CmdSet& set, const CmdCryptParam* crypt = nullptr, uint32_t* rc = nullptr) {
  ProtocalParam_SafeDisk p = writeParams();
  SimBytes out(2048);
  uint64_t length = out.size();
  const uint32_t code = framing.wrapCmd(crypt, &p, &set, out.data(), &length);
  if (rc) *rc = code;
  out.resize(code == COS_OK ? length : 0);
  return out;
}

/* A private temporary file holding `text`, removed with the object. */
struct TempFile {
  std::string path;
  // mkstemp needs a writable pattern ending in six X characters and replaces them in place, so
  // pattern.data() is passed and the finished name is kept in path. A short write clears path;
  // tests check this through path.empty(), and it keeps the destructor from removing anything.
  explicit TempFile(const std::string& text, mode_t mode = 0600) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir ? dir : "/tmp") + "/disk-link-keys.XXXXXX";
    int fd = mkstemp(pattern.data());
    path = pattern;
    if (fd >= 0) {
      if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) path.clear();
      // The mode is set after writing; the key-file tests rely on 0600 versus 0644 to get a file
      // accepted or refused.
      fchmod(fd, mode);
      close(fd);
    }
  }
  ~TempFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

// Fixture that gives each test a fresh simulated disk, registered and connected before the body
// runs; an ASSERT in SetUp ends the test if either step fails.
struct SectorLink : ::testing::Test {
  SimSectorDisk disk;
  void SetUp() override {
    ASSERT_EQ(disk.registerStatus(), DEVIO_OK);
    ASSERT_EQ(disk.connect(), DEVIO_OK);
  }
};

// Pins the exact bytes of a command write with no data, 529 bytes in all: one leading byte 0x10,
// the 16-byte write CDB, then a 512-byte packet starting at offset 17.
TEST(SectorFraming, CommandPacketWithoutDataIsPinned) {
  CmdProtocal_SafeDisk framing;
  CmdSet_Marrow set;
  ASSERT_EQ(set.compose(0x7E, nullptr, 0), COS_OK);
  const SimBytes out = wrap(framing, set);
  ASSERT_EQ(out.size(), 529u);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(SimBytes(out.begin() + 1, out.begin() + 17), SimSectorDisk::kWriteBlock);
  const SimBytes packet(out.begin() + 17, out.end());
  // Inside the packet, two bytes 00 0A come before the 55 AA marker, then command 0x7E, a zero N
  // field and two check bytes. With no data the check bytes sit at offsets 10 and 11.
  const SimBytes head = {0x00, 0x0A, 0x55, 0xAA, 0x00, 0x7E, 0x00, 0x00, 0x00, 0x00, 0xD1, 0x6A};
  EXPECT_EQ(SimBytes(packet.begin(), packet.begin() + 12), head);
  // Padding from offset 12 to 507 must be zero. ASSERT stops at the first nonzero byte, and names
  // its offset, instead of reporting up to 496 failures.
  for (size_t i = 12; i < 508; ++i) ASSERT_EQ(packet[i], 0x00) << i;
  // The last four bytes are a fixed trailer, the same one checked on stream frames in
  // PayloadLimitsOfAPacket.
  EXPECT_EQ(SimBytes(packet.begin() + 508, packet.end()), (SimBytes{0xF6, 0x28, 0x55, 0xAA}));
}

TEST(SectorFraming, ReplyExampleUnpacksAndTheSimulatorBuildsIt) {
  // Bytes 6 and 7 hold N big-endian (here 0x0002), followed by N data bytes and two check bytes.
  // MalformedRepliesAreRefused alters exactly these fields.
  const SimBytes example = {0x55, 0xAA, 0x00, 0x7E, 0x00, 0x00, 0x00, 0x02, 0x12, 0x34, 0x3B, 0x1F};
  SimBytes reply = example;
  reply.resize(512, 0x00);
  EXPECT_EQ(SimSectorDisk::replyPacket(0x7E, 0x00, {0x12, 0x34}), reply);

  // Both framings must accept the same reply, so the identical checks run over each through the
  // base interface.
  for (CmdProtocal* framing : {static_cast<CmdProtocal*>(new CmdProtocal_SafeDisk),
                               static_cast<CmdProtocal*>(new CmdProtocal_Plover)}) {
    ProtocalParam_SafeDisk p;
    CmdSet_Marrow set;
    ASSERT_EQ(set.resetInData(), COS_OK);
    EXPECT_EQ(framing->unwrapCmd(nullptr, &p, reply.data(), reply.size(), &set), COS_OK);
    EXPECT_EQ(set.m_command, 0x7E);
    EXPECT_EQ(set.m_status, 0x00);
    ASSERT_EQ(set.m_length, 2u);
    EXPECT_EQ(set.m_inData[0], 0x12);
    EXPECT_EQ(set.m_inData[1], 0x34);
    delete framing;
  }
}

TEST(SectorFraming, MalformedRepliesAreRefused) {
  SimBytes good = SimSectorDisk::replyPacket(0x7E, 0x00, {0x12, 0x34});
  SimBytes badCrc = good;
  // Flipping one bit of the second check byte, at offset 11, must be detected.
  badCrc[11] ^= 0x01;
  SimBytes longN = good;
  longN[6] = 0x02;  // N = 514 > what arrived
  // Input for the idle case, which must be reported as an idle disk and not as invalid data.
  SimBytes idle = {0x00, 0xD0, 0x00, 0x01};
  struct Case {
    const char* what;
    SimBytes in;
    uint32_t want;
  } cases[] = {
      {"CRC mismatch", badCrc, COS_ERR_RECEIVE_DATA_INVALID},
      {"N beyond the data", longN, COS_ERR_RECEIVE_DATA_INVALID},
      {"shorter than a header and CRC", SimBytes(good.begin(), good.begin() + 9), COS_ERR_RECEIVE_DATA_INVALID},
      {"idle", idle, COS_ERR_DEV_RETURN_IDLE},
      {"APDU reply without status word", SimSectorDisk::replyPacket(0, 0, {0x90}), COS_ERR_RECEIVE_DATA_INVALID},
  };
  CmdProtocal_SafeDisk framing;
  ProtocalParam_SafeDisk p;
  for (const Case& c : cases) {
    CmdSet_Marrow marrow;
    CmdSet_UKey ukey;
    marrow.resetInData();
    ukey.resetInData();
    // The APDU case needs a status-word command set, so a description starting with APDU selects
    // CmdSet_UKey; rfind at position 0 is a prefix test. A reply holding the single byte 0x90 is
    // too short for a two-byte status word.
    CmdSet* set = std::string(c.what).rfind("APDU", 0) == 0 ? static_cast<CmdSet*>(&ukey) : &marrow;
    EXPECT_EQ(framing.unwrapCmd(nullptr, &p, c.in.data(), c.in.size(), set), c.want) << c.what;
  }
  CmdSet_Marrow set;
  set.resetInData();
  // A null protocol parameter and a null input buffer are each refused as bad arguments.
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), &set), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.unwrapCmd(nullptr, &p, nullptr, 0, &set), COS_ERR_ARGUMENTBAD);
}

// A Marrow packet carries at most 496 data bytes on either family. The 512-byte packet spends 2
// leading bytes, 8 header bytes, 2 check bytes and a 4-byte trailer, and 512 - 16 = 496.
TEST_F(SectorLink, PayloadLimitsOfAPacket) {
  BaseAPIEx_SafeDisk safe;
  BaseAPIEx_Plover plover;
  SimBytes data(600, 0x5A);
  struct Case {
    BaseAPIEx_SectorDisk* link;
    size_t length;
    uint32_t want;
  } cases[] = {{&safe, 496, COS_OK},
               {&safe, 497, COS_ERR_DATA_LEN_ERROR},
               {&plover, 496, COS_OK},
               {&plover, 497, COS_ERR_DATA_LEN_ERROR}};
  for (const Case& c : cases) {
    // The disk records every transfer, so a refused length must add no write at all, not even a
    // partial one.
    const size_t before = disk.calls().size();
    CmdSet_Marrow set;
    set.compose(0x21, data.data(), c.length);
    ProtocalParam_SafeDisk p = writeParams();
    EXPECT_EQ(c.link->sendOutput(disk.handle(), nullptr, nullptr, nullptr, &p, &set), c.want) << c.length;
    const auto calls = disk.calls();
    // Each accepted send makes exactly one write, and the simulator must find that packet well
    // formed with the payload unchanged.
    ASSERT_EQ(calls.size(), before + (c.want == COS_OK ? 1 : 0));
    if (c.want == COS_OK) {
      EXPECT_TRUE(calls.back().packetOk);
      EXPECT_EQ(calls.back().payload, SimBytes(data.begin(), data.begin() + c.length));
    }
  }

  // A caller's stream: 1 to 504 bytes.
  CmdProtocal_SafeDisk framing;
  // 504 is the largest stream a frame takes; one byte more is refused.
  const std::pair<size_t, uint32_t> streams[] = {{504, COS_OK}, {505, COS_ERR_DATA_LEN_ERROR}};
  for (auto [length, want] : streams) {
    CmdSet_BinStream stream;
    stream.compose(data.data(), length);
    uint32_t rc = 0;
    const SimBytes out = wrap(framing, stream, nullptr, &rc);
    EXPECT_EQ(rc, want) << length;
    // out[17] is the first byte after the leading byte and the 16-byte CDB.
    if (rc == COS_OK) {
      EXPECT_EQ(out[17], 0x01);  // S + 2 = 506
      EXPECT_EQ(out[18], 0xFA);
      EXPECT_EQ(SimBytes(out.end() - 4, out.end()), (SimBytes{0xF6, 0x28, 0x55, 0xAA}));
    }
  }
  // A stream set that was never composed has no data and is refused as a bad argument, whereas a
  // Marrow set with no data is framed normally.
  CmdSet_BinStream empty;
  uint32_t rc = 0;
  wrap(framing, empty, nullptr, &rc);
  EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);
}

TEST_F(SectorLink, ExchangeThroughTheTwoBlocksWithTheLinkKey) {
  disk.setKey(bytesOf(kSafeDiskKey));
  // Answers command 0x30 with status 0x00 and any other command with 0x01, echoing the payload
  // with 0xEE appended. So status 0 and the extra byte together show the disk read the right
  // command and data.
  disk.setHandler([](uint8_t command, const SimBytes& payload) {
    SimSectorAnswer a;
    a.status = command == 0x30 ? 0x00 : 0x01;
    a.payload = payload;
    a.payload.push_back(0xEE);
    return a;
  });
  BaseAPIEx_SafeDisk link;
  const uint8_t data[] = {0x01, 0x02, 0x03};
  CmdSet_Marrow req, rep;
  req.compose(0x30, data, sizeof data);
  rep.resetInData();
  ProtocalParam_SafeDisk params;
  params.m_replyLength = 4096;  // the secure-disk exchange reads one packet whatever is asked
  // The crypt parameter is passed explicitly. The written bytes therefore differ from the packet,
  // which the simulator can decipher only because it was given the same key.
  EXPECT_EQ(link.sendCommand(disk.handle(), nullptr, &link.cryptParam(), nullptr, &params, &req, &rep), COS_OK);

  const auto calls = disk.calls();
  // Exactly two transfers: the packet write, then a single read through the read CDB.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].write);
  EXPECT_TRUE(calls[0].packetOk);
  EXPECT_NE(calls[0].data, calls[0].packet);  // enciphered on the wire
  EXPECT_EQ(calls[0].command, 0x30);
  EXPECT_FALSE(calls[1].write);
  EXPECT_EQ(calls[1].cdb, SimSectorDisk::kReadBlock);
  EXPECT_EQ(calls[1].asked, 512u);
  EXPECT_EQ(rep.m_command, 0x30);
  EXPECT_EQ(rep.m_status, 0x00);
  EXPECT_EQ(SimBytes(rep.m_inData, rep.m_inData + rep.m_length), (SimBytes{0x01, 0x02, 0x03, 0xEE}));
  // The caller's record is not changed.
  EXPECT_EQ(params.m_cdb, nullptr);
  EXPECT_EQ(params.m_replyLength, 4096u);
}

// The read size depends on the link family and on m_replyLengthGiven. The secure disk reads 512
// either way. The Plover links read the caller's 4096 when the flag is set and 512 when it is
// clear.
TEST_F(SectorLink, ReplyLengthOfTheExchangePerLinkFamily) {
  BaseAPIEx_SafeDisk safe;
  BaseAPIEx_Plover plover;
  BaseAPIEx_PloverKO ploverKO;
  struct Case {
    const char* what;
    BaseAPIEx_SectorDisk* link;
    uint8_t flag;
    uint32_t asked;
  } cases[] = {{"secure disk", &safe, 1, 512},
               {"Plover, flag set", &plover, 1, 4096},
               {"Plover, flag clear", &plover, 0, 512},
               {"Plover KO, flag set", &ploverKO, 1, 4096}};
  for (const Case& c : cases) {
    CmdSet_Marrow req, rep;
    req.compose(0x30, nullptr, 0);
    rep.resetInData();
    ProtocalParam_Plover params;
    params.m_replyLengthGiven = c.flag;
    params.m_replyLength = 4096;
    EXPECT_EQ(c.link->sendCommand(disk.handle(), nullptr, nullptr, nullptr, &params, &req, &rep), COS_OK) << c.what;
    // back() is the read that ends each exchange.
    EXPECT_EQ(disk.calls().back().asked, c.asked) << c.what;
  }
}

// With three idle reads queued, the Plover link must keep reading; the fourth read brings the
// answer, which is then parsed as usual.
TEST_F(SectorLink, IdleDiskIsPolledUntilItAnswers) {
  disk.setIdleReads(3);
  BaseAPIEx_Plover link;
  CmdSet_Marrow req, rep;
  req.compose(0x30, nullptr, 0);
  rep.resetInData();
  ProtocalParam_Plover params;
  EXPECT_EQ(link.sendCommand(disk.handle(), nullptr, nullptr, nullptr, &params, &req, &rep), COS_OK);
  EXPECT_EQ(disk.reads(), 4u);
  EXPECT_EQ(rep.m_command, 0x30);
}

TEST_F(SectorLink, IdlePollingEndsAtItsBoundOnBothFamilies) {
  BaseAPIEx_SafeDisk safe;
  BaseAPIEx_Plover plover;
  // Both families start with a 15000 ms bound, which the setters below then change on each link.
  EXPECT_EQ(safe.idlePollBoundMs(), 15000u);
  EXPECT_EQ(plover.idlePollBoundMs(), 15000u);
  for (BaseAPIEx_SectorDisk* link : {static_cast<BaseAPIEx_SectorDisk*>(&safe), static_cast<BaseAPIEx_SectorDisk*>(&plover)}) {
    // The disk stays idle on every read here, so only the bound or the control parameter can end
    // the polling.
    disk.setIdleReads(-1);
    CmdSet_Marrow rep;
    rep.resetInData();
    ProtocalParam_Plover params;
    params.m_cdb = BaseAPIEx_SectorDisk::kThirdPartyRead;
    params.m_cdbLen = 16;
    params.m_replyLength = 512;

    // A bound already passed: one read, then DEV_TIMEOUT.
    link->setIdlePollBoundMs(0);
    size_t before = disk.reads();
    // Only sendInput is called, so every counted transfer is a read; the reply set is reused
    // across the three calls.
    EXPECT_EQ(link->sendInput(disk.handle(), nullptr, nullptr, nullptr, &params, &rep), COS_ERR_DEV_TIMEOUT);
    EXPECT_EQ(disk.reads() - before, 1u);

    // A short bound: reads repeat until it passes (how many depends on the machine).
    link->setIdlePollBoundMs(50);
    before = disk.reads();
    EXPECT_EQ(link->sendInput(disk.handle(), nullptr, nullptr, nullptr, &params, &rep), COS_ERR_DEV_TIMEOUT);
    EXPECT_GE(disk.reads() - before, 1u);

    // Polling off: one read and the idle code.
    CmdControlParam once;
    // m_keepPolling = 0 turns polling off. The single idle read then comes back as the idle code
    // rather than a timeout, even though the 50 ms bound is still set.
    once.m_keepPolling = 0;
    before = disk.reads();
    EXPECT_EQ(link->sendInput(disk.handle(), nullptr, nullptr, &once, &params, &rep), COS_ERR_DEV_RETURN_IDLE);
    EXPECT_EQ(disk.reads() - before, 1u);
  }
}

TEST_F(SectorLink, ApduCarriedAsPayloadAndStatusWordSplitOff) {
  // The disk answers with two data bytes followed by 90 00, and the link must split the last two
  // bytes off as the status word.
  disk.setHandler([](uint8_t, const SimBytes&) { return SimSectorAnswer{0x00, {0xAB, 0xCD, 0x90, 0x00}}; });
  BaseAPIEx_SafeDisk link;
  CmdSet_UKey req, rep;
  // The five composed bytes are sent as the packet payload under command byte 0x00, as the
  // recorded write shows below.
  req.compose(0x00, 0x84, 0x00, 0x00, 8);
  rep.resetInData();
  ProtocalParam_SafeDisk params;
  EXPECT_EQ(link.sendCommand(disk.handle(), nullptr, &link.cryptParam(), nullptr, &params, &req, &rep), COS_ERR_COMMUNICATE_FAIL)
      << "the disk has no key set: it cannot read an enciphered packet";
  disk.setKey(bytesOf(kSafeDiskKey));
  EXPECT_EQ(link.sendCommand(disk.handle(), nullptr, &link.cryptParam(), nullptr, &params, &req, &rep), COS_OK);
  const auto calls = disk.calls();
  // The last call is the 512-byte read, so calls.size() - 2 is the write of the same exchange.
  EXPECT_EQ(calls.back().asked, 512u);
  EXPECT_EQ(calls[calls.size() - 2].command, 0x00);
  EXPECT_EQ(calls[calls.size() - 2].payload, (SimBytes{0x00, 0x84, 0x00, 0x00, 0x08}));
  // The status word is kept whole, as the 16-bit value 0x9000 in m_status, and only the two data
  // bytes remain in m_inData.
  EXPECT_EQ(rep.m_status, 0x9000);
  EXPECT_EQ(SimBytes(rep.m_inData, rep.m_inData + rep.m_length), (SimBytes{0xAB, 0xCD}));

  // The finished-APDU set is carried by the secure-disk framing only.
  CmdSet_UKeyBin bin;
  const uint8_t apdu[] = {0x00, 0xA4, 0x00, 0x00};
  bin.compose(apdu, sizeof apdu);
  CmdProtocal_SafeDisk safeFraming;
  CmdProtocal_Plover ploverFraming;
  uint32_t rc = 0;
  // A finished APDU frames into a full 529-byte write on the secure-disk framing, while the Plover
  // framing refuses this set type.
  EXPECT_EQ(wrap(safeFraming, bin, nullptr, &rc).size(), 529u);
  wrap(ploverFraming, bin, nullptr, &rc);
  EXPECT_EQ(rc, COS_ERR_CMDSET_NOT_SUPPORT);
}

TEST(SectorFraming, RawCommandDataAndItsCipherRule) {
  BaseAPIEx_SafeDisk link;
  CmdProtocal_SafeDisk framing;
  ProtocalParam_SafeDisk p = writeParams();
  // m_raw puts the set's data straight after the CDB, with no packet header, padding or trailer,
  // so 32 data bytes make a 17 + 32 = 49-byte frame.
  p.m_raw = 1;
  SimBytes data(32, 0x11);
  CmdSet_Marrow set;
  set.compose(0x55, data.data(), data.size());
  SimBytes out(128);
  uint64_t length = out.size();
  ASSERT_EQ(framing.wrapCmd(nullptr, &p, &set, out.data(), &length), COS_OK);
  EXPECT_EQ(length, 17u + 32u);
  EXPECT_EQ(SimBytes(out.begin() + 17, out.begin() + 49), data);
  length = out.size();
  // With a crypt parameter the same 32 bytes go out enciphered; 32 bytes are two whole 16-byte AES
  // blocks.
  ASSERT_EQ(framing.wrapCmd(&link.cryptParam(), &p, &set, out.data(), &length), COS_OK);
  EXPECT_NE(SimBytes(out.begin() + 17, out.begin() + 49), data);

  // Deciphered on the way back, and taken whole.
  CmdSet_Marrow reply;
  reply.resetInData();
  // Unwrapping with the same key gives back the plaintext. In raw mode all 32 bytes count as data,
  // since there is no header to parse.
  ASSERT_EQ(framing.unwrapCmd(&link.cryptParam(), &p, out.data() + 17, 32, &reply), COS_OK);
  EXPECT_EQ(SimBytes(reply.m_inData, reply.m_inData + reply.m_length), data);

  // Enciphered raw data must be whole AES blocks.
  set.compose(0x55, data.data(), 15);
  length = out.size();
  // 15 bytes is not a multiple of 16, so enciphering ends with a crypto error.
  EXPECT_EQ(framing.wrapCmd(&link.cryptParam(), &p, &set, out.data(), &length), COS_ERR_CRYPTO_FAIL);
}

TEST_F(SectorLink, ArgumentsAndTransportFailures) {
  BaseAPIEx_Plover link;
  CmdSet_Marrow set;
  set.compose(0x30, nullptr, 0);
  set.resetInData();
  ProtocalParam_Plover tooLong;
  tooLong.m_cdb = BaseAPIEx_SectorDisk::kThirdPartyRead;
  tooLong.m_cdbLen = 16;
  tooLong.m_replyLengthGiven = 1;
  // One byte more than a command set's reply buffer can hold, which must be refused before any
  // transfer.
  tooLong.m_replyLength = CmdSet::kReplyBufferSize + 1;
  // A default record with no CDB, which a send must refuse.
  ProtocalParam_Plover noBlock;
  const uint8_t zeroLength[1] = {0};
  CmdSet_Marrow pointerWithoutLength;
  pointerWithoutLength.m_command = 0x30;  // compose refuses this pairing; the framing must too
  pointerWithoutLength.m_data = zeroLength;
  ProtocalParam_SafeDisk w = writeParams();

  EXPECT_EQ(link.sendInput(disk.handle(), nullptr, nullptr, nullptr, &tooLong, &set), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(link.sendOutput(disk.handle(), nullptr, nullptr, nullptr, &noBlock, &set), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(link.sendOutput(disk.handle(), nullptr, nullptr, nullptr, nullptr, &set), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(link.sendCommand(disk.handle(), nullptr, nullptr, nullptr, nullptr, &set, &set), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(link.sendOutput(disk.handle(), nullptr, nullptr, nullptr, &w, &pointerWithoutLength), COS_ERR_ARGUMENTBAD);
  // None of the five refused calls reached the disk.
  EXPECT_TRUE(disk.calls().empty());
  EXPECT_EQ(w.m_direction, ProtocalParam_SafeDisk::DIRECTION_WRITE);  // the send writes the direction

  // The data-in goes to the caller's buffer under the size rules.
  disk.setRawReply(SimSectorDisk::replyPacket(0x30, 0x00, {}));
  ProtocalParam_Plover r;
  r.m_cdb = BaseAPIEx_SectorDisk::kThirdPartyRead;
  r.m_cdbLen = 16;
  uint8_t small[100];
  uint64_t length = sizeof small;
  EXPECT_EQ(link.sendInputCore(disk.handle(), nullptr, nullptr, nullptr, &r, &set, small, &length),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 512u);
  EXPECT_EQ(r.m_direction, ProtocalParam_SafeDisk::DIRECTION_READ);

  // A failed write is not followed by a read.
  kosim::ScriptedTransport dev;
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  dev.fail(DEVIO_ERR_COMMUNICATE_FAIL);
  ProtocalParam_Plover params;
  EXPECT_EQ(link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, &set, &set), COS_ERR_COMMUNICATE_FAIL);
  EXPECT_EQ(dev.calls().size(), 1u);
}

TEST(DiskLinkKeySetting, DefaultsOverridesAndRefusedFiles) {
  const DiskLinkKeys absent = DiskLinkKeys::load("/nonexistent/disk-link-keys");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(absent.m_safeDisk), 32), kSafeDiskKey);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(absent.m_plover), 32), kPloverKey);

  const std::string other = "0123456789abcdefghijklmnopqrstuv";
  // The file mixes a comment line, spaces around '=', a value of the wrong length and an unknown
  // name. Only the plover line is taken; the short safedisk value leaves that default in place,
  // and the unknown name is ignored.
  TempFile file("# site keys\nplover = " + other + "\nsafedisk=too-short\nunknown=x\n");
  ASSERT_FALSE(file.path.empty());
  const DiskLinkKeys loaded = DiskLinkKeys::load(file.path.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded.m_plover), 32), other);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded.m_safeDisk), 32), kSafeDiskKey);

  // Readable by others: ignored as a whole.
  TempFile open("plover=" + other + "\n", 0644);
  const DiskLinkKeys refused = DiskLinkKeys::load(open.path.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(refused.m_plover), 32), kPloverKey);

  // Each link installs its key: AES-256, ECB, no IV.
  EXPECT_EQ(keyOf(BaseAPIEx_SafeDisk(loaded).cryptParam()), kSafeDiskKey);
  EXPECT_EQ(keyOf(BaseAPIEx_Plover(loaded).cryptParam()), other);
  // The PloverKO link installs the secure-disk key, not the plover key loaded from the same file.
  BaseAPIEx_PloverKO ko(loaded);
  EXPECT_EQ(keyOf(ko.cryptParam()), kSafeDiskKey);
  EXPECT_EQ(ko.cryptParam().m_algorithm, CmdCryptParam::ALG_AES256);
  EXPECT_EQ(ko.cryptParam().m_mode, CmdCryptParam::MODE_ECB);
  EXPECT_EQ(ko.cryptParam().m_ivLen, 0u);
}

// A key from the setting file must be the one the link enciphers with. The disk is given that same
// key, and its first recorded transfer, the write, must decipher to a well-formed packet.
TEST_F(SectorLink, ConfiguredKeyIsTheOneOnTheWire) {
  const std::string other = "0123456789abcdefghijklmnopqrstuv";
  // TempFile's default mode 0600 lets load accept the file.
  TempFile file("plover=" + other + "\n");
  BaseAPIEx_Plover link(DiskLinkKeys::load(file.path.c_str()));
  disk.setKey(bytesOf(other));
  CmdSet_Marrow req, rep;
  req.compose(0x30, nullptr, 0);
  rep.resetInData();
  ProtocalParam_Plover params;
  EXPECT_EQ(link.sendCommand(disk.handle(), nullptr, &link.cryptParam(), nullptr, &params, &req, &rep), COS_OK);
  EXPECT_TRUE(disk.calls().front().packetOk);
}

}  // namespace
