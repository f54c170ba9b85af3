#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "CommUtil_Wipe.h"

namespace {

/* What a block held at the moment it went back to the heap. */
struct Released {
  size_t length;
  bool allZero;
};

/* Hands out zeroed blocks from the heap and notes, for every block given back,
 * whether its bytes were all zero at that moment. */
template <class T>
struct RecordingAllocator {
  using value_type = T;
  std::vector<Released>* log;

  explicit RecordingAllocator(std::vector<Released>* l) : log(l) {}
  template <class U>
  RecordingAllocator(const RecordingAllocator<U>& other) : log(other.log) {}

  // Fresh blocks start zeroed, so a non-zero byte at release is one the buffer wrote.
  T* allocate(size_t n) {
    T* p = std::allocator<T>().allocate(n);
    std::memset(static_cast<void*>(p), 0, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, size_t n) {
    bool zero = true;
    for (size_t i = 0; i < n; ++i) zero = zero && p[i] == 0;
    log->push_back({n, zero});
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const RecordingAllocator<U>& other) const {
    return log == other.log;
  }
};

using Recorded = RecordingAllocator<uint8_t>;

const uint8_t kSecret[] = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0, 0x0F, 0x11};

TEST(CommUtilWipe, EveryBlockAWipedBufferLetsGoIsZero) {
  std::vector<Released> log;
  {
    BasicWipedBytes<Recorded> bytes{Recorded(&log)};
    // Growth by append moves the bytes several times; each block it leaves is wiped.
    for (int i = 0; i < 40; ++i) bytes.append(kSecret, sizeof kSecret);
    bytes.append(0xEE);
    ASSERT_EQ(bytes.size(), 40 * sizeof kSecret + 1);
    EXPECT_EQ(std::memcmp(bytes.data() + 9, kSecret, sizeof kSecret), 0);
    EXPECT_EQ(bytes.data()[bytes.size() - 1], 0xEE);
    ASSERT_GE(log.size(), 3u) << "growth should have moved the bytes";
    // A fresh allocation lets the old content go, wiped.
    ASSERT_TRUE(bytes.allocate(64));
    EXPECT_EQ(bytes.size(), 64u);
    bytes.append(kSecret, sizeof kSecret);
  }
  ASSERT_FALSE(log.empty());
  for (size_t i = 0; i < log.size(); ++i) EXPECT_TRUE(log[i].allZero) << "block " << i << " of " << log[i].length;
}

// The inner vector is open to its callers: whatever they do with it, no block
// it lets go keeps a byte of the secret, and the bytes it keeps are intact.
TEST(CommUtilWipe, NoBlockLetGoKeepsTheSecretWhateverIsDoneWithTheVector) {
  using Buffer = BasicWipedBytes<Recorded>;
  auto holdsTheSecret = [](const uint8_t* p) { return std::memcmp(p, kSecret, sizeof kSecret) == 0; };
  const struct {
    const char* what;
    std::function<void(Buffer&)> use;
  } cases[] = {
      {"shrunk by resize", [](Buffer& b) { b.bytes.resize(2); }},
      {"grown by resize past its capacity",
       [&](Buffer& b) {
         b.bytes.resize(b.bytes.capacity() + 1);
         EXPECT_TRUE(holdsTheSecret(b.data()));
       }},
      {"cleared", [](Buffer& b) { b.bytes.clear(); }},
      {"cleared and shrunk to fit",
       [](Buffer& b) {
         b.bytes.clear();
         b.bytes.shrink_to_fit();
       }},
      {"appended to directly past its capacity",
       [&](Buffer& b) {
         const auto* before = b.data();
         while (b.data() == before) b.bytes.push_back(0x77);
         EXPECT_TRUE(holdsTheSecret(b.data()));
       }},
      {"moved out",
       [&](Buffer& b) {
         auto taken = std::move(b.bytes);
         EXPECT_TRUE(holdsTheSecret(taken.data()));
       }},
      {"assigned over", [](Buffer& b) { b.bytes = decltype(b.bytes)(3, 0x01, b.bytes.get_allocator()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Released> log;
    {
      Buffer bytes{Recorded(&log)};
      bytes.append(kSecret, sizeof kSecret);
      c.use(bytes);
    }
    ASSERT_FALSE(log.empty());
    for (size_t i = 0; i < log.size(); ++i) EXPECT_TRUE(log[i].allZero) << "block " << i << " of " << log[i].length;
  }
}

TEST(CommUtilWipe, TheRecorderSeesWhatAPlainVectorLeavesBehind) {
  // The recorder itself: without wiping, the secret is still in the released block.
  std::vector<Released> log;
  {
    std::vector<uint8_t, Recorded> plain{Recorded(&log)};
    plain.insert(plain.end(), kSecret, kSecret + sizeof kSecret);
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].allZero);
}

TEST(CommUtilWipe, AllocateGivesZerosAndAPointerAndRefusesWhatCannotBeHad) {
  WipedBytes bytes;
  bytes.append(kSecret, sizeof kSecret);
  ASSERT_TRUE(bytes.allocate(0));
  EXPECT_NE(bytes.data(), nullptr);  // callers hand the pointer on with length 0
  EXPECT_EQ(bytes.size(), 0u);
  ASSERT_TRUE(bytes.allocate(5));
  EXPECT_EQ(std::vector<uint8_t>(bytes.bytes.begin(), bytes.bytes.end()), std::vector<uint8_t>(5, 0));
  EXPECT_FALSE(bytes.allocate(SIZE_MAX));
  EXPECT_EQ(bytes.size(), 0u);
}

TEST(CommUtilWipe, ScopedWipesClearTheirBytesWhenTheScopeEnds) {
  uint8_t region[sizeof kSecret];
  std::memcpy(region, kSecret, sizeof region);
  std::vector<uint8_t> vector(kSecret, kSecret + sizeof kSecret);
  std::vector<std::vector<uint8_t>> list{vector, {0x01, 0x02}, {}};
  {
    WipeOnExit a(region, sizeof region);
    WipeOnExit b(vector);
    WipeOnExit c(list);
    vector.push_back(0x77);  // the vector is wiped as it is at the end, not as it was
  }
  for (uint8_t byte : region) EXPECT_EQ(byte, 0);
  EXPECT_EQ(vector, std::vector<uint8_t>(sizeof kSecret + 1, 0));
  EXPECT_EQ(list[0], std::vector<uint8_t>(sizeof kSecret, 0));
  EXPECT_EQ(list[1], std::vector<uint8_t>(2, 0));

  // A fixed array's storage, looked at after its destructor ran.
  alignas(WipedArray<sizeof kSecret>) unsigned char storage[sizeof(WipedArray<sizeof kSecret>)];
  auto* array = new (storage) WipedArray<sizeof kSecret>;
  for (uint8_t byte : array->bytes) EXPECT_EQ(byte, 0);
  std::memcpy(array->bytes.data(), kSecret, sizeof kSecret);
  array->~WipedArray();
  for (unsigned char byte : storage) EXPECT_EQ(byte, 0);
}

}  // namespace
