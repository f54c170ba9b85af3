// Palm-touch detection: which network runs, the threshold rule, the size
// guards, null arguments and allocation failures.
#include "ImageTypeTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace idtest;

TEST(PalmTouch, WholeImageNetworkOnlyForExactly132x32) {
  // One table for both: the one-channel network's final biases (second share
  // about 0: decision 1) lie in the DA617 network's first dense layer, which
  // sees only zeros; the DA617 biases make its second share 100 (decision 0).
  Table both(ID_PALM_DA617_WORDS, 0);
  // These two words are the only nonzero entries in the table.
  both[ID_PALM_GENERAL_1C_WORDS - 2] = 5000 * 256;
  both[ID_PALM_DA617_WORDS - 1] = 5000 * 256;
  std::mt19937 rng(14);
  // Only exactly 132 x 32 takes the DA617 path and yields 0. One pixel more in either direction,
  // or 108 x 20, falls to the one-channel network and yields 1.
  for (auto [w, h, decision] : {std::tuple{132, 32, 0}, std::tuple{133, 32, 1}, std::tuple{132, 33, 1},
                                std::tuple{108, 20, 1}}) {
    const Flat image = random_image(rng, w, h);
    EXPECT_EQ(IPpalm_touch_general(image.data(), w, h, both.data()), decision) << w << "x" << h;
  }
  const Flat image = random_image(rng, 132, 32);
  int32_t share = -7;
  EXPECT_EQ(IPpalm_touch_DA617(image.data(), 132, 32, both.data(), &share, -1), 0);
  EXPECT_EQ(share, 100);
  const Table da = two_scores(ID_PALM_DA617_WORDS, 0, 0);
  const Flat small = random_image(rng, 108, 20);
  // DA617 on its own refuses an image of another size with -1.
  EXPECT_EQ(IPpalm_touch_DA617(small.data(), 108, 20, da.data(), &share, -1), -1);
}

TEST(PalmTouch, ShareAgainstThreshold) {
  // Equal scores: second share 50.
  const Table equal = two_scores(ID_PALM_GENERAL_1C_WORDS, 0, 0);
  std::mt19937 rng(15);
  const Flat image = random_image(rng, 120, 25);
  struct Case {
    int32_t threshold, decision;
  };
  // Every case has share 50. Only threshold 51, which exceeds the share, gives 1; 50, 49 and -1
  // all give 0.
  for (const Case c : {Case{50, 0}, Case{-1, 0}, Case{51, 1}, Case{49, 0}}) {
    int32_t share = -7, range = -7;
    EXPECT_EQ(IPpalm_touch_1Cgeneral(image.data(), 120, 25, equal.data(), &share, c.threshold, &range), c.decision)
        << c.threshold;
    EXPECT_EQ(share, 50);
    // The range output matches image_data_range_roi on the same image.
    EXPECT_EQ(range, image_data_range_roi(image.data(), 120, 25));
  }
  const Table da = two_scores(ID_PALM_DA617_WORDS, 0, 0);
  const Flat whole = random_image(rng, 132, 32);
  int32_t share = -7;
  EXPECT_EQ(IPpalm_touch_DA617(whole.data(), 132, 32, da.data(), &share, 50), 0);
  EXPECT_EQ(IPpalm_touch_DA617(whole.data(), 132, 32, da.data(), &share, 51), 1);
}

TEST(PalmTouch, ZI616Entry) {
  std::mt19937 rng(16);
  const Flat image = random_image(rng, 108, 20);
  // Equal scores count as a palm; a larger second score does not.
  for (auto [s0, s1, decision] : {std::tuple{0, 0, 1}, std::tuple{0, 1, 0}, std::tuple{5, 1, 1}}) {
    const Table t = two_scores(ID_PALM_616_WORDS, s0, s1);
    int32_t d = -7;
    // The return value is a status of 0. The decision comes back through d.
    EXPECT_EQ(IDpalm_touch_general(image.data(), 108, 20, t.data(), &d), 0);
    EXPECT_EQ(d, decision);
  }
  // A null argument runs no network: nothing is allocated.
  const Table t = two_scores(ID_PALM_616_WORDS, 0, 0);
  // The snapshot of the allocation counter proves that the three null-argument calls allocate
  // nothing.
  const uint64_t before = KSGetAllocStats().allocations;
  int32_t d = -7;
  EXPECT_EQ(IDpalm_touch_general(image.data(), 108, 20, t.data(), nullptr), ID_ERR_INNER_MEMORY);
  EXPECT_EQ(IDpalm_touch_general(nullptr, 108, 20, t.data(), &d), ID_ERR_INNER_MEMORY);
  EXPECT_EQ(IDpalm_touch_general(image.data(), 108, 20, nullptr, &d), ID_ERR_INNER_MEMORY);
  EXPECT_EQ(KSGetAllocStats().allocations, before);
  EXPECT_EQ(d, -7);
}

TEST(PalmTouch, EntriesRefuseImagesBelowTheCrop) {
  const Table general = two_scores(ID_PALM_GENERAL_1C_WORDS, 0, 0);
  const Table zi616 = two_scores(ID_PALM_616_WORDS, 0, 0);
  // Each entry point rejects every size below the crop, and neither the decision nor the share
  // output is written.
  for (auto [w, h] : sizes_below_crop()) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Flat image = flat(w, h, 100);
    int32_t d = -7, share = -7, range = -7;
    EXPECT_EQ(IDpalm_touch_general(image.data(), w, h, zi616.data(), &d), ID_ERR_ARGUMENT);
    EXPECT_EQ(IPpalm_touch_general(image.data(), w, h, general.data()), -1);
    EXPECT_EQ(IPpalm_touch_1Cgeneral(image.data(), w, h, general.data(), &share, 50, &range), -1);
    EXPECT_EQ(d, -7);
    EXPECT_EQ(share, -7);
  }
}

TEST(PalmTouch, AllocationFailures) {
  const Table da = two_scores(ID_PALM_DA617_WORDS, 0, 0);
  std::mt19937 rng(17);
  const Flat image = random_image(rng, 132, 32);
  int32_t rc = 0, share = 0;
  // The unary + turns the capture-free lambdas into plain function pointers of one type, so both
  // fit in one initializer list.
  for (auto run : {+[](const Flat& i, const int32_t* w, int32_t* s) { return IPpalm_touch_DA617(i.data(), 132, 32, w, s, 50); },
                   +[](const Flat& i, const int32_t* w, int32_t*) { return IPpalm_touch_general(i.data(), 132, 32, w); }}) {
    g3test::for_each_alloc_failure(
        [&] { rc = run(image, da.data(), &share); },
        // Own scratch: -1002; the network's: -1 (no decision).
        [&](uint64_t) { EXPECT_TRUE(rc == 0 || rc == -1 || rc == ID_ERR_MEMORY) << rc; });
  }
}

}  // namespace
