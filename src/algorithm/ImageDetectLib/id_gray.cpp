// Gray-level tools: the full-range stretch, windowed minimum and maximum
// filters, a single-precision Otsu threshold and the percentile stretch.
#include "ImageDetectLib/ImageDetectLib.h"
#include "g3_sys/KernelSysLib.h"
#include "img_util/img_util.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Gray-level helpers over contiguous 8-bit images; area_of gives the pixel count, or 0 when either
// side is not positive. The minimum and maximum filters slide a window along each line in
// filter_line, choose columns or rows in filter_lines, and build a square window in filter_square
// from a column pass into scratch followed by a row pass. otsu_threshold picks a split of a
// 256-bin histogram. IPmax_min_normalize8 chains IPcount_max_min8, IPconvert_to and IPreverse_to
// to stretch the image between two percentile levels.
int64_t area_of(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

// One line of n samples `step` apart, filtered into another with the same
// stride: each output is the extreme (by `better`) of the samples within
// `half` of it. A later output is updated from the previous one unless the
// sample that left the window held that previous extreme.
template <typename Better>
void filter_line(unsigned char* out, const unsigned char* in, int32_t n, int64_t step, int32_t half,
                 Better better) {
  // Samples lie `step` apart: 1 for a row, the width for a column.
  auto at = [&](int32_t i) { return in[i * step]; };
  auto whole = [&](int32_t i) {
    unsigned char e = at(std::max(0, i - half));
    for (int32_t j = std::max(0, i - half) + 1; j <= std::min(n - 1, i + half); ++j)
      if (better(at(j), e)) e = at(j);
    return e;
  };
  unsigned char previous = whole(0);
  out[0] = previous;
  for (int32_t i = 1; i < n; ++i) {
    const int32_t left = i - half - 1;
    // Example, a minimum with half 1 over 5, 3, 7, 2: out[0] is 3. At i = 1 the 7 enters and 3
    // stays. At i = 2 the leaving 5 is not 3 and the entering 2 wins. At i = 3 the leaving 3 is
    // not 2, so 2 stays.
    if (left >= 0 && at(left) == previous) {
      previous = whole(i);
    } else {
      const unsigned char entering = at(std::min(n - 1, i + half));
      if (better(entering, previous)) previous = entering;
    }
    out[i * step] = previous;
  }
}

// Along columns (over rows) when `down`, else along rows.
template <typename Better>
int32_t filter_lines(unsigned char** destination, unsigned char* const* source, int32_t width,
                     int32_t height, int32_t size, bool down, Better better) {
  if (area_of(width, height) < 1) return ID_OK;
  // The window spans 2 x half + 1 samples, so size 4 acts as 5 and any size below 2 copies the
  // input.
  const int32_t half = std::max(size, 0) / 2;
  // Only row 0's pointer is used, so both images must be contiguous with a stride of width; `down`
  // filters each column.
  if (down) {
    for (int32_t x = 0; x < width; ++x)
      filter_line(destination[0] + x, source[0] + x, height, width, half, better);
  } else {
    for (int32_t y = 0; y < height; ++y)
      filter_line(destination[0] + static_cast<int64_t>(y) * width,
                  source[0] + static_cast<int64_t>(y) * width, width, 1, half, better);
  }
  return ID_OK;
}

// Rows then columns through a scratch image.
template <typename Better>
int32_t filter_square(unsigned char** destination, unsigned char* const* source, int32_t width,
                      int32_t height, int32_t size, Better better) {
  // Minimum and maximum are separable, so the two one-dimensional passes equal one square window
  // of side 2 x half + 1.
  unsigned char** scratch = IDAllocByteImage(width, height);
  if (scratch == nullptr) return ID_ERR_INNER_MEMORY;
  filter_lines(scratch, source, width, height, size, true, better);
  const int32_t result = filter_lines(destination, scratch, width, height, size, false, better);
  IDFreeImage(scratch, height);
  return result;
}

}  // namespace

extern "C" {

void IDMaxMinNorImage(unsigned char* destination, const unsigned char* source, int32_t width,
                      int32_t height) {
  // The toolbox's stretch walks the contiguous pixels from row 0.
  unsigned char* out = destination;
  unsigned char* in = const_cast<unsigned char*>(source);
  G3MaxMinNorImage(&out, &in, width, height);
}

// down = true, so each column is filtered vertically; the Col variant runs along rows, and the
// Maximum pair below matches.
int32_t IDMinimumRowImage(unsigned char** destination, unsigned char* const* source, int32_t width,
                          int32_t height, int32_t size) {
  return filter_lines(destination, source, width, height, size, true, std::less<>());
}

int32_t IDMinimumColImage(unsigned char** destination, unsigned char* const* source, int32_t width,
                          int32_t height, int32_t size) {
  return filter_lines(destination, source, width, height, size, false, std::less<>());
}

int32_t IDMinimumImage(unsigned char** destination, unsigned char* const* source, int32_t width,
                       int32_t height, int32_t size) {
  return filter_square(destination, source, width, height, size, std::less<>());
}

int32_t IDMaximumRowImage(unsigned char** destination, unsigned char* const* source, int32_t width,
                          int32_t height, int32_t size) {
  return filter_lines(destination, source, width, height, size, true, std::greater<>());
}

int32_t IDMaximumColImage(unsigned char** destination, unsigned char* const* source, int32_t width,
                          int32_t height, int32_t size) {
  return filter_lines(destination, source, width, height, size, false, std::greater<>());
}

int32_t IDMaximumImage(unsigned char** destination, unsigned char* const* source, int32_t width,
                       int32_t height, int32_t size) {
  return filter_square(destination, source, width, height, size, std::greater<>());
}

// Class 0 holds levels 0..j for j in 1..254. The score w0 x w1 x (m0 - m1)^2 is the between-class
// variance times total squared, so total must be the histogram's count.
int32_t otsu_threshold(const int32_t* histogram, int32_t total) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 256; ++i) sum += i * static_cast<uint32_t>(histogram[i]);
  float w0 = static_cast<float>(histogram[0]);
  float best = 0.0f;
  int32_t threshold = 0;
  uint32_t s0 = 0;
  for (int32_t j = 1; j <= 254; ++j) {
    w0 += static_cast<float>(histogram[j]);
    const float w1 = static_cast<float>(total) - w0;
    // Splits with an empty side are skipped, so an image at a single level returns 0.
    if (w0 == 0.0f || w1 == 0.0f) continue;
    s0 += static_cast<uint32_t>(j) * static_cast<uint32_t>(histogram[j]);
    const float m0 = static_cast<float>(s0) / w0;
    const float m1 = static_cast<float>(sum - s0) / w1;
    const float d = m0 - m1;
    const float score = d * (w1 * w0 * d);
    // With >= the last tie wins: 10 pixels at level 10 and 10 at level 200 score alike for every j
    // from 10 to 199, giving 199.
    if (score >= best) {
      best = score;
      threshold = j;
    }
  }
  return threshold;
}

void IPcount_max_min8(const unsigned char* pixels, int32_t count, unsigned char* high,
                      unsigned char* low, int32_t percent) {
  if (high != nullptr) *high = 255;
  if (low != nullptr) *low = 0;
  const int64_t quota = static_cast<int64_t>(percent) * count / 100;
  // 32-bit counters: a gray level may hold every pixel of a large image.
  auto* histogram = static_cast<uint32_t*>(KSCAlloc(256, sizeof(uint32_t)));
  if (histogram == nullptr) return;
  for (int32_t i = 0; i < count; ++i) ++histogram[pixels[i]];
  int32_t lo = 255, hi = 0;
  // Example: 1000 pixels at 1 percent give quota 10, so low is the first level with more than 10
  // pixels at or below it. A negative percent, or a quota of count or more, leaves low 255 and
  // high 0.
  if (quota >= 0) {
    int64_t cumulative = 0;
    for (int32_t i = 0; i < 256; ++i) {
      cumulative += histogram[i];
      if (cumulative > quota) {
        lo = i;
        break;
      }
    }
    cumulative = 0;
    for (int32_t k = 255; k >= 0; --k) {
      cumulative += histogram[k];
      if (cumulative > quota) {
        hi = k;
        break;
      }
    }
  }
  KSFree(histogram);
  if (high != nullptr) *high = static_cast<unsigned char>(hi);
  if (low != nullptr) *low = static_cast<unsigned char>(lo);
}

void IPcast_to(int32_t* destination, const unsigned char* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) destination[i] = source[i];
}

// The step c is truncated: low 50 and high 200 give c = 436, so 200 maps to 65400 rather than
// 65535. Values outside low..high clamp to 0 or 65535, and high <= low leaves them raw.
void IPnormalize_to(int32_t* values, int32_t count, int32_t high, int32_t low) {
  if (static_cast<int64_t>(high) - low < 1 || count < 1) return;
  const int64_t c = 65535 / (static_cast<int64_t>(high) - low);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t v = values[i];
    values[i] = v < low ? 0 : v > high ? 65535 : static_cast<int32_t>((v - low) * c);
  }
}

int32_t* IPconvert_to(const unsigned char* source, int32_t count, int32_t high, int32_t low) {
  auto* values = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(std::max(count, 0)), 4));
  if (values == nullptr) return nullptr;
  IPcast_to(values, source, count);
  IPnormalize_to(values, count, high, low);
  return values;
}

// Rounds 0..65535 to 0..255: 65400 gives 254 and 65535 gives 255, while raw values 0..255 give
// only 0 or 1.
void IPreverse_to(unsigned char* destination, const int32_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    destination[i] = static_cast<unsigned char>((static_cast<uint32_t>(source[i]) * 255u + 32768u) >> 16);
}

void IPmax_min_normalize8(unsigned char* destination, const unsigned char* source, int32_t width,
                          int32_t height, int32_t percent) {
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(area_of(width, height), INT32_MAX));
  if (n < 1) return;
  unsigned char high = 255, low = 0;
  IPcount_max_min8(source, n, &high, &low, percent);
  int32_t* values = IPconvert_to(source, n, high, low);
  if (values == nullptr) return;
  IPreverse_to(destination, values, n);
  KSFree(values);
}

}  // extern "C"
