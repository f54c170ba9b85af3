// The secure disks (library types 19, 50 and 175) end to end: COSAPI_Connect
// on a simulated secure-disk COS behind Bulk-Only, device management, PIN
// and blocks as the disk received them.
#include <typeinfo>

#include "AuthAPI_Safe2Disk.h"
#include "BaseAPIEx_SafeDisk.h"
#include "COSCommon.h"
#include "DevAPI_SafeDisk.h"
#include "DiskAPI_Safe2Disk.h"
#include "DiskAPI_SafeDisk.h"
#include "DiskTestBed.h"
#include "SimDiskDispatch.h"
#include "SyslogCapture.h"

namespace {

using namespace disktest;

// CDB prefixes passed to eventsOf, which picks out the matching commands from the simulated disk's
// history. Each test can then check the challenge, authentication, ISO-area and block commands on
// their own.
const SimBytes kChallengeCdb = {0x3C, 0x06, 0x01};
const SimBytes kAuthCdb = {0x3B, 0x07, 0x01};
const SimBytes kWriteIsoCdb = {0x3B, 0x05, 0x00};
const SimBytes kReadIsoCdb = {0x3C, 0x02, 0x00};
const SimBytes kReadBlocksCdb = {0x3C, 0x02, 0x05};
const SimBytes kWriteBlocksCdb = {0x3B, 0x05, 0x05};

// Builds one 24-byte partition entry: the low byte of w1 goes in byte 0 and the rest is zero.
// PartitionTableCounts joins two of these into a 48-byte table.
SimBytes entry24(uint32_t w1) {
  SimBytes e(24, 0x00);
  e[0] = static_cast<uint8_t>(w1);
  return e;
}

// Fixture for the secure types. start seeds the simulated COS before the library opens it, so the
// authentication made during COSAPI_Connect already finds both keys, the serial and PIN 1.
class SecureDisk : public DiskBed {
 protected:
  void start(uint32_t cosType, uint32_t devType, uint16_t pid) {
    // The mode must be set before open, since connecting already talks to the disk.
    cos.setMode(SimDiskCos::Mode::Secure);
    cos.update([](SimDiskCos::State& s) {
      s.authKeys[0] = authKey(0);
      s.authKeys[1] = authKey(1);
      // Thirty-one bytes: SerialNumberAndItsMask expects them followed by one zero in the 32-byte
      // serialNumber field.
      s.serial = SimBytes(31, 'N');
      // PIN 1 holds 31 32 33, the old PIN that PinCommands passes to changePIN.
      s.pins[1] = SimDiskPin{hex("31 32 33"), 3, 3, false};
    });
    open(Link::BulkOnly, devType, cosType, pid);
    // A failed connection ends start at once. As a fatal failure inside SetUp, it also keeps the
    // test body from running without a context.
    ASSERT_NO_FATAL_FAILURE(connectOrFail());
  }
  DevAPI* dev() const { return instance()->devAPI(); }
  DiskAPI* disk() const { return instance()->diskAPI(); }
  // Used for the idle-poll bound in the busy-disk test; it relies on these types building a
  // BaseAPIEx_SafeDisk link.
  BaseAPIEx_SafeDisk* link() const { return static_cast<BaseAPIEx_SafeDisk*>(instance()->baseAPI()); }
};

/* The first type (19) on transport type 24. */
class SafeDisk : public SecureDisk {
 protected:
  void SetUp() override { start(19, 24, 0x0D10); }
};

/* The second type (175) on transport type 107. */
class Safe2Disk : public SecureDisk {
 protected:
  void SetUp() override { start(175, 107, 0x0D11); }
};

// Connecting makes exactly one authentication, with key 1, and it succeeds; CDB byte 3 carries
// that key index and the command goes enciphered. Type 19 gets neither an auth nor a fingerprint
// object.
TEST_F(SafeDisk, OpeningAuthenticatesWithKeyOneAndTheCoreMakesItsObjects) {
  const auto state = cos.state();
  ASSERT_EQ(state.authentications.size(), 1u);
  EXPECT_EQ(state.authentications[0], std::make_pair(1, true));
  const auto auth = eventsOf(kAuthCdb);
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].cdb[3], 1);
  EXPECT_TRUE(auth[0].enciphered);
  EXPECT_EQ(typeid(*dev()), typeid(DevAPI_SafeDisk));
  EXPECT_EQ(typeid(*disk()), typeid(DiskAPI_SafeDisk));
  EXPECT_EQ(instance()->authAPI(), nullptr);
  EXPECT_EQ(instance()->fpAPI(), nullptr);
}

// Type 175 keeps the same device class but adds a PIN object and its own disk class.
TEST_F(Safe2Disk, TheSecondTypeAddsPinAndPlainBlocks) {
  EXPECT_EQ(typeid(*dev()), typeid(DevAPI_SafeDisk));
  EXPECT_EQ(typeid(*instance()->authAPI()), typeid(AuthAPI_Safe2Disk));
  EXPECT_EQ(typeid(*disk()), typeid(DiskAPI_Safe2Disk));
}

// Mask 0 succeeds and the unsupported mask 0x10 is refused, and neither sends a command. Mask 0x8
// reads the serial.
TEST_F(SafeDisk, SerialNumberAndItsMask) {
  cos.clearHistory();
  _COSAPI_DevInfo info;
  EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0, &info), COS_OK);
  EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x10, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(cos.history().empty());
  ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x8, &info), COS_OK);
  EXPECT_EQ(SimBytes(info.serialNumber, info.serialNumber + 32), [] {
    SimBytes b(31, 'N');
    b.push_back(0);
    return b;
  }());
  // Once the disk's serial length byte says 32, the call reports the field as too small.
  cos.update([](SimDiskCos::State& s) { s.serialLengthByte = 32; });
  EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x8, &info), COS_ERR_BUFFER_TOO_SMALL);
}

// A capacity of 480 succeeds and 481 is answered with COS_ERR_RECEIVE_DATA_INVALID.
TEST_F(SafeDisk, ChallengeAndExternalAuthentication) {
  std::vector<uint8_t> out(481);
  uint64_t length = 480;
  ASSERT_EQ(COSAPI_FPModule_GetChallenge(ctx, nullptr, out.data(), &length), COS_OK);
  length = 481;
  EXPECT_EQ(COSAPI_FPModule_GetChallenge(ctx, nullptr, out.data(), &length), COS_ERR_RECEIVE_DATA_INVALID);
  cos.clearHistory();
  // Key index 2 is refused only after a challenge has gone out, and no authentication command
  // follows it.
  EXPECT_EQ(dev()->externalAuth(handle(), nullptr, 2), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(eventsOf(kChallengeCdb).size(), 1u);
  EXPECT_TRUE(eventsOf(kAuthCdb).empty());
  ASSERT_EQ(dev()->externalAuth(handle(), nullptr, 0), COS_OK);
  EXPECT_EQ(cos.state().authentications.back(), std::make_pair(0, true));
}

// Offset 513 is refused and 1024 is accepted. Only 1024 is a whole number of 512-byte sectors.
TEST_F(SafeDisk, IsoAreaSerialBlockAndLoaderSwitch) {
  cos.clearHistory();
  const uint8_t one = 0x7A;
  EXPECT_EQ(dev()->writeISO(handle(), nullptr, 513, &one, 1), COS_ERR_ARGUMENTBAD);
  ASSERT_EQ(dev()->writeISO(handle(), nullptr, 1024, &one, 1), COS_OK);
  auto writes = eventsOf(kWriteIsoCdb);
  ASSERT_EQ(writes.size(), 1u);
  // Byte 3 is the sector index, 1024 / 512 = 2, and the last byte is the count of one sector.
  EXPECT_EQ(writes[0].cdb, SimDiskCos::cdb({0x3B, 0x05, 0x00, 0x02, 0, 0, 0, 0x01}));
  SimBytes sector(512, 0x00);
  sector[0] = one;
  // The single byte goes out padded with zeros to a full sector.
  EXPECT_EQ(writes[0].wire, sector);

  cos.update([](SimDiskCos::State& s) {
    s.isoSectors[0] = SimBytes(512, 0x11);
    s.isoSectors[1] = SimBytes(512, 0x22);
  });
  SimBytes buffer(701, 0xEE);
  uint64_t length = 700;
  // Reading 700 bytes fetches whole sectors, 1024 bytes, but copies only 512 bytes of 0x11 and 188
  // bytes of 0x22. The 701st byte, 0xEE, is left untouched.
  ASSERT_EQ(dev()->readISO(handle(), nullptr, 0, buffer.data(), &length), COS_OK);
  EXPECT_EQ(eventsOf(kReadIsoCdb).back().length, 1024u);
  SimBytes expectedRead(512, 0x11);
  expectedRead.resize(700, 0x22);
  expectedRead.push_back(0xEE);
  EXPECT_EQ(buffer, expectedRead) << "700 bytes copied, not one more";
  EXPECT_EQ(length, 700u);
  // A request of 201 sectors (102912 bytes) is refused, and no second ISO read goes out.
  length = 201 * 512;
  EXPECT_EQ(dev()->readISO(handle(), nullptr, 0, nullptr, &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(eventsOf(kReadIsoCdb).size(), 1u);

  const SimBytes serial = hex("30 31 32 33 34 35 36 37 38 39");
  ASSERT_EQ(COSAPI_FPModule_WriteSN(ctx, nullptr, serial.data(), serial.size()), COS_OK);
  EXPECT_EQ(cos.state().serialBlocks.back(), serialBlock(serial));

  // The loader switch shows up as kLoaderWord written to the disk's boot words.
  ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, nullptr), COS_OK);
  EXPECT_EQ(cos.state().bootWords.back(), kLoaderWord);
}

TEST_F(SafeDisk, ApduPassThroughReturnsTheCardsAnswerWithItsStatusWord) {
  const SimBytes apdu = hex("00 84 00 00 08");
  uint8_t out[64];
  uint64_t length = sizeof out;
  // Command kinds 1 and 2 are not supported on this type.
  for (int kind : {1, 2})
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, nullptr, static_cast<_COSAPI_CMDSET_TYPE>(kind), apdu.data(), apdu.size(), out,
                                   &length),
              COS_ERR_NOT_SUPPORTED);
  cos.update([](SimDiskCos::State& s) { s.cardAnswers = {hex("01 02 03 69 85")}; });
  // Kind 3 passes the APDU through in plain form. It returns COS_OK together with the card's whole
  // answer, so a trailing 69 85 comes back as data and not as an error.
  ASSERT_EQ(COSAPI_SendCommandEx(ctx, nullptr, static_cast<_COSAPI_CMDSET_TYPE>(3), apdu.data(), apdu.size(), out,
                                 &length),
            COS_OK);
  EXPECT_EQ(SimBytes(out, out + length), hex("01 02 03 69 85"));
  EXPECT_EQ(cos.state().apdus.back(), apdu);
  EXPECT_FALSE(cos.commands().back().enciphered);
  EXPECT_EQ(dev()->sendCommandEx(handle(), nullptr, static_cast<_COSAPI_CMDSET_TYPE>(3), nullptr, 0, out, &length),
            COS_ERR_BASEAPI_INVALID);
}

TEST_F(SafeDisk, BlocksLieAboveTheBaseAndNeverWrapIntoTheHiddenArea) {
  cos.clearHistory();
  SimBytes buffer(512);
  // 0xFFFFFFFF is refused: adding the base of 524288 would pass 32 bits. Like the 201-block
  // request, it is refused before any command goes out.
  EXPECT_EQ(disk()->readBlockData(handle(), nullptr, 0xFFFFFFFFull, buffer.data(), 1), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(disk()->readBlockData(handle(), nullptr, 0, nullptr, 201), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(cos.history().empty());
  cos.update([](SimDiskCos::State& s) { s.blocks[524288 + 10] = SimBytes(512, 0x3C); });
  ASSERT_EQ(disk()->readBlockData(handle(), nullptr, 10, buffer.data(), 1), COS_OK);
  const auto reads = eventsOf(kReadBlocksCdb);
  ASSERT_EQ(reads.size(), 1u);
  // Block 10 is read at 524288 + 10 = 0x0008000A, written low byte first as 0A 00 08 00, followed
  // by a count of 1 in four bytes.
  EXPECT_EQ(SimBytes(reads[0].cdb.begin() + 3, reads[0].cdb.begin() + 11), hex("0A 00 08 00 01 00 00 00"));
  EXPECT_EQ(buffer, SimBytes(512, 0x3C));
  uint64_t size = 0;
  EXPECT_EQ(disk()->getSectorSize(handle(), nullptr, &size), COS_ERR_NOT_SUPPORTED);
}

TEST_F(Safe2Disk, BlocksAtTheirOwnAddresses) {
  SimBytes buffer(512);
  ASSERT_EQ(disk()->readBlockData(handle(), nullptr, 10, buffer.data(), 1), COS_OK);
  const auto reads = eventsOf(kReadBlocksCdb);
  ASSERT_FALSE(reads.empty());
  // Type 175 adds no base: block 10 goes out as 0A 00 00 00.
  EXPECT_EQ(SimBytes(reads.back().cdb.begin() + 3, reads.back().cdb.begin() + 7), hex("0A 00 00 00"));
  SimBytes data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(disk()->writeBlockData(handle(), nullptr, 258, data.data(), 2), COS_OK);
  const auto write = eventsOf(kWriteBlocksCdb).back();
  // Block 258 = 0x102 goes out as 02 01 00 00 with a count of 2. The 1024 bytes travel plain and
  // land in blocks 258 and 259.
  EXPECT_EQ(write.cdb, hex("3B 05 05 02 01 00 00 02 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(write.wire, data);
  const auto blocks = cos.state().blocks;
  EXPECT_EQ(blocks.at(258), SimBytes(data.begin(), data.begin() + 512));
  EXPECT_EQ(blocks.at(259), SimBytes(data.begin() + 512, data.end()));
  // A zero block count or a null buffer is refused.
  EXPECT_EQ(disk()->writeBlockData(handle(), nullptr, 0, data.data(), 0), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(disk()->writeBlockData(handle(), nullptr, 0, nullptr, 1), COS_ERR_ARGUMENTBAD);
}

// In each case the count passed in is the list's capacity. Whether or not the call succeeds, it
// comes back holding either the entries found or the unchanged capacity.
TEST_F(Safe2Disk, PartitionTableCounts) {
  struct Case {
    const char* name;
    SimBytes entries;
    std::optional<uint8_t> n;
    uint64_t capacity;
    uint32_t expected;
    uint64_t count;
  };
  const SimBytes two = [] {
    SimBytes b = entry24(1), c = entry24(2);
    b.insert(b.end(), c.begin(), c.end());
    return b;
  }();
  // An empty n lets the disk report its own count. A count of 22 claims more entries than the
  // 48-byte answer holds, so it is refused and count keeps its capacity of 4. With room for one,
  // the call asks for 2.
  const Case cases[] = {
      {"no partition", {}, std::nullopt, 4, COS_OK, 0},
      {"two for a list of one", two, std::nullopt, 1, COS_ERR_BUFFER_TOO_SMALL, 2},
      {"a count beyond the answer", two, 22, 4, COS_ERR_RECEIVE_DATA_INVALID, 4},
      {"two", two, std::nullopt, 4, COS_OK, 2},
  };
  for (const Case& c : cases) {
    cos.update([&](SimDiskCos::State& s) {
      s.partitions = c.entries;
      s.partitionCount = c.n;
    });
    _COSAPI_LunInfo list[4] = {};
    uint64_t count = c.capacity;
    EXPECT_EQ(disk()->getPartitionInfo(handle(), nullptr, list, &count), c.expected) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
}

TEST_F(Safe2Disk, PinCommands) {
  AuthAPI* auth = instance()->authAPI();
  uint8_t state = 0xEE;
  // PIN type 1 is queried with data 11 and type 0 with 01. Both give state 0 with COS_OK.
  for (auto [type, data] : {std::make_pair(1, hex("11")), std::make_pair(0, hex("01"))}) {
    ASSERT_EQ(auth->getPINVerifyState(handle(), nullptr, static_cast<uint8_t>(type), &state), COS_OK);
    EXPECT_EQ(cos.commands().back().data, data);
    EXPECT_EQ(state, 0) << "an unverified PIN is a state, not an error";
  }
  ASSERT_EQ(auth->changePIN(handle(), nullptr, 1, hex("31 32 33").data(), 3, hex("34 35 36").data(), 3), COS_OK);
  auto c = cos.commands().back();
  EXPECT_EQ(c.command, 0x54);
  // changePIN sends command 0x54 with the old PIN, an FF separator and the new PIN, enciphered.
  EXPECT_EQ(c.data, hex("31 32 33 FF 34 35 36"));
  EXPECT_TRUE(c.enciphered);
  // Command 0x52 now answers with a single zero byte, and getRetryCount reports that as a length
  // error.
  cos.overrideCommand(0x52, [](const SimBytes&) { return SimDiskAnswer{0x00, {0x00}}; });
  uint64_t count = 0;
  EXPECT_EQ(auth->getRetryCount(handle(), nullptr, 1, &count), COS_ERR_DATA_LEN_ERROR);
  ASSERT_EQ(auth->getPINInitState(handle(), nullptr, 1, &state), COS_OK);
  EXPECT_EQ(state, 1);
}

TEST_F(Safe2Disk, ADiskBusyForEverEndsInTimeout) {
  // The 300 ms bound keeps the timeout test short.
  link()->setIdlePollBoundMs(300);
  // The disk reports busy without end, so the call must give up with a timeout and not hang.
  cos.update([](SimDiskCos::State& s) { s.idleReplies = -1; });
  uint64_t count = 0;
  EXPECT_EQ(instance()->authAPI()->getRetryCount(handle(), nullptr, 1, &count), COS_ERR_DEV_TIMEOUT);
}

/* Short answers reach the library only on a link that delivers them: the
 * disk behind the device I/O dispatch. */
TEST(SecureDiskShortAnswers, AShortBlockAnswerIsRefusedAndNotHandedOut) {
  // This test has no fixture: it loads every secret, puts the disk behind the device I/O dispatch
  // and builds the link and disk objects by hand.
  SecretFile secrets(SecretFile::all());
  SimDiskCos cos(SimDiskCos::Mode::Secure);
  SimDiskDispatch dispatch(&cos);
  ASSERT_EQ(dispatch.registerStatus(), DEVIO_OK);
  ASSERT_EQ(dispatch.connect(), DEVIO_OK);
  BaseAPIEx_SafeDisk link;
  DiskAPI_Safe2Disk disk(&link);
  cos.update([](SimDiskCos::State& s) {
    s.blocks[258] = SimBytes(512, 0x5A);
    // The 1024-byte answer to a two-block read is cut to 700 bytes.
    s.cutRawAnswer = 700;
  });
  SimBytes two(1024, 0xEE);
  EXPECT_EQ(disk.readBlockData(dispatch.handle(), nullptr, 258, two.data(), 2), COS_ERR_RECEIVE_DATA_INVALID);
  // The refused read leaves the caller's buffer exactly as it was.
  EXPECT_EQ(two, SimBytes(1024, 0xEE));
  cos.update([](SimDiskCos::State& s) { s.cutRawAnswer.reset(); });
  ASSERT_EQ(disk.readBlockData(dispatch.handle(), nullptr, 258, two.data(), 2), COS_OK);
  EXPECT_EQ(SimBytes(two.begin(), two.begin() + 512), SimBytes(512, 0x5A));
}

/* The first type (50) on transport type 43, without its opening key. */
class SafeDiskWithoutKey : public DiskBed {
 protected:
  // Connecting is left to the test, so it can write its secret file first.
  void SetUp() override {
    cos.setMode(SimDiskCos::Mode::Secure);
    open(Link::BulkOnly, 43, 50, 0x0D0F);
  }
};

TEST_F(SafeDiskWithoutKey, IsNotOpenedAndTheLogNamesTheSetting) {
  // The secret file holds only key 0, while connecting needs key 1.
  SecretFile onlyKeyZero("safedisk.auth_key.0 = " + SimToHex(authKey(0)) + "\n");
  syslogcapture::clear();
  EXPECT_EQ(connect(), COS_ERR_CRYPTO_FAIL);
  EXPECT_EQ(ctx, nullptr);
  // Connecting fails before any authentication command is sent.
  EXPECT_TRUE(eventsOf(kAuthCdb).empty());
  const std::string captured = syslogcapture::text();
  EXPECT_NE(captured.find("safedisk.auth_key.1"), std::string::npos);
  // The log names the missing setting but never prints the key it does hold.
  EXPECT_EQ(captured.find(SimToHex(authKey(0))), std::string::npos);
}

}  // namespace
