// Image normalisation, smoothing and resampling.
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/g3_sys.h"
#include "img_util/img_box.h"
#include "img_util/img_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using g3::img::window_mean;

namespace {

// Pixel count as 64 bits, or 0 when either side is not positive.
int64_t pixels_of(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

// (p - min) x k + 512 >> 10 with k = 261120 / (max - min); false when flat.
bool stretch(unsigned char* pixels, int64_t n, int32_t low, int32_t high) {
  if (high == low) return false;
  // 261120 is 255 x 1024, so k is the scale with 10 fraction bits and adding 512 rounds. Example
  // low 50, high 150: k=2611; pixel 150 gives (261100 + 512) >> 10 = 255, pixel 100 gives 127.
  // Pixels must lie within low..high.
  const int32_t k = 261120 / (high - low);
  for (int64_t i = 0; i < n; ++i)
    pixels[i] = static_cast<unsigned char>(((pixels[i] - low) * k + 512) >> 10);
  return true;
}

}  // namespace

extern "C" {

// Copies the contiguous image at src[0] into dst[0] while finding its range, then stretches dst to
// 0..255; a flat image is only copied. src and dst may be the same image.
void G3MaxMinNorImage(unsigned char** dst, unsigned char* const* src, int32_t width,
                      int32_t height) {
  const int64_t n = pixels_of(width, height);
  if (n < 1) return;
  int32_t low = 255, high = 0;
  for (int64_t i = 0; i < n; ++i) {
    const unsigned char p = src[0][i];
    dst[0][i] = p;
    low = std::min<int32_t>(low, p);
    high = std::max<int32_t>(high, p);
  }
  stretch(dst[0], n, low, high);
}

void max_min_normalize(unsigned char** image, int32_t width, int32_t height) {
  G3MaxMinNorImage(image, image, width, height);
}

// Bilinear resampling of a contiguous image into a new row-pointer image, nullptr on bad sizes or
// failed allocation. Steps carry 10 fraction bits and positions 20, and each output pixel samples
// half a step before step x index.
unsigned char** resample_image(const unsigned char* src, int32_t width, int32_t height,
                               int32_t new_width, int32_t new_height) {
  // Positions carry 20 fraction bits in 32 bits: sources stay below 2048.
  if (new_width < 1 || new_height < 1 || width < 1 || height < 1 || width >= 2048 ||
      height >= 2048)
    return nullptr;
  const int32_t step_x = width * 1024 / new_width;
  const int32_t step_y = height * 1024 / new_height;
  unsigned char** out = G3AllocByteImage(new_width, new_height);
  if (out == nullptr) return nullptr;
  auto at = [&](int32_t y, int32_t x) -> int32_t { return src[static_cast<int64_t>(y) * width + x]; };
  for (int32_t i = 0; i < new_height; ++i) {
    const int32_t Y = step_y * 1024 * i - step_y * 512;
    const int32_t iy = std::max(0, Y / (1 << 20));
    // On the last row fy is 0, so row iy + 1 is never read.
    const int32_t fy = iy >= height - 1 ? 0 : (Y / 1024) % 1024;
    for (int32_t j = 0; j < new_width; ++j) {
      // Example width 3 to 2: step 1536; j=1 gives X = 786432, ix=0, fx=768, three quarters of the
      // way to pixel 1. j=0 gives a negative X; division truncates toward zero, so ix=0 and
      // fx=-768.
      const int32_t X = step_x * 1024 * j - step_x * 512;
      const int32_t ix = std::max(0, X / (1 << 20));
      const int32_t fx = ix >= width - 1 ? 0 : (X / 1024) % 1024;
      int32_t v;
      // A fraction of zero or below means no blending on that axis; negative ones come from the
      // half-step offset at the first row or column.
      if (fx <= 0 && fy <= 0) {
        v = at(iy, ix);
      } else if (fy <= 0) {
        v = ((1024 - fx) * at(iy, ix) + fx * at(iy, ix + 1) + 512) >> 10;
      } else if (fx <= 0) {
        // Scaled to 20 bits so rounding matches the two-axis case.
        v = ((at(iy, ix) * 1024) * (1024 - fy) + (at(iy + 1, ix) * 1024) * fy + (1 << 19)) >> 20;
      } else {
        const int32_t top = (1024 - fx) * at(iy, ix) + fx * at(iy, ix + 1);
        const int32_t bottom = (1024 - fx) * at(iy + 1, ix) + fx * at(iy + 1, ix + 1);
        v = (top * (1024 - fy) + fy * bottom + (1 << 19)) >> 20;
      }
      out[i][j] = static_cast<unsigned char>(v);
    }
  }
  return out;
}

// Local mean of src with radius r, truncated to a byte into dst; the status is window_mean's.
int32_t G3SmoothImage(unsigned char** dst, unsigned char* const* src, int32_t width,
                      int32_t height, int32_t r) {
  return window_mean(
      width, height, r, [&](int32_t y, int32_t x) -> int32_t { return src[y][x]; },
      [&](int32_t y, int32_t x, int32_t mean) { dst[y][x] = static_cast<unsigned char>(mean); });
}

// Local mean of |b - a| into dst, raised to at least floor; moving_normalize passes the image and
// its local mean.
int32_t G3GetVarImage(unsigned char** dst, unsigned char* const* a, unsigned char* const* b,
                      int32_t width, int32_t height, int32_t r, int32_t floor) {
  return window_mean(
      width, height, r, [&](int32_t y, int32_t x) { return std::abs(b[y][x] - a[y][x]); },
      [&](int32_t y, int32_t x, int32_t mean) {
        const auto m = static_cast<unsigned char>(mean);
        dst[y][x] = m < floor ? static_cast<unsigned char>(floor) : m;
      });
}

// Per-pixel stretch of [mean - deviation, mean + deviation], clipped to 0..255, onto 0..255 in
// contiguous images; values outside go to 0 or 255. Example p=120, mean 100, deviation 40: (120 -
// 60) x 255 / 80 = 191. Where lo equals hi the pixel is left as it is.
void G3NormalizeImage(unsigned char** image, unsigned char* const* mean,
                      unsigned char* const* deviation, int32_t width, int32_t height) {
  const int64_t n = pixels_of(width, height);
  for (int64_t i = 0; i < n; ++i) {
    const int32_t p = image[0][i], mu = mean[0][i], d = deviation[0][i];
    const int32_t lo = std::max(mu - d, 0), hi = std::min(mu + d, 255);
    if (hi == lo) continue;
    int32_t v;
    if (p <= lo)
      v = 0;
    else if (p >= hi)
      v = 255;
    else
      v = (p - lo) * 255 / (hi - lo);
    image[0][i] = static_cast<unsigned char>(v);
  }
}

// Local contrast normalisation in place: local mean, then local mean absolute deviation from it,
// then G3NormalizeImage. Returns the first failing status, or G3_ERR_GENERAL with the image
// untouched when either buffer fails to allocate.
int32_t moving_normalize(unsigned char** image, int32_t width, int32_t height, int32_t smooth_r,
                         int32_t deviation_r, int32_t deviation_floor) {
  if (image == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (width < 1 || height < 1) return G3_ERR_INVALID_INPUT;
  unsigned char** mean = G3AllocByteImage(width, height);
  unsigned char** deviation = G3AllocByteImage(width, height);
  int32_t result = G3_ERR_GENERAL;
  if (mean != nullptr && deviation != nullptr) {
    result = G3SmoothImage(mean, image, width, height, smooth_r);
    if (result == G3_OK)
      result = G3GetVarImage(deviation, image, mean, width, height, deviation_r, deviation_floor);
    if (result == G3_OK) G3NormalizeImage(image, mean, deviation, width, height);
  }
  G3FreeImage(mean);
  G3FreeImage(deviation);
  return result;
}

// Subtracts a local mean of radius size / 2 and recentres on 128: pixel 100 over a mean of 90
// becomes 138, clamped to 0..255.
int32_t background_subtraction(unsigned char** image, int32_t width, int32_t height,
                               int32_t size) {
  unsigned char** smooth = G3AllocByteImage(std::max(width, 0), std::max(height, 0));
  if (smooth == nullptr) return G3_ERR_GENERAL;
  const int32_t result = G3SmoothImage(smooth, image, width, height, size / 2);
  if (result == G3_OK)
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        image[y][x] = static_cast<unsigned char>(std::clamp(image[y][x] - smooth[y][x] + 128, 0, 255));
  G3FreeImage(smooth);
  return result;
}

// Replaces each pixel with the local mean, radius r, of max(level - p, 0), its darkness below
// level; negative r becomes 0.
int32_t block_avg(int32_t width, int32_t height, unsigned char** image, int32_t level, int32_t r) {
  if (width <= 0 || height <= 0) return G3_OK;
  r = std::max(r, 0);
  // Private copies of the rows in the window: each image row is overwritten
  // with its result while later outputs still need its old values.
  const int32_t ring = std::min(height, 2 * r + 1);
  auto* copies = static_cast<unsigned char*>(KSAlloc(static_cast<uint64_t>(ring) * width));
  if (copies == nullptr) return G3_ERR_GENERAL;
  // Row y's copy lives in slot y % ring.
  auto copy_of = [&](int32_t y) { return copies + static_cast<int64_t>(y % ring) * width; };
  const int32_t result = window_mean(
      width, height, r,
      [&](int32_t y) { std::memcpy(copy_of(y), image[y], static_cast<size_t>(width)); },
      [&](int32_t y, int32_t x) { return std::max(level - copy_of(y)[x], 0); },
      [&](int32_t y, int32_t x, int32_t mean) { image[y][x] = static_cast<unsigned char>(mean); });
  KSFree(copies);
  return result;
}

// Flattens uneven illumination: each pixel's darkness below a reference level is divided by its
// local mean darkness and rescaled by the value G3ByteMax returns for those means.
int32_t intensity_normalize(unsigned char** image, int32_t width, int32_t height, int32_t size) {
  const int64_t n = pixels_of(width, height);
  if (n < 1) return G3_OK;
  unsigned char** work = G3AllocByteImage(width, height);
  if (work == nullptr) return G3_ERR_GENERAL;
  // Reference level: where the brightest eighth of the pixels begins.
  const int64_t eighth = n / 8;
  int64_t histogram[256] = {};
  for (int64_t i = 0; i < n; ++i) ++histogram[image[0][i]];
  int32_t level = 255;
  int64_t count = 0;
  // Counting down from 255, level is the first value where the count from the top exceeds n / 8:
  // with n = 800 and 60 pixels at 255 and 50 at 254, level is 254.
  for (int32_t v = 255; v >= 0; --v) {
    count += histogram[v];
    if (count > eighth) {
      level = v;
      break;
    }
  }
  std::memcpy(work[0], image[0], static_cast<size_t>(n));
  const int32_t result = block_avg(width, height, work, level, size / 2);
  if (result == G3_OK) {
    const int32_t darkest = G3ByteMax(work[0], static_cast<int32_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      const int32_t p = image[0][i], m = work[0][i];
      int32_t v = level;
      // Example level 200, darkest 80, p 180, local mean 40: 200 - 80 x 20 / 40 = 160. Pixels at
      // or above level, or with zero local darkness, become level.
      if (m != 0 && p < level) v = std::max(level - darkest * (level - p) / m, 0);
      image[0][i] = static_cast<unsigned char>(v);
    }
  }
  G3FreeImage(work);
  return result;
}

// Centred crop; src is freed in every case, so a bad size or failed allocation returns nullptr
// with the source gone. Width 10 to 6 keeps columns 2..7.
unsigned char** crop_image(unsigned char** src, int32_t width, int32_t height, int32_t new_width,
                           int32_t new_height) {
  unsigned char** out = nullptr;
  if (new_width >= 0 && new_height >= 0 && new_width <= width && new_height <= height)
    out = G3AllocByteImage(new_width, new_height);
  if (out != nullptr) {
    const int32_t top = (height - new_height) / 2, left = (width - new_width) / 2;
    for (int32_t i = 0; i < new_height; ++i)
      std::memcpy(out[i], src[i + top] + left, static_cast<size_t>(new_width));
  }
  G3FreeImage(src);
  return out;
}

// Removes the given margins; on bad margins or failed allocation src is returned unchanged,
// otherwise src is freed and the new image returned.
unsigned char** clip_image(unsigned char** src, int32_t width, int32_t height, int32_t left,
                           int32_t top, int32_t right, int32_t bottom) {
  const int32_t new_width = width - left - right, new_height = height - top - bottom;
  if (new_width <= 0 || new_height <= 0 || left < 0 || top < 0 || right < 0 || bottom < 0)
    return src;
  unsigned char** out = G3AllocByteImage(new_width, new_height);
  if (out == nullptr) return src;
  for (int32_t i = 0; i < new_height; ++i)
    std::memcpy(out[i], src[top + i] + left, static_cast<size_t>(new_width));
  G3FreeImage(src);
  return out;
}

// Centred crop in place, packing rows new_width bytes apart from the start of pixels. memmove
// handles overlap, and copying forward works because each destination row starts no later than its
// source row.
void crop_central_image8_g3(unsigned char* pixels, int32_t stride, int32_t height,
                            int32_t new_width, int32_t new_height) {
  if (new_width < 0 || new_height < 0 || new_width > stride || new_height > height) return;
  const unsigned char* first =
      pixels + static_cast<int64_t>(stride) * ((height - new_height) / 2) + (stride - new_width) / 2;
  for (int32_t i = 0; i < new_height; ++i)
    std::memmove(pixels + static_cast<int64_t>(i) * new_width, first + static_cast<int64_t>(i) * stride,
                 static_cast<size_t>(new_width));
}

// Mirrors the image: kind 1 left to right, 2 top to bottom, 3 both; other kinds do nothing. Equal
// first row pointers select the in-place path, and kind 3 treats the rows as one contiguous buffer
// from row 0.
void FlipImage(unsigned char** dst, unsigned char* const* src, int32_t width, int32_t height,
               int32_t kind) {
  if (width <= 0 || height <= 0) return;
  if (dst[0] == src[0]) {  // in place
    if (kind == 1)
      for (int32_t y = 0; y < height; ++y) std::reverse(dst[y], dst[y] + width);
    else if (kind == 2)
      for (int32_t y = 0; y < height / 2; ++y)
        std::swap_ranges(dst[y], dst[y] + width, dst[height - 1 - y]);
    else if (kind == 3)
      std::reverse(dst[0], dst[0] + pixels_of(width, height));
    return;
  }
  switch (kind) {
    case 1:
      for (int32_t y = 0; y < height; ++y)
        std::reverse_copy(src[y], src[y] + width, dst[y]);
      break;
    case 2:
      for (int32_t y = 0; y < height; ++y)
        std::memcpy(dst[y], src[height - 1 - y], static_cast<size_t>(width));
      break;
    case 3:
      std::reverse_copy(src[0], src[0] + pixels_of(width, height), dst[0]);
      break;
    default:
      break;
  }
}

}  // extern "C"
