// The orientation rule, fixed-point square roots, the dominant direction of
// an orientation histogram, and the repair of bad pixels along the local
// ridge direction.
#include "ImageDetectLib/id_orient.h"

#include "ImageDetectLib/ImageDetectLib.h"
#include "ImageDetectLib/id_orient_tables.h"

#include <algorithm>
#include <cstdlib>

namespace idlib {

// Estimates local ridge orientation, repairs marked bad pixels with it, and supplies integer
// square roots. IPbadpointfix visits each bad pixel, gets an orientation code from mask-free
// gradients nearby (IDComputeBadPointOrientImage, then orientation_code), maps the code to one of
// eight neighbour weightings, and lets IDFixByDir average the usable neighbours, repeating passes
// while bad pixels remain. The roots combine table lookups refined by correct_root with exact
// digit-by-digit routines. IDcount_dir finds the heaviest circular run of a 120-bin histogram, and
// the intensity helpers sum or average a strided block.
int32_t orientation_code(int64_t X, int64_t Y, int64_t Z) {
  // Example: X = Y with Z = 0 gives 30.
  if (X == Y) return Z > 0 ? 90 : 30;
  const int64_t D = std::llabs(X - Y), T = std::llabs(2 * Z);
  int32_t e;
  // The table index is the smaller of D and T over the larger, scaled by 128 and rounded, so it
  // stays within 0..128.
  if (D < T) {
    const int64_t k = (D * 128 + (T >> 1)) / T;
    e = (488 - ATAN128X8_IDisfp[k]) >> 4;
  } else {
    const int64_t k = (T * 128 + (D >> 1)) / D;
    e = (ATAN128X8_IDisfp[k] + 8) >> 4;
  }
  if (X > Y) return Z >= 0 ? 60 + e : 60 - e;
  if (Z < 0) return e;
  return e == 0 ? 0 : 120 - e;
}

int32_t repair_direction(int32_t orientation) {
  // Example: code 0 gives 0, 15 gives 1, 60 gives 4, and 119 gives 34524 / 4096 = 8, which wraps
  // to 0.
  return ((orientation * 274 + 1918) / 4096) % 8;
}

int32_t table_root(int32_t A) {
  int32_t b;
  if (A < 256)
    b = IDSqrt8[A];
  else if (A < 1024)
    b = IDSqrt10[(A >> 4) - 16];
  else if (A < 4096)
    b = IDSqrt12[(A >> 5) - 32];
  else if (A < 16384)
    b = IDSqrt14[(A >> 6) - 64];
  else
    b = IDSqrt16[(A >> 7) - 128];
  // For an integer A, b(b + 1) < A means A > (b + 1/2)^2, so a table value at the floor is rounded
  // up by one.
  return b * (b + 1) < A ? b + 1 : b;
}

}  // namespace idlib

namespace {

int32_t highest_bit(int64_t x) { return 63 - __builtin_clzll(static_cast<uint64_t>(x)); }

// Steps r to the rounded root of x: down while r^2 - x >= r, up while
// x - r^2 > r + 1/2.
int64_t correct_root(int64_t x, int64_t r) {
  // Example, x = 10 from r = 4: 4 is not above d = 6, so r drops to 3; then d = -1 and 7 >= 2, so
  // 3 is returned. From any starting r >= 0 the walk ends at the rounded root.
  for (;;) {
    const int64_t d = r * r - x;
    if (d > 0) {
      if (r > d) return r;
      --r;
    } else {
      if (2 * r + 1 >= 2 * (x - r * r)) return r;
      ++r;
    }
  }
}

// floor(sqrt(x)) digit by digit for any non-negative 64-bit x.
int64_t floor_root(uint64_t x) {
  uint64_t c = uint64_t{1} << 62, r = 0;
  while (c > x) c >>= 2;
  while (c != 0) {
    if (x >= r + c) {
      x -= r + c;
      r = (r >> 1) + c;
    } else {
      r >>= 1;
    }
    c >>= 2;
  }
  return static_cast<int64_t>(r);
}

// The exactly rounded root without tables, for arguments beyond the tables.
int32_t rounded_root(int64_t x) {
  const int64_t r = floor_root(static_cast<uint64_t>(x));
  return static_cast<int32_t>(x - r * r > r ? r + 1 : r);
}

// floor(sqrt(x)) digit by digit with the first digit tried at 2^30: a
// negative x gives 0, one of 2^32 or more 65535.
template <typename T>
T digit_root(T x) {
  T c = T{1} << 30, r = 0;
  if (x <= (T{1} << 30) - 1)
    while (c > x && c != 0) c /= 4;
  while (c != 0) {
    if (r + c <= x) {
      x -= r + c;
      r = (r + 2 * c) / 2;
    } else {
      r /= 2;
    }
    c /= 4;
  }
  return r;
}

// Neighbour offsets (dx, dy) by position, as IDBO_WGT orders them.
constexpr int32_t kNeighbour[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                      {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

}  // namespace

extern "C" {

int32_t IDsqrt_2e10(int32_t x) {
  // Up to 65025 = 255^2 the table answers directly. Between that and 2^20, x is shifted down to 16
  // bits, its table root is multiplied by MUL_TBL_2E16[k] / 2^16, and correct_root walks that
  // estimate to the rounded root.
  if (x < 0) return 0;
  if (x >= (1 << 20)) return rounded_root(x);
  if (x <= 65025) return idlib::table_root(x);
  const int32_t k = highest_bit(x) - 15;
  const int64_t b = idlib::table_root(x >> k) & 0xFF;
  return static_cast<int32_t>(correct_root(x, (b * MUL_TBL_2E16[k] + 32768) >> 16));
}

int32_t IDsqrt_2e12(int32_t x) {
  if (x < 0) return 0;
  if (x >= (1 << 24)) return rounded_root(x);
  if (x <= 65025) return idlib::table_root(x);
  // Up to 1046529 = 1023^2, IDsqrt_2e10 suffices. Above that, x is shifted into 2^19..2^20 - 1 so
  // that the 2e10 root of the shifted value seeds the correction.
  if (x <= 1046529) return IDsqrt_2e10(x);
  const int32_t k = highest_bit(x) - 19;
  const int64_t r0 = IDsqrt_2e10(x >> k);
  return static_cast<int32_t>(correct_root(x, (r0 * MUL_TBL_2E16[k] + 32768) >> 16));
}

uint32_t isqrt(uint32_t x) { return digit_root<uint32_t>(x); }

int64_t isqrt_v2(int64_t x) { return digit_root<int64_t>(x); }

// Finds the largest sum of n cyclically consecutive bins. The window starting at bin 0 is n / 120
// full turns plus the first n % 120 bins, and it then slides one start at a time.
int32_t IDcount_dir(const int32_t* histogram, int32_t n, int32_t* end_index) {
  if (n < 1) return 0;
  int64_t total = 0, sum = 0;
  for (int32_t i = 0; i < 120; ++i) total += histogram[i];
  sum = static_cast<int64_t>(n / 120) * total;
  for (int32_t i = 0; i < n % 120; ++i) sum += histogram[i];
  int64_t best = 0;
  // Only a strictly larger sum updates, so the earliest start wins. end_index (1..120) is one past
  // the window's last bin: n = 3 starting at 118 gives 1. If every sum is at or below 0, the
  // result is 0 and end_index is left unwritten.
  for (int32_t s = 0; s < 120; ++s) {
    if (sum > best) {
      best = sum;
      if (end_index != nullptr) *end_index = static_cast<int32_t>((s + static_cast<int64_t>(n) - 1) % 120 + 1);
    }
    sum += histogram[(s + static_cast<int64_t>(n)) % 120] - histogram[s];
  }
  return static_cast<int32_t>(best);
}

int32_t idcount_dir(const int32_t* histogram, int32_t n) { return IDcount_dir(histogram, n, nullptr); }

int32_t IDFixByDir(const unsigned char* row, const unsigned char* mask_row, int32_t width,
                   int32_t height, int32_t x, int32_t y, int32_t direction) {
  if (direction < 0 || direction > 7) return -1;
  int32_t sum = 0, divisor = 0;
  for (int32_t p = 0; p < 8; ++p) {
    const int32_t nx = x + kNeighbour[p][0], ny = y + kNeighbour[p][1];
    // Neighbours outside 0..width - 2 or 0..height - 2 are skipped, as are those whose mask still
    // has bit 0 set; a repaired pixel marked 2 may serve.
    if (nx < 0 || nx > width - 2 || ny < 0 || ny > height - 2) continue;
    const int64_t offset = static_cast<int64_t>(kNeighbour[p][1]) * width + kNeighbour[p][0];
    if (mask_row[x + offset] & 1) continue;
    const int32_t w = IDBO_WGT[direction][p];
    sum += w * row[x + offset];
    divisor += w;
  }
  // Integer weighted mean; -1 when no usable neighbour carries any weight.
  return divisor == 0 ? -1 : sum / divisor;
}

int32_t IDComputeBadPointOrientImage(const unsigned char* pixels, const unsigned char* mask,
                                     int32_t x, int32_t y, int32_t width, int32_t height,
                                     int32_t size) {
  // A size of -2 or less gives 255, as does a window with no usable centre.
  const int32_t h = size / 2;
  if (h < 0) return 255;
  auto at = [&](const unsigned char* p, int32_t i, int32_t k) { return p[static_cast<int64_t>(k) * width + i]; };
  int64_t sxx = 0, syy = 0, sxy = 0, used = 0;
  // A tested mask column at or beyond the last one counts as bad: i + 2 <= W - 1.
  const int64_t i0 = std::max<int64_t>(static_cast<int64_t>(x) - h, 1);
  const int64_t i1 = std::min<int64_t>(static_cast<int64_t>(x) + h, static_cast<int64_t>(width) - 3);
  const int64_t k0 = std::max<int64_t>(static_cast<int64_t>(y) - h, 1);
  const int64_t k1 = std::min<int64_t>(static_cast<int64_t>(y) + h, static_cast<int64_t>(height) - 2);
  for (int32_t k = static_cast<int32_t>(k0); k <= k1; ++k)
    for (int32_t i = static_cast<int32_t>(i0); i <= i1; ++i) {
      bool good = true;
      for (int32_t dk = -1; dk <= 1 && good; ++dk)
        for (int32_t di = 0; di <= 2 && good; ++di) good = at(mask, i + di, k + dk) == 0;
      if (!good) continue;
      int32_t gx = 0, gy = 0;
      for (int32_t d = -1; d <= 1; ++d) {
        gx += at(pixels, i + 1, k + d) - at(pixels, i - 1, k + d);
        gy += at(pixels, i + d, k + 1) - at(pixels, i + d, k - 1);
      }
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
      ++used;
    }
  if (used == 0) return 255;
  return idlib::orientation_code((sxx + (used >> 1)) / used, (syy + (used >> 1)) / used,
                                 (sxy + (used >> 1)) / used);
}

uint32_t IPcount_intensity(const unsigned char* first, int32_t stride, int32_t rows,
                           int32_t columns, int32_t floor) {
  uint32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) {
      const unsigned char v = first[static_cast<int64_t>(r) * stride + c];
      // With a nonzero floor, any pixel below it makes the whole sum 0.
      if (floor != 0 && v < floor) return 0;
      sum += v;
    }
  return sum;
}

uint32_t IPcount_average_intensity(const unsigned char* first, int32_t stride, int32_t rows,
                                   int32_t columns, int32_t floor) {
  if (rows < 1 || columns < 1) return 0;
  const uint64_t n = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
  return static_cast<uint32_t>(IPcount_intensity(first, stride, rows, columns, floor) / n);
}

int32_t IPbadpointfix(unsigned char* pixels, int32_t width, int32_t height, unsigned char* map,
                      int32_t passes) {
  if (pixels == nullptr || map == nullptr || passes < 0) return -1;
  if (passes == 0 || height <= 0 || width <= 0) return 0;
  for (int32_t pass = 1;; ++pass) {
    int32_t left = 0;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const int64_t i = static_cast<int64_t>(y) * width + x;
        if (!(map[i] & 1)) continue;
        const int32_t a = IDComputeBadPointOrientImage(pixels, map, x, y, width, height, 16);
        if (a != 255) {
          const int32_t direction = idlib::repair_direction(a);
          const int32_t v = IDFixByDir(pixels + i - x, map + i - x, width, height, x, y, direction);
          if (v >= 0) {
            pixels[i] = static_cast<unsigned char>(v);
            // Marking 2 clears bit 0, so later pixels in the same raster pass can use this value;
            // pixels without usable neighbours wait for another pass.
            map[i] = 2;
            continue;
          }
        }
        ++left;
      }
    // Returns 0 once nothing is left, otherwise the count still bad after `passes` passes.
    if (left == 0) return 0;
    if (pass >= passes) return left;
  }
}

}  // extern "C"
