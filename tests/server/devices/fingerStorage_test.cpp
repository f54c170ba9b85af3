#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "COSCommon.h"
#include "ScopedNoAccessOverride.h"
#include "fingerStorage.h"
#include "fingerStorageFiles.h"
#include "koStoreData.h"

namespace fs = std::filesystem;

namespace {

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string recordBytes(const _ko_store_data& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof(r));
}

std::array<unsigned char, 32> serialOf(unsigned char seed) {
  std::array<unsigned char, 32> s{};
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(seed + i);
  return s;
}

// Device information of the device with serial `seed`.
_COSAPI_DevInfo infoOf(unsigned char seed, std::array<uint8_t, 4> version = {3, 2, 0, 1}) {
  _COSAPI_DevInfo info{};
  auto serial = serialOf(seed);
  std::memcpy(info.serialNumber, serial.data(), serial.size());
  std::memcpy(info.version, version.data(), version.size());
  return info;
}

_COSAPI_FPRecord indexRef(uint64_t index) { return _COSAPI_FPRecord{COSAPI_FP_INDEX, index, 0}; }

// A data record that borrows `data`; never freed.
_COSAPI_FPRecord dataRef(const unsigned char* data, uint64_t length) {
  return _COSAPI_FPRecord{COSAPI_FP_DATA, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)), length};
}

// Record of a kind-1 finger enrolled on the device with serial `seed`.
_ko_store_data indexRecord(unsigned char seed, uint64_t index, const char* name) {
  _ko_store_data r;
  _COSAPI_FPRecord ref = indexRef(index);
  _COSAPI_DevInfo info = infoOf(seed);
  EXPECT_EQ(fingerStorage::fpRecord2StoreData(&info, name, &ref, &r), COS_OK);
  return r;
}

// Device filter: the record belongs to the device whose serial is `context`.
uint32_t serialFilter(const _ko_store_data* record, const void* context) {
  return std::memcmp(record->serial, context, KO_STORE_SERIAL_SIZE) == 0 ? COS_OK : COS_ERR_IN_DATA_INVALID;
}

std::vector<_COSAPI_FPRecord> deviceIndexes(std::initializer_list<uint64_t> indexes) {
  std::vector<_COSAPI_FPRecord> list;
  for (uint64_t i : indexes) list.push_back(indexRef(i));
  return list;
}

// Every entry under a directory (not following links) with its mode and
// content, to show that an operation changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    lstat(it->path().c_str(), &st);
    std::string value = std::to_string(st.st_mode) + ":" + std::to_string(st.st_ino);
    if (S_ISREG(st.st_mode)) value += ":" + readBytes(it->path());
    out[it->path().string()] = value;
  }
  return out;
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Owns a descriptor the test opened.
struct StoreFile {
  int fd;
  explicit StoreFile(int f) : fd(f) {}
  ~StoreFile() {
    if (fd >= 0) close(fd);
  }
  bool ok() const { return fd >= 0; }
};

// A directory tree `levels` deep below `top` (top/d/d/...): deeper than the
// store's removal descends for levels > 32, so it stays.
fs::path deepTree(const fs::path& top, int levels) {
  fs::path p = top;
  for (int i = 0; i < levels; ++i) p /= "d";
  fs::create_directories(p);
  return p;
}

mode_t modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class FingerStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fingerstore.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_top = pattern;
    m_root = m_top / "etc" / "storage";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_top, ec);
  }

  fs::path userDir(const std::string& id) const { return m_root / id; }

  void putRecord(const std::string& id, const std::string& file, const _ko_store_data& r) {
    fs::create_directories(userDir(id));
    writeBytes(userDir(id) / file, recordBytes(r));
  }

  // Records "thumb" (index 3) in file 0 and "index" (index 4) in file 2 of
  // device 1 for the user; the thumb's record.
  _ko_store_data putThumbAndIndex(const std::string& id) {
    const _ko_store_data thumb = indexRecord(1, 3, "thumb");
    putRecord(id, "0", thumb);
    putRecord(id, "2", indexRecord(1, 4, "index"));
    return thumb;
  }

  fs::path m_top;
  fs::path m_root;
};

TEST(FingerStoreRecord, BytesAtEachOffset) {
  auto serial = serialOf(0x40);
  _ko_store_data r;
  std::memset(&r, 0xAA, sizeof(r));
  _COSAPI_FPRecord ref = indexRef(0x0000000501020304ull);
  _COSAPI_DevInfo info = infoOf(0x40, {0xD4, 0xC3, 0xB2, 0xA1});
  ASSERT_EQ(fingerStorage::fpRecord2StoreData(&info, "left thumb", &ref, &r), COS_OK);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&r);

  const unsigned char head[] = {0, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(std::memcmp(b, head, sizeof(head)), 0);
  EXPECT_EQ(std::memcmp(b + 8, serial.data(), 32), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 40), 10), "left thumb");
  for (size_t i = 50; i < 168; ++i) ASSERT_EQ(b[i], 0) << "name fill at " << i;
  EXPECT_EQ(b[168], 1);
  const unsigned char tail[] = {0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(std::memcmp(b + 169, tail, sizeof(tail)), 0);
  for (size_t i = 177; i < sizeof(r); ++i) ASSERT_EQ(b[i], 0) << "reference fill at " << i;

  // Kind 2: the length little-endian, the bytes as given.
  const unsigned char data[] = {9, 8, 7, 6, 5};
  _COSAPI_FPRecord dref = dataRef(data, sizeof(data));
  ASSERT_EQ(fingerStorage::fpRecord2StoreData(&info, "x", &dref, &r), COS_OK);
  EXPECT_EQ(b[168], 2);
  const unsigned char dataTail[] = {5, 0, 0, 0, 9, 8, 7, 6, 5, 0};
  EXPECT_EQ(std::memcmp(b + 169, dataTail, sizeof(dataTail)), 0);

  // A name of 127 bytes fills the field up to its terminator.
  std::string longest(127, 'n');
  ASSERT_EQ(fingerStorage::fpRecord2StoreData(&info, longest.c_str(), &ref, &r), COS_OK);
  EXPECT_EQ(koStoreName(r), longest);
  EXPECT_EQ(b[40 + 127], 0);
}

TEST(FingerStoreRecord, RefusedInputs) {
  _COSAPI_DevInfo info = infoOf(1);
  std::vector<unsigned char> big(KO_STORE_DATA_MAX + 1, 1);
  std::string tooLong(128, 'n');
  struct {
    const char* what;
    _COSAPI_FPRecord ref;
    const char* name;
    uint32_t code;
  } cases[] = {
      {"empty data", dataRef(big.data(), 0), "a", COS_ERR_DATA_LEN_ERROR},
      {"data past the field", dataRef(big.data(), big.size()), "a", COS_ERR_DATA_LEN_ERROR},
      {"data without a buffer", dataRef(nullptr, 4), "a", COS_ERR_DATA_LEN_ERROR},
      {"empty kind", {COSAPI_FP_EMPTY, 1, 0}, "a", COS_ERR_NOT_SUPPORTED},
      {"unknown kind", {3, 1, 0}, "a", COS_ERR_NOT_SUPPORTED},
      {"empty name", indexRef(1), "", COS_ERR_ARGUMENTBAD},
      {"name of 128 bytes", indexRef(1), tooLong.c_str(), COS_ERR_ARGUMENTBAD},
      {"null name", indexRef(1), nullptr, COS_ERR_ARGUMENTBAD},
  };
  _ko_store_data r;
  for (const auto& c : cases)
    EXPECT_EQ(fingerStorage::fpRecord2StoreData(&info, c.name, &c.ref, &r), c.code) << c.what;
  // The largest data record fits.
  _COSAPI_FPRecord full = dataRef(big.data(), KO_STORE_DATA_MAX);
  EXPECT_EQ(fingerStorage::fpRecord2StoreData(&info, "a", &full, &r), COS_OK);
  EXPECT_EQ(std::memcmp(r.data, big.data(), KO_STORE_DATA_MAX), 0);
  EXPECT_EQ(fingerStorage::fpRecord2StoreData(nullptr, "a", &full, &r), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(fingerStorage::fpRecord2StoreData(&info, "a", nullptr, &r), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(fingerStorage::fpRecord2StoreData(&info, "a", &full, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST(FingerStoreRecord, SameRecord) {
  auto serial = serialOf(3);
  _ko_store_data idx = indexRecord(3, 0x01020304, "a");
  const unsigned char data[] = {1, 2, 3};
  const unsigned char other[] = {1, 2, 4};
  _ko_store_data dat;
  _COSAPI_FPRecord dref = dataRef(data, sizeof(data));
  _COSAPI_DevInfo info = infoOf(3);
  ASSERT_EQ(fingerStorage::fpRecord2StoreData(&info, "a", &dref, &dat), COS_OK);
  _ko_store_data badLength = idx;
  koStoreSetU32LE(badLength.length, 5);
  _ko_store_data hugeLength = dat;
  koStoreSetU32LE(hugeLength.length, 0xFFFFFFF0u);

  struct {
    const char* what;
    const _ko_store_data* record;
    _COSAPI_FPRecord device;
    uint32_t code;
  } cases[] = {
      {"same index", &idx, indexRef(0x01020304), COS_OK},
      {"other index", &idx, indexRef(0x01020305), COS_ERR_IN_DATA_INVALID},
      {"index past 32 bits", &idx, indexRef(0x101020304ull), COS_ERR_IN_DATA_INVALID},
      {"stored length not 4", &badLength, indexRef(0x01020304), COS_ERR_IN_DATA_INVALID},
      {"kinds differ", &idx, dataRef(data, 3), COS_ERR_IN_DATA_INVALID},
      {"same data", &dat, dataRef(data, 3), COS_OK},
      {"other data", &dat, dataRef(other, 3), COS_ERR_IN_DATA_INVALID},
      {"other length", &dat, dataRef(data, 2), COS_ERR_IN_DATA_INVALID},
      {"stored length past the field", &hugeLength, dataRef(data, 0xFFFFFFF0u), COS_ERR_IN_DATA_INVALID},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fingerStorage::isSameRecord(c.record, &c.device, serialFilter, serial.data()), c.code) << c.what;

  // Another device's record: the filter's own code comes back unchanged.
  auto otherSerial = serialOf(4);
  _COSAPI_FPRecord same = indexRef(0x01020304);
  auto filter7 = [](const _ko_store_data*, const void*) -> uint32_t { return 0x80000007u; };
  EXPECT_EQ(fingerStorage::isSameRecord(&idx, &same, serialFilter, otherSerial.data()), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(fingerStorage::isSameRecord(&idx, &same, filter7, nullptr), 0x80000007u);
  EXPECT_EQ(fingerStorage::isSameRecord(&idx, &same, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(fingerStorage::isSameRecord(nullptr, &same, serialFilter, serial.data()), COS_ERR_ARGUMENTBAD);
}

TEST(FingerStoreRecord, FreeIndex) {
  struct {
    uint64_t start;
    std::vector<uint64_t> list;
    uint64_t expected;
  } cases[] = {
      {0, {}, 0},
      {0, {0, 1, 3}, 2},
      {0, {1, 2}, 0},
      {0, {0, 1, 2}, 3},
      {2, {0, 1, 2, 5}, 3},
      {4, {0, 1, 2}, 4},
      {0, {3, 0, 1}, 2},     // a list out of order still gives a free value
      {0, {0, 0, 1}, 2},     // repeated values
      {0, {2, 0, 1, 4}, 3},
  };
  for (const auto& c : cases) {
    uint64_t out = 99;
    EXPECT_EQ(fingerStorage::findFreeIndex(c.start, c.list.data(), c.list.size(), &out), COS_OK);
    EXPECT_EQ(out, c.expected) << "start " << c.start;
    std::vector<_COSAPI_FPRecord> refs;
    for (uint64_t v : c.list) refs.push_back(indexRef(v));
    out = 99;
    EXPECT_EQ(fingerStorage::findFreeIndex(c.start, refs.data(), refs.size(), &out), COS_OK);
    EXPECT_EQ(out, c.expected) << "record form, start " << c.start;
  }
  uint64_t out;
  uint64_t top = UINT64_MAX;
  EXPECT_EQ(fingerStorage::findFreeIndex(UINT64_MAX, &top, 1, &out), COS_ERR_UNKOWN);
  EXPECT_EQ(fingerStorage::findFreeIndex(0, static_cast<const uint64_t*>(nullptr), 2, &out), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(fingerStorage::findFreeIndex(0, static_cast<const uint64_t*>(nullptr), 0, &out), COS_OK);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(fingerStorage::findFreeIndex(0, &top, 1, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST(FingerStoreRecord, NameRules) {
  struct {
    const char* name;
    uint32_t code;
  } files[] = {{"0", COS_OK}, {"7", COS_OK}, {"10", COS_OK}, {"18446744073709551615", COS_OK},
               {"007", COS_ERR_IN_DATA_INVALID}, {"00", COS_ERR_IN_DATA_INVALID}, {"a1", COS_ERR_IN_DATA_INVALID},
               {"1a", COS_ERR_IN_DATA_INVALID}, {".x", COS_ERR_IN_DATA_INVALID}, {"", COS_ERR_IN_DATA_INVALID},
               {"-1", COS_ERR_IN_DATA_INVALID}, {"18446744073709551616", COS_ERR_IN_DATA_INVALID}, {nullptr, COS_ERR_ARGUMENTBAD}};
  for (const auto& c : files)
    EXPECT_EQ(fingerStorage::validateRecordFileName(c.name), c.code) << (c.name ? c.name : "null");

  std::string id134(134, 'u');
  std::string id135(135, 'u');
  struct {
    std::string id;
    uint32_t code;
  } ids[] = {{"alice", COS_OK}, {id134, COS_OK}, {"a.b.", COS_OK}, {"..a", COS_ERR_ARGUMENTBAD},
             {".eve", COS_ERR_ARGUMENTBAD}, {"", COS_ERR_ARGUMENTBAD}, {".", COS_ERR_ARGUMENTBAD},
             {"..", COS_ERR_ARGUMENTBAD}, {"/", COS_ERR_ARGUMENTBAD}, {"a/b", COS_ERR_ARGUMENTBAD}, {"../x", COS_ERR_ARGUMENTBAD},
             {id135, COS_ERR_ARGUMENTBAD}};
  for (const auto& c : ids) EXPECT_EQ(fingerStorage::validateUserId(c.id.c_str()), c.code) << c.id;
  EXPECT_EQ(fingerStorage::validateUserId(nullptr), COS_ERR_ARGUMENTBAD);

  EXPECT_TRUE(koStoreIsUtf8("Daumen \xc3\xa4"));
  EXPECT_FALSE(koStoreIsUtf8("\xc3"));          // cut sequence
  EXPECT_FALSE(koStoreIsUtf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(koStoreIsUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(koStoreIsUtf8("\xff"));
}

TEST_F(FingerStorageTest, DirectoryFixtureReadsCanonicalRecordsAndReorders) {
  fingerStorage store(m_root.string());  // no trailing "/": the store adds it
  _ko_store_data r0 = indexRecord(1, 10, "zero");
  _ko_store_data r2 = indexRecord(1, 12, "two");
  _ko_store_data stray = indexRecord(1, 99, "stray");
  putRecord("alice", "0", r0);
  putRecord("alice", "2", r2);
  putRecord("alice", "a1", stray);
  putRecord("alice", ".x", stray);
  putRecord("alice", "007", stray);
  fs::create_directory(userDir("alice") / "5");
  ASSERT_EQ(mkfifo((userDir("alice") / "6").c_str(), 0600), 0);  // never opened: a read would block

  // The directory and the fifo stand under record names: room is needed for
  // them, though they hold no record.
  uint64_t count = 0;
  ASSERT_EQ(store.readFingers("alice", nullptr, &count), COS_OK);
  EXPECT_EQ(count, 4u);
  std::vector<_ko_store_data> records(4);
  count = 1;
  EXPECT_EQ(store.readFingers("alice", records.data(), &count), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 4u);
  count = 4;
  ASSERT_EQ(store.readFingers("alice", records.data(), &count), COS_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(recordBytes(records[0]), recordBytes(r0));
  EXPECT_EQ(recordBytes(records[1]), recordBytes(r2));

  ASSERT_EQ(store.reorderFinger("alice"), COS_OK);
  EXPECT_EQ(entries(userDir("alice")), (std::set<std::string>{"0", "1", "2", "3", ".x", "007", "a1"}));
  EXPECT_EQ(readBytes(userDir("alice") / "0"), recordBytes(r0));
  EXPECT_EQ(readBytes(userDir("alice") / "1"), recordBytes(r2));
  EXPECT_TRUE(fs::is_directory(userDir("alice") / "2"));
  EXPECT_TRUE(fs::is_fifo(userDir("alice") / "3"));
  EXPECT_EQ(readBytes(userDir("alice") / "007"), recordBytes(stray));

  // A user without a directory has no records; reordering it is no error.
  count = 5;
  EXPECT_EQ(store.readFingers("bob", records.data(), &count), COS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(store.reorderFinger("bob"), COS_OK);
  EXPECT_FALSE(fs::exists(userDir("bob")));
}

TEST_F(FingerStorageTest, StoreFillsTheLowestGapWithPrivateModes) {
  // As a caller without root stores (no access override): a umask that takes
  // the owner's bits away must still give directories it can use.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    fs::remove_all(m_top / "etc");
    fingerStorage store(m_root.string() + "/");
    _ko_store_data r = indexRecord(2, 4, "first");
    uint32_t rc;
    {
      ScopedNoAccessOverride asAnyUser;
      ASSERT_TRUE(asAnyUser.active());
      mode_t old = umask(mask);
      rc = store.storeFinger("carol", &r);
      umask(old);
    }
    ASSERT_EQ(rc, COS_OK);
    EXPECT_EQ(modeOf(m_top / "etc"), 0700u);
    EXPECT_EQ(modeOf(m_root), 0700u);
    EXPECT_EQ(modeOf(userDir("carol")), 0700u);
    EXPECT_EQ(modeOf(userDir("carol") / "0"), 0600u);
    EXPECT_EQ(readBytes(userDir("carol") / "0"), recordBytes(r));
    EXPECT_EQ(entries(userDir("carol")), (std::set<std::string>{"0"}));
  }

  fingerStorage store(m_root.string());
  _ko_store_data r = indexRecord(2, 5, "x");
  putRecord("dave", "0", r);
  putRecord("dave", "1", r);
  putRecord("dave", "3", r);
  putRecord("dave", "02", r);  // not canonical: does not occupy 2
  _ko_store_data fresh = indexRecord(2, 6, "fresh");
  ASSERT_EQ(store.storeFinger("dave", &fresh), COS_OK);
  EXPECT_EQ(readBytes(userDir("dave") / "2"), recordBytes(fresh));
  ASSERT_EQ(store.storeFinger("dave", &fresh), COS_OK);
  EXPECT_EQ(readBytes(userDir("dave") / "4"), recordBytes(fresh));
}

TEST_F(FingerStorageTest, ReconciliationDeletesStaleRecordsOfThisDeviceOnly) {
  fingerStorage store(m_root.string());
  auto thisSerial = serialOf(1);
  _ko_store_data kept1 = indexRecord(1, 1, "index");
  _ko_store_data stale = indexRecord(1, 5, "gone");
  _ko_store_data foreign = indexRecord(9, 7, "other device");
  _ko_store_data kept2 = indexRecord(1, 2, "middle");
  _ko_store_data foreignSameIndex = indexRecord(9, 2, "middle");
  putRecord("erin", "0", kept1);
  putRecord("erin", "1", stale);
  putRecord("erin", "2", foreign);
  putRecord("erin", "3", kept2);
  putRecord("erin", "4", foreignSameIndex);
  auto device = deviceIndexes({2, 1, 3});

  // The size query already deletes the stale record.
  uint64_t count = 0;
  ASSERT_EQ(store.getValidStores("erin", device.data(), device.size(), nullptr, &count, serialFilter,
                                 thisSerial.data(), nullptr),
            COS_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(entries(userDir("erin")), (std::set<std::string>{"0", "2", "3", "4"}));

  std::vector<_ko_store_data> stores(100);
  count = stores.size();
  ASSERT_EQ(store.getValidStores("erin", device.data(), device.size(), stores.data(), &count, serialFilter,
                                 thisSerial.data(), nullptr),
            COS_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(recordBytes(stores[0]), recordBytes(kept1));
  EXPECT_EQ(recordBytes(stores[1]), recordBytes(kept2));

  _COSAPI_FPRecord* records = nullptr;
  ASSERT_EQ(COSAPI_NewFPRecord(100, &records), COS_OK);
  count = 100;
  ASSERT_EQ(store.getValidRecords("erin", device.data(), device.size(), records, &count, serialFilter,
                                  thisSerial.data(), nullptr),
            COS_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(records[0].kind, COSAPI_FP_INDEX);
  EXPECT_EQ(records[0].value, 1u);
  EXPECT_EQ(records[1].value, 2u);

  // The name filter selects; the other device's record of that name does not count.
  count = 100;
  ASSERT_EQ(store.getValidRecords("erin", device.data(), device.size(), records, &count, serialFilter,
                                  thisSerial.data(), "middle"),
            COS_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(records[0].value, 2u);
  COSAPI_DeleteFPRecord(records, 100);

  // The device forgets everything: this device's records go, the other device's stay.
  count = stores.size();
  ASSERT_EQ(store.getValidStores("erin", nullptr, 0, stores.data(), &count, serialFilter, thisSerial.data(),
                                 nullptr),
            COS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(entries(userDir("erin")), (std::set<std::string>{"2", "4"}));

  // A missing user is empty; bad arguments are refused.
  count = 3;
  EXPECT_EQ(store.getValidStores("nobody", device.data(), device.size(), stores.data(), &count, serialFilter,
                                 thisSerial.data(), nullptr),
            COS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(store.getValidStores("erin", device.data(), device.size(), stores.data(), &count, nullptr,
                                 thisSerial.data(), nullptr),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store.getValidStores("erin", device.data(), device.size(), stores.data(), nullptr, serialFilter,
                                 thisSerial.data(), nullptr),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store.getValidStores("erin", device.data(), device.size(), stores.data(), &count, serialFilter,
                                 thisSerial.data(), ""),
            COS_ERR_ARGUMENTBAD);
}

TEST_F(FingerStorageTest, ReconciliationPastOneHundredRecords) {
  fingerStorage store(m_root.string());
  auto thisSerial = serialOf(1);
  std::vector<_COSAPI_FPRecord> device;
  for (uint64_t i = 0; i < 101; ++i) {
    putRecord("frank", std::to_string(i), indexRecord(1, i, ("f" + std::to_string(i)).c_str()));
    device.push_back(indexRef(i));
  }
  putRecord("frank", "101", indexRecord(1, 500, "stale"));

  std::vector<_ko_store_data> stores(100);
  uint64_t count = stores.size();
  EXPECT_EQ(store.getValidStores("frank", device.data(), device.size(), stores.data(), &count, serialFilter,
                                 thisSerial.data(), nullptr),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 101u);
  EXPECT_FALSE(fs::exists(userDir("frank") / "101"));  // the deletion stays done

  _COSAPI_FPRecord* records = nullptr;
  ASSERT_EQ(COSAPI_NewFPRecord(100, &records), COS_OK);
  count = 100;
  EXPECT_EQ(store.getValidRecords("frank", device.data(), device.size(), records, &count, serialFilter,
                                  thisSerial.data(), nullptr),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 101u);
  COSAPI_DeleteFPRecord(records, 100);
}

TEST_F(FingerStorageTest, ReconciliationOfDataRecordsCopiesTheDeviceRecord) {
  fingerStorage store(m_root.string());
  auto anyDevice = [](const _ko_store_data*, const void*) -> uint32_t { return COS_OK; };  // no serial binding
  _COSAPI_DevInfo info = infoOf(1);
  const unsigned char a[] = {1, 2, 3, 4, 5};
  const unsigned char b[] = {1, 2, 3, 4, 6};
  _COSAPI_FPRecord refA = dataRef(a, sizeof(a));
  _COSAPI_FPRecord refB = dataRef(b, sizeof(b));
  _ko_store_data recA, recB;
  ASSERT_EQ(fingerStorage::fpRecord2StoreData(&info, "a", &refA, &recA), COS_OK);
  ASSERT_EQ(fingerStorage::fpRecord2StoreData(&info, "b", &refB, &recB), COS_OK);
  putRecord("nina", "0", recA);
  putRecord("nina", "1", recB);

  std::vector<unsigned char> deviceCopy(a, a + sizeof(a));
  _COSAPI_FPRecord device[] = {indexRef(0), dataRef(deviceCopy.data(), deviceCopy.size())};
  _COSAPI_FPRecord* records = nullptr;
  ASSERT_EQ(COSAPI_NewFPRecord(4, &records), COS_OK);
  uint64_t count = 4;
  ASSERT_EQ(store.getValidRecords("nina", device, 2, records, &count, anyDevice, nullptr, nullptr), COS_OK);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(records[0].kind, COSAPI_FP_DATA);
  ASSERT_EQ(records[0].length, sizeof(a));
  EXPECT_NE(records[0].value, device[1].value);  // a copy the caller owns
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(records[0].value)), a, sizeof(a)), 0);
  COSAPI_DeleteFPRecord(records, 4);
  EXPECT_EQ(entries(userDir("nina")), (std::set<std::string>{"0"}));  // b is no longer on the device
}

// The device filter of a match-on-host module of serial `context`: a record
// of the host road is its own, one of the card road another device's, and one
// that does not tell its road its own only with the module's serial number.
uint32_t hostRoadFilter(const _ko_store_data* record, const void* context) {
  const uint32_t place = koStorePlace(*record);
  if (place == KO_STORE_PLACE_HOST) return COS_OK;
  if (place != KO_STORE_PLACE_UNTOLD) return COS_ERR_IN_DATA_INVALID;
  return std::memcmp(record->serial, context, KO_STORE_SERIAL_SIZE) == 0 ? COS_OK : KO_STORE_UNSURE;
}

// A record that does not tell its road and that the filter cannot settle
// names its finger for its user only when no other record names that finger
// on this road: neither one the filter is sure of (any user's) nor an unsure
// one of another user, nor one of another user that cannot be read as a
// record (it may name that finger). Whatever the answer, no unsure record is
// removed. The module attached has serial 1; serial 2 is a match-on-card
// module's, serial 3 another match-on-host module's.
TEST_F(FingerStorageTest, AnUnsureRecordNamesAFingerOnlyWhenNoOtherRecordDoes) {
  constexpr uint32_t untold = KO_STORE_PLACE_UNTOLD, card = KO_STORE_PLACE_MODULE, host = KO_STORE_PLACE_HOST;
  // What stands in a record's place instead of the whole record.
  enum Damage { Whole, CutShort, Directory, Link };
  struct Rec {
    const char* user;
    const char* file;
    uint32_t place;
    unsigned char serial;
    uint64_t index;
    const char* name;
    Damage damage = Whole;
  };
  using Valid = std::map<std::string, std::vector<std::string>>;  // user: the names valid for them
  const struct {
    const char* what;
    std::vector<Rec> records;
    Valid valid;
  } cases[] = {
      {"alone", {{"amy", "0", untold, 2, 0, "a"}}, {{"amy", {"a"}}}},
      {"its finger not listed: kept, not valid", {{"amy", "0", untold, 2, 9, "a"}}, {{"amy", {}}}},
      {"another user's record of the host road",
       {{"amy", "0", untold, 2, 0, "a"}, {"bob", "0", host, 3, 0, "b"}},
       {{"amy", {}}, {"bob", {"b"}}}},
      {"another user's untold record of the module attached",
       {{"amy", "0", untold, 2, 0, "a"}, {"bob", "0", untold, 1, 0, "b"}},
       {{"amy", {}}, {"bob", {"b"}}}},
      {"two users' unsure records: neither",
       {{"amy", "0", untold, 2, 0, "a"}, {"bob", "0", untold, 3, 0, "b"}},
       {{"amy", {}}, {"bob", {}}}},
      {"two unsure records of one user", {{"amy", "0", untold, 2, 0, "a"}, {"amy", "1", untold, 3, 0, "b"}},
       {{"amy", {"a", "b"}}}},
      {"a sure record of the same user", {{"amy", "0", untold, 2, 0, "a"}, {"amy", "1", host, 3, 0, "b"}},
       {{"amy", {"b"}}}},
      {"another user's record of the card road",
       {{"amy", "0", untold, 3, 0, "a"}, {"bob", "0", card, 2, 0, "b"}},
       {{"amy", {"a"}}, {"bob", {}}}},
      {"another user's unsure record of another finger",
       {{"amy", "0", untold, 2, 0, "a"}, {"bob", "0", untold, 3, 1, "b"}},
       {{"amy", {"a"}}, {"bob", {"b"}}}},
      // What another user's record file that cannot be read named is not
      // known: it may be amy's finger.
      {"another user's record cut short",
       {{"amy", "0", untold, 2, 0, "a"}, {"bob", "0", host, 3, 0, "b", CutShort}},
       {{"amy", {}}, {"bob", {}}}},
      {"another user's record place held by a directory",
       {{"amy", "0", untold, 2, 0, "a"}, {"bob", "0", host, 3, 0, "b", Directory}},
       {{"amy", {}}, {"bob", {}}}},
      {"another user's record place held by a link to a whole record",
       {{"amy", "0", untold, 2, 0, "a"}, {"bob", "0", host, 3, 0, "b", Link}},
       {{"amy", {}}, {"bob", {}}}},
      // A user whose id begins with hers is another user all the same.
      {"the record cut short of a user whose id begins with hers",
       {{"amy", "0", untold, 2, 0, "a"}, {"amyx", "0", host, 3, 0, "b", CutShort}},
       {{"amy", {}}, {"amyx", {}}}},
      // One of her own names nothing for another user.
      {"her own record cut short",
       {{"amy", "0", untold, 2, 0, "a"}, {"amy", "1", host, 3, 0, "b", CutShort}},
       {{"amy", {"a"}}}},
  };
  const auto attached = serialOf(1);
  const auto device = deviceIndexes({0, 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_root);
    fingerStorage store(m_root.string());
    for (const Rec& r : c.records) {
      _ko_store_data record = indexRecord(r.serial, r.index, r.name);
      koStoreSetPlace(&record, r.place);
      const fs::path place = userDir(r.user) / r.file;
      switch (r.damage) {
        case Whole: putRecord(r.user, r.file, record); break;
        case CutShort:
          putRecord(r.user, r.file, record);
          fs::resize_file(place, 170);
          break;
        case Directory: fs::create_directories(place); break;
        case Link:
          writeBytes(m_top / "whole", recordBytes(record));
          fs::create_directories(userDir(r.user));
          fs::create_symlink(m_top / "whole", place);
          break;
      }
    }
    const auto before = snapshot(m_root);
    for (const auto& [user, names] : c.valid) {
      std::vector<_ko_store_data> out(4);
      uint64_t count = out.size();
      ASSERT_EQ(store.getValidStores(user.c_str(), device.data(), device.size(), out.data(), &count, hostRoadFilter,
                                     attached.data(), nullptr),
                COS_OK);
      std::vector<std::string> got;
      for (uint64_t i = 0; i < count; ++i) got.emplace_back(koStoreName(out[i]));
      EXPECT_EQ(got, names) << user;
      // The name filter selects among the valid records; it hides no challenger.
      for (const std::string& name : {std::string("a"), std::string("b")}) {
        count = out.size();
        ASSERT_EQ(store.getValidStores(user.c_str(), device.data(), device.size(), out.data(), &count,
                                       hostRoadFilter, attached.data(), name.c_str()),
                  COS_OK);
        EXPECT_EQ(count, static_cast<uint64_t>(std::count(names.begin(), names.end(), name))) << user << " " << name;
      }
    }
    EXPECT_EQ(snapshot(m_root), before) << "a record changed or went";
  }

  // An unsure record's index stays named; the take-back of an index removes
  // the records of this device for sure and leaves the unsure one.
  fs::remove_all(m_root);
  fingerStorage store(m_root.string());
  _ko_store_data unsure = indexRecord(2, 4, "a");
  koStoreSetPlace(&unsure, untold);
  _ko_store_data sure = indexRecord(3, 4, "b");
  koStoreSetPlace(&sure, host);
  putRecord("amy", "0", unsure);
  putRecord("bob", "0", sure);
  std::vector<uint64_t> named;
  ASSERT_EQ(store.namedIndexes(hostRoadFilter, attached.data(), &named), COS_OK);
  EXPECT_EQ(named, std::vector<uint64_t>{4});
  uint64_t removed = 0;
  ASSERT_EQ(store.removeRecordsNaming(hostRoadFilter, attached.data(), 4, &removed), COS_OK);
  EXPECT_EQ(removed, 1u);
  EXPECT_TRUE(entries(userDir("bob")).empty());
  EXPECT_EQ(entries(userDir("amy")), std::set<std::string>{"0"});
  ASSERT_EQ(store.namedIndexes(hostRoadFilter, attached.data(), &named), COS_OK);
  EXPECT_EQ(named, std::vector<uint64_t>{4});

  // When not every record can be read, an unsure record names nothing this
  // time and nothing is removed; the user's sure records count as ever.
  _ko_store_data other = indexRecord(3, 5, "c");
  koStoreSetPlace(&other, host);
  putRecord("amy", "1", other);
  sure = indexRecord(3, 6, "b");
  koStoreSetPlace(&sure, host);
  putRecord("bob", "0", sure);
  const auto listed = deviceIndexes({4, 5, 6});
  auto validOfAmy = [&] {
    std::vector<_ko_store_data> out(4);
    uint64_t count = out.size();
    EXPECT_EQ(store.getValidStores("amy", listed.data(), listed.size(), out.data(), &count, hostRoadFilter,
                                   attached.data(), nullptr),
              COS_OK);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < count && i < out.size(); ++i) names.emplace_back(koStoreName(out[i]));
    return names;
  };
  EXPECT_EQ(validOfAmy(), (std::vector<std::string>{"a", "c"}));
  ASSERT_EQ(chmod((userDir("bob") / "0").c_str(), 0), 0);
  const auto before = snapshot(m_root);
  {
    ScopedNoAccessOverride unreadable;
    ASSERT_TRUE(unreadable.active());
    EXPECT_EQ(validOfAmy(), std::vector<std::string>{"c"});
  }
  EXPECT_EQ(snapshot(m_root), before);
}

TEST_F(FingerStorageTest, TraversalUserIdsTouchNothing) {
  fingerStorage store(m_root.string());
  _ko_store_data r = indexRecord(1, 1, "a");
  putRecord("alice", "0", r);
  fs::create_directories(m_top / "etc" / "config");
  writeBytes(m_top / "etc" / "config" / "0", recordBytes(r));
  writeBytes(m_top / "etc" / "0", recordBytes(r));
  const auto before = snapshot(m_top);

  auto serial = serialOf(1);
  auto device = deviceIndexes({7});
  std::string tooLong(135, 'u');
  for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("/"),
                                std::string("../config"), std::string("alice/.."), std::string("a/../../x"),
                                tooLong}) {
    SCOPED_TRACE(id);
    const char* u = id.c_str();
    uint64_t count = 10;
    std::vector<_ko_store_data> out(10);
    _COSAPI_FPRecord records[10] = {};
    EXPECT_EQ(store.storeFinger(u, &r), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(store.readFingers(u, out.data(), &count), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(store.reorderFinger(u), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(store.deleteFingers(u, &r, 1), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(store.deleteUser(u), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(store.renameFinger(u, "a", "b"), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(store.getValidStores(u, device.data(), 1, out.data(), &count, serialFilter, serial.data(), nullptr),
              COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(store.getValidRecords(u, device.data(), 1, records, &count, serialFilter, serial.data(), nullptr),
              COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(store.userDirectory(u), "");
  }
  EXPECT_EQ(snapshot(m_top), before);
}

TEST_F(FingerStorageTest, RenameChangesTheFirstMatchAtomically) {
  fingerStorage store(m_root.string());
  auto thisSerial = serialOf(1);
  _ko_store_data foreign = indexRecord(9, 1, "thumb");
  _ko_store_data mine = indexRecord(1, 1, "thumb");
  putRecord("gina", "0", foreign);
  putRecord("gina", "1", mine);
  // A hard link keeps the old inode: an in-place rewrite would change it too.
  ASSERT_EQ(link((userDir("gina") / "1").c_str(), (m_top / "old-1").c_str()), 0);

  mode_t old = umask(0);
  uint32_t rc = store.renameFinger("gina", "thumb", "index", serialFilter, thisSerial.data());
  umask(old);
  ASSERT_EQ(rc, COS_OK);
  _ko_store_data expected = mine;
  std::memset(expected.name, 0, sizeof(expected.name));
  std::strcpy(expected.name, "index");
  EXPECT_EQ(readBytes(userDir("gina") / "1"), recordBytes(expected));
  EXPECT_EQ(readBytes(m_top / "old-1"), recordBytes(mine));
  EXPECT_EQ(readBytes(userDir("gina") / "0"), recordBytes(foreign));
  EXPECT_EQ(modeOf(userDir("gina") / "1"), 0600u);
  EXPECT_EQ(entries(userDir("gina")), (std::set<std::string>{"0", "1"}));  // no temporary file left

  // Without a filter the first file in index order changes, whatever its device.
  ASSERT_EQ(store.renameFinger("gina", "thumb", "ring"), COS_OK);
  _ko_store_data r;
  ASSERT_EQ(fingerStorage::read_file((userDir("gina") / "0").c_str(), &r), COS_OK);
  EXPECT_EQ(koStoreName(r), "ring");

  // An unknown name changes nothing; a missing user and bad names are errors.
  const auto before = snapshot(m_top);
  EXPECT_EQ(store.renameFinger("gina", "pinky", "x"), COS_OK);
  EXPECT_EQ(snapshot(m_top), before);
  EXPECT_EQ(store.renameFinger("nobody", "ring", "x"), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(store.renameFinger("gina", "ring", ""), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store.renameFinger("gina", "", "x"), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store.renameFinger("gina", "ring", std::string(128, 'n').c_str()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store.renameFinger("gina", nullptr, "x"), COS_ERR_ARGUMENTBAD);
}

TEST_F(FingerStorageTest, UnterminatedNameIsBoundedToItsField) {
  fingerStorage store(m_root.string());
  _ko_store_data r = indexRecord(1, 1, "a");
  std::memset(r.name, 'A', sizeof(r.name));  // 128 bytes, no terminator
  putRecord("hank", "0", r);
  EXPECT_EQ(koStoreName(r).size(), 128u);
  std::string name127(127, 'A');
  EXPECT_EQ(store.renameFinger("hank", name127.c_str(), "b"), COS_OK);
  EXPECT_EQ(readBytes(userDir("hank") / "0"), recordBytes(r));  // 127 'A's are not its name
}

TEST_F(FingerStorageTest, FailedWriteKeepsTheOldRecord) {
  fingerStorage store(m_root.string());
  _ko_store_data r = indexRecord(1, 1, "thumb");
  putRecord("ivy", "0", r);
  // A full disk, simulated by a file-size limit below one record, in a child
  // process so that the limit stays there.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(store.renameFinger("ivy", "thumb", "index") == COS_ERR_DATA_WRITE_ERROR ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readBytes(userDir("ivy") / "0"), recordBytes(r));
  EXPECT_EQ(entries(userDir("ivy")), (std::set<std::string>{"0"}));
}

// A writer killed between creating its temporary file and renaming it leaves
// the file behind. The next write, read or renumbering of that user removes
// such leftovers: old ones, and fresh ones of a process that no longer runs;
// a fresh one of this process or of another that still runs may be a write
// in flight and stays, and so do other dot files and temporary-looking
// entries that are no regular files.
TEST_F(FingerStorageTest, StaleTemporaryFilesAreRemovedOnTheNextWriteOrList) {
  fingerStorage store(m_root.string());
  const std::string self = std::to_string(getpid());
  // A pid that no process can have (above the kernel's limit), and init's.
  const std::string other = "4194305";
  const std::string running = "1";
  struct Case {
    const char* what;
    std::function<uint32_t()> operation;
  };
  _ko_store_data r = indexRecord(1, 1, "thumb");
  uint64_t count = 0;
  const Case cases[] = {
      {"store", [&] { return store.storeFinger("kim", &r); }},
      {"read", [&] { return store.readFingers("kim", nullptr, &count); }},
      {"renumber", [&] { return store.reorderFinger("kim"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(userDir("kim"));
    putRecord("kim", "0", r);
    const fs::path dir = userDir("kim");
    const std::string killed = ".1.tmp." + other + ".0.123";
    const std::string oldOwn = ".2.tmp." + self + ".3.456";
    const std::string fresh = ".3.tmp." + self + ".4.789";
    const std::string freshOfRunning = ".5.tmp." + running + ".5.1";
    const std::string oldOfRunning = ".6.tmp." + running + ".6.1";
    for (const std::string& name : {killed, oldOwn, fresh, freshOfRunning, oldOfRunning})
      writeBytes(dir / name, std::string(100, 'x'));
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / oldOwn).c_str(), times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / oldOfRunning).c_str(), times, 0), 0);
    writeBytes(dir / ".hidden", "keep");
    ASSERT_EQ(mkdir((dir / (".4.tmp." + other + ".1.1")).c_str(), 0700), 0);

    EXPECT_EQ(c.operation(), COS_OK);
    std::set<std::string> left = entries(dir);
    left.erase("1");  // the record the store case wrote
    EXPECT_EQ(left, (std::set<std::string>{"0", fresh, freshOfRunning, ".hidden", ".4.tmp." + other + ".1.1"}));
  }
}

TEST_F(FingerStorageTest, ReadFileBounds) {
  fs::create_directories(m_top / "f");
  _ko_store_data r;
  writeBytes(m_top / "f" / "long", std::string(KO_STORE_RECORD_SIZE + 1, 'x'));
  EXPECT_EQ(fingerStorage::read_file((m_top / "f" / "long").c_str(), &r), COS_ERR_FILE_SIZE_OVERFLOW);
  // A file shorter than a record is no record: its missing bytes are not
  // taken for zeros.
  writeBytes(m_top / "f" / "short", "\x01\x02\x03");
  std::memset(&r, 0xEE, sizeof(r));
  EXPECT_EQ(fingerStorage::read_file((m_top / "f" / "short").c_str(), &r), COS_ERR_DATA_LEN_ERROR);
  EXPECT_EQ(recordBytes(r), std::string(KO_STORE_RECORD_SIZE, '\0'));
  ASSERT_EQ(mkfifo((m_top / "f" / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(fingerStorage::read_file((m_top / "f" / "fifo").c_str(), &r), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(fingerStorage::read_file((m_top / "f" / "missing").c_str(), &r), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(fingerStorage::read_file(nullptr, &r), COS_ERR_ARGUMENTBAD);

  // A scan passes an oversized record file over (see below).
  fingerStorage store(m_root.string());
  fs::create_directories(userDir("jack"));
  writeBytes(userDir("jack") / "0", std::string(KO_STORE_RECORD_SIZE + 1, 'x'));
  std::vector<_ko_store_data> out(2);
  uint64_t count = out.size();
  EXPECT_EQ(store.readFingers("jack", out.data(), &count), COS_OK);
  EXPECT_EQ(count, 0u);

  // write_file into a directory that does not exist.
  EXPECT_EQ(fingerStorage::write_file((m_top / "none" / "0").c_str(), &r), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(fingerStorage::write_file(nullptr, &r), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(fingerStorage::write_file((m_top / "f/").c_str(), &r), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(entries(m_top / "f"), (std::set<std::string>{"long", "short", "fifo"}));
}

TEST_F(FingerStorageTest, DeleteFingersByContent) {
  fingerStorage store(m_root.string());
  _ko_store_data a = indexRecord(1, 1, "a");
  _ko_store_data b = indexRecord(1, 2, "b");
  putRecord("kim", "0", a);
  putRecord("kim", "1", b);
  putRecord("kim", "2", a);
  putRecord("kim", "007", a);
  ASSERT_EQ(store.deleteFingers("kim", &a, 1), COS_OK);
  EXPECT_EQ(entries(userDir("kim")), (std::set<std::string>{"1", "007"}));
  EXPECT_EQ(store.deleteFingers("nobody", &a, 1), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(store.deleteFingers("kim", &a, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store.deleteFingers("kim", nullptr, 1), COS_ERR_ARGUMENTBAD);
}

// The device indexes the records of all users name: index records of the
// filter's device, each once; data records, records of other devices,
// directories whose names are no user ids, names that are no record names and
// record files that can never be read as records name none. A record that
// cannot be read this time makes the answer unknown. The same holds for the
// number of records that name an index, which counts each record, and only
// those the filter answers 0 for (any other answer, not only "another
// device", leaves a record out).
TEST_F(FingerStorageTest, NamedIndexesOfEveryUser) {
  fingerStorage store(m_root.string());
  const auto serial = serialOf(1);
  std::vector<uint64_t> named = {99};
  uint64_t naming = 99;
  EXPECT_EQ(store.namedIndexes(serialFilter, serial.data(), &named), COS_OK);  // no store yet
  EXPECT_TRUE(named.empty());
  EXPECT_EQ(store.recordsNamingIndexes(serialFilter, serial.data(), &naming), COS_OK);
  EXPECT_EQ(naming, 0u);

  const unsigned char data[] = {1, 2, 3};
  _ko_store_data dataRecord;
  _COSAPI_FPRecord dataReference = dataRef(data, sizeof data);
  _COSAPI_DevInfo info = infoOf(1);
  ASSERT_EQ(fingerStorage::fpRecord2StoreData(&info, "d", &dataReference, &dataRecord), COS_OK);
  putRecord("amy", "0", indexRecord(1, 7, "a"));
  putRecord("amy", "1", indexRecord(1, 3, "b"));
  putRecord("amy", "2", indexRecord(2, 9, "other device"));
  putRecord("bob", "0", indexRecord(1, 7, "same index"));
  putRecord("bob", "1", dataRecord);
  putRecord("bob", "007", indexRecord(1, 11, "not a record name"));
  putRecord(".old", "0", indexRecord(1, 12, "no user id"));
  ASSERT_EQ(store.namedIndexes(serialFilter, serial.data(), &named), COS_OK);
  EXPECT_EQ(named, (std::vector<uint64_t>{3, 7}));
  ASSERT_EQ(store.recordsNamingIndexes(serialFilter, serial.data(), &naming), COS_OK);
  EXPECT_EQ(naming, 3u);  // amy's 0 and 1, bob's 0
  // A filter that is unsure of device 2's records (a code of its own).
  const koStoreFilter unsure = [](const _ko_store_data* record, const void* context) -> uint32_t {
    if (serialFilter(record, context) == COS_OK) return COS_OK;
    return record->serial[0] == serialOf(2)[0] ? COS_ERR_DEV_STATE_INVALID : COS_ERR_IN_DATA_INVALID;
  };
  ASSERT_EQ(store.recordsNamingIndexes(unsure, serial.data(), &naming), COS_OK);
  EXPECT_EQ(naming, 3u);
  const auto serial2 = serialOf(2);
  ASSERT_EQ(store.recordsNamingIndexes(serialFilter, serial2.data(), &naming), COS_OK);
  EXPECT_EQ(naming, 1u);

  fingerStoreScan scan;
  scan.passedOverFiles.assign(9, "earlier");
  ASSERT_EQ(store.namedIndexes(serialFilter, serial.data(), &named, &scan), COS_OK);
  EXPECT_TRUE(scan.passedOverFiles.empty());
  writeBytes(userDir("bob") / "2", std::string(KO_STORE_RECORD_SIZE + 1, 'x'));
  ASSERT_EQ(store.namedIndexes(serialFilter, serial.data(), &named, &scan), COS_OK);
  EXPECT_EQ(named, (std::vector<uint64_t>{3, 7}));
  EXPECT_EQ(scan.passedOverFiles.size(), 1u);
  EXPECT_EQ(fs::file_size(userDir("bob") / "2"), KO_STORE_RECORD_SIZE + 1);
  ASSERT_EQ(store.recordsNamingIndexes(serialFilter, serial.data(), &naming), COS_OK);
  EXPECT_EQ(naming, 3u);
  // A log line names the first few files passed over, and how many more.
  fingerStoreScan many;
  many.passedOverFiles = {"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(many.passedOverText(), "a, b, c, d and 2 more");

  ASSERT_EQ(chmod((userDir("bob") / "0").c_str(), 0), 0);
  {
    ScopedNoAccessOverride unreadable;
    ASSERT_TRUE(unreadable.active());
    EXPECT_EQ(store.namedIndexes(serialFilter, serial.data(), &named), COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(store.recordsNamingIndexes(serialFilter, serial.data(), &naming), COS_ERR_FILE_NOT_FOUND);
  }
  EXPECT_TRUE(named.empty());
  EXPECT_EQ(naming, 0u);
  EXPECT_EQ(store.namedIndexes(nullptr, serial.data(), &named), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store.namedIndexes(serialFilter, serial.data(), nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store.recordsNamingIndexes(nullptr, serial.data(), &naming), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store.recordsNamingIndexes(serialFilter, serial.data(), nullptr), COS_ERR_ARGUMENTBAD);
}

// Which templates records name is known only when every record was read: a
// scan that runs out of file descriptors at any of its steps (a user
// directory that cannot be opened or listed, a record that cannot be read)
// answers an error, never an incomplete list.
TEST_F(FingerStorageTest, NamedIndexesAreCompleteOrAnError) {
  fingerStorage store(m_root.string());
  const auto serial = serialOf(1);
  for (const char* user : {"amy", "bob", "cy"})
    for (uint64_t i = 0; i < 3; ++i)
      putRecord(user, std::to_string(i), indexRecord(1, 10 * (user[0] - 'a') + i, "f"));
  std::vector<uint64_t> all;
  ASSERT_EQ(store.namedIndexes(serialFilter, serial.data(), &all), COS_OK);
  ASSERT_EQ(all.size(), 9u);

  // The descriptors open now; a limit of `spare` free numbers above them.
  std::set<int> open;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) open.insert(std::stoi(e.path().filename()));
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  bool sawError = false;
  for (int spare = 0; spare <= 6; ++spare) {
    SCOPED_TRACE(spare);
    rlim_t limit = 0;
    for (int gaps = 0; gaps < spare || open.count(static_cast<int>(limit)) != 0; ++limit)
      if (open.count(static_cast<int>(limit)) == 0) ++gaps;
    struct rlimit tight = saved;
    tight.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<uint64_t> named = {99};
    const uint32_t rc = store.namedIndexes(serialFilter, serial.data(), &named);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    if (rc == COS_OK) {
      EXPECT_EQ(named, all);
    } else {
      sawError = true;
      EXPECT_TRUE(named.empty());
    }
  }
  EXPECT_TRUE(sawError);
  std::vector<uint64_t> named;
  ASSERT_EQ(store.namedIndexes(serialFilter, serial.data(), &named), COS_OK);
  EXPECT_EQ(named, all);
}

// A list request renumbers a user's records (reorderFinger) while a deletion
// or an enrolment's start on another thread asks which indexes the records
// name: the scan waits for the renumbering and completes with every index.
// It never answers a list that lost a renumbered record (its template would
// be removed as named by nobody), nor an error (the enrolment beside the
// list would be refused).
TEST_F(FingerStorageTest, NamedIndexesWhileTheRecordsAreRenumbered) {
  fingerStorage store(m_root.string());
  const auto serial = serialOf(1);
  constexpr uint64_t kRecords = 40;
  // Record files 0, 2, 4 ... so that renumbering renames all but the first.
  auto spread = [&] {
    for (uint64_t i = kRecords; i-- > 1;)
      fs::rename(userDir("u") / std::to_string(i), userDir("u") / std::to_string(2 * i));
  };
  for (uint64_t i = 0; i < kRecords; ++i) putRecord("u", std::to_string(i), indexRecord(1, i, "f"));
  std::vector<uint64_t> all;
  ASSERT_EQ(store.namedIndexes(serialFilter, serial.data(), &all), COS_OK);
  ASSERT_EQ(all.size(), kRecords);

  // Every round, one thread renumbers while the other scans again and again
  // until the renumbering is over; the scans must all be whole.
  constexpr int kRounds = 12;
  std::barrier meet(3);
  std::atomic<bool> renumbered{false};
  std::atomic<int> scans{0};
  std::atomic<int> incomplete{0};
  std::atomic<int> failed{0};
  std::thread lister([&] {
    for (int round = 0; round < kRounds; ++round) {
      meet.arrive_and_wait();
      store.reorderFinger("u");
      renumbered = true;
      meet.arrive_and_wait();
    }
  });
  std::thread sweeper([&] {
    for (int round = 0; round < kRounds; ++round) {
      meet.arrive_and_wait();
      do {
        std::vector<uint64_t> named;
        const uint32_t rc = store.namedIndexes(serialFilter, serial.data(), &named);
        if (rc != COS_OK) ++failed;
        if (rc == COS_OK && named != all) ++incomplete;
        ++scans;
      } while (!renumbered);
      meet.arrive_and_wait();
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    spread();
    renumbered = false;
    meet.arrive_and_wait();  // the renumbering and the scans begin together
    meet.arrive_and_wait();  // and are over
  }
  lister.join();
  sweeper.join();
  EXPECT_EQ(incomplete, 0) << "of " << scans << " scans";
  EXPECT_EQ(failed, 0) << "of " << scans << " scans";
  EXPECT_EQ(entries(userDir("u")).size(), kRecords);
}

// Only a user without a directory has no records. A user directory that
// exists but cannot be opened (here: no read permission for a thread without
// the permission override) leaves the user's records unknown: every call on
// the user is an error, never "no records", and no record is taken as stale
// or removed, though the device lists none of them.
TEST_F(FingerStorageTest, AUserDirectoryThatCannotBeOpenedIsAnErrorNeverNoRecords) {
  fingerStorage store(m_root.string());
  const auto serial = serialOf(1);
  const _ko_store_data thumb = putThumbAndIndex("olga");
  const mode_t mode = modeOf(userDir("olga"));
  const auto before = snapshot(m_top);
  ASSERT_EQ(chmod(userDir("olga").c_str(), 0), 0);
  {
    ScopedNoAccessOverride unreadable;
    ASSERT_TRUE(unreadable.active());
    std::vector<_ko_store_data> out(4);
    _COSAPI_FPRecord records[4] = {};
    uint64_t count = 4;
    EXPECT_EQ(store.readFingers("olga", nullptr, &count), COS_ERR_FILE_NOT_FOUND);
    count = 4;
    EXPECT_EQ(store.readFingers("olga", out.data(), &count), COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(store.reorderFinger("olga"), COS_ERR_FILE_NOT_FOUND);
    count = 4;
    EXPECT_EQ(store.getValidStores("olga", nullptr, 0, nullptr, &count, serialFilter, serial.data(), nullptr),
              COS_ERR_FILE_NOT_FOUND);
    count = 4;
    EXPECT_EQ(store.getValidStores("olga", nullptr, 0, out.data(), &count, serialFilter, serial.data(), nullptr),
              COS_ERR_FILE_NOT_FOUND);
    count = 4;
    EXPECT_EQ(store.getValidRecords("olga", nullptr, 0, records, &count, serialFilter, serial.data(), "thumb"),
              COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(store.deleteFingers("olga", &thumb, 1), COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(store.renameFinger("olga", "thumb", "ring"), COS_ERR_FILE_NOT_FOUND);
    std::vector<uint64_t> named = {99};
    EXPECT_EQ(store.namedIndexes(serialFilter, serial.data(), &named), COS_ERR_FILE_NOT_FOUND);
    EXPECT_TRUE(named.empty());
    uint64_t removed = 99;
    EXPECT_EQ(store.removeRecordsNaming(serialFilter, serial.data(), 3, &removed), COS_ERR_FILE_NOT_FOUND);
  }
  ASSERT_EQ(chmod(userDir("olga").c_str(), mode), 0);
  EXPECT_TRUE(snapshot(m_top) == before) << "the store changed";
  uint64_t count = 0;
  ASSERT_EQ(store.readFingers("olga", nullptr, &count), COS_OK);
  EXPECT_EQ(count, 2u);
}

// A record file that can never be read as a record (longer than a record,
// here 1 GiB and sparse) names no finger: its user's calls pass it over and
// leave it in place, and the user's other records count as before. One that
// cannot be read this time (no read permission) is an error of each call.
TEST_F(FingerStorageTest, ARecordThatCanNeverBeReadIsPassedOverByItsUsersCalls) {
  fingerStorage store(m_root.string());
  const auto serial = serialOf(1);
  const _ko_store_data thumb = putThumbAndIndex("pam");
  const fs::path huge = userDir("pam") / "1";
  {
    StoreFile fd(open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.ok());
    ASSERT_EQ(ftruncate(fd.fd, off_t{1} << 30), 0);
  }
  const auto device = deviceIndexes({3, 4});
  std::vector<_ko_store_data> out(3);
  uint64_t count = out.size();
  ASSERT_EQ(store.readFingers("pam", out.data(), &count), COS_OK);
  EXPECT_EQ(count, 2u);
  count = out.size();
  ASSERT_EQ(store.getValidStores("pam", device.data(), device.size(), out.data(), &count, serialFilter, serial.data(),
                                 nullptr),
            COS_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(koStoreName(out[0]), "thumb");
  EXPECT_EQ(koStoreName(out[1]), "index");
  EXPECT_EQ(store.renameFinger("pam", "index", "ring"), COS_OK);
  EXPECT_EQ(koStoreName(*reinterpret_cast<const _ko_store_data*>(readBytes(userDir("pam") / "2").data())), "ring");
  EXPECT_EQ(store.deleteFingers("pam", &thumb, 1), COS_OK);
  // The device forgets both fingers: their records go, the damaged file stays.
  count = out.size();
  ASSERT_EQ(store.getValidStores("pam", nullptr, 0, out.data(), &count, serialFilter, serial.data(), nullptr), COS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(entries(userDir("pam")), std::set<std::string>{"1"});
  EXPECT_EQ(fs::file_size(huge), uintmax_t{1} << 30);

  putRecord("pam", "0", thumb);
  ASSERT_EQ(chmod((userDir("pam") / "0").c_str(), 0), 0);
  ScopedNoAccessOverride unreadable;
  ASSERT_TRUE(unreadable.active());
  count = out.size();
  EXPECT_EQ(store.readFingers("pam", out.data(), &count), COS_ERR_FILE_NOT_FOUND);
  count = out.size();
  EXPECT_EQ(store.getValidStores("pam", nullptr, 0, out.data(), &count, serialFilter, serial.data(), nullptr),
            COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(store.deleteFingers("pam", &thumb, 1), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(store.renameFinger("pam", "thumb", "ring"), COS_ERR_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::exists(userDir("pam") / "0"));
}

// What stands in a user's place in the store's root is read alike by the
// calls on that user and by the scans over every user. A name that is no user
// id (a leading dot, too long) is nobody's: the calls refuse the id, the
// scans pass the entry by. An entry under a user id that is no directory the
// store can read (a link, a file, a fifo) holds that user's records, which
// come back once it is repaired: the user's calls answer an error, never "no
// fingers", and so do the scans over every user, so that nothing is taken
// for unnamed and no index named in it is handed out; nothing is changed.
TEST_F(FingerStorageTest, EntriesInAUsersPlaceAreReadAlikeByEveryCall) {
  const auto serial = serialOf(1);
  const _ko_store_data hidden = indexRecord(1, 8, "hidden");
  const std::string longName(KO_STORE_USER_ID_MAX + 1, 'l');
  struct Case {
    const char* what;
    std::string name;
    bool user;  // the calls reach it under this id
    std::function<void(const fs::path&)> make;
  };
  const fs::path outside = m_top / "outside";
  const Case cases[] = {
      {"a directory whose name begins with a dot", ".eve", false,
       [&](const fs::path& p) { putRecord(p.filename().string(), "0", hidden); }},
      {"a directory whose name is longer than a user id", longName, false,
       [&](const fs::path& p) { putRecord(p.filename().string(), "0", hidden); }},
      {"a symbolic link to the user's records", "linked", true,
       [&](const fs::path& p) { fs::create_directory_symlink(outside, p); }},
      {"a dangling symbolic link", "dangling", true,
       [&](const fs::path& p) { fs::create_directory_symlink(m_top / "nowhere", p); }},
      {"a regular file", "filed", true, [&](const fs::path& p) { writeBytes(p, recordBytes(hidden)); }},
      {"a fifo", "piped", true, [&](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_top);
    fs::create_directories(outside);
    writeBytes(outside / "0", recordBytes(hidden));
    fingerStorage store(m_root.string());
    putRecord("amy", "0", indexRecord(1, 3, "thumb"));
    c.make(m_root / c.name);
    const auto before = snapshot(m_top);
    const char* id = c.name.c_str();

    std::vector<uint64_t> named = {99};
    uint64_t removed = 99;
    if (!c.user) {
      EXPECT_EQ(fingerStorage::validateUserId(id), COS_ERR_ARGUMENTBAD);
      EXPECT_EQ(store.storeFinger(id, &hidden), COS_ERR_ARGUMENTBAD);
      ASSERT_EQ(store.namedIndexes(serialFilter, serial.data(), &named), COS_OK);
      EXPECT_EQ(named, std::vector<uint64_t>{3});
      ASSERT_EQ(store.removeRecordsNaming(serialFilter, serial.data(), 8, &removed), COS_OK);
      EXPECT_EQ(removed, 0u);
      EXPECT_TRUE(snapshot(m_top) == before);
      continue;
    }
    const auto device = deviceIndexes({3, 8});
    std::vector<_ko_store_data> out(4);
    uint64_t count = out.size();
    EXPECT_EQ(store.readFingers(id, out.data(), &count), COS_ERR_FILE_NOT_FOUND);
    count = out.size();
    EXPECT_EQ(store.getValidStores(id, device.data(), device.size(), out.data(), &count, serialFilter, serial.data(),
                                   nullptr),
              COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(store.reorderFinger(id), COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(store.deleteFingers(id, &hidden, 1), COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(store.renameFinger(id, "hidden", "other"), COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(store.storeFinger(id, &hidden), COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(store.namedIndexes(serialFilter, serial.data(), &named), COS_ERR_FILE_NOT_FOUND);
    EXPECT_TRUE(named.empty());
    EXPECT_EQ(store.removeRecordsNaming(serialFilter, serial.data(), 8, &removed), COS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(removed, 0u);
    EXPECT_TRUE(snapshot(m_top) == before) << "the store changed";
  }
}

// A record entry that is no whole record names no finger, whatever bytes it
// holds: a file cut short (its missing bytes would read as zeros: 170 bytes
// end inside the index, which would then read 0), one byte too long, no
// regular file, a link. Its user's calls pass it over and count the user's
// whole records as before; the scans over every user count it as passed
// over; its number stays taken, so the next record goes past it; it stays as
// it is.
TEST_F(FingerStorageTest, RecordEntriesThatAreNoWholeRecordNameNoFinger) {
  const auto serial = serialOf(1);
  const _ko_store_data thumb = indexRecord(1, 4, "thumb");
  const _ko_store_data zero = indexRecord(1, 0, "cut");
  const std::string zeroBytes = recordBytes(zero);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"an empty file", [&](const fs::path& p) { writeBytes(p, ""); }},
      {"one byte", [&](const fs::path& p) { writeBytes(p, zeroBytes.substr(0, 1)); }},
      {"170 bytes", [&](const fs::path& p) { writeBytes(p, zeroBytes.substr(0, 170)); }},
      {"one byte short", [&](const fs::path& p) { writeBytes(p, zeroBytes.substr(0, KO_STORE_RECORD_SIZE - 1)); }},
      {"one byte too long", [&](const fs::path& p) { writeBytes(p, zeroBytes + "x"); }},
      {"a directory", [&](const fs::path& p) { fs::create_directory(p); }},
      {"a fifo", [&](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a symbolic link to a whole record", [&](const fs::path& p) { fs::create_symlink(m_top / "whole", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_top);
    fs::create_directories(m_top);
    writeBytes(m_top / "whole", zeroBytes);
    fingerStorage store(m_root.string());
    putRecord("bob", "0", thumb);
    c.make(userDir("bob") / "1");
    const auto device = deviceIndexes({0, 4});

    std::vector<_ko_store_data> out(4);
    uint64_t count = out.size();
    ASSERT_EQ(store.readFingers("bob", out.data(), &count), COS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(recordBytes(out[0]), recordBytes(thumb));
    count = out.size();
    ASSERT_EQ(store.getValidStores("bob", device.data(), device.size(), out.data(), &count, serialFilter,
                                   serial.data(), nullptr),
              COS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(koStoreName(out[0]), "thumb");
    std::vector<uint64_t> named;
    fingerStoreScan scan;
    ASSERT_EQ(store.namedIndexes(serialFilter, serial.data(), &named, &scan), COS_OK);
    EXPECT_EQ(named, std::vector<uint64_t>{4});
    EXPECT_EQ(scan.passedOverFiles.size(), 1u);
    // Counted apart from the records that name an index, and named.
    uint64_t naming = 9;
    scan.passedOverFiles.assign(3, "earlier");
    ASSERT_EQ(store.recordsNamingIndexes(serialFilter, serial.data(), &naming, &scan), COS_OK);
    EXPECT_EQ(naming, 1u);
    EXPECT_EQ(scan.passedOverFiles, std::vector<std::string>{(userDir("bob") / "1").string()});
    const auto before = snapshot(userDir("bob"));
    _ko_store_data next = indexRecord(1, 5, "next");
    ASSERT_EQ(store.storeFinger("bob", &next), COS_OK);
    EXPECT_EQ(readBytes(userDir("bob") / "2"), recordBytes(next));
    auto after = snapshot(userDir("bob"));
    after.erase((userDir("bob") / "2").string());
    EXPECT_TRUE(after == before) << "the damaged entry changed";
  }
}

// The note of templates that may be left without a record: a set of device
// indexes written whole in the root under a name that is no user's, one a
// line, that grows and shrinks as operations note and drop indexes, and goes
// when the last one is dropped. A note of one index, as an enrolment wrote
// it, reads as that index; a file that is no note is left alone by readers
// and replaced by the next note.
TEST_F(FingerStorageTest, TheNoteOfTemplatesThatMayBeLeftWithoutARecord) {
  fingerStorage store(m_root.string());
  const fs::path note = m_root / ".enrolling";
  std::vector<uint64_t> noted = {99};
  ASSERT_EQ(store.notedTemplates(&noted), COS_OK);  // no store yet
  EXPECT_TRUE(noted.empty());
  EXPECT_EQ(store.dropNotedTemplates({1}), COS_OK);
  EXPECT_EQ(store.clearNotedTemplates(), COS_OK);
  EXPECT_FALSE(fs::exists(m_root));

  ASSERT_EQ(store.noteTemplates({7}), COS_OK);
  EXPECT_EQ(readBytes(note), "7\n");
  EXPECT_EQ(modeOf(note), 0600u);
  ASSERT_EQ(store.noteTemplates({12, 3, 7}), COS_OK);
  EXPECT_EQ(readBytes(note), "3\n7\n12\n");
  ASSERT_EQ(store.notedTemplates(&noted), COS_OK);
  EXPECT_EQ(noted, (std::vector<uint64_t>{3, 7, 12}));
  EXPECT_EQ(entries(m_root), std::set<std::string>{".enrolling"});
  std::vector<uint64_t> named;
  EXPECT_EQ(store.namedIndexes(serialFilter, serialOf(1).data(), &named), COS_OK);  // no user
  ASSERT_EQ(store.dropNotedTemplates({7, 99}), COS_OK);
  EXPECT_EQ(readBytes(note), "3\n12\n");
  ASSERT_EQ(store.dropNotedTemplates({12, 3}), COS_OK);
  EXPECT_FALSE(fs::exists(note));
  ASSERT_EQ(store.notedTemplates(&noted), COS_OK);
  EXPECT_TRUE(noted.empty());

  // Notes as they may be found: the last line end may be missing, the
  // order and repeats do not matter.
  const struct {
    std::string text;
    std::vector<uint64_t> indexes;
  } read[] = {
      {"5\n", {5}},
      {"5", {5}},
      {"0\n", {0}},
      {"9\n2\n2\n18446744073709551615\n", {2, 9, 18446744073709551615u}},
  };
  for (const auto& r : read) {
    writeBytes(note, r.text);
    ASSERT_EQ(store.notedTemplates(&noted), COS_OK) << r.text;
    EXPECT_EQ(noted, r.indexes) << r.text;
  }
  // Files that are no note: nothing is read from them, and dropping leaves
  // them as they are; the next note replaces them.
  for (const std::string& text : {std::string(""), std::string("\n"), std::string("x\n"), std::string("007\n"),
                                  std::string("18446744073709551616\n"), std::string("1 2\n"), std::string("1\n\n2\n"),
                                  std::string("1\r\n"), std::string(64 * 1024 + 1, '1')}) {
    writeBytes(note, text);
    noted = {99};
    EXPECT_EQ(store.notedTemplates(&noted), COS_ERR_IN_DATA_INVALID) << text.substr(0, 20);
    EXPECT_TRUE(noted.empty());
    EXPECT_EQ(store.dropNotedTemplates({1}), COS_ERR_IN_DATA_INVALID);
    EXPECT_EQ(readBytes(note), text);
    ASSERT_EQ(store.noteTemplates({4}), COS_OK);
    EXPECT_EQ(readBytes(note), "4\n");
  }
  // A link under the note's name is no note: it tells nothing, is never
  // followed, and the note goes under the next name.
  fs::remove(note);
  fs::create_directory_symlink(m_top, note);
  EXPECT_EQ(store.notedTemplates(&noted), COS_OK);
  EXPECT_TRUE(noted.empty());
  EXPECT_EQ(store.noteTemplates({4}), COS_OK);
  EXPECT_TRUE(fs::is_symlink(note));
  EXPECT_EQ(readBytes(m_root / ".enrolling.1"), "4\n");
  ASSERT_EQ(store.dropNotedTemplates({4}), COS_OK);
  EXPECT_FALSE(fs::exists(m_root / ".enrolling.1"));
  fs::remove(note);
  EXPECT_EQ(store.notedTemplates(nullptr), COS_ERR_ARGUMENTBAD);

  // Clearing removes the note whatever it holds, and the root when nothing
  // else is in it.
  putRecord("amy", "0", indexRecord(1, 4, "a"));
  ASSERT_EQ(store.noteTemplates({4}), COS_OK);
  ASSERT_EQ(store.clearNotedTemplates(), COS_OK);
  EXPECT_EQ(entries(m_root), std::set<std::string>{"amy"});
  fs::remove_all(userDir("amy"));
  writeBytes(note, "x");
  ASSERT_EQ(store.clearNotedTemplates(), COS_OK);
  EXPECT_FALSE(fs::exists(m_root));
}

namespace {

// Holds one thread's calls that change a name in a directory (unlink and
// rename) until the test lets each go on, so that a store call can be
// stopped inside its step at a known point while another call is made. The
// thread runs one function under a seccomp filter of its own (no other
// thread is filtered) whose user notifications come to the test: a held call
// has changed nothing yet, and once the test answers it the kernel makes it.
// Every wait is bounded; the destructor lets whatever is held fail (ENOSYS)
// and joins the thread.
class NameChangeHold {
 public:
  ~NameChangeHold() {
    if (m_listener >= 0) close(m_listener);
    if (m_thread.joinable()) m_thread.join();
  }

  // Whether this process may copy its own memory through the kernel, as
  // the hold reads the names of held calls (process_vm_readv).
  static bool namesCanBeRead() {
    static const char probe[] = ".enrolling";
    std::string got;
    return readName(reinterpret_cast<uintptr_t>(probe), &got) && got == probe;
  }

  // Starts `work` on the held thread. False, with the reason, when the
  // filter cannot be put in place here (no seccomp, or it is refused).
  bool start(std::function<uint32_t()> work, std::string* why) {
    std::promise<int> listener;
    std::future<int> installed = listener.get_future();
    m_thread = std::thread([this, work = std::move(work), listener = std::move(listener)]() mutable {
      const int fd = install();
      listener.set_value(fd < 0 ? -errno : fd);
      if (fd >= 0) m_answer = work();
      m_done = true;
    });
    const int fd = installed.get();
    if (fd < 0) *why = std::string("no seccomp filter with user notifications: ") + strerror(-fd);
    m_listener = fd < 0 ? -1 : fd;
    return fd >= 0;
  }

  // Waits up to `ms` for the held thread to change the name `name` (the
  // name unlinked, or the new name of a rename), letting every other held
  // call go on; that call is held then.
  bool holdAt(const std::string& name, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (receive(deadline)) {
      if (fs::path(m_path).filename() == name) return true;
      if (!letGo()) return false;
    }
    return false;
  }

  // Lets the held call go on, and every later one, until the work ends
  // (within `ms`); the work's answer.
  uint32_t finish(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (m_held) letGo();
    while (!m_done && std::chrono::steady_clock::now() < deadline)
      if (receive(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))) letGo();
    if (!m_done) {
      ADD_FAILURE() << "the held thread did not end";
      close(m_listener);  // what it waits for fails now
      m_listener = -1;
    }
    m_thread.join();
    return m_answer;
  }

 private:
  static int install() {
#if defined(__x86_64__)
    constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    errno = ENOSYS;
    return -1;
#endif
    const long calls[] = {
        SYS_unlinkat, SYS_renameat2,
#ifdef SYS_renameat
        SYS_renameat,
#endif
#ifdef SYS_unlink
        SYS_unlink,
#endif
#ifdef SYS_rename
        SYS_rename,
#endif
    };
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    const size_t n = std::size(calls);
    for (size_t i = 0; i < n; ++i)
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[i]),
                              static_cast<uint8_t>(n - i), 0));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // For this thread alone: no new privileges is a property of the thread.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  }

  // The next held call, up to `deadline`: its id and the name it changes.
  bool receive(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || m_listener < 0) return false;
      pollfd p{m_listener, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || !(p.revents & POLLIN)) return false;
      seccomp_notif request;
      std::memset(&request, 0, sizeof(request));
      if (ioctl(m_listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
        if (errno == EINTR || errno == ENOENT) continue;  // interrupted, or the call went
        return false;
      }
      // The thread is of this process: the name's address is ours too, and
      // stays valid while the call is held. It is copied by the kernel
      // (readName), as a supervisor of another process would: the held
      // thread wrote it, and nothing a race detector sees orders that write
      // before this read.
      const uint64_t name = request.data.nr == SYS_unlinkat ? request.data.args[1]
#ifdef SYS_unlink
                            : request.data.nr == SYS_unlink ? request.data.args[0]
#endif
#ifdef SYS_rename
                            : request.data.nr == SYS_rename ? request.data.args[1]
#endif
                                                            : request.data.args[3];
      m_path.clear();
      if (name != 0) readName(name, &m_path);
      m_id = request.id;
      m_held = true;
      return true;
    }
  }

  // The text at `address` of this process, copied by the kernel a page at
  // a time up to its terminator (at most PATH_MAX bytes); false when it
  // cannot be read.
  static bool readName(uint64_t address, std::string* out) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    char chunk[PATH_MAX];
    while (out->size() < PATH_MAX) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(page - address % page, sizeof(chunk)));
      iovec local{chunk, want};
      iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), want};
      if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(want)) return false;
      const char* end = static_cast<const char*>(std::memchr(chunk, '\0', want));
      out->append(chunk, end != nullptr ? static_cast<size_t>(end - chunk) : want);
      if (end != nullptr) return true;
      address += want;
    }
    return false;
  }

  bool letGo() {
    m_held = false;
    seccomp_notif_resp response;
    std::memset(&response, 0, sizeof(response));
    response.id = m_id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    return ioctl(m_listener, SECCOMP_IOCTL_NOTIF_SEND, &response) == 0 || errno == ENOENT;
  }

  std::thread m_thread;
  int m_listener = -1;
  std::atomic<bool> m_done{false};
  uint32_t m_answer = COS_ERR_UNKOWN;
  bool m_held = false;
  uint64_t m_id = 0;
  std::string m_path;
};

// Whether the thread `tid` of this process waits for the store's records
// lock: it sleeps in a futex call on the lock's word.
bool waitsForTheRecordsLock(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  std::string word;
  if (!(in >> call >> word) || call != SYS_futex) return false;
  const uintptr_t at = static_cast<uintptr_t>(std::stoull(word, nullptr, 16));
  const uintptr_t lock = reinterpret_cast<uintptr_t>(&fingerStore::recordsMutex());
  return at >= lock && at < lock + sizeof(std::mutex);
}

}  // namespace

// Calls on the note of templates run one at a time with the other calls on
// records: one in its step (it has read the note and not yet written it) is
// never overtaken by another, which would write a note from what it read
// before and lose the other's change. Here the first call is held at its
// change of the note's name (an emptied note is removed, a shrunk or grown
// one renamed over it) while the second is made: the second waits for the
// records lock, and once both are done the note holds both changes. An
// index noted then dropped by a change made from an older reading would
// leave that template for good after a crash.
TEST_F(FingerStorageTest, TheNoteOfTemplatesLosesNoChangeToACallInItsStep) {
  if (!fs::exists("/proc/self/task/" + std::to_string(gettid()) + "/syscall"))
    GTEST_SKIP() << "no system call of a thread can be seen here";
  if (!NameChangeHold::namesCanBeRead()) GTEST_SKIP() << "no process_vm_readv here";
  constexpr int kWaitMs = 30000;
  using Call = std::function<uint32_t(const fingerStorage&)>;
  auto note = [](std::vector<uint64_t> indexes) {
    return Call([indexes](const fingerStorage& s) { return s.noteTemplates(indexes); });
  };
  auto drop = [](std::vector<uint64_t> indexes) {
    return Call([indexes](const fingerStorage& s) { return s.dropNotedTemplates(indexes); });
  };
  const struct {
    const char* what;
    std::vector<uint64_t> noted;  // before
    Call held;                    // held at its change of the note's name
    Call beside;                  // made meanwhile
    std::vector<uint64_t> after;
  } cases[] = {
      {"a drop that empties the note, held at the removal; a noting", {4}, drop({4}), note({7}), {7}},
      {"a drop that shrinks the note, held at the rename; a noting", {4, 5}, drop({4}), note({7}), {5, 7}},
      {"a noting, held at the rename; a drop", {4}, note({7}), drop({4}), {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_root);
    const fingerStorage store(m_root.string());
    ASSERT_EQ(store.noteTemplates(c.noted), COS_OK);
    NameChangeHold hold;
    std::string why;
    if (!hold.start([&] { return c.held(store); }, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(hold.holdAt(".enrolling", kWaitMs)) << "the note's name was not changed";

    std::atomic<pid_t> besideTid{0};
    std::atomic<bool> besideDone{false};
    uint32_t besideAnswer = COS_ERR_UNKOWN;
    std::thread beside([&] {
      besideTid = gettid();
      besideAnswer = c.beside(store);
      besideDone = true;
    });
    // Until the call beside waits for the lock, or has ended (a fault: it
    // ran in the held call's step).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool waits = false;
    while (!besideDone && !(waits = besideTid != 0 && waitsForTheRecordsLock(besideTid)) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool overtook = besideDone;
    EXPECT_TRUE(waits || overtook) << "the call beside neither waited for the records lock nor ended";
    EXPECT_EQ(hold.finish(kWaitMs), COS_OK);
    beside.join();
    EXPECT_EQ(besideAnswer, COS_OK);
    std::vector<uint64_t> noted;
    ASSERT_EQ(store.notedTemplates(&noted), COS_OK);
    EXPECT_EQ(noted, c.after) << (overtook ? "the call beside ran while the held call was in its step" : "");
  }
}

// The note stays in view while a reset sets the store aside: written again
// in a new root after the rename (the store set aside keeps no copy), left
// in place by the fallback. A note that a kill left in a store set aside
// (between the rename and the new note) is carried into view, added to the
// note there, before that store is removed; a store whose note cannot be
// carried stays until it can.
TEST_F(FingerStorageTest, TheNoteOfTemplatesStaysInViewWhileTheStoreIsSetAside) {
  fingerStorage store(m_root.string());
  const fs::path trash = m_top / "etc" / ".storage.reset";
  putThumbAndIndex("amy");
  ASSERT_EQ(store.noteTemplates({4, 6}), COS_OK);
  ASSERT_EQ(store.setAsideAllFingers(), COS_OK);
  EXPECT_EQ(entries(m_root), std::set<std::string>{".enrolling"});
  EXPECT_EQ(readBytes(m_root / ".enrolling"), "4\n6\n");
  EXPECT_EQ(entries(trash / "1"), std::set<std::string>{"amy"});
  ASSERT_EQ(store.removeSetAside(), COS_OK);
  EXPECT_FALSE(fs::exists(trash));

  // A kill after the rename: the note is in the store set aside only.
  fs::create_directories(trash / "1" / "bob");
  writeBytes(trash / "1" / ".enrolling", "2\n4\n");
  ASSERT_EQ(store.keepSetAsideNotes(), COS_OK);
  EXPECT_EQ(readBytes(m_root / ".enrolling"), "2\n4\n6\n");
  EXPECT_EQ(entries(trash / "1"), std::set<std::string>{"bob"});
  // One that cannot be carried (no root can be made: a file in its place)
  // keeps its store; removeSetAside carries it first.
  fs::remove_all(m_root);
  writeBytes(m_root, "not a directory");
  writeBytes(trash / "1" / ".enrolling", "3\n");
  EXPECT_EQ(store.removeSetAside(), COS_ERR_UNKOWN);
  EXPECT_EQ(entries(trash / "1"), (std::set<std::string>{".enrolling", "bob"}));
  fs::remove(m_root);
  ASSERT_EQ(store.removeSetAside(), COS_OK);
  EXPECT_FALSE(fs::exists(trash));
  EXPECT_EQ(readBytes(m_root / ".enrolling"), "3\n");
  // A file that is no note tells nothing: it goes with its store.
  fs::create_directories(trash / "2");
  writeBytes(trash / "2" / ".enrolling", "x\n");
  ASSERT_EQ(store.removeSetAside(), COS_OK);
  EXPECT_FALSE(fs::exists(trash));
  EXPECT_EQ(readBytes(m_root / ".enrolling"), "3\n");

  // The fallback (a root that is a link) moves every entry but the note.
  fs::remove_all(m_root);
  const fs::path real = m_top / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, m_root);
  putThumbAndIndex("amy");
  ASSERT_EQ(store.noteTemplates({5}), COS_OK);
  ASSERT_EQ(store.setAsideAllFingers(), COS_OK);
  EXPECT_EQ(entries(real), (std::set<std::string>{".enrolling", ".storage.reset"}));
  EXPECT_EQ(entries(real / ".storage.reset" / "1"), std::set<std::string>{"amy"});
  ASSERT_EQ(store.removeSetAside(), COS_OK);
  EXPECT_EQ(readBytes(m_root / ".enrolling"), "5\n");
}

// Something else under the note's name never refuses an enrolment: an empty
// directory there is removed; a directory with entries, a link or a fifo is
// passed by, left as it is, and the note goes under the next name, where
// every note function finds it.
TEST_F(FingerStorageTest, TheNotePassesByWhatElseHoldsItsName) {
  fingerStorage store(m_root.string());
  fs::create_directories(m_top / "outside");
  writeBytes(m_top / "outside" / "keep", "precious");
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a directory with entries",
       [](const fs::path& p) {
         fs::create_directories(p);
         writeBytes(p / "keep", "x");
       }},
      {"a symbolic link to a directory", [&](const fs::path& p) { fs::create_directory_symlink(m_top / "outside", p); }},
      {"a symbolic link to a file", [&](const fs::path& p) { fs::create_symlink(m_top / "outside" / "keep", p); }},
      {"a fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    c.make(m_root / ".enrolling");
    const auto before = snapshot(m_root);
    std::vector<uint64_t> noted{99};
    ASSERT_EQ(store.notedTemplates(&noted), COS_OK);
    EXPECT_TRUE(noted.empty());
    ASSERT_EQ(store.noteTemplates({7}), COS_OK);
    EXPECT_EQ(readBytes(m_root / ".enrolling.1"), "7\n");
    ASSERT_EQ(store.notedTemplates(&noted), COS_OK);
    EXPECT_EQ(noted, std::vector<uint64_t>{7});
    EXPECT_EQ(store.clearNotedTemplates(), COS_OK);
    EXPECT_TRUE(snapshot(m_root) == before) << "what held the note's name changed";
    EXPECT_EQ(readBytes(m_top / "outside" / "keep"), "precious");

    // The note under the next name grows and shrinks there; a second holder
    // pushes a new note one name further.
    ASSERT_EQ(store.noteTemplates({8}), COS_OK);
    ASSERT_EQ(store.noteTemplates({9}), COS_OK);
    EXPECT_EQ(readBytes(m_root / ".enrolling.1"), "8\n9\n");
    ASSERT_EQ(store.dropNotedTemplates({8, 9}), COS_OK);
    EXPECT_FALSE(fs::exists(m_root / ".enrolling.1"));
    c.make(m_root / ".enrolling.1");
    ASSERT_EQ(store.noteTemplates({10}), COS_OK);
    EXPECT_EQ(readBytes(m_root / ".enrolling.2"), "10\n");
    ASSERT_EQ(store.notedTemplates(&noted), COS_OK);
    EXPECT_EQ(noted, std::vector<uint64_t>{10});
    EXPECT_EQ(store.clearNotedTemplates(), COS_OK);
    EXPECT_EQ(entries(m_root), (std::set<std::string>{".enrolling", ".enrolling.1"}));
  }

  // An empty directory holds nothing: it goes, and the note takes the name.
  fs::remove_all(m_root);
  fs::create_directories(m_root / ".enrolling");
  ASSERT_EQ(store.noteTemplates({5}), COS_OK);
  EXPECT_EQ(readBytes(m_root / ".enrolling"), "5\n");
  // Every name held by something else: no note, and the entries stay.
  fs::remove(m_root / ".enrolling");
  for (const char* name : {".enrolling", ".enrolling.1", ".enrolling.2", ".enrolling.3", ".enrolling.4",
                           ".enrolling.5", ".enrolling.6", ".enrolling.7"})
    ASSERT_EQ(mkfifo((m_root / name).c_str(), 0600), 0);
  EXPECT_EQ(store.noteTemplates({5}), COS_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(entries(m_root).size(), 8u);
}

// The records of every user that name one device index of this device go;
// those of other indexes and other devices, and damaged files, stay.
TEST_F(FingerStorageTest, RemovingTheRecordsThatNameAnIndex) {
  fingerStorage store(m_root.string());
  const auto serial = serialOf(1);
  putRecord("amy", "0", indexRecord(1, 4, "a"));
  putRecord("amy", "1", indexRecord(1, 5, "b"));
  putRecord("bob", "0", indexRecord(1, 4, "c"));
  putRecord("bob", "1", indexRecord(2, 4, "other device"));
  writeBytes(userDir("bob") / "2", std::string(KO_STORE_RECORD_SIZE + 1, 'x'));
  uint64_t removed = 0;
  ASSERT_EQ(store.removeRecordsNaming(serialFilter, serial.data(), 4, &removed), COS_OK);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(entries(userDir("amy")), std::set<std::string>{"1"});
  EXPECT_EQ(entries(userDir("bob")), (std::set<std::string>{"1", "2"}));
  ASSERT_EQ(store.removeRecordsNaming(serialFilter, serial.data(), 4, &removed), COS_OK);
  EXPECT_EQ(removed, 0u);
  fs::remove_all(m_root);
  ASSERT_EQ(store.removeRecordsNaming(serialFilter, serial.data(), 4, &removed), COS_OK);  // no store
  EXPECT_EQ(store.removeRecordsNaming(nullptr, serial.data(), 4, &removed), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store.removeRecordsNaming(serialFilter, serial.data(), 4, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_F(FingerStorageTest, TreeRemovalFollowsNoLink) {
  fingerStorage store(m_root.string());
  _ko_store_data r = indexRecord(1, 1, "a");
  fs::create_directories(m_top / "outside");
  writeBytes(m_top / "outside" / "keep", "precious");
  putRecord("lee", "0", r);
  fs::create_directories(userDir("lee") / "sub");
  writeBytes(userDir("lee") / "sub" / "x", "x");
  fs::create_directory_symlink(m_top / "outside", userDir("lee") / "link");
  fs::create_directory_symlink(m_top / "outside", userDir("linked"));

  // A user directory that is a link is not entered.
  EXPECT_EQ(store.deleteUser("linked"), COS_ERR_FILE_NOT_FOUND);
  // A link inside the tree is neither followed nor removed, so its directory stays.
  EXPECT_EQ(store.deleteUser("lee"), COS_ERR_UNKOWN);
  EXPECT_EQ(readBytes(m_top / "outside" / "keep"), "precious");
  EXPECT_EQ(entries(userDir("lee")), (std::set<std::string>{"link"}));
  // The reset's removal unlinks the links of its trash, never following
  // them: the whole store goes, with the other users' records, and the
  // links' targets stay whole.
  putRecord("lee", "0", r);
  for (const char* user : {"ada", "bo", "cy", "zed", "yan"}) putRecord(user, "0", r);
  ASSERT_EQ(store.deleteAllFingers(), COS_OK);
  EXPECT_EQ(readBytes(m_top / "outside" / "keep"), "precious");
  EXPECT_FALSE(fs::exists(m_root));
  EXPECT_TRUE(entries(m_top / "etc").empty());

  // The next enrolment recreates the store.
  putRecord("mia", "3", r);
  ASSERT_EQ(store.deleteAllFingers(), COS_OK);
  EXPECT_FALSE(fs::exists(m_root));
  EXPECT_TRUE(entries(m_top / "etc").empty());
  EXPECT_EQ(store.deleteAllFingers(), COS_OK);  // no store: nothing to remove
  ASSERT_EQ(store.storeFinger("mia", &r), COS_OK);
  EXPECT_EQ(readBytes(userDir("mia") / "0"), recordBytes(r));

  ASSERT_EQ(store.deleteUser("mia"), COS_OK);
  EXPECT_FALSE(fs::exists(userDir("mia")));
  EXPECT_TRUE(fs::exists(m_root));
  EXPECT_EQ(fingerStorage::rmdir(nullptr), COS_ERR_ARGUMENTBAD);
}

// A reset takes the store out of view in one step, a rename of the root
// into the trash beside it, and removes it afterwards; what an earlier
// reset left there goes with it, and a removal that is stopped leaves the
// rest for the next one.
TEST_F(FingerStorageTest, ResetSetsTheStoreAsideInOneStepAndRemovesItAfterwards) {
  fingerStorage store(m_root.string());
  const fs::path trash = m_top / "etc" / ".storage.reset";
  const auto serial = serialOf(1);
  putThumbAndIndex("amy");
  putThumbAndIndex("bob");
  fs::create_directories(m_top / "etc" / "other");
  ASSERT_EQ(store.setAsideAllFingers(), COS_OK);
  EXPECT_FALSE(fs::exists(m_root));
  EXPECT_EQ(entries(trash), std::set<std::string>{"1"});
  EXPECT_EQ(entries(trash / "1"), (std::set<std::string>{"amy", "bob"}));
  // No call sees a record of the store set aside.
  uint64_t count = 7;
  ASSERT_EQ(store.readFingers("amy", nullptr, &count), COS_OK);
  EXPECT_EQ(count, 0u);
  std::vector<uint64_t> named = {1};
  ASSERT_EQ(store.namedIndexes(serialFilter, serial.data(), &named), COS_OK);
  EXPECT_TRUE(named.empty());
  EXPECT_TRUE(store.hasSetAside());

  // A store made meanwhile is set aside beside the first.
  const _ko_store_data r = indexRecord(1, 5, "c");
  ASSERT_EQ(store.storeFinger("cy", &r), COS_OK);
  ASSERT_EQ(store.setAsideAllFingers(), COS_OK);
  EXPECT_EQ(entries(trash), (std::set<std::string>{"1", "2"}));

  // Stopped after its first user: the rest stays for the next removal.
  int asked = 0;
  EXPECT_EQ(store.removeSetAside([&] { return ++asked > 1; }), COS_ERR_DEV_OP_CANCEL);
  EXPECT_TRUE(store.hasSetAside());
  ASSERT_EQ(store.removeSetAside(), COS_OK);
  EXPECT_FALSE(store.hasSetAside());
  EXPECT_EQ(entries(m_top / "etc"), std::set<std::string>{"other"});

  // Without a store there is nothing to take out of view or to remove.
  EXPECT_EQ(store.setAsideAllFingers(), COS_OK);
  EXPECT_EQ(store.removeSetAside(), COS_OK);
  EXPECT_EQ(entries(m_top / "etc"), std::set<std::string>{"other"});
}

// A root that is not renamed (a symbolic link here, which would leave its
// target in view; a mount point alike) stays where it is: its entries move
// into the trash inside it, whose dot name no call reads as a user, and are
// removed from there.
TEST_F(FingerStorageTest, ARootThatIsNotRenamedHasItsEntriesSetAside) {
  fingerStorage store(m_root.string());
  const fs::path real = m_top / "real";
  fs::create_directories(real);
  fs::create_directories(m_root.parent_path());
  fs::create_directory_symlink(real, m_root);
  putThumbAndIndex("amy");
  writeBytes(m_root / ".notes", "x");
  ASSERT_EQ(store.setAsideAllFingers(), COS_OK);
  EXPECT_TRUE(fs::is_symlink(m_root));
  EXPECT_EQ(entries(real), std::set<std::string>{".storage.reset"});
  EXPECT_EQ(entries(real / ".storage.reset" / "1"), (std::set<std::string>{".notes", "amy"}));
  uint64_t count = 7;
  ASSERT_EQ(store.readFingers("amy", nullptr, &count), COS_OK);
  EXPECT_EQ(count, 0u);

  // The store works on meanwhile; the removal takes only what was set aside.
  const _ko_store_data r = indexRecord(1, 5, "b");
  ASSERT_EQ(store.storeFinger("bob", &r), COS_OK);
  ASSERT_EQ(store.removeSetAside(), COS_OK);
  EXPECT_EQ(entries(real), std::set<std::string>{"bob"});
  EXPECT_EQ(readBytes(userDir("bob") / "0"), recordBytes(r));
}

// What the reset's removal meets in its trash besides files and
// directories: links (to a directory, to a file, dangling) and fifos are
// unlinked, never followed or opened; their targets stay whole.
TEST_F(FingerStorageTest, TheResetsRemovalUnlinksLinksAndFifosWithoutFollowingThem) {
  fingerStorage store(m_root.string());
  fs::create_directories(m_top / "outside" / "dir");
  writeBytes(m_top / "outside" / "keep", "precious");
  writeBytes(m_top / "outside" / "dir" / "keep", "precious too");
  putThumbAndIndex("amy");
  fs::create_directory_symlink(m_top / "outside" / "dir", userDir("amy") / "dir");
  fs::create_symlink(m_top / "outside" / "keep", userDir("amy") / "1");
  fs::create_symlink(m_top / "nowhere", userDir("amy") / "dangling");
  ASSERT_EQ(mkfifo((userDir("amy") / "fifo").c_str(), 0600), 0);
  fs::create_directories(userDir("amy") / "sub");
  ASSERT_EQ(mkfifo((userDir("amy") / "sub" / "fifo").c_str(), 0600), 0);
  fs::create_directory_symlink(m_top / "outside", userDir("bob"));  // a link in a user's place
  ASSERT_EQ(mkfifo((m_root / ".pipe").c_str(), 0600), 0);
  const auto outside = snapshot(m_top / "outside");

  ASSERT_EQ(store.deleteAllFingers(), COS_OK);
  EXPECT_FALSE(fs::exists(m_root));
  EXPECT_EQ(entries(m_top / "etc"), std::set<std::string>{});
  EXPECT_TRUE(snapshot(m_top / "outside") == outside) << "a link was followed";
  EXPECT_FALSE(store.hasSetAside());
}

// A reset answers for the set it made: what an earlier reset left and
// cannot be removed (a tree nested deeper than the removal descends) stays,
// and the next reset still answers 0; what cannot be removed of its own set
// makes its answer UNKOWN. The removal without a set of its own (at start)
// answers UNKOWN while such a leftover stays.
TEST_F(FingerStorageTest, AResetAnswersForItsOwnSetAlone) {
  fingerStorage store(m_root.string());
  const fs::path trash = m_top / "etc" / ".storage.reset";
  putThumbAndIndex("amy");
  deepTree(userDir("amy"), 40);
  fingerStoreSet set;
  ASSERT_EQ(store.setAsideAllFingers(&set), COS_OK);
  EXPECT_EQ(set.trash, trash.string());
  EXPECT_EQ(set.name, "1");
  EXPECT_EQ(store.removeSetAside(nullptr, &set), COS_ERR_UNKOWN);
  EXPECT_EQ(entries(trash / "1"), std::set<std::string>{"amy"});
  EXPECT_EQ(entries(trash / "1" / "amy"), std::set<std::string>{"d"});

  // The next resets: their own sets go whole, the leftover stays.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    putThumbAndIndex("bob");
    EXPECT_EQ(store.deleteAllFingers(), COS_OK);
    EXPECT_FALSE(fs::exists(m_root));
    EXPECT_EQ(entries(trash), std::set<std::string>{"1"});
  }
  EXPECT_TRUE(store.hasSetAside());
  EXPECT_EQ(store.removeSetAside(), COS_ERR_UNKOWN);

  // Once it can go, the next removal takes it.
  fs::remove_all(trash / "1" / "amy" / "d");
  EXPECT_EQ(store.removeSetAside(), COS_OK);
  EXPECT_FALSE(fs::exists(trash));
  EXPECT_FALSE(store.hasSetAside());
}

// The trash's names held by something that is not the store's trash, beside
// the root and in it: a reset sets the store aside under the next name and
// removes it, and the entry is neither followed, entered, moved nor
// removed; a root holding one is not renamed aside but emptied entry by
// entry. The removal at start passes it by and answers 0.
TEST_F(FingerStorageTest, TheResetPassesByWhatElseHoldsATrashName) {
  fingerStorage store(m_root.string());
  const fs::path etc = m_top / "etc";
  fs::create_directories(m_top / "outside");
  writeBytes(m_top / "outside" / "keep", "precious");
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } kinds[] = {
      {"a directory with entries",
       [](const fs::path& p) {
         fs::create_directories(p / "1");
         writeBytes(p / "keep", "x");
       }},
      {"a directory with a numbered file", [](const fs::path& p) {
         fs::create_directories(p);
         writeBytes(p / "1", "x");
       }},
      // Directories alone, but none under a set's number.
      {"a directory holding directories",
       [](const fs::path& p) {
         fs::create_directories(p / "photos" / "2020");
         fs::create_directories(p / "notes");
         writeBytes(p / "photos" / "2020" / "keep", "x");
       }},
      {"a file", [](const fs::path& p) { writeBytes(p, "x"); }},
      {"a symbolic link", [&](const fs::path& p) { fs::create_directory_symlink(m_top / "outside", p); }},
      {"a fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  for (bool inRoot : {false, true}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(kind.what) + (inRoot ? " in the root" : " beside the root"));
      fs::remove_all(etc);
      putThumbAndIndex("amy");
      const fs::path held = (inRoot ? m_root : etc) / ".storage.reset";
      kind.make(held);
      const auto before = snapshot(held.parent_path());
      const auto outside = snapshot(m_top / "outside");
      fingerStoreSet set;
      ASSERT_EQ(store.setAsideAllFingers(&set), COS_OK);
      EXPECT_EQ(set.trash, ((inRoot ? m_root : etc) / ".storage.reset.1").string());
      uint64_t count = 7;
      ASSERT_EQ(store.readFingers("amy", nullptr, &count), COS_OK);
      EXPECT_EQ(count, 0u);
      EXPECT_TRUE(store.hasSetAside());
      ASSERT_EQ(store.removeSetAside(nullptr, &set), COS_OK);
      ASSERT_EQ(store.removeSetAside(), COS_OK);
      EXPECT_TRUE(store.hasSetAside());
      // Only the entry remains: no trash of the store, no record.
      auto after = snapshot(held.parent_path());
      for (auto it = before.begin(); it != before.end(); ++it)
        if (it->first.find(held.string()) == 0) {
          EXPECT_EQ(after[it->first], it->second) << it->first;
        }
      EXPECT_EQ(entries(held.parent_path()), std::set<std::string>{".storage.reset"});
      EXPECT_TRUE(snapshot(m_top / "outside") == outside) << "a link was followed";
    }
  }
}

// A store root without a name of its own (a path ending in "." or "..", as
// "/" is) names some directory that holds other things: the reset's calls
// refuse it and touch nothing, the trash name they would use included.
TEST_F(FingerStorageTest, ARootWithoutANameIsNeverReset) {
  putThumbAndIndex("amy");
  fs::create_directories(m_top / ".store.reset" / "1");
  writeBytes(m_top / ".store.reset" / "1" / "keep", "x");
  fs::create_directories(m_root / ".store.reset" / "1");
  writeBytes(m_root / ".store.reset" / "1" / "keep", "x");
  const auto before = snapshot(m_top);
  for (const fs::path& root : {m_top / "etc" / "..", m_root / ".", m_root / "amy" / ".." / ".."}) {
    SCOPED_TRACE(root.string());
    for (const std::string& form : {root.string(), root.string() + "/"}) {
      fingerStorage store(form);
      fingerStoreSet set;
      EXPECT_EQ(store.setAsideAllFingers(&set), COS_ERR_ARGUMENTBAD);
      EXPECT_TRUE(set.trash.empty());
      EXPECT_EQ(store.removeSetAside(), COS_ERR_ARGUMENTBAD);
      EXPECT_EQ(store.deleteAllFingers(), COS_ERR_ARGUMENTBAD);
      EXPECT_FALSE(store.hasSetAside());
    }
  }
  EXPECT_TRUE(snapshot(m_top) == before) << "a nameless root was reset";
}

}  // namespace
