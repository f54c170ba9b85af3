// How well a mask over a generated artefact series separates the artefact
// from the moving finger.
#pragma once

#include "SimArtefactSeries.h"

#include <cstddef>
#include <cstdint>

namespace spdtest {

// Share of the artefact's pixels marked, and of the pixels at least 4 pixels
// (raw) away from it.
struct Marks {
  double on, off;
};
inline Marks measure(const SimArtefactSeries& s, const uint8_t* mask, uint32_t mw, uint32_t mh) {
  int32_t on = 0, on_total = 0, off = 0, off_total = 0;
  for (int32_t y = 0; y < s.height; ++y)
    for (int32_t x = 0; x < s.width; ++x) {
      bool near = false;
      for (int32_t dy = -4; dy <= 4 && !near; ++dy)
        for (int32_t dx = -4; dx <= 4 && !near; ++dx) {
          const int32_t yy = y + dy, xx = x + dx;
          near = yy >= 0 && xx >= 0 && yy < s.height && xx < s.width &&
                 s.artefact[static_cast<size_t>(yy) * s.width + xx] != 0;
        }
      const uint32_t mx = static_cast<uint32_t>(x * mw / s.width);
      const uint32_t my = static_cast<uint32_t>(y * mh / s.height);
      const bool marked = mask[my * mw + mx] != 0;
      if (s.artefact[static_cast<size_t>(y) * s.width + x] != 0) {
        ++on_total;
        on += marked;
      } else if (!near) {
        ++off_total;
        off += marked;
      }
    }
  return {on_total ? static_cast<double>(on) / on_total : 0.0,
          off_total ? static_cast<double>(off) / off_total : 0.0};
}

}  // namespace spdtest
