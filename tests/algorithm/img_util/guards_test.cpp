// Size guards and allocation failures of the image routines.
#include "g3_image_support.h"
#include "g3_test_support.h"
#include "img_util/img_util.h"

#include <functional>

namespace {

using g3test::make_image;
using g3test::Pixels;
using g3test::pixels_of;

// Each routine at its smallest legal size and one pixel below in either
// direction: the smaller sizes return -1002 instead of dividing by zero or
// reading outside the image.
TEST(ImageGuards, MinimumSizesAndOneBelow) {
  // Holds a routine's smallest accepted size and a wrapper that calls the routine with a given
  // width and height.
  struct Guard {
    const char* name;
    int min_w, min_h;
    std::function<int32_t(unsigned char**, int, int)> run;
  };
  const std::vector<Guard> guards = {
      {"variations", 1, 1, [](unsigned char** im, int w, int h) { return variations(im, w, h); }},
      {"count_percentage", 14, 14,
       [](unsigned char** im, int w, int h) {
         // The mask is always 14 x 14, so calls at smaller sizes read only inside it.
         g3test::Image mask = make_image(14, 14);
         int32_t out = 77;
         const int32_t r = count_percentage(im, w, h, mask.get(), &out);
         // A rejected call must not write the percentage.
         if (r == G3_ERR_INVALID_INPUT) {
          EXPECT_EQ(out, 77);
        }
         return r;
       }},
      {"count_percentage_bsd", 6, 6,
       [](unsigned char** im, int w, int h) {
         g3test::Image mask = make_image(6, 6, 9);
         int32_t out = 77;
         const int32_t r = count_percentage_bsd(im, w, h, mask.get(), &out);
         // Unlike count_percentage, this routine writes the result on every call, including
         // rejected ones.
         EXPECT_NE(out, 77);
         return r;
       }},
      {"count_percentage_bsd_opt2", 6, 6,
       [](unsigned char** im, int w, int h) {
         int32_t out = 77;
         // The null mask is passed at every size, so the routine must accept a null mask at its
         // minimum size.
         return count_percentage_bsd_opt2(im, w, h, nullptr, 0, 128, 1, &out);
       }},
      {"check_vdm_sbsd", 6, 6,
       [](unsigned char** im, int w, int h) {
         int32_t out = 0;
         return check_vdm_sbsd(im[0], w, h, nullptr, &out);
       }},
      {"get_partial_mask", 1, 1,
       [](unsigned char** im, int w, int h) {
         g3test::Image mask = make_image(1, 1);
         return get_partial_mask(mask.get(), im, w, h, 4, 128, 14);
       }},
      {"count_dark_percentage_bias", 1, 1,
       [](unsigned char** im, int w, int h) {
         uint32_t out = 0;
         return count_dark_percentage_bias(nullptr, im, w, h, 3, 128, 10, 2, &out);
       }},
      {"count_dark_percentage", 1, 1,
       [](unsigned char** im, int w, int h) {
         unsigned char out = 0;
         return count_dark_percentage(nullptr, im, w, h, 3, 128, 10, &out);
       }},
      {"get_wet_percentage", 1, 1,
       [](unsigned char** im, int w, int h) {
         uint32_t out = 5;
         return get_wet_percentage(im, w, h, &out);
       }},
      {"wet_finger_detector", 1, 1,
       [](unsigned char** im, int w, int h) {
         int32_t out = 5;
         const int32_t r = wet_finger_detector(im, w, h, &out);
         // The output is written whether the size is accepted or not.
         EXPECT_NE(out, 5);
         return r;
       }},
      {"moving_normalize", 1, 1,
       [](unsigned char** im, int w, int h) { return moving_normalize(im, w, h, 2, 2, 1); }},
  };
  for (const Guard& g : guards) {
    SCOPED_TRACE(g.name);
    g3test::LeakCheck leaks;
    // The buffer has exactly the minimum size, so the smaller calls reuse it and read a subset.
    g3test::Image image = make_image(g.min_w, g.min_h, 100);
    // The check is "not -1002" rather than G3_OK, because a routine may still fail for other
    // reasons at its minimum size.
    EXPECT_NE(g.run(image.get(), g.min_w, g.min_h), G3_ERR_INVALID_INPUT);
    EXPECT_EQ(g.run(image.get(), g.min_w - 1, g.min_h), G3_ERR_INVALID_INPUT);
    EXPECT_EQ(g.run(image.get(), g.min_w, g.min_h - 1), G3_ERR_INVALID_INPUT);
  }

  // The wet measure's logarithm table ends at 128: sides up to 130.
  g3test::Image large = make_image(131, 131, 255);
  uint32_t out = 5;
  EXPECT_EQ(get_wet_percentage(large.get(), 130, 130, &out), G3_OK);
  EXPECT_EQ(get_wet_percentage(large.get(), 131, 130, &out), G3_ERR_INVALID_INPUT);
  // After the rejected call, the output reads 0.
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(get_wet_percentage(large.get(), 130, 131, &out), G3_ERR_INVALID_INPUT);
  // Entropy with N = height - 2 = 0.
  const int32_t bins[4] = {3, 0, 0, 0};
  // Zero usable rows must yield 0, not a division by zero.
  EXPECT_EQ(get_entropy100(bins, 1, 1, 4, 2), 0);

  // Below 3 x 3 the median filter leaves the image as it is.
  std::vector<unsigned char> thin{9, 1, 8, 2, 7, 3};
  // Widths or heights below 3 have no interior, so the filter returns 0 without touching the
  // buffer.
  EXPECT_EQ(medium_filter(thin.data(), 2, 3), 0);
  EXPECT_EQ(medium_filter(thin.data(), 3, 2), 0);
  EXPECT_EQ(thin, (std::vector<unsigned char>{9, 1, 8, 2, 7, 3}));
}

// Every allocating routine, failed at each of its allocations, reports it,
// keeps the caller's image where it promises to, and leaks nothing.
TEST(ImageFaults, EveryAllocationFailureIsReported) {
  // The log is captured so that the expected failure messages do not reach the test output.
  g3test::LogCapture log;  // the failures log at level 6
  std::mt19937 rng(61334);
  const int w = 20, h = 18;
  g3test::Image src = g3test::stripes(rng, w, h, 2, 30, 220);
  // This snapshot is the reference that every in-place routine must still match after a failed
  // allocation.
  const Pixels original = pixels_of(src, w, h);
  // The fill values 7 and 3 are sentinels: any write to the output or the mask shows up as a
  // changed value.
  g3test::Image work = make_image(w, h), dst = make_image(w, h, 7), mask = make_image(w, h, 3);
  // Resets the inputs before each attempt, because a run that succeeds, or fails late, can modify
  // work, dst and mask. The memset calls assume each image's rows are contiguous from row 0.
  auto reset = [&] {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) work.get()[y][x] = static_cast<unsigned char>(original[y][x]);
    std::memset(dst.get()[0], 7, static_cast<size_t>(w) * h);
    std::memset(mask.get()[0], 3, static_cast<size_t>(w) * h);
  };
  const Pixels sevens(h, std::vector<int>(w, 7));
  int32_t result = 0;

  // run performs one call and returns its code, and check judges that code after each failed
  // allocation.
  struct Case {
    const char* name;
    std::function<int32_t()> run;
    std::function<void(int32_t)> check;
  };
  // Used by routines that work in place: a failure must return G3_ERR_GENERAL and leave the image
  // as it was.
  auto general_and_unchanged = [&](int32_t r) {
    EXPECT_EQ(r, G3_ERR_GENERAL);
    EXPECT_EQ(pixels_of(work, w, h), original);
  };
  // Used by routines with a separate output: a failure must leave every sentinel 7 in place.
  auto general_dst_untouched = [&](int32_t r) {
    EXPECT_EQ(r, G3_ERR_GENERAL);
    EXPECT_EQ(pixels_of(dst, w, h), sevens);
  };
  const std::vector<Case> cases = {
      {"G3SmoothImage", [&] { return G3SmoothImage(dst.get(), work.get(), w, h, 3); },
       general_dst_untouched},
      {"G3GetVarImage", [&] { return G3GetVarImage(dst.get(), work.get(), src.get(), w, h, 2, 1); },
       general_dst_untouched},
      {"G3MedianImage", [&] { return G3MedianImage(dst.get(), work.get(), w, h, 2); },
       general_dst_untouched},
      {"moving_normalize", [&] { return moving_normalize(work.get(), w, h, 2, 3, 5); },
       general_and_unchanged},
      {"background_subtraction", [&] { return background_subtraction(work.get(), w, h, 5); },
       general_and_unchanged},
      {"block_avg", [&] { return block_avg(w, h, work.get(), 200, 2); }, general_and_unchanged},
      {"intensity_normalize", [&] { return intensity_normalize(work.get(), w, h, 5); },
       general_and_unchanged},
      {"count_percentage",
       [&] {
         int32_t out = 77;
         const int32_t r = count_percentage(work.get(), w, h, mask.get(), &out);
         if (r != G3_OK) {
          EXPECT_EQ(out, 77);
        }
         return r;
       },
       general_and_unchanged},
      {"count_percentage_bsd_opt2",
       [&] {
         int32_t out = 77;
         const int32_t r = count_percentage_bsd_opt2(work.get(), w, h, mask.get(), 0, 90, 1, &out);
         if (r != G3_OK) {
           EXPECT_EQ(out, 0);
           EXPECT_EQ(mask.get()[5][5], 0);  // cleared before the allocation
         }
         return r;
       },
       general_and_unchanged},
      {"get_partial_mask",
       [&] { return get_partial_mask(mask.get(), work.get(), w, h, 4, 128, 14); },
       [&](int32_t r) {
         general_and_unchanged(r);
         // The partial mask must also keep its sentinel 3 on failure.
         EXPECT_EQ(mask.get()[0][0], 3);
       }},
      {"count_dark_percentage_bias",
       [&] {
         uint32_t out = 77;
         const int32_t r = count_dark_percentage_bias(mask.get(), work.get(), w, h, 3, 128, 10, 2, &out);
         if (r != G3_OK) {
          EXPECT_EQ(out, 77u);
        }
         return r;
       },
       general_and_unchanged},
      {"count_dark_percentage",
       [&] {
         unsigned char out = 77;
         return count_dark_percentage(mask.get(), work.get(), w, h, 1, 128, 10, &out);
       },
       general_and_unchanged},
      {"check_vdm_sbsd",
       [&] {
         int32_t out = 77;
         return check_vdm_sbsd(work.get()[0], w, h, mask.get()[0], &out);
       },
       general_and_unchanged},
      {"wet_finger_detector",
       [&] {
         int32_t out = 77;
         const int32_t r = wet_finger_detector(work.get(), w, h, &out);
         EXPECT_NE(out, 77);
         return r;
       },
       general_and_unchanged},
      {"get_wet_percentage",
       [&] {
         uint32_t out = 77;
         return get_wet_percentage(work.get(), w, h, &out);
       },
       // The entropy's work arrays fall back to 0 and the measure goes on.
       [&](int32_t r) {
         // Both codes are accepted here, but the image must still be unchanged.
         EXPECT_TRUE(r == G3_ERR_GENERAL || r == G3_OK) << r;
         EXPECT_EQ(pixels_of(work, w, h), original);
       }},
      {"medium_filter", [&] { return medium_filter(work.get()[0], w, h); },
       [&](int32_t r) {
         // The median filter reports success even when its buffer allocation fails, and falls back
         // to leaving the image unfiltered.
         EXPECT_EQ(r, 0);
         EXPECT_EQ(pixels_of(work, w, h), original);
       }},
      {"erode_3x3",
       [&] {
         // Erosion returns nothing, so only the sentinel output can show that no partial result
         // was written.
         erode_3x3(work.get()[0], dst.get()[0], w, h, 100);
         return 0;
       },
       [&](int32_t) { EXPECT_EQ(pixels_of(dst, w, h), sevens); }},
      {"connected",
       [&] {
         std::vector<int32_t> labels(static_cast<size_t>(w) * h, -1);
         const int32_t count = connected(work.get()[0], labels.data(), w, h, 1, 4);
         // A zero count must come with an untouched label array.
         if (count == 0) {
          EXPECT_EQ(labels, std::vector<int32_t>(labels.size(), -1));
        }
         return count;
       },
       [&](int32_t count) { EXPECT_EQ(count, 0); }},
      {"blob_img_filter",
       [&] {
         blob_img_filter(work.get()[0], w, h, 50, 0);
         return 0;
       },
       [&](int32_t) { EXPECT_EQ(pixels_of(work, w, h), original); }},
      {"image_subtract",
       [&] { return image_subtract(work.get(), src.get(), w, h, dst.get(), g3_roi{0, w - 1, 0, h - 1}); },
       [&](int32_t) { EXPECT_EQ(pixels_of(dst, w, h), sevens); }},
      {"resample_image",
       [&] {
         // The resampled image is a new allocation, and nullptr is taken as the failure signal.
         unsigned char** out = resample_image(work.get()[0], w, h, 11, 9);
         const int32_t r = out == nullptr ? G3_ERR_GENERAL : G3_OK;
         G3FreeImage(out);
         return r;
       },
       general_and_unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g3test::for_each_alloc_failure(
        [&] {
          // Each attempt starts from the same inputs, so one failure's side effects cannot hide
          // another's.
          reset();
          result = c.run();
        },
        [&](uint64_t) { c.check(result); });
  }
  // Connected grows its table: failing a growth also gives 0 labels.
  g3test::LeakCheck leaks;
  // A checkerboard of 0s and 1s: in mode 0 every pixel is its own region, so 64 labels overflow a
  // capacity of 1.
  std::vector<unsigned char> chess(64);
  for (int i = 0; i < 64; ++i) chess[i] = static_cast<unsigned char>((i + i / 8) % 2);
  std::vector<int32_t> labels(64, -1);
  KSFailAllocAfter(3);  // entries, table, first growth
  EXPECT_EQ(connected(chess.data(), labels.data(), 8, 8, 0, 1), 0);
  // A failure during growth must still leave the labels unwritten.
  EXPECT_EQ(labels, std::vector<int32_t>(64, -1));
}

}  // namespace
