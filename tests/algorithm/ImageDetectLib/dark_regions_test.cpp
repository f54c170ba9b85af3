// Dark-region labelling on its explicit stack, against a recursive
// reference of the same visit.
#include "IdTestImages.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

namespace {

using idtest::Flat;
using idtest::RowImage;

// The visit as a recursion: small images only.
struct Reference {
  const Flat& image;
  Flat labels;
  // Returns -1 for a pixel already labelled and 0 for a bright pixel, which is marked 254.
  // Otherwise the pixel takes the label before the counter is checked, so the pixel that passes
  // the cap of w·h/4 is still labelled but does not spread. Neighbours are tried down, up, left,
  // then right.
  int visit(int x, int y, int dark, int label, int* counter) {
    if (labels.at(x, y) != 255) return -1;
    if (image.at(x, y) > dark) {
      labels.at(x, y) = 254;
      return 0;
    }
    labels.at(x, y) = static_cast<unsigned char>(label);
    if (++*counter > image.w * image.h / 4) return -1;
    if (y < image.h - 1) visit(x, y + 1, dark, label, counter);
    if (y > 0) visit(x, y - 1, dark, label, counter);
    if (x > 0) visit(x - 1, y, dark, label, counter);
    if (x < image.w - 1) visit(x + 1, y, dark, label, counter);
    return 1;
  }
  // The region count with its outputs.
  std::array<int, 3> groups() {
    int label = 1, small = 0, largest = 0;
    for (int y = 0; y < image.h; ++y)
      for (int x = 0; x < image.w; ++x) {
        int size = 0;
        // A region counts only if the visit returned 1, fewer than 254 labels are in use, and it
        // has more than 6 pixels. Because label starts at 1, the returned count is one more than
        // the number of regions.
        if (visit(x, y, 128, label, &size) != 1 || label >= 254 || size <= 6) continue;
        ++label;
        largest = std::max(largest, size);
        if (size < 120) ++small;
      }
    // The second output is 1 when regions under 120 pixels make up at least half of the returned
    // count.
    return {label, 2 * small >= label ? 1 : 0, largest};
  }
};

TEST(DarkRegions, CapStopsSpreadingButPendingVisitsRun) {
  RowImage image(8, 8, 0), labels(8, 8, 255);
  int counter = 0;
  // With 64 pixels the cap is 16. Frames already on the stack still make their pending calls, and
  // each one labels a pixel and returns, so 24 pixels end up labelled: all of columns 0 to 2.
  EXPECT_EQ(IDVisitMap(image.get(), 8, 8, labels.get(), 0, 0, 128, 5, &counter), 1);
  EXPECT_EQ(counter, 24);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(labels.get()[y][x], x < 3 ? 5 : 255) << x << "," << y;
  // Visited before: -1; bright: 0 and marked 254.
  EXPECT_EQ(IDVisitMap(image.get(), 8, 8, labels.get(), 0, 0, 128, 6, &counter), -1);
  image.get()[0][5] = 200;
  EXPECT_EQ(IDVisitMap(image.get(), 8, 8, labels.get(), 5, 0, 128, 6, &counter), 0);
  EXPECT_EQ(labels.get()[0][5], 254);
}

TEST(DarkRegions, ExplicitStackMatchesTheRecursion) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> side(1, 24), share(0, 100);
  for (int n = 0; n < 300; ++n) {
    const int w = side(rng), h = side(rng), dark_share = share(rng);
    Flat f(w, h);
    std::uniform_int_distribution<int> percent(0, 99);
    for (auto& p : f.px) p = static_cast<unsigned char>(percent(rng) < dark_share ? 40 : 220);
    SCOPED_TRACE(testing::Message() << "image " << n << " " << w << "x" << h);

    Reference ref{f, Flat(w, h, 255)};
    RowImage image(f), labels(w, h, 255);
    const int x = std::uniform_int_distribution<int>(0, w - 1)(rng);
    const int y = std::uniform_int_distribution<int>(0, h - 1)(rng);
    int expected_counter = 0, counter = 0;
    // The visit is started at a random pixel with dark limit 128 and label 3. Return value,
    // counter and every label must match the recursion.
    ASSERT_EQ(IDVisitMap(image.get(), w, h, labels.get(), x, y, 128, 3, &counter),
              ref.visit(x, y, 128, 3, &expected_counter));
    EXPECT_EQ(counter, expected_counter);
    EXPECT_EQ(0, std::memcmp(labels.get()[0], ref.labels.data(), f.px.size()));

    Reference fresh{f, Flat(w, h, 255)};
    const auto expected = fresh.groups();
    int small = -1, largest = -1;
    EXPECT_EQ(IDFindBlackGroupCount(image.get(), w, h, &small, &largest), expected[0]);
    EXPECT_EQ(small, expected[1]);
    EXPECT_EQ(largest, expected[2]);
  }
}

TEST(DarkRegions, GroupCounts) {
  {
    RowImage bright(20, 20, 200);
    int small = -1, largest = -1;
    // With no dark pixel, the count is the starting label 1 and both outputs are 0.
    EXPECT_EQ(IDFindBlackGroupCount(bright.get(), 20, 20, &small, &largest), 1);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(largest, 0);
  }
  {
    // Three discs of 81 pixels count; a 5-pixel one does not.
    RowImage blobs(idtest::dark_blobs(60, 40, {{10, 10}, {40, 10}, {20, 30}}, 5));
    // Five pixels in a plus shape are at most 6, so they form no region.
    blobs.get()[30][50] = blobs.get()[29][50] = blobs.get()[31][50] = blobs.get()[30][49] = blobs.get()[30][51] = 0;
    int small = -1, largest = -1;
    // Four is three discs plus the starting 1. All three discs are under 120 pixels, and 2 × 3 ≥ 4
    // sets the small flag.
    EXPECT_EQ(IDFindBlackGroupCount(blobs.get(), 60, 40, &small, &largest), 4);
    EXPECT_EQ(small, 1);
    EXPECT_EQ(largest, 81);
    // Null output pointers are accepted and do not change the count.
    EXPECT_EQ(IDFindBlackGroupCount(blobs.get(), 60, 40, nullptr, nullptr), 4);
  }
  {
    RowImage any(4, 4, 0);
    int small = -1, largest = -1;
    // A height of 0 yields the starting count of 1 and zeroed outputs.
    EXPECT_EQ(IDFindBlackGroupCount(any.get(), 4, 0, &small, &largest), 1);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(largest, 0);
  }
}

TEST(DarkRegions, LargeDarkImageNeedsNoDeepRecursion) {
  RowImage dark(1024, 1024, 0);
  int small = -1, largest = -1;
  const int groups = IDFindBlackGroupCount(dark.get(), 1024, 1024, &small, &largest);
  EXPECT_GE(groups, 2);
  EXPECT_LE(groups, 254);
  // One region must pass a quarter of the image, which only the cap's overshoot allows.
  EXPECT_GT(largest, 1024 * 1024 / 4);
}

TEST(DarkRegions, MissingMemory) {
  RowImage image(12, 12, 0);
  int result = 0, small = -7, largest = -7;
  g3test::for_each_alloc_failure(
      [&] {
        small = largest = -7;
        result = IDFindBlackGroupCount(image.get(), 12, 12, &small, &largest);
      },
      [&](uint64_t) {
        // Every allocation failure must return -1002 and leave both outputs at -7.
        EXPECT_EQ(result, -1002);
        EXPECT_EQ(small, -7);
        EXPECT_EQ(largest, -7);
      });
  RowImage labels(12, 12, 255);
  g3test::LeakCheck leaks;
  // The allocator fails after one allocation and is reset to 0 afterwards, so the visit's own
  // scratch fails and gives -1001.
  KSFailAllocAfter(1);
  int counter = 0;
  EXPECT_EQ(IDVisitMap(image.get(), 12, 12, labels.get(), 0, 0, 128, 1, &counter), -1001);
  KSFailAllocAfter(0);
}

}  // namespace
