/*
 * Checks G3Qsort, a qsort-style sort over raw elements of a given width with a C comparison
 * callback. It is compared against fixed examples, against std::sort on seeded random arrays, and
 * on large ordered or constant inputs.
 */
#include "g3_sys/g3_sys.h"
#include "g3_test_support.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <random>

namespace {

int compare_bytes(const void* a, const void* b) {
  // Both bytes promote to int, so the difference keeps the sign of the comparison.
  return *static_cast<const unsigned char*>(a) - *static_cast<const unsigned char*>(b);
}

template <size_t W>
int compare_elements(const void* a, const void* b) {
  // memcmp orders bytes as unsigned char, which matches the lexicographic order std::sort uses for
  // std::array.
  return std::memcmp(a, b, W);
}

TEST(G3Qsort, LeavesTrivialInputsAloneAndSortsTheExample) {
  unsigned char bytes[] = {5, 1, 4, 1, 3};
  // Count 0, count 1 and width 0 must each leave the array untouched.
  G3Qsort(bytes, 0, 1, compare_bytes);
  G3Qsort(bytes, 1, 1, compare_bytes);
  G3Qsort(bytes, 5, 0, compare_bytes);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 5), (std::vector<int>{5, 1, 4, 1, 3}));
  G3Qsort(bytes, 5, 1, compare_bytes);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 5), (std::vector<int>{1, 1, 3, 4, 5}));
}

// The comparison sees the element under test first and the pivot second; with
// 9 elements the pivot is the middle one.
TEST(G3Qsort, PartitionsNineElementsAroundTheMiddleOne) {
  // Static so the lambda below can record calls without a capture and still convert to a plain
  // function pointer.
  static std::vector<std::pair<int, int>> calls;
  calls.clear();
  unsigned char bytes[] = {90, 10, 80, 20, 50, 70, 30, 60, 40};
  G3Qsort(bytes, 9, 1, [](const void* a, const void* b) {
    calls.emplace_back(*static_cast<const unsigned char*>(a), *static_cast<const unsigned char*>(b));
    return compare_bytes(a, b);
  });
  ASSERT_FALSE(calls.empty());
  // The first call compares bytes[1] (10) with bytes[4] (50).
  EXPECT_EQ(calls.front(), std::make_pair(10, 50));
  EXPECT_TRUE(std::is_sorted(bytes, bytes + 9));
}

template <size_t W>
void sort_like_std(std::mt19937& rng, size_t count, int spread) {
  using Element = std::array<unsigned char, W>;
  std::vector<Element> values(count);
  // Bytes are drawn from 0..spread, so a small spread gives many equal elements.
  std::uniform_int_distribution<int> byte(0, spread);
  for (auto& e : values)
    for (auto& b : e) b = static_cast<unsigned char>(byte(rng));
  std::vector<Element> expected = values;
  std::sort(expected.begin(), expected.end());
  G3Qsort(values.data(), static_cast<uint32_t>(count), W, compare_elements<W>);
  ASSERT_EQ(values, expected) << "count " << count << " width " << W;
}

TEST(G3Qsort, AgreesWithStdSortOnSeededArrays) {
  // A fixed seed lets any failing count and width be reproduced.
  std::mt19937 rng(20261213);
  for (size_t count = 0; count <= 300; ++count) {
    sort_like_std<1>(rng, count, 255);
    sort_like_std<1>(rng, count, 3);  // many equal keys
    sort_like_std<3>(rng, count, 255);
    sort_like_std<8>(rng, count, 1);
  }
}

TEST(G3Qsort, OrderedAndConstantInputsStayWithinItsStack) {
  std::vector<int32_t> ascending(50000);
  std::iota(ascending.begin(), ascending.end(), -25000);
  std::vector<int32_t> descending(ascending.rbegin(), ascending.rend());
  std::vector<int32_t> organ(ascending.size());
  for (size_t i = 0; i < organ.size(); ++i)
    organ[i] = static_cast<int32_t>(i < organ.size() / 2 ? i : organ.size() - i);
  std::vector<int32_t> constant(3000, 7);
  auto compare_int = [](const void* a, const void* b) {
    const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
    // Returns -1, 0 or 1 without the overflow that x - y could hit on int32_t values.
    return (x > y) - (x < y);
  };
  for (auto* values : {&ascending, &descending, &organ, &constant}) {
    std::vector<int32_t> expected = *values;
    std::sort(expected.begin(), expected.end());
    G3Qsort(values->data(), static_cast<uint32_t>(values->size()), 4, compare_int);
    EXPECT_EQ(*values, expected);
  }
}

}  // namespace
