// Block statistics, block-deviation coverage, corners, dark-region labelling,
// ridge checks and the sensor-map helpers.
#include "ImageDetectLib/ImageDetectLib.h"
#include "ImageDetectLib/id_log.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_wrap.h"
#include "img_util/img_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Side of the square block sampled at each image corner; count_corners needs both image sides to
// be at least 17.
constexpr int32_t kCornerBlock = 16;
// Label-map value for a pixel no visit has entered yet; IDFindBlackGroupCount fills the whole map
// with it before labelling.
constexpr unsigned char kUnvisited = 255;
// Label-map value for a pixel that was entered but is brighter than the dark limit, so a later
// visit skips it.
constexpr unsigned char kVisitedBright = 254;
// Pixels at or below 128 count as dark in IDFindBlackGroupCount.
constexpr int32_t kBlackGroupDarkLimit = 128;
// The label number stops growing here; regions found after that take this label and are not
// counted.
constexpr int32_t kMaxLabel = 254;

// The product is taken in 64 bits, so 50000 x 50000 gives 2,500,000,000 rather than overflowing; a
// zero or negative side gives 0.
int64_t area_of(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

// One pending visit of the dark-region labelling: a labelled pixel and the
// next of its four neighbours to visit (down, up, left, right).
struct VisitFrame {
  int32_t x;
  int32_t y;
  int32_t next;
};

// The labelling's frame stack never holds more frames than pixels that
// spread: distinct pixels, labelled while the counter (from its starting
// value) stays within the cap.
int64_t visit_stack_frames(int32_t width, int32_t height, int32_t counter) {
  const int64_t n = area_of(width, height);
  // For a 100 x 100 image with counter 0: n = 10000, cap 2500, giving 2501 frames; a larger
  // starting counter leaves fewer pixels that can still spread, and the clamp keeps the result
  // between 1 and n + 1.
  return std::clamp<int64_t>(n / 4 - counter, 0, n) + 1;
}

// Enters (x, y) as one call of the recursive visit would: -1 when it was
// visited before, 0 when bright (marked 254), else labels it and counts it;
// *spread tells whether its neighbours are to be visited (the pixel that
// passes the cap is labelled but does not spread, and the call gives -1).
int32_t enter_pixel(unsigned char* const* image, unsigned char** labels, int32_t x, int32_t y,
                    int32_t dark_limit, int32_t label, int32_t* counter, int64_t cap,
                    bool* spread) {
  *spread = false;
  // A pixel is entered at most once, because it leaves the unvisited state here; this is what
  // keeps the stack within visit_stack_frames.
  if (labels[y][x] != kUnvisited) return -1;
  // Strictly above the limit is bright, so a value equal to dark_limit is still dark.
  if (image[y][x] > dark_limit) {
    labels[y][x] = kVisitedBright;
    return 0;
  }
  labels[y][x] = static_cast<unsigned char>(label);
  *counter = g3::wrap_add(*counter, 1);
  // The check follows the increment: with cap 2500 and counter starting at 0, the 2500th labelled
  // pixel still spreads, and later pixels are labelled and counted but do not spread.
  if (*counter > cap) return -1;
  *spread = true;
  return 1;
}

// The recursive visit, run on an explicit stack with the recursion's order:
// each frame visits its neighbours down, up, left, right, and a neighbour's
// own neighbours are all visited before the frame's next one.
int32_t visit_region(unsigned char* const* image, int32_t width, int32_t height,
                     unsigned char** labels, int32_t x, int32_t y, int32_t dark_limit,
                     int32_t label, int32_t* counter, VisitFrame* stack) {
  // Quarter of the area, truncated: a 10 x 10 image stops spreading after 25 labelled pixels.
  const int64_t cap = area_of(width, height) / 4;
  bool spread = false;
  const int32_t result = enter_pixel(image, labels, x, y, dark_limit, label, counter, cap, &spread);
  // A start pixel that was visited, is bright or is over the cap returns at once without touching
  // the stack.
  if (!spread) return result;
  int64_t depth = 0;
  stack[depth++] = {x, y, 0};
  while (depth > 0) {
    // The reference stays valid while frames are pushed, because the stack is a fixed array and a
    // push writes only past the top.
    VisitFrame& top = stack[depth - 1];
    int32_t nx = top.x, ny = top.y;
    bool has = false;
    // next advances and is kept in the frame, so when a child frame is popped this frame resumes
    // at its following direction, as the recursion would; directions off the image are skipped.
    while (!has && top.next < 4) {
      switch (top.next++) {
        case 0: has = top.y < height - 1; ny = top.y + 1; nx = top.x; break;
        case 1: has = top.y > 0; ny = top.y - 1; nx = top.x; break;
        case 2: has = top.x > 0; nx = top.x - 1; ny = top.y; break;
        default: has = top.x < width - 1; nx = top.x + 1; ny = top.y; break;
      }
    }
    // All four directions tried: the frame is popped, like a recursive call returning.
    if (!has) {
      --depth;
      continue;
    }
    // The neighbour's return value is not used; only whether it spreads matters, and only the
    // start pixel's result is returned.
    enter_pixel(image, labels, nx, ny, dark_limit, label, counter, cap, &spread);
    if (spread) stack[depth++] = {nx, ny, 0};
  }
  // 1 means the start pixel was a fresh dark pixel within the cap, however large the region grew.
  return result;
}

// The caller frees the array with KSFree; it is sized for the counter value the visits will start
// from.
VisitFrame* alloc_visit_stack(int32_t width, int32_t height, int32_t counter) {
  return static_cast<VisitFrame*>(KSCAlloc(
      static_cast<uint64_t>(visit_stack_frames(width, height, counter)), sizeof(VisitFrame)));
}

// Ridge swings along one line of n samples `step` apart: windows of 8 from
// sample 2 on, jumping 9 past a hit. More than 4 hits make a ridged line.
bool line_has_ridges(const unsigned char* first, int32_t n, int32_t step, int32_t swing_limit) {
  // A window must start at sample 2 and before n - 8, so lines of 10 samples or fewer have no
  // ridges; with n = 11 there is one window, samples 2 to 9.
  if (n - 8 <= 2) return false;
  int32_t hits = 0;
  // Each window covers samples g to g + 7, so samples 0, 1 and n - 1 are never examined.
  for (int32_t g = 2; g < n - 8;) {
    int32_t minimum = 0, maximum = 0;
    const int64_t offset = static_cast<int64_t>(g) * step;
    // The window swing only counts when its extremes are 2 to 5 samples apart, and it must exceed
    // swing_limit, not equal it.
    if (IDFindMinMaxInWindow(first + offset, 8, &minimum, &maximum, step) > swing_limit) {
      ++hits;
      // Skipping 9 moves past the whole 8-sample window, so two hits never share a sample.
      g += 9;
    } else {
      g += 1;
    }
  }
  return hits > 4;
}

int32_t count_corners(unsigned char* const* image, int32_t width, int32_t height,
                      bool (*hit)(const unsigned char*, int32_t, int32_t), int32_t limit) {
  // With width 100, right is 83 and the top-right block covers columns 83 to 98; the last column
  // and last row are never sampled.
  if (width < kCornerBlock + 1 || height < kCornerBlock + 1) return 0;
  const int32_t right = width - kCornerBlock - 1, bottom = height - kCornerBlock - 1;
  const int32_t corners[4][2] = {{0, 0}, {right, 0}, {right, bottom}, {0, bottom}};
  int32_t count = 0;
  for (const auto& c : corners) {
    // Blocks are addressed from image[0] as one buffer of rows width bytes apart; the other row
    // pointers are not used.
    const unsigned char* block = image[0] + static_cast<int64_t>(c[1]) * width + c[0];
    if (hit(block, width, limit)) ++count;
  }
  return count;
}

}  // namespace

extern "C" {

// Sum of n bytes, 0 when n is zero or negative; it fits in int32 for n up to 8421504.
int32_t IDcont_block_intensity(const unsigned char* bytes, int32_t n) {
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<int32_t>(sum);
}

// Returns the mean squared deviation (no square root), -1 for an empty block and 0 for a negative
// count.
int32_t IDcount_stddev(const unsigned char* bytes, int32_t n) {
  if (n == 0) return -1;
  if (n < 0) return 0;
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += bytes[i];
  // The mean is truncated: bytes {0, 0, 1} give mean 0, squares 1 and a result of 1 / 3 = 0.
  const int64_t mean = sum / n;
  int64_t squares = 0;
  for (int32_t i = 0; i < n; ++i) squares += (bytes[i] - mean) * (bytes[i] - mean);
  return static_cast<int32_t>(squares / n);
}

// Copies an n x n square whose top-left is (x, y) in a source of the given stride into n
// consecutive rows of n bytes; x and y are not checked against the source.
void IDput_data_into_array(const unsigned char* source, int32_t stride, int32_t x, int32_t y,
                           unsigned char* destination, int32_t n) {
  if (source == nullptr || destination == nullptr || n < 1) return;
  for (int32_t j = 0; j < n; ++j)
    std::memcpy(destination + static_cast<int64_t>(j) * n,
                source + (static_cast<int64_t>(y) + j) * stride + x, static_cast<size_t>(n));
}

// Counts zero bytes over width x height; nothing is counted for a non-positive side.
int32_t IDmask_area(const unsigned char* mask, int32_t width, int32_t height) {
  const int64_t n = area_of(width, height);
  int32_t zeros = 0;
  for (int64_t i = 0; i < n; ++i)
    if (mask[i] == 0) ++zeros;
  return zeros;
}

int32_t IDcount_percentage_bsd_opt2(unsigned char* const* image, int32_t width, int32_t height,
                                    unsigned char** mask, int32_t mode, int32_t factor,
                                    int32_t dark_flag) {
  const int64_t n = area_of(width, height);
  if (n < 1) return 0;
  // The mask is reset to 255 before the size checks, so images under 6 pixels on a side return 0
  // with an all-255 mask; it is written through mask[0] as one buffer.
  if (mask != nullptr) std::memset(mask[0], 255, static_cast<size_t>(n));
  if (width < 6 || height < 6) return 0;
  int32_t coverage = 0;
  // Any status other than ID_OK gives 0, the same as zero coverage.
  if (g3_bsd_coverage(image, width, height, mask, mode, factor, dark_flag, 0, &coverage) != ID_OK)
    return 0;
  return coverage;
}

int32_t IDcount_percentage_bsd_opt(unsigned char* const* image, int32_t width, int32_t height,
                                   unsigned char** mask, int32_t mode, int32_t factor) {
  return IDcount_percentage_bsd_opt2(image, width, height, mask, mode, factor, 0);
}

void IDsum_block(const unsigned char* block, int32_t stride, int32_t /*unused*/,
                 int32_t class_value, int32_t* sum0, int32_t* sum1, int32_t* count0,
                 int32_t* count1) {
  // Class values 60 to 120 inclusive add nothing; 59 or less goes to set 0, 121 or more to set 1.
  if (class_value >= 60 && class_value <= 120) return;
  int32_t sum = 0;
  for (int32_t j = 0; j < 8; ++j)
    for (int32_t i = 0; i < 8; ++i) sum += block[static_cast<int64_t>(j) * stride + i];
  // Each 8 x 8 block adds 64 to its count, so a count is a number of pixels, which the matching
  // sum can be divided by.
  if (class_value <= 59) {
    *sum0 += sum;
    *count0 += 64;
  } else {
    *sum1 += sum;
    *count1 += 64;
  }
}

int32_t IDcount_avg_delta(unsigned char* const* image, int32_t width, int32_t height,
                          unsigned char* const* blocked_mask) {
  int32_t across = 0, down = 0;
  IDComputeBlockedImageSize(width, height, &across, &down);
  int64_t sum = 0, count = 0;
  for (int32_t by = 0; by < down; ++by)
    for (int32_t bx = 0; bx < across; ++bx) {
      // Blocks marked 255 are left out; every other block is read as a full 16 x 16 square, so its
      // last pixel (bx x 16 + 15, by x 16 + 15) must lie in the image.
      if (blocked_mask[by][bx] == 255) continue;
      for (int32_t y = by * 16; y < by * 16 + 16; ++y)
        for (int32_t x = bx * 16; x < bx * 16 + 16; ++x) sum += image[y][x];
      count += 256;
    }
  // Integer mean of the included pixels; 0 when every block is masked.
  return count > 0 ? static_cast<int32_t>(sum / count) : 0;
}

int32_t IDCountCorner(const unsigned char* block, int32_t stride, int32_t n) {
  int32_t count = 0;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) {
      const unsigned char v = block[static_cast<int64_t>(j) * stride + i];
      // Extreme pixels: 63 or below and 192 or above; the middle range 64 to 191 is not counted.
      if (v < 64 || v > 191) ++count;
    }
  return count;
}

int32_t IDCountCornerIntensity(const unsigned char* block, int32_t stride, int32_t n) {
  if (n < 1) return 0;
  int64_t sum = 0;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) sum += block[static_cast<int64_t>(j) * stride + i];
  // Truncated mean of the n x n block.
  return static_cast<int32_t>(sum / (static_cast<int64_t>(n) * n));
}

int32_t IDCheckImageCorner(unsigned char* const* image, int32_t width, int32_t height,
                           int32_t limit) {
  return count_corners(image, width, height,
                       [](const unsigned char* block, int32_t stride, int32_t lim) {
                         // A corner counts when more than `limit` of its 256 pixels are extreme;
                         // the result is 0 to 4.
                         return IDCountCorner(block, stride, kCornerBlock) > lim;
                       },
                       limit);
}

int32_t IDCheckImageCornerByIntensity(unsigned char* const* image, int32_t width, int32_t height,
                                      int32_t limit) {
  return count_corners(image, width, height,
                       [](const unsigned char* block, int32_t stride, int32_t lim) {
                         // A corner counts when its mean is below `limit`, that is when it is
                         // dark.
                         return IDCountCornerIntensity(block, stride, kCornerBlock) < lim;
                       },
                       limit);
}

int32_t IDVisitMap(unsigned char* const* image, int32_t width, int32_t height,
                   unsigned char** labels, int32_t x, int32_t y, int32_t dark_limit, int32_t label,
                   int32_t* counter) {
  // The stack is sized from the caller's current counter, so a counter carried across calls needs
  // fewer frames each time; labels must already use 255 for unvisited pixels.
  VisitFrame* stack = alloc_visit_stack(width, height, *counter);
  if (stack == nullptr) {
    ID_LOG_ERROR("no memory for the visit stack");
    return ID_ERR_INNER_MEMORY;
  }
  const int32_t result =
      visit_region(image, width, height, labels, x, y, dark_limit, label, counter, stack);
  KSFree(stack);
  return result;
}

int32_t IDFindBlackGroupCount(unsigned char* const* image, int32_t width, int32_t height,
                              int32_t* small_regions, int32_t* largest) {
  int32_t label = 1, small = 0, biggest = 0;
  if (area_of(width, height) > 0) {
    unsigned char** labels = IDAllocByteImage(width, height);
    VisitFrame* stack = alloc_visit_stack(width, height, 0);
    if (labels == nullptr || stack == nullptr) {
      IDFreeImage(labels, height);
      KSFree(stack);
      ID_LOG_ERROR("no memory for the label map");
      return ID_ERR_MEMORY;
    }
    // The label map is reset through labels[0] as one buffer of width x height bytes.
    std::memset(labels[0], kUnvisited, static_cast<size_t>(area_of(width, height)));
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        int32_t size = 0;
        // Only a start pixel that is fresh, dark and within the cap returns 1; every other pixel
        // is skipped, so each region is counted from its first pixel in row order.
        if (visit_region(image, width, height, labels, x, y, kBlackGroupDarkLimit, label, &size,
                         stack) != 1)
          continue;
        // A region of 6 pixels or fewer keeps its pixels but does not use up the label, so the
        // next region is written with the same number.
        if (label >= kMaxLabel || size <= 6) continue;
        ++label;
        biggest = std::max(biggest, size);
        if (size < 120) ++small;
      }
    IDFreeImage(labels, height);
    KSFree(stack);
  }
  // label is one more than the counted regions: regions of 10, 200 and 50 pixels give label 4,
  // small 2 and largest 200, and 2 x 2 >= 4 sets the flag; with no regions the flag is 0.
  if (small_regions != nullptr) *small_regions = 2 * small >= label ? 1 : 0;
  if (largest != nullptr) *largest = biggest;
  return label;
}

int32_t IDFindMinMaxInWindow(const unsigned char* first, int32_t n, int32_t* minimum,
                             int32_t* maximum, int32_t step) {
  // With n of 0 the outputs are 255 and 0 and the result is 0.
  int32_t lo = 255, hi = 0, lo_at = 0, hi_at = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = first[static_cast<int64_t>(i) * step];
    // Strict comparisons keep the first position of the minimum and of the maximum.
    if (v < lo) {
      lo = v;
      lo_at = i;
    }
    if (v > hi) {
      hi = v;
      hi_at = i;
    }
  }
  *minimum = lo;
  *maximum = hi;
  const int32_t distance = std::abs(hi_at - lo_at);
  // Samples 100, 90, 60, 70, 120: minimum 60 at 2, maximum 120 at 4, distance 2, result 60; a flat
  // window or extremes next to each other give 0.
  return lo < hi && distance >= 2 && distance <= 5 ? hi - lo : 0;
}

int32_t IDCheckRowRidge(const unsigned char* pixels, int32_t width, int32_t height, int32_t centre,
                        int32_t c, int32_t swing_limit) {
  if (width < 1 || height < 1) return 0;
  // c = 5 checks rows centre - 2 to centre + 2 and needs 2 ridged rows; an even c = 4 checks 3
  // rows and also needs 2; c = 0 checks one row and needs none, so it gives 1 whenever centre is
  // in range.
  const int32_t h = (c - 1) / 2;
  // The whole band must lie inside the image, otherwise the result is 0.
  if (static_cast<int64_t>(centre) - h < 0 || static_cast<int64_t>(centre) + h >= height) return 0;
  int32_t ridged = 0;
  for (int32_t row = centre - h; row <= centre + h; ++row)
    if (line_has_ridges(pixels + static_cast<int64_t>(row) * width, width, 1, swing_limit)) ++ridged;
  return ridged >= c / 2 ? 1 : 0;
}

int32_t IDCheckColumnRidge(const unsigned char* pixels, int32_t width, int32_t height,
                           int32_t centre, int32_t c, int32_t swing_limit) {
  if (width < 1 || height < 1) return 0;
  const int32_t h = (c - 1) / 2;
  if (static_cast<int64_t>(centre) - h < 0 || static_cast<int64_t>(centre) + h >= width) return 0;
  int32_t ridged = 0;
  for (int32_t column = centre - h; column <= centre + h; ++column)
    if (line_has_ridges(pixels + column, height, width, swing_limit)) ++ridged;
  return ridged >= c / 2 ? 1 : 0;
}

int32_t IDnormalize_vdm_converage_score(int32_t score, int32_t width, int32_t height,
                                        int32_t excluded) {
  // The divisor is the pixel count left after `excluded`, in units of 16: a 64 x 64 image with
  // nothing excluded gives 256, which returns the score unchanged.
  const int64_t d = (static_cast<int64_t>(width) * height - excluded) / 16;
  // Fewer than 16 remaining pixels give -1.
  if (d < 1) return -1;
  return static_cast<int32_t>(static_cast<int64_t>(score) * 256 / d);
}

void IDvdm_to_gray(unsigned char* map, int32_t width, int32_t height) {
  const int64_t n = area_of(width, height);
  // Values 0 to 63 scale to 0 to 252; for 64 or more only the low 8 bits of the product are kept.
  for (int64_t i = 0; i < n; ++i) map[i] = static_cast<unsigned char>(map[i] * 4);
}

int32_t IDcheck_edge_length(const unsigned char* map, int32_t width, int32_t height) {
  if (height < 2 || width < 2) return 0;
  int32_t count = 0;
  for (int32_t y = 0; y <= height - 2; ++y)
    for (int32_t x = 0; x <= width - 2; ++x) {
      const unsigned char* p = map + static_cast<int64_t>(y) * width + x;
      // Counts 255 pixels whose right or lower neighbour is 0; the last row and column are only
      // looked at as neighbours.
      if (p[0] == 255 && (p[1] == 0 || p[width] == 0)) ++count;
    }
  return count;
}

}  // extern "C"
