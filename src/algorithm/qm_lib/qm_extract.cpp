// Quick matcher extraction: option record, 16-bit matrices, the two
// pre-filters, the Hessian-determinant keypoint scan, the box-sum
// descriptor and the two quality figures.
#include "qm_lib/qm_lib.h"

#include "G3Matcher/kernel/g3_geometry.h"
#include "g3_sys/g3_wrap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Finds keypoints and 126-bit descriptors in a window centred in an 8-bit image.
// qm_extract_partial creates the window and fills it with the box-blur or Gaussian pre-filter,
// each gated by image contrast and stretched onto 0..255 by its own minimum and maximum. It stores
// the contrast byte and calls qm_extract_feature_point, which takes Sobel derivatives twice, forms
// a wrapping 16-bit Hessian determinant, keeps strict 3 x 3 maxima above the response threshold
// and merges maxima within 4 pixels, keeping the strongest. qm_extract_desc then compares
// integral-image box sums. Ridge quality and orientation consistency come from the same maps when
// the option enables them.
static_assert(sizeof(qm_keypoint) == 22);
static_assert(sizeof(qm_features) == 2208);
static_assert(offsetof(qm_features, hog_quality) == 6);
static_assert(sizeof(qm_option) == 36);

namespace {

// 255 x 1024: the stretch maps a range onto 0..255 in 1/1024 steps.
constexpr int32_t kStretchScale = 261120;
// Weights of the 3-tap Gaussian in 1/32768 (they sum to 32768).
constexpr int32_t kGaussSide = 5533;
constexpr int32_t kGaussCentre = 21702;
// Keypoints lie this far inside the window; maxima closer than kNear in both
// directions are one keypoint.
constexpr int32_t kBorder = 7;
constexpr int32_t kNear = 4;

// Option record copied by qm_alloc_option and used whenever a NULL option is passed;
// qm_extract_partial alone refuses NULL.
const qm_option kDefaults = {50, 16, 0, 0, 0, 7, 22, 120, 0};

const qm_option& option_or_defaults(const qm_option* option) {
  return option != nullptr ? *option : kDefaults;
}

// (I - low) stretched onto 0..255; 0 below low. The caller guarantees a
// positive range.
int16_t stretch(int32_t value, int32_t low, int32_t range) {
  if (value < low) return 0;
  // The factor kStretchScale / range is truncated before the multiply: with low 40 and range 100
  // the factor is 2611, and 140 gives (100 x 2611 + 512) >> 10 = 255. Values above low + range are
  // not limited here and can exceed 255; only write_back clamps.
  return static_cast<int16_t>(((value - low) * (kStretchScale / range) + 512) >> 10);
}

// Copies the window back into the image at its centred offset (x0, y0) with row stride width,
// clamping each value to 0..255 because stretched values can pass 255.
void write_back(unsigned char* image, int32_t width, int32_t x0, int32_t y0,
                const matrix16* window) {
  for (int32_t y = 0; y < window->height; ++y)
    for (int32_t x = 0; x < window->width; ++x)
      image[static_cast<int64_t>(y0 + y) * width + x0 + x] =
          static_cast<unsigned char>(std::clamp<int32_t>(window->rows[y][x], 0, 255));
}

// Sobel sum / 8 rounded half away from zero.
int16_t div8_round(int32_t s) { return static_cast<int16_t>(s > 0 ? (s + 4) / 8 : (s - 4) / 8); }

// Sum of the integral image over rows r0..r1 and columns c0..c1.
int32_t box_sum(const g3_matrix* integral, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  // Row or column -1 reads as 0, so a box touching the top or left edge (r0 or c0 = 0) needs no
  // special case.
  auto at = [integral](int32_t r, int32_t c) { return r < 0 || c < 0 ? 0 : integral->rows[r][c]; };
  // Inclusion-exclusion I(r1,c1) - I(r0-1,c1) - I(r1,c0-1) + I(r0-1,c0-1); the wrapping operations
  // let overflow in the integral image cancel as long as the true box sum fits in 32 bits.
  return g3::wrap_add(g3::wrap_sub(at(r1, c1), g3::wrap_add(at(r0 - 1, c1), at(r1, c0 - 1))),
                      at(r0 - 1, c0 - 1));
}

// Ridge-quality percentage over 5 x 5 windows of the pre-filtered window
// and the determinant map, for contrast byte f; 0 without a whole window.
uint8_t ridge_quality(const matrix16* window, const matrix16* det, int32_t f) {
  const int32_t w = window->width, h = window->height;
  // Needs at least one 5 x 5 window, and a zero contrast byte would divide by zero in the next
  // line, so both give 0.
  if (w < 5 || h < 5 || f == 0) return 0;
  // s is the stretch factor a range of f would get; a and b are the levels f - 10 and 2f/3 after
  // such a stretch. For f = 100: s = 2611, a = 229, b = 168, and limit is 625 because f < 101.
  const int32_t s = kStretchScale / f;
  const int32_t a = ((f - 10) * s + 512) >> 10;
  int32_t b = a, limit = 625;
  // At contrast 30 or less b equals a and limit stays 625; above it the limit falls as contrast
  // rises: 625 up to 100, 500 for 101..200, 375 for 201..230, 250 above.
  if (f > 30) {
    b = ((2 * f / 3) * s + 512) >> 10;
    limit = f > 230 ? 250 : f > 200 ? 375 : f < 101 ? 625 : 500;
  }
  int32_t windows = 0, bad = 0;
  // Windows step by 2 pixels in both directions and overlap. The row loop always runs once and
  // stops after the first top with top + 4 >= h - 2; h = 9 uses tops 0, 2 and 4.
  for (int32_t top = 0;; top += 2) {
    // (w - 5) / 2 + 1 windows per row: w = 9 gives left edges 0, 2 and 4.
    for (int32_t i = 0, left = 0; i <= (w - 5) >> 1; ++i, left += 2) {
      int32_t sum = 0, energy = 0;
      for (int32_t y = top; y < top + 5; ++y)
        for (int32_t x = left; x < left + 5; ++x) {
          sum += window->rows[y][x];
          energy += std::abs(static_cast<int32_t>(det->rows[y][x]));
        }
      const int32_t mean = sum / 25;
      ++windows;
      // A window is bad when its mean is too bright (above a), when its determinant energy is 249
      // or less, or when it is fairly bright (at least b) with energy under limit.
      if (mean > a || energy <= 249 || (energy < limit && mean >= b)) ++bad;
    }
    if (top + 4 >= h - 2) break;
  }
  // windows is at least 1 here, so the result is the percentage of good windows, 0..100.
  return static_cast<uint8_t>((windows - bad) * 100 / windows);
}

// Gaussian pre-filter; -1 without work memory, else the contrast byte.
int32_t gaussian_filter(unsigned char* image, int32_t width, int32_t height, matrix16* window,
                        const qm_option& opt) {
  // Contrast of the whole image, not just the window, with the darkest and brightest sixteenths
  // cut off.
  const auto contrast = static_cast<uint8_t>(hist_diff(image, width, height, 16, nullptr, nullptr));
  // At or below the minimum the contrast is still returned, which qm_extract_partial treats as
  // success.
  if (opt.qm_min_contrast >= contrast) return contrast;
  const int32_t w = window->width, h = window->height;
  // Centre offsets; qm_extract_partial keeps the window no larger than the image, so both are
  // non-negative.
  const int32_t x0 = (width - w) / 2, y0 = (height - h) / 2;
  matrix16* horizontal = matrix16_create(w, h);
  if (horizontal == nullptr) return -1;
  // The horizontal pass reads image pixels beside the window and clamps only at the image's own
  // edges. Because the weights sum to 32768, a uniform 100 stays 100.
  for (int32_t y = 0; y < h; ++y) {
    const unsigned char* row = image + static_cast<int64_t>(y0 + y) * width;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t c = x0 + x;
      const int32_t left = row[std::max(c - 1, 0)], right = row[std::min(c + 1, width - 1)];
      horizontal->rows[y][x] = static_cast<int16_t>(
          (kGaussSide * left + kGaussCentre * row[c] + kGaussSide * right + 16384) >> 15);
    }
  }
  // low and high skip pure 0 and 255, so saturated pixels do not set the stretch range. If every
  // value is 0 or 255, high - low stays negative and no stretch happens.
  int32_t low = 32767, high = 1;
  for (int32_t y = 0; y < h; ++y) {
    // The vertical pass, unlike the horizontal one, replicates the window's own first and last
    // rows.
    const int16_t* up = horizontal->rows[std::max(y - 1, 0)];
    const int16_t* mid = horizontal->rows[y];
    const int16_t* down = horizontal->rows[std::min(y + 1, h - 1)];
    for (int32_t x = 0; x < w; ++x) {
      const int32_t v = (kGaussSide * up[x] + kGaussCentre * mid[x] + kGaussSide * down[x] + 16384) >> 15;
      window->rows[y][x] = static_cast<int16_t>(v);
      if (v != 0) low = std::min(low, v);
      if (v != 255) high = std::max(high, v);
    }
  }
  matrix16_free(horizontal);
  if (high - low > 0)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) window->rows[y][x] = stretch(window->rows[y][x], low, high - low);
  if (opt.qm_write_back != 0) write_back(image, width, x0, y0, window);
  return contrast;
}

// Quick-blur pre-filter; -1 without work memory, else the contrast byte.
int32_t blur_filter(unsigned char* image, int32_t width, int32_t height, matrix16* window,
                    const qm_option& opt) {
  const int32_t contrast = hist_diff(image, width, height, 16, nullptr, nullptr);
  if (contrast <= static_cast<int64_t>(opt.qm_min_contrast)) return static_cast<uint8_t>(contrast);
  const int32_t w = window->width, h = window->height;
  const int32_t x0 = (width - w) / 2, y0 = (height - h) / 2;
  // Column sums of up to three window rows around the current one.
  auto* columns = static_cast<int32_t*>(KSCAlloc(static_cast<uint64_t>(std::max(w, 1)), sizeof(int32_t)));
  if (columns == nullptr) return -1;
  // Coordinates relative to the window; unlike the Gaussian filter, this never reads outside the
  // window.
  auto pixel = [&](int32_t x, int32_t y) {
    return static_cast<int32_t>(image[static_cast<int64_t>(y0 + y) * width + x0 + x]);
  };
  int32_t low = 255, high = 0;
  for (int32_t y = 0; y < h; ++y) {
    // Neighbour rows are clamped to the window, so the first and last rows sum two rows instead of
    // three.
    const int32_t top = std::max(y - 1, 0), bottom = std::min(y + 1, h - 1);
    for (int32_t x = 0; x < w; ++x) {
      int32_t sum = 0;
      for (int32_t r = top; r <= bottom; ++r) sum += pixel(x, r);
      columns[x] = sum;
    }
    const int32_t rows = bottom - top + 1;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t left = std::max(x - 1, 0), right = std::min(x + 1, w - 1);
      int32_t sum = 0;
      for (int32_t c = left; c <= right; ++c) sum += columns[c];
      const int32_t n = rows * (right - left + 1);
      // Interior pixels (n = 9) weight the centre 8/16 and each neighbour 1/16; all 100 gives (900
      // + 700 + 8) / 16 = 100. Edge and corner pixels take the plain mean of the 6 or 4 pixels
      // around and including them.
      const int32_t v = n == 9 ? (sum + 7 * pixel(x, y) + 8) / 16 : sum / n;
      window->rows[y][x] = static_cast<int16_t>(v);
      if (v > 0) low = std::min(low, v);
      if (v <= 254) high = std::max(high, v);
    }
  }
  KSFree(columns);
  if (high - low > 0)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) window->rows[y][x] = stretch(window->rows[y][x], low, high - low);
  if (opt.qm_write_back != 0) write_back(image, width, x0, y0, window);
  // Returns the range found before stretching, e.g. 40 for values spanning 60..100, cast to a
  // byte.
  return static_cast<uint8_t>(high - low);
}

}  // namespace

extern "C" {

// Heap option initialised to kDefaults, or NULL when the heap refuses; release it with
// qm_free_option.
qm_option* qm_alloc_option(void) {
  auto* option = static_cast<qm_option*>(KSAlloc(sizeof(qm_option)));
  if (option != nullptr) *option = kDefaults;
  return option;
}

void qm_free_option(qm_option* option) { KSFree(option); }

matrix16* matrix16_create(int32_t width, int32_t height) {
  // These limits follow from the 16-bit width and height fields.
  if (width < 0 || height < 0 || width > 65535 || height > 65535) return nullptr;
  // One block holds the header, then height row pointers, then width x height int16 values. A 3 x
  // 2 matrix needs the header, 2 pointers and 6 values, all released by one matrix16_free.
  const uint64_t bytes = sizeof(matrix16) + sizeof(int16_t*) * static_cast<uint64_t>(height) +
                         sizeof(int16_t) * static_cast<uint64_t>(width) * height;
  auto* m = static_cast<matrix16*>(KSAlloc(bytes));
  if (m == nullptr) return nullptr;
  m->width = static_cast<uint16_t>(width);
  m->height = static_cast<uint16_t>(height);
  // The row table starts right after the header, and each row pointer indexes into the data that
  // follows the table.
  m->rows = reinterpret_cast<int16_t**>(m + 1);
  auto* data = reinterpret_cast<int16_t*>(m->rows + height);
  for (int32_t y = 0; y < height; ++y) m->rows[y] = data + static_cast<int64_t>(y) * width;
  return m;
}

void matrix16_free(matrix16* matrix) { KSFree(matrix); }

void matrix16_sobel(const matrix16* src, matrix16* outx, matrix16* outy) {
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) {
    const int16_t* r = src->rows[std::max(y - 1, 0)];
    const int16_t* c = src->rows[y];
    const int16_t* n = src->rows[std::min(y + 1, h - 1)];
    for (int32_t x = 0; x < w; ++x) {
      // Column neighbours are clamped like the rows, so edges replicate. outx takes the right
      // column minus the left, weighted 1-2-1 down the rows: a step from 0 to 80 gives (80 + 80 +
      // 160) / 8 = 40. outy does the same with the next row minus the previous one.
      const int32_t xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
      if (outx != nullptr)
        outx->rows[y][x] = div8_round((r[xr] + n[xr] + 2 * c[xr]) - (r[xl] + n[xl] + 2 * c[xl]));
      if (outy != nullptr)
        outy->rows[y][x] = div8_round((n[xl] + n[xr] + 2 * n[x]) - (r[xl] + r[xr] + 2 * r[x]));
    }
  }
}

g3_matrix* create_progressive_accumulate_matrix(const matrix16* m) {
  g3_matrix* integral = matrix_create(m->width, m->height);
  if (integral == nullptr) return nullptr;
  for (int32_t y = 0; y < m->height; ++y) {
    int32_t run = 0;
    for (int32_t x = 0; x < m->width; ++x) {
      // run is the prefix sum of row y; adding the integral value directly above turns it into the
      // sum over rows 0..y.
      run = g3::wrap_add(run, m->rows[y][x]);
      integral->rows[y][x] = y == 0 ? run : g3::wrap_add(run, integral->rows[y - 1][x]);
    }
  }
  return integral;
}

int32_t hist_diff(const unsigned char* image, int32_t width, int32_t height, int32_t divisor,
                  int32_t* upper, int32_t* lower) {
  int64_t histogram[256] = {};
  // Non-positive sizes count as an empty image: n is then 0, so low becomes 0, high becomes 255
  // and the result is 255.
  const int64_t total = width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
  for (int64_t i = 0; i < total; ++i) ++histogram[image[i]];
  // n pixels make up each tail. With 160 pixels and divisor 16, n = 10, so low is the first level
  // by which 10 pixels have been counted from the dark end, and high is found the same way from
  // the bright end.
  const int64_t n = total / std::max(divisor, 1);
  int32_t low = 256;
  for (int32_t level = 0, run = 0; level < 256; ++level) {
    run += static_cast<int32_t>(histogram[level]);
    if (run >= n) {
      low = level;
      break;
    }
  }
  int32_t high = 0;
  for (int64_t level = 255, run = 0; level >= 0; --level) {
    run += histogram[level];
    if (run >= n) {
      high = static_cast<int32_t>(level);
      break;
    }
  }
  if (upper != nullptr) *upper = high;
  if (lower != nullptr) *lower = low;
  return high - low;
}

uint8_t qm_quick_blur(unsigned char* image, int32_t width, int32_t height, matrix16* window,
                      const qm_option* option) {
  // A -1 from an allocation failure becomes 0.
  return static_cast<uint8_t>(std::max(blur_filter(image, width, height, window, option_or_defaults(option)), 0));
}

uint8_t qm_gaussian_normalize_image(unsigned char* image, int32_t width, int32_t height,
                                    matrix16* window, const qm_option* option) {
  return static_cast<uint8_t>(
      std::max(gaussian_filter(image, width, height, window, option_or_defaults(option)), 0));
}

void qm_binary_comparison(const int32_t* values, uint8_t* bytes, int32_t* position,
                          int32_t group_size) {
  int32_t n = *position;
  for (int32_t g = 0; g < 3; ++g) {
    const int32_t* v = values + static_cast<int64_t>(g) * group_size;
    for (int32_t i = 0; i + 1 < group_size; ++i)
      for (int32_t j = i + 1; j < group_size; ++j, ++n)
        if (v[j] < v[i]) bytes[n / 8] = static_cast<uint8_t>(bytes[n / 8] | (1u << (n % 8)));
  }
  *position = n;
}

void qm_extract_desc(const matrix16* window, const matrix16* gx, const matrix16* gy,
                     qm_features* features) {
  // Integral images of intensity, x gradient and y gradient; if any is missing, no descriptor is
  // touched.
  g3_matrix* channels[3] = {create_progressive_accumulate_matrix(window),
                            create_progressive_accumulate_matrix(gx),
                            create_progressive_accumulate_matrix(gy)};
  const bool ready = channels[0] != nullptr && channels[1] != nullptr && channels[2] != nullptr;
  const int32_t count = std::clamp(features->count, 0, QM_MAX_KEYPOINTS);
  for (int32_t k = 0; ready && k < count; ++k) {
    qm_keypoint& kp = features->keypoints[k];
    const int32_t x = kp.x, y = kp.y;
    // Boxes reach 4 pixels around the keypoint in every direction, so it needs that margin.
    // Keypoints found by qm_extract_feature_point lie at least 7 pixels inside and always pass.
    if (x < kNear || y < kNear || x + kNear >= window->width || y + kNear >= window->height)
      continue;
    // Cleared because qm_binary_comparison only sets bits.
    std::memset(kp.descriptor, 0, sizeof kp.descriptor);
    int32_t n = 0;
    int32_t quads[12];
    for (int32_t c = 0; c < 3; ++c) {
      // Four 5 x 5 quadrant boxes per channel, overlapping on the keypoint's row and column: rows
      // y-4..y or y..y+4 by columns x-4..x or x..x+4.
      quads[4 * c + 0] = box_sum(channels[c], y - 4, y, x - 4, x);
      quads[4 * c + 1] = box_sum(channels[c], y - 4, y, x, x + 4);
      quads[4 * c + 2] = box_sum(channels[c], y, y + 4, x - 4, x);
      quads[4 * c + 3] = box_sum(channels[c], y, y + 4, x, x + 4);
    }
    // 3 groups of 4 give bits 0..17.
    qm_binary_comparison(quads, kp.descriptor, &n, 4);
    int32_t tiles[27];
    for (int32_t c = 0; c < 3; ++c)
      for (int32_t t = 0; t < 9; ++t) {
        // Nine 3 x 3 tiles cover the 9 x 9 square: t = 0 covers rows y-4..y-2 and columns
        // x-4..x-2, and t = 8 covers rows and columns +2..+4.
        const int32_t r0 = y - 4 + 3 * (t / 3), c0 = x - 4 + 3 * (t % 3);
        tiles[9 * c + t] = box_sum(channels[c], r0, r0 + 2, c0, c0 + 2);
      }
    // 3 groups of 9 give bits 18..125, so each descriptor holds 126 bits.
    qm_binary_comparison(tiles, kp.descriptor, &n, 9);
  }
  for (g3_matrix* m : channels) matrix_free(m);
}

int32_t qty_by_hog(const matrix16* gx, const matrix16* gy, int32_t width, int32_t height) {
  // 5 x 5 cells start one pixel in; width 32 gives (32 - 2) / 5 = 6 cells across, covering columns
  // 1..30.
  const int32_t across = width >= 7 ? (width - 2) / 5 : 0;
  const int32_t down = height >= 7 ? (height - 2) / 5 : 0;
  const int32_t cells = across * down;
  if (cells == 0) return 0;
  int32_t count = 0, previous = 0, last = 0;
  bool consistent = true;
  for (int32_t cell = 0; cell < cells; ++cell) {
    const int32_t left = 1 + 5 * (cell % across), top = 1 + 5 * (cell / across);
    int32_t bins[13] = {};
    for (int32_t y = top; y < top + 5; ++y)
      for (int32_t x = left; x < left + 5; ++x) {
        const int32_t dx = gx->rows[y][x], dy = gy->rows[y][x];
        // Squared magnitude divided by 32, stored in 16 bits.
        const auto magnitude = static_cast<int16_t>((dx * dx + dy * dy) >> 5);
        int32_t angle = g3_atan2(dy, dx);
        // Angles above 180 fold down by 180, so a gradient and its opposite share one 15-wide bin.
        if (angle > 180) angle -= 180;
        bins[angle / 15] += magnitude;
      }
    int32_t sum = 0, peak = 0;
    for (int32_t b = 0; b < 12; ++b) {
      sum += bins[b];
      peak = std::max(peak, bins[b]);
    }
    if (sum != 0) {
      // Bins become percentages of the cell's total, while bins[12] keeps the raw peak. An empty
      // cell leaves bins[12] at 0 and is skipped by the check below.
      for (int32_t b = 0; b < 12; ++b) bins[b] = bins[b] * 100 / sum;
      bins[12] = peak;
    }
    if (bins[12] <= 49) continue;
    for (int32_t l = 0; l < 12; ++l) {
      // The cell's orientation is the first bin l whose pair with the next bin (11 wraps to 0)
      // holds over 49 percent; cells without such a pair are ignored.
      if (bins[l] + bins[(l + 1) % 12] <= 49) continue;
      // A jump of 0, 1 or 11 bins counts as consistent (11 is the wrap between bins 0 and 11),
      // while 2..10 only marks the run broken. For example, previous 3 and l 4 count one.
      const int32_t jump = std::abs(l - previous);
      if (jump > 1 && jump < 11) {
        consistent = false;
      } else {
        // After a break, a consistent cell within 2 cells of the last oriented cell counts twice.
        if (!consistent && cell - last <= 2) ++count;
        ++count;
        consistent = true;
      }
      last = cell;
      previous = l;
      break;
    }
  }
  // The count is scaled by the number of cells into 0..255 units.
  return count * 255 / cells;
}

int32_t qm_extract_feature_point(const matrix16* window, qm_features* features,
                                 const qm_option* option) {
  const qm_option& opt = option_or_defaults(option);
  const int32_t w = window->width, h = window->height;
  // Five work maps; on any allocation failure the ones already made are freed and -1 is returned.
  matrix16* m[5] = {};
  for (matrix16*& slot : m) {
    slot = matrix16_create(w, h);
    if (slot == nullptr) {
      for (matrix16* made : m) matrix16_free(made);
      return -1;
    }
  }
  matrix16 *gx = m[0], *gy = m[1], *gxx = m[2], *gxy = m[3], *det = m[4];
  // gx and gy are first derivatives; gxx and gxy come from gx, and the y derivative of gy (gyy)
  // lands in det, which the loop below overwrites.
  matrix16_sobel(window, gx, gy);
  matrix16_sobel(gx, gxx, gxy);
  matrix16_sobel(gy, nullptr, det);
  // Determinant in 16-bit wrap-around arithmetic, over Gyy in place.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // gxx = gyy = 300 with gxy = 0 gives 90000, stored as 90000 - 65536 = 24464; larger products
      // can come out negative.
      const auto xx = static_cast<uint16_t>(gxx->rows[y][x]), yy = static_cast<uint16_t>(det->rows[y][x]);
      const auto xy = static_cast<uint16_t>(gxy->rows[y][x]);
      det->rows[y][x] = static_cast<int16_t>(static_cast<uint16_t>(
          static_cast<uint32_t>(xx) * yy - static_cast<uint32_t>(xy) * xy));
    }
  // Reset before the measures; hog_quality is left as it was when the option does not ask for it.
  features->count = 0;
  features->quality = 0;
  if (opt.qm_hog_measure != 0) features->hog_quality = static_cast<uint8_t>(qty_by_hog(gx, gy, w, h));
  // Uses the contrast byte that qm_extract_partial stored before this call.
  if (opt.qm_quality_measure != 0) features->quality = ridge_quality(window, det, features->contrast);

  int32_t count = 0;
  uint16_t response[QM_MAX_KEYPOINTS] = {};
  // The window must exceed 2 x kBorder in each direction. The scan runs in row order over x and y
  // from 7 to size - 8 and stops at QM_MAX_KEYPOINTS.
  if (w > 2 * kBorder && h > 2 * kBorder) {
    for (int32_t y = kBorder; y <= h - kBorder - 1 && count < QM_MAX_KEYPOINTS; ++y)
      for (int32_t x = kBorder; x <= w - kBorder - 1 && count < QM_MAX_KEYPOINTS; ++x) {
        const int32_t d = det->rows[y][x];
        // The wrapped determinant is signed, so wrapped-negative values never pass a non-negative
        // threshold.
        if (d <= static_cast<int64_t>(opt.qm_response_threshold)) continue;
        bool peak = true;
        for (int32_t ny = y - 1; ny <= y + 1 && peak; ++ny)
          for (int32_t nx = x - 1; nx <= x + 1; ++nx)
            if ((nx != x || ny != y) && det->rows[ny][nx] >= d) {
              peak = false;
              break;
            }
        if (!peak) continue;
        const auto strength = static_cast<uint16_t>(std::abs(d));
        const qm_keypoint candidate{static_cast<int16_t>(x), static_cast<int16_t>(y),
                                    static_cast<uint8_t>(gxx->rows[y][x] < 0 ? 1 : 0), {}, 0};
        int32_t k = 0;
        // Finds the first kept keypoint within kNear in both directions. If there is none, the
        // candidate becomes a new keypoint; otherwise it replaces that one, at the same index,
        // only if stronger.
        while (k < count && (std::abs(features->keypoints[k].x - x) > kNear ||
                             std::abs(features->keypoints[k].y - y) > kNear))
          ++k;
        if (k == count) {
          features->keypoints[count] = candidate;
          response[count++] = strength;
        } else if (strength > response[k]) {
          features->keypoints[k] = candidate;
          response[k] = strength;
        }
      }
  }
  features->count = count;
  // The second-derivative maps are freed before the descriptor step, which needs only window, gx
  // and gy.
  matrix16_free(gxx);
  matrix16_free(gxy);
  matrix16_free(det);
  if (count > 0) qm_extract_desc(window, gx, gy, features);
  matrix16_free(gx);
  matrix16_free(gy);
  return count;
}

int32_t qm_extract_partial(unsigned char* image, int32_t width, int32_t height,
                           int32_t window_width, int32_t window_height, qm_features* features,
                           const qm_option* option) {
  // Unlike the other entry points, this one rejects a NULL option.
  if (image == nullptr || features == nullptr || option == nullptr || width < 0 || height < 0)
    return -1;
  // The window size is the smaller of image and request and is never negative.
  const int32_t w = std::max(std::min(width, window_width), 0);
  const int32_t h = std::max(std::min(height, window_height), 0);
  matrix16* window = matrix16_create(w, h);
  if (window == nullptr) return -1;
  int32_t contrast = 0;
  // Pre-filter 0 selects the box blur and 1 the Gaussian; any other value leaves the window
  // unfiltered and reuses the contrast byte already in features.
  if (option->qm_prefilter == 0) contrast = blur_filter(image, width, height, window, *option);
  else if (option->qm_prefilter == 1) contrast = gaussian_filter(image, width, height, window, *option);
  else contrast = features->contrast;
  int32_t count = -1;
  // Only a pre-filter allocation failure gives -1 here.
  if (contrast >= 0) {
    features->contrast = static_cast<uint8_t>(contrast);
    count = qm_extract_feature_point(window, features, option);
  }
  matrix16_free(window);
  return count;
}

int32_t qm_extract(unsigned char* image, int32_t width, int32_t height, qm_features* features,
                   const qm_option* option) {
  return qm_extract_partial(image, width, height, width, height, features, option);
}

int32_t qm_extract_partial_perc(unsigned char* image, int32_t width, int32_t height,
                                int32_t window_width, int32_t window_height,
                                qm_features* features, const qm_option* option) {
  const int32_t count =
      qm_extract_partial(image, width, height, window_width, window_height, features, option);
  // quality stays 0 unless the option enables the quality measure.
  return count < 0 ? -1 : features->quality;
}

int32_t qm_extract_perc(unsigned char* image, int32_t width, int32_t height,
                        qm_features* features, const qm_option* option) {
  return qm_extract_partial_perc(image, width, height, width, height, features, option);
}

}  // extern "C"
