// Background subtraction and the reconstruction of a display-like image:
// background removal, histogram matching to a fixed two-humped target and a
// separable 7-tap blur.
#include "ImageDetectLib/ImageDetectLib.h"
#include "ImageDetectLib/id_smooth.h"
#include "g3_sys/KernelSysLib.h"

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {

// Weights for the radius-3 blur, outermost tap first: filter_transposed reads kernel[r] as the
// center and kernel[r - d] at distance d. They sum to 221 + 2 x (72 + 134 + 195) = 1023 of 1024,
// and each term is truncated separately, so one pass turns a flat area of 255 into 55 + 97 + 66 +
// 35 = 253.
const int32_t gaussian_filter_r3[4] = {72, 134, 195, 221};

// Target cumulative curve for hist_match_int. It has 256 nondecreasing entries and ends at 1024,
// the total that IPreconstruct_image_int scales the source counts to, so the level search there
// always succeeds.
const int32_t default_hist_cdf[256] = {
    5,   10,  15,  20,  25,  30,  35,  41,  47,  53,  59,  65,  71,  77,  83,  89,
    95,  101, 107, 113, 119, 125, 131, 137, 143, 149, 155, 162, 169, 176, 183, 190,
    197, 204, 210, 216, 222, 228, 234, 240, 246, 252, 258, 264, 270, 276, 282, 288,
    294, 300, 306, 312, 318, 324, 329, 334, 339, 344, 349, 354, 359, 364, 369, 374,
    379, 383, 387, 391, 395, 399, 403, 407, 411, 415, 419, 422, 425, 428, 431, 434,
    437, 440, 443, 446, 449, 452, 454, 456, 458, 460, 462, 464, 466, 468, 470, 472,
    474, 476, 478, 479, 480, 481, 482, 483, 484, 485, 486, 487, 488, 489, 490, 491,
    492, 493, 494, 495, 496, 497, 498, 499, 500, 500, 500, 500, 500, 500, 500, 500,
    500, 500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511, 512, 513, 514,
    515, 516, 517, 518, 519, 520, 521, 522, 524, 526, 528, 530, 532, 534, 536, 538,
    540, 542, 544, 546, 548, 551, 554, 557, 560, 563, 566, 569, 572, 575, 578, 581,
    585, 589, 593, 597, 601, 605, 609, 613, 617, 621, 626, 631, 636, 641, 646, 651,
    656, 661, 666, 671, 676, 682, 688, 694, 700, 706, 712, 718, 724, 730, 736, 742,
    748, 754, 760, 766, 772, 778, 784, 790, 796, 803, 810, 817, 824, 831, 838, 845,
    851, 857, 863, 869, 875, 881, 887, 893, 899, 905, 911, 917, 923, 929, 935, 941,
    947, 953, 959, 965, 970, 975, 980, 985, 990, 995, 1000, 1005, 1010, 1015, 1020, 1024,
};

}  // extern "C"

namespace {

// These deleters let unique_ptr free KSAlloc blocks and IDAllocByteImage images on every early
// return, so each failure path releases whatever has been allocated so far.
struct KSDelete {
  void operator()(void* block) const { KSFree(block); }
};
template <typename T>
using Owned = std::unique_ptr<T, KSDelete>;

struct ImageDelete {
  void operator()(unsigned char** image) const { IDFree2DImage(image); }
};
using OwnedImage = std::unique_ptr<unsigned char*, ImageDelete>;

// width x height as the 32-bit count the routines pass on; 0 when either
// side is below 1 or the count does not fit.
int32_t pixel_count(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return 0;
  // The product is taken in 64 bits, so 50000 x 50000 = 2.5e9 exceeds INT32_MAX and gives 0, which
  // the callers here treat as nothing to do or as a failure.
  const int64_t n = static_cast<int64_t>(width) * height;
  return n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

// IPbackground_subtract, but null also when a smoothing pass lacks its
// scratch (the differences would silently all be 0).
int32_t* background_subtract(const unsigned char* pixels, int32_t height, int32_t width,
                             int32_t radius, int32_t passes) {
  const int32_t n = pixel_count(width, height);
  if (n < 1 || pixels == nullptr) return nullptr;
  OwnedImage image(IDAllocByteImage(width, height));
  // Four bytes per difference; the block outlives this call and passes to the caller through
  // release().
  Owned<int32_t> values(static_cast<int32_t*>(KSAlloc(static_cast<uint64_t>(n) * 4)));
  if (!image || !values) return nullptr;
  // Row 0's pointer is used as the start of all n bytes, since both the memcpy and the difference
  // loop index past the first row.
  unsigned char* smoothed = image.get()[0];
  std::memcpy(smoothed, pixels, static_cast<size_t>(n));
  // When passes <= 0 no smoothing happens, so smoothed equals pixels and every difference is 0. A
  // failed pass returns null, so a partly smoothed image never reaches the differences.
  for (int32_t pass = 0; pass < passes; ++pass)
    if (idlib::smooth_image(width, height, image.get(), radius) != ID_OK) return nullptr;
  int32_t* d = values.get();
  // Differences lie in -255..255. Because largest starts at 0, the bounds passed to IPnormalize_to
  // always span 0: if every difference is negative, largest stays 0.
  int32_t smallest = 255, largest = 0;
  for (int32_t i = 0; i < n; ++i) {
    d[i] = pixels[i] - smoothed[i];
    smallest = std::min(smallest, d[i]);
    largest = std::max(largest, d[i]);
  }
  IPnormalize_to(d, n, largest, smallest);
  // The caller owns the result and frees it with KSFree, as background_phase does through Owned.
  return values.release();
}

// phase_1_process_c; false, with the pixels unchanged, when any scratch is
// missing.
bool background_phase(unsigned char* pixels, int32_t height, int32_t width, int32_t passes) {
  const int32_t n = pixel_count(width, height);
  if (n < 1 || pixels == nullptr) return false;
  // pixels is written only at the final step, so every earlier return leaves the caller's image
  // unchanged.
  Owned<unsigned char> buffer(static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(n))));
  if (!buffer) return false;
  // The full-range stretch of IPmax_min_normalize8 with percent 0: its
  // levels are the smallest and largest present.
  const auto [low, high] = std::minmax_element(pixels, pixels + n);
  Owned<int32_t> stretched(IPconvert_to(pixels, n, *high, *low));
  if (!stretched) return false;
  IPreverse_to(buffer.get(), stretched.get(), n);
  // stretched is freed before background_subtract allocates its image and differences, so the two
  // int32 buffers are never held at the same time.
  stretched.reset();
  Owned<int32_t> values(background_subtract(buffer.get(), height, width, 2, passes));
  if (!values) return false;
  IPreverse_to(pixels, values.get(), n);
  return true;
}

// Mirrored index without repeating the edge; the line holds at least r + 1
// samples, so one reflection suffices.
inline int32_t mirror(int32_t i, int32_t length) {
  // With length 5, i = -2 maps to 2 and i = 6 maps to 8 - 6 = 2. filter_fits keeps r <= length -
  // 1, so j - d and j + d never overshoot by more than one reflection can bring back.
  if (i < 0) return -i;
  if (i >= length) return 2 * (length - 1) - i;
  return i;
}

// Filters `lines` lines of `length` samples and writes them transposed:
// sample j of line i goes to out[j * lines + i].
void filter_transposed(const unsigned char* in, unsigned char* out, int32_t lines, int32_t length,
                       const int32_t* kernel, int32_t r) {
  // Line i is stored as column i, so a second call with lines and length swapped filters the other
  // axis and restores the original layout.
  for (int32_t i = 0; i < lines; ++i) {
    const unsigned char* v = in + static_cast<int64_t>(i) * length;
    for (int32_t j = 0; j < length; ++j) {
      // 64 bits: the kernel is the caller's and may hold any weights.
      int64_t sum = int64_t{v[j]} * kernel[r] / 1024;
      for (int32_t d = r; d >= 1; --d)
        sum += int64_t{v[mirror(j - d, length)] + v[mirror(j + d, length)]} * kernel[r - d] / 1024;
      out[static_cast<int64_t>(j) * lines + i] = static_cast<unsigned char>(sum);
    }
  }
}

// Each side needs r + 1 samples for mirror's single reflection, and the area must fit
// pixel_count's 32-bit range because the scratch is sized by it.
bool filter_fits(int32_t rows, int32_t length, const int32_t* kernel, int32_t r) {
  return kernel != nullptr && r >= 0 && rows >= r + 1 && length >= r + 1 &&
         pixel_count(rows, length) > 0;
}

// scratch must hold rows x length bytes. After the two transposing passes the result is back in
// image, with rows of length samples.
void filter_with(unsigned char* image, unsigned char* scratch, int32_t rows, int32_t length,
                 const int32_t* kernel, int32_t r) {
  filter_transposed(image, scratch, rows, length, kernel, r);
  filter_transposed(scratch, image, length, rows, kernel, r);
}

}  // namespace

extern "C" {

// Returns null for an empty or oversized image, null pixels, or a failed allocation or smoothing
// pass. Otherwise the caller frees the result with KSFree.
int32_t* IPbackground_subtract(const unsigned char* pixels, int32_t height, int32_t width,
                               int32_t radius, int32_t passes) {
  return background_subtract(pixels, height, width, radius, passes);
}

void phase_1_process_c(unsigned char* pixels, int32_t height, int32_t width, int32_t passes) {
  // The status is discarded; on failure the pixels stay as they were.
  background_phase(pixels, height, width, passes);
}

int32_t check_line_byte(const unsigned char* bytes, int32_t n) {
  // Returns -255 for null or empty input; otherwise the spread max - min, which is 0 for a flat
  // run.
  if (bytes == nullptr || n < 1) return -255;
  const auto [low, high] = std::minmax_element(bytes, bytes + n);
  return *high - *low;
}

int32_t is_avail_block_byte(const unsigned char* bytes, int32_t /*length*/) {
  int32_t result = 0;
  // Both iterations test the same first 8 bytes, so the result is 2 when those bytes span more
  // than 10 levels and 0 otherwise. bytes must hold at least 8 whatever the length.
  for (int32_t k = 0; k < 2; ++k) result += check_line_byte(bytes, 8) > 10 ? 1 : 0;
  return result;
}

// Counts are added without clearing, so the caller zeroes histogram first. They are added even
// when -1 is returned for flat first 8 bytes. Otherwise the result is the mean level, e.g. 100
// bytes summing to 2000 give 20.
int32_t fill_hist_table_byte(const unsigned char* bytes, int32_t n, int32_t* histogram) {
  if (bytes == nullptr || histogram == nullptr || n < 1) return -1;
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    ++histogram[bytes[i]];
    sum += bytes[i];
  }
  if (is_avail_block_byte(bytes, n) == 0) return -1;
  return static_cast<int32_t>(std::min<int64_t>(sum / n, 255));
}

void hist_match_int(const int32_t* histogram, int32_t total, int32_t n, const int32_t* target,
                    int32_t* mapping) {
  if (histogram == nullptr || target == nullptr || mapping == nullptr || n <= 0) return;
  int64_t cumulative[256];
  int64_t running = 0;
  for (int32_t i = 0; i < 256; ++i) {
    running += histogram[i];
    // Scales the source's cumulative count to 0..total: with n = 100 and total 1024, 50 counted
    // pixels give 512. The product is taken in 64 bits.
    cumulative[i] = static_cast<int64_t>(total) * running / n;
  }
  // k only moves forward, so with a nondecreasing target the mapping is nondecreasing in i. A
  // level whose cumulative value no target entry reaches keeps its previous mapping, which is why
  // the caller presets the identity.
  int32_t k = 0;
  for (int32_t i = 0; i < 256; ++i) {
    int32_t level = k;
    while (level <= 255 && target[level] < cumulative[i]) ++level;
    if (level <= 255) {
      mapping[i] = level;
      k = level;
    }
  }
}

void separable_filter_int(unsigned char* image, int32_t rows, int32_t length, const int32_t* kernel,
                          int32_t r) {
  // On bad arguments or a missing scratch buffer it returns silently and leaves the image
  // unchanged.
  if (image == nullptr || !filter_fits(rows, length, kernel, r)) return;
  Owned<unsigned char> scratch(
      static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(pixel_count(rows, length)))));
  if (!scratch) return;
  filter_with(image, scratch.get(), rows, length, kernel, r);
}

unsigned char* IPreconstruct_image_int(const unsigned char* source, int32_t width, int32_t height,
                                       int32_t passes) {
  // Radius 3 matches the four entries of gaussian_filter_r3, and sides of at least 4 meet the
  // filter's r + 1 requirement.
  constexpr int32_t kRadius = 3;
  const int32_t n = pixel_count(width, height);
  if (source == nullptr || width < kRadius + 1 || height < kRadius + 1 || n < 1) return nullptr;
  Owned<unsigned char> image(static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(n))));
  if (!image) return nullptr;
  unsigned char* p = image.get();
  std::memcpy(p, source, static_cast<size_t>(n));
  if (!background_phase(p, height, width, passes)) return nullptr;

  int32_t histogram[256] = {};
  // The return value is ignored, so the histogram is used even for flat first 8 bytes. n is at
  // least 16 here, so the 8-byte check stays inside the image.
  fill_hist_table_byte(p, n, histogram);
  int32_t mapping[256];
  for (int32_t i = 0; i < 256; ++i) mapping[i] = i;
  hist_match_int(histogram, 1024, n, default_hist_cdf, mapping);
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(mapping[p[i]]);

  Owned<unsigned char> scratch(static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(n))));
  if (!scratch) return nullptr;
  // With rows = height and length = width, rows are blurred first and then columns. The caller
  // owns the returned block and frees it with KSFree.
  filter_with(p, scratch.get(), height, width, gaussian_filter_r3, kRadius);
  return image.release();
}

}  // extern "C"
