// Device management of the fingerprint disks, end to end: COSAPI_EnumDevice
// and COSAPI_Connect on a simulated disk COS behind SCSI generic (types 17,
// 22, 26, 29, 30) and Bulk-Only (59, 177), the entry functions and the typed
// slots.
#include <chrono>
#include <functional>

#include "BaseAPIEx_PloverKO.h"
#include "CmdSet_Marrow.h"
#include "COSCommon.h"
#include "DevAPI.h"
#include "DevAPI_FPDiskBase.h"
#include "DevAPI_FPDiskTestCOS.h"
#include "DevAPI_FPDiskType1.h"
#include "DiskAPI.h"
#include "DiskTestBed.h"
#include "DiskVendorChannel.h"
#include "FPDiskType1Core.h"
#include "SimDiskDispatch.h"
#include "SimDiskPacket.h"

namespace {

using namespace disktest;

// These are the opening CDB bytes that eventsOf matches to pick out one kind of disk exchange. The
// tests below show which calls send each kind; the connect CDB carries both the AA 55 connect
// block and the 55 AA disconnect block.
const SimBytes kConnectCdb = {0x3B, 0x03, 0x05};
const SimBytes kIdentCdb = {0x3C, 0x05, 0x01};
const SimBytes kChallengeCdb = {0x3C, 0x06, 0x01};
const SimBytes kAuthCdb = {0x3B, 0x07, 0x01};
const SimBytes kWriteIsoCdb = {0x3B, 0x05, 0x00};
const SimBytes kReadIsoCdb = {0x3C, 0x02, 0x00};
const SimBytes kBootCdb = {0x3B, 0x01};

/* The type-1 fingerprint disk (library type 22) on SCSI generic. */
class FPDiskType1 : public DiskBed {
 protected:
  // The state sets two authentication keys, a serial, an identification word and characters, a
  // device text whose NUL is followed by a stray 'x', and 5 bytes of disk information. It then
  // opens device type 27 as library type 22 on SCSI generic.
  void SetUp() override {
    cos.update([](SimDiskCos::State& s) {
      s.authKeys[0] = authKey(0);
      s.authKeys[1] = authKey(1);
      s.serial = {'F', 'P', 'D', '0', '0', '1'};
      s.identWord = 0x01020304;
      s.identChars = u"KRVN FINGER DISK 01";
      s.deviceText = {'K', 'O', ' ', 'D', 'I', 'S', 'K', 0x00, 'x'};
      s.diskInfo = hex("01 02 03 04 05");
    });
    open(Link::ScsiGeneric, 27, 22);
  }
  DevAPI* dev() const { return instance()->devAPI(); }
};

// Connecting sends one enciphered block whose plaintext starts with AA 55, and the ciphertext
// differs from the plaintext. The measured time covers the pause of at least 1100 ms that follows.
// Disconnecting adds a second block starting with 55 AA.
TEST_F(FPDiskType1, ConnectSendsTheEncipheredConnectBlockAfterwardsPausesAndDisconnectCloses) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  // initdevice keeps its real pause after the connect block.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
  EXPECT_NE(dynamic_cast<DevAPI_FPDiskType1*>(dev()), nullptr);
  auto blocks = eventsOf(kConnectCdb);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].enciphered && blocks[0].ok);
  EXPECT_EQ(SimBytes(blocks[0].plain.begin(), blocks[0].plain.begin() + 2), hex("AA 55"));
  EXPECT_NE(blocks[0].wire, blocks[0].plain);
  EXPECT_TRUE(cos.state().connected);

  EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COS_OK);
  ctx = nullptr;
  blocks = eventsOf(kConnectCdb);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(SimBytes(blocks[1].plain.begin(), blocks[1].plain.begin() + 2), hex("55 AA"));
  EXPECT_FALSE(cos.state().connected);
}

TEST_F(FPDiskType1, AFailedConnectSendsNoDisconnectBlock) {
  // The disk refuses the connect block: no context, and nothing more is sent.
  cos.update([](SimDiskCos::State& s) { s.linkKey = SimBytes(32, 0x01); });  // deciphers to garbage
  EXPECT_NE(connect(), COS_OK);
  EXPECT_EQ(ctx, nullptr);
  const auto blocks = eventsOf(kConnectCdb);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_FALSE(blocks[0].ok);
}

TEST_F(FPDiskType1, AFailingDisconnectBlockStillClosesTheDevice) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  cos.update([](SimDiskCos::State& s) { s.linkKey = SimBytes(32, 0x01); });  // the 55 AA block fails
  // The 55 AA block fails, yet disconnecting returns COS_OK. Connecting again below proves the
  // handle was released.
  EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COS_OK);
  ctx = nullptr;
  EXPECT_FALSE(eventsOf(kConnectCdb).back().ok);
  // The handle was released: the disk opens again.
  cos.update([](SimDiskCos::State& s) { s.linkKey = SimDiskCos().state().linkKey; });
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
}

TEST_F(FPDiskType1, DeviceInformationByMask) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  cos.clearHistory();
  _COSAPI_DevInfo info;
  // Mask 0x10 (the version word) and mask 0x80000 (the identification) are both served by one
  // identification read. The word is compared through memcpy as a native uint32, and the 19
  // characters are followed by a NUL.
  ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x10 | 0x80000, &info), COS_OK);
  EXPECT_EQ(eventsOf(kIdentCdb).size(), 1u);  // one read serves both bits
  EXPECT_EQ(cos.history().size(), 1u);
  uint32_t word = 0;
  std::memcpy(&word, info.version, sizeof word);
  EXPECT_EQ(word, 0x01020304u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.diskInfo), 19), "KRVN FINGER DISK 01");
  EXPECT_EQ(info.diskInfo[19], 0);

  // The device text stops at its NUL, giving "KO DISK". Mask 0x10000 puts the 5 disk-information
  // bytes, then a zero, into serialText.
  ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x8 | 0x8000 | 0x10000, &info), COS_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.serialNumber), "FPD001");
  EXPECT_STREQ(info.text, "KO DISK");
  EXPECT_EQ(SimBytes(info.serialText, info.serialText + 6), hex("01 02 03 04 05 00"));

  struct Case {
    const char* name;
    std::function<void(SimDiskCos::State&)> change;
    uint32_t mask;
    uint32_t expected;
  };
  // The state changes add up from case to case. The last case is refused before any read, so the
  // earlier changes do not affect it. After every case, serialNumber is all zero even though the
  // buffer was filled with EE.
  const Case cases[] = {
      {"serial length byte 32", [](SimDiskCos::State& s) { s.serialLengthByte = 32; }, 0x8, COS_ERR_BUFFER_TOO_SMALL},
      {"device text without NUL", [](SimDiskCos::State& s) { s.deviceText = SimBytes(200, 'A'); }, 0x8000,
       COS_ERR_RECEIVE_DATA_INVALID},
      {"disk information of 33 bytes", [](SimDiskCos::State& s) { s.diskInfo = SimBytes(33, 1); }, 0x10000,
       COS_ERR_BUFFER_TOO_SMALL},
      {"a bit outside the mask", [](SimDiskCos::State&) {}, 0x8 | 0x20000, COS_ERR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    cos.update(c.change);
    cos.clearHistory();
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, c.mask, &info), c.expected) << c.name;
    EXPECT_EQ(info.serialNumber[0], 0) << c.name << ": the entry layer and the serial step clear the field";
    EXPECT_EQ(SimBytes(info.serialNumber, info.serialNumber + 32), SimBytes(32, 0)) << c.name;
  }
  // The refused mask sent nothing.
  EXPECT_TRUE(cos.history().empty());
}

TEST_F(FPDiskType1, ChallengeOf480BytesFitsTheAnswerAnd481DoesNot) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  std::vector<uint8_t> out(481);
  // A length of 480 is accepted, and the first 32 bytes equal the disk's latest challenge. A
  // length of 481 is more than the answer holds and gives RECEIVE_DATA_INVALID.
  uint64_t length = 480;
  ASSERT_EQ(COSAPI_FPModule_GetChallenge(ctx, nullptr, out.data(), &length), COS_OK);
  EXPECT_EQ(length, 480u);
  EXPECT_EQ(SimBytes(out.begin(), out.begin() + 32), cos.state().challenges.back());
  length = 481;
  EXPECT_EQ(COSAPI_FPModule_GetChallenge(ctx, nullptr, out.data(), &length), COS_ERR_RECEIVE_DATA_INVALID);
}

TEST_F(FPDiskType1, ExternalAuthenticationWithEachKey) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  for (uint64_t key : {0u, 1u}) {
    // The key index is passed to the variadic slot as a uint64_t.
    ASSERT_EQ(dev()->callVarSlot(DevAPI::VarSlot::ExternalAuth, handle(), nullptr, key), COS_OK) << key;
  }
  const auto state = cos.state();
  ASSERT_EQ(state.authentications.size(), 2u);
  EXPECT_EQ(state.authentications[0], std::make_pair(0, true));
  EXPECT_EQ(state.authentications[1], std::make_pair(1, true));
  const auto packets = eventsOf(kAuthCdb);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_TRUE(packets[0].enciphered);
  EXPECT_NE(SimBytes(packets[0].plain.begin(), packets[0].plain.begin() + 32),
            SimBytes(packets[1].plain.begin(), packets[1].plain.begin() + 32))
      << "each answer draws its own random half";

  // Key 2: the challenge is read, then the index is refused.
  cos.clearHistory();
  // Index 2 is checked only after the challenge has been read, so one challenge read appears but
  // no authentication packet does.
  EXPECT_EQ(dev()->callVarSlot(DevAPI::VarSlot::ExternalAuth, handle(), nullptr, uint64_t{2}), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(eventsOf(kChallengeCdb).size(), 1u);
  EXPECT_TRUE(eventsOf(kAuthCdb).empty());
}

TEST_F(FPDiskType1, AnUnsetKeyOrBootWordRefusesWithNothingSent) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  // While this file is in force it replaces the fixture's secrets. Key 0 is correct, but key 1 is
  // only 2 bytes long, so its 32-byte lookup fails. The file has no loader word, so ClearCOS fails
  // without sending the boot block.
  SecretFile partial("fpdisk.auth_key.0 = " + SimToHex(authKey(0)) + "\nfpdisk.auth_key.1 = 00 11\n");
  cos.clearHistory();
  EXPECT_EQ(dev()->externalAuth(handle(), nullptr, 1), COS_ERR_CRYPTO_FAIL);
  EXPECT_EQ(eventsOf(kChallengeCdb).size(), 1u);
  EXPECT_TRUE(eventsOf(kAuthCdb).empty());
  EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx, nullptr), COS_ERR_CRYPTO_FAIL);
  EXPECT_TRUE(eventsOf(kBootCdb).empty());
  EXPECT_EQ(dev()->externalAuth(handle(), nullptr, 0), COS_OK);
}

TEST_F(FPDiskType1, ClearCOSSendsTheConfiguredBootWord) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx, nullptr), COS_OK);
  const auto blocks = eventsOf(kBootCdb);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].enciphered);
  // The boot block is the configured loader word padded with zeros to one 512-byte sector, and it
  // is sent enciphered.
  SimBytes expected = kLoaderWord;
  expected.resize(512, 0x00);
  EXPECT_EQ(blocks[0].plain, expected);
  EXPECT_EQ(cos.state().bootWords.back(), kLoaderWord);
}

TEST_F(FPDiskType1, IsoAreaTransfers) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  cos.clearHistory();
  SimBytes data(700, 0x5A);
  // Offset 1000 is not a sector boundary and is refused. The 200 sectors of data are too many.
  // Neither call sends anything.
  EXPECT_EQ(dev()->writeISO(handle(), nullptr, 1000, data.data(), data.size()), COS_ERR_ARGUMENTBAD);
  SimBytes huge(200 * 512, 0x01);
  EXPECT_EQ(dev()->writeISO(handle(), nullptr, 0, huge.data(), huge.size()), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(cos.history().empty());

  // Writing 700 bytes at 1024 becomes sector 2 with a count of 2, which is 1024 bytes on the wire:
  // the 700 data bytes plus 324 bytes of zero padding, sent in plaintext.
  ASSERT_EQ(dev()->callVarSlot(DevAPI::VarSlot::WriteISO, handle(), nullptr, uint64_t{1024},
                               static_cast<const uint8_t*>(data.data()), uint64_t{700}),
            COS_OK);
  auto writes = eventsOf(kWriteIsoCdb);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].cdb, SimDiskCos::cdb({0x3B, 0x05, 0x00, 0x02, 0, 0, 0, 0x02}));
  ASSERT_EQ(writes[0].wire.size(), 1024u);
  EXPECT_FALSE(writes[0].enciphered);
  EXPECT_EQ(SimBytes(writes[0].wire.begin() + 700, writes[0].wire.end()), SimBytes(324, 0x00));

  // 100 bytes from offset 1000 read sector 1 alone; sector 2 holds the data above.
  uint8_t buffer[512] = {};
  uint64_t length = 100;
  // Offset 1000 lies in sector 1 (512 to 1023), and the read CDB names sector 1 with a count of 1.
  ASSERT_EQ(dev()->readISO(handle(), nullptr, 1000, buffer, &length), COS_OK);
  EXPECT_EQ(eventsOf(kReadIsoCdb).back().cdb, SimDiskCos::cdb({0x3C, 0x02, 0x00, 0x01, 0, 0, 0, 0x01}));
  // A size query for 201 sectors is refused as too large.
  length = 201 * 512;
  EXPECT_EQ(dev()->readISO(handle(), nullptr, 0, nullptr, &length), COS_ERR_BUFFER_TOO_SMALL);
  length = 512;
  ASSERT_EQ(dev()->readISO(handle(), nullptr, 1024, buffer, &length), COS_OK);
  EXPECT_EQ(SimBytes(buffer, buffer + 100), SimBytes(100, 0x5A));
}

TEST_F(FPDiskType1, ASplitCommandOnAnIdleDiskAnswersIdleAtOnce) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  // With idleReplies set to -1 the disk answers idle. The split receive then returns
  // DEV_RETURN_IDLE straight away, and the history of one write and one read shows no polling.
  cos.update([](SimDiskCos::State& s) { s.idleReplies = -1; });
  cos.clearHistory();
  DiskVendorChannel channel(static_cast<BaseAPIEx_PloverKO*>(instance()->baseAPI()));
  DiskCdb::Cdb writeCdb{}, readCdb{};
  std::copy(BaseAPIEx_SectorDisk::kThirdPartyWrite, BaseAPIEx_SectorDisk::kThirdPartyWrite + 16, writeCdb.begin());
  std::copy(BaseAPIEx_SectorDisk::kThirdPartyRead, BaseAPIEx_SectorDisk::kThirdPartyRead + 16, readCdb.begin());
  ASSERT_EQ(channel.splitSend(handle(), nullptr, channel.own(), writeCdb, 0x02, nullptr, 0), COS_OK);
  CmdSet_Marrow reply;
  EXPECT_EQ(channel.splitReceive(handle(), nullptr, channel.own(), readCdb, reply), COS_ERR_DEV_RETURN_IDLE);
  const auto history = cos.history();
  ASSERT_EQ(history.size(), 2u);  // one write, one read: no polling
  EXPECT_EQ(history[0].command, 0x02);
}

/* The type-3 disk (library type 30) has no identification field. */
class FPDiskType3 : public DiskBed {
 protected:
  // Device type 33, connected as library type 30.
  void SetUp() override { open(Link::ScsiGeneric, 33, 30); }
};

TEST_F(FPDiskType3, IdentificationIsNotSupportedAndNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  cos.clearHistory();
  uint32_t mask = 0;
  // 0x18018 is 0x10000 | 0x8000 | 0x10 | 0x8, so the identification bit 0x80000 is missing. Asking
  // for it is refused without sending anything.
  ASSERT_EQ(instance()->devAPI()->getSupportedDevInfo(&mask), COS_OK);
  EXPECT_EQ(mask, 0x18018u);
  _COSAPI_DevInfo info;
  EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x80000, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(cos.history().empty());
}

/* The Alcor disk (library type 177) on Bulk-Only: its Core makes it plain. */
class FPDiskAlcor : public DiskBed {
 protected:
  void SetUp() override {
    // The disk runs in plaintext as device type 108, library type 177, over Bulk-Only with product
    // 0x0D13.
    cos.update([](SimDiskCos::State& s) { s.crypted = false; });
    open(Link::BulkOnly, 108, 177, 0x0D13);
  }
};

TEST_F(FPDiskAlcor, ConnectSendsThePlainConnectBlock) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  // The Core makes a DevAPI that is exactly DevAPI_FPDiskBase. It sends a plaintext 512-byte
  // connect block starting with AA 55.
  EXPECT_EQ(typeid(*instance()->devAPI()), typeid(DevAPI_FPDiskBase));
  const auto blocks = eventsOf(kConnectCdb);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_FALSE(blocks[0].enciphered);
  EXPECT_EQ(SimBytes(blocks[0].wire.begin(), blocks[0].wire.begin() + 2), hex("AA 55"));
  EXPECT_EQ(blocks[0].wire.size(), 512u);
}

/* A disk running its test firmware (library type 26). */
class FPDiskTestCOS : public DiskBed {
 protected:
  void SetUp() override { open(Link::ScsiGeneric, 31, 26); }
};

TEST_F(FPDiskTestCOS, ConnectsSilentlyRebootsThroughTheLoaderLinkAndAnswersNoInformation) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  EXPECT_NE(dynamic_cast<DevAPI_FPDiskTestCOS*>(instance()->devAPI()), nullptr);
  // Connecting sends nothing to the disk COS. Every mask, even 0, is refused, and ClearCOS sends
  // one loader command instead of a boot block.
  EXPECT_TRUE(cos.history().empty());
  _COSAPI_DevInfo info;
  for (uint32_t mask : {0u, 0x8u, 0x98018u})
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, mask, &info), COS_ERR_NOT_SUPPORTED) << mask;
  ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, nullptr), COS_OK);
  const auto loader = cos.state().loaderCommands;
  ASSERT_EQ(loader.size(), 1u);
  EXPECT_EQ(loader[0], SimDiskCos::cdb({0xFC, 0xC1, 0x00, 0x00, 0x01, 0x00}));
}

/* Format and shuffle on every fingerprint-disk family: Marrow 55 without data
 * under the object's key record (the Tamsk and tax disks: the link's own);
 * the test firmware formats nothing, and the Tamsk and tax disks do not
 * shuffle. */
struct FamilyRow {
  const char* name;
  Link link;
  // devType and pid go to DiskBed::open as the device's type and USB product; cosType is the
  // library type used when connecting.
  uint32_t devType, cosType;
  uint16_t pid;
  bool crypted;   // the COS packets are enciphered
  bool formats;   // formatDevice sends Marrow 55
  bool shuffles;  // shuffle sends Marrow 55
};
// Lets gtest print a row by its name in failure messages.
void PrintTo(const FamilyRow& r, std::ostream* os) { *os << r.name; }

class EveryFingerprintDisk : public DiskBed, public testing::WithParamInterface<FamilyRow> {
 protected:
  // The cipher setting must be in place before opening. History is cleared after connecting, so
  // the checks see only the commands of the operation under test.
  void SetUp() override {
    const FamilyRow& r = GetParam();
    cos.update([&](SimDiskCos::State& s) { s.crypted = r.crypted; });
    open(r.link, r.devType, r.cosType, r.pid);
    ASSERT_NO_FATAL_FAILURE(connectOrFail());
    cos.clearHistory();
  }
};

TEST_P(EveryFingerprintDisk, FormatAndShuffle) {
  const FamilyRow& r = GetParam();
  const uint8_t unused[] = {0x01, 0x02, 0x03};
  struct Op {
    const char* what;
    bool sends;
    std::function<uint32_t()> call;
  };
  // Formatting is given three data bytes, but the check below expects command 55 to carry no data.
  const Op ops[] = {
      {"format", r.formats, [&] { return COSAPI_FormatDevice(ctx, nullptr, 1, unused, sizeof unused); }},
      {"shuffle", r.shuffles, [&] { return COSAPI_Shuffle(ctx, nullptr); }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.what);
    cos.clearHistory();
    if (!op.sends) {
      EXPECT_EQ(op.call(), COS_ERR_NOT_SUPPORTED);
      EXPECT_TRUE(cos.history().empty());
      continue;
    }
    ASSERT_EQ(op.call(), COS_OK);
    // A family that sends shows exactly one command, 55, with no data, enciphered only where its
    // row is crypted.
    const auto c = cos.commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].command, 0x55);
    EXPECT_TRUE(c[0].data.empty());
    EXPECT_EQ(c[0].enciphered, r.crypted);
    // The disk's status is the result.
    cos.update([](SimDiskCos::State& s) { s.nextStatus = 0x0E; });
    EXPECT_EQ(op.call(), COS_ERR_COMMAND_INVALID);
  }
}

// Test firmware neither formats nor shuffles. Tamsk and tax disks format but do not shuffle.
INSTANTIATE_TEST_SUITE_P(
    Families, EveryFingerprintDisk,
    testing::Values(FamilyRow{"Type1", Link::ScsiGeneric, 27, 22, 0, true, true, true},
                    FamilyRow{"Type2", Link::ScsiGeneric, 32, 29, 0, true, true, true},
                    FamilyRow{"Type3", Link::ScsiGeneric, 33, 30, 0, true, true, true},
                    FamilyRow{"Alcor", Link::BulkOnly, 108, 177, 0x0D13, false, true, true},
                    FamilyRow{"TestCOS", Link::ScsiGeneric, 31, 26, 0, true, false, false},
                    FamilyRow{"Tamsk", Link::ScsiGeneric, 23, 17, 0, true, true, false},
                    FamilyRow{"Tax", Link::BulkOnly, 50, 59, 0x0D06, true, true, false}),
    [](const testing::TestParamInfo<FamilyRow>& row) { return row.param.name; });

/* Short answers reach the library only on a link that delivers them: the
 * disk behind the device I/O dispatch. */
TEST(FPDiskShortAnswers, AreRefusedWithOnlyWhatArrivedUsed) {
  // The Core for library type 22 is built directly, and its transport and DevAPI are owned here.
  // The device I/O dispatch passes cut answers through to the library.
  SecretFile secrets(SecretFile::fingerprintDisk());
  SimDiskCos cos;
  SimDiskDispatch dispatch(&cos);
  ASSERT_EQ(dispatch.registerStatus(), DEVIO_OK);
  ASSERT_EQ(dispatch.connect(), DEVIO_OK);
  FPDiskType1Core core(static_cast<_COSAPI_COSTYPE>(22), false);
  BaseAPIEx* transport = nullptr;
  ASSERT_EQ(core.getBaseAPI(&transport), COS_OK);
  std::unique_ptr<BaseAPIEx> owner(transport);
  DevAPI* d = nullptr;
  ASSERT_EQ(core.getDevAPI(&d), COS_OK);
  std::unique_ptr<DevAPI> dev(d);
  cos.update([](SimDiskCos::State& s) {
    s.crypted = false;
    s.serial = SimBytes(20, 'S');
    s.identChars = u"ID";
  });

  _COSAPI_DevInfo info;
  struct Case {
    const char* name;
    size_t cut;
    uint32_t mask;
  };
  // cutRawAnswer cuts each raw answer. The 20-byte serial needs 1 + 20 bytes but gets 10, the
  // identification gets 51 bytes, and the version word gets 3. Each is refused, and the serial and
  // identification fields are left zeroed.
  for (const Case& c : {Case{"serial shorter than 1 + L", 10, 0x8u}, Case{"identification of 51 bytes", 51, 0x80000u},
                        Case{"version word of 3 bytes", 3, 0x10u}}) {
    cos.update([&](SimDiskCos::State& s) { s.cutRawAnswer = c.cut; });
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(dev->getDeviceInfo(dispatch.handle(), nullptr, c.mask, &info), COS_ERR_RECEIVE_DATA_INVALID) << c.name;
    if (c.mask == 0x8) {
      EXPECT_EQ(SimBytes(info.serialNumber, info.serialNumber + 32), SimBytes(32, 0));
    }
    if (c.mask == 0x80000) {
      EXPECT_EQ(SimBytes(info.diskInfo, info.diskInfo + 24), SimBytes(24, 0));
    }
  }

  // An ISO read answered short copies nothing.
  cos.update([](SimDiskCos::State& s) { s.cutRawAnswer = 600; });
  SimBytes buffer(700, 0xEE);
  uint64_t length = buffer.size();
  EXPECT_EQ(dev->readISO(dispatch.handle(), nullptr, 0, buffer.data(), &length), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(buffer, SimBytes(700, 0xEE));
}

}  // namespace
