// Row-pointer images: layout, zero fill, copy, blocked sizes, the size
// guards and the one allocator shared with the algorithm's images.
#include "IdTestImages.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>

namespace {

// Each case allocates through the byte or the int allocator and checks the layout: row 0 starts
// right after a table of h row pointers, row y lies y*w*element bytes past row 0, and every pixel
// byte starts at zero. For the 7 x 4 int case the rows are 28 bytes apart.
TEST(RowImages, LayoutPlacesRowsContiguouslyAfterTheRowTable) {
  struct Case {
    int w, h, element;
  };
  for (const Case c : {Case{5, 3, 1}, Case{7, 4, 4}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " of " << c.element);
    void** image = c.element == 1 ? reinterpret_cast<void**>(IDAllocByteImage(c.w, c.h))
                                  : reinterpret_cast<void**>(IDAllocIntImage(c.w, c.h));
    ASSERT_NE(image, nullptr);
    auto* base = reinterpret_cast<unsigned char*>(image);
    EXPECT_EQ(static_cast<unsigned char*>(image[0]), base + c.h * sizeof(void*));
    for (int y = 0; y < c.h; ++y) {
      EXPECT_EQ(static_cast<unsigned char*>(image[y]) - static_cast<unsigned char*>(image[0]),
                static_cast<std::ptrdiff_t>(y) * c.w * c.element);
      for (int b = 0; b < c.w * c.element; ++b) EXPECT_EQ(static_cast<unsigned char*>(image[y])[b], 0);
    }
    IDFreeImage(image, c.h);
  }
}

TEST(RowImages, CopyTakesEveryPixelIncludingTheLastOfTheLastRow) {
  std::mt19937 rng(7);
  const idtest::Flat source = idtest::random_image(rng, 5, 3, 1, 255);
  idtest::RowImage from(source), to(5, 3, 0);
  // The 15-byte memcmp from row 0 relies on the destination rows being contiguous, as the layout
  // test checks; the separate check of (4, 2) pins the final byte.
  IDCopyByteImage(to.get(), from.get(), 5, 3);
  EXPECT_EQ(to.get()[2][4], source.at(4, 2));
  EXPECT_EQ(0, std::memcmp(to.get()[0], source.px.data(), 15));
}

TEST(RowImages, BlockedSizeCountsWholeSixteenPixelBlocks) {
  struct Case {
    int w, h, across, down;
  };
  // 100 pixels hold 6 whole blocks of 16 and 47 rows hold 2; 15 gives 0 and 16 gives 1, so a
  // partial block is never counted.
  for (const Case c : {Case{100, 47, 6, 2}, Case{15, 16, 0, 1}, Case{16, 15, 1, 0}}) {
    // Seeded with -1 so that an output the function never writes shows up as a failure.
    int across = -1, down = -1;
    IDComputeBlockedImageSize(c.w, c.h, &across, &down);
    EXPECT_EQ(across, c.across) << c.w;
    EXPECT_EQ(down, c.down) << c.h;
  }
}

TEST(RowImages, RefusesNegativeAndOversizedImagesAndIgnoresNullFrees) {
  // Both free functions must accept a null image without effect.
  IDFreeImage(nullptr, 3);
  IDFree2DImage(nullptr);
  EXPECT_EQ(IDAllocByteImage(-1, 4), nullptr);
  EXPECT_EQ(IDAllocByteImage(4, -1), nullptr);
  EXPECT_EQ(IDAllocTypeImage(4, 4, 0), nullptr);
  // 2^31 bytes of pixels wraps in 32-bit arithmetic; the block is refused
  // instead of coming back short. Just below the limit with the table added
  // is refused too.
  EXPECT_EQ(IDAllocByteImage(65536, 32768), nullptr);
  // 46341 squared is 2,147,488,281 pixels, already past 2^31 before the four bytes of each pixel
  // are counted.
  EXPECT_EQ(IDAllocIntImage(46341, 46341), nullptr);
  EXPECT_EQ(IDAllocByteImage(std::numeric_limits<int32_t>::max() / 8, 8), nullptr);
}

TEST(RowImages, TheAlgorithmsImagesAndThisLibrarysAreInterchangeable) {
  // Each image is freed by the other library's free function inside the leak check, so the two
  // allocators must agree on the block layout.
  g3test::LeakCheck leaks;
  unsigned char** ours = IDAllocByteImage(9, 4);
  unsigned char** theirs = G3AllocByteImage(9, 4);
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(ours[3] - ours[0], theirs[3] - theirs[0]);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(ours[0]) - reinterpret_cast<unsigned char*>(ours),
            reinterpret_cast<unsigned char*>(theirs[0]) - reinterpret_cast<unsigned char*>(theirs));
  G3FreeImage(ours);
  IDFreeImage(theirs, 4);
}

TEST(RowImages, AllocationFailureGivesNull) {
  g3test::LeakCheck leaks;
  KSFailAllocAfter(1);
  EXPECT_EQ(IDAllocByteImage(8, 8), nullptr);
  KSFailAllocAfter(0);
}

}  // namespace
