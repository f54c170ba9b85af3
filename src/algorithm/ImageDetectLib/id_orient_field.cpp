// Orientation and squared coherence per pixel, the marking of incoherent
// pixels, and smoothing along the local orientation.
//
// Window sums are running sums (column sums over the rows of the window, then
// a running sum along each row), so the cost per pixel does not depend on the
// radius. Moments are summed in 64 bits.
#include "ImageDetectLib/ImageDetectLib.h"
#include "ImageDetectLib/id_orient.h"
#include "ImageDetectLib/id_orient_tables.h"
#include "g3_sys/KernelSysLib.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Holds the three window sums of gradient products, gx·gx, gy·gy and gx·gy, in 64 bits. add()
// takes a sign, so one routine both adds a row or column entering a window (+1) and removes one
// leaving it (-1).
struct Moments {
  int64_t xx = 0, yy = 0, xy = 0;
  void add(const Moments& m, int64_t sign) {
    xx += sign * m.xx;
    yy += sign * m.yy;
    xy += sign * m.xy;
  }
};

// Scratch released on scope exit.
template <typename T>
struct Scratch {
  // The buffer holds n elements from KSCAlloc. Every caller checks p for null before using it and
  // returns early when it is null.
  T* p;
  explicit Scratch(uint64_t n) : p(static_cast<T*>(KSCAlloc(n, sizeof(T)))) {}
  ~Scratch() { KSFree(p); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// Radii beyond this give a divisor above any moment sum, as any larger one does.
constexpr int32_t kRadiusCap = (1 << 30) - 1;

// Adds (sign +1) or removes (-1) the gradient moments of interior row y
// (kernel 1, 4, 1) to the column sums; rows outside 1..H-2 have none.
void add_row_moments(unsigned char* const* image, int32_t width, int32_t height, int32_t y, int64_t sign,
                     Moments* columns) {
  // Rows 0 and H-1 lack a neighbour above or below, so they add nothing. Callers can therefore
  // pass any row of the window without clipping it. Columns 0 and W-1 are never written here.
  if (y < 1 || y > height - 2) return;
  const unsigned char *a = image[y - 1], *c = image[y], *b = image[y + 1];
  for (int32_t x = 1; x < width - 1; ++x) {
    // gx is the difference between columns x+1 and x-1, weighted 1, 4, 1 down the three rows; gy
    // does the same between rows y+1 and y-1. For a step from 0 on the left to 10 on the right in
    // all three rows, gx = 10 + 40 + 10 = 60 and gy = 0.
    const int64_t gx = a[x + 1] + 4 * c[x + 1] + b[x + 1] - a[x - 1] - 4 * c[x - 1] - b[x - 1];
    const int64_t gy = b[x - 1] + 4 * b[x] + b[x + 1] - a[x - 1] - 4 * a[x] - a[x + 1];
    columns[x].add({gx * gx, gy * gy, gx * gy}, sign);
  }
}

// X, Y and Z are window means of the moments. They are divided by 36 (the square of the kernel
// weight sum 6) and by 4. The result is ((P'-Q')² + (2Z')²) / ((P'+Q')² / 65025). It is 0 when the
// energy P+Q is below threshold², or when P'+Q' < 255 makes F zero. Example: X=36864, Y=Z=0 gives
// P=1024, f=256, F=1, d=256, z=0, so the result is 65536.
int32_t squared_coherence(int64_t X, int64_t Y, int64_t Z, int64_t threshold) {
  const int64_t P = X / 36, Q = Y / 36;
  const int64_t f = (P >> 2) + (Q >> 2), F = f * f / 65025;
  if (P + Q < threshold * threshold || F == 0) return 0;
  const int64_t d = (P >> 2) - (Q >> 2), z = 2 * ((Z / 36) >> 2);
  // The 64-bit quotient can exceed the int32 range, so it is clamped before the cast.
  return static_cast<int32_t>(std::min<int64_t>((d * d + z * z) / F, std::numeric_limits<int32_t>::max()));
}

}  // namespace

extern "C" {

// Averages the pixel moments over a (2r+1)² window using two running sums: column sums kept per
// row, then a sum along each row. From the averages it writes an orientation code per pixel and,
// when coherence is given, the squared coherence. Near the edges the window is clipped, but it is
// still divided by the full area, so border means come out smaller.
void IDComputeOrientImage(int32_t width, int32_t height, unsigned char* const* image, unsigned char** orientation,
                          int32_t** coherence, int32_t r, uint8_t threshold) {
  if (width < 1 || height < 1 || r < 0 || image == nullptr || orientation == nullptr) return;
  r = std::min(r, kRadiusCap);
  // h is the full window area, for example 25 for r=2. It is computed in 64 bits because 2r+1 can
  // exceed int32 for the capped r.
  const int64_t h = (2 * static_cast<int64_t>(r) + 1) * (2 * static_cast<int64_t>(r) + 1);
  Scratch<Moments> columns(static_cast<uint64_t>(width));
  if (columns.p == nullptr) return;
  // Column sums over the rows y - r .. y + r, kept as y advances.
  for (int64_t k = 0; k <= std::min<int64_t>(r, height - 1); ++k)
    add_row_moments(image, width, height, static_cast<int32_t>(k), 1, columns.p);
  // The initial loop loaded rows 0..r, which is the window for y=0. After that, each step adds row
  // y+r and removes row y-r-1. The columns then always hold rows max(0, y-r) .. min(H-1, y+r).
  for (int32_t y = 0; y < height; ++y) {
    if (y > 0) {
      const int64_t entering = static_cast<int64_t>(y) + r, leaving = static_cast<int64_t>(y) - r - 1;
      if (entering < height) add_row_moments(image, width, height, static_cast<int32_t>(entering), 1, columns.p);
      if (leaving >= 0) add_row_moments(image, width, height, static_cast<int32_t>(leaving), -1, columns.p);
    }
    Moments s;
    // The row sum is rebuilt for each row from columns 0..r, matching x=0. It then slides in the
    // same way as the column sums.
    for (int64_t i = 0; i <= std::min<int64_t>(r, width - 1); ++i) s.add(columns.p[i], 1);
    for (int32_t x = 0; x < width; ++x) {
      if (x > 0) {
        const int64_t entering = static_cast<int64_t>(x) + r, leaving = static_cast<int64_t>(x) - r - 1;
        if (entering < width) s.add(columns.p[entering], 1);
        if (leaving >= 0) s.add(columns.p[leaving], -1);
      }
      // Adding h/2 before dividing rounds non-negative sums to the nearest integer. For example,
      // s.xx=37 with h=9 gives (37+4)/9 = 4.
      const int64_t X = (s.xx + (h >> 1)) / h, Y = (s.yy + (h >> 1)) / h, Z = (s.xy + (h >> 1)) / h;
      orientation[y][x] = static_cast<unsigned char>(idlib::orientation_code(X, Y, Z));
      if (coherence != nullptr) coherence[y][x] = squared_coherence(X, Y, Z, threshold);
    }
  }
}

// Counts, in a clipped (2r+1)² window, the pixels whose coherence exceeds threshold. A pixel is
// good when that count is more than half the clipped window. Bad pixels get bit 0x80 set in their
// orientation code, which IDOrientSmoothImage removes with & 0x7F. Returns the mean coherence of
// the good pixels, or 0 when there are none.
int32_t IDComputeBadArea(int32_t width, int32_t height, unsigned char** orientation, int32_t* const* coherence,
                         int32_t r, int32_t threshold) {
  if (width < 1 || height < 1 || r < 0 || orientation == nullptr || coherence == nullptr) return 0;
  r = std::min(r, kRadiusCap);
  Scratch<int32_t> columns(static_cast<uint64_t>(width));
  if (columns.p == nullptr) return 0;
  // Adds sign to each column whose pixel in row y passes the coherence test. The column sums are
  // therefore counts, not moments.
  auto add_row = [&](int64_t y, int32_t sign) {
    for (int32_t x = 0; x < width; ++x)
      if (coherence[y][x] > threshold) columns.p[x] += sign;
  };
  for (int64_t k = 0; k <= std::min<int64_t>(r, height - 1); ++k) add_row(k, 1);
  int64_t total = 0, good = 0;
  for (int32_t y = 0; y < height; ++y) {
    if (y > 0) {
      const int64_t entering = static_cast<int64_t>(y) + r, leaving = static_cast<int64_t>(y) - r - 1;
      if (entering < height) add_row(entering, 1);
      if (leaving >= 0) add_row(leaving, -1);
    }
    // rows is the clipped window height. Example: height 10, r=3, y=0 gives min(3,9) - max(-3,0) +
    // 1 = 4.
    const int64_t rows = std::min<int64_t>(static_cast<int64_t>(y) + r, height - 1) -
                         std::max<int64_t>(static_cast<int64_t>(y) - r, 0) + 1;
    int64_t count = 0;
    for (int64_t i = 0; i <= std::min<int64_t>(r, width - 1); ++i) count += columns.p[i];
    for (int32_t x = 0; x < width; ++x) {
      if (x > 0) {
        const int64_t entering = static_cast<int64_t>(x) + r, leaving = static_cast<int64_t>(x) - r - 1;
        if (entering < width) count += columns.p[entering];
        if (leaving >= 0) count -= columns.p[leaving];
      }
      const int64_t cols = std::min<int64_t>(static_cast<int64_t>(x) + r, width - 1) -
                           std::max<int64_t>(static_cast<int64_t>(x) - r, 0) + 1;
      // The pixel needs a strict majority of the clipped window. For a full 3 x 3 window,
      // rows·cols/2 = 4, so at least 5 of the 9 must pass.
      if (count > rows * cols / 2) {
        total += coherence[y][x];
        ++good;
      } else {
        orientation[y][x] |= 0x80;
      }
    }
  }
  return good == 0 ? 0 : static_cast<int32_t>(total / good);
}

// Smooths the image in place, using the filter chosen by each pixel's orientation code. Reads come
// from a ring of 13 unfiltered rows, so rows already overwritten above y are never read back.
// Heights below 13 return unchanged.
void IDOrientSmoothImage(int32_t width, int32_t height, unsigned char** image, unsigned char* const* orientation) {
  constexpr int32_t kRows = 13, kReach = 6;
  if (width < 1 || height < kRows || image == nullptr || orientation == nullptr) return;
  // The unfiltered rows y - 6 .. y + 6, row k in slot k % 13.
  Scratch<unsigned char> ring(static_cast<uint64_t>(kRows) * static_cast<uint64_t>(width));
  if (ring.p == nullptr) return;
  // Row k lives in slot k % 13. The mapping is valid only for rows y-6 .. y+6, the rows currently
  // held in the ring.
  auto original = [&](int32_t k) { return ring.p + static_cast<int64_t>(k % kRows) * width; };
  int32_t copied = 0;
  for (int32_t y = 0; y < height; ++y) {
    // Before row y is filtered, every row up to y+6 is copied. Row y+6 takes the slot of row y-7,
    // which is no longer needed.
    for (; copied < height && copied <= y + kReach; ++copied) std::memcpy(original(copied), image[copied], width);
    const bool inner_row = y >= kReach && y < height - kReach;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t o = orientation[y][x] & 0x7F;
      int32_t sum = 0, divisor = 0;
      // Codes above 119 use a plain 3 x 3 mean, clipped at the image edges. Codes 0..119 index
      // idFilter.
      if (o > 119) {
        for (int32_t k = std::max(y - 1, 0); k <= std::min(y + 1, height - 1); ++k)
          for (int32_t i = std::max(x - 1, 0); i <= std::min(x + 1, width - 1); ++i) {
            sum += original(k)[i];
            ++divisor;
          }
      } else {
        const IDOrientFilter& f = idFilter[o];
        sum = f.centre * original(y)[x];
        divisor = f.centre;
        // At least 6 pixels from every edge, the taps are read in +d and -d pairs without bounds
        // checks. The sum is then divided by the fixed 112211.
        if (inner_row && x >= kReach && x < width - kReach) {
          for (int32_t t = 0; t < f.n; ++t)
            sum += f.w[t] * (original(y + f.dy[t])[x + f.dx[t]] + original(y - f.dy[t])[x - f.dx[t]]);
          divisor = 112211;
        } else {
          // Near an edge, each tap is tested on its own. Only taps inside the image add their
          // weight to the divisor, so the sum is renormalised over the taps that are present.
          for (int32_t t = 0; t < f.n; ++t)
            for (const int32_t s : {1, -1}) {
              const int32_t k = y + s * f.dy[t], i = x + s * f.dx[t];
              if (k < 0 || k >= height || i < 0 || i >= width) continue;
              sum += f.w[t] * original(k)[i];
              divisor += f.w[t];
            }
        }
      }
      // The integer division truncates the result toward zero.
      image[y][x] = static_cast<unsigned char>(sum / divisor);
    }
  }
}

}  // extern "C"
