// Partial, coverage and empty detection: the contrast test, the row-profile
// fill, the verdicts and classes, the empty scores, the mirror padding, the
// size range of empty detection, allocation failures and the behaviour on
// generated prints.
#include "ImageTypeTestSupport.h"
#include "SimFingerprintImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace idtest;

// The mask starts at 77, so both calls must write all 2400 bytes. On a flat 230 image
// IPPartialDetect reports 0 percent and clears the mask, while IDPartialDetection reports 100 and
// fills the mask with 255.
TEST(PartialDetect, UniformBrightImage) {
  const Flat image = flat(60, 40, 230);
  RowImage gray(image), normalised(image), mask(60, 40, 77);
  int32_t percentage = 0, threshold = -7;
  EXPECT_EQ(IPPartialDetect(mask.get(), gray.get(), normalised.get(), 0, 60, 40, &percentage, &threshold), 0);
  EXPECT_EQ(percentage, 0);
  EXPECT_TRUE(std::all_of(mask.get()[0], mask.get()[0] + 2400, [](unsigned char v) { return v == 0; }));

  percentage = 0;
  EXPECT_EQ(IDPartialDetection(mask.get(), gray.get(), 60, 40, &percentage), 0);
  EXPECT_EQ(percentage, 100);
  EXPECT_TRUE(std::all_of(mask.get()[0], mask.get()[0] + 2400, [](unsigned char v) { return v == 255; }));
}

TEST(PartialDetect, ContrastTest) {
  struct Case {
    int64_t n_d, s_d, n_b, s_b;
    bool contrast;
  };
  // Each expectation matches gap² × (n_d/N) × (n_b/N) reaching 1500, where N = n_d + n_b. Equal
  // counts weigh the square by 1/4, so gap 78 gives 1521 and passes while gap 77 gives 1482 and
  // fails. The 1-against-15 pair lands on exactly 1500 and passes, so the bound is inclusive. An
  // empty side fails whatever the sums.
  const Case cases[] = {
      {50, 50 * 50, 50, 50 * 128, true},    // gap 78: 78^2 / 4 = 1521
      {50, 50 * 50, 50, 50 * 127, false},   // gap 77: 1482
      {50, 0, 50, 50 * 78, true},           // no finger sum: the gap is the background mean
      {100, 100 * 40, 0, 0, false},         // all finger
      {0, 0, 100, 100 * 200, false},        // all background
      {10, 10 * 200, 90, 0, true},          // background sum 0: the gap is the finger mean
      {1, 200, 15, 15 * 40, true},          // gap 160: 25600 x 1/16 x 15/16 = 1500 exactly
      {1, 199, 15, 15 * 40, false},         // gap 159: 1481
  };
  for (const Case& c : cases)
    EXPECT_EQ(idtype::has_contrast(c.n_d, c.s_d, c.n_b, c.s_b), c.contrast) << c.n_d << " " << c.s_d;
}

TEST(PartialDetect, RowProfileFill) {
  struct Case {
    std::vector<int32_t> profile, filled;
    int32_t mean;
  };
  // In the first case the 20 lies between 80 and 60 and is raised to 60, while the trailing 10 has
  // nothing higher after it and stays. The returned mean is of the filled profile, truncated: 210
  // / 4 gives 52.
  const Case cases[] = {
      {{80, 20, 60, 10}, {80, 60, 60, 10}, 52},
      {{80, 60, 40}, {80, 60, 40}, 60},
      {{0, 90, 0, 90, 0}, {0, 90, 90, 90, 0}, 54},
      {{33}, {33}, 33},
  };
  // Each case is copied because the fill rewrites the profile in place, and the cases array is
  // const.
  for (Case c : cases) {
    std::vector<int32_t> scratch(c.profile.size());
    EXPECT_EQ(idtype::fill_row_profile(c.profile.data(), static_cast<int32_t>(c.profile.size()), scratch.data()),
              c.mean);
    EXPECT_EQ(c.profile, c.filled);
  }
}

TEST(CoverageDetect, VerdictAndEmptyClass) {
  struct Verdict {
    int32_t threshold, percentage, verdict;
  };
  // Verdict 3 needs the percentage to reach the threshold (50 and 51 pass at 50, 49 does not). A
  // threshold of 0 does not accept everything: 99 still gives 4, and only 100 gives 3.
  for (const Verdict v : {Verdict{50, 49, 4}, Verdict{50, 50, 3}, Verdict{50, 51, 3}, Verdict{0, 99, 4},
                          Verdict{0, 100, 3}})
    EXPECT_EQ(idtype::coverage_verdict(v.threshold, v.percentage), v.verdict) << v.percentage;
  struct Class {
    int32_t score, empty, low, cls;
  };
  // Class 1 needs the score to reach the empty threshold (85). Scores from the low threshold (45)
  // up to 84 give class 5, and anything below 45 gives class 0.
  for (const Class c : {Class{85, 85, 45, 1}, Class{84, 85, 45, 5}, Class{45, 85, 45, 5}, Class{44, 85, 45, 0}})
    EXPECT_EQ(idtype::empty_class(c.score, c.empty, c.low), c.cls) << c.score;
}

TEST(EmptyDetect, Scores) {
  struct Case {
    bool small;
    int32_t a, b, c, d, e, f, score;
  };
  const Case cases[] = {
      {false, 10, 250, 2, 0, 0, 0, 100},   // ((750 - 630) >> 2) + 70
      {false, 50, 200, 10, 0, 0, 0, 70},   // 45 + (1 - 29/79) x 40
      {false, 22, 191, 15, 0, 0, 0, 84},
      {false, 101, 200, 10, 0, 0, 0, 39},  // 200 / 255 x 50
      {false, 21, 235, 4, 0, 0, 0, 46},
      {true, 21, 236, 4, 0, 0, 0, 89},     // t = 5: a <= 21, b >= 236, c <= 4
      {true, 22, 236, 4, 0, 0, 0, 98},     // second rule: D = 232
      {true, 21, 235, 4, 0, 0, 0, 98},     // second rule: D = 231
      {true, 21, 236, 5, 0, 0, 0, 98},     // second rule: D = 231
      {true, 50, 201, 10, 0, 0, 0, 85},    // D = 191, floor 95
      {true, 50, 150, 39, 0, 0, 0, 61},    // (275 - 350) / 8 truncates to -9
      {true, 50, 100, 50, 0, 35, 0, 3},    // e / 10
      {true, 50, 100, 50, 100, 10, 0, 23}, // 3d / 23 + 10
      {true, 50, 100, 50, 200, 10, 230, 55},
      {true, 50, 100, 50, 200, 10, 100, 44},
  };
  for (const Case& c : cases) {
    // Both score forms take the same eight arguments, so a function pointer picks one per case.
    // The first two are held at 50.
    const auto score = c.small ? IDgetEmptyscore616 : IDgetEmptyscore;
    EXPECT_EQ(score(50, 50, c.a, c.b, c.c, c.d, c.e, c.f), c.score)
        << (c.small ? "616 " : "") << c.a << " " << c.b << " " << c.c;
  }
}

TEST(EmptyDetect, ScoreFormAndClassesOfAFlatImage) {
  // A flat 200 image has range 0, mid levels 200 and deviations 0: the 108 x
  // 21 form scores 70 + (500 - 350) / 8 = 88, the general one 39.
  struct Case {
    int w, h, empty, low, score, cls;
  };
  // The 108 x 21 form is chosen only at exactly that size: one more row or one fewer column falls
  // back to the general score of 39. With a score of 39, the class is 1 when empty is 39, 5 when
  // low is 39, and 0 when low is 40.
  const Case cases[] = {
      {108, 21, 85, 45, 88, 1}, {108, 22, 85, 45, 39, 0}, {107, 21, 85, 45, 39, 0},
      {108, 22, 39, 20, 39, 1}, {108, 22, 50, 39, 39, 5}, {108, 22, 50, 40, 39, 0},
  };
  for (const Case& c : cases) {
    const Flat image = flat(c.w, c.h, 200);
    RowImage gray(image);
    int32_t score = -7, cls = -7;
    EXPECT_EQ(IDEmptyDetectionAPI(gray.get(), c.w, c.h, c.empty, c.low, 0, &score, &cls), 0);
    EXPECT_EQ(score, c.score) << c.w << "x" << c.h;
    EXPECT_EQ(cls, c.cls) << c.w << "x" << c.h << " " << c.empty << "/" << c.low;
  }
}

TEST(EmptyDetect, MirrorPadding) {
  const Flat row = [] {
    Flat f(4, 1);
    f.px = {10, 20, 30, 40};
    return f;
  }();
  RowImage source(row), padded(8, 5, 0);
  // Padding 2 on each side of a 4 x 1 line gives 8 x 5. The reflection skips the edge pixel, so 20
  // then 30 lie left of 10 and 30 then 20 lie right of 40. With a single source row, every padded
  // row repeats it.
  IDMirrorCopy(padded.get(), source.get(), 4, 1, 2);
  for (int y = 0; y < 5; ++y)
    EXPECT_EQ(Bytes(padded.get()[y], padded.get()[y] + 8), (Bytes{30, 20, 10, 20, 30, 40, 30, 20})) << y;

  // Pads wider than the line reflect again (period 2n - 2).
  auto reflect = [](int64_t x, int n) {
    // With n = 1 the period 2n - 2 is 0, so the loop below would swing a positive x between x and
    // -x forever; the only index is 0.
    if (n == 1) return 0;
    while (x < 0 || x >= n) x = x < 0 ? -x : 2 * n - 2 - x;
    return static_cast<int>(x);
  };
  for (int n = 1; n <= 6; ++n)
    for (int64_t x = -45; x < n + 45; ++x) EXPECT_EQ(idtype::mirror_index(x, n), reflect(x, n)) << n << " " << x;
}

TEST(EmptyDetect, SizeRange) {
  std::mt19937 rng(8);
  struct Case {
    int w, h;
    bool handled;
  };
  // Images need at least 9 pixels on each side. An 8 on either side is rejected even when the
  // other side is 40.
  const Case cases[] = {{9, 9, true},   {20, 20, true}, {9, 30, true},  {21, 10, true},
                        {8, 8, false},  {8, 40, false}, {40, 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Flat image = random_image(rng, c.w, c.h);
    RowImage gray(image);
    int32_t score = -7, cls = -7;
    EXPECT_EQ(IDEmptyDetectionAPI(gray.get(), c.w, c.h, 85, 45, 50, &score, &cls), c.handled ? 0 : ID_ERR_ARGUMENT);
    EXPECT_EQ(cls == 0 || cls == 1 || cls == 5, c.handled) << cls;
    if (!c.handled) {
      EXPECT_EQ(cls, -1);
    }
    // The record-based entry must apply the same size bounds as IDEmptyDetectionAPI and set class
    // -1 on rejection.
    IDImageTypeInput in = record(image, nullptr);
    cls = -7;
    EXPECT_EQ(IDEmptyDetection(&score, &cls, in), c.handled ? 0 : ID_ERR_ARGUMENT);
    if (!c.handled) {
      EXPECT_EQ(cls, -1);
    }
  }
}

TEST(EmptyDetect, AllocationFailures) {
  std::mt19937 rng(9);
  const Flat image = random_image(rng, 40, 30);
  int32_t rc = 0, score = -7, cls = -7;
  int inner_failures = 0;
  g3test::for_each_alloc_failure(
      [&] { rc = IDEmptyDetection(&score, &cls, record(image, nullptr)); },
      [&](uint64_t n) {
        // The entry's own copy gives -1002; what the detection allocates
        // after it gives -1001 (or nothing, where a statistic or the box
        // filter does without).
        if (n == 1) {
          EXPECT_EQ(rc, ID_ERR_MEMORY);
        } else {
          EXPECT_TRUE(rc == 0 || rc == ID_ERR_INNER_MEMORY) << rc;
          if (rc == ID_ERR_INNER_MEMORY) ++inner_failures;
        }
        if (rc != 0) {
          EXPECT_EQ(cls, -1);
        }
      });
  // At least one injected failure must land after the entry's own copy. Otherwise only the -1002
  // path would have been exercised.
  EXPECT_GE(inner_failures, 1);
}

TEST(CoverageDetect, AllocationFailuresAndTheFilterRecord) {
  std::mt19937 rng(10);
  SimFingerprintImage finger(11);
  Flat print(60, 40);
  print.px = finger.impression(60, 40, finger.defaultImpression(0));
  int32_t rc = 0, percentage = 0, verdict = -7;
  g3test::for_each_alloc_failure(
      [&] {
        percentage = 0;
        verdict = -7;
        // The percentage and verdict are reset on each pass, so a verdict still at -7 after a
        // failure shows that nothing was written.
        rc = IDCoveragePercentage(nullptr, &percentage, &verdict, record(print, nullptr));
      },
      [&](uint64_t n) {
        if (n <= 3) {  // gray copy, mask, normalised image
          EXPECT_EQ(rc, ID_ERR_MEMORY);
        }
        EXPECT_TRUE(rc == 0 || rc == ID_ERR_MEMORY || rc == ID_ERR_ARGUMENT) << rc;
        if (rc != 0) {
          EXPECT_EQ(verdict, -7);
        }
      });

  // IPPartialDetect: its own scratch and the minimum filter's give -1001; the
  // failed filter leaves a trace record.
  RowImage gray(print), normalised(print);
  int mininum_records = 0;
  g3test::for_each_alloc_failure(
      [&] {
        g3test::LogCapture log;
        // Level 3 is enabled so the capture receives the minimum filter's failure record.
        g_log_level = 3;
        percentage = 0;
        int32_t threshold = 0;
        // A null mask and threshold argument 80 are passed. Only the return code is checked under
        // failure, and it must be 0 or -1001.
        rc = IPPartialDetect(nullptr, gray.get(), normalised.get(), 80, 60, 40, &percentage, &threshold);
        for (const auto& line : log.lines())
          if (line.level == 3 && line.text.find("IDMinimumImage fail\n") != std::string::npos) ++mininum_records;
      },
      [&](uint64_t) { EXPECT_TRUE(rc == 0 || rc == ID_ERR_INNER_MEMORY) << rc; });
  EXPECT_GE(mininum_records, 1);
  // Under allocation failure, IDPartialDetection may also return ID_ERR_ARGUMENT as well as
  // success or -1001.
  g3test::for_each_alloc_failure([&] { percentage = 0; rc = IDPartialDetection(nullptr, gray.get(), 60, 40, &percentage); },
                                 [&](uint64_t) {
                                   EXPECT_TRUE(rc == 0 || rc == ID_ERR_INNER_MEMORY || rc == ID_ERR_ARGUMENT) << rc;
                                 });
}

// Generated images with sensor type 21's thresholds (empty 85, low 45,
// partial 50).
class GeneratedImages : public testing::TestWithParam<std::pair<int, int>> {
 protected:
  Flat print() const {
    const auto [w, h] = GetParam();
    // A fixed seed gives every sensor size the same finger.
    SimFingerprintImage finger(7);
    Flat f(w, h);
    f.px = finger.impression(w, h, finger.defaultImpression(0));
    return f;
  }
  Flat blank() const {
    const auto [w, h] = GetParam();
    std::mt19937 rng(5);
    // Seed 5 makes the blank sensor image reproducible across runs.
    return blank_sensor(rng, w, h);
  }
};

TEST_P(GeneratedImages, EmptyAndCoverage) {
  const Flat full = print();
  int32_t score = 0, cls = -7;
  // With sensor type 21's thresholds, the blank image must classify as empty (1) and the full
  // print as not empty (0).
  EXPECT_EQ(IDEmptyDetection(&score, &cls, record(blank(), nullptr)), 0);
  EXPECT_EQ(cls, 1) << score;
  EXPECT_EQ(IDEmptyDetection(&score, &cls, record(full, nullptr)), 0);
  EXPECT_EQ(cls, 0) << score;

  auto coverage = [](const Flat& image, int32_t* verdict) {
    int32_t percentage = 0;
    EXPECT_EQ(IDCoveragePercentage(nullptr, &percentage, verdict, record(image, nullptr)), 0);
    return percentage;
  };
  int32_t verdict = -7;
  coverage(full, &verdict);
  EXPECT_EQ(verdict, 3);
  // Thirty percent contact must fall below the partial threshold of 50 and give verdict 4. The
  // loop then requires the percentage to rise strictly with each larger contact fraction.
  coverage(partial_contact(full, 0.3), &verdict);
  EXPECT_EQ(verdict, 4);
  int32_t previous = -1;
  for (double fraction : {0.25, 0.5, 0.75, 1.0}) {
    const int32_t p = coverage(partial_contact(full, fraction), &verdict);
    EXPECT_GT(p, previous) << fraction;
    previous = p;
  }
}

TEST_P(GeneratedImages, ImageType) {
  // Water tables for both networks whose first share is 0 (or 100): the
  // small network's final biases lie in the large one's first dense layer,
  // which sees only zeros.
  auto water = [](bool wet) {
    Table t(ID_WATER_617_WORDS, 0);
    // One table carries both networks' final biases, at ID_WATER_WORDS minus 1 or 2 and at
    // ID_WATER_617_WORDS minus 1 or 2. The dry table sets the last word and the wet table the one
    // before it. The cases expect a water share of 0 for dry and 100 for wet.
    t[wet ? ID_WATER_WORDS - 2 : ID_WATER_WORDS - 1] = 5000 * 256;
    t[wet ? ID_WATER_617_WORDS - 2 : ID_WATER_617_WORDS - 1] = 5000 * 256;
    return t;
  };
  const Table dry = water(false), wet = water(true);
  const Flat full = print();
  struct Case {
    const char* name;
    Flat image;
    const Table* table;
    int32_t type;
  };
  // A wet table gives type 2 for both the blank and the full image. Dry tables give 1 for blank, 3
  // for full and 4 for partial contact.
  const Case cases[] = {
      {"blank", blank(), &dry, 1},   {"full", full, &dry, 3},   {"partial", partial_contact(full, 0.3), &dry, 4},
      {"wet blank", blank(), &wet, 2}, {"wet full", full, &wet, 2},
  };
  for (const Case& c : cases) {
    // Every field starts at -7 so the checks show whether IDImageType wrote it.
    IDImageTypeResult result{-7, -7, -7};
    int32_t type = -7;
    EXPECT_EQ(IDImageType(&result, &type, record(c.image, c.table->data())), 0) << c.name;
    EXPECT_EQ(type, c.type) << c.name << " score " << result.empty_score << " coverage " << result.coverage;
    EXPECT_EQ(result.water_share, c.table == &wet ? 100 : 0) << c.name;
  }
}

// Four sensor sizes, from 108 x 20 up to 160 x 40.
INSTANTIATE_TEST_SUITE_P(SensorSizes, GeneratedImages,
                         testing::Values(std::pair{108, 20}, std::pair{120, 25}, std::pair{132, 32},
                                         std::pair{160, 40}));

}  // namespace
