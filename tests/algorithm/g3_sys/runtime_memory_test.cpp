/*
 * Exercises the KS allocator, which zeroes blocks, tracks live and peak bytes and can fail a
 * chosen allocation. It also covers the G3 image helpers built on it, which place a row pointer
 * table and all pixels in one block. LeakCheck guards each allocating test.
 */
#include "g3_sys/g3_sys.h"
#include "g3_sys/plat_mem_linux.h"
#include "g3_test_support.h"

#include <climits>
#include <cstring>

namespace {

TEST(KSAlloc, GivesZeroedBlocksAndCountsThem) {
  g3test::LeakCheck leaks;
  const KSAllocStats before = KSGetAllocStats();
  auto* a = static_cast<unsigned char*>(KSAlloc(100));
  auto* b = static_cast<int32_t*>(KSCAlloc(10, 4));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a[i], 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b[i], 0);
  const KSAllocStats during = KSGetAllocStats();
  EXPECT_EQ(during.live_blocks, before.live_blocks + 2);
  // The 100 bytes from KSAlloc plus 10 x 4 from KSCAlloc give 140.
  EXPECT_EQ(during.live_bytes, before.live_bytes + 140);
  EXPECT_GE(during.peak_bytes, during.live_bytes);
  KSFree(a);
  KSFree(b);
  KSFree(nullptr);
  EXPECT_EQ(KSGetAllocStats().live_bytes, before.live_bytes);
  EXPECT_EQ(KSReAlloc(), nullptr);
}

TEST(KSAlloc, RefusesProductsThatOverflowAndInjectedFailures) {
  g3test::LeakCheck leaks;
  // (UINT64_MAX / 2) x 3 exceeds 64 bits, so the product check refuses it.
  EXPECT_EQ(KSCAlloc(UINT64_MAX / 2, 3), nullptr);
  EXPECT_EQ(KSAlloc(UINT64_MAX), nullptr);

  // With 2, only the second allocation after the call fails, and the one after it succeeds again.
  KSFailAllocAfter(2);
  void* first = KSAlloc(8);
  void* second = KSAlloc(8);
  void* third = KSAlloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  KSFree(first);
  KSFree(third);
}

TEST(G3Image, ByteImageLayoutIsOneBlockWithRowTableFirst) {
  g3test::LeakCheck leaks;
  const uint64_t bytes_before = KSGetAllocStats().live_bytes;
  unsigned char** image = G3AllocByteImage(5, 3);
  ASSERT_NE(image, nullptr);
  // Three 8-byte row pointers followed by 5 x 3 pixels make 39 bytes in one allocation.
  EXPECT_EQ(KSGetAllocStats().live_bytes - bytes_before, 3u * 8 + 15);
  EXPECT_EQ(image[0], reinterpret_cast<unsigned char*>(image) + 3 * 8);
  EXPECT_EQ(image[1], image[0] + 5);
  EXPECT_EQ(image[2], image[0] + 10);
  G3FreeImage(image);

  int32_t** ints = G3CAllocIntImage(3, 2);
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints[1], ints[0] + 3);
  EXPECT_EQ(ints[1][2], 0);
  G3FreeImage(ints);
}

TEST(G3Image, RefusesNegativeAndOversizedSizesButServesHeightZero) {
  g3test::LeakCheck leaks;
  struct Case {
    int32_t width, height;
    uint64_t element;
  };
  // Sizes the 32-bit size arithmetic would wrap into a short block.
  const Case refused[] = {{-1, 3, 1}, {5, -1, 1}, {65536, 65536, 1}, {46341, 46341, 1},
                          {40000, 20000, 4}, {INT_MAX, 2, 1}, {46341, 46341, 8}};
  // For example, 46341 x 46341 = 2147488281 is just above INT_MAX = 2147483647, and 40000 x 20000
  // x 4 = 3.2e9.
  for (const Case& c : refused) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(G3AllocTypeImage(c.width, c.height, c.element), nullptr);
    EXPECT_EQ(G3CAllocTypeImage(c.width, c.height, c.element), nullptr);
    // The typed wrappers are only checked for the element size they use.
    if (c.element == 1) {
      EXPECT_EQ(G3AllocByteImage(c.width, c.height), nullptr);
    }
    if (c.element == 4) {
      EXPECT_EQ(G3AllocIntImage(c.width, c.height), nullptr);
    }
  }
  // Height 0 still yields a non-null image that can be freed.
  unsigned char** empty = G3CAllocByteImage(5, 0);
  EXPECT_NE(empty, nullptr);
  G3FreeImage(empty);
}

TEST(G3Image, ClearingAllocatorsSurviveAllocationFailure) {
  g3test::LeakCheck leaks;
  // A value of 1 makes the very next allocation fail. The clearing allocators must then return
  // nullptr, and LeakCheck confirms nothing stays allocated.
  KSFailAllocAfter(1);
  EXPECT_EQ(G3CAllocByteImage(4, 4), nullptr);
  KSFailAllocAfter(1);
  EXPECT_EQ(G3CAllocUShortImage(4, 4), nullptr);
}

TEST(G3Image, CopiesTheWholePixelArea) {
  g3test::LeakCheck leaks;
  unsigned char** a = G3AllocByteImage(4, 3);
  unsigned char** b = G3CAllocByteImage(4, 3);
  // Rows are contiguous, so filling a[0][0..11] sets all 12 pixels, and the copy must reproduce
  // every one.
  for (int i = 0; i < 12; ++i) a[0][i] = static_cast<unsigned char>(i + 1);
  G3CopyByteImage(b, a, 4, 3);
  EXPECT_EQ(std::memcmp(a[0], b[0], 12), 0);
  uint16_t** s = G3CAllocUShortImage(2, 2);
  uint16_t** t = G3CAllocUShortImage(2, 2);
  s[1][1] = 0xBEEF;
  G3CopyUShortImage(t, s, 2, 2);
  EXPECT_EQ(t[1][1], 0xBEEF);
  int32_t** u = G3CAllocIntImage(2, 2);
  int32_t** v = G3CAllocIntImage(2, 2);
  u[1][0] = -7;
  G3CopyIntImage(v, u, 2, 2);
  EXPECT_EQ(v[1][0], -7);
  for (void* image : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(s),
                      static_cast<void*>(t), static_cast<void*>(u), static_cast<void*>(v)})
    G3FreeImage(image);
}

TEST(G3Arith, MinMaxSquareAndAbsolute) {
  const int32_t ints[] = {4, -9, 17, 17, -9};
  const unsigned char bytes[] = {7, 3, 9};
  EXPECT_EQ(G3IntMin(ints, 5), -9);
  EXPECT_EQ(G3IntMax(ints, 5), 17);
  EXPECT_EQ(G3IntMax(ints, 1), 4);
  // With count 0 the result is still ints[0], which is 4, so the first element seeds the scan
  // whatever the count.
  EXPECT_EQ(G3IntMin(ints, 0), 4);
  EXPECT_EQ(G3ByteMin(bytes, 3), 3);
  EXPECT_EQ(G3ByteMax(bytes, 3), 9);
  EXPECT_EQ(G3SqrInt(-46341), static_cast<int32_t>(2147488281u));  // wraps
  EXPECT_EQ(G3SqrInt(-12), 144);
  EXPECT_EQ(G3AbsInt(INT_MIN), INT_MIN);
  EXPECT_EQ(G3AbsInt(-5), 5);
}

TEST(PlatMem, MoveHandlesOverlappingRanges) {
  char text[] = "abcdefgh";
  // Copies "abcde" two places right over itself to give "ababcdeh". The next call shifts "babc"
  // one place left to give "babccdeh".
  mem_move(text + 2, text, 5);
  EXPECT_STREQ(text, "ababcdeh");
  mem_move(text, text + 1, 4);
  EXPECT_STREQ(text, "babccdeh");
  EXPECT_EQ(mem_compare("ab", "ac", 2) < 0, true);
}

}  // namespace
