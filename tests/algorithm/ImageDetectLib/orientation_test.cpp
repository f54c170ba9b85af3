// Orientation rule, square roots, the orientation histogram, and bad-point
// repair.
#include "IdTestImages.h"
#include "ImageDetectLib/id_orient.h"
#include "ImageDetectLib/id_orient_tables.h"
#include "SimFingerImages.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using idtest::Flat;

int64_t exact_floor_root(int64_t x) {
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<long double>(x)));
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  return r;
}
int64_t exact_rounded_root(int64_t x) {
  const int64_t r = exact_floor_root(x);
  return x - r * r > r ? r + 1 : r;
}

TEST(OrientationRule, Cases) {
  struct Case {
    int64_t X, Y, Z;
    int code;
  };
  const Case cases[] = {{100, 0, 0, 60},  {0, 100, 0, 0},   {100, 0, 50, 75}, {100, 0, -50, 45},
                        {0, 100, 50, 105}, {0, 100, -50, 15}, {5, 5, 0, 30},    {5, 5, 1, 90}};
  for (const Case& c : cases)
    EXPECT_EQ(idlib::orientation_code(c.X, c.Y, c.Z), c.code) << c.X << "," << c.Y << "," << c.Z;
}

TEST(OrientationRule, RepairDirections) {
  const struct {
    int orientation, direction;
  } cases[] = {{0, 0}, {7, 0}, {8, 1}, {60, 4}, {105, 7}, {112, 7}, {113, 0}, {119, 0}};
  for (const auto& c : cases) EXPECT_EQ(idlib::repair_direction(c.orientation), c.direction) << c.orientation;
}

TEST(Tables, GeneratorReproducesTheCommittedHeader) {
  const std::string dir = ID_TABLE_DIR;
  const std::string fresh = ::testing::TempDir() + "id_orient_tables_" + std::to_string(::getpid()) + ".h";
  const std::string command = "cd '" + dir + "' && '" + ID_PYTHON + "' ./gen_id_tables.py > '" + fresh + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_TRUE(read(fresh) == read(dir + "/id_orient_tables.h")) << "id_orient_tables.h is stale";
  std::remove(fresh.c_str());

  EXPECT_EQ(ATAN128X8_IDisfp[0], 0);
  EXPECT_EQ(ATAN128X8_IDisfp[64], 142);
  EXPECT_EQ(ATAN128X8_IDisfp[128], 240);
  EXPECT_EQ(IDSqrt16[383], 255);
  EXPECT_EQ(IDSqrt16[382], 255);
  EXPECT_EQ(MUL_TBL_2E16[1], 92686);
}

TEST(SquareRoots, TableRootIsRoundedForEverySixteenBitValue) {
  for (int32_t a = 0; a <= 65535; ++a) ASSERT_EQ(idlib::table_root(a), exact_rounded_root(a)) << a;
}

TEST(SquareRoots, RoundedRootsOverTheirWholeRanges) {
  for (int32_t x = 0; x < (1 << 20); ++x) ASSERT_EQ(IDsqrt_2e10(x), exact_rounded_root(x)) << x;
  for (int32_t x = 0; x < (1 << 24); ++x) ASSERT_EQ(IDsqrt_2e12(x), exact_rounded_root(x)) << x;
  struct Case {
    int32_t (*root)(int32_t);
    int32_t x, expected;
  };
  const Case cases[] = {
      {IDsqrt_2e10, 2, 1},          {IDsqrt_2e10, 3, 2},          {IDsqrt_2e10, 65025, 255},
      {IDsqrt_2e10, 65026, 255},    {IDsqrt_2e10, 65792, 256},    {IDsqrt_2e10, 65793, 257},
      {IDsqrt_2e10, 1048575, 1024}, {IDsqrt_2e12, 1046529, 1023}, {IDsqrt_2e12, 1046530, 1023},
      {IDsqrt_2e12, (1 << 24) - 1, 4096},
      // Outside the tables' ranges: the exact root, or 0 below zero.
      {IDsqrt_2e10, 1 << 20, 1024}, {IDsqrt_2e10, INT32_MAX, 46341}, {IDsqrt_2e12, 1 << 24, 4096},
      {IDsqrt_2e12, INT32_MAX, 46341}, {IDsqrt_2e10, -1, 0}, {IDsqrt_2e12, INT32_MIN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.root(c.x), c.expected) << c.x;
}

TEST(SquareRoots, FloorRoots) {
  EXPECT_EQ(isqrt(0), 0u);
  EXPECT_EQ(isqrt(3), 1u);
  EXPECT_EQ(isqrt(4), 2u);
  EXPECT_EQ(isqrt(UINT32_MAX), 65535u);
  std::mt19937 rng(1);
  for (int i = 0; i < 1000000; ++i) {
    const uint32_t x = static_cast<uint32_t>(rng());
    ASSERT_EQ(isqrt(x), static_cast<uint32_t>(exact_floor_root(x))) << x;
  }
  EXPECT_EQ(isqrt_v2(-5), 0);
  EXPECT_EQ(isqrt_v2((int64_t{1} << 32) - 1), 65535);
  EXPECT_EQ(isqrt_v2(int64_t{1} << 32), 65535);
  EXPECT_EQ(isqrt_v2(int64_t{1} << 40), 65535);
  EXPECT_EQ(isqrt_v2(1000000), 1000);
}

TEST(DirectionHistogram, LargestCircularWindow) {
  int32_t histogram[120] = {};
  int32_t end = -7;
  EXPECT_EQ(IDcount_dir(histogram, 3, &end), 0);
  EXPECT_EQ(end, -7);
  histogram[118] = histogram[119] = histogram[0] = 5;
  EXPECT_EQ(IDcount_dir(histogram, 3, &end), 15);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(idcount_dir(histogram, 3), 15);
  EXPECT_EQ(IDcount_dir(histogram, 120, &end), 15);
  // Lengths below 1 give 0 and leave the index alone.
  end = -7;
  for (int n : {0, -50, -119, -120, INT32_MIN}) {
    EXPECT_EQ(IDcount_dir(histogram, n, &end), 0) << n;
    EXPECT_EQ(end, -7);
  }
}

TEST(BadPoints, DirectionalFix) {
  // 5 x 4 image; (2, 1) is repaired along direction 0 from (1, 1) and (3, 1).
  Flat image(5, 4, 0), mask(5, 4, 0);
  image.at(1, 1) = 40;
  image.at(3, 1) = 81;
  const auto fix = [&](int x, int y, int d) {
    return IDFixByDir(image.data() + y * 5, mask.data() + y * 5, 5, 4, x, y, d);
  };
  EXPECT_EQ(fix(2, 1, 0), 60);
  mask.at(1, 1) = 1;
  EXPECT_EQ(fix(2, 1, 0), 81);
  mask.at(3, 1) = 3;
  EXPECT_EQ(fix(2, 1, 0), -1);
  // The last column never serves: (4, 1) is not a neighbour of (3, 1).
  mask = Flat(5, 4, 0);
  image.at(4, 1) = 200;
  image.at(2, 1) = 20;
  EXPECT_EQ(fix(3, 1, 0), 20);
  // Row 0: positions 3 and 4 left and right, 5, 6 and 7 below (direction 1
  // weighs 0, 3, 4 and 7; position 0 lies outside).
  Flat top(5, 4, 0);
  top.at(1, 0) = 24;
  top.at(3, 0) = 48;
  top.at(3, 1) = 96;
  EXPECT_EQ(IDFixByDir(top.data(), mask.data(), 5, 4, 2, 0, 1), (8 * 24 + 8 * 48 + 8 * 96) / 24);
}

TEST(BadPoints, OrientationFromGoodSurroundings) {
  const Flat stripes = idtest::sinusoid(48, 40, 90, 9);
  // The mask is exactly W x H bytes: any read past it is caught.
  std::vector<unsigned char> mask(48 * 40, 1);
  EXPECT_EQ(IDComputeBadPointOrientImage(stripes.data(), mask.data(), 20, 20, 48, 40, 16), 255);
  EXPECT_EQ(IDComputeBadPointOrientImage(stripes.data(), mask.data(), 20, 20, 48, 40, -2), 255);
  // One good pixel, i, needs mask columns i..i+2 of rows 19..21 at 0; with a
  // window size of 16 it is seen from 8 columns away, not from 9.
  for (const int i : {28, 29}) {
    std::fill(mask.begin(), mask.end(), 1);
    for (int k = 19; k <= 21; ++k)
      for (int c = i; c <= i + 2; ++c) mask[k * 48 + c] = 0;
    const int32_t code = IDComputeBadPointOrientImage(stripes.data(), mask.data(), 20, 20, 48, 40, 16);
    if (i == 28)
      EXPECT_NEAR(code, 60, 3);
    else
      EXPECT_EQ(code, 255);
  }
  // A good mask everywhere: the window reaches the last columns, whose tested
  // mask columns would lie past the row; nothing beyond the mask is read.
  std::fill(mask.begin(), mask.end(), 0);
  EXPECT_NEAR(IDComputeBadPointOrientImage(stripes.data(), mask.data(), 47, 39, 48, 40, 16), 60, 3);
}

TEST(BadPoints, OrientationMeansAreRounded) {
  // Four good pixels, (1..2, 1..2): the last mask column is bad, so no pixel
  // whose tested columns reach it is used. Their moments sum to 99, 41 and
  // -57; the rounded means 25, 10, -13 give 60 - 20 = 40, where truncated
  // means (24, 10, -14) would give 39.
  const unsigned char image[6 * 4] = {2, 3, 2, 1, 4, 6, 1, 6, 6, 8, 2, 3, 6, 0, 1, 3, 9, 5, 5, 1, 8, 5, 8, 3};
  unsigned char mask[6 * 4] = {};
  for (int k = 0; k < 4; ++k) mask[k * 6 + 5] = 1;
  EXPECT_EQ(IDComputeBadPointOrientImage(image, mask, 2, 1, 6, 4, 16), 40);
}

TEST(BadPoints, WindowIntensity) {
  const unsigned char window[] = {10, 20, 99, 30, 40, 99};
  EXPECT_EQ(IPcount_intensity(window, 3, 2, 2, 0), 100u);
  EXPECT_EQ(IPcount_intensity(window, 3, 2, 2, 10), 100u);
  EXPECT_EQ(IPcount_intensity(window, 3, 2, 2, 11), 0u);
  EXPECT_EQ(IPcount_average_intensity(window, 3, 2, 2, 0), 25u);
  EXPECT_EQ(IPcount_average_intensity(window, 3, 0, 2, 0), 0u);
}

Flat print_of(uint32_t finger, int w, int h) {
  const SimBytes bytes = SimFingerImages::impression(finger, 0, static_cast<size_t>(w), static_cast<size_t>(h));
  Flat f(w, h);
  std::copy(bytes.begin(), bytes.end(), f.px.begin());
  return f;
}

TEST(BadPoints, RepairsAPrint) {
  const Flat original = print_of(21, 96, 64);
  std::mt19937 rng(5);
  Flat damaged = original, map(96, 64, 0);
  int marked = 0;
  for (size_t i = 0; i < map.px.size(); ++i)
    if (rng() % 100 == 0) {
      map.px[i] = 1;
      damaged.px[i] = 255;
      ++marked;
    }
  ASSERT_GT(marked, 20);
  EXPECT_EQ(IPbadpointfix(damaged.data(), 96, 64, map.data(), 3), 0);
  long difference = 0;
  for (size_t i = 0; i < map.px.size(); ++i)
    if (map.px[i] == 2) difference += std::abs(damaged.px[i] - original.px[i]);
  EXPECT_EQ(std::count(map.px.begin(), map.px.end(), 2), marked);
  EXPECT_LE(difference / marked, 10);

  // A 30 x 30 hole cannot be closed in one pass (its middle sees no good
  // pixel within the 17 x 17 window): the result counts what is still marked.
  Flat holed = original, hole_map(96, 64, 0);
  for (int y = 17; y < 47; ++y)
    for (int x = 33; x < 63; ++x) hole_map.at(x, y) = 1;
  const int32_t left = IPbadpointfix(holed.data(), 96, 64, hole_map.data(), 1);
  EXPECT_GT(left, 0);
  EXPECT_EQ(left, std::count_if(hole_map.px.begin(), hole_map.px.end(), [](unsigned char m) { return m & 1; }));

  Flat untouched = original, map0(96, 64, 1);
  EXPECT_EQ(IPbadpointfix(untouched.data(), 96, 64, map0.data(), 0), 0);
  EXPECT_EQ(untouched.px, original.px);
  EXPECT_EQ(IPbadpointfix(untouched.data(), 96, 64, map0.data(), -1), -1);
  EXPECT_EQ(IPbadpointfix(nullptr, 96, 64, map0.data(), 1), -1);
  EXPECT_EQ(IPbadpointfix(untouched.data(), 96, 64, nullptr, 1), -1);
}

}  // namespace

namespace {

using idtest::RowImage;

struct Blocked {
  idtest::RowImage orientation, coherence;
  Blocked(const Flat& f, int threshold = 0)
      : orientation(f.w / 16, f.h / 16, 7), coherence(f.w / 16, f.h / 16, 7) {
    RowImage image(f);
    IDComputeBlockedOrientImage(f.w, f.h, image.get(), f.w / 16, f.h / 16, orientation.get(), coherence.get(),
                                static_cast<uint8_t>(threshold));
  }
  int code(int bx, int by) const { return orientation.get()[by][bx]; }
  int coh(int bx, int by) const { return coherence.get()[by][bx]; }
};

TEST(BlockedOrientation, StripesAndFlatImages) {
  struct Case {
    Flat image;
    int code, coherence;
  };
  // Runs of four rows of 0 and 255: 128 pixels of |Gy| = 1530 per block, so
  // the nine-block sums pass 2^31.
  const Case cases[] = {{idtest::stripes(64, 64, 4, true, 0, 255), 0, 255},
                        {idtest::stripes(64, 64, 4, false, 0, 255), 60, 255},
                        {idtest::flat(64, 64, 128), 30, 0}};
  for (const Case& c : cases) {
    const Blocked b(c.image);
    for (int by = 0; by < 4; ++by)
      for (int bx = 0; bx < 4; ++bx) {
        EXPECT_EQ(b.code(bx, by), c.code) << bx << "," << by;
        EXPECT_EQ(b.coh(bx, by), c.coherence) << bx << "," << by;
      }
  }
}

TEST(BlockedOrientation, FollowsSinusoidalRidges) {
  for (int angle = 0; angle < 180; angle += 15) {
    const Blocked b(idtest::sinusoid(96, 96, angle, 8));
    const int expected = angle * 2 / 3;
    for (int by = 1; by < 5; ++by)
      for (int bx = 1; bx < 5; ++bx) {
        const int diff = std::abs(b.code(bx, by) - expected);
        EXPECT_LE(std::min(diff, 120 - diff), 3) << angle << " at " << bx << "," << by;
        EXPECT_GE(b.coh(bx, by), 200) << angle << " at " << bx << "," << by;
      }
  }
}

TEST(BlockedOrientation, BadAreas) {
  for (const int coherence : {10, 11}) {
    RowImage coh(1, 1, coherence), bad(1, 1, 9);
    EXPECT_EQ(IDComputeBlockedBadArea(1, 1, bad.get(), coh.get(), 10), coherence <= 10 ? 1 : 0);
    EXPECT_EQ(bad.get()[0][0], coherence <= 10 ? 255 : 9);
  }
  // 3 x 2 with columns 0 and 1 coherent: a corner block's neighbourhood has 4
  // blocks, a middle one 6; half of them coherent is not enough.
  RowImage coh(3, 2, 0), bad(3, 2, 1);
  for (int y = 0; y < 2; ++y) coh.get()[y][0] = coh.get()[y][1] = 200;
  EXPECT_EQ(IDComputeBlockedBadArea(3, 2, bad.get(), coh.get(), 100), 2);
  EXPECT_EQ(bad.get()[0][0], 1);
  EXPECT_EQ(bad.get()[1][1], 1);
  EXPECT_EQ(bad.get()[0][2], 255);
  EXPECT_EQ(bad.get()[1][2], 255);
}

}  // namespace
