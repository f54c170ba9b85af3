// The fingerprint objects of the Plover disk and the fingerprint disks against
// the simulated disk COS behind an emulated SCSI disk: the mass-storage
// transport's SG_IO road, with the disk's packets enciphered under the link
// key the object chooses, or plain.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "BaseAPIEx_Plover.h"
#include "BaseAPIEx_PloverKO.h"
#include "COSCommon.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "DeviceIo.h"
#include "DiskLinkKeys.h"
#include "FPAPI_FPDiskBase.h"
#include "FPAPI_FPDiskTamsk.h"
#include "FPAPI_FPDiskType1.h"
#include "FPAPI_PloverDisk.h"
#include "SimDiskFingers.h"
#include "SimScsiDisk.h"
#include "SimSectorDisk.h"

namespace {
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

// Builds an index-kind record; the third field is always 0.
_COSAPI_FPRecord index(uint64_t i) { return _COSAPI_FPRecord{COSAPI_FP_INDEX, i, 0}; }

/* The disks' link keys: 32 ASCII characters used as the AES-256 key. */
SimBytes linkKey(const char* text) { return SimBytes(text, text + 32); }
// The FPDisk and Tamsk roads set kSecureDiskKey on the simulated disk, and the Plover road sets
// kPloverKey.
const SimBytes kSecureDiskKey = linkKey("GLENMORAVCIRTUWBLOQSZENDHYKAP739");
const SimBytes kPloverKey = linkKey("MNBVPOIULKJHYTGQWEASDZXC13579246");

/* Which object runs over which link, and under which key. */
enum class Road { Plover, FPDiskCrypted, FPDiskPlain, Tamsk };

// Runs each test over all four roads. Every road uses an emulated SCSI disk whose command packets
// are answered by a SimDiskFingers, a link object built on shared keys, and the fingerprint object
// under test.
class DiskFingers : public testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    // Checks the preload directly, because the emulated disk is only reachable when
    // libumockdev-preload is loaded.
    ASSERT_TRUE(preload && std::strstr(preload, "libumockdev-preload")) << "run under umockdev-wrapper";
    bed = umockdev_testbed_new();
    SimScsiDiskLayout layout;
    // Vendor and model are padded to the 8- and 16-byte widths of the SCSI inquiry fields.
    layout.vendor = "KRVN    ";
    layout.model = "Plover Disk     ";
    disk = std::make_unique<SimScsiDisk>(bed, layout, &sector);
    ASSERT_TRUE(disk->ok()) << disk->error();
    sector.setHandler([this](uint8_t command, const SimBytes& payload) {
      // A command that SimDiskFingers does not answer gets the fallback answer 0x0E with no data.
      return fingers.onCommand(command, payload).value_or(SimSectorAnswer{0x0E, {}, true});
    });
    sector.setPollSource([this] { return fingers.onPoll(); });
    _DEV_ENUM_ELEMENT record{};
    record.devType = static_cast<_DEV_DEVTYPE>(17);
    std::strcpy(record.path, "/dev/sda");
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);

    // Each road sets the key the disk expects on its packets. FPDiskPlain sets none, so the disk
    // takes plain packets.
    switch (GetParam()) {
      case Road::Plover:
        plover = std::make_unique<BaseAPIEx_Plover>(keys);
        fp = std::make_unique<FPAPI_PloverDisk>(plover.get());
        sector.setKey(kPloverKey);
        break;
      case Road::FPDiskCrypted:
      case Road::FPDiskPlain: {
        const bool crypted = GetParam() == Road::FPDiskCrypted;
        ko = std::make_unique<BaseAPIEx_PloverKO>(keys);
        fp = std::make_unique<FPAPI_FPDiskBase>(ko.get(), crypted);
        if (crypted) sector.setKey(kSecureDiskKey);
        break;
      }
      case Road::Tamsk:
        ko = std::make_unique<BaseAPIEx_PloverKO>(keys);
        fp = std::make_unique<FPAPI_FPDiskTamsk>(ko.get());
        sector.setKey(kSecureDiskKey);
        break;
    }
  }
  void TearDown() override {
    // The packet check runs only on a test that has not already failed. Teardown then releases
    // things in the reverse order of SetUp: object, device, disk and testbed.
    if (!HasFailure()) expectEveryPacketUnderTheRoadsKey();
    fp.reset();
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
    disk.reset();
    if (bed) g_object_unref(bed);
  }

  bool enciphered() const { return GetParam() != Road::FPDiskPlain; }
  // Checks only written command packets: each must parse, and must be enciphered exactly when the
  // road uses a key.
  void expectEveryPacketUnderTheRoadsKey() {
    for (const auto& c : sector.calls()) {
      if (!c.write) continue;
      EXPECT_TRUE(c.packetOk) << SimToHex(c.cdb);
      EXPECT_EQ(c.enciphered, enciphered()) << std::hex << int(c.command);
    }
  }
  /* The command packets the disk received, with their payloads. */
  std::vector<std::pair<uint8_t, SimBytes>> commands() const {
    std::vector<std::pair<uint8_t, SimBytes>> out;
    for (const auto& c : sector.calls())
      if (c.write && c.packetOk) out.emplace_back(c.command, c.payload);
    return out;
  }
  size_t readsAfterLastWrite() const {
    size_t n = 0;
    // Every write resets the counter. For example, write, read, read, write, read gives 1.
    for (const auto& c : sector.calls()) n = c.write ? 0 : n + 1;
    return n;
  }
  // Tests call this before an operation so that later checks see only that operation's exchanges.
  void forget() { sector.clearCalls(); }
  template <class F>
  auto onDisk(F&& f) {
    // Runs f on the disk's finger state inside sector.update and returns f's result.
    return sector.update([&] { return f(fingers); });
  }

  DiskLinkKeys keys;
  UMockdevTestbed* bed = nullptr;
  SimSectorDisk sector;
  SimDiskFingers fingers;
  std::unique_ptr<SimScsiDisk> disk;
  void* dev = nullptr;
  std::unique_ptr<BaseAPIEx_Plover> plover;
  std::unique_ptr<BaseAPIEx_PloverKO> ko;
  // Declared after plover and ko, so it is destroyed before the link object it points to.
  std::unique_ptr<FPAPI> fp;
};

// Gives each instantiation a readable name in the test output.
std::string roadName(const testing::TestParamInfo<Road>& info) {
  switch (info.param) {
    case Road::Plover: return "Plover";
    case Road::FPDiskCrypted: return "FPDiskCrypted";
    case Road::FPDiskPlain: return "FPDiskPlain";
    case Road::Tamsk: return "Tamsk";
  }
  return "Unknown";
}
}  // namespace

TEST_P(DiskFingers, ListsAndVerificationResults) {
  onDisk([](SimDiskFingers& f) { f.slots() = {3, 7}; });
  _COSAPI_FPRecord records[4] = {};
  uint64_t count = 4;
  ASSERT_EQ(fp->getFPList(dev, nullptr, records, &count), COS_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(records[0].kind, COSAPI_FP_INDEX);
  EXPECT_EQ(records[0].value, 3u);
  EXPECT_EQ(records[1].value, 7u);
  count = 1;
  // A capacity of 1 for two fingers is refused, and count is set to the 2 records needed.
  EXPECT_EQ(fp->getFPList(dev, nullptr, records, &count), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  count = 0;
  // A null array with count 0 is a size query: it succeeds and reports 2.
  EXPECT_EQ(fp->getFPList(dev, nullptr, nullptr, &count), COS_OK);
  EXPECT_EQ(count, 2u);

  // A verification matched by the disk: one index record per matched finger.
  ASSERT_EQ(fp->verifyFP(dev, nullptr, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COS_OK);
  _COSAPI_VerifyFPResult results[4] = {};
  count = 4;
  EXPECT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, &count), COS_ERR_DEV_WAITING);
  onDisk([](SimDiskFingers& f) { f.addTouches("bad finger:7"); });
  // The script "bad finger:7" gives one bad-image poll and then a match on slot 7.
  EXPECT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, &count), COS_ERR_DEV_FP_BAD_IMAGE);
  ASSERT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, &count), COS_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(results[0].record.value, 7u);

  // Two matched bytes, as a disk reports them.
  sector.setRawReply(SimSectorDisk::replyPacket(0x02, 0x00, hex("04 09")));
  count = 4;
  ASSERT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, &count), COS_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(results[0].record.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(results[0].record.value, 4u);
  EXPECT_EQ(results[1].record.value, 9u);
  // A null count pointer is refused.
  EXPECT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_P(DiskFingers, Deletion) {
  onDisk([](SimDiskFingers& f) { f.slots() = {1, 2, 5}; });
  const _COSAPI_FPRecord mixed[] = {index(1), {COSAPI_FP_DATA, 0, 0}, index(2)};
  // Deletion goes in order: index 1 is deleted, the data record stops it, and index 2 after it
  // stays, leaving {2, 5}.
  EXPECT_EQ(fp->deleteFP(dev, nullptr, mixed, 3), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(onDisk([](SimDiskFingers& f) { return f.slots(); }), (std::set<uint8_t>{2, 5}));
  forget();
  const _COSAPI_FPRecord far = index(256);
  // Index 256 does not fit the one-byte index, so it is refused before any packet is sent.
  EXPECT_EQ(fp->deleteFP(dev, nullptr, &far, 1), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(sector.calls().empty());
  EXPECT_EQ(fp->deleteFP(dev, nullptr, mixed, 0), COS_OK);
  EXPECT_TRUE(sector.calls().empty());
  // Deleting everything is one 0x03 command with an empty payload.
  ASSERT_EQ(fp->deleteFP(dev, nullptr, nullptr, 0), COS_OK);
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0], std::make_pair(uint8_t{0x03}, SimBytes{}));
  EXPECT_TRUE(onDisk([](SimDiskFingers& f) { return f.slots(); }).empty());
}

TEST_P(DiskFingers, FingerNames) {
  const _COSAPI_FPRecord two = index(2);
  ASSERT_EQ(fp->writeFPName(dev, nullptr, &two, "abc"), COS_OK);
  // The expected payload is offset 0x0042 = 66 = 2 × 33 for entry 2, entry size 0x0021 = 33, then
  // the length byte 3 and "abc", zero-padded so that the entry fills its 33 bytes after the 4
  // header bytes.
  SimBytes expected = hex("00 42 00 21 03 61 62 63");
  expected.resize(4 + 33, 0x00);
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0], std::make_pair(uint8_t{0x57}, expected));

  char name[40];
  uint64_t length = 3;
  // Reading back needs 4 bytes, "abc" plus a terminator, so a length of 3 is refused and left at
  // 3.
  EXPECT_EQ(fp->readFPName(dev, nullptr, &two, name, &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 3u);
  length = 4;
  ASSERT_EQ(fp->readFPName(dev, nullptr, &two, name, &length), COS_OK);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(name, 4), std::string("abc\0", 4));

  // Limits of the name area: nothing sent, or a bad entry refused.
  forget();
  const _COSAPI_FPRecord far = index(200);
  const std::string longName(33, 'n');
  // A 33-character name is refused, since the length byte and the name must fit in 33 bytes. Index
  // 200 is refused for both writing and reading, and none of these three calls sends anything.
  EXPECT_EQ(fp->writeFPName(dev, nullptr, &two, longName.c_str()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(fp->writeFPName(dev, nullptr, &far, "x"), COS_ERR_ARGUMENTBAD);
  length = sizeof name;
  EXPECT_EQ(fp->readFPName(dev, nullptr, &far, name, &length), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(sector.calls().empty());
  // Setting entry 2's length byte to 40, more than the entry holds, makes the read reject the
  // data.
  onDisk([](SimDiskFingers& f) { f.names()[2 * 33] = 40; });
  length = sizeof name;
  EXPECT_EQ(fp->readFPName(dev, nullptr, &two, name, &length), COS_ERR_RECEIVE_DATA_INVALID);

  // A reply must hold the length byte h and h name bytes.
  struct {
    const char* reply;
    uint32_t code;
  } replies[] = {{"03 61 62 63", COS_OK}, {"04 61 62 63", COS_ERR_RECEIVE_DATA_INVALID}};
  for (const auto& r : replies) {
    sector.setRawReply(SimSectorDisk::replyPacket(0x56, 0x00, hex(r.reply)));
    length = sizeof name;
    EXPECT_EQ(fp->readFPName(dev, nullptr, &two, name, &length), r.code) << r.reply;
  }
  EXPECT_EQ(std::string(name, 4), std::string("abc\0", 4));
}

TEST_P(DiskFingers, PerFingerVerificationState) {
  onDisk([](SimDiskFingers& f) {
    f.slots() = {2, 3};
    f.addTouches("finger:2");
  });
  // A verification that matched slot 2 must happen first, so that slots 2 and 3 report different
  // states.
  ASSERT_EQ(fp->verifyFP(dev, nullptr, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COS_OK);
  _COSAPI_VerifyFPResult result{};
  uint64_t count = 1;
  ASSERT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, &result, &count), COS_OK);
  forget();

  struct {
    uint64_t finger;
    uint32_t code;
    uint8_t state;
    uint8_t query;
  } cases[] = {{2, COS_OK, 1, 0x20}, {3, COS_OK, 0, 0x30}, {16, COS_ERR_ARGUMENTBAD, 0xEE, 0}};
  for (const auto& c : cases) {
    forget();
    const _COSAPI_FPRecord finger = index(c.finger);
    uint8_t state = 0xEE;
    EXPECT_EQ(fp->getFPVerifyState(dev, nullptr, &finger, &state), c.code) << c.finger;
    EXPECT_EQ(state, c.state) << c.finger;
    if (c.code != COS_OK) {
      EXPECT_TRUE(sector.calls().empty());
      continue;
    }
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(commands()[0], std::make_pair(uint8_t{0x51}, SimBytes{c.query}));
  }
}

TEST_P(DiskFingers, EnrolmentPollsOneReadEach) {
  onDisk([](SimDiskFingers& f) {
    f.slots() = {0, 1};
  });
  // On Tamsk the host's index goes in the start packet. On the other roads the disk chooses, and
  // the start packet is empty.
  const bool hostChooses = GetParam() == Road::Tamsk;
  if (hostChooses) {
    // The index travels in one byte: 255 is the last one that fits.
    _COSAPI_EnrollFPMessage last{index(255), 3, 0, 0, 0}, far{index(256), 3, 0, 0, 0};
    ASSERT_EQ(fp->enrollFP(dev, nullptr, &last), COS_OK);
    EXPECT_EQ(commands(), (std::vector<std::pair<uint8_t, SimBytes>>{{0x01, SimBytes{0xFF}}}));
    forget();
    EXPECT_EQ(fp->enrollFP(dev, nullptr, &far), COS_ERR_ARGUMENTBAD);
    EXPECT_TRUE(sector.calls().empty());
  }
  _COSAPI_EnrollFPMessage message{index(5), 3, 0, 0, 0};
  ASSERT_EQ(fp->enrollFP(dev, nullptr, &message), COS_OK);
  const auto sent = commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), std::make_pair(uint8_t{0x01}, hostChooses ? SimBytes{0x05} : SimBytes{}));
  EXPECT_EQ(sent.size(), hostChooses ? 1u : 2u);  // the saved list first, where the disk chooses
  EXPECT_EQ(readsAfterLastWrite(), 0u);           // no reply is read after the start

  struct {
    const char* touch;
    uint32_t code;
  } polls[] = {{"", COS_ERR_DEV_WAITING}, {"good", COS_ERR_DEV_FP_GOOD_FINGER}, {"bad", COS_ERR_DEV_FP_BAD_IMAGE},
               {"good", COS_ERR_DEV_FP_GOOD_FINGER}};
  _COSAPI_FPRecord out{COSAPI_FP_EMPTY, 0, 0};
  // Each poll is exactly one read and no write. Of the three touches the message asks for, the
  // good ones here count two, and the bad image counts none.
  for (const auto& p : polls) {
    forget();
    onDisk([&](SimDiskFingers& f) { f.addTouches(p.touch); });
    EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), p.code) << p.touch;
    ASSERT_EQ(sector.calls().size(), 1u) << p.touch;
    EXPECT_FALSE(sector.calls()[0].write);
  }
  forget();
  onDisk([](SimDiskFingers& f) { f.addTouches("good"); });
  // The third good touch completes the enrolment.
  ASSERT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), COS_OK);
  EXPECT_EQ(out.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(out.value, hostChooses ? 5u : 2u);  // the disk's choice: its lowest free slot
  EXPECT_EQ(commands().size(), hostChooses ? 0u : 1u);  // the new list, where the disk chooses

  forget();
  // An abort is a single 0x04 write, and no reply is read after it.
  ASSERT_EQ(fp->abortFP(dev, nullptr), COS_OK);
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].first, 0x04);
  EXPECT_EQ(readsAfterLastWrite(), 0u);
}

TEST_P(DiskFingers, EnrolmentThatAddedNoFinger) {
  // Skipped on Tamsk, where the reported slot is the host's index rather than one derived from the
  // lists.
  if (GetParam() == Road::Tamsk) GTEST_SKIP() << "the host chooses the slot";
  onDisk([](SimDiskFingers& f) { f.slots() = {4}; });
  _COSAPI_EnrollFPMessage message{index(0), 3, 0, 0, 0};
  ASSERT_EQ(fp->enrollFP(dev, nullptr, &message), COS_OK);
  onDisk([](SimDiskFingers& f) { f.slots().clear(); });  // the new finger went nowhere visible
  // A raw completion reply to 0x01 ends the enrolment. Because the slot list was emptied
  // meanwhile, no new finger is found, and out keeps its 77.
  sector.setRawReply(SimSectorDisk::replyPacket(0x01, 0x00, {}));
  _COSAPI_FPRecord out{COSAPI_FP_INDEX, 77, 0};
  EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), COS_OK);
  EXPECT_EQ(out.value, 77u);

  // Two new fingers: the first is reported, with BUFFER_TOO_SMALL.
  ASSERT_EQ(fp->enrollFP(dev, nullptr, &message), COS_OK);
  onDisk([](SimDiskFingers& f) { f.slots() = {6, 9}; });
  sector.setRawReply(SimSectorDisk::replyPacket(0x01, 0x00, {}));
  // The new list holds two slots that the saved list {4} lacked. The first one, 6, is reported
  // together with BUFFER_TOO_SMALL.
  EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(out.value, 6u);
}

TEST_P(DiskFingers, ABusyDiskEndsAtTheLinksBound) {
  // Uses whichever link the road built; the KO link is assigned through a BaseAPIEx_Plover
  // pointer.
  BaseAPIEx_Plover* link = plover ? plover.get() : ko.get();
  link->setIdlePollBoundMs(300);
  // -1 makes the disk stay busy on every read, so calibration runs into the 300 ms bound.
  // Resetting to 0 lets teardown and later exchanges through.
  sector.setIdleReads(-1);
  EXPECT_EQ(fp->calibrateFP(dev, nullptr), COS_ERR_DEV_TIMEOUT);
  sector.setIdleReads(0);
}

INSTANTIATE_TEST_SUITE_P(Roads, DiskFingers,
                         testing::Values(Road::Plover, Road::FPDiskCrypted, Road::FPDiskPlain, Road::Tamsk),
                         roadName);

// Tamsk refuses a data-kind record and a null message before using the device, so null handles are
// enough here.
TEST(DiskFingersTamsk, EnrolmentTargetsTheHostsIndex) {
  BaseAPIEx_PloverKO link;
  FPAPI_FPDiskTamsk fp(&link);
  _COSAPI_EnrollFPMessage data{{COSAPI_FP_DATA, 0, 0}, 3, 0, 0, 0};
  EXPECT_EQ(fp.enrollFP(nullptr, nullptr, &data), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(fp.enrollFP(nullptr, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST(DiskFingerCores, EachCoreMakesItsObjectOnItsOwnTransport) {
  struct {
    uint32_t cosType;
    const char* what;
    bool (*isRight)(FPAPI*);
    bool keyed;
  } cases[] = {
      {13, "PloverDiskCore", [](FPAPI* f) { return dynamic_cast<FPAPI_PloverDisk*>(f) != nullptr; }, true},
      {17, "FPDiskTamskCore", [](FPAPI* f) { return dynamic_cast<FPAPI_FPDiskTamsk*>(f) != nullptr; }, true},
      {59, "TaxDiskCore", [](FPAPI* f) { return dynamic_cast<FPAPI_FPDiskTamsk*>(f) != nullptr; }, true},
      {22, "FPDiskType1Core", [](FPAPI* f) { return dynamic_cast<FPAPI_FPDiskType1*>(f) != nullptr; }, true},
      {177, "FPDiskAlcorCore",
       [](FPAPI* f) { return typeid(*f) == typeid(FPAPI_FPDiskBase); }, false},
  };
  // Each COS type must yield its expected class, which must be an FPAPI_SectorDiskFingers linked
  // to the instance's own base object.
  for (const auto& c : cases) {
    COSInstance* instance = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, static_cast<_COSAPI_COSTYPE>(c.cosType), &instance), COS_OK)
        << c.what;
    auto* fp = dynamic_cast<FPAPI_SectorDiskFingers*>(instance->fpAPI());
    ASSERT_NE(fp, nullptr) << c.what;
    EXPECT_TRUE(c.isRight(instance->fpAPI())) << c.what;
    EXPECT_EQ(fp->link(), instance->baseAPI()) << c.what;
    if (auto* base = dynamic_cast<FPAPI_FPDiskBase*>(fp)) {
      auto* ko = dynamic_cast<BaseAPIEx_PloverKO*>(instance->baseAPI());
      ASSERT_NE(ko, nullptr) << c.what;
      // A keyed FPDiskBase points at the KO link's crypt parameters; an unkeyed one has no crypt
      // record.
      EXPECT_EQ(base->cryptRecord(), c.keyed ? &ko->cryptParam() : nullptr) << c.what;
    }
    COSFactory::releaseCOSInstance(instance);
  }
}
