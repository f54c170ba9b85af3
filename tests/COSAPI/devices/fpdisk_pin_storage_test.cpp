// PIN handling and storage of the fingerprint disks, end to end through
// COSAPI_Connect on a simulated disk COS behind SCSI generic: the COS
// commands and vendor blocks as the disk received them (deciphered), and the
// codes the library makes of the disk's answers.

#include "AuthAPI.h"
#include "AuthAPI_FPDiskTamsk.h"
#include "BaseAPIEx_PloverKO.h"
#include "COSCommon.h"
#include "DiskAPI.h"
#include "DiskAPI_FPDiskBase.h"
#include "DiskAPI_FPDiskTamsk.h"
#include "DiskTestBed.h"
#include "SyslogCapture.h"

namespace {

using namespace disktest;

// Drives fingerprint disks of three library types through a simulated disk COS over SCSI generic.
// It checks the PIN commands and lock and partition blocks the simulator received, and the codes
// the library returned. FPDiskBed seeds two PINs, connects, zeroes the lock pause and clears the
// history, so each test sees only its own exchanges. lastCommand, eventsOf and cos.state read that
// history back, while lockPair and cos.update change the simulator's answers between calls. Some
// tests build Tamsk objects on the connected link to compare their typed PIN commands and lock
// choice with the library's own objects.
const SimBytes kLockStateCdb = {0x3C, 0x04, 0x05};
// These CDB prefixes pick events out of the simulator's history through eventsOf; byte 6 of a
// lock-state CDB carries the selector the library read, as the lock tests check.
const SimBytes kLockCdb = {0x3B, 0x09, 0x03};
const SimBytes kPartitionWriteCdb = {0x3B, 0x08};

// Builds one 24-byte partition entry as the disk stores it: two 32-bit words, then two 64-bit
// values, each little-endian; entry(3, 0x102, v, 6144) begins 03 00 00 00 02 01 00 00.
SimBytes entry(uint32_t w1, uint32_t w2, uint64_t v1, uint64_t v2) {
  SimBytes e;
  for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(w1 >> (8 * i)));
  for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(w2 >> (8 * i)));
  for (int i = 0; i < 8; ++i) e.push_back(static_cast<uint8_t>(v1 >> (8 * i)));
  for (int i = 0; i < 8; ++i) e.push_back(static_cast<uint8_t>(v2 >> (8 * i)));
  return e;
}

/* A fingerprint disk of library type `cosType` on SCSI generic, connected,
 * with the lock pauses shortened. */
class FPDiskBed : public DiskBed {
 protected:
  // Seeds PIN 1 with 3 retries and PIN 2 with 5 before connecting, so the connect already sees
  // them. A failed connect returns from start at once. The pause is zeroed only when the disk
  // object derives from DiskAPI_FPDiskBase. The history is cleared last, so connect traffic never
  // enters a test's checks.
  void start(uint32_t devType, uint32_t cosType) {
    cos.update([](SimDiskCos::State& s) {
      s.pins[1] = SimDiskPin{hex("39 31 33 37"), 3, 3, false};
      s.pins[2] = SimDiskPin{hex("31 32 33 34 35 36"), 5, 5, false};
    });
    open(Link::ScsiGeneric, devType, cosType);
    ASSERT_NO_FATAL_FAILURE(connectOrFail());
    if (auto* d = dynamic_cast<DiskAPI_FPDiskBase*>(disk())) d->setPauseMs(0);
    cos.clearHistory();
  }
  AuthAPI* auth() const { return instance()->authAPI(); }
  DiskAPI* disk() const { return instance()->diskAPI(); }
  // The static cast presumes the instance's transport is the SCSI generic link that start opened;
  // the Tamsk objects are built on it.
  BaseAPIEx_PloverKO* link() const { return static_cast<BaseAPIEx_PloverKO*>(instance()->baseAPI()); }
  // Yields an empty event when nothing was sent, so a check after a silent call fails on the
  // values instead of reading past an empty vector.
  SimDiskEvent lastCommand() const {
    const auto c = cos.commands();
    return c.empty() ? SimDiskEvent{} : c.back();
  }
  // Sets the two bytes the simulator reports for a lock selector; in these tests AA 55 and 00 00
  // read as locked and 55 AA as unlocked.
  void lockPair(uint8_t selector, uint8_t first, uint8_t second) {
    cos.update([&](SimDiskCos::State& s) { s.lockPairs[selector] = {first, second}; });
  }
};

class FPDiskType1Pin : public FPDiskBed {
 protected:
  void SetUp() override { start(27, 22); }
};

TEST_F(FPDiskType1Pin, VerifyAndChangeSendExactlyThePinBytes) {
  const SimBytes pin = hex("39 31 33 37");
  ASSERT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 1, pin.data(), pin.size()), COS_OK);
  SimDiskEvent c = lastCommand();
  EXPECT_EQ(c.command, 0x53);
  EXPECT_EQ(c.data, pin);
  EXPECT_TRUE(c.enciphered);

  const SimBytes fresh = hex("31 31 31");
  ASSERT_EQ(COSAPI_ChangePIN(ctx, nullptr, 1, pin.data(), pin.size(), fresh.data(), fresh.size()), COS_OK);
  // Change joins old and new PIN with an FF separator: four old bytes, FF, three new bytes, eight
  // in all.
  EXPECT_EQ(lastCommand().data, hex("39 31 33 37 FF 31 31 31"));
  // An empty old PIN: the data begin with the separator (the disk refuses it).
  EXPECT_EQ(COSAPI_ChangePIN(ctx, nullptr, 1, nullptr, 0, fresh.data(), fresh.size()), COS_ERR_DEV_PIN_VERIFY_FAIL);
  EXPECT_EQ(lastCommand().data, hex("FF 31 31 31"));

  const SimBytes wrong = hex("30 30 30 30");
  // A wrong PIN of the right length maps to a verify failure, not to a state error.
  EXPECT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 1, wrong.data(), wrong.size()), COS_ERR_DEV_PIN_VERIFY_FAIL);
}

TEST_F(FPDiskType1Pin, StateQueriesAndTheirReplies) {
  uint8_t state = 0xEE;
  // Status 13 (wrong PIN) is a negative state, not an error.
  ASSERT_EQ(COSAPI_GetPINVerifyState(ctx, nullptr, 2, &state), COS_OK);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(lastCommand().command, 0x51);
  // Asking about PIN 2 sends command 51 with the single data byte 21.
  EXPECT_EQ(lastCommand().data, hex("21"));
  const SimBytes pin = hex("31 32 33 34 35 36");
  // Marking PIN 2 verified in the simulator, with no verify command, is enough to turn the state
  // to 1.
  cos.update([](SimDiskCos::State& s) { s.pins[2].verified = true; });
  ASSERT_EQ(COSAPI_GetPINVerifyState(ctx, nullptr, 2, &state), COS_OK);
  EXPECT_EQ(state, 1);

  uint64_t count = 0;
  ASSERT_EQ(COSAPI_GetRetryCount(ctx, nullptr, 1, &count), COS_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(lastCommand().data.empty()) << "the base disks send no PIN type";
  ASSERT_EQ(COSAPI_GetPINInitState(ctx, nullptr, 1, &state), COS_OK);
  EXPECT_EQ(state, 1);

  // One override of command 52 changes both the retry count and the init-state answers, so both
  // queries go through it. A one-byte answer is too short for the count, and an empty one is too
  // short for the init state.
  cos.overrideCommand(0x52, [](const SimBytes&) { return SimDiskAnswer{0x00, {0x00}}; });
  EXPECT_EQ(COSAPI_GetRetryCount(ctx, nullptr, 1, &count), COS_ERR_DATA_LEN_ERROR);
  cos.overrideCommand(0x52, [](const SimBytes&) { return SimDiskAnswer{0x00, {}}; });
  EXPECT_EQ(COSAPI_GetPINInitState(ctx, nullptr, 1, &state), COS_ERR_DATA_LEN_ERROR);

  // Another failure is returned and the state left alone.
  cos.update([](SimDiskCos::State& s) { s.nextStatus = 0x0E; });
  // Refilled with a marker, so an overwrite on failure would show.
  state = 0xEE;
  EXPECT_EQ(COSAPI_GetPINVerifyState(ctx, nullptr, 1, &state), COS_ERR_COMMAND_INVALID);
  EXPECT_EQ(state, 0xEE);
}

TEST_F(FPDiskType1Pin, ABlockedPinOnVerifyIsAStateErrorByTheEchoedCommand) {
  // Status 15 is refined by the echoed command byte; the disk echoes 53.
  cos.update([](SimDiskCos::State& s) { s.pins[1].retries = 0; });
  const SimBytes pin = hex("39 31 33 37");
  // With no retries left this is a state error, unlike the verify failure of a wrong PIN.
  EXPECT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 1, pin.data(), pin.size()), COS_ERR_DEV_STATE_INVALID);
}

TEST_F(FPDiskType1Pin, OperationsTheBaseDisksLackSendNothing) {
  const SimBytes pin = hex("31 32");
  EXPECT_EQ(COSAPI_InitPIN(ctx, nullptr, 1, pin.data(), pin.size()), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(auth()->reloadPIN(handle(), nullptr, 2, pin.data(), pin.size(), 1, pin.data(), pin.size()),
            COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(COSAPI_ClearPINState(ctx, nullptr, 1), COS_ERR_NOT_SUPPORTED);
  // The empty history shows all three refusals happen before any exchange with the disk.
  EXPECT_TRUE(cos.history().empty());
}

TEST_F(FPDiskType1Pin, TheTamskPinCommandsLeadWithThePinType) {
  // typedPins switches the simulator to PIN commands that carry the PIN type first.
  cos.update([](SimDiskCos::State& s) { s.typedPins = true; });
  // Built on the same link, it uses the session the connect set up for the library's own objects.
  AuthAPI_FPDiskTamsk tamsk(link());
  const SimBytes pin = hex("39 31 33 37");
  ASSERT_EQ(tamsk.verifyPIN(handle(), nullptr, 1, pin.data(), pin.size()), COS_OK);
  EXPECT_EQ(lastCommand().data, hex("01 39 31 33 37"));
  EXPECT_TRUE(lastCommand().enciphered);
  const SimBytes fresh = hex("35 35");
  // Admin type 9 and its byte AA never reach the disk: command 58 carries only target type 2 and
  // the new PIN.
  ASSERT_EQ(tamsk.reloadPIN(handle(), nullptr, 9, hex("AA").data(), 1, 2, fresh.data(), fresh.size()), COS_OK);
  EXPECT_EQ(lastCommand().command, 0x58);
  EXPECT_EQ(lastCommand().data, hex("02 35 35"));
  uint64_t count = 0;
  ASSERT_EQ(tamsk.getRetryCount(handle(), nullptr, 2, &count), COS_OK);
  EXPECT_EQ(lastCommand().data, hex("02"));
  EXPECT_EQ(count, 5u);
}

TEST_F(FPDiskType1Pin, NoPinByteReachesTheLog) {
  syslogcapture::clear();
  const SimBytes pin = hex("39 31 33 37");
  const SimBytes wrong = hex("37 37 35 38");
  const SimBytes fresh = hex("38 36 32 34");
  cos.update([](SimDiskCos::State& s) { s.nextStatus = 0x99; });  // an unknown status on the way
  EXPECT_NE(COSAPI_VerifyPIN(ctx, nullptr, 1, wrong.data(), wrong.size()), COS_OK);
  EXPECT_EQ(COSAPI_ChangePIN(ctx, nullptr, 1, pin.data(), pin.size(), fresh.data(), fresh.size()), COS_OK);
  cos.update([](SimDiskCos::State& s) { s.linkKey = SimBytes(32, 0x01); });  // the link fails too
  EXPECT_NE(COSAPI_VerifyPIN(ctx, nullptr, 1, fresh.data(), fresh.size()), COS_OK);
  const std::string captured = syslogcapture::text();
  // Finding SG_IO proves the capture saw log output, so the absence checks below cannot pass on an
  // empty log.
  EXPECT_NE(captured.find("SG_IO"), std::string::npos) << "the failing link was logged";
  for (const SimBytes& p : {pin, wrong, fresh}) {
    const std::string ascii(p.begin(), p.end());
    EXPECT_EQ(captured.find(ascii), std::string::npos) << ascii;
    // Each PIN is searched both as raw text and as lowercase hex without spaces, so bytes 39 31 33
    // 37 are also looked for as 39313337.
    std::string lower = SimToHex(p);
    lower.erase(std::remove(lower.begin(), lower.end(), ' '), lower.end());
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
    EXPECT_EQ(captured.find(lower), std::string::npos) << lower;
  }
}

class FPDiskType1Storage : public FPDiskBed {
 protected:
  void SetUp() override { start(27, 22); }
};

TEST_F(FPDiskType1Storage, SectorSizeAndLunChecksNeedNoExchange) {
  uint64_t size = 0;
  ASSERT_EQ(disk()->getSectorSize(handle(), nullptr, &size), COS_OK);
  EXPECT_EQ(size, 512u);
  EXPECT_EQ(disk()->getSectorSize(handle(), nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  // On this type only LUN 1 is accepted; LUN 2 is refused from the argument alone, before any
  // exchange.
  EXPECT_EQ(disk()->unlockDisk(handle(), nullptr, 2), COS_ERR_ARGUMENTBAD);
  uint8_t state = 0;
  EXPECT_EQ(disk()->getLockStatus(handle(), nullptr, 2, &state), COS_ERR_ARGUMENTBAD);
  // Block reads and partition writes are refused on this type, while the type 29 fixture below
  // writes partitions.
  EXPECT_EQ(disk()->readBlockData(handle(), nullptr, 0, nullptr, 0), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(disk()->setPartitionInfo(handle(), nullptr, nullptr, 1), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(cos.history().empty());
}

TEST_F(FPDiskType1Storage, LockUnlockAndStatus) {
  // Locked order AA 55 on selector 1: nothing written.
  lockPair(1, 0xAA, 0x55);
  EXPECT_EQ(disk()->lockDisk(handle(), nullptr, 0), COS_ERR_DISK_ALREADY_LOCKED);
  EXPECT_TRUE(eventsOf(kLockCdb).empty());
  // The last lock-state CDB shows the library read selector 1 before refusing.
  EXPECT_EQ(eventsOf(kLockStateCdb).back().cdb[6], 1);

  lockPair(1, 0x55, 0xAA);
  ASSERT_EQ(disk()->lockDisk(handle(), nullptr, 0), COS_OK);
  auto blocks = cos.state().lockBlocks;
  ASSERT_EQ(blocks.size(), 1u);
  // A lock block starts FE 02, and the unlock blocks below start FE 01.
  EXPECT_EQ(SimBytes(blocks[0].begin(), blocks[0].begin() + 2), hex("FE 02"));
  EXPECT_TRUE(eventsOf(kLockCdb).back().enciphered);

  // Unlock reads selector 2.
  lockPair(2, 0x55, 0xAA);
  EXPECT_EQ(disk()->unlockDisk(handle(), nullptr, 1), COS_ERR_DISK_ALREADY_UNLOCKED);
  lockPair(2, 0x00, 0x00);
  // 00 00 on selector 2 counts as locked, so the unlock goes ahead and writes a second block.
  ASSERT_EQ(disk()->unlockDisk(handle(), nullptr, 1), COS_OK);
  blocks = cos.state().lockBlocks;
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(SimBytes(blocks[1].begin(), blocks[1].begin() + 2), hex("FE 01"));

  uint8_t state = 0xEE;
  ASSERT_EQ(disk()->getLockStatus(handle(), nullptr, 1, &state), COS_OK);
  EXPECT_EQ(state, 1) << "00 00 reads as locked";
  // Status of LUN 1 reads selector 2, the one unlock uses, not selector 1 that lock reads.
  EXPECT_EQ(eventsOf(kLockStateCdb).back().cdb[6], 2);
  lockPair(2, 0x55, 0xAA);
  ASSERT_EQ(disk()->getLockStatus(handle(), nullptr, 1, &state), COS_OK);
  EXPECT_EQ(state, 0);
}

TEST_F(FPDiskType1Storage, PartitionTable) {
  SimBytes entries;
  // For i = 2 the entry has words 3 and 0x102, value1 0x1122334455667788 + 2 = ...8A and value2
  // 2048 x 3 = 6144, which the checks below read back.
  for (uint32_t i = 0; i < 3; ++i) {
    const SimBytes e = entry(i + 1, 0x100 + i, 0x1122334455667788ull + i, 2048 * (i + 1));
    entries.insert(entries.end(), e.begin(), e.end());
  }
  cos.update([&](SimDiskCos::State& s) { s.partitions = entries; });
  uint64_t count = 0;
  // A null list asks only for the count.
  ASSERT_EQ(disk()->getPartitionInfo(handle(), nullptr, nullptr, &count), COS_OK);
  EXPECT_EQ(count, 3u);
  _COSAPI_LunInfo list[3] = {};
  count = 2;
  // Too small a count is answered with the needed count, 3, so the next call can pass it back
  // unchanged.
  EXPECT_EQ(disk()->getPartitionInfo(handle(), nullptr, list, &count), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(disk()->getPartitionInfo(handle(), nullptr, list, &count), COS_OK);
  // Mask 0x1F and sector size 512 are not in the entry bytes; the library fills them in itself.
  EXPECT_EQ(list[2].mask, 0x1Fu);
  EXPECT_EQ(list[2].word1, 3u);
  EXPECT_EQ(list[2].word2, 0x102u);
  EXPECT_EQ(list[2].value1, 0x112233445566778Aull);
  EXPECT_EQ(list[2].value2, 6144u);
  EXPECT_EQ(list[2].sectorSize, 512u);

  // A count whose entries lie beyond the answer.
  cos.update([](SimDiskCos::State& s) { s.partitionCount = 22; });  // 8 + 22 x 24 > 512
  count = 99;
  _COSAPI_LunInfo untouched[1] = {};
  EXPECT_EQ(disk()->getPartitionInfo(handle(), nullptr, untouched, &count), COS_ERR_RECEIVE_DATA_INVALID);
  // On a refused answer, both the caller's count and its list keep their old values.
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(untouched[0].mask, 0u);
}

class FPDiskType2Storage : public FPDiskBed {
 protected:
  void SetUp() override { start(32, 29); }
};

TEST_F(FPDiskType2Storage, PartitionTableOfTwentyEntriesFillsTheBlock) {
  std::vector<_COSAPI_LunInfo> list(21);
  for (uint32_t i = 0; i < list.size(); ++i) list[i] = {0x1F, i, i + 1, 0x0102030405060708ull, i, 512};
  // 21 entries need 8 + 21 x 24 = 512 bytes, leaving no room for the 4-byte trailer, so that count
  // is refused before anything is sent, as is a count of 0.
  EXPECT_EQ(disk()->setPartitionInfo(handle(), nullptr, list.data(), 21), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(disk()->setPartitionInfo(handle(), nullptr, list.data(), 0), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(cos.history().empty());
  ASSERT_EQ(disk()->setPartitionInfo(handle(), nullptr, list.data(), 20), COS_OK);
  const auto tables = cos.state().partitionTables;
  ASSERT_EQ(tables.size(), 1u);
  const SimBytes& t = tables[0];
  // The 8-byte header holds the count big-endian: 20 = 0x14.
  EXPECT_EQ(SimBytes(t.begin(), t.begin() + 8), hex("00 00 00 00 00 00 00 14"));
  // Entry 19 lies from 8 + 19 x 24 = 464 to 488, laid out as entry() builds it.
  EXPECT_EQ(SimBytes(t.begin() + 8 + 19 * 24, t.begin() + 8 + 20 * 24), entry(19, 20, 0x0102030405060708ull, 19));
  // Bytes 488 to 508 are zero padding and 508 to 512 a fixed trailer, filling a 512-byte block.
  EXPECT_EQ(SimBytes(t.begin() + 488, t.begin() + 508), SimBytes(20, 0x00));
  EXPECT_EQ(SimBytes(t.begin() + 508, t.end()), hex("F6 28 55 AA"));
  EXPECT_TRUE(eventsOf(kPartitionWriteCdb).back().enciphered);
}

class FPDiskType3Storage : public FPDiskBed {
 protected:
  void SetUp() override { start(33, 30); }
};

TEST_F(FPDiskType3Storage, TheSecondPartitionUnlocksWithSelectorThree) {
  lockPair(3, 0xAA, 0x55);
  // On this type LUN 2 reads selector 3 and writes an unlock block starting FE 01.
  ASSERT_EQ(disk()->unlockDisk(handle(), nullptr, 2), COS_OK);
  EXPECT_EQ(eventsOf(kLockStateCdb).back().cdb[6], 3);
  const auto blocks = cos.state().lockBlocks;
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(SimBytes(blocks[0].begin(), blocks[0].begin() + 2), hex("FE 01"));
  lockPair(2, 0xAA, 0x55);
  ASSERT_EQ(disk()->unlockDisk(handle(), nullptr, 1), COS_OK);
  EXPECT_EQ(eventsOf(kLockStateCdb).back().cdb[6], 2);
  // Here LUN 1's unlock block has 00 as its second byte, where type 22 writes 01.
  EXPECT_EQ(cos.state().lockBlocks.back()[1], 0x00);
}

TEST_F(FPDiskType1Storage, TheTamskLockTakesTheFirstUnlockedSelector) {
  DiskAPI_FPDiskTamsk tamsk(link());
  // The Tamsk object has its own pause, apart from the one start zeroed.
  tamsk.setPauseMs(0);
  lockPair(1, 0xAA, 0x55);
  lockPair(2, 0x55, 0xAA);
  // Two state reads show it went past locked selector 1 to unlocked selector 2 before writing its
  // one block.
  ASSERT_EQ(tamsk.lockDisk(handle(), nullptr, 0), COS_OK);
  EXPECT_EQ(cos.state().lockBlocks.size(), 1u);
  EXPECT_EQ(eventsOf(kLockStateCdb).size(), 2u);
  lockPair(2, 0x00, 0x00);
  // With both selectors locked it refuses and writes no further block.
  EXPECT_EQ(tamsk.lockDisk(handle(), nullptr, 0), COS_ERR_DISK_ALREADY_LOCKED);
  EXPECT_EQ(cos.state().lockBlocks.size(), 1u);
}

}  // namespace
