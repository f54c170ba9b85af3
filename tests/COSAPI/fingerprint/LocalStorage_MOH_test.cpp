#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "LocalStorage_MOH.h"
#include "MOHDecisionData.h"
#include "MOHStorePaths.h"
#include "ScopedNoAccessOverride.h"
#include "StoreTestFiles.h"

namespace fs = std::filesystem;

namespace {

using namespace storetest;

const Bytes kStoreKey = hexBytes("3fa81d6c09e2b75d4c1f08a3e69b2d70");
const Bytes kStoreIv = hexBytes("c6d90e3b71a5f24809d7e1c3b85a6f14");

void putLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void putLe64(Bytes& b, size_t at, uint64_t v) {
  putLe32(b, at, static_cast<uint32_t>(v));
  putLe32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

/* A plain record image built by hand from the file layout. */
Bytes plainRecord(uint32_t type, const std::string& name, const Bytes& tpl) {
  Bytes r(292 + tpl.size(), 0);
  putLe32(r, 0, type);
  putLe32(r, 216, static_cast<uint32_t>(name.size()));
  std::memcpy(r.data() + 220, name.data(), name.size());
  putLe64(r, 284, tpl.size());
  std::copy(tpl.begin(), tpl.end(), r.begin() + 292);
  return r;
}

/* The type-2 file of a plain image, enciphered independently. */
Bytes type2File(const Bytes& plain, const Bytes& key = kStoreKey, const Bytes& iv = kStoreIv) {
  Bytes body(plain.begin() + 4, plain.end());
  Bytes file = {2, 0, 0, 0};
  Bytes enc = sm4cbc(key, iv, body, true);
  file.insert(file.end(), enc.begin(), enc.end());
  return file;
}

/* A record's plain image. */
Bytes bytesOf(const MOHRecord* r) { return Bytes(r->bytes().begin(), r->bytes().end()); }

struct RecordDeleter {
  void operator()(MOHRecord* r) const { LocalStorage_MOH::freeMOHRecord(r); }
};
using RecordPtr = std::unique_ptr<MOHRecord, RecordDeleter>;

RecordPtr makeRecord(const Bytes& tpl, const std::string& name = "") {
  MOHRecord* r = nullptr;
  EXPECT_EQ(LocalStorage_MOH::initMOHRecord(tpl.data(), tpl.size(), &r), 0u);
  if (r != nullptr) {
    EXPECT_EQ(r->setName(reinterpret_cast<const unsigned char*>(name.data()), name.size()), 0u);
  }
  return RecordPtr(r);
}

/* Every test keeps its stores under a fresh directory (the store prefix) and
 * uses a template key file that does not exist (the built-in key). */
class MOHStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    top_ = makeTempDir("moh_test");
    ASSERT_FALSE(top_.empty());
    ASSERT_EQ(MOHStorePaths::setPrefix(top_.c_str()), 0u);
    ASSERT_EQ(LocalStorage_MOH::setKeyFilePath((top_ + "/no-key-file").c_str()), 0u);
    store_ = std::make_unique<LocalStorage_MOH>(MOHStorePaths::templateRoot());
    dir_ = store_->getDirPath();
    oldUmask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldUmask_);
    MOHStorePaths::setPrefix(nullptr);
    LocalStorage_MOH::setKeyFilePath(nullptr);
    std::error_code ec;
    fs::remove_all(top_, ec);
  }
  std::string file(unsigned long index) const {
    char name[16];
    std::snprintf(name, sizeof(name), "%08lu", index);
    return dir_ + name;
  }
  void store(unsigned long index, const Bytes& tpl, const std::string& name = "") {
    RecordPtr r = makeRecord(tpl, name);
    ASSERT_EQ(store_->writeRecord(index, r.get()), 0u);
  }

  std::string top_;
  std::string dir_;
  std::unique_ptr<LocalStorage_MOH> store_;
  mode_t oldUmask_ = 022;
};

TEST_F(MOHStoreTest, Type2RecordFileIsTheEncipheredImage) {
  EXPECT_EQ(dir_, top_ + "/etc/kofingers/");
  const Bytes tpl = pattern(1000);
  store(3, tpl, "thumb");

  const Bytes onDisk = slurp(file(3));
  ASSERT_EQ(onDisk.size(), 1300u);
  EXPECT_EQ(Bytes(onDisk.begin(), onDisk.begin() + 4), (Bytes{2, 0, 0, 0}));
  const Bytes plain = sm4cbc(kStoreKey, kStoreIv, Bytes(onDisk.begin() + 4, onDisk.end()), false);
  ASSERT_EQ(plain.size(), 1288u);
  const Bytes expected = plainRecord(2, "thumb", tpl);
  EXPECT_EQ(plain, Bytes(expected.begin() + 4, expected.end()));

  MOHRecord* back = nullptr;
  ASSERT_EQ(store_->readRecord(3ul, &back), 0u);
  RecordPtr owned(back);
  EXPECT_EQ(back->type(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->name()), back->nameLength()), "thumb");
  EXPECT_EQ(back->templateLength(), 1000u);
  EXPECT_EQ(Bytes(back->templateData(), back->templateData() + 1000), tpl);
  EXPECT_EQ(bytesOf(back), expected);

  // The record form reads the same file; copyMOHRecord keeps the header.
  _COSAPI_FPRecord idx = {COSAPI_FP_INDEX, 3, 0};
  MOHRecord* viaRecord = nullptr;
  ASSERT_EQ(store_->readRecord(&idx, &viaRecord), 0u);
  RecordPtr owned2(viaRecord);
  EXPECT_EQ(bytesOf(viaRecord), expected);
  const Bytes newTpl = pattern(20, 9);
  MOHRecord* copy = nullptr;
  ASSERT_EQ(LocalStorage_MOH::copyMOHRecord(back, newTpl.data(), newTpl.size(), &copy), 0u);
  RecordPtr owned3(copy);
  EXPECT_EQ(bytesOf(copy), plainRecord(2, "thumb", newTpl));
}

TEST_F(MOHStoreTest, PlainRecordFilesAreReadAsTheyAre) {
  ASSERT_EQ(LocalStorage::mkdirs(dir_.c_str()), 0u);
  const Bytes image = plainRecord(0, "plain", pattern(40, 2));
  spit(file(8), image);
  MOHRecord* r = nullptr;
  ASSERT_EQ(store_->readRecord(8ul, &r), 0u);
  RecordPtr owned(r);
  EXPECT_EQ(bytesOf(r), image);

  // Written back as type 0, the file is the plain image again.
  ASSERT_EQ(store_->writeRecord(9ul, r), 0u);
  EXPECT_EQ(slurp(file(9)), image);
}

TEST_F(MOHStoreTest, DamagedRecordFilesAreRefused) {
  ASSERT_EQ(LocalStorage::mkdirs(dir_.c_str()), 0u);
  Bytes tooLong = plainRecord(0, "x", pattern(10));
  putLe64(tooLong, 284, 11);
  Bytes longName = plainRecord(0, "x", pattern(10));
  putLe32(longName, 216, 65);
  Bytes badBody = type2File(plainRecord(2, "x", pattern(10)));
  badBody.pop_back();
  struct {
    const char* what;
    Bytes content;
    uint32_t code;
  } cases[] = {
      {"291 bytes", Bytes(291, 0), COS_ERR_IN_DATA_INVALID},
      {"291 bytes once deciphered", type2File(Bytes(291, 0)), COS_ERR_IN_DATA_INVALID},
      {"template length past the end", tooLong, COS_ERR_IN_DATA_INVALID},
      {"template length past the end, enciphered", type2File(tooLong), COS_ERR_IN_DATA_INVALID},
      {"name length 65", longName, COS_ERR_IN_DATA_INVALID},
      {"three bytes", Bytes{2, 0, 0}, COS_ERR_IN_DATA_INVALID},
      {"body not a multiple of 16", badBody, COS_ERR_CRYPTO_FAIL},
      {"template one byte longer than the algorithm's largest",
       type2File(plainRecord(2, "x", pattern(LocalStorage_MOH::kMaxTemplateLength + 1))), COS_ERR_IN_DATA_INVALID},
      {"file one byte larger than the largest record",
       plainRecord(0, "x", pattern(LocalStorage_MOH::kMaxRecordFileSize + 1 - 292)), COS_ERR_IN_DATA_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit(file(1), c.content);
    MOHRecord* r = nullptr;
    EXPECT_EQ(store_->readRecord(1ul, &r), c.code);
    EXPECT_EQ(r, nullptr);

    // A listing that needs the record's name stops with the same code.
    unsigned char name[64];
    _COSAPI_FPRecord items[2] = {{COSAPI_FP_DATA, reinterpret_cast<uintptr_t>(name), sizeof(name)},
                                 {COSAPI_FP_DATA, reinterpret_cast<uintptr_t>(name), sizeof(name)}};
    unsigned long count = 2;
    EXPECT_EQ(store_->getRecordList(items, &count), c.code);
    EXPECT_EQ(count, 2u);
  }
}

TEST_F(MOHStoreTest, NamesAndListing) {
  // Names: fixed width, only 8 digits count.
  char path[LocalStorage::kPathMax];
  unsigned long len = sizeof(path);
  ASSERT_EQ(store_->getRecordFilePath(42ul, path, &len), 0u);
  EXPECT_EQ(std::string(path), dir_ + "00000042");
  EXPECT_EQ(len, dir_.size() + 9);
  unsigned long small = dir_.size() + 8;
  EXPECT_EQ(store_->getRecordFilePath(42ul, path, &small), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, dir_.size() + 8);
  unsigned long query = 0;
  EXPECT_EQ(store_->getRecordFilePath(42ul, nullptr, &query), 0u);
  EXPECT_EQ(query, dir_.size() + 9);
  _COSAPI_FPRecord dataRec = {COSAPI_FP_DATA, 42, 0};
  EXPECT_EQ(store_->getRecordFilePath(&dataRec, path, &len), COS_ERR_ARGUMENTBAD);

  // A missing directory lists nothing, and so does an empty one (a reset
  // killed before it removed the directory leaves one).
  unsigned long count = 5;
  _COSAPI_FPRecord items[4] = {};
  EXPECT_EQ(store_->getRecordList(items, &count), 0u);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(LocalStorage::mkdirs(dir_.c_str()), 0u);
  count = 4;
  EXPECT_EQ(store_->getRecordList(items, &count), 0u);
  EXPECT_EQ(count, 0u);

  for (unsigned long i : {7ul, 2ul, 11ul}) store(i, pattern(30, static_cast<unsigned>(i)), "f" + std::to_string(i));
  for (const char* foreign : {"0000042", "000000042", "0000004x"}) spit(dir_ + foreign, pattern(300));
  for (const char* name : {"0000042", "000000042", "0000004x", "00000042"}) {
    EXPECT_EQ(LocalStorage_MOH::checkRecordFileName(name), std::strlen(name) == 8 && name[7] != 'x'
                                                               ? 0u
                                                               : COS_ERR_IN_DATA_INVALID)
        << name;
  }

  count = 0;
  EXPECT_EQ(store_->getRecordList(nullptr, &count), 0u);
  EXPECT_EQ(count, 3u);
  count = 2;
  EXPECT_EQ(store_->getRecordList(items, &count), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);

  count = 4;
  ASSERT_EQ(store_->getRecordList(items, &count), 0u);
  ASSERT_EQ(count, 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].kind, COSAPI_FP_INDEX);
    EXPECT_EQ(items[i].value, (std::vector<uint64_t>{2, 7, 11})[i]);
  }

  // Items preset to kind 2 receive the stored names, in index order.
  unsigned char names[3][64];
  _COSAPI_FPRecord named[3];
  for (size_t i = 0; i < 3; ++i) named[i] = {COSAPI_FP_DATA, reinterpret_cast<uintptr_t>(names[i]), 64};
  count = 3;
  ASSERT_EQ(store_->getRecordList(named, &count), 0u);
  for (size_t i = 0; i < 3; ++i) {
    auto* buf = reinterpret_cast<const char*>(static_cast<uintptr_t>(named[i].value));
    EXPECT_EQ(std::string(buf, named[i].length), (std::vector<std::string>{"f2", "f7", "f11"})[i]);
  }
  // A name that does not fit its item's buffer, or no buffer at all.
  for (uint64_t capacity : {uint64_t{1}, uint64_t{0}}) {
    for (size_t i = 0; i < 3; ++i) named[i] = {COSAPI_FP_DATA, reinterpret_cast<uintptr_t>(names[i]), capacity};
    if (capacity == 0) named[0].value = 0;
    count = 3;
    EXPECT_EQ(store_->getRecordList(named, &count), COS_ERR_BUFFER_TOO_SMALL) << capacity;
  }

  // Indexes that no 8-digit name can carry.
  RecordPtr r = makeRecord(pattern(4));
  MOHRecord* out = nullptr;
  _COSAPI_FPRecord big = {COSAPI_FP_INDEX, 100000000ull, 0};
  EXPECT_EQ(store_->getRecordFilePath(100000000ul, path, &len), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store_->writeRecord(100000000ul, r.get()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store_->readRecord(100000000ul, &out), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(store_->removeRecord(&big), COS_ERR_ARGUMENTBAD);
  ASSERT_EQ(store_->getRecordFilePath(99999999ul, path, &len), 0u);
  EXPECT_EQ(std::string(path), dir_ + "99999999");
}

// The bound of a record file follows from the largest template the
// algorithm hands out: such a record is written and read back, one with a
// longer template is not written.
TEST_F(MOHStoreTest, TheLargestTemplateFitsTheRecordFileBound) {
  EXPECT_EQ(LocalStorage_MOH::kMaxTemplateLength, 0x46005u);
  EXPECT_EQ(LocalStorage_MOH::kMaxRecordFileSize, 287028u);
  const Bytes largest = pattern(LocalStorage_MOH::kMaxTemplateLength, 5);
  store(2, largest, "big");
  EXPECT_EQ(fs::file_size(file(2)), LocalStorage_MOH::kMaxRecordFileSize);
  MOHRecord* r = nullptr;
  ASSERT_EQ(store_->readRecord(2ul, &r), 0u);
  RecordPtr owned(r);
  EXPECT_EQ(Bytes(r->templateData(), r->templateData() + r->templateLength()), largest);

  RecordPtr longer = makeRecord(pattern(LocalStorage_MOH::kMaxTemplateLength + 1));
  EXPECT_EQ(store_->writeRecord(3ul, longer.get()), COS_ERR_ARGUMENTBAD);
  longer->setType(0);
  EXPECT_EQ(store_->writeRecord(3ul, longer.get()), COS_ERR_ARGUMENTBAD);
  EXPECT_FALSE(fs::exists(file(3)));
}

// Record files that are no plain regular files of a sound size are refused
// without being read: a link (to another user's record, say) is not
// followed, a fifo is not waited on, and a 1 GiB file (sparse here) is
// refused before any of it is read or deciphered. Listing names stops at
// them as at any record that cannot be read; the link's target stays
// readable.
TEST_F(MOHStoreTest, LinkedAndOversizedRecordFilesAreRefusedUnread) {
  store(2, pattern(100, 2), "other");
  const auto sparse = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const unsigned char type2[4] = {2, 0, 0, 0};
    EXPECT_EQ(::write(fd, type2, sizeof type2), 4);
    EXPECT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
  };
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    uint32_t code;
  } cases[] = {
      {"a link to another record", [](const std::string& p) { fs::create_symlink("00000002", p); },
       COS_ERR_FILE_NOT_FOUND},
      {"a link by its absolute path", [&](const std::string& p) { fs::create_symlink(file(2), p); },
       COS_ERR_FILE_NOT_FOUND},
      {"a fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, COS_ERR_FILE_NOT_FOUND},
      {"1 GiB", sparse, COS_ERR_IN_DATA_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file(1));
    c.make(file(1));
    MOHRecord* r = nullptr;
    EXPECT_EQ(store_->readRecord(1ul, &r), c.code);
    const _COSAPI_FPRecord one = {COSAPI_FP_INDEX, 1, 0};
    EXPECT_EQ(store_->readRecord(&one, &r), c.code);
    EXPECT_EQ(r, nullptr);

    unsigned char name[2][64];
    _COSAPI_FPRecord items[2] = {{COSAPI_FP_DATA, reinterpret_cast<uintptr_t>(name[0]), 64},
                                 {COSAPI_FP_DATA, reinterpret_cast<uintptr_t>(name[1]), 64}};
    unsigned long count = 2;
    EXPECT_EQ(store_->getRecordList(items, &count), c.code);
  }
  fs::remove(file(1));
  MOHRecord* r = nullptr;
  ASSERT_EQ(store_->readRecord(2ul, &r), 0u);
  RecordPtr owned(r);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->name()), r->nameLength()), "other");
}

// A write killed before its rename leaves its temporary file in the store;
// the next listing removes it and every other leftover of a killed writer
// (one of a process that no longer runs, or one older than ten minutes), but
// no write that may be in flight (this process's or a running one's, fresh),
// and nothing that is not a regular file of a record's temporary name (links
// are not followed).
TEST_F(MOHStoreTest, ListingRemovesLeftoverTemporariesOfKilledWrites) {
  store(1, pattern(100, 1));
  const Bytes before = slurp(file(1));
  RecordPtr large = makeRecord(pattern(200000, 2));
  const pid_t writer = ::fork();
  if (writer == 0) {
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    struct rlimit fsize = {64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    store_->writeRecord(1ul, large.get());  // killed by SIGXFSZ halfway
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(slurp(file(1)), before);
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string killed = ".00000001.tmp." + std::to_string(writer) + ".";
  std::vector<std::string> now = entries();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].rfind(killed, 0), 0u) << now[0];
  EXPECT_EQ(now[0].size(), killed.size() + 6) << now[0];

  const std::string self = std::to_string(::getpid());
  const auto age = [&](const std::string& name) {
    const struct timespec times[2] = {{::time(nullptr) - 11 * 60, 0}, {::time(nullptr) - 11 * 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  const std::vector<std::string> gone = {".00000003.tmp." + self + ".Old123", ".00000004.Old456",
                                         ".00000008.tmp.1.Old789"};  // init's, old
  const std::vector<std::string> kept = {
      ".00000002.tmp." + self + ".InFlt1",  // this process's, fresh: a write in flight
      ".00000008.tmp.1.InFlt2",             // init's (it runs), fresh
      ".00000005.New789",                   // the earlier form, fresh
      ".00000006.tmp.1.Link01",             // a link (to a file outside the store)
      ".00000006.tmp.1.Dir001",             // a directory
      ".0000007.tmp.1.abcdef", ".00000007.tmp.1.abcdefg", ".00000007.tmp.x.abcdef", ".00000007.tmp.0.abcdef",
      ".00000007.tmp..abcdef", "00000007.tmp.1.abcdef", ".notes.tmp.1.abcdef", "notes"};
  const std::string outside = top_ + "/outside";
  spit(outside, pattern(10));
  for (const auto& name : gone) spit(dir_ + name, pattern(10));
  for (const auto& name : kept) {
    if (name.find("Link") != std::string::npos) {
      fs::create_symlink(outside, dir_ + name);
    } else if (name.find("Dir") != std::string::npos) {
      fs::create_directory(dir_ + name);
    } else {
      spit(dir_ + name, pattern(10));
    }
    age(name);
  }
  for (const auto& name : gone) age(name);
  fs::last_write_time(dir_ + ".00000002.tmp." + self + ".InFlt1", fs::file_time_type::clock::now());
  fs::last_write_time(dir_ + ".00000008.tmp.1.InFlt2", fs::file_time_type::clock::now());
  fs::last_write_time(dir_ + ".00000005.New789", fs::file_time_type::clock::now());

  unsigned long count = 0;
  ASSERT_EQ(store_->getRecordList(nullptr, &count), 0u);
  EXPECT_EQ(count, 1u);
  std::vector<std::string> expected = kept;
  expected.push_back("00000001");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(slurp(outside), pattern(10));
  EXPECT_EQ(slurp(file(1)), before);
}

// Only a store that does not exist lists as empty. One that exists but
// cannot be listed (no read permission, for a thread without the permission
// override) is an error, never "no records"; removing a record from it does
// not take it for empty and remove it whole. A record file that cannot be
// read this time is UNKOWN: neither missing nor damaged. So is every record
// of a store that cannot even be examined (its lstat fails: no search
// permission on the way here, an I/O error elsewhere), and nothing is
// written or removed through it.
TEST_F(MOHStoreTest, AStoreThatCannotBeReadIsAnErrorNeverEmpty) {
  store(1, pattern(100, 1));
  store(2, pattern(100, 2));
  ASSERT_EQ(::chmod(file(2).c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0300), 0);  // entries can go, the listing cannot be read
  {
    ScopedNoAccessOverride unreadable;
    ASSERT_TRUE(unreadable.active());
    MOHRecord* r = nullptr;
    EXPECT_EQ(store_->readRecord(2ul, &r), COS_ERR_UNKOWN);
    EXPECT_EQ(r, nullptr);
    unsigned long count = 7;
    EXPECT_EQ(store_->getRecordList(nullptr, &count), COS_ERR_FILE_NOT_FOUND);
    _COSAPI_FPRecord items[4] = {};
    count = 4;
    EXPECT_EQ(store_->getRecordList(items, &count), COS_ERR_FILE_NOT_FOUND);
    const _COSAPI_FPRecord one = {COSAPI_FP_INDEX, 1, 0};
    EXPECT_EQ(store_->removeRecord(&one), COS_ERR_FILE_NOT_FOUND);
  }
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  EXPECT_FALSE(fs::exists(file(1)));
  EXPECT_TRUE(fs::exists(file(2)));
  unsigned long count = 0;
  ASSERT_EQ(store_->getRecordList(nullptr, &count), 0u);
  EXPECT_EQ(count, 1u);

  ASSERT_EQ(::chmod(file(2).c_str(), 0600), 0);
  const Bytes kept = slurp(file(2));
  const std::string parent = fs::path(dir_).parent_path().parent_path().string();
  ASSERT_EQ(::chmod(parent.c_str(), 0600), 0);
  {
    ScopedNoAccessOverride blind;
    ASSERT_TRUE(blind.active());
    MOHRecord* r = nullptr;
    const _COSAPI_FPRecord two = {COSAPI_FP_INDEX, 2, 0};
    EXPECT_EQ(store_->readRecord(2ul, &r), COS_ERR_UNKOWN);
    EXPECT_EQ(store_->readRecord(&two, &r), COS_ERR_UNKOWN);
    EXPECT_EQ(r, nullptr);
    count = 7;
    EXPECT_EQ(store_->getRecordList(nullptr, &count), COS_ERR_FILE_NOT_FOUND);
    RecordPtr other = makeRecord(pattern(10));
    EXPECT_EQ(store_->writeRecord(2ul, other.get()), COS_ERR_UNKOWN);
    EXPECT_EQ(store_->writeRecord(&two, other.get()), COS_ERR_UNKOWN);
    EXPECT_EQ(store_->removeRecord(&two), COS_ERR_UNKOWN);
  }
  ASSERT_EQ(::chmod(parent.c_str(), 0700), 0);
  EXPECT_EQ(slurp(file(2)), kept);

  // The algorithm's decision data: a file that cannot be read is no missing
  // file (whose 64 zero bytes the next enrolment would write over it).
  std::string dir;
  ASSERT_EQ(MOHDecisionData::sensorDirectory("ZI528", dir), 0u);
  const Bytes learned = pattern(64, 3);
  ASSERT_EQ(MOHDecisionData::write_decision_data(dir, learned.data(), learned.size()), 0u);
  ASSERT_EQ(::chmod((dir + "dec_data.bin").c_str(), 0), 0);
  unsigned char* data = reinterpret_cast<unsigned char*>(1);
  unsigned long len = 0;
  {
    ScopedNoAccessOverride unreadable;
    EXPECT_EQ(MOHDecisionData::read_decision_data(dir, &data, &len), COS_ERR_UNKOWN);
  }
  EXPECT_EQ(data, nullptr);
}

TEST_F(MOHStoreTest, CompareIndexIsThreeWayOver64Bits) {
  _COSAPI_FPRecord a = {COSAPI_FP_INDEX, 0x100000000ull, 0};
  _COSAPI_FPRecord b = {COSAPI_FP_INDEX, 1, 0};
  EXPECT_GT(LocalStorage_MOH::compare_index(&a, &b), 0);
  EXPECT_LT(LocalStorage_MOH::compare_index(&b, &a), 0);
  EXPECT_EQ(LocalStorage_MOH::compare_index(&a, &a), 0);
}

// Every entry below `root` (links are not followed) with what it is: a
// file's bytes, a link's target, "directory" or "other".
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string path = it->path().string();
    const std::string relative = path.substr(root.size() + 1);
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out[relative] = "link to " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(st)) {
      const Bytes b = slurp(path);
      out[relative] = "file " + std::string(b.begin(), b.end());
    } else {
      out[relative] = fs::is_directory(st) ? "directory" : "other";
    }
  }
  return out;
}

// Removing the last record removes only what the store wrote: the record
// file and the leftovers of killed writes (by the listing's rule), then the
// directory when nothing else is left in it. Whatever is not the store's
// own stays as it was, and the directory with it: a file system's
// lost+found with what it holds, a file of another name, a link (never
// followed), a fifo, a directory at a record's name, the fresh temporary of
// a write that may be in flight. The next write makes a removed directory
// again, private whatever the umask, and writes into one that stayed.
TEST_F(MOHStoreTest, RemovingTheLastRecordRemovesOnlyWhatTheStoreWrote) {
  const std::string root = dir_.substr(0, dir_.size() - 1);
  const std::string outside = top_ + "/outside";
  spit(outside, pattern(10, 9));
  const std::string inFlight = ".00000002.tmp." + std::to_string(::getpid()) + ".InFlt1";
  const auto aged = [&](const std::string& name) {
    spit(dir_ + name, pattern(10, 5));
    const struct timespec times[2] = {{::time(nullptr) - 11 * 60, 0}, {::time(nullptr) - 11 * 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + name).c_str(), times, 0), 0) << name;
  };
  const struct {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> kept;  // the entries left in the store
  } cases[] = {
      {"nothing else", [] {}, {}},
      {"lost+found holding a file",
       [&] {
         fs::create_directories(dir_ + "lost+found/#12");
         spit(dir_ + "lost+found/#12/file", pattern(7, 3));
       },
       {"lost+found"}},
      {"a file of another name", [&] { spit(dir_ + "admin-notes.txt", pattern(7, 4)); }, {"admin-notes.txt"}},
      {"leftovers of killed writes",
       [&] {
         aged(".00000002.tmp.1.Old123");
         aged(".00000003.Old456");
       },
       {}},
      {"a write that may be in flight", [&] { spit(dir_ + inFlight, pattern(10, 6)); }, {inFlight}},
      {"a link", [&] { fs::create_symlink(outside, dir_ + "link"); }, {"link"}},
      {"a fifo", [&] { ASSERT_EQ(::mkfifo((dir_ + "fifo").c_str(), 0600), 0); }, {"fifo"}},
      {"a directory at a record's name", [&] { fs::create_directory(dir_ + "00000009"); }, {"00000009"}},
  };
  const _COSAPI_FPRecord one = {COSAPI_FP_INDEX, 1, 0};
  const _COSAPI_FPRecord two = {COSAPI_FP_INDEX, 2, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(root, ec);
    store(1, pattern(10, 1));
    store(2, pattern(10, 2));
    c.make();
    std::map<std::string, std::string> foreign = treeOf(root);
    for (auto it = foreign.begin(); it != foreign.end();) {
      const std::string top = it->first.substr(0, it->first.find('/'));
      it = std::find(c.kept.begin(), c.kept.end(), top) == c.kept.end() ? foreign.erase(it) : std::next(it);
    }

    ASSERT_EQ(store_->removeRecord(&one), 0u);
    EXPECT_TRUE(fs::exists(file(2)));
    EXPECT_EQ(store_->removeRecord(&one), 0u);  // already gone
    EXPECT_EQ(store_->removeRecord(&two), 0u);
    EXPECT_EQ(fs::exists(fs::symlink_status(root)), !c.kept.empty());
    EXPECT_EQ(treeOf(root), foreign);
    EXPECT_EQ(slurp(outside), pattern(10, 9));

    ::umask(0);
    store(5, pattern(10, 5));
    ::umask(022);
    if (c.kept.empty()) {
      EXPECT_EQ(modeOf(dir_), 0700u);
    }
    EXPECT_EQ(modeOf(file(5)), 0600u);
    MOHRecord* back = nullptr;
    ASSERT_EQ(store_->readRecord(5ul, &back), 0u);
    EXPECT_EQ(bytesOf(back), bytesOf(makeRecord(pattern(10, 5)).get()));
    LocalStorage_MOH::freeMOHRecord(back);
  }
}

// An absent store lists as an empty one (no records, code 0), but its
// presence check tells the two apart: absent before the first write and
// after the last record's removal, present as a directory (empty or not),
// refused for a link or a file in its place, and a failure of this time when
// it cannot be examined; nothing is made or removed by the check.
TEST_F(MOHStoreTest, PresenceTellsAnAbsentStoreFromAnEmptyOne) {
  const std::string root = dir_.substr(0, dir_.size() - 1);
  const std::string parent = fs::path(root).parent_path().string();
  const _COSAPI_FPRecord three = {COSAPI_FP_INDEX, 3, 0};
  const struct {
    const char* what;
    std::function<void()> make;
    uint32_t code;
    bool present;
  } cases[] = {
      {"never written", [] {}, COS_OK, false},
      {"a record", [&] { store(3, pattern(10)); }, COS_OK, true},
      {"its last record removed", [&] { ASSERT_EQ(store_->removeRecord(&three), 0u); }, COS_OK, false},
      {"an empty directory", [&] { fs::create_directories(root); }, COS_OK, true},
      {"a symbolic link", [&] { fs::create_directory_symlink(top_, root); }, COS_ERR_PERMISSION_INVALID, false},
      {"a file", [&] { spit(root, pattern(3)); }, COS_ERR_PERMISSION_INVALID, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) != "its last record removed") {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
    c.make();
    bool present = !c.present;
    EXPECT_EQ(store_->checkPresence(&present), c.code);
    EXPECT_EQ(present, c.present);
    if (c.code == COS_OK && !c.present) {
      unsigned long count = 9;
      EXPECT_EQ(store_->getRecordList(nullptr, &count), COS_OK);
      EXPECT_EQ(count, 0u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    }
  }

  // A store that cannot be examined (no search permission on its parent) is
  // neither present nor absent.
  std::error_code ec;
  fs::remove_all(root, ec);
  store(3, pattern(10));
  ASSERT_EQ(::chmod(parent.c_str(), 0600), 0);
  {
    ScopedNoAccessOverride blind;
    ASSERT_TRUE(blind.active());
    bool present = true;
    EXPECT_EQ(store_->checkPresence(&present), COS_ERR_UNKOWN);
    EXPECT_FALSE(present);
  }
  ASSERT_EQ(::chmod(parent.c_str(), 0700), 0);
  EXPECT_TRUE(fs::exists(file(3)));
  EXPECT_EQ(store_->checkPresence(nullptr), COS_ERR_ARGUMENTBAD);
}

// A store directory replaced by a symbolic link (or by something that is no
// directory) is refused by every record operation: nothing is written, read,
// listed or removed through it, and listing does not pass it off as empty.
TEST_F(MOHStoreTest, AStoreThatIsALinkOrNoDirectoryIsRefused) {
  const std::string elsewhere = top_ + "/elsewhere/";
  fs::create_directories(elsewhere);
  spit(elsewhere + "00000001", type2File(plainRecord(2, "", pattern(40))));
  const std::string root = dir_.substr(0, dir_.size() - 1);
  fs::create_directories(fs::path(root).parent_path());
  RecordPtr r = makeRecord(pattern(10));
  const _COSAPI_FPRecord one = {COSAPI_FP_INDEX, 1, 0};
  const _COSAPI_FPRecord two = {COSAPI_FP_INDEX, 2, 0};
  for (const char* what : {"link", "file"}) {
    SCOPED_TRACE(what);
    fs::remove_all(root);
    if (std::string(what) == "link") {
      fs::create_directory_symlink(elsewhere, root);
    } else {
      spit(root, pattern(3));
    }
    MOHRecord* read = nullptr;
    EXPECT_EQ(store_->writeRecord(2ul, r.get()), COS_ERR_PERMISSION_INVALID);
    EXPECT_EQ(store_->writeRecord(&two, r.get()), COS_ERR_PERMISSION_INVALID);
    EXPECT_EQ(store_->readRecord(1ul, &read), COS_ERR_PERMISSION_INVALID);
    EXPECT_EQ(store_->readRecord(&one, &read), COS_ERR_PERMISSION_INVALID);
    EXPECT_EQ(read, nullptr);
    unsigned long count = 5;
    _COSAPI_FPRecord items[5] = {};
    EXPECT_EQ(store_->getRecordList(items, &count), COS_ERR_PERMISSION_INVALID);
    EXPECT_EQ(store_->getRecordList(nullptr, &count), COS_ERR_PERMISSION_INVALID);
    EXPECT_EQ(store_->removeRecord(&one), COS_ERR_PERMISSION_INVALID);
    EXPECT_EQ(fs::directory_iterator(elsewhere)->path().filename(), "00000001");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
  }
  // A real directory again: everything works.
  fs::remove_all(root);
  store(2, pattern(10));
  unsigned long count = 0;
  EXPECT_EQ(store_->getRecordList(nullptr, &count), 0u);
  EXPECT_EQ(count, 1u);
}

TEST_F(MOHStoreTest, AFailedWriteKeepsThePreviousRecord) {
  store(4, pattern(100, 1));
  const Bytes before = slurp(file(4));
  const Bytes large = pattern(200000, 2);
  RecordPtr r = makeRecord(large);
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit fsize = {64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    ::_exit(store_->writeRecord(4ul, r.get()) == COS_ERR_UNKOWN ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(file(4)), before);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(MOHStoreTest, TemplateKeyFile) {
  const Bytes tpl = pattern(50, 4);
  store(1, tpl);  // under the built-in key
  const Bytes oldFile = slurp(file(1));
  EXPECT_EQ(oldFile, type2File(plainRecord(2, "", tpl)));

  const std::string keyFile = top_ + "/templatestore.key";
  const Bytes key = hexBytes("00112233445566778899aabbccddeeff");
  const Bytes iv = hexBytes("0f0e0d0c0b0a09080706050403020100");
  {
    std::ofstream out(keyFile, std::ios::trunc);
    out << "# template key\nkey=00112233445566778899aabbccddeeff\niv=0f0e0d0c0b0a09080706050403020100\n";
  }
  ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
  ASSERT_EQ(LocalStorage_MOH::setKeyFilePath(keyFile.c_str()), 0u);
  store(2, tpl);
  EXPECT_EQ(slurp(file(2)), type2File(plainRecord(2, "", tpl), key, iv));
  MOHRecord* r = nullptr;
  EXPECT_EQ(store_->readRecord(1ul, &r), COS_ERR_CRYPTO_FAIL);
  EXPECT_EQ(r, nullptr);

  // A group-readable key file is refused and nothing is written.
  ASSERT_EQ(::chmod(keyFile.c_str(), 0640), 0);
  RecordPtr rec = makeRecord(pattern(7));
  EXPECT_EQ(store_->writeRecord(3ul, rec.get()), COS_ERR_PERMISSION_INVALID);
  EXPECT_FALSE(fs::exists(file(3)));
  EXPECT_EQ(store_->readRecord(2ul, &r), COS_ERR_PERMISSION_INVALID);

  // The file store's key setting is a separate one.
  EXPECT_NE(LocalStorage::getKeyFilePath(), keyFile);
  ASSERT_EQ(LocalStorage_MOH::setKeyFilePath(nullptr), 0u);
  EXPECT_EQ(LocalStorage_MOH::getKeyFilePath(), LocalStorage_MOH::kDefaultKeyFile);
}

TEST_F(MOHStoreTest, DecisionData) {
  std::string dir;
  ASSERT_EQ(MOHDecisionData::sensorDirectory("ZI528", dir), 0u);
  EXPECT_EQ(dir, top_ + "/etc/kofingeralg//ZI528/");

  unsigned char* data = nullptr;
  unsigned long len = 0;
  ASSERT_EQ(MOHDecisionData::read_decision_data(dir, &data, &len), 0u);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data, data + len), Bytes(64, 0));
  EXPECT_EQ(MOHDecisionData::free_data(&data), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(MOHDecisionData::free_data(nullptr), COS_ERR_ARGUMENTBAD);

  // The write makes the directory; the file reads back.
  const Bytes learned = pattern(64, 3);
  ASSERT_EQ(MOHDecisionData::write_decision_data(dir, learned.data(), learned.size()), 0u);
  EXPECT_EQ(slurp(dir + "dec_data.bin"), learned);
  EXPECT_EQ(modeOf(dir + "dec_data.bin"), 0600u);
  ASSERT_EQ(MOHDecisionData::read_decision_data(dir, &data, &len), 0u);
  EXPECT_EQ(Bytes(data, data + len), learned);
  MOHDecisionData::free_data(&data);

  for (size_t size : {size_t{63}, size_t{65}, size_t{0}}) {
    spit(dir + "dec_data.bin", pattern(size));
    data = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(MOHDecisionData::read_decision_data(dir, &data, &len), COS_ERR_IN_DATA_INVALID) << size;
    EXPECT_EQ(data, nullptr);
  }

  // Without a prefix the directories are the fixed ones (strings only).
  ASSERT_EQ(MOHStorePaths::setPrefix(nullptr), 0u);
  ASSERT_EQ(MOHDecisionData::sensorDirectory("ZI528", dir), 0u);
  EXPECT_EQ(dir, "/etc/kofingeralg//ZI528/");
  ASSERT_EQ(MOHDecisionData::vu520Directory(dir), 0u);
  EXPECT_EQ(dir, "/etc/kofingeralg//kofingeralg/./VU520//");
  EXPECT_EQ(MOHStorePaths::templateRoot(), "/etc/kofingers/");
  EXPECT_EQ(MOHStorePaths::imageRoot(), "/etc/kobiometric/");
}

}  // namespace
