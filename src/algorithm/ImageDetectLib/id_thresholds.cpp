// Whole-image statistics: the Otsu family on the toolbox's criterion, the
// 1 % band of the gray levels and the bright-pixel saturation.
#include "ImageDetectLib/ImageDetectLib.h"
#include "g3_sys/KernelSysLib.h"
#include "img_util/img_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

int64_t area_of(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

// The gray band that leaves out 1 % of the b counted values at each end:
// low = the smallest level whose cumulative count exceeds t = b x 10 / 1000
// (255 if none), high = the largest level with more than t values above it
// (0 if none).
struct Band {
  int32_t low, high;
};
Band one_percent_band(const int32_t* histogram, int64_t b) {
  // t truncates. Below 100 values t = 0, so low is the lowest nonempty level and high sits one
  // below the highest, e.g. values spanning 10..20 give 10 and 19. A single level L gives low = L
  // and high = L - 1.
  const int64_t t = b * 10 / 1000;
  Band band{255, 0};
  int64_t cumulative = 0;
  bool low_found = false;
  for (int32_t i = 0; i < 256; ++i) {
    cumulative += histogram[i];
    if (!low_found && cumulative > t) {
      band.low = i;
      low_found = true;
    }
    if (b - cumulative > t) band.high = i;
  }
  return band;
}

// Copies the interior left after dropping `border` pixels on every side and
// builds the histogram of (value - its minimum). The copy is the caller's to
// free; NULL without memory.
unsigned char* interior(const unsigned char* pixels, int32_t width, int32_t height, int32_t border,
                        int64_t* count, int32_t* minimum, int32_t* histogram) {
  // The callers require width and height above 2 x border, so w, h and count are at least 1 and
  // min_element has an element to return.
  const int32_t w = width - 2 * border, h = height - 2 * border;
  *count = static_cast<int64_t>(w) * h;
  auto* copy = static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(*count)));
  if (copy == nullptr) return nullptr;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(copy + static_cast<int64_t>(y) * w,
                pixels + static_cast<int64_t>(y + border) * width + border, static_cast<size_t>(w));
  *minimum = *std::min_element(copy, copy + *count);
  std::fill(histogram, histogram + 256, 0);
  // Subtracting the minimum makes the histogram levels relative to it; callers add the minimum
  // back when they need absolute levels.
  for (int64_t i = 0; i < *count; ++i) ++histogram[copy[i] - *minimum];
  return copy;
}

}  // namespace

extern "C" {

int32_t IPotsu_info_all(const unsigned char* pixels, int32_t width, int32_t height,
                        unsigned char* upper_mean, unsigned char* lower_mean, int32_t bright_skip) {
  // A nonpositive side gives a pixel count of 0.
  return otsu_info_all(pixels, static_cast<int32_t>(area_of(width, height)), upper_mean, lower_mean,
                       bright_skip);
}

int32_t IPotsu_info(const unsigned char* pixels, int32_t width, int32_t height,
                    unsigned char* upper_mean, unsigned char* lower_mean) {
  return IPotsu_info_all(pixels, width, height, upper_mean, lower_mean, 0);
}

int32_t IPotsu_info_w(const unsigned char* pixels, int32_t width, int32_t height,
                      unsigned char* upper_mean, unsigned char* lower_mean) {
  return IPotsu_info_all(pixels, width, height, upper_mean, lower_mean, 1);
}

int32_t IPotsu_gap_w(const unsigned char* pixels, int32_t width, int32_t height) {
  unsigned char upper = 0, lower = 0;
  IPotsu_info_w(pixels, width, height, &upper, &lower);
  // The byte mask wraps a negative gap: upper 10 and lower 20 give -10 & 0xFF = 246. The status of
  // IPotsu_info_w is not checked; both means start at 0 in case the call leaves them unset.
  return (upper - lower) & 0xFF;
}

int32_t image_data_range_roi(const unsigned char* pixels, int32_t width, int32_t height) {
  if (width < 3 || height < 3) return -1;
  int32_t histogram[256], minimum = 0;
  int64_t count = 0;
  unsigned char* copy = interior(pixels, width, height, 1, &count, &minimum, histogram);
  if (copy == nullptr) return -1;
  // Only the histogram is needed, so the copy is freed at once.
  KSFree(copy);
  const Band band = one_percent_band(histogram, count);
  return band.high - band.low;
}

int32_t image_data_variant_mean(const unsigned char* pixels, int32_t width, int32_t height,
                                int32_t* mid) {
  if (width < 5 || height < 5) return -1;
  int32_t histogram[256], minimum = 0;
  int64_t count = 0;
  unsigned char* copy = interior(pixels, width, height, 2, &count, &minimum, histogram);
  if (copy == nullptr) return -1;
  const Band band = one_percent_band(histogram, count);
  // Midpoint of the band in absolute levels: minimum 20, low 5 and high 45 give (5 + 45 + 40) >> 1
  // = 45, and the pixels in 25..65 then add |v - 45|.
  const int32_t middle = (band.low + band.high + 2 * minimum) >> 1;
  int64_t sum = 0, inside = 0;
  for (int64_t i = 0; i < count; ++i) {
    const int32_t v = copy[i];
    if (v < minimum + band.low || v > minimum + band.high) continue;
    sum += std::abs(v - middle);
    ++inside;
  }
  KSFree(copy);
  *mid = middle;
  // Mean absolute deviation from the midpoint over the in-band pixels. It is 0 when none qualify,
  // as with a single-level interior whose band is empty. The -1 returns leave mid unwritten.
  return inside > 0 ? static_cast<int32_t>(sum / inside) : 0;
}

void IPvrb2(unsigned char* pixels, int32_t width, int32_t height, int32_t c) {
  const int64_t n = area_of(width, height);
  // For c >= 0, any pixel at or above 255 - c reaches at least 255 after adding c, so every such
  // pixel becomes 255. c < 0 changes nothing.
  for (int64_t i = 0; i < n; ++i)
    if (pixels[i] >= 255 - static_cast<int64_t>(c))
      pixels[i] = static_cast<unsigned char>(std::clamp<int64_t>(pixels[i] + static_cast<int64_t>(c), 0, 255));
}

void IPvrb_foot3(unsigned char* pixels, int32_t width, int32_t height, int32_t divisor) {
  const int64_t n = area_of(width, height);
  if (divisor == 0 || n < 1) return;
  int64_t histogram[256] = {};
  for (int64_t i = 0; i < n; ++i) ++histogram[pixels[i]];
  // The brightest n / divisor pixels set the level. With n = 1000 and divisor 20 the quota is 50.
  // If levels 255..240 hold 30 pixels and 239 holds 30, the quota drops to -10 at 239 and every
  // pixel from 239 up becomes 255.
  int64_t quota = n / divisor;
  for (int32_t level = 255; level >= 0; --level) {
    quota -= histogram[level];
    if (quota <= 0) {
      IPvrb2(pixels, width, height, 255 - level);
      return;
    }
  }
  IPvrb2(pixels, width, height, 256);
}

}  // extern "C"
