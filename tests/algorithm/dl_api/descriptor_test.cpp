// Network descriptor front end.
#include "dl_api/dl_api.h"
#include "g3_sys/g3_return_codes.h"
#include "g3_table/g3_weights.h"
#include "ml_model/network_support.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace {

using g3test::LogCapture;

// Lets a unique_ptr own the descriptor work area, so MLdescriptor_uninit runs when each test ends,
// even after a failed ASSERT returns early.
struct WorkDeleter {
  void operator()(void* p) const { MLdescriptor_uninit(p); }
};
using Work = std::unique_ptr<void, WorkDeleter>;

// Length in words of a descriptor weight table; the zero tables below use it too, so every form
// reads a table of this size.
constexpr int32_t kDescriptorWords = 33564;

// Every output 0 except outputs 0 and 127: the binarising layer's biases are
// the table's last 128 words, and a sum of exactly 0 gives 1.
std::vector<int32_t> two_bit_table() {
  std::vector<int32_t> t(kDescriptorWords, 0);
  // All weights stay 0, so each output's sum is just its bias: -1 clears outputs 1 to 126, and
  // outputs 0 and 127 keep their 0 bias.
  for (int32_t k = 1; k < 127; ++k) t[kDescriptorWords - 128 + k] = -1;
  return t;
}

TEST(DescriptorFrontEnd, UniformPatchLaplacian) {
  Work work(MLdescriptor_init());
  ASSERT_NE(work, nullptr);
  const std::vector<uint8_t> patch(18 * 18, 10);
  const std::vector<int32_t> zeros(kDescriptorWords, 0);
  uint8_t d[16] = {};
  ASSERT_EQ(MLdescriptor_36(patch.data(), 18, zeros.data(), d, work.get()), 0);
  // The Laplacian plane is read 400 int32 words into the work area as 20 x 20: the 18 x 18 patch
  // inside a one-pixel ring that must hold 0.
  const int32_t* b = static_cast<int32_t*>(work.get()) + 400;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool border = y == 0 || x == 0 || y == 19 || x == 19;
      // Counts how many of the pixel's neighbours lie on the zero ring; with a uniform 10 each
      // costs -10, so corner (1,1) expects -20 and an inner pixel expects 0.
      const int edges = (y == 1 || y == 18) + (x == 1 || x == 18);
      ASSERT_EQ(b[y * 20 + x], border ? 0 : -10 * edges) << y << "," << x;
    }
}

TEST(DescriptorFrontEnd, BitsPackLeastSignificantFirstAndOrIntoTheDescriptor) {
  Work work(MLdescriptor_init());
  const std::vector<int32_t> table = two_bit_table();
  struct Form {
    const char* name;
    IMLDescriptorFn fn;
    int32_t side;
  };
  for (const Form f : {Form{"36", MLdescriptor_36, 18}, Form{"32", MLdescriptor_32, 32},
                       Form{"16", MLdescriptor_16, 16}}) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> patch(static_cast<size_t>(f.side) * f.side, 50);
    std::array<uint8_t, 16> cleared{};
    // A cleared descriptor shows the packing: output 0 lands in bit 0 of byte 0 and output 127 in
    // bit 7 of byte 15.
    ASSERT_EQ(f.fn(patch.data(), f.side, table.data(), cleared.data(), work.get()), 0);
    std::array<uint8_t, 16> want{};
    want[0] = 0x01;
    want[15] = 0x80;
    EXPECT_EQ(cleared, want);
    std::array<uint8_t, 16> old;
    old.fill(0x10);
    // A second call on bytes of 0x10 checks the bits are ORed in rather than written over: 0x10 |
    // 0x01 = 0x11 and 0x10 | 0x80 = 0x90.
    ASSERT_EQ(f.fn(patch.data(), f.side, table.data(), old.data(), work.get()), 0);
    want.fill(0x10);
    want[0] = 0x11;
    want[15] = 0x90;
    EXPECT_EQ(old, want);
  }
}

TEST(DescriptorFrontEnd, HalvingRoundsTheTwoByTwoMeans) {
  Work work(MLdescriptor_init());
  std::vector<uint8_t> patch(32 * 32, 0);
  patch[0] = 3;  // cell (0, 0): 3 + 3 = 6 -> (6 + 2) >> 2 = 2
  patch[32] = 3;
  patch[2] = 2;  // cell (0, 1): 2 + 3 = 5 -> 1
  patch[3] = 3;
  const std::vector<int32_t> zeros(kDescriptorWords, 0);
  uint8_t d[16] = {};
  ASSERT_EQ(MLdescriptor_32(patch.data(), 32, zeros.data(), d, work.get()), 0);
  // The halved image is read as int16 values with a stride of 18 and a one-cell margin, so cell
  // (0, c) sits at a[1 * 18 + 1 + c].
  const int16_t* a = static_cast<int16_t*>(work.get());
  EXPECT_EQ(a[1 * 18 + 1], 2);
  EXPECT_EQ(a[1 * 18 + 2], 1);
  // Cell (0, 2) covers only zero pixels, so its mean stays 0.
  EXPECT_EQ(a[1 * 18 + 3], 0);
}

TEST(DescriptorFrontEnd, RefusesMissingWeightsAndOtherSides) {
  Work work(MLdescriptor_init());
  const std::vector<uint8_t> patch(32 * 32, 50);
  struct Case {
    const char* what;
    IMLDescriptorFn fn;
    int32_t side;
    const int32_t* weights;
    int32_t code;
  };
  const Case cases[] = {
      {"no table, 18x18 adapter", IMLDescriptor_DA617_18x18, 18, nullptr, G3_ERR_NULL_ARGUMENT},
      {"no table, 16x16 adapter", IMLDescriptor_ZI528_16x16, 16, nullptr, G3_ERR_NULL_ARGUMENT},
      {"side 16 to the 18 form", MLdescriptor_36, 16, VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR,
       G3_ERR_INVALID_INPUT},
      {"side 18 to the 16 form", MLdescriptor_16, 18, VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR,
       G3_ERR_INVALID_INPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<uint8_t, 16> d;
    d.fill(0x3C);
    LogCapture log;
    // A refused call must return its own code, leave all sixteen descriptor bytes at 0x3C and log
    // exactly one line.
    EXPECT_EQ(c.fn(patch.data(), c.side, c.weights, d.data(), work.get()), c.code);
    EXPECT_EQ(d, (std::array<uint8_t, 16>{0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C,
                                          0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C}));
    EXPECT_EQ(log.lines().size(), 1u);
  }
  // Releasing a null work area must simply return.
  MLdescriptor_uninit(nullptr);
}

TEST(DescriptorFrontEnd, AdaptersForwardToTheirForms) {
  Work work(MLdescriptor_init());
  std::mt19937 rng(5);
  const auto patch18 = g3test::random_values<uint8_t>(rng, 18 * 18, 0, 255);
  const auto patch16 = g3test::random_values<uint8_t>(rng, 16 * 16, 0, 255);
  std::array<uint8_t, 16> a{}, b{}, c{}, d{};
  const int32_t* t = VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR;
  ASSERT_EQ(IMLDescriptor_DA617_18x18(patch18.data(), 18, t, a.data(), work.get()), 0);
  ASSERT_EQ(MLdescriptor_36(patch18.data(), 18, t, b.data(), work.get()), 0);
  ASSERT_EQ(IMLDescriptor_ZI528_16x16(patch16.data(), 16, t, c.data(), work.get()), 0);
  ASSERT_EQ(MLdescriptor_16(patch16.data(), 16, t, d.data(), work.get()), 0);
  // Each adapter must give exactly the bits of the form it forwards to on the same patch and
  // table.
  EXPECT_EQ(a, b);
  EXPECT_EQ(c, d);
  // Stops the two equality checks from passing only because every result is all zero.
  EXPECT_NE(a, (std::array<uint8_t, 16>{})) << "a textured patch sets some bits";
}

}  // namespace
