// Tests of whether, and how much, an image shows a fingerprint: coherent
// blocks and dark border windows, the dark (finger) area after a median
// filter, and ridge probes across rows and columns.
#include "ImageDetectLib/ImageDetectLib.h"
#include "ImageDetectLib/id_log.h"
#include "ImageDetectLib/id_presence.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_algorithm.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace idlib {

// Example: a gap of 50 gives 25 > 17, so the limits are {25, 37}. A gap of 30 gives 15, so the
// limits are {18, 27}. A gap of zero or less also gives {18, 27}.
SwingLimits ridge_swing_limits(int32_t gap) {
  if (gap != 0 && gap / 2 > 17) return {gap / 2, 3 * (gap / 2) / 2};
  return {18, 27};
}

}  // namespace idlib

namespace {

// The deleter carries the height because IDFreeImage needs it to free a row image.
struct ImageFree {
  int32_t height;
  void operator()(unsigned char** image) const { IDFreeImage(image, height); }
};

// A 16 x 16 border window and the block of the blocked images under it.
struct Window {
  // x and y are the window's top-left pixel; block_x and block_y index the coherence map. mean is
  // filled in only for the windows that are measured.
  int32_t x, y, block_x, block_y;
  int32_t mean = 0;
};

}  // namespace

extern "C" {

// Returns 256 minus the bad blocks' share of all blocks, scaled to 256, or 0 when the image mean
// is at least 245. Along the way it counts border windows darker than level: the four corners into
// corner_count and all eight into window_count. Windows over incoherent blocks that are no darker
// than the image mean are then taken back out. Modes 1, 2 and 3 overwrite pixels with the
// normalised image, the orientation map or the coherence map.
int32_t IPis_fp_image_lite_core(unsigned char* pixels, int32_t width, int32_t height, int32_t* corner_count,
                                int32_t* window_count, int32_t mode) {
  auto clear_counts = [&] {
    if (corner_count != nullptr) *corner_count = 0;
    if (window_count != nullptr) *window_count = 0;
  };
  if (pixels == nullptr) return ID_ERR_ARGUMENT;
  // Without a whole block there is nothing to measure (and no block count to
  // divide by).
  if (width < 16 || height < 16) {
    clear_counts();
    return 0;
  }
  std::unique_ptr<unsigned char*, ImageFree> a(IDAllocByteImage(width, height), ImageFree{height});
  std::unique_ptr<unsigned char*, ImageFree> b(IDAllocByteImage(width, height), ImageFree{height});
  // On memory failure, the counts are left untouched.
  if (a == nullptr || b == nullptr) return ID_ERR_MEMORY;
  clear_counts();
  const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
  int32_t across = 0, down = 0;
  IDComputeBlockedImageSize(width, height, &across, &down);
  const int32_t mean = static_cast<int32_t>(IPcount_average_intensity(pixels, width, height, width, 0));
  // The counts have already been cleared, so they stay 0.
  if (mean >= 245) return 0;

  // Dark level of the border windows from the Otsu split of the image with
  // its brightest eighth saturated.
  int32_t level = 0;
  if (corner_count != nullptr || window_count != nullptr) {
    std::memcpy(a.get()[0], pixels, area);
    IPvrb_foot3(a.get()[0], width, height, 8);
    unsigned char upper = 0, lower = 0;
    const int32_t t = IPotsu_info(a.get()[0], width, height, &upper, &lower);
    // level is never below 245. Example: upper 250 and t 130 give 250 - 15 = 235, which is raised
    // to 245.
    level = std::max(upper - (upper - t) / 8, 245);
  }
  // Windows 4..7 sit k blocks in from the left and right corners. Example: across = 10 gives k = 2
  // and m = 48, so window 4 is at x = 47 over block 3.
  const int32_t k = (across - 4) / 3, m = 16 * k + 16;
  Window windows[8] = {{0, 0, 0, 0},
                       {width - 17, 0, across - 1, 0},
                       {width - 17, height - 17, across - 1, down - 1},
                       {0, height - 17, 0, down - 1},
                       {m - 1, 0, k + 1, 0},
                       {width - m - 17, 0, across - k - 2, 0},
                       {width - m - 17, height - 17, across - k - 2, down - 1},
                       {m - 1, height - 17, k + 1, down - 1}};
  const bool has_border = width >= 17 && height >= 17;
  // Windows 4..7 are measured only when window_count is requested and there are more than 3 blocks
  // across. Otherwise only the four corners are measured.
  const bool eight = window_count != nullptr && across > 3;
  const int32_t measured = eight ? 8 : 4;
  if (has_border)
    for (int32_t i = 0; i < measured; ++i) {
      Window& w = windows[i];
      // Reads the 16 x 16 window starting at (x, y), using width as the row stride.
      w.mean = IDCountCornerIntensity(pixels + static_cast<int64_t>(w.y) * width + w.x, width, 16);
      if (w.mean >= level) continue;
      if (corner_count != nullptr && i < 4) ++*corner_count;
      if (eight) ++*window_count;
    }

  // Block coherence of the normalised image.
  std::memcpy(a.get()[0], pixels, area);
  // The steps are putty, a smoothed copy, normalisation against it, then putty again. Coherence is
  // measured on the result.
  IDPuttyImage(width, height, a.get());
  std::memcpy(b.get()[0], a.get()[0], area);
  IDSmoothImage(width, height, b.get(), 4);
  IDNormalizeImage(width, height, a.get(), b.get(), 64);
  // Mode 1 writes the normalised image, before its second putty, over the caller's pixels.
  if (mode == 1) std::memcpy(pixels, b.get()[0], area);
  IDPuttyImage(width, height, b.get());
  std::unique_ptr<unsigned char*, ImageFree> orientation(IDAllocByteImage(across, down), ImageFree{down});
  std::unique_ptr<unsigned char*, ImageFree> coherence(IDAllocByteImage(across, down), ImageFree{down});
  if (orientation == nullptr || coherence == nullptr) return ID_ERR_MEMORY;
  IDComputeBlockedOrientImage(width, height, b.get(), across, down, orientation.get(), coherence.get(), 50);
  const int32_t bad = IDComputeBlockedBadArea(across, down, orientation.get(), coherence.get(), 80);
  const size_t blocks = static_cast<size_t>(across) * static_cast<size_t>(down);
  // Modes 2 and 3 overwrite only the first across·down bytes of pixels.
  if (mode == 2) std::memcpy(pixels, orientation.get()[0], blocks);
  if (mode == 3) std::memcpy(pixels, coherence.get()[0], blocks);

  // A window no darker than the image over an incoherent block is background.
  if (width > 16 && height > 16)
    for (int32_t i = 0; i < measured; ++i) {
      const Window& w = windows[i];
      // A count is taken back only for a window that was counted (mean below level) and is not
      // darker than the image mean, over a block whose coherence is at most 79.
      if (w.mean < mean || w.mean >= level || coherence.get()[w.block_y][w.block_x] > 79) continue;
      if (corner_count != nullptr && i < 4) --*corner_count;
      if (eight) --*window_count;
    }
  // Example: bad = 10 with 40 blocks gives 256 - 2560/40 = 192.
  return static_cast<int32_t>(256 - static_cast<int64_t>(bad) * 256 / static_cast<int64_t>(blocks));
}

// The filter runs in place and the return value is always 0.
int32_t IPimage_medium_filter(unsigned char* pixels, int32_t width, int32_t height) {
  medium_filter(pixels, width, height);
  return 0;
}

// Lowers each pixel below level by amount, stopping at 0. With level equal to amount, every pixel
// below level becomes 0.
void fill_gray_part(unsigned char* pixels, int32_t width, int32_t height, int32_t level, int32_t amount) {
  if (pixels == nullptr || width < 1 || height < 1) return;
  const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < area; ++i)
    if (pixels[i] < level) pixels[i] = static_cast<unsigned char>(std::max<int64_t>(int64_t{pixels[i]} - amount, 0));
}

// Each pixel below level, outside the last row and column, lowers its right and lower neighbours
// by amount when they are above level. A pixel that has been lowered once and spreads passes on
// step 2, which takes its neighbours' counters to 2 or more. Pixels with a counter of 2 or more no
// longer spread, so a chain stops after two hops.
void dilate_image(unsigned char* pixels, int32_t width, int32_t height, int32_t level, int32_t amount) {
  if (pixels == nullptr || width < 2 || height < 2) return;
  auto* counter = static_cast<unsigned char*>(KSCAlloc(static_cast<uint64_t>(width) * height, 1));
  if (counter == nullptr) return;
  for (int32_t y = 0; y < height - 1; ++y)
    for (int32_t x = 0; x < width - 1; ++x) {
      const int64_t i = static_cast<int64_t>(y) * width + x;
      if (counter[i] >= 2 || pixels[i] >= level) continue;
      const unsigned char step = counter[i] != 0 ? 2 : 1;
      for (const int64_t j : {i + width, i + 1})
        if (pixels[j] > level) {
          pixels[j] = static_cast<unsigned char>(pixels[j] - amount);
          counter[j] = static_cast<unsigned char>(counter[j] + step);
        }
    }
  KSFree(counter);
}

// Median-filters a copy, removes the dark part (fill_gray_part) and spreads it twice
// (dilate_image), then returns the percentage of pixels below the weighted Otsu threshold t.
// Returns -1 for bad arguments, -3 when the copy cannot be allocated, and -2 when t is 0. The
// optional gap is upper - lower from the plain Otsu split.
int32_t navi_count_percentage(const unsigned char* pixels, int32_t width, int32_t height, int32_t* gap) {
  if (pixels == nullptr || width < 1 || height < 1) return -1;
  const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto* copy = static_cast<unsigned char*>(KSAlloc(area));
  if (copy == nullptr) return -3;
  std::memcpy(copy, pixels, area);
  IPimage_medium_filter(copy, width, height);
  unsigned char upper = 0, lower = 0;
  if (gap != nullptr) {
    IPotsu_info(copy, width, height, &upper, &lower);
    *gap = upper - lower;
  }
  const int32_t t = IPotsu_info_w(copy, width, height, &upper, &lower);
  if (t == 0) {
    KSFree(copy);
    return -2;
  }
  // Since level equals amount equals upper, every pixel darker than upper becomes 0.
  fill_gray_part(copy, width, height, upper, upper);
  dilate_image(copy, width, height, upper, upper);
  dilate_image(copy, width, height, upper, upper);
  const int64_t dark = std::count_if(copy, copy + area, [t](unsigned char p) { return p < t; });
  KSFree(copy);
  // Example: 1200 dark pixels out of 4000 gives 30.
  return static_cast<int32_t>(dark * 100 / static_cast<int64_t>(area));
}

// Runs 12 probes: rows 5, height/2 and height-5, and columns at one quarter, one half and three
// quarters of the width, each at both swing limits. Returns the sum of the probe results.
int32_t IPis_fp_image_raw(const unsigned char* pixels, int32_t width, int32_t height, int32_t c) {
  if (pixels == nullptr || width < 1 || height < 1) return 0;
  const idlib::SwingLimits limits = idlib::ridge_swing_limits(IPotsu_gap_w(pixels, width, height));
  int32_t passed = 0;
  for (const int32_t limit : {limits.low, limits.high}) {
    for (const int32_t row : {5, height / 2, height - 5}) passed += IDCheckRowRidge(pixels, width, height, row, c, limit);
    // 3·width is computed in 64 bits before dividing by 4.
    for (const int32_t column : {width / 4, width / 2, static_cast<int32_t>(3 * static_cast<int64_t>(width) / 4)})
      passed += IDCheckColumnRidge(pixels, width, height, column, c, limit);
  }
  return passed;
}

int32_t IPis_fp_image_raw_info(const unsigned char* pixels, int32_t width, int32_t height, int32_t* percentage) {
  // The probes run with c = 5. The percentage can be a negative code from navi_count_percentage.
  const int32_t passed = IPis_fp_image_raw(pixels, width, height, 5);
  if (percentage != nullptr) *percentage = navi_count_percentage(pixels, width, height, nullptr);
  return passed;
}

}  // extern "C"
