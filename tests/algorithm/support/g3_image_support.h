// Byte images for tests: owned, built from rows, random or uniform.
#pragma once

#include "g3_algorithm.h"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace g3test {

// Images are released through G3FreeImage, the library's own free call for them.
struct ImageDeleter {
  void operator()(unsigned char** image) const { G3FreeImage(image); }
};
using Image = std::unique_ptr<unsigned char*, ImageDeleter>;
using Pixels = std::vector<std::vector<int>>;

inline Image make_image(int w, int h, int fill = 0) {
  Image image(G3AllocByteImage(w, h));
  // One memset covers all w*h bytes from the first row, so it relies on the rows lying back to
  // back. It is skipped for an empty size or a failed allocation.
  if (image && w > 0 && h > 0) std::memset(image.get()[0], fill, static_cast<size_t>(w) * h);
  return image;
}

inline Image image_from(const Pixels& rows) {
  // The width is taken from the first row, so every row must be at least that long; no rows gives
  // a 0 x 0 image.
  const int h = static_cast<int>(rows.size()), w = h ? static_cast<int>(rows[0].size()) : 0;
  Image image = make_image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.get()[y][x] = static_cast<unsigned char>(rows[y][x]);
  return image;
}

inline Pixels pixels_of(unsigned char* const* image, int w, int h) {
  Pixels rows(h, std::vector<int>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rows[y][x] = image[y][x];
  return rows;
}
inline Pixels pixels_of(const Image& image, int w, int h) { return pixels_of(image.get(), w, h); }

// lo and hi are both inclusive.
inline Image random_image(std::mt19937& rng, int w, int h, int lo = 0, int hi = 255) {
  Image image = make_image(w, h);
  std::uniform_int_distribution<int> value(lo, hi);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.get()[y][x] = static_cast<unsigned char>(value(rng));
  return image;
}

// A ridge-like pattern: stripes of the given period with some noise.
inline Image stripes(std::mt19937& rng, int w, int h, int period, int lo, int hi) {
  Image image = make_image(w, h);
  std::uniform_int_distribution<int> noise(-8, 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Stripes run diagonally: with period 4, x+y from 0 to 3 gets lo, 4 to 7 gets hi, and so on.
      const int base = ((x + y) / period) % 2 ? hi : lo;
      int v = base + noise(rng);
      // Clamping keeps the noise from wrapping past 0 or 255.
      image.get()[y][x] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return image;
}

}  // namespace g3test
