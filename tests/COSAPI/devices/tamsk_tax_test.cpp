// The Tamsk fingerprint disk (library type 17, SCSI generic) and the tax
// disk (type 59, Bulk-Only) end to end: the inner module's loader switch and
// firmware records, the serial block, and the tax application's APDUs as the
// disk received them after deciphering.
#include <chrono>
#include <functional>
#include <memory>
#include <typeinfo>

#include "AuthAPI_FPDiskTamsk.h"
#include "BaseAPIEx_PloverKO.h"
#include "CmdProtocal.h"
#include "CmdSet_BinStream.h"
#include "COSCommon.h"
#include "DevAPI_FPDiskTamsk.h"
#include "DiskAPI_FPDiskTamsk.h"
#include "DiskTestBed.h"
#include "SyslogCapture.h"
#include "TaxAPI.h"
#include "TaxAPI_TaxDisk.h"

namespace {

using namespace disktest;

// CDB prefix of the connect command that initdevice sends.
const SimBytes kConnectCdb = {0x3B, 0x03, 0x05};

// Builds one firmware record: a first byte, the bytes 01 to 05, the payload length in two bytes
// high byte first, then payload bytes counting up from 0. For example, record(0x11, 100) is 8 +
// 100 = 108 bytes long.
SimBytes record(uint8_t first, size_t payload) {
  SimBytes r = {first, 0x01, 0x02, 0x03, 0x04, 0x05, static_cast<uint8_t>(payload >> 8),
                static_cast<uint8_t>(payload & 0xFF)};
  for (size_t i = 0; i < payload; ++i) r.push_back(static_cast<uint8_t>(i));
  return r;
}

// Collects each percentage given to the update's progress callback, reached through the user
// pointer.
struct Progress {
  std::vector<uint64_t> calls;
  static void record(void* user, uint64_t percent) { static_cast<Progress*>(user)->calls.push_back(percent); }
};

class TamskDisk : public DiskBed {
 protected:
  void SetUp() override {
    // The guard block must be on the disk before connecting, since the loader switch later sends
    // it.
    cos.update([](SimDiskCos::State& s) { s.guardBlock = guardBlock(); });
    open(Link::ScsiGeneric, 23, 17);
    ASSERT_NO_FATAL_FAILURE(connectOrFail());
    // No loader pause, so the tests do not sleep; only LoaderSwitchCarriesTheGuardBlockAndPauses
    // restores the real one.
    tamsk()->setLoaderPauseMs(0);
    // History starts empty after connecting, so each test sees only its own commands.
    cos.clearHistory();
  }
  // Returns null if the device object is not the Tamsk class, which the first test asserts
  // against.
  DevAPI_FPDiskTamsk* tamsk() const { return dynamic_cast<DevAPI_FPDiskTamsk*>(instance()->devAPI()); }
};

TEST_F(TamskDisk, ConnectsEncipheredAndTheCoreMakesItsObjects) {
  ASSERT_NE(tamsk(), nullptr);
  EXPECT_EQ(typeid(*instance()->authAPI()), typeid(AuthAPI_FPDiskTamsk));
  EXPECT_EQ(typeid(*instance()->diskAPI()), typeid(DiskAPI_FPDiskTamsk));
  EXPECT_EQ(instance()->taxAPI(), nullptr);
  EXPECT_TRUE(cos.state().connected);
  // Shuffle is not supported on this disk.
  EXPECT_EQ(COSAPI_Shuffle(ctx, nullptr), COS_ERR_NOT_SUPPORTED);
}

/* A Tamsk link that counts the lock set-ups asked of it. */
class CountingLink : public BaseAPIEx_PloverKO {
 public:
  // Counts each call, then does what the base class does.
  uint32_t initCommunicateMutex(const uint8_t* name, uint64_t length) override {
    ++calls;
    return BaseAPIEx_PloverKO::initCommunicateMutex(name, length);
  }
  int calls = 0;
};

// initdevice on a separate device object. Because CountingLink's counter stays at 0, it never sets
// up the link's lock, yet it still connects.
TEST_F(TamskDisk, InitdeviceSendsTheEncipheredConnectBlockWithoutTheLinksLockSetUp) {
  CountingLink link;
  DevAPI_FPDiskTamsk dev(&link);
  const uint8_t name[] = "/dev/sg0";
  ASSERT_EQ(dev.initdevice(handle(), nullptr, name, sizeof name), COS_OK);
  EXPECT_EQ(link.calls, 0);
  EXPECT_TRUE(dev.connected());
  const auto connects = eventsOf(kConnectCdb);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_TRUE(connects[0].enciphered);
  SimBytes block = {0xAA, 0x55};
  block.resize(512, 0x00);
  // The enciphered connect block, after deciphering, is AA 55 followed by zeros up to 512 bytes.
  EXPECT_EQ(connects[0].plain, block);
}

TEST_F(TamskDisk, FirmwareRecordsGoOneByOneAfterTheImageIsChecked) {
  Progress progress;
  const SimBytes first = record(0x11, 100), second = record(0x22, 20);
  SimBytes image = first;
  image.insert(image.end(), second.begin(), second.end());
  // With 0 as the last argument, the update is refused before any progress callback.
  EXPECT_EQ(tamsk()->updateCOS(handle(), nullptr, image.data(), image.size(), &Progress::record, &progress, 0),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(progress.calls.empty());

  // The percentage before each record is truncated: 108 of 136 bytes is 79.4,
  // 55 of 65 is 84.6 and still reported as 84.
  struct Image {
    size_t first, second;
    std::vector<uint64_t> percents;
  };
  // The records are 108 + 28 = 136 bytes in the first image and 55 + 10 = 65 in the second. Each
  // image reports 0 first and 100 at the end.
  for (const Image& im : {Image{100, 20, {0, 79, 100}}, Image{47, 2, {0, 84, 100}}}) {
    const SimBytes a = record(0x11, im.first), b = record(0x22, im.second);
    SimBytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    // Old records are cleared so the comparison below sees only this image.
    cos.update([](SimDiskCos::State& s) { s.firmwareRecords.clear(); });
    progress.calls.clear();
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(ctx, nullptr, both.data(), both.size(), &Progress::record, &progress), COS_OK);
    EXPECT_EQ(cos.state().firmwareRecords, (std::vector<SimBytes>{a, b}));
    EXPECT_EQ(progress.calls, im.percents) << im.first << " + " << im.second;
  }

  // A third record announcing more than remains: nothing goes, no callback.
  struct Case {
    const char* name;
    SimBytes tail;
  };
  // A 300-byte record cut to 58 bytes: its header promises 250 bytes more than remain.
  SimBytes truncated = record(0x33, 300);
  truncated.resize(8 + 50);
  for (const Case& c : {Case{"payload past the end", truncated}, Case{"header past the end", SimBytes(5, 0x01)},
                        Case{"record beyond one packet", record(0x44, 497)}}) {
    SimBytes bad = image;
    bad.insert(bad.end(), c.tail.begin(), c.tail.end());
    progress.calls.clear();
    // Cleared so that the check below proves the whole image is checked before the first record is
    // sent.
    cos.clearHistory();
    EXPECT_EQ(tamsk()->updateCOS(handle(), nullptr, bad.data(), bad.size(), &Progress::record, &progress, 1),
              COS_ERR_ARGUMENTBAD)
        << c.name;
    EXPECT_TRUE(cos.history().empty()) << c.name;
    EXPECT_TRUE(progress.calls.empty()) << c.name;
  }
}

TEST_F(TamskDisk, AFailingRecordEndsTheUpdateWithItsCode) {
  // The first record gets status 0x00 and the second 0x0C.
  cos.update([](SimDiskCos::State& s) { s.firmwareStatuses = {0x00, 0x0C}; });
  Progress progress;
  SimBytes image = record(0x11, 100);
  const SimBytes second = record(0x22, 20);
  image.insert(image.end(), second.begin(), second.end());
  EXPECT_EQ(tamsk()->updateCOS(handle(), nullptr, image.data(), image.size(), &Progress::record, &progress, 1),
            COS_ERR_DEV_STORAGE_ERROR);
  // Both records reached the disk, yet the update ends with the second one's error. Progress stops
  // at 79, and 100 is never reported.
  EXPECT_EQ(cos.state().firmwareRecords.size(), 2u);
  EXPECT_EQ(progress.calls, (std::vector<uint64_t>{0, 79}));
}

/* A Tamsk link whose framing hands back every stream answer cut to its first
 * `keep` bytes: the answer of a disk that sends less than the status byte. */
class CutStreamLink : public BaseAPIEx_PloverKO {
 public:
  // The base constructor has already built m_protocal. This wraps it so that every framing call
  // goes through Cutting.
  explicit CutStreamLink(uint64_t keep) { m_protocal = std::make_unique<Cutting>(std::move(m_protocal), keep); }

 private:
  class Cutting : public CmdProtocal {
   public:
    Cutting(std::unique_ptr<CmdProtocal> inner, uint64_t keep) : m_inner(std::move(inner)), m_keep(keep) {}
    uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const CmdSet* request, uint8_t* out,
                     uint64_t* outLength) override {
      // Requests go out unchanged.
      return m_inner->wrapCmd(crypt, params, request, out, outLength);
    }
    uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params, const uint8_t* in, uint64_t inLength,
                       CmdSet* reply) override {
      // Only successful binary-stream replies longer than m_keep are trimmed; all other replies
      // pass through unchanged.
      const uint32_t rc = m_inner->unwrapCmd(crypt, params, in, inLength, reply);
      if (rc == COS_OK && dynamic_cast<CmdSet_BinStream*>(reply) != nullptr && reply->m_length > m_keep)
        reply->m_length = m_keep;
      return rc;
    }

   private:
    std::unique_ptr<CmdProtocal> m_inner;
    uint64_t m_keep;
  };
};

TEST_F(TamskDisk, AFirmwareAnswerEndsWithItsStatusByte) {
  // The echo is answer byte 3 and the status byte 5: five bytes carry no status.
  const SimBytes image = record(0x11, 10);
  struct Case {
    uint64_t keep;
    uint8_t status;
    uint32_t expected;
  };
  // Keeping 5 bytes drops the status byte, so the reply is invalid. With 6 bytes, status 0x00
  // succeeds and 0x0C maps to a storage error.
  for (const Case& c : {Case{5, 0x00, COS_ERR_RECEIVE_DATA_INVALID}, Case{6, 0x00, COS_OK},
                        Case{6, 0x0C, COS_ERR_DEV_STORAGE_ERROR}}) {
    cos.update([&](SimDiskCos::State& s) {
      s.firmwareRecords.clear();
      s.firmwareStatuses = {c.status};
    });
    // A fresh link and device object for each case, so each keeps its own cut length.
    CutStreamLink link(c.keep);
    DevAPI_FPDiskTamsk dev(&link);
    EXPECT_EQ(dev.updateCOS(handle(), nullptr, image.data(), image.size(), nullptr, nullptr, 1), c.expected)
        << c.keep << " bytes, status " << int(c.status);
    // In every case the record reached the disk: only the reading of the answer differs.
    EXPECT_EQ(cos.state().firmwareRecords, std::vector<SimBytes>{image});
  }
}

TEST_F(TamskDisk, LoaderSwitchCarriesTheGuardBlockAndPauses) {
  // Restores the real pause that the fixture turned off.
  tamsk()->setLoaderPauseMs(DevAPI_FPDiskTamsk::kLoaderPauseMs);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, nullptr, 0, 0), COS_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(256));
  const auto c = cos.commands();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].command, 0x7A);
  EXPECT_EQ(c[0].data, guardBlock());
  EXPECT_TRUE(c[0].enciphered);
  // A last argument of 2 is refused.
  EXPECT_EQ(tamsk()->toLoader(handle(), nullptr, 0, 0, 2), COS_ERR_ARGUMENTBAD);

  // This secret file lacks the tamsk.guard_block setting, so the switch cannot build its block.
  SecretFile none("fpdisk.loader_word = 00\n");
  cos.clearHistory();
  syslogcapture::clear();
  EXPECT_EQ(COSAPI_FPModule_ToLoader(ctx, nullptr, 0, 0), COS_ERR_CRYPTO_FAIL);
  // Nothing is sent when the block cannot be built.
  EXPECT_TRUE(cos.history().empty());
  const std::string captured = syslogcapture::text();
  EXPECT_NE(captured.find("tamsk.guard_block"), std::string::npos);
  // The log names the setting but contains none of the block's first 16 hex characters.
  EXPECT_EQ(captured.find(SimToHex(guardBlock()).substr(0, 16)), std::string::npos);
}

TEST_F(TamskDisk, SerialBlockGoesPlain) {
  const SimBytes serial = hex("30 31 32 33 34 35 36 37 38 39");
  ASSERT_EQ(COSAPI_FPModule_WriteSN(ctx, nullptr, serial.data(), serial.size()), COS_OK);
  EXPECT_EQ(cos.state().serialBlocks.back(), serialBlock(serial));
  // The serial block goes plain even though other commands on this disk are enciphered.
  EXPECT_FALSE(cos.history().back().enciphered);
}

/* The disk objects of the Tamsk and the tax disk: one class on both. */
struct TamskFamilyDisk {
  // One row of the parameterised suite. PrintTo makes gtest show its name rather than raw bytes.
  const char* name;
  Link link;
  uint32_t devType, cosType;
  uint16_t pid;
};
void PrintTo(const TamskFamilyDisk& d, std::ostream* os) { *os << d.name; }

class TamskFamilyStorage : public DiskBed, public testing::WithParamInterface<TamskFamilyDisk> {
 protected:
  void SetUp() override {
    const TamskFamilyDisk& d = GetParam();
    open(d.link, d.devType, d.cosType, d.pid);
    ASSERT_NO_FATAL_FAILURE(connectOrFail());
    // The type is checked before the static_cast below, which relies on it.
    ASSERT_EQ(typeid(*instance()->diskAPI()), typeid(DiskAPI_FPDiskTamsk));
    // No pause between disk commands, to keep the tests fast.
    static_cast<DiskAPI_FPDiskTamsk*>(instance()->diskAPI())->setPauseMs(0);
    cos.clearHistory();
  }
  DiskAPI* disk() const { return instance()->diskAPI(); }
  // The selector under test answers first and second, and the other selector answers the other
  // pair.
  void lockPairs(uint8_t selector, uint8_t first, uint8_t second, uint8_t otherFirst, uint8_t otherSecond) {
    cos.update([&](SimDiskCos::State& s) {
      s.lockPairs[1] = selector == 1 ? std::make_pair(first, second) : std::make_pair(otherFirst, otherSecond);
      s.lockPairs[2] = selector == 2 ? std::make_pair(first, second) : std::make_pair(otherFirst, otherSecond);
    });
  }
  // Byte 6 of the last lock-state read's CDB, or 0 if none has gone out.
  uint8_t lastSelector() const {
    const auto reads = eventsOf({0x3C, 0x04, 0x05});
    return reads.empty() ? 0 : reads.back().cdb[6];
  }
};

TEST_P(TamskFamilyStorage, EachPartitionHasItsSelectorAndUnlockAction) {
  // Partition 1: selector 1, unlock block FE 00; partition 2: selector 2, FE 01.
  // The other selector always answers the opposite state.
  struct Row {
    uint64_t lun;
    uint8_t selector;
    uint8_t action;
  };
  for (const Row& r : {Row{1, 1, 0x00}, Row{2, 2, 0x01}}) {
    SCOPED_TRACE(r.lun);
    uint8_t state = 0xEE;
    // 55 AA on the selector under test reads as state 0, unlocked. Unlocking is then refused and
    // writes no lock block.
    lockPairs(r.selector, 0x55, 0xAA, 0xAA, 0x55);
    ASSERT_EQ(disk()->getLockStatus(handle(), nullptr, r.lun, &state), COS_OK);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(lastSelector(), r.selector);
    EXPECT_EQ(disk()->unlockDisk(handle(), nullptr, r.lun), COS_ERR_DISK_ALREADY_UNLOCKED);
    EXPECT_EQ(lastSelector(), r.selector);
    EXPECT_TRUE(cos.state().lockBlocks.empty());

    // AA 55 reads as state 1, locked, and unlocking then writes a block.
    lockPairs(r.selector, 0xAA, 0x55, 0x55, 0xAA);
    ASSERT_EQ(disk()->getLockStatus(handle(), nullptr, r.lun, &state), COS_OK);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(disk()->unlockDisk(handle(), nullptr, r.lun), COS_OK);
    EXPECT_EQ(lastSelector(), r.selector);
    // The block is 512 bytes: FE and the action byte, 506 zeros, then F6 28 55 AA.
    SimBytes block = {0xFE, r.action};
    block.resize(508, 0x00);
    for (uint8_t x : {0xF6, 0x28, 0x55, 0xAA}) block.push_back(x);
    ASSERT_EQ(cos.state().lockBlocks.size(), 1u);
    EXPECT_EQ(cos.state().lockBlocks[0], block);
    EXPECT_TRUE(eventsOf({0x3B, 0x09, 0x03}).back().enciphered);
    cos.update([](SimDiskCos::State& s) { s.lockBlocks.clear(); });
  }

  cos.clearHistory();
  uint8_t state = 0;
  // LUNs 0 and 3 are refused by both calls before any command goes out.
  for (uint64_t lun : {0u, 3u}) {
    EXPECT_EQ(disk()->unlockDisk(handle(), nullptr, lun), COS_ERR_ARGUMENTBAD) << lun;
    EXPECT_EQ(disk()->getLockStatus(handle(), nullptr, lun, &state), COS_ERR_ARGUMENTBAD) << lun;
  }
  EXPECT_TRUE(cos.history().empty());
}

INSTANTIATE_TEST_SUITE_P(Disks, TamskFamilyStorage,
                         testing::Values(TamskFamilyDisk{"Tamsk", Link::ScsiGeneric, 23, 17, 0},
                                         TamskFamilyDisk{"Tax", Link::BulkOnly, 50, 59, 0x0D06}),
                         [](const testing::TestParamInfo<TamskFamilyDisk>& row) { return row.param.name; });

class TaxDisk : public DiskBed {
 protected:
  void SetUp() override {
    // Seeded before connecting: a 65-byte public key, 16 bytes exported under index 2, a
    // three-byte authentication state and work mode 7.
    cos.update([](SimDiskCos::State& s) {
      s.protectPubKey = SimBytes(65, 0x04);
      s.exportedKeys[2] = SimBytes(16, 0x22);
      s.authState = {0x01, 0x02, 0x03};
      s.workMode = 7;
    });
    open(Link::BulkOnly, 50, 59, 0x0D06);
    ASSERT_NO_FATAL_FAILURE(connectOrFail());
    cos.clearHistory();
  }
  TaxAPI* tax() const { return instance()->taxAPI(); }
  // The caller must already have caused at least one APDU.
  SimBytes lastApdu() const { return cos.state().apdus.back(); }
};

TEST_F(TaxDisk, OneInstanceWithTheTaxObjectOnTheSharedTransport) {
  EXPECT_EQ(typeid(*instance()->devAPI()), typeid(DevAPI_FPDiskTamsk));
  EXPECT_EQ(typeid(*instance()->authAPI()), typeid(AuthAPI_FPDiskTamsk));
  EXPECT_EQ(typeid(*instance()->diskAPI()), typeid(DiskAPI_FPDiskTamsk));
  EXPECT_EQ(typeid(*tax()), typeid(TaxAPI_TaxDisk));
}

TEST_F(TaxDisk, CommandApdus) {
  uint8_t challenge[8] = {};
  ASSERT_EQ(tax()->getChallenge(handle(), nullptr, challenge, 8), COS_OK);
  EXPECT_EQ(lastApdu(), hex("80 84 00 00 08"));
  EXPECT_EQ(SimBytes(challenge, challenge + 8), cos.state().challenges.back());
  EXPECT_TRUE(cos.commands().back().enciphered);

  SimBytes key(65, 0x5A);
  cos.update([](SimDiskCos::State& s) { s.apdus.clear(); });
  // Only a 64-byte key is accepted.
  EXPECT_EQ(tax()->initKey(handle(), nullptr, key.data(), 63), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(tax()->initKey(handle(), nullptr, key.data(), 65), COS_ERR_ARGUMENTBAD);
  SimBytes longChallenge(256);
  // A 256-byte challenge is refused, as is export index 4.
  EXPECT_EQ(tax()->getChallenge(handle(), nullptr, longChallenge.data(), 256), COS_ERR_ARGUMENTBAD);
  uint64_t length = 64;
  uint8_t out[64];
  EXPECT_EQ(tax()->exportKeys(handle(), nullptr, 4, out, &length), COS_ERR_ARGUMENTBAD);
  // The external authentication call with a null second buffer is refused.
  EXPECT_EQ(tax()->externalAuth(handle(), nullptr, 1, nullptr, 0, key.data(), 16), COS_ERR_ARGUMENTBAD);
  const SimBytes tooLong(256, 0x01);
  EXPECT_EQ(tax()->internalAuth(handle(), nullptr, tooLong.data(), tooLong.size(), out, &length),
            COS_ERR_ARGUMENTBAD);
  // None of the refused calls sent an APDU.
  EXPECT_TRUE(cos.state().apdus.empty());

  ASSERT_EQ(tax()->initKey(handle(), nullptr, key.data(), 64), COS_OK);
  // Lc 0x40 = 64, followed by the key.
  SimBytes expected = hex("80 A0 00 00 40");
  expected.insert(expected.end(), key.begin(), key.begin() + 64);
  EXPECT_EQ(lastApdu(), expected);

  ASSERT_EQ(tax()->exportKeys(handle(), nullptr, 2, out, &length), COS_OK);
  // The export index travels as P1.
  EXPECT_EQ(lastApdu(), hex("80 A4 02 00 00"));
  EXPECT_EQ(SimBytes(out, out + length), SimBytes(16, 0x22));

  ASSERT_EQ(tax()->externalAuth(handle(), nullptr, 3, hex("99").data(), 1, key.data(), 16), COS_OK);
  // Only the 16 key bytes go into the APDU. The 99 byte given to the call does not appear in it.
  expected = hex("80 AF 00 00 10");
  expected.insert(expected.end(), key.begin(), key.begin() + 16);
  EXPECT_EQ(lastApdu(), expected);

  uint32_t state = 0xEE;
  cos.update([](SimDiskCos::State& s) { s.apdus.clear(); });
  EXPECT_EQ(tax()->getAuthState(handle(), nullptr, 3, &state), COS_ERR_ARGUMENTBAD);
  // Index 3 is refused, but only after the state has been read, so one APDU was recorded.
  EXPECT_EQ(cos.state().apdus.size(), 1u) << "the state is read before the index is refused";
  ASSERT_EQ(tax()->getAuthState(handle(), nullptr, 2, &state), COS_OK);
  // Index 2 picks the third byte of 01 02 03, so indexes count from 0.
  EXPECT_EQ(state, 3u);
  // The byte asked for must lie within the reply.
  cos.update([](SimDiskCos::State& s) { s.authState = {0x05, 0x06}; });
  state = 0xEE;
  // Index 2 lies outside a two-byte reply, and the output is not written.
  EXPECT_EQ(tax()->getAuthState(handle(), nullptr, 2, &state), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(state, 0xEEu);
  ASSERT_EQ(tax()->getAuthState(handle(), nullptr, 1, &state), COS_OK);
  EXPECT_EQ(state, 6u);

  ASSERT_EQ(tax()->setWorkMode(handle(), nullptr, 1), COS_OK);
  EXPECT_EQ(lastApdu(), hex("80 B8 00 00 01 01"));
  uint8_t mode = 0;
  ASSERT_EQ(tax()->getWorkMode(handle(), nullptr, &mode), COS_OK);
  EXPECT_EQ(mode, 1);
}

TEST_F(TaxDisk, RepliesMeetTheCallersCapacity) {
  SimBytes buffer(65, 0xEE);
  uint64_t length = 65;
  ASSERT_EQ(tax()->readProtectPubKey(handle(), nullptr, buffer.data(), &length), COS_OK);
  EXPECT_EQ(buffer, SimBytes(65, 0x04));
  EXPECT_EQ(lastApdu(), hex("80 A2 00 00 00"));
  buffer.assign(65, 0xEE);
  length = 64;
  // With a capacity of 64, the call sets length to the 65 bytes needed and leaves the buffer
  // untouched.
  EXPECT_EQ(tax()->readProtectPubKey(handle(), nullptr, buffer.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 65u);
  EXPECT_EQ(buffer, SimBytes(65, 0xEE));

  // Only seven challenge bytes come back before 90 00, so a request for 8 is refused and the
  // buffer stays as it was.
  cos.overrideCommand(0x00, [](const SimBytes&) { return SimDiskAnswer{0x00, hex("01 02 03 04 05 06 07 90 00")}; });
  uint8_t challenge[8];
  std::memset(challenge, 0xEE, sizeof challenge);
  EXPECT_EQ(tax()->getChallenge(handle(), nullptr, challenge, 8), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(SimBytes(challenge, challenge + 8), SimBytes(8, 0xEE));

  // A status word of 6A 80 becomes COS_ERR_IN_DATA_INVALID, and mode is not written.
  cos.overrideCommand(0x00, [](const SimBytes&) { return SimDiskAnswer{0x00, hex("6A 80")}; });
  uint8_t mode = 0xEE;
  EXPECT_EQ(tax()->getWorkMode(handle(), nullptr, &mode), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(mode, 0xEE);
}

TEST_F(TaxDisk, ANullOutputIsRefusedBeforeTheCommandRuns) {
  // No size query: a caller that sized first would run the command twice.
  const SimBytes in = hex("01 02 03 04");
  using Call = std::function<uint32_t(uint8_t*, uint64_t*)>;
  struct Case {
    const char* what;
    Call call;
  };
  const Case cases[] = {
      {"readProtectPubKey", [&](uint8_t* b, uint64_t* l) { return tax()->readProtectPubKey(handle(), nullptr, b, l); }},
      {"exportKeys", [&](uint8_t* b, uint64_t* l) { return tax()->exportKeys(handle(), nullptr, 2, b, l); }},
      {"internalAuth",
       [&](uint8_t* b, uint64_t* l) { return tax()->internalAuth(handle(), nullptr, in.data(), in.size(), b, l); }},
      {"openDiskOnline",
       [&](uint8_t* b, uint64_t* l) { return tax()->openDiskOnline(handle(), nullptr, in.data(), in.size(), b, l); }},
      {"openDiskOffline",
       [&](uint8_t* b, uint64_t* l) { return tax()->openDiskOffline(handle(), nullptr, in.data(), in.size(), b, l); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cos.update([](SimDiskCos::State& s) { s.apdus.clear(); });
    uint64_t length = 77;
    // A null buffer is refused, and the length passed in is not changed.
    EXPECT_EQ(c.call(nullptr, &length), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(length, 77u);
    SimBytes buffer(128, 0xEE);
    EXPECT_EQ(c.call(buffer.data(), nullptr), COS_ERR_ARGUMENTBAD);
    // Neither refused call sent an APDU.
    EXPECT_TRUE(cos.state().apdus.empty());
    length = buffer.size();
    EXPECT_EQ(c.call(buffer.data(), &length), COS_OK);
    // With both outputs given, the command runs exactly once.
    EXPECT_EQ(cos.state().apdus.size(), 1u);
  }
}

TEST_F(TaxDisk, ADiskBusyForEverEndsInTimeout) {
  // Same bound as the secure-disk busy test, reached through the tax disk's link class.
  static_cast<BaseAPIEx_PloverKO*>(instance()->baseAPI())->setIdlePollBoundMs(300);
  cos.update([](SimDiskCos::State& s) { s.idleReplies = -1; });
  uint8_t mode = 0;
  EXPECT_EQ(tax()->getWorkMode(handle(), nullptr, &mode), COS_ERR_DEV_TIMEOUT);
}

}  // namespace
