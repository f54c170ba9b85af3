// In-place window filters: putty, smoothing and the local contrast
// normalisations. Each keeps running column sums (the toolbox's window
// walker) and copies of the rows still inside its window, so that it can
// overwrite an output row while later windows read the old values.
#include "ImageDetectLib/ImageDetectLib.h"
#include "ImageDetectLib/id_smooth.h"
#include "g3_sys/KernelSysLib.h"
#include "img_util/img_box.h"

#include <algorithm>
#include <cstring>

namespace {

using g3::img::window_sum;

int64_t area_of(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

// A window wider than the image sees the whole image: clamp the radius so
// that the walk's cost stays that of the image.
int32_t usable_radius(int32_t width, int32_t height, int32_t r) {
  return std::clamp(r, 0, std::max(width, height));
}

// Copies of the rows a window of radius r still needs: the rows entering
// and the row leaving, min(height, 2r + 2) of them in a ring.
class RowRing {
 public:
  RowRing(int32_t width, int32_t height, int32_t r)
      : width_(width), rows_(static_cast<int32_t>(std::min<int64_t>(height, 2LL * r + 2))) {
    block_ = static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(width_) * rows_));
  }
  ~RowRing() { KSFree(block_); }
  RowRing(const RowRing&) = delete;
  RowRing& operator=(const RowRing&) = delete;

  bool ok() const { return block_ != nullptr; }
  void keep(int32_t y, const unsigned char* row) { std::memcpy(slot(y), row, static_cast<size_t>(width_)); }
  const unsigned char* row(int32_t y) const { return slot(y); }

 private:
  unsigned char* slot(int32_t y) const { return block_ + static_cast<int64_t>(y % rows_) * width_; }
  int32_t width_;
  int32_t rows_;
  unsigned char* block_ = nullptr;
};

// Replaces every pixel by `mean_of(sum, count)` over its clipped window.
template <typename MeanOf>
int32_t mean_filter(int32_t width, int32_t height, unsigned char** image, int32_t r, MeanOf mean_of) {
  if (area_of(width, height) < 1) return ID_OK;
  r = usable_radius(width, height, r);
  RowRing ring(width, height, r);
  if (!ring.ok()) return ID_ERR_INNER_MEMORY;
  const int32_t result = window_sum(
      width, height, r, [&](int32_t y) { ring.keep(y, image[y]); },
      [&](int32_t y, int32_t x) -> int32_t { return ring.row(y)[x]; },
      [&](int32_t y, int32_t x, int32_t sum, int32_t count) {
        image[y][x] = static_cast<unsigned char>(mean_of(sum, count));
      });
  return result == 0 ? ID_OK : ID_ERR_INNER_MEMORY;
}

int32_t putty(int32_t width, int32_t height, unsigned char** image) {
  return mean_filter(width, height, image, 1, [](int32_t s, int32_t n) {
    return n == 9 ? (s >> 3) + (s >> 10) - (s >> 6) : s / n;
  });
}

int32_t smooth(int32_t width, int32_t height, unsigned char** image, int32_t r) {
  return mean_filter(width, height, image, r, [](int32_t s, int32_t n) { return s / n; });
}

// The stretch of pixel d between l = g - f and h = g + f (clipped to
// 0..255) for the local mean g and mean absolute deviation f.
struct Stretch {
  int32_t low, high;
  Stretch(int32_t g, int32_t f) : low(f > g ? 0 : g - f), high(g + f > 255 ? 255 : g + f) {}
  int32_t range() const { return high - low; }
  int32_t apply(int32_t d) const { return d <= low ? 0 : d >= high ? 255 : (d - low) * 255 / range(); }
};

// Walks the windows of |mean - image| with the old mean rows kept in a ring
// and hands `pixel(y, x, d, stretch)` every pixel's value and stretch.
template <typename Pixel>
int32_t normalize_walk(int32_t width, int32_t height, unsigned char* const* image,
                       unsigned char* const* mean, int32_t r, Pixel pixel) {
  r = usable_radius(width, height, r);
  RowRing ring(width, height, r);
  if (!ring.ok()) return ID_ERR_INNER_MEMORY;
  const int32_t result = window_sum(
      width, height, r, [&](int32_t y) { ring.keep(y, mean[y]); },
      [&](int32_t y, int32_t x) -> int32_t { return std::abs(ring.row(y)[x] - image[y][x]); },
      [&](int32_t y, int32_t x, int32_t sum, int32_t count) {
        pixel(y, x, image[y][x], Stretch(ring.row(y)[x], sum / count));
      });
  return result == 0 ? ID_OK : ID_ERR_INNER_MEMORY;
}

int32_t normalize2(int32_t width, int32_t height, unsigned char* const* image, unsigned char** mean,
                   int32_t r, int32_t min_range, unsigned char** range) {
  if (area_of(width, height) < 1) return ID_OK;
  unsigned char** marks = IDAllocByteImage(width, height);
  if (marks == nullptr) return ID_ERR_INNER_MEMORY;
  int64_t bin_sum[64] = {}, bin_count[64] = {}, low_total = 0, low_count = 0;
  const unsigned char limit = static_cast<unsigned char>(min_range);
  const int32_t result = normalize_walk(width, height, image, mean, r,
                                        [&](int32_t y, int32_t x, int32_t d, const Stretch& s) {
                                          const auto u = static_cast<unsigned char>(s.range());
                                          range[y][x] = u;
                                          if (u > limit) {
                                            const int32_t f = s.apply(d);
                                            mean[y][x] = static_cast<unsigned char>(f);
                                            bin_sum[d / 4] += f;
                                            ++bin_count[d / 4];
                                          } else {
                                            mean[y][x] = static_cast<unsigned char>(d);
                                            low_total += d;
                                            ++low_count;
                                            marks[y][x] = 255;
                                          }
                                        });
  if (result == ID_OK) {
    for (int32_t b = 0; b < 64; ++b)
      if (bin_count[b] > 1) bin_sum[b] /= bin_count[b];
    if (low_count > 1) low_total /= low_count;
    const int64_t n = area_of(width, height);
    for (int64_t i = 0; i < n; ++i) {
      if (marks[0][i] != 255) continue;
      const int32_t bin = image[0][i] / 4;
      mean[0][i] = static_cast<unsigned char>(bin_count[bin] >= 1 ? bin_sum[bin] : low_total);
    }
  }
  IDFreeImage(marks, height);
  return result;
}

}  // namespace

int32_t idlib::smooth_image(int32_t width, int32_t height, unsigned char** image, int32_t r) {
  return smooth(width, height, image, r);
}

extern "C" {

void IDPuttyImage(int32_t width, int32_t height, unsigned char** image) { putty(width, height, image); }

void IDSmoothImage(int32_t width, int32_t height, unsigned char** image, int32_t r) {
  smooth(width, height, image, r);
}

void IDNormalizeImage(int32_t width, int32_t height, unsigned char* const* image,
                      unsigned char** mean, int32_t r) {
  if (area_of(width, height) < 1) return;
  normalize_walk(width, height, image, mean, r, [&](int32_t y, int32_t x, int32_t d, const Stretch& s) {
    mean[y][x] = static_cast<unsigned char>(s.range() == 0 ? d : s.apply(d));
  });
}

void IDNormalizeImage2(int32_t width, int32_t height, unsigned char* const* image,
                       unsigned char** mean, int32_t r, int32_t min_range, unsigned char** range) {
  normalize2(width, height, image, mean, r, min_range, range);
}

void _Normalize_image(unsigned char* pixels, int32_t width, int32_t height) {
  const int64_t n = area_of(width, height);
  if (n < 1) return;
  unsigned char** a = IDAllocByteImage(width, height);
  unsigned char** b = IDAllocByteImage(width, height);
  unsigned char** range = IDAllocByteImage(width, height);
  if (a != nullptr && b != nullptr && range != nullptr) {
    std::memcpy(a[0], pixels, static_cast<size_t>(n));
    bool ok = putty(width, height, a) == ID_OK;
    if (ok) {
      IDCopyByteImage(b, a, width, height);
      ok = smooth(width, height, b, 3) == ID_OK && normalize2(width, height, a, b, 4, 3, range) == ID_OK;
    }
    if (ok) std::memcpy(pixels, b[0], static_cast<size_t>(n));
  }
  IDFreeImage(a, height);
  IDFreeImage(b, height);
  IDFreeImage(range, height);
}

}  // extern "C"
