// Coverage, partial-finger, dark and wet measures.
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_sys.h"
#include "g3_sys/g3_wrap.h"
#include "g3_table/g3_log_2e16.h"
#include "img_util/img_otsu.h"
#include "img_util/img_util.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

using namespace g3;

namespace {

int64_t pixels_of(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

// Zeroes the contiguous mask only when the mask exists and the image has pixels.
void clear(unsigned char** mask, int32_t width, int32_t height) {
  if (mask != nullptr && pixels_of(width, height) > 0)
    std::memset(mask[0], 0, static_cast<size_t>(pixels_of(width, height)));
}

// Sum and variance of the 6 x 6 pixels from (x, y): S and
// sum (p - S/36)^2 / 36, both divisions truncated.
void block36(unsigned char* const* image, int32_t x, int32_t y, int32_t* sum, int32_t* variance) {
  int32_t s = 0;
  for (int32_t j = 0; j < 6; ++j)
    for (int32_t i = 0; i < 6; ++i) s += image[y + j][x + i];
  const int32_t mean = s / 36;
  int32_t v = 0;
  for (int32_t j = 0; j < 6; ++j)
    for (int32_t i = 0; i < 6; ++i) {
      const int32_t d = image[y + j][x + i] - mean;
      v += d * d;
    }
  *sum = s;
  *variance = v / 36;
}

// Pixels whose local level is below `level_limit` and whose deviation is
// below `deviation_limit`; with a mask, exactly these get 255.
int64_t count_dark_flat(unsigned char** mask, unsigned char* const* level,
                        unsigned char* const* deviation, int64_t n, int32_t level_limit,
                        int32_t deviation_limit) {
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i)
    if (level[0][i] < level_limit && deviation[0][i] < deviation_limit) {
      ++count;
      if (mask != nullptr) mask[0][i] = 255;
    }
  return count;
}

// Frees the images given, in any number.
template <typename... Images>
void free_images(Images... images) {
  (G3FreeImage(images), ...);
}

}  // namespace

// The block-deviation coverage shared by the algorithm's and the detection
// library's entries; see img_util.h.
int32_t g3_bsd_coverage(unsigned char* const* image, int32_t width, int32_t height,
                        unsigned char** mask, int32_t mode, int32_t scale, int32_t flag,
                        int32_t rounding, int32_t* out) {
  // The arrays have floor(side / 6) entries per side. The loops below visit fewer blocks when a
  // side is a multiple of 6, so count never exceeds entries.
  const uint64_t entries = static_cast<uint64_t>(width / 6) * static_cast<uint64_t>(height / 6);
  auto* variances = static_cast<int32_t*>(KSCAlloc(entries, 4));
  auto* sums = static_cast<int32_t*>(KSCAlloc(entries, 4));
  if (variances == nullptr || sums == nullptr) {
    KSFree(variances);
    KSFree(sums);
    return G3_ERR_GENERAL;
  }
  // Block tops and lefts stop before size - 6: a side that is a multiple of 6
  // loses its last block.
  int32_t count = 0, vmax = 0;
  for (int32_t y = 0; y < height - 6; y += 6)
    for (int32_t x = 0; x < width - 6; x += 6) {
      block36(image, x, y, &sums[count], &variances[count]);
      vmax = std::max(vmax, variances[count]);
      ++count;
    }
  // m is 15/128 of the largest block variance, at least 20. Example: vmax 400 gives 6000 >> 7 =
  // 46.
  const int32_t m = std::max((15 * vmax) >> 7, 20);
  const int64_t n = pixels_of(width, height);
  int64_t total = 0;
  for (int64_t i = 0; i < n; ++i) total += image[0][i];
  // The pixel mean is truncated and then multiplied by 27, so comparing it with a 36-pixel block
  // sum z tests whether the block mean exceeds three quarters of the image mean.
  const int64_t e = total / n * 27;
  int64_t textured_sum = 0;
  int32_t textured = 0;
  for (int32_t i = 0; i < count; ++i)
    if (variances[i] > m) {
      textured_sum += sums[i];
      ++textured;
    }
  // o is the mean sum of the textured blocks times 9/8. g scales it by scale / 128 with the given
  // rounding. Example: o = 4000, scale 128 and rounding 64 give 512064 / 128 = 4000.
  const int32_t o = textured > 0 ? static_cast<int32_t>(textured_sum / textured) * 9 / 8 : 0;
  const int64_t g = (static_cast<int64_t>(o) * scale + rounding) / 128;

  int64_t f = n;
  for (int32_t y = 0; y < height; ++y) {
    // Each pixel's 6 x 6 window starts 2 rows and columns before it and is clamped to lie inside
    // the image. This needs both sides to be at least 6, which the public entries check.
    const int32_t top = std::min(std::max(y - 2, 0), height - 6);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t left = std::min(std::max(x - 2, 0), width - 6);
      int32_t z = 0, v = 0;
      block36(image, left, top, &z, &v);
      // A pixel is flat when its window variance is at most 14 and, when flag is set, the window
      // sum also exceeds e.
      const bool flat = (flag == 0 || z > e) && v <= 14;
      // Mode 0 takes sums at or above g, mode 1 sums at or below it, and any other mode every
      // window whose variance is at most m.
      const bool level = v <= m && (mode == 0 ? z >= g : mode == 1 ? z <= g : true);
      const bool uncovered = flat || level;
      if (uncovered) --f;
      if (mask != nullptr) mask[y][x] = uncovered ? 255 : 0;
    }
  }
  *out = static_cast<int32_t>(f * 128 / n);
  KSFree(variances);
  KSFree(sums);
  return G3_OK;
}

extern "C" {

// For an empty image the error code is returned in place of a variance. The sums wrap in 32 bits
// instead of overflowing.
int32_t variations(unsigned char* const* image, int32_t width, int32_t height) {
  const int64_t n = pixels_of(width, height);
  if (n < 1) return G3_ERR_INVALID_INPUT;
  int32_t sum = 0;
  for (int64_t i = 0; i < n; ++i) sum = wrap_add(sum, image[0][i]);
  const int32_t mean = sum / static_cast<int32_t>(n);
  int32_t squares = 0;
  for (int64_t i = 0; i < n; ++i) squares = wrap_add(squares, G3SqrInt(image[0][i] - mean));
  return squares / static_cast<int32_t>(n);
}

// The threshold is 66 W + 2617, held to 4900..7056. Example: W = 50 gives 5917; any W of 68 or
// more gives 7056, and any W of 34 or less gives 4900.
int32_t count_percentage_threshold(int32_t variance) {
  return std::clamp(static_cast<int32_t>(std::clamp<int64_t>(66LL * variance + 2617, INT32_MIN, INT32_MAX)),
                    4900, 7056);
}

// Entropy above 575 adds one point per 5, up to 100. Example: 900 gives 65.
int32_t wet_from_entropy(int32_t entropy_sum) {
  return std::min(entropy_sum >= 575 ? (entropy_sum - 575) / 5 : 0, 100);
}

int32_t count_percentage(unsigned char* const* image, int32_t width, int32_t height,
                         unsigned char** mask, int32_t* out) {
  if (image == nullptr || mask == nullptr || out == nullptr) return G3_ERR_NULL_ARGUMENT;
  // 12 x 12 blocks from row and column 1 with a 1-pixel margin: 14 x 14.
  if (width < 14 || height < 14) return G3_ERR_INVALID_INPUT;
  unsigned char** smooth = G3AllocByteImage(width, height);
  if (smooth == nullptr) return G3_ERR_GENERAL;
  const int32_t W = variations(image, width, height);
  clear(mask, width, height);
  const int32_t T = count_percentage_threshold(W);

  int32_t blocks[3] = {}, levels[3] = {};
  // Block tops run 1, 13, 25, ... while top < height - 12. The last row read is then at most
  // height - 1, so the y + 1 and x + 1 neighbours stay inside the image.
  for (int32_t top = 1; top < height - 12; top += 12)
    for (int32_t left = 1; left < width - 12; left += 12) {
      int32_t sxx = 0, syy = 0, sxy = 0, level = 0;
      for (int32_t y = top; y < top + 12; ++y) {
        const unsigned char *a = image[y - 1], *c = image[y], *b = image[y + 1];
        for (int32_t x = left; x < left + 12; ++x) {
          // These are 1-4-1 weighted differences of the right and left columns and of the lower
          // and upper rows.
          const int32_t gx = (a[x + 1] + 4 * c[x + 1] + b[x + 1]) - (a[x - 1] + 4 * c[x - 1] + b[x - 1]);
          const int32_t gy = (b[x - 1] + 4 * b[x] + b[x + 1]) - (a[x - 1] + 4 * a[x] + a[x + 1]);
          sxx = wrap_add(sxx, gx * gx);
          syy = wrap_add(syy, gy * gy);
          sxy = wrap_add(sxy, gx * gy);
          level += c[x];
        }
      }
      // Coherence of the block's gradient field against 80 and 160 of 255.
      const int32_t t = sxx / 128 + syy / 128;
      const uint32_t t8 = static_cast<uint32_t>(t / 8);
      const uint32_t u = t8 * t8 / 65025u;
      int cls = 0;
      if (u != 0 && t > T) {
        const uint32_t a1 = static_cast<uint32_t>(std::abs(sxy)) >> 9;
        const uint32_t a2 = static_cast<uint32_t>(std::abs(wrap_sub(sxx, syy))) >> 10;
        const uint32_t v = a1 * a1 + a2 * a2;
        if (v >= 25600u * u)
          cls = 2;
        else if (v >= 6400u * u)
          cls = 1;
      }
      ++blocks[cls];
      levels[cls] += level / 144;
    }
  // e is the mean brightness of the blocks in the most coherent class that has any blocks.
  const int cls = blocks[2] > 0 ? 2 : blocks[1] > 0 ? 1 : 0;
  const int32_t e = blocks[cls] > 0 ? levels[cls] / blocks[cls] : 0;

  const int32_t result = G3SmoothImage(smooth, image, width, height, 12);
  if (result != G3_OK) {
    G3FreeImage(smooth);
    return result;
  }
  // The threshold lies halfway from e to 255. Example: e = 100 gives 177.
  const int32_t threshold = e + (255 - e) / 2;
  const int64_t n = pixels_of(width, height);
  int64_t f = n;
  for (int64_t i = 0; i < n; ++i)
    if (smooth[0][i] >= threshold) {
      mask[0][i] = 255;
      --f;
    }
  *out = blocks[1] == 0 && blocks[2] == 0 ? 0 : static_cast<int32_t>(f * 128 / n);
  G3FreeImage(smooth);
  return G3_OK;
}

int32_t count_percentage_bsd_opt2(unsigned char* const* image, int32_t width, int32_t height,
                                  unsigned char** mask, int32_t mode, int32_t scale, int32_t flag,
                                  int32_t* out) {
  if (image == nullptr || out == nullptr) return G3_ERR_NULL_ARGUMENT;
  *out = 0;
  // The mask is cleared before the size check, so it is zeroed even when the input is refused.
  clear(mask, width, height);
  if (width < 6 || height < 6) return G3_ERR_INVALID_INPUT;
  // A rounding of 64 is half of the divisor 128, so g is rounded to the nearest value.
  return g3_bsd_coverage(image, width, height, mask, mode, scale, flag, 64, out);
}

int32_t count_percentage_bsd_opt(unsigned char* const* image, int32_t width, int32_t height,
                                 unsigned char** mask, int32_t mode, int32_t scale, int32_t* out) {
  return count_percentage_bsd_opt2(image, width, height, mask, mode, scale, 0, out);
}

int32_t count_percentage_bsd(unsigned char* const* image, int32_t width, int32_t height,
                             unsigned char** mask, int32_t* out) {
  // The defaults are mode 0, scale 128 (so g equals o) and no brightness test.
  return count_percentage_bsd_opt2(image, width, height, mask, 0, 128, 0, out);
}

// Sets 255 where the smoothed level reaches level_limit and the local deviation is below
// deviation_limit. Other mask pixels are left as they were.
int32_t get_partial_mask(unsigned char** mask, unsigned char* const* image, int32_t width,
                         int32_t height, int32_t r, int32_t level_limit, int32_t deviation_limit) {
  if (mask == nullptr || image == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (width < 1 || height < 1) return G3_ERR_INVALID_INPUT;
  unsigned char** smooth = G3AllocByteImage(width, height);
  unsigned char** deviation = G3AllocByteImage(width, height);
  int32_t result = G3_ERR_GENERAL;
  if (smooth != nullptr && deviation != nullptr) {
    result = G3SmoothImage(smooth, image, width, height, r);
    if (result == G3_OK) result = G3GetVarImage(deviation, image, smooth, width, height, r, 0);
    if (result == G3_OK)
      for (int64_t i = 0; i < pixels_of(width, height); ++i)
        if (smooth[0][i] >= level_limit && deviation[0][i] < deviation_limit) mask[0][i] = 255;
  }
  free_images(smooth, deviation);
  return result;
}

int32_t count_dark_percentage_bias(unsigned char** mask, unsigned char* const* image,
                                   int32_t width, int32_t height, int32_t r, int32_t level_limit,
                                   int32_t deviation_limit, int32_t bias, uint32_t* out) {
  if (image == nullptr || out == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (width < 1 || height < 1) return G3_ERR_INVALID_INPUT;
  unsigned char** smooth = G3AllocByteImage(width, height);
  unsigned char** deviation = G3AllocByteImage(width, height);
  unsigned char** stretched = G3AllocByteImage(width, height);
  int32_t result = G3_ERR_GENERAL;
  if (smooth != nullptr && deviation != nullptr && stretched != nullptr) {
    G3MaxMinNorImage(stretched, image, width, height);
    result = G3SmoothImage(smooth, stretched, width, height, r);
    if (result == G3_OK) result = G3GetVarImage(deviation, stretched, smooth, width, height, r, 0);
    if (result == G3_OK) {
      const int64_t n = pixels_of(width, height);
      // The dark limit is the lower of level_limit and the Otsu level of the smoothed image.
      const int32_t limit =
          std::min(level_limit, get_threshold_value_Otsu(smooth[0], static_cast<int32_t>(n)));
      const int64_t count = count_dark_flat(mask, smooth, deviation, n, limit, deviation_limit);
      // The bias is added to the truncated percentage, and the sum is held to 0..100. Example: 30
      // with a bias of -40 gives 0.
      const int64_t percentage = count * 100 / n + bias;
      *out = static_cast<uint32_t>(std::clamp<int64_t>(percentage, 0, 100));
    }
  }
  free_images(smooth, deviation, stretched);
  return result;
}

int32_t count_dark_percentage(unsigned char** mask, unsigned char* const* image, int32_t width,
                              int32_t height, int32_t r, int32_t level_limit,
                              int32_t deviation_limit, unsigned char* out) {
  if (image == nullptr || out == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (width < 1 || height < 1) return G3_ERR_INVALID_INPUT;
  unsigned char** median = G3AllocByteImage(width, height);
  unsigned char** deviation = G3AllocByteImage(width, height);
  int32_t result = G3_ERR_GENERAL;
  if (median != nullptr && deviation != nullptr) {
    result = G3MedianImage(median, image, width, height, r);
    if (result == G3_OK) result = G3GetVarImage(deviation, image, median, width, height, r, 0);
    if (result == G3_OK) {
      const int64_t n = pixels_of(width, height);
      // This variant uses a median instead of a mean and adds no bias or clamp. The percentage is
      // 0..100 in any case.
      const int64_t count = count_dark_flat(mask, median, deviation, n, level_limit, deviation_limit);
      *out = static_cast<unsigned char>(count * 100 / n);
    }
  }
  free_images(median, deviation);
  return result;
}

int32_t get_threshold_value_Otsu(const unsigned char* pixels, int32_t count) {
  int32_t histogram[256] = {};
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    ++histogram[pixels[i]];
    sum = wrap_add(sum, pixels[i]);
  }
  // A negative count is passed on as 0, and the histogram is then empty.
  return g3::img::otsu_level(histogram, std::max(count, 0), sum).level;
}

// Counts the pixels of level 39 or less in each row (direction not 0) or each column, leaving out
// the first and last pixel. Each count is therefore at most the side minus 2.
int32_t* FindStrength(const unsigned char* pixels, int32_t width, int32_t height,
                      int32_t direction) {
  const int32_t n = direction != 0 ? height : width;
  auto* profile = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(std::max(n, 0)), 4));
  if (profile == nullptr) return nullptr;
  auto dark = [&](int32_t y, int32_t x) { return pixels[static_cast<int64_t>(y) * width + x] <= 39; };
  if (direction != 0) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 1; x < width - 1; ++x) profile[y] += dark(y, x);
  } else {
    for (int32_t x = 0; x < width; ++x)
      for (int32_t y = 1; y < height - 1; ++y) profile[x] += dark(y, x);
  }
  return profile;
}

// Builds a histogram of the profile values over all entries except the first and last. The bins
// number the other side, and bins_used counts the distinct values seen.
int32_t* get_non_zero_hist(const int32_t* profile, int32_t* bins_used, int32_t direction,
                           int32_t width, int32_t height) {
  const bool rows = direction == 1;
  const int32_t bins = rows ? width : height;
  const int32_t entries = rows ? height : width;
  auto* histogram = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(std::max(bins, 0)), 4));
  if (histogram == nullptr) return nullptr;
  int32_t used = 0;
  for (int32_t i = 1; i < entries - 1; ++i) {
    const int32_t v = profile[i];
    if (v < 0 || v >= bins) continue;  // a profile value never exceeds the side - 2
    if (histogram[v]++ == 0) ++used;
  }
  *bins_used = used;
  return histogram;
}

int32_t get_entropy100(const int32_t* histogram, int32_t bins_used, int32_t direction,
                       int32_t width, int32_t height) {
  // The checked flag is dropped; rejected input gives 0.
  int32_t entropy = 0;
  get_entropy100_checked(histogram, bins_used, direction, width, height, &entropy);
  return entropy;
}

bool get_entropy100_checked(const int32_t* histogram, int32_t bins_used, int32_t direction,
                            int32_t width, int32_t height, int32_t* entropy) {
  *entropy = 0;
  const bool rows = direction == 1;
  const int32_t N = rows ? height - 2 : width - 2;
  const int32_t bins = rows ? width : height;
  // The logarithm table covers counts and totals of 1 to 128, and the scratch
  // arrays hold exactly the stated number of non-zero bins.
  if (N < 1 || N > 128 || bins_used < 1) return true;
  int32_t non_zero = 0;
  for (int32_t i = 0; i < bins; ++i) {
    if (histogram[i] == 0) continue;
    if (histogram[i] < 0 || histogram[i] > 128) return true;
    ++non_zero;
  }
  if (non_zero != bins_used) return true;
  auto* differences = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(bins_used), 4));
  auto* counts = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(bins_used), 4));
  if (differences == nullptr || counts == nullptr) {
    KSFree(differences);
    KSFree(counts);
    return false;
  }
  int32_t k = 0;
  for (int32_t i = 0; i < bins; ++i) {
    const int32_t h = histogram[i];
    if (h == 0) continue;
    counts[k] = h;
    // The difference of the two table entries is the table's logarithm of h / N.
    differences[k] = LOG_2e16[h] - LOG_2e16[N];
    ++k;
  }
  int32_t D = 0;
  for (int32_t i = 0; i < k; ++i) {
    // p is h / N in 2^16ths. Each term of p times the difference, divided by 19728, wraps in 32
    // bits.
    const int32_t p = counts[i] * 65536 / N;
    D = wrap_add(D, wrap_mul(p, differences[i]) / 19728);
  }
  KSFree(differences);
  KSFree(counts);
  const int32_t scaled = wrap_mul(-100, D);
  *entropy = D < 0 ? wrap_add(scaled, 32768) >> 16 : wrap_add(scaled, 32767) >> 16;
  return true;
}

int32_t get_wet_percentage(unsigned char* const* image, int32_t width, int32_t height,
                           uint32_t* out) {
  if (image == nullptr || out == nullptr) return G3_ERR_NULL_ARGUMENT;
  *out = 0;
  // The logarithm table indexes N = side - 2 and counts up to N: at most 128.
  if (width < 1 || height < 1 || width - 2 > 128 || height - 2 > 128) return G3_ERR_INVALID_INPUT;
  int32_t* row_profile = FindStrength(image[0], width, height, 1);
  int32_t* column_profile = FindStrength(image[0], width, height, 0);
  int32_t row_bins = 0, column_bins = 0;
  int32_t* row_hist =
      row_profile != nullptr ? get_non_zero_hist(row_profile, &row_bins, 1, width, height) : nullptr;
  int32_t* column_hist = column_profile != nullptr
                             ? get_non_zero_hist(column_profile, &column_bins, 0, width, height)
                             : nullptr;
  int32_t result = G3_ERR_GENERAL;
  int32_t row_entropy = 0, column_entropy = 0;
  // The row and column entropies are added and mapped to a percentage. Any failed allocation gives
  // G3_ERR_GENERAL, with out left at 0.
  if (row_hist != nullptr && column_hist != nullptr &&
      get_entropy100_checked(row_hist, row_bins, 1, width, height, &row_entropy) &&
      get_entropy100_checked(column_hist, column_bins, 0, width, height, &column_entropy)) {
    *out = static_cast<uint32_t>(wet_from_entropy(row_entropy + column_entropy));
    result = G3_OK;
  }
  // All four buffers are released on every path, including those that were never allocated.
  KSFree(row_profile);
  KSFree(column_profile);
  KSFree(row_hist);
  KSFree(column_hist);
  return result;
}

}  // extern "C"
