// The Plover disks (library types 13, 14 and 15) end to end: COSAPI_Connect
// on a simulated Plover COS behind SCSI generic, the opening handshake,
// device information, PIN, lock and the disk's partition forms.
#include <typeinfo>

#include "AuthAPI_PloverDisk.h"
#include "BaseAPIEx_Plover.h"
#include "COSCommon.h"
#include "DevAPI_PloverDisk.h"
#include "DeviceIo.h"
#include "DiskAPI_PloverDisk.h"
#include "DiskTestBed.h"
#include "FPAPI_PloverDisk.h"

namespace {

using namespace disktest;

// First three CDB bytes of the random-number, authentication, connect and lock commands. The tests
// use them to pick these steps out of the simulated COS history.
const SimBytes kRandomCdb = {0x3C, 0x06, 0x01};
const SimBytes kAuthCdb = {0x3B, 0x07, 0x01};
const SimBytes kConnectCdb = {0x3B, 0x03, 0x05};
const SimBytes kLockCdb = {0x3B, 0x09, 0x03};

// Builds one 28-byte partition entry: the three numbers as big-endian 32-bit words, then 16 bytes
// A0 to AF. For example, entry28(300, 400, 0x14) starts 00 00 01 2C 00 00 01 90 00 00 00 14 and
// ends with 0xAF.
SimBytes entry28(uint32_t n1, uint32_t n2, uint32_t n3) {
  SimBytes e;
  for (uint32_t n : {n1, n2, n3})
    for (int i = 3; i >= 0; --i) e.push_back(static_cast<uint8_t>(n >> (8 * i)));
  for (int i = 0; i < 16; ++i) e.push_back(static_cast<uint8_t>(0xA0 + i));
  return e;
}

// Puts the simulated COS in Plover mode and sets the authentication values, device text, a 32-byte
// disk-info block and PIN 1 with counts 3 and 3. It then opens the bed over SCSI generic. Tests
// connect on their own, so they can check a failing connect too.
class PloverDisk : public DiskBed {
 protected:
  void SetUp() override {
    cos.setMode(SimDiskCos::Mode::Plover);
    cos.update([](SimDiskCos::State& s) {
      s.authMarker = kPloverMarker;
      s.authByte = kPloverByte;
      s.authWord = kPloverWord;
      s.deviceText = {'P', 'L', 'V', '-', 'v', '3', '.', '4', '5'};
      s.diskInfo = SimBytes(32, 'S');
      s.pins[1] = SimDiskPin{hex("31 32 33"), 3, 3, false};
    });
    // Space-padded to the eight characters of the SCSI inquiry vendor field.
    scsiLayout.vendor = "Plover  ";
    open(Link::ScsiGeneric, 17, 13);
  }
  // Both helpers return null when the instance holds another class, so only use them after
  // connectOrFail().
  DevAPI_PloverDisk* dev() const { return dynamic_cast<DevAPI_PloverDisk*>(instance()->devAPI()); }
  DiskAPI_PloverDisk* disk() const { return dynamic_cast<DiskAPI_PloverDisk*>(instance()->diskAPI()); }
};

// The opening must be exactly random, authentication, connect, in that order. Only the connect is
// enciphered, and the COS records one successful device authentication.
TEST_F(PloverDisk, OpeningIsRandomAuthenticationBlockAndConnect) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  EXPECT_EQ(typeid(*instance()->devAPI()), typeid(DevAPI_PloverDisk));
  EXPECT_EQ(typeid(*instance()->authAPI()), typeid(AuthAPI_PloverDisk));
  EXPECT_EQ(typeid(*instance()->diskAPI()), typeid(DiskAPI_PloverDisk));
  EXPECT_EQ(typeid(*instance()->fpAPI()), typeid(FPAPI_PloverDisk));
  const auto history = cos.history();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(SimBytes(history[0].cdb.begin(), history[0].cdb.begin() + 3), kRandomCdb);
  EXPECT_EQ(SimBytes(history[1].cdb.begin(), history[1].cdb.begin() + 3), kAuthCdb);
  EXPECT_EQ(SimBytes(history[2].cdb.begin(), history[2].cdb.begin() + 3), kConnectCdb);
  EXPECT_TRUE(history[2].enciphered);
  EXPECT_EQ(cos.state().deviceAuths, std::vector<bool>{true});
  EXPECT_TRUE(cos.state().connected);
  // Disconnecting clears the COS's connected flag, and ctx is set to null once it has been
  // disconnected.
  EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COS_OK);
  ctx = nullptr;
  EXPECT_FALSE(cos.state().connected);
}

TEST_F(PloverDisk, ARejectedOrUnsetAuthenticationBlockOpensNothing) {
  // With the authentication block refused, the connect fails and no connect command is ever sent.
  cos.update([](SimDiskCos::State& s) { s.rejectAuth = true; });
  EXPECT_EQ(connect(), COS_ERR_DEV_AUTH_FAIL);
  EXPECT_TRUE(eventsOf(kConnectCdb).empty());

  cos.update([](SimDiskCos::State& s) { s.rejectAuth = false; });
  cos.clearHistory();
  // The settings file has a marker and a byte but no word. The connect fails before any command
  // reaches the disk.
  SecretFile noWord("plover.auth_marker = " + SimToHex(kPloverMarker) + "\nplover.auth_byte = 5C\n");
  EXPECT_EQ(connect(), COS_ERR_DEV_AUTH_FAIL);
  EXPECT_TRUE(cos.history().empty()) << "the settings are read before the disk is asked";
}

TEST_F(PloverDisk, VersionAndSerial) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  cos.clearHistory();
  _COSAPI_DevInfo info;
  // An unsupported info bit is refused without a command being sent.
  EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x20, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(cos.history().empty());
  // Two commands are sent, 0x7F then 0x7E. The version comes from the device text "PLV-v3.45": the
  // 3 goes into byte 0, then 00, 04, 05. The serial number is the 32-byte disk-info block.
  ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x18, &info), COS_OK);
  const auto commands = cos.commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].command, 0x7F);
  EXPECT_EQ(commands[1].command, 0x7E);
  EXPECT_EQ(SimBytes(info.version, info.version + 4), hex("03 00 04 05"));
  EXPECT_EQ(SimBytes(info.serialNumber, info.serialNumber + 32), SimBytes(32, 'S'));

  struct Case {
    const char* name;
    SimBytes text;
  };
  // The version parse refuses text with only three characters after "-v", text without "-v", and
  // letters where digits are expected.
  for (const Case& c : {Case{"three characters after -v", {'x', '-', 'v', '3', '.', '4'}},
                        Case{"no -v", {'v', '3', '.', '4', '5'}}, Case{"letters", {'-', 'v', 'a', '.', 'b', 'c'}}}) {
    cos.update([&](SimDiskCos::State& s) { s.deviceText = c.text; });
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x10, &info), COS_ERR_RECEIVE_DATA_INVALID) << c.name;
  }
  // A 33-byte disk-info block does not fit the 32 bytes the serial number is compared over, so the
  // call fails as buffer too small.
  cos.update([](SimDiskCos::State& s) { s.diskInfo = SimBytes(33, 'S'); });
  EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x8, &info), COS_ERR_BUFFER_TOO_SMALL);
}

TEST_F(PloverDisk, RandomNumberDiskInformationAndKeyLengths) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  uint64_t length = 0;
  // A null buffer with length 0 returns the 32-byte size. The random CDB count is 2 because the
  // opening's random request is still in the history.
  ASSERT_EQ(dev()->genRandom(handle(), nullptr, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(eventsOf(kRandomCdb).size(), 2u);

  // 34 12 becomes number1 0x1234 and 02 01 becomes number2 0x0102, so both are read low byte
  // first. Then come texts of 8, 16 and 20 characters.
  SimBytes raw = {0x34, 0x12, 0x02, 0x01};
  for (const char* t : {"ABCDEFGH", "0123456789ABCDEF", "the third text here."}) raw.insert(raw.end(), t, t + strlen(t));
  cos.update([&](SimDiskCos::State& s) { s.rawDiskInfo = raw; });
  _Plover_DiskInfo info;
  // Filling with 0xEE means STREQ only passes if getDiskInfo ends each text itself rather than
  // relying on zeroed memory.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(dev()->getDiskInfo(handle(), nullptr, &info), COS_OK);
  EXPECT_EQ(info.number1, 0x1234);
  EXPECT_EQ(info.number2, 0x0102);
  EXPECT_STREQ(info.text1, "ABCDEFGH");
  EXPECT_STREQ(info.text2, "0123456789ABCDEF");
  EXPECT_STREQ(info.text3, "the third text here.");

  cos.clearHistory();
  const SimBytes key(129, 0x01);
  // Key lengths 31 and 129 are both refused before any command goes to the disk.
  EXPECT_EQ(dev()->devAuth(handle(), nullptr, key.data(), 31), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(dev()->devAuth(handle(), nullptr, key.data(), 129), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(cos.history().empty());
}

// The device layer is opened directly and handed to a fresh DevAPI whose link has never connected.
// uninitdevice still succeeds and sends no COS command.
TEST_F(PloverDisk, UninitWithoutAConnectOnlyCloses) {
  _DEV_ENUM_ELEMENT record{};
  record.devType = static_cast<_DEV_DEVTYPE>(17);
  std::strcpy(record.path, "/dev/sda");
  void* own = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &own), DEVIO_OK);
  BaseAPIEx_Plover link;
  DevAPI_PloverDisk fresh(&link);
  EXPECT_EQ(fresh.uninitdevice(own, nullptr), COS_OK);
  EXPECT_TRUE(cos.history().empty());
}

TEST_F(PloverDisk, PinAndTheBusyBound) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  AuthAPI* auth = instance()->authAPI();
  uint8_t state = 0xEE;
  ASSERT_EQ(auth->getPINVerifyState(handle(), nullptr, 1, &state), COS_OK);
  // Reading PIN 1's verify state sends the data 11. The state is 0 before the change and 1 after
  // it.
  EXPECT_EQ(cos.commands().back().data, hex("11"));
  EXPECT_EQ(state, 0);
  ASSERT_EQ(auth->changePIN(handle(), nullptr, 1, hex("31 32 33").data(), 3, hex("34 35 36").data(), 3), COS_OK);
  // changePIN sends old PIN, FF, new PIN as one enciphered command.
  EXPECT_EQ(cos.commands().back().data, hex("31 32 33 FF 34 35 36"));
  EXPECT_TRUE(cos.commands().back().enciphered);
  ASSERT_EQ(auth->getPINVerifyState(handle(), nullptr, 1, &state), COS_OK);
  EXPECT_EQ(state, 1);
  // With the idle-poll bound cut to 300 ms and the COS answering busy without end (idleReplies
  // -1), the call ends in COS_ERR_DEV_TIMEOUT instead of waiting forever.
  static_cast<BaseAPIEx_Plover*>(instance()->baseAPI())->setIdlePollBoundMs(300);
  cos.update([](SimDiskCos::State& s) { s.idleReplies = -1; });
  EXPECT_EQ(auth->getPINInitState(handle(), nullptr, 1, &state), COS_ERR_DEV_TIMEOUT);
}

TEST_F(PloverDisk, LockAndPartitions) {
  ASSERT_NO_FATAL_FAILURE(connectOrFail());
  // Lock pair AA 55 reads as already locked, so no lock command is sent. Pair 55 AA lets the lock
  // go ahead and write a 512-byte block starting FE 02.
  cos.update([](SimDiskCos::State& s) { s.lockPairs[1] = {0xAA, 0x55}; });
  cos.clearHistory();
  EXPECT_EQ(disk()->lockDisk(handle(), nullptr, 0), COS_ERR_DISK_ALREADY_LOCKED);
  EXPECT_TRUE(eventsOf(kLockCdb).empty());
  cos.update([](SimDiskCos::State& s) { s.lockPairs[1] = {0x55, 0xAA}; });
  ASSERT_EQ(disk()->lockDisk(handle(), nullptr, 0), COS_OK);
  SimBytes block = {0xFE, 0x02};
  block.resize(512, 0x00);
  EXPECT_EQ(cos.state().lockBlocks.back(), block);
  EXPECT_EQ(disk()->unlockDisk(handle(), nullptr, 0), COS_ERR_DISK_ALREADY_UNLOCKED);

  SimBytes entries = entry28(100, 200, 0x13);
  const SimBytes second = entry28(300, 400, 0x14);
  entries.insert(entries.end(), second.begin(), second.end());
  cos.update([&](SimDiskCos::State& s) { s.partitions = entries; });
  _COSAPI_LunInfo list[4] = {};
  uint64_t count = 4;
  // Two 28-byte entries give a count of 2. The third numbers 0x13 and 0x14 give device words 0 and
  // 4, by the rule below.
  ASSERT_EQ(disk()->getPartitionInfo(handle(), nullptr, list, &count), COS_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(list[0].mask, 0x1Eu);
  EXPECT_EQ(list[0].word2, 0u);
  EXPECT_EQ(list[1].word2, 4u);
  EXPECT_EQ(list[1].value1, 300u);
  EXPECT_EQ(list[1].value2, 400u);
  _PloverUSBDevLunInfoAll all{};
  ASSERT_EQ(disk()->getAllPartitionInfo(handle(), nullptr, &all), COS_OK);
  EXPECT_EQ(all.entries[1].number3, 0x14u);
  EXPECT_EQ(all.entries[1].extra[15], 0xAF);

  // The second device word: the third number's low nibble when it is 1, 2, 4
  // or 8, else 0.
  struct Nibble {
    uint32_t third;
    uint32_t word2;
  };
  // Rows to trace: 0x21 gives low nibble 1 and a word of 1; 0x18 gives 8; 0x19 gives 9, which is
  // not a power of two, so 0; 0x0C gives 12, so 0; 0xF0 gives 0, so 0.
  for (const Nibble& n : {Nibble{0x21, 1}, Nibble{0x02, 2}, Nibble{0x18, 8}, Nibble{0x19, 0}, Nibble{0x0C, 0},
                          Nibble{0xF0, 0}}) {
    cos.update([&](SimDiskCos::State& s) { s.partitions = entry28(7, 9, n.third); });
    _COSAPI_LunInfo one[1] = {};
    // Starting at 0xEE shows that a 0 result is written, not left over.
    one[0].word2 = 0xEE;
    count = 1;
    ASSERT_EQ(disk()->getPartitionInfo(handle(), nullptr, one, &count), COS_OK) << n.third;
    EXPECT_EQ(one[0].word2, n.word2) << n.third;
  }

  // A stated count of 19 needs 8 + 19 × 28 = 540 bytes, which is more than the 512 the reply
  // holds, so the entries are refused as invalid.
  cos.update([](SimDiskCos::State& s) { s.partitionCount = 19; });  // 8 + 19 x 28 > 512
  count = 4;
  EXPECT_EQ(disk()->getPartitionInfo(handle(), nullptr, list, &count), COS_ERR_RECEIVE_DATA_INVALID);
  cos.update([](SimDiskCos::State& s) {
    s.partitionCount.reset();
    s.partitions.clear();
    for (uint32_t i = 0; i < 5; ++i) {
      const SimBytes e = entry28(i, i, 1);
      s.partitions.insert(s.partitions.end(), e.begin(), e.end());
    }
  });
  // Five entries do not fit the all-entries structure. The call fails but still reports count 5.
  EXPECT_EQ(disk()->getAllPartitionInfo(handle(), nullptr, &all), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(all.count, 5u);
  uint64_t uninitialised = 99;
  // getPartitionInfo goes through the same failing read of all entries, so it fails as well and
  // leaves the caller's count at 99.
  EXPECT_EQ(disk()->getPartitionInfo(handle(), nullptr, list, &uninitialised), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(uninitialised, 99u) << "the failing read of all entries leaves the count";
}

}  // namespace
