/*
 * Tests LocalStorage_BMP's 8-bit grey BMP writer against a layout built by hand, the archive's
 * time-and-number file names, their modes and optional encipherment, and pruning of the archive
 * down to its newest thousand files. It also tests the name validator and ordering, and the rotate
 * and rescale transforms against reference arithmetic. The fixture fixes the clock and the key
 * file path in SetUp and undoes both in TearDown, so names are predictable and no later test sees
 * the overrides.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "LocalStorage_BMP.h"
#include "ScopedNoAccessOverride.h"
#include "StoreTestFiles.h"

namespace fs = std::filesystem;

namespace {

using storetest::Bytes;
using storetest::slurp;

// A repeatable pattern, (7i + 11·seed) mod 256, so any misplaced pixel shows in a byte comparison.
Bytes image(size_t w, size_t h, unsigned seed = 1) {
  Bytes b(w * h);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7u + seed * 11u);
  return b;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The store's clock during the tests; changing it changes the time prefix of the next names.
time_t g_now = 1700000000;
time_t fixedClock() { return g_now; }

class BmpStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    top_ = storetest::makeTempDir("bmp_test");
    ASSERT_FALSE(top_.empty());
    // The archive directory ends in a slash and is not created here; the store builds it on its
    // first write.
    dir_ = top_ + "/enroll/";
    store_ = std::make_unique<LocalStorage_BMP>(dir_);
    // Points the key file at a path under the temporary directory that the test never creates.
    LocalStorage::setKeyFilePath((top_ + "/no-key-file").c_str());
    g_now = 1700000000;
    LocalStorage_BMP::setClock(&fixedClock);
  }
  // The clock and key path are restored before the tree is removed; the error_code overload keeps
  // a removal failure from throwing.
  void TearDown() override {
    LocalStorage_BMP::setClock(nullptr);
    LocalStorage::setKeyFilePath(nullptr);
    std::error_code ec;
    fs::remove_all(top_, ec);
  }

  std::string top_;
  std::string dir_;
  std::unique_ptr<LocalStorage_BMP> store_;
};

/* The expected file, built by hand from the format. */
Bytes expectedBmp(uint32_t w, uint32_t h, const Bytes& pixels) {
  // Rows are padded to a multiple of four bytes: width 57 gives a stride of 60.
  const uint32_t stride = (w + 3) / 4 * 4;
  // 1078 is the 14-byte file header, the 40-byte info header and 256 four-byte palette entries.
  const uint32_t size = 1078 + h * stride;
  Bytes f;
  auto le = [&f](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  f.push_back('B');
  f.push_back('M');
  le(size, 4);
  le(0, 2);
  le(0, 2);
  le(1078, 4);
  le(40, 4);
  le(w, 4);
  le(h, 4);
  le(1, 2);
  le(8, 2);
  le(0, 4);
  le(0, 4);
  // Both resolution fields hold 19685.
  le(19685, 4);
  le(19685, 4);
  le(0, 4);
  le(0, 4);
  for (uint32_t i = 0; i < 256; ++i) {
    f.insert(f.end(), {static_cast<unsigned char>(i), static_cast<unsigned char>(i), static_cast<unsigned char>(i), 0});
  }
  // Pixel rows are written in the order given, first row first, each padded with zeros to the
  // stride.
  for (uint32_t y = 0; y < h; ++y) {
    f.insert(f.end(), pixels.begin() + y * w, pixels.begin() + (y + 1) * w);
    f.insert(f.end(), stride - w, 0);
  }
  return f;
}

TEST_F(BmpStoreTest, ImageFilesHaveTheGreyBmpLayout) {
  // Sizes traced: 57x46 is 1078 + 46·60 = 3838; 120x25 is 1078 + 25·120 = 4078; 3x2 pads to 4
  // bytes a row.
  struct {
    uint32_t w, h;
    size_t size;
  } cases[] = {{57, 46, 3838}, {120, 25, 4078}, {3, 2, 1078 + 2 * 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Bytes pixels = image(c.w, c.h);
    const std::string path = top_ + "/one.bmp";
    ASSERT_EQ(LocalStorage_BMP::writeBmpCore(path.c_str(), c.w, c.h, pixels.data()), 0u);
    const Bytes f = slurp(path);
    ASSERT_EQ(f.size(), c.size);
    // Bytes 2 to 5 hold the file size, little-endian.
    EXPECT_EQ(f[2] | f[3] << 8 | f[4] << 16 | f[5] << 24, static_cast<int>(c.size));
    EXPECT_EQ(f, expectedBmp(c.w, c.h, pixels));
  }
  const Bytes pixels = image(2, 2);
  EXPECT_EQ(LocalStorage_BMP::writeBmpCore(nullptr, 2, 2, pixels.data()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage_BMP::writeBmpCore((top_ + "/x").c_str(), 2, 2, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage_BMP::writeBmpCore((top_ + "/none/x").c_str(), 2, 2, pixels.data()),
            COS_ERR_FILE_NOT_FOUND);
  // 65536 by 65536 is 2^32 pixels, one past the 32-bit range, and is refused.
  EXPECT_EQ(LocalStorage_BMP::writeBmpCore((top_ + "/x").c_str(), 0x10000, 0x10000, pixels.data()),
            COS_ERR_ARGUMENTBAD);
}

TEST_F(BmpStoreTest, ArchiveNamesAndEncipherment) {
  const Bytes pixels = image(4, 3);
  ASSERT_EQ(store_->writeBmpEx(4, 3, pixels.data(), 0), 0u);
  ASSERT_EQ(store_->writeBmpEx(4, 3, pixels.data(), 0), 0u);
  ASSERT_EQ(store_->writeBmpWithRetString(0x8000001Fu, 4, 3, pixels.data(), 0), 0u);
  ASSERT_EQ(store_->writeBmpWithRetString(0x80000001u, 4, 3, pixels.data(), 0), 0u);
  // Within one clock second plain names take 00000 then 00001, while each name with a code suffix
  // starts at 00000 of its own; 0x8000001F names DEV_FP_NO_FINGER.
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"1700000000_00000.log", "1700000000_00001.log",
                                                  "1700000000_00000_DEV_FP_NO_FINGER.log",
                                                  "1700000000_00000_UNKOWN.log"}));
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  // The directory is made owner-only, 0700, and each file 0600.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ + "1700000000_00000.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Size query and short buffers of the naming.
  unsigned long len = 0;
  ASSERT_EQ(store_->getRecordFilePath(nullptr, &len), 0u);
  // The next name, 1700000000_00002.log, is 20 characters, plus the terminating NUL: 21.
  EXPECT_EQ(len, dir_.size() + 21);
  char out[256];
  unsigned long small = len - 1;
  EXPECT_EQ(store_->getRecordFilePath(out, &small), COS_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(store_->getRecordFilePath(out, &len), 0u);
  EXPECT_EQ(std::string(out), dir_ + "1700000000_00002.log");

  // Enciphered with the file key: decryptFile gives the BMP back.
  g_now = 1700000001;
  // With the clock one second later the running number restarts at 00000; flag 1 enciphers the
  // file.
  ASSERT_EQ(store_->writeBmpEx(4, 3, pixels.data(), 1), 0u);
  const std::string enc = dir_ + "1700000001_00000.log";
  EXPECT_NE(slurp(enc), expectedBmp(4, 3, pixels));
  // Deciphering in place, with the same path as source and destination, restores the plain BMP
  // bytes.
  ASSERT_EQ(LocalStorage::decryptFile(enc.c_str(), enc.c_str()), 0u);
  EXPECT_EQ(slurp(enc), expectedBmp(4, 3, pixels));
}

TEST_F(BmpStoreTest, CodeNamesKeepTheirSpelling) {
  struct {
    unsigned int code;
    const char* name;
  } cases[] = {{0, "OK"},
               {0x80000001u, "UNKOWN"},
               {0x80000002u, "ARGUMENTBAD"},
               {0x80000024u, "DEV_FP_GOOG_FINGER"},
               {0x80000042u, "APP_MUTLIOPEN_ERROR"},
               {0x80000060u, "DEV_FP_MULTI_FINGER"},
               {0x80000061u, "UNKOWN"},
               {0x00000001u, "UNKOWN"},
               {0xFFFFFFFFu, "UNKOWN"}};
  // Codes outside the table, 0x80000061, 1 and 0xFFFFFFFF, get the same name as 0x80000001.
  for (const auto& c : cases) EXPECT_STREQ(LocalStorage_BMP::getRetString(c.code), c.name) << std::hex << c.code;
}

TEST_F(BmpStoreTest, PruningKeepsTheNewestThousand) {
  ASSERT_EQ(LocalStorage::mkdirs(dir_.c_str()), 0u);
  // 1001 archive files, oldest first by name (time, then running number).
  for (int i = 0; i < 1001; ++i) {
    char name[64];
    // Ten files a second: file i is time 1600000000 + i/10, number i%10, so file 1000 is
    // 1600000100_00000.
    std::snprintf(name, sizeof(name), "%010d_%05d.log", 1600000000 + i / 10, i % 10);
    std::ofstream(dir_ + name) << "x";
  }
  for (const char* foreign : {"notes.txt", "short.log", "0000000000_00000.txt", "keep.log.bak"}) {
    std::ofstream(dir_ + foreign) << "x";
  }
  const Bytes pixels = image(2, 2);
  // This write makes 1002 archive files; pruning keeps the newest 1000, the new one included, and
  // drops the two oldest.
  ASSERT_EQ(store_->writeBmpEx(2, 2, pixels.data(), 0), 0u);
  const std::set<std::string> names = namesIn(dir_);
  // 1000 archive files plus the 4 foreign ones, which are never pruned because their names do not
  // fit the pattern.
  EXPECT_EQ(names.size(), 1004u);
  EXPECT_EQ(names.count("1600000000_00000.log"), 0u);
  EXPECT_EQ(names.count("1600000000_00001.log"), 0u);
  EXPECT_EQ(names.count("1600000000_00002.log"), 1u);
  EXPECT_EQ(names.count("1700000000_00000.log"), 1u);
  for (const char* foreign : {"notes.txt", "short.log", "0000000000_00000.txt", "keep.log.bak"}) {
    EXPECT_EQ(names.count(foreign), 1u) << foreign;
  }

  // Valid names are ten digits, underscore, five digits, an optional _SUFFIX, then .log.
  struct {
    const char* name;
    uint32_t code;
  } checks[] = {{"1700000000_00000.log", 0},
                {"1700000000_00000_OK.log", 0},
                {"1700000000_0000.log", COS_ERR_ARGUMENTBAD},
                {"1700000000_00000.txt", COS_ERR_ARGUMENTBAD},
                {"1700000000.00000_log", COS_ERR_ARGUMENTBAD},
                {nullptr, COS_ERR_ARGUMENTBAD}};
  for (const auto& c : checks) {
    EXPECT_EQ(LocalStorage_BMP::validateRecordFileName(c.name), c.code) << (c.name ? c.name : "null");
  }
  // Ordering is by the time in the name, then the number; true means the first path is the older.
  EXPECT_TRUE(LocalStorage_BMP::compare_file_name("/a/1600000000_00009.log", "/a/1600000001_00000.log"));
  EXPECT_FALSE(LocalStorage_BMP::compare_file_name("/a/1600000001_00000.log", "/a/1600000000_00009.log"));

  LocalStorage_BMP missing(top_ + "/missing/");
  EXPECT_EQ(missing.removeOldFiles(), COS_ERR_FILE_NOT_FOUND);

  // An archive that cannot be listed (no read permission for a thread
  // without the permission override) loses nothing: pruning what part of it
  // could be seen might remove newer images than those it did not see.
  std::ofstream(dir_ + "1500000000_00000.log") << "x";
  // Mode 0300 gives write and search permission but no read, so the directory cannot be listed.
  ASSERT_EQ(::chmod(dir_.c_str(), 0300), 0);
  {
    ScopedNoAccessOverride unreadable;
    ASSERT_TRUE(unreadable.active());
    // The listing fails, which answers COS_ERR_UNKOWN and removes nothing.
    EXPECT_EQ(store_->removeOldFiles(), COS_ERR_UNKOWN);
  }
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  // The 1004 names plus the 1500000000 file: nothing was pruned although 1001 archive files now
  // exist.
  EXPECT_EQ(namesIn(dir_).size(), 1005u);
}

TEST(BmpTransforms, RotateTransposes) {
  const Bytes src = {1, 2, 3, 4, 5, 6};  // 2 wide, 3 high
  Bytes dst(6, 0);
  ASSERT_EQ(LocalStorage_BMP::rotateBmp(2, 3, src.data(), dst.data()), 0u);
  // Rows {1,2},{3,4},{5,6} become {1,3,5},{2,4,6}: the 2x3 image transposed to 3x2.
  EXPECT_EQ(dst, (Bytes{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(LocalStorage_BMP::rotateBmp(2, 3, nullptr, dst.data()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(LocalStorage_BMP::rotateBmp(2, 3, src.data(), nullptr), COS_ERR_ARGUMENTBAD);
}

TEST(BmpTransforms, ConstantImagesStayConstant) {
  const unsigned long w = 40;
  const unsigned long h = 30;
  // Shrinking, the same size and enlarging must all keep 173 exactly.
  const Bytes src(w * h, 173);
  struct {
    unsigned long dw, dh;
  } sizes[] = {{20, 15}, {21, 16}, {33, 29}, {40, 30}, {41, 31}, {57, 46}, {79, 59}, {80, 60}, {8, 6}};
  for (const auto& s : sizes) {
    Bytes dst(s.dw * s.dh, 0);
    ASSERT_EQ(LocalStorage_BMP::resaleBmp(w, h, src.data(), s.dw, s.dh, dst.data()), 0u);
    EXPECT_EQ(dst, Bytes(s.dw * s.dh, 173)) << s.dw << "x" << s.dh;
  }
}

TEST(BmpTransforms, HalvingRoundsHalfUp) {
  struct {
    unsigned char a, b;
  } cases[] = {{0, 1}, {10, 20}, {255, 254}, {3, 4}, {100, 100}};
  for (const auto& c : cases) {
    const Bytes src = {c.a, c.b};
    unsigned char out = 0;
    ASSERT_EQ(LocalStorage_BMP::resaleBmp(2, 1, src.data(), 1, 1, &out), 0u);
    // Rounding half up: 0 and 1 give (0+1+1)/2 = 1, 255 and 254 give 255.
    EXPECT_EQ(out, (c.a + c.b + 1) / 2) << int(c.a) << "," << int(c.b);
  }
}

/* The four-weight area average, written out from its definition: at most four
 * source rows (columns) per destination row (column), in 32-bit integers. */
Bytes fourWeightReference(const Bytes& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  // A source pixel is 1024 units. Each destination pixel spans c units, and d = c/2 rounds the
  // weighted sum. For 80 to 57, c = 81920/57 = 1437; for r = 0, w = {1024, 413}, so the output is
  // (718 + 1024·a + 413·b)/1437.
  auto pass = [](const Bytes& in, uint32_t lines, uint32_t count, uint32_t stride, uint32_t lineStride,
                 uint32_t outCount, uint32_t outStride, uint32_t outLineStride, Bytes& out) {
    const uint32_t c = count * 1024 / outCount;
    const uint32_t d = c / 2;
    for (uint32_t line = 0; line < lines; ++line) {
      for (uint32_t r = 0; r < outCount; ++r) {
        const uint32_t p = r * c;
        const uint32_t first = p / 1024;
        uint32_t w[4] = {};
        // The first weight runs to the end of the first source pixel; the rest spread over at most
        // three more. The test spans, at most 3034 for 80 to 27, fit within four.
        w[0] = std::min(1024 - p % 1024, c);
        uint32_t rest = c - w[0];
        for (int k = 1; k < 4 && rest > 0; ++k) {
          w[k] = std::min(rest, 1024u);
          rest -= w[k];
        }
        uint32_t sum = d;
        for (uint32_t k = 0; k < 4; ++k) {
          if (w[k] != 0) sum += w[k] * in[line * lineStride + (first + k) * stride];
        }
        out[line * outLineStride + r * outStride] = static_cast<unsigned char>(sum / c);
      }
    }
  };
  // A vertical pass first, down each of the sw columns into sw by dh, then a horizontal pass along
  // each of the dh rows.
  Bytes middle(sw * dh);
  pass(src, sw, sh, sw, 1, dh, sw, 1, middle);
  Bytes out(dw * dh);
  pass(middle, dh, sw, 1, sw, dw, 1, dw, out);
  return out;
}

TEST(BmpTransforms, SensorRescaleMatchesTheFourWeightAverage) {
  Bytes src(80 * 64);
  unsigned state = 12345;
  for (auto& b : src) {
    // A fixed linear congruential sequence, so the random image is the same on every run.
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 16);
  }
  struct {
    uint32_t sw, sh, dw, dh;
  } cases[] = {{80, 64, 57, 46}, {64, 80, 46, 57}, {80, 64, 27, 22}, {80, 64, 80, 64}, {40, 32, 80, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh));
    Bytes dst(c.dw * c.dh);
    ASSERT_EQ(LocalStorage_BMP::resaleBmp(c.sw, c.sh, src.data(), c.dw, c.dh, dst.data()), 0u);
    EXPECT_EQ(dst, fourWeightReference(Bytes(src.begin(), src.begin() + c.sw * c.sh), c.sw, c.sh, c.dw, c.dh));
  }
}

TEST(BmpTransforms, LargeShrinksWeighEveryCoveredPixel) {
  // Shrunk 5x, a constant image keeps its value (four weights would darken it).
  const Bytes flat(50 * 50, 200);
  Bytes dst(10 * 10, 0);
  ASSERT_EQ(LocalStorage_BMP::resaleBmp(50, 50, flat.data(), 10, 10, dst.data()), 0u);
  EXPECT_EQ(dst, Bytes(100, 200));

  // A 1 x 5 column to one pixel is the rounded mean of all five.
  const Bytes column = {10, 20, 30, 40, 51};
  unsigned char one = 0;
  ASSERT_EQ(LocalStorage_BMP::resaleBmp(1, 5, column.data(), 1, 1, &one), 0u);
  // Five pixels each carry 1024 of a 5120-unit span; (151 + 2)/5 gives 30.
  EXPECT_EQ(one, (10 + 20 + 30 + 40 + 51 + 2) / 5);
}

TEST(BmpTransforms, RescaleArguments) {
  const Bytes src(4, 9);
  Bytes dst(4096, 0);
  // A span c = count·1024/outCount of zero is refused: 1024/1025 is 0, while 1024/1024 = 1 is
  // allowed.
  struct {
    const char* what;
    unsigned long sw, sh, dw, dh;
    const unsigned char* s;
    unsigned char* d;
    uint32_t code;
  } cases[] = {
      {"span below one row", 1, 1, 1, 1025, src.data(), dst.data(), COS_ERR_ARGUMENTBAD},
      {"span below one column", 1, 1, 1025, 1, src.data(), dst.data(), COS_ERR_ARGUMENTBAD},
      {"span of exactly one unit", 1, 1, 1024, 1, src.data(), dst.data(), 0},
      {"empty source", 0, 0, 1, 1, src.data(), dst.data(), COS_ERR_ARGUMENTBAD},
      {"null source", 2, 2, 1, 1, nullptr, dst.data(), COS_ERR_ARGUMENTBAD},
      {"null destination", 2, 2, 1, 1, src.data(), nullptr, COS_ERR_ARGUMENTBAD},
      {"height 0 does nothing", 2, 2, 1, 0, src.data(), dst.data(), 0},
      {"width 0 skips the horizontal pass", 2, 2, 0, 1, src.data(), dst.data(), 0},
  };
  for (const auto& c : cases) {
    std::fill(dst.begin(), dst.end(), 0);
    EXPECT_EQ(LocalStorage_BMP::resaleBmp(c.sw, c.sh, c.s, c.dw, c.dh, c.d), c.code) << c.what;
  }
  std::fill(dst.begin(), dst.end(), 0);
  // With no destination width, nothing is written to dst.
  ASSERT_EQ(LocalStorage_BMP::resaleBmp(2, 2, src.data(), 0, 1, dst.data()), 0u);
  EXPECT_EQ(dst[0], 0);
}

}  // namespace
