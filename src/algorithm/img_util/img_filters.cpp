// Filters, thresholds, edges and regions.
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_sys.h"
#include "g3_sys/plat_log_linux.h"
#include "img_util/img_otsu.h"
#include "img_util/img_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Tag and source strings handed to output_log by the failure paths of erode_3x3 and connected.
constexpr const char* kLogTag = "DUD-ADIRIZO";
constexpr const char* kLogSource = "img_util";

// Pixel count as 64 bits, or 0 when either side is not positive, so loops over it run no times;
// 50000 x 50000 gives 2,500,000,000 without wrapping an int32.
int64_t pixels_of(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

// Pixels of a rectangle, rows `stride` apart.
template <typename Visit>
void each_in_roi(const g3_roi& roi, Visit visit) {
  // Bounds are inclusive on both ends and visiting goes row by row; a rectangle with x1 < x0 or y1
  // < y0 visits nothing.
  for (int32_t y = roi.y0; y <= roi.y1; ++y)
    for (int32_t x = roi.x0; x <= roi.x1; ++x) visit(y, x);
}

// Inclusive count, matching each_in_roi: x0=2, x1=5, y0=0, y1=1 gives 4 x 2 = 8; an inverted
// rectangle gives 0.
int64_t roi_area(const g3_roi& roi) {
  if (roi.x1 < roi.x0 || roi.y1 < roi.y0) return 0;
  return static_cast<int64_t>(roi.x1 - roi.x0 + 1) * (roi.y1 - roi.y0 + 1);
}

}  // namespace

namespace g3::img {

// N is the pixel count and S the sum of levels. Each non-empty bin i is tried as a split with a
// pixels at or below it (sum B) and N - a above (sum rest); sigma is (B/a - rest/(N-a))^2 x a x
// (N-a), a scaled between-class variance, up to truncation. Only a strictly larger sigma replaces
// the best, so ties keep the lowest level. Example: two pixels at 10 and two at 200 (N=4, S=420)
// give 400 - 16000 + 160000 = 144400 at i=10; i=200 has a=N and is skipped, so level 10.
OtsuResult otsu_level(const int32_t* histogram, int32_t N, int32_t S) {
  OtsuResult best{0, 0, 0};
  unsigned __int128 best_sigma = 0;
  bool found = false;
  int64_t a = 0, B = 0;
  for (int32_t i = 0; i < 256; ++i) {
    // Empty bins are skipped because they would repeat the split of the previous non-empty bin.
    if (histogram[i] == 0) continue;
    a += histogram[i];
    B += static_cast<int64_t>(i) * histogram[i];
    // A split needs pixels on both sides, which also keeps both divisors below nonzero.
    if (a == 0 || a == N) continue;
    // 128-bit intermediates: the products pass 64 bits beyond about 124,000
    // pixels; below that the results are those of 64-bit arithmetic.
    using u128 = unsigned __int128;
    const u128 b = static_cast<uint64_t>(B), rest = static_cast<u128>(static_cast<uint64_t>(S)) - b;
    const u128 below = static_cast<uint64_t>(a), above = static_cast<uint64_t>(N - a);
    const u128 sigma = b * b * above / below - 2 * b * rest + rest * rest * below / above;
    if (!found || sigma > best_sigma) {
      found = true;
      best_sigma = sigma;
      best.level = i;
    }
  }
  // With no split, from an empty histogram or a single occupied level, the result stays {0, 0, 0}.
  if (!found) return best;
  // The two class means are recomputed around the chosen level, truncated, and are 0 for an empty
  // class; in the example above they come out as 10 and 200.
  int64_t low_count = 0, low_sum = 0, high_count = 0, high_sum = 0;
  for (int32_t i = 0; i < 256; ++i) {
    if (i <= best.level) {
      low_count += histogram[i];
      low_sum += static_cast<int64_t>(i) * histogram[i];
    } else {
      high_count += histogram[i];
      high_sum += static_cast<int64_t>(i) * histogram[i];
    }
  }
  best.lower_mean = low_count > 0 ? static_cast<int32_t>(low_sum / low_count) : 0;
  best.upper_mean = high_count > 0 ? static_cast<int32_t>(high_sum / high_count) : 0;
  return best;
}

}  // namespace g3::img

extern "C" {

// qsort-style comparator for bytes: the promoted difference lies in -255..255 and orders them
// ascending.
int PixelCmp(const void* a, const void* b) {
  return *static_cast<const unsigned char*>(a) - *static_cast<const unsigned char*>(b);
}

// Returns the k-th smallest byte (0-based) and leaves bytes partly reordered; bad arguments give
// 0, which a caller cannot tell from a real 0.
int32_t QuickSelect(unsigned char* bytes, int32_t count, int32_t k) {
  if (count < 1 || k < 0 || k >= count) return 0;
  std::nth_element(bytes, bytes + k, bytes + count);
  return bytes[k];
}

// Median filter with a (2r+1) x (2r+1) window over row-pointer images. Rows stream through the
// ring one at a time and output row y is produced once row y + r has entered; horizontally the
// window is clipped at the edges, vertically it is padded with zeros that the median then skips.
// Negative r is treated as 0.
int32_t G3MedianImage(unsigned char** dst, unsigned char* const* src, int32_t width,
                      int32_t height, int32_t r) {
  if (width <= 0 || height <= 0) return G3_OK;
  r = std::max(r, 0);
  const int32_t span = 2 * r + 1;
  // The ring holds image rows column by column: column x at x x span.
  auto* ring = static_cast<unsigned char*>(KSCAlloc(static_cast<uint64_t>(width) * span, 1));
  auto* work = static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(span) * span));
  if (ring == nullptr || work == nullptr) {
    KSFree(ring);
    KSFree(work);
    return G3_ERR_GENERAL;
  }
  // The loop runs r steps past the last row so that the bottom r output rows are also produced.
  for (int32_t k = 0; k < height + r; ++k) {
    const int32_t slot = k % span;
    if (k < height) {
      for (int32_t x = 0; x < width; ++x) ring[x * span + slot] = src[k][x];
    } else if (k >= span) {
      for (int32_t x = 0; x < width; ++x) ring[x * span + slot] = 0;
    }
    const int32_t y = k - r;
    if (y < 0) continue;
    // Rows of the window that lie inside the image: r=1, height=5, y=0 gives min(1,4) - max(-1,0)
    // + 1 = 2.
    const int32_t valid = std::min(y + r, height - 1) - std::max(y - r, 0) + 1;
    for (int32_t x = 0; x < width; ++x) {
      // Because each column is stored whole, the clipped columns first..last form one contiguous
      // run of len bytes.
      const int32_t first = std::max(x - r, 0), last = std::min(x + r, width - 1);
      const int32_t len = (last - first + 1) * span;
      std::memcpy(work, ring + first * span, static_cast<size_t>(len));
      // Ring zeros stand for rows outside the image and sort first.
      const int32_t z = (last - first + 1) * (span - valid);
      const int32_t upper = z + (len - z) / 2, lower = z + (len - z - 1) / 2;
      int32_t median;
      // Fewer than 7 bytes are fully sorted; larger windows use one or two selections, which stay
      // correct because a selection only reorders the same bytes. An even count averages the
      // middle pair, truncating.
      if (len < 7) {
        G3Qsort(work, static_cast<uint32_t>(len), 1, PixelCmp);
        median = (work[upper] + work[lower]) / 2;
      } else {
        const int32_t a = QuickSelect(work, len, upper);
        median = upper == lower ? a : (a + QuickSelect(work, len, lower)) / 2;
      }
      dst[y][x] = static_cast<unsigned char>(median);
    }
  }
  KSFree(ring);
  KSFree(work);
  return G3_OK;
}

// In-place 3x3 median over a contiguous image; rows 0 and height-1 and columns 0 and width-1 keep
// their values. A null pointer, a side under 3 or a failed allocation leaves the image unchanged
// and still returns G3_OK.
int32_t medium_filter(unsigned char* pixels, int32_t width, int32_t height) {
  if (pixels == nullptr || width < 3 || height < 3) return G3_OK;
  // Filtered rows wait in a ring of three until no later neighbourhood needs
  // the unfiltered row.
  auto* ring = static_cast<unsigned char*>(KSAlloc(3 * static_cast<uint64_t>(width)));
  if (ring == nullptr) return G3_OK;
  auto row = [&](int32_t y) { return pixels + static_cast<int64_t>(y) * width; };
  auto buffer = [&](int32_t y) { return ring + static_cast<int64_t>(y % 3) * width; };
  // Next row to copy back; row 0 is never filtered, so copying starts at row 1.
  int32_t written = 1;
  for (int32_t y = 1; y < height - 1; ++y) {
    // Row y's neighbourhood needs the unfiltered rows y-1..y+1, so a filtered row is written back
    // only once it is two rows behind: at y=3, row 1 is written.
    for (; written <= y - 2; ++written) std::memcpy(row(written), buffer(written), width);
    unsigned char* out = buffer(y);
    // Edge columns are copied so the write-back leaves them unchanged.
    out[0] = row(y)[0];
    out[width - 1] = row(y)[width - 1];
    for (int32_t x = 1; x < width - 1; ++x) {
      unsigned char v[9];
      for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i) v[3 * j + i] = row(y - 1 + j)[x - 1 + i];
      // Partial selection puts the 5th smallest of the 9 values at v[4].
      std::nth_element(v, v + 4, v + 9);
      out[x] = v[4];
    }
  }
  // Flushes the filtered rows still waiting in the ring, at most the last two interior rows.
  for (; written < height - 1; ++written) std::memcpy(row(written), buffer(written), width);
  KSFree(ring);
  return G3_OK;
}

// Otsu threshold of count bytes, also writing the two class means where the pointers are not null.
// With exclude_bright of 1 or more, pixels of 240 and above are left out of the histogram, the
// count and the sum.
unsigned char otsu_info_all(const unsigned char* pixels, int32_t count, unsigned char* upper_mean,
                            unsigned char* lower_mean, int32_t exclude_bright) {
  int32_t histogram[256] = {};
  int32_t n = 0, sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (exclude_bright >= 1 && pixels[i] >= 240) continue;
    ++histogram[pixels[i]];
    ++n;
    sum += pixels[i];
  }
  const g3::img::OtsuResult otsu = g3::img::otsu_level(histogram, n, sum);
  if (upper_mean != nullptr) *upper_mean = static_cast<unsigned char>(otsu.upper_mean);
  if (lower_mean != nullptr) *lower_mean = static_cast<unsigned char>(otsu.lower_mean);
  return static_cast<unsigned char>(otsu.level);
}

// Contrast remap around the Otsu threshold t: the lower mean L goes to base, the upper mean U to
// base + gap, and t to o, the same fraction of the way between them; slopes are kept in
// sixteenths. Example gap=100, base=50, L=40, t=100, U=200: o=87, slope_low=9, slope_high=10, so
// pixel 40 becomes 87 - 60x9/16 = 54 and pixel 200 becomes 87 + 100x10/16 = 149. Returns 1 after
// remapping, 0 with the pixels untouched.
int32_t auto_gap(unsigned char* pixels, int32_t count, unsigned char gap, unsigned char base,
                 int32_t exclude_bright) {
  const int32_t A = gap, B = base;
  if (pixels == nullptr || A == 0 || B == 0 || A + B > 255) return 0;
  unsigned char upper = 0, lower = 0;
  const int32_t t = otsu_info_all(pixels, count, &upper, &lower, exclude_bright);
  const int32_t U = upper, L = lower;
  // A zero mean or a threshold equal to a mean would give a zero divisor or an empty segment, so
  // nothing is changed.
  if (L == 0 || t == L || t == U || U == 0) return 0;
  const int32_t o = (B + A * (t - L) / (U - L)) & 0xFF;
  const int32_t slope_low = ((o - B) * 16) / (t - L);
  const int32_t slope_high = ((A + B - o) * 16) / (U - t);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = pixels[i];
    const int32_t v = p < t ? o - ((t - p) * slope_low) / 16 : o + ((p - t) * slope_high) / 16;
    // Pixels beyond the means are extrapolated along the slopes and can leave 0..255, hence the
    // clamp.
    pixels[i] = static_cast<unsigned char>(std::clamp(v, 0, 255));
  }
  return 1;
}

// Whole-image form of auto_gap with bright pixels kept in the statistics.
int32_t auto_gap_by_otsu(unsigned char* pixels, int32_t width, int32_t height, unsigned char gap,
                         unsigned char base) {
  return auto_gap(pixels, static_cast<int32_t>(pixels_of(width, height)), gap, base, 0);
}

// Binary dilation into dst (0 or 255): each interior pixel of src at or above threshold sets its
// 3x3 neighbourhood. Border pixels never seed but can be set by an interior neighbour; images
// under 3 rows or columns come out all 0.
void dilated_3x3(const unsigned char* src, unsigned char* dst, int32_t width, int32_t height,
                 int32_t threshold) {
  const int64_t n = pixels_of(width, height);
  if (n < 1) return;
  std::memset(dst, 0, static_cast<size_t>(n));
  if (height < 3) return;
  for (int32_t y = 1; y < height - 1; ++y)
    for (int32_t x = 1; x < width - 1; ++x) {
      if (src[static_cast<int64_t>(y) * width + x] < threshold) continue;
      for (int32_t j = -1; j <= 1; ++j)
        std::memset(dst + static_cast<int64_t>(y + j) * width + x - 1, 255, 3);
    }
}

// Binary erosion by duality: pixels below threshold become seeds of a dilation whose result is
// inverted, so dst is 255 where no interior pixel below threshold lies in the 3x3 neighbourhood. A
// failed allocation logs and leaves dst untouched.
void erode_3x3(const unsigned char* src, unsigned char* dst, int32_t width, int32_t height,
               int32_t threshold) {
  const int64_t n = pixels_of(width, height);
  if (n < 1) return;
  auto* inverted = static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(n)));
  if (inverted == nullptr) {
    output_log(G3_LOG_ERROR, kLogTag, kLogSource, __func__, __LINE__, "erode_3x3==>Fail %d %d",
               width, height);
    return;
  }
  // Seeds of the dilation are the interior pixels below the threshold.
  for (int64_t i = 0; i < n; ++i)
    inverted[i] = static_cast<unsigned char>(src[i] >= threshold ? threshold - 1 : threshold);
  dilated_3x3(inverted, dst, width, height, threshold);
  // Inverts the dilation: 255 becomes 0 and 0 becomes 255.
  for (int64_t i = 0; i < n; ++i) dst[i] = dst[i] == 255 ? 0 : 255;
  KSFree(inverted);
}

// Every pixel of the contiguous image becomes low if below threshold, else high, both truncated to
// a byte.
void binarize_image_th(unsigned char* pixels, int32_t width, int32_t height, int32_t threshold,
                       int32_t low, int32_t high) {
  const int64_t n = pixels_of(width, height);
  for (int64_t i = 0; i < n; ++i)
    pixels[i] = static_cast<unsigned char>(pixels[i] < threshold ? low : high);
}

// Same test over an inclusive rectangle whose rows are stride bytes apart.
void binarize_image_th_roi(unsigned char* pixels, int32_t stride, int32_t /*unused*/,
                           int32_t threshold, int32_t low, int32_t high, g3_roi roi) {
  each_in_roi(roi, [&](int32_t y, int32_t x) {
    unsigned char& p = pixels[static_cast<int64_t>(y) * stride + x];
    p = static_cast<unsigned char>(p < threshold ? low : high);
  });
}

// Otsu level of an inclusive rectangle of a row-pointer image; the pixel count passed is the
// rectangle's area.
int32_t get_threshold_value_ROI_Otsu(unsigned char* const* image, int32_t /*unused_width*/,
                                     int32_t /*unused_height*/, g3_roi roi) {
  int32_t histogram[256] = {};
  int32_t sum = 0;
  each_in_roi(roi, [&](int32_t y, int32_t x) {
    ++histogram[image[y][x]];
    sum += image[y][x];
  });
  return g3::img::otsu_level(histogram, static_cast<int32_t>(roi_area(roi)), sum).level;
}

// Percentile bin: the first bin where the running count reaches percentage percent of width x
// height, compared as 100 x running >= width x height x percentage to avoid division. Example: 100
// pixels, 30 percent, counts 10, 15, 10: running 35 at bin 2 passes 3000, so 2. If never reached,
// bins is returned.
int32_t get_threshold_value_histo(int32_t width, int32_t height, const int32_t* histogram,
                                  int32_t bins, int32_t percentage) {
  if (bins <= 0) return 0;
  const int64_t target = static_cast<int64_t>(width) * height * percentage;
  int64_t running = 0;
  for (int32_t i = 0; i < bins; ++i) {
    running += histogram[i];
    if (100 * running >= target) return i;
  }
  return bins;
}

// Adds to histogram without clearing it, so callers zero it first or accumulate several regions.
void get_image_histo_roi(const unsigned char* pixels, int32_t stride, int32_t /*unused*/,
                         int32_t* histogram, g3_roi roi) {
  each_in_roi(roi, [&](int32_t y, int32_t x) { ++histogram[pixels[static_cast<int64_t>(y) * stride + x]]; });
}

// Same accumulation over a contiguous image.
void get_image_histo(const unsigned char* pixels, int32_t width, int32_t height,
                     int32_t* histogram) {
  const int64_t n = pixels_of(width, height);
  for (int64_t i = 0; i < n; ++i) ++histogram[pixels[i]];
}

}  // extern "C"

namespace {

// (v - min) x 255 / (max - min) over the visited values; the maximum starts
// at 0 and the minimum at `min_start`. A range of 0 writes nothing.
template <typename Each, typename Value, typename Store>
void stretch_range(Each each, Value value, Store store, int32_t min_start) {
  // Starting the maximum at 0 means an all-negative range is stretched against 0 rather than its
  // own maximum.
  int32_t high = 0, low = min_start;
  each([&](int32_t y, int32_t x) {
    high = std::max(high, value(y, x));
    low = std::min(low, value(y, x));
  });
  // A flat range would divide by zero, so nothing is stored.
  if (high == low) return;
  each([&](int32_t y, int32_t x) {
    store(y, x, static_cast<unsigned char>((value(y, x) - low) * 255 / (high - low)));
  });
}

}  // namespace

extern "C" {

// Contrast stretch of a contiguous int16 image reached through image[0] into bytes at dst[0]. The
// true minimum is found first and passed as the starting minimum, so low is exact; the maximum
// still starts at 0.
int32_t normalize(int16_t* const* image, int32_t width, int32_t height, unsigned char** dst) {
  const int64_t n = pixels_of(width, height);
  if (n < 1) return G3_OK;
  int32_t lowest = image[0][0];
  for (int64_t i = 0; i < n; ++i) lowest = std::min<int32_t>(lowest, image[0][i]);
  stretch_range(
      [&](auto visit) {
        for (int64_t i = 0; i < n; ++i) visit(0, static_cast<int32_t>(i));
      },
      [&](int32_t, int32_t i) -> int32_t { return image[0][i]; },
      [&](int32_t, int32_t i, unsigned char v) { dst[0][i] = v; }, lowest);
  return G3_OK;
}

int32_t normalize_roi(int16_t* const* image, int32_t /*unused_width*/, int32_t /*unused_height*/,
                      unsigned char** dst, g3_roi roi) {
  // An empty rectangle returns before image[roi.y0][roi.x0] is read.
  if (roi_area(roi) == 0) return G3_OK;
  int32_t lowest = image[roi.y0][roi.x0];
  each_in_roi(roi, [&](int32_t y, int32_t x) { lowest = std::min<int32_t>(lowest, image[y][x]); });
  stretch_range([&](auto visit) { each_in_roi(roi, visit); },
                [&](int32_t y, int32_t x) -> int32_t { return image[y][x]; },
                [&](int32_t y, int32_t x, unsigned char v) { dst[y][x] = v; }, lowest);
  return G3_OK;
}

}  // extern "C"

namespace {

// |gx| + |gy| of the interior pixels with side weights w1 and centre w2.
template <typename Row>
void edge_magnitude(Row row, int32_t width, int32_t height, uint16_t** dst, int32_t w1, int32_t w2) {
  // Border rows and columns of dst are not written.
  if (width < 3 || height < 3) return;
  for (int32_t y = 1; y < height - 1; ++y) {
    const unsigned char *p = row(y - 1), *q = row(y), *n = row(y + 1);
    for (int32_t x = 1; x < width - 1; ++x) {
      // Horizontal gradient: right column minus left column, with the middle row weighted w2.
      const int32_t gx = (w1 * p[x + 1] + w2 * q[x + 1] + w1 * n[x + 1]) -
                         (w1 * p[x - 1] + w2 * q[x - 1] + w1 * n[x - 1]);
      const int32_t gy = (w1 * n[x - 1] + w2 * n[x] + w1 * n[x + 1]) -
                         (w1 * p[x - 1] + w2 * p[x] + w1 * p[x + 1]);
      // With weights 3 and 10 the largest sum is 2 x 16 x 255 = 8160, within uint16.
      dst[y][x] = static_cast<uint16_t>(std::abs(gx) + std::abs(gy));
    }
  }
}

// Union-find table of `connected`.
struct LabelTable {
  int32_t (*entries)[3];  // index, parent, label
  int32_t capacity;
  int32_t used;
};

// Appends a singleton entry (its own parent, label 0) and returns its index in id. A full table
// grows by half, at least by one: capacity 0 becomes 1, 4 becomes 6, each entry 12 bytes. On a
// failed allocation the table is kept and false is returned.
bool add_entry(LabelTable& t, int32_t* id) {
  if (t.used == t.capacity) {
    const int32_t capacity = t.capacity + std::max(1, t.capacity / 2);
    auto* grown = static_cast<int32_t(*)[3]>(KSCAlloc(static_cast<uint64_t>(capacity), 12));
    if (grown == nullptr) return false;
    if (t.used > 0) std::memcpy(grown, t.entries, 12 * static_cast<size_t>(t.used));
    KSFree(t.entries);
    t.entries = grown;
    t.capacity = capacity;
  }
  *id = t.used++;
  t.entries[*id][0] = *id;
  t.entries[*id][1] = *id;
  t.entries[*id][2] = 0;
  return true;
}

// Path halving: each visited entry is pointed at its grandparent before moving on, shortening
// later searches.
int32_t find_root(LabelTable& t, int32_t id) {
  while (t.entries[id][1] != id) {
    t.entries[id][1] = t.entries[t.entries[id][1]][1];
    id = t.entries[id][1];
  }
  return id;
}

// Attaches the root of `candidate`'s set under the root of `other`'s.
void merge(LabelTable& t, int32_t candidate, int32_t other) {
  const int32_t a = find_root(t, candidate), b = find_root(t, other);
  // No rank is kept; candidate's root simply goes under other's root.
  if (a != b) t.entries[a][1] = b;
}

}  // namespace

extern "C" {

// Sobel weights 1 and 2.
void sobel_edge_detection(unsigned char* const* image, int32_t width, int32_t height,
                          uint16_t** dst) {
  edge_magnitude([&](int32_t y) { return image[y]; }, width, height, dst, 1, 2);
}

// Scharr weights 3 and 10.
void scharr_edge_detection(unsigned char* const* image, int32_t width, int32_t height,
                           uint16_t** dst) {
  edge_magnitude([&](int32_t y) { return image[y]; }, width, height, dst, 3, 10);
}

// Scharr over a contiguous image whose rows are width bytes apart.
void scharr_edge_detection_1d(const unsigned char* pixels, int32_t width, int32_t height,
                              uint16_t** dst) {
  edge_magnitude([&](int32_t y) { return pixels + static_cast<int64_t>(y) * width; }, width,
                 height, dst, 3, 10);
}

// Stretches the signed difference a - b over an inclusive rectangle into dst through a temporary
// int16 image. Differences lie in -255..255, so the starting minimum of 10000 is always replaced
// by the true minimum.
int32_t image_subtract(unsigned char* const* a, unsigned char* const* b, int32_t width,
                       int32_t height, unsigned char** dst, g3_roi roi) {
  int16_t** difference =
      reinterpret_cast<int16_t**>(G3CAllocTypeImage(std::max(width, 0), std::max(height, 0), 2));
  if (difference == nullptr) return G3_OK;
  each_in_roi(roi, [&](int32_t y, int32_t x) {
    difference[y][x] = static_cast<int16_t>(a[y][x] - b[y][x]);
  });
  stretch_range([&](auto visit) { each_in_roi(roi, visit); },
                [&](int32_t y, int32_t x) -> int32_t { return difference[y][x]; },
                [&](int32_t y, int32_t x, unsigned char v) { dst[y][x] = v; }, 10000);
  G3FreeImage(difference);
  return G3_OK;
}

// Two-pass labelling of regions of equal value, not only foreground, so every pixel gets a label.
// The first pass takes an entry from the left, upper-left (when eight_neighbours is nonzero) or
// upper neighbour of the same value, merging entries that meet; the second numbers roots 0, 1,
// 2... in creation order and writes labels. Returns the region count, or 0 with labels unwritten
// on allocation failure; capacity is only the starting table size.
int32_t connected(const unsigned char* pixels, int32_t* labels, int32_t width, int32_t height,
                  int32_t eight_neighbours, int32_t capacity) {
  const int64_t n = pixels_of(width, height);
  if (n < 1) return 0;
  LabelTable t{nullptr, 0, 0};
  // The entry of every pixel, resolved to a label at the end.
  auto* entry = static_cast<int32_t*>(KSAlloc(static_cast<uint64_t>(n) * 4));
  if (capacity > 0) {
    t.entries = static_cast<int32_t(*)[3]>(KSCAlloc(static_cast<uint64_t>(capacity), 12));
    t.capacity = t.entries != nullptr ? capacity : 0;
  }
  bool ok = entry != nullptr && (capacity <= 0 || t.entries != nullptr);
  auto at = [&](int32_t y, int32_t x) { return pixels[static_cast<int64_t>(y) * width + x]; };
  auto id_at = [&](int32_t y, int32_t x) -> int32_t& { return entry[static_cast<int64_t>(y) * width + x]; };
  for (int32_t y = 0; y < height && ok; ++y)
    for (int32_t x = 0; x < width && ok; ++x) {
      const unsigned char v = at(y, x);
      int32_t candidate = -1;
      if (x > 0 && at(y, x - 1) == v) candidate = id_at(y, x - 1);
      if (y > 0) {
        if (eight_neighbours != 0 && x > 0 && at(y - 1, x - 1) == v) {
          if (candidate < 0)
            candidate = id_at(y - 1, x - 1);
          else
            merge(t, candidate, id_at(y - 1, x - 1));
        }
        if (at(y - 1, x) == v) {
          if (candidate < 0)
            candidate = id_at(y - 1, x);
          else
            merge(t, candidate, id_at(y - 1, x));
        }
        // The pixel above and the left neighbour touch diagonally.
        if (eight_neighbours != 0 && x > 0 && at(y - 1, x) == at(y, x - 1))
          merge(t, id_at(y, x - 1), id_at(y - 1, x));
      }
      // A pixel matching no neighbour starts a new set; a failed allocation stops both loops.
      if (candidate < 0) ok = add_entry(t, &candidate);
      id_at(y, x) = candidate;
    }
  int32_t count = 0;
  if (ok) {
    for (int32_t i = 0; i < t.used; ++i)
      if (t.entries[i][1] == i) t.entries[i][2] = count++;
    for (int64_t i = 0; i < n; ++i) labels[i] = t.entries[find_root(t, entry[i])][2];
  } else {
    output_log(G3_LOG_ERROR, kLogTag, kLogSource, __func__, __LINE__, "connected==>Fail %d %d",
               width, height);
  }
  KSFree(t.entries);
  KSFree(entry);
  return count;
}

// Pixels of 8-connected equal-value regions with fewer than min_area pixels are set to background.
// Allocation failures leave the image as it was.
void blob_img_filter(unsigned char* pixels, int32_t width, int32_t height, int32_t min_area,
                     int32_t background) {
  const int64_t n = pixels_of(width, height);
  if (n < 1) return;
  auto* labels = static_cast<int32_t*>(KSAlloc(static_cast<uint64_t>(n) * 4));
  if (labels == nullptr) return;
  const int32_t count = connected(pixels, labels, width, height, 1, 1000);
  auto* areas = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(count), 4));
  if (count > 0 && areas != nullptr) {
    // Labels are dense in 0..count-1, so they index areas directly.
    for (int64_t i = 0; i < n; ++i) ++areas[labels[i]];
    for (int64_t i = 0; i < n; ++i)
      if (areas[labels[i]] < min_area && pixels[i] != background)
        pixels[i] = static_cast<unsigned char>(background);
  }
  KSFree(areas);
  KSFree(labels);
}

}  // extern "C"
