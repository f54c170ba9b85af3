// Simple test images for the detection library, as flat row-major bytes
// (width x height, row 0 first). Random content is seeded by the caller.
#pragma once

#include "ImageDetectLib.h"
#include "SimFingerprintImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace idtest {

using Bytes = std::vector<unsigned char>;

inline unsigned char clamp8(double v) {
  return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
}

struct Flat {
  int w = 0, h = 0;
  Bytes px;
  Flat(int width, int height, int fill = 0)
      : w(width), h(height), px(static_cast<size_t>(width) * height, static_cast<unsigned char>(fill)) {}
  unsigned char& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  unsigned char at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  unsigned char* data() { return px.data(); }
  const unsigned char* data() const { return px.data(); }
};

// Row-pointer copy of a flat image, freed on scope exit.
struct RowImage {
  struct Free {
    void operator()(unsigned char** image) const { IDFree2DImage(image); }
  };
  std::unique_ptr<unsigned char*, Free> image;
  explicit RowImage(const Flat& f) : image(IDAllocByteImage(f.w, f.h)) {
    if (image && !f.px.empty()) std::memcpy(image.get()[0], f.px.data(), f.px.size());
  }
  RowImage(int w, int h, int fill) : image(IDAllocByteImage(w, h)) {
    if (image && w > 0 && h > 0) std::memset(image.get()[0], fill, static_cast<size_t>(w) * h);
  }
  unsigned char** get() const { return image.get(); }
};

inline Flat flat(int w, int h, int value) { return Flat(w, h, value); }

// Alternating runs of k rows (by_rows) or k columns of lo and hi.
inline Flat stripes(int w, int h, int k, bool by_rows, int lo, int hi) {
  Flat f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.at(x, y) = static_cast<unsigned char>((((by_rows ? y : x) / k) % 2) ? hi : lo);
  return f;
}

// Sinusoidal stripes whose ridges run at `degrees` from the row direction
// toward increasing rows, with the given period in pixels.
inline Flat sinusoid(int w, int h, double degrees, double period, int mean = 128, int amplitude = 100) {
  Flat f(w, h);
  const double a = degrees * std::numbers::pi / 180.0;
  const double nx = -std::sin(a), ny = std::cos(a);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f.at(x, y) = clamp8(mean + amplitude * std::cos(2 * std::numbers::pi * (x * nx + y * ny) / period));
  return f;
}

inline Flat checkerboard(int w, int h, int cell, int lo, int hi) {
  Flat f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.at(x, y) = static_cast<unsigned char>(((x / cell + y / cell) % 2) ? hi : lo);
  return f;
}

// Horizontal gradient from `from` at column 0 to `to` at the last column.
inline Flat gradient(int w, int h, int from, int to) {
  Flat f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.at(x, y) = clamp8(from + (to - from) * (w > 1 ? double(x) / (w - 1) : 0.0));
  return f;
}

// Dark discs of the given radius at the given centres on a bright ground.
inline Flat dark_blobs(int w, int h, const std::vector<std::pair<int, int>>& centres, int radius,
                       int dark = 30, int bright = 220) {
  Flat f(w, h, bright);
  for (auto [cx, cy] : centres)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) f.at(x, y) = static_cast<unsigned char>(dark);
  return f;
}

// Left part (columns below split) lo, the rest hi.
inline Flat two_level(int w, int h, int split, int lo, int hi) {
  Flat f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.at(x, y) = static_cast<unsigned char>(x < split ? lo : hi);
  return f;
}

// A sensor with nothing on it: mean 240, noise within +-2.
inline Flat blank_sensor(std::mt19937& rng, int w, int h) {
  Flat f(w, h);
  std::uniform_int_distribution<int> noise(-2, 2);
  for (auto& p : f.px) p = static_cast<unsigned char>(240 + noise(rng));
  return f;
}

// A sensor map of 6-bit values: a textured finger region (the rectangle
// [x0, x1) x [y0, y1)) on a flat background.
inline Flat vdm_map(std::mt19937& rng, int w, int h, int x0, int x1, int y0, int y1, int background = 4) {
  Flat f(w, h, background);
  std::uniform_int_distribution<int> texture(20, 63);
  for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) f.at(x, y) = static_cast<unsigned char>(texture(rng));
  return f;
}

inline Flat random_image(std::mt19937& rng, int w, int h, int lo = 0, int hi = 255) {
  Flat f(w, h);
  std::uniform_int_distribution<int> value(lo, hi);
  for (auto& p : f.px) p = static_cast<unsigned char>(value(rng));
  return f;
}

// The print restricted to a contact region: columns from (1 - fraction) x w
// on keep the print, the rest is the bright empty sensor.
inline Flat partial_contact(const Flat& print, double fraction, int background = 235) {
  Flat f = print;
  const int start = static_cast<int>(std::lround((1.0 - fraction) * print.w));
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < start; ++x) f.at(x, y) = static_cast<unsigned char>(background);
  return f;
}

// A full-contact impression of the shared print generator at low noise.
inline Flat generated_print(int w, int h, uint64_t seed, double period = 5.0, double ridge_width = 0.0) {
  const SimFingerprintImage finger(seed);
  SimFingerprintImage::ImpressionOptions options;
  options.noise = 2.0;
  options.period = period;
  options.ridgeWidth = ridge_width;
  const std::vector<uint8_t> bytes = finger.impression(w, h, options);
  Flat f(w, h);
  std::copy(bytes.begin(), bytes.end(), f.px.begin());
  return f;
}

// --- Naive oracles -------------------------------------------------------------

// Clipped (2r+1)-square window statistics at (x, y).
template <typename Fold>
int window_fold(const Flat& f, int x, int y, int r, int init, Fold fold) {
  int acc = init;
  for (int j = std::max(0, y - r); j <= std::min(f.h - 1, y + r); ++j)
    for (int i = std::max(0, x - r); i <= std::min(f.w - 1, x + r); ++i) acc = fold(acc, f.at(i, j));
  return acc;
}
inline int window_min(const Flat& f, int x, int y, int r) {
  return window_fold(f, x, y, r, 255, [](int a, int v) { return std::min(a, v); });
}
inline int window_max(const Flat& f, int x, int y, int r) {
  return window_fold(f, x, y, r, 0, [](int a, int v) { return std::max(a, v); });
}
inline int window_mean(const Flat& f, int x, int y, int r) {
  int n = 0;
  const int sum = window_fold(f, x, y, r, 0, [&n](int a, int v) { ++n; return a + v; });
  return n ? sum / n : 0;
}
inline int window_median(const Flat& f, int x, int y, int r) {
  std::vector<int> v;
  window_fold(f, x, y, r, 0, [&v](int a, int p) { v.push_back(p); return a; });
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// Mean of the source pixels of an area-averaging reduction by fx x fy.
inline int area_average(const Flat& f, int x, int y, int fx, int fy) {
  int sum = 0;
  for (int j = 0; j < fy; ++j)
    for (int i = 0; i < fx; ++i) sum += f.at(x * fx + i, y * fy + j);
  return sum / (fx * fy);
}

}  // namespace idtest
