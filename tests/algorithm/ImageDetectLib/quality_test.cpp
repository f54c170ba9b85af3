// Dark and wet percentages, image quality from the block network, the
// navigation presence percentage and the block-deviation edge ratio.
#include "IdTestImages.h"
#include "g3_algorithm.h"
#include "g3_table/g3_weights.h"
#include "g3_test_support.h"
#include "img_util/img_util.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using idtest::Flat;
using idtest::RowImage;

// Prints with a ridge period of 5 rather than the 8 of the presence tests; ridge_width is passed
// through and stays 0.0 unless a test widens the ridges.
Flat print(int w, int h, uint64_t seed = 5, double ridge_width = 0.0) {
  return idtest::generated_print(w, h, seed, 5.0, ridge_width);
}

// Result code plus the two outputs of one quality call; the outputs start at -1 so a test can tell
// whether the call wrote them.
struct Quality {
  int32_t result, blocks, quality;
};

// Runs the 617 entry point, which these tests feed 132 x 32 images, writing the kept-block
// percentage to blocks and the network score to quality.
Quality qty617(const Flat& f) {
  Quality q{0, -1, -1};
  q.result = IDapi_get_img_qty617(f.data(), f.w, f.h, &q.blocks, &q.quality);
  return q;
}
// Same as qty617 for the 616 entry point, which these tests feed 160 x 40 or 108 x 21 images and
// which refuses a width of 107.
Quality qty616(const Flat& f) {
  Quality q{0, -1, -1};
  q.result = IDapi_get_img_qty616(f.data(), f.w, f.h, &q.blocks, &q.quality);
  return q;
}

// Wet percentage of an image; a non-zero return fails the calling test, and -1 comes back if no
// percentage was written.
int32_t wet(const Flat& f) {
  int32_t p = -1;
  EXPECT_EQ(IDapi_wet_finger_detect(f.data(), f.w, f.h, &p), 0);
  return p;
}

TEST(DarkAndWet, BiasCapAndStretch) {
  // One gray level: no stretch, Otsu level 0, nothing counts: the bias alone.
  EXPECT_EQ(wet(Flat(100, 30, 90)), 2);
  EXPECT_EQ(wet(Flat(108, 22, 200)), 2);  // the dark-and-flat method
  EXPECT_EQ(wet(Flat(108, 21, 200)), 0);  // the entropy method: no wet pixel
  int32_t p = -1;
  const Flat dark(40, 30, 20);
  // A uniform dark image counts no pixel, so the bias alone is reported, capped at 100: a bias of
  // 500 gives 100, a bias of 99 gives 99.
  for (const auto& [bias, expected] : {std::pair{500, 100}, std::pair{99, 99}}) {
    EXPECT_EQ(IDcount_dark_percentage_bias(nullptr, dark.data(), 40, 30, 3, 128, 10, bias, &p), 0);
    EXPECT_EQ(p, expected);
  }
  // The stretch (t = 200, o = 100): 150 -> 127, 200 -> 255, 100 -> 0.
  const unsigned char in[] = {100, 150, 200};
  unsigned char out[3] = {};
  IDMaxMinNorImage(out, in, 3, 1);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0, 127, 255}));
}

TEST(DarkAndWet, ArgumentsAndTheMask) {
  const Flat f(40, 30, 20);
  int32_t p = -7;
  RowImage image(f);
  // A negative fourth argument (3 in the other calls) and a zero width are both refused as
  // arguments, and p keeps its -7.
  EXPECT_EQ(count_dark_percentage_bias_core(nullptr, image.get(), 40, 30, -1, 128, 10, 2, &p), ID_ERR_ARGUMENT);
  EXPECT_EQ(count_dark_percentage_bias_core(nullptr, image.get(), 0, 30, 3, 128, 10, 2, &p), ID_ERR_ARGUMENT);
  EXPECT_EQ(p, -7);
  // A null image is reported as a memory error, not an argument error, both here and through the
  // wet entry point.
  EXPECT_EQ(count_dark_percentage_bias_core(nullptr, nullptr, 40, 30, 3, 128, 10, 2, &p), ID_ERR_INNER_MEMORY);
  EXPECT_EQ(IDapi_wet_finger_detect(nullptr, 40, 30, &p), ID_ERR_INNER_MEMORY);
  // The entropy method outside its sizes writes 0 and refuses.
  const Flat wide(131, 21, 20);
  p = -7;
  EXPECT_EQ(IDget_wet_percentage(wide.data(), 131, 21, &p), ID_ERR_ARGUMENT);
  EXPECT_EQ(p, 0);
  // Counted pixels are set to 255 in the mask; the others keep their values.
  Flat half = idtest::two_level(40, 30, 20, 10, 240), mask(40, 30, 7);
  EXPECT_EQ(IDcount_dark_percentage_bias(mask.data(), half.data(), 40, 30, 2, 128, 10, 0, &p), 0);
  EXPECT_GT(p, 30);
  EXPECT_EQ(mask.at(2, 15), 255);
  EXPECT_EQ(mask.at(38, 15), 7);
}

// Checks the library against the toolbox versions, which take row pointers and unsigned outputs:
// even runs use random 60 x 24 images, odd runs 108 x 21 prints with ridge widths of 0 to 0.4.
TEST(DarkAndWet, SameAsTheToolbox) {
  std::mt19937 rng(3);
  for (int i = 0; i < 100; ++i) {
    const Flat f = i % 2 ? print(108, 21, 100 + i, (i % 5) * 0.1) : idtest::random_image(rng, 60, 24, 0, 255);
    RowImage rows(f);
    int32_t ours = -1;
    uint32_t theirs = 0;
    ASSERT_EQ(IDcount_dark_percentage_bias(nullptr, f.data(), f.w, f.h, 3, 128, 10, 2, &ours), 0);
    ASSERT_EQ(count_dark_percentage_bias(nullptr, rows.get(), f.w, f.h, 3, 128, 10, 2, &theirs), 0);
    ASSERT_EQ(ours, static_cast<int32_t>(theirs));
    // The entropy wet percentage is compared only on the 108 x 21 prints, not on the 60 x 24
    // random images.
    if (f.w == 108) {
      ASSERT_EQ(IDget_wet_percentage(f.data(), f.w, f.h, &ours), 0);
      ASSERT_EQ(get_wet_percentage(rows.get(), f.w, f.h, &theirs), 0);
      ASSERT_EQ(ours, static_cast<int32_t>(theirs));
    }
  }
}

TEST(DarkAndWet, WetPrintsScoreHigher) {
  const Flat normal = print(160, 40);
  // Wet: the ridges widen until they merge into dark flat areas.
  Flat merged = print(160, 40, 5, 0.5);
  // The widened print's pixels are replaced by the output of IDMinimumImage with 3, and the result
  // must score at least 20 above the plain print.
  RowImage rows(merged), spread(160, 40, 0);
  IDMinimumImage(spread.get(), rows.get(), 160, 40, 3);
  std::memcpy(merged.data(), spread.get()[0], merged.px.size());
  EXPECT_GE(wet(merged), wet(normal) + 20);
  // A bright uniform image scores only the bias of 2.
  EXPECT_EQ(wet(Flat(160, 40, 235)), 2);
}

TEST(ImageQuality, SizesWindowsAndErrors) {
  std::mt19937 rng(9);
  // 132 x 32 is scaled to 94 x 23 and measured with 6 x 2 blocks.
  const Flat p132 = print(132, 32);
  std::unique_ptr<unsigned char*, void (*)(unsigned char**)> small(resample_image(p132.data(), 132, 32, 94, 23),
                                                                    [](unsigned char** i) { IDFree2DImage(i); });
  ASSERT_TRUE(small);
  mlqty_blocks map{};
  const int32_t expected = MLfinger_detect_three_type_616_16(small.get()[0], 94, 23, 6, 2,
                                                             IDVGG_WEIGHT_BLOCK_QTY_ZI528_ZI616, &map);
  // The 617 path must match that score and report the map's kept percentage as blocks, and
  // IDapi_get_img_qty on a 132 x 32 image must give the same score.
  const Quality q = qty617(p132);
  EXPECT_EQ(q.result, 0);
  EXPECT_EQ(q.quality, expected);
  EXPECT_EQ(q.blocks, map.kept_percent);
  EXPECT_EQ(map.block_count, 12);
  int32_t quality = -1;
  EXPECT_EQ(IDapi_get_img_qty(p132.data(), 132, 32, &quality), 0);
  EXPECT_EQ(quality, expected);

  // 160 x 40: the 108 x 21 window from row 9, column 26; the rest is noise.
  Flat p160 = idtest::random_image(rng, 160, 40);
  // Noise around the pasted print must not change the 616 result: the crop and the window alone
  // give equal scores and block counts, and IDapi_get_img_qty on 160 x 40 gives that same score.
  const Flat window = print(108, 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 108; ++x) p160.at(26 + x, 9 + y) = window.at(x, y);
  const Quality crop = qty616(p160), direct = qty616(window);
  EXPECT_EQ(crop.quality, direct.quality);
  EXPECT_EQ(crop.blocks, direct.blocks);
  EXPECT_EQ(IDapi_get_img_qty(p160.data(), 160, 40, &quality), 0);
  EXPECT_EQ(quality, direct.quality);

  // The outputs start at -7 so the argument failures can be shown to write nothing.
  int32_t a = -7, b = -7;
  EXPECT_EQ(IDapi_get_img_qty616(window.data(), 107, 21, &a, &b), ID_ERR_ARGUMENT);
  EXPECT_EQ(IDapi_get_img_qty617(window.data(), 0, 21, &a, &b), ID_ERR_ARGUMENT);  // scales to width 0
  EXPECT_EQ(a, -7);
  EXPECT_EQ(b, -7);
  EXPECT_EQ(IDapi_get_img_qty617(nullptr, 132, 32, &a, &b), ID_ERR_INNER_MEMORY);
  // A null output pointer is reported as a memory error, the same as a null image.
  EXPECT_EQ(IDapi_get_img_qty616(window.data(), 108, 21, nullptr, &b), ID_ERR_INNER_MEMORY);
  // A scaled size below one block: the network's empty answer.
  const Quality tiny = qty617(Flat(20, 20, 100));
  EXPECT_EQ(tiny.result, 0);
  EXPECT_EQ(tiny.quality, 0);
  EXPECT_EQ(tiny.blocks, 0);
}

TEST(ImageQuality, ShippedTableOnGeneratedImages) {
  // Both entry points run over flat images and prints of their own size: 132 x 32 for 617, 160 x
  // 40 for 616.
  for (Quality (*measure)(const Flat&) : {qty617, qty616}) {
    const int w = measure == qty617 ? 132 : 160, h = measure == qty617 ? 32 : 40;
    for (const int level : {240, 128}) {
      // Flat images at 240 and 128 keep no block and score 0.
      const Quality q = measure(Flat(w, h, level));
      EXPECT_EQ(q.blocks, 0) << w << " flat " << level;
      EXPECT_EQ(q.quality, 0) << w << " flat " << level;
    }
    for (const uint64_t seed : {5u, 6u, 7u}) {
      const Flat full = print(w, h, seed);
      const Quality q = measure(full);
      EXPECT_GE(q.blocks, 80) << w << " seed " << seed;
      EXPECT_GE(q.quality, 50) << w << " seed " << seed;
      // Half contact must keep some blocks, yet fewer blocks and a lower score than the full print
      // of the same seed.
      const Quality half = measure(idtest::partial_contact(full, 0.5));
      EXPECT_GT(half.blocks, 0) << w << " seed " << seed;
      EXPECT_LT(half.blocks, q.blocks) << w << " seed " << seed;
      EXPECT_LT(half.quality, q.quality) << w << " seed " << seed;
    }
  }
}

TEST(NavigationAndEdgeRatio, Examples) {
  // Gap of 5 between two levels: a percentage is computed, but 0 reported.
  const Flat low_contrast = idtest::two_level(60, 40, 30, 100, 105);
  int32_t gap = 0;
  ASSERT_GT(navi_count_percentage(low_contrast.data(), 60, 40, &gap), 0);
  // The gap stays below 9 here, and IPnavi_is_fp_image_percentage then reports 0 even though
  // navi_count_percentage gave a positive value.
  ASSERT_LT(gap, 9);
  int32_t p = -1;
  IPnavi_is_fp_image_percentage(low_contrast.data(), 60, 40, &p);
  EXPECT_EQ(p, 0);
  const Flat full = print(120, 80);
  IPnavi_is_fp_image_percentage(full.data(), 120, 80, &p);
  // For a print the reported value is exactly navi_count_percentage; a null output pointer is also
  // accepted.
  EXPECT_EQ(p, navi_count_percentage(full.data(), 120, 80, nullptr));
  EXPECT_GT(p, 50);
  IPnavi_is_fp_image_percentage(full.data(), 120, 80, nullptr);

  // The mask is prefilled with 9: a flat image gives a ratio of 0 and sets every mask byte to 255.
  Flat mask(60, 40, 9);
  EXPECT_EQ(_IPcount_percentage_bsd2(Flat(60, 40, 128).data(), 60, 40, mask.data()), 0);
  EXPECT_TRUE(std::all_of(mask.px.begin(), mask.px.end(), [](unsigned char m) { return m == 255; }));
  // Half a print: the coverage edge runs down the middle.
  const Flat half = idtest::partial_contact(print(60, 40), 0.5);
  // The maskless entry point must return the same ratio as the masked one; in the middle row the
  // mask is 255 at column 5 and 0 at column 50.
  const int32_t ratio = IPcount_percentageBSD2(half.data(), 60, 40);
  EXPECT_GT(ratio, 0);
  EXPECT_EQ(_IPcount_percentage_bsd2(half.data(), 60, 40, mask.data()), ratio);
  EXPECT_EQ(mask.at(5, 20), 255);
  EXPECT_EQ(mask.at(50, 20), 0);
}

TEST(Traces, EntryRecordsAtLevelThree) {
  g3test::LogCapture log;
  g_log_level = 3;
  // Collects the level-3 lines since the last call with trailing spaces and newlines cut, then
  // clears the capture so each call sees only the calls made after it.
  auto traces = [&] {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
      if (line.level == 3) out.push_back(line.text.substr(0, line.text.find_last_not_of(" \n") + 1));
    log.clear();
    return out;
  };
  auto ends_with = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  int32_t p = 0;
  const Flat flat(100, 30, 90);
  // The flat image scores 2, and the closing record carries that value after its arrow; every
  // record starts with the library and function tag.
  ASSERT_EQ(IDapi_wet_finger_detect(flat.data(), 100, 30, &p), 0);
  std::vector<std::string> t = traces();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(ends_with(t[0], "] 995500==>")) << t[0];
  EXPECT_TRUE(ends_with(t[1], "] 9955FF==>2")) << t[1];
  for (const std::string& line : t)
    EXPECT_EQ(line.rfind("[ImageDetectLib] [IDapi_wet_finger_detect:", 0), 0u) << line;
  // A failure writes the opening trace only.
  EXPECT_EQ(IDapi_wet_finger_detect(nullptr, 100, 30, &p), ID_ERR_INNER_MEMORY);
  t = traces();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(ends_with(t[0], "] 995500==>"));

  const Flat p160(160, 40, 128);
  int32_t quality = 0;
  ASSERT_EQ(IDapi_get_img_qty(p160.data(), 160, 40, &quality), 0);
  t = traces();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(ends_with(t[0], "] 995901==>")) << t[0];
  EXPECT_TRUE(ends_with(t[1], "] 9959FF==>")) << t[1];
  for (const std::string& line : t) EXPECT_EQ(line.rfind("[ImageDetectLib] [IDapi_get_img_qty:", 0), 0u) << line;
  // IDapi_get_img_qty refuses a width of 100, and the refusal writes only the opening record.
  EXPECT_EQ(IDapi_get_img_qty(p160.data(), 100, 40, &quality), ID_ERR_ARGUMENT);
  t = traces();
  ASSERT_EQ(t.size(), 1u);
}

// Each case runs under every injected allocation failure and must return its error code while
// leaving a, b and the mask at their preset values; the edge ratio reports ID_ERR_MEMORY, the
// others ID_ERR_INNER_MEMORY.
TEST(FaultInjection, EveryAllocationFailureIsReported) {
  const Flat f132 = print(132, 32), f160 = print(160, 40), f108 = print(108, 21);
  struct Case {
    const char* name;
    std::function<int32_t(int32_t*, int32_t*, unsigned char*)> run;
    int32_t code;
  };
  const Case cases[] = {
      {"dark and flat", [&](int32_t* a, int32_t*, unsigned char* mask) {
         return IDcount_dark_percentage_bias(mask, f160.data(), 160, 40, 3, 128, 10, 2, a);
       }, ID_ERR_INNER_MEMORY},
      {"wet", [&](int32_t* a, int32_t*, unsigned char*) { return IDapi_wet_finger_detect(f160.data(), 160, 40, a); },
       ID_ERR_INNER_MEMORY},
      {"quality 617", [&](int32_t* a, int32_t* b, unsigned char*) {
         return IDapi_get_img_qty617(f132.data(), 132, 32, a, b);
       }, ID_ERR_INNER_MEMORY},
      {"quality 616", [&](int32_t* a, int32_t* b, unsigned char*) {
         return IDapi_get_img_qty616(f160.data(), 160, 40, a, b);
       }, ID_ERR_INNER_MEMORY},
      {"edge ratio", [&](int32_t*, int32_t*, unsigned char* mask) {
         return _IPcount_percentage_bsd2(f160.data(), 160, 40, mask);
       }, ID_ERR_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t a = -7, b = -7, result = 0;
    std::vector<unsigned char> mask(160 * 40, 7);
    g3test::for_each_alloc_failure(
        [&] {
          // Outputs and mask are reset before each run so that a write in one run cannot leak into
          // the next check.
          a = b = -7;
          std::fill(mask.begin(), mask.end(), 7);
          result = c.run(&a, &b, mask.data());
        },
        [&](uint64_t) {
          EXPECT_EQ(result, c.code);
          EXPECT_EQ(a, -7);
          EXPECT_EQ(b, -7);
          EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](unsigned char m) { return m == 7; }));
        });
  }
  // The entropy method writes its 0 before it fails: its row table, the
  // shared measure's line counts and histograms, and the two entropies'
  // scratch arrays are each reported.
  int32_t p = -7, result = 0;
  g3test::for_each_alloc_failure([&] { p = -7; result = IDget_wet_percentage(f108.data(), 108, 21, &p); },
                                 [&](uint64_t) {
                                   EXPECT_EQ(result, ID_ERR_INNER_MEMORY);
                                   EXPECT_EQ(p, 0);
                                 });
}

}  // namespace
