/*
 * Builds fingerprint frames that share one fixed artefact mask. drawArtefact draws the mask once.
 * make then renders each frame with a drifting finger offset and its own noise seed, and paints
 * the mask over it. Core pixels become 0 and rim pixels 255 whatever the impression held there.
 */
#include "SimArtefactSeries.h"

#include <algorithm>
#include <random>

namespace {

// A diagonal scratch three pixels wide across the middle third, or a 3 x 3
// grid of round dots of radius 4 spread over the frame: 1 marks the dark core,
// 2 its bright one-pixel rim.
std::vector<uint8_t> drawArtefact(int width, int height, SimArtefactSeries::Kind kind) {
  std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  auto mark = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < width && y < height) mask[static_cast<size_t>(y) * width + x] = 1;
  };
  if (kind == SimArtefactSeries::Kind::Scratch) {
    const int x0 = width / 3, x1 = 2 * width / 3;
    for (int x = x0; x <= x1; ++x) {
      // yc runs from height/4 at x0 to 3*height/4 at x1. With width 90 and height 80, x0 is 30 and
      // x1 is 60, so yc goes from 20 to 20 + 30*40/30 = 60. max avoids dividing by zero when x0
      // equals x1, as for width 1.
      const int yc = height / 4 + (x - x0) * (height / 2) / std::max(1, x1 - x0);
      for (int d = -1; d <= 1; ++d) mark(x, yc + d);
    }
  } else {
    for (int gy = 1; gy <= 3; ++gy)
      for (int gx = 1; gx <= 3; ++gx) {
        // Dot centres sit at quarter points of the frame; x*x + y*y <= 16 fills a disk of radius 4
        // around each.
        const int cx = gx * width / 4, cy = gy * height / 4;
        for (int y = -4; y <= 4; ++y)
          for (int x = -4; x <= 4; ++x)
            if (x * x + y * y <= 16) mark(cx + x, cy + y);
      }
  }
  // The rim is found from the untouched mask, so a new 2 never spreads further. Any zero pixel
  // with a core pixel among its 8 neighbours becomes 2.
  std::vector<uint8_t> rimmed = mask;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (mask[static_cast<size_t>(y) * width + x] != 0) continue;
      for (int d = 0; d < 9; ++d) {
        const int xx = x + d % 3 - 1, yy = y + d / 3 - 1;
        if (xx >= 0 && yy >= 0 && xx < width && yy < height &&
            mask[static_cast<size_t>(yy) * width + xx] == 1)
          rimmed[static_cast<size_t>(y) * width + x] = 2;
      }
    }
  return rimmed;
}

}  // namespace

SimArtefactSeries SimArtefactSeries::make(const SimFingerprintImage& finger, int width, int height,
                                          int frames, Kind kind, uint64_t seed) {
  SimArtefactSeries s;
  s.width = width;
  s.height = height;
  s.artefact = drawArtefact(width, height, kind);
  std::mt19937_64 rng(seed);
  // Each step is 6 to 12 pixels; dx and dy draw in that order, so one seed always gives the same
  // series.
  auto step = [&]() { return 6.0 + static_cast<double>(rng() % 7); };
  double dx = 0.0, dy = 0.0;
  for (int i = 0; i < frames; ++i) {
    SimFingerprintImage::ImpressionOptions o;
    o.dx = dx;
    o.dy = dy;
    o.noise = 4.0;
    // Distinct noise per frame and per seed, e.g. seed 1 gives noise seeds 1000, 1001, ...
    o.noiseSeed = seed * 1000 + static_cast<uint64_t>(i);
    std::vector<uint8_t> frame = finger.impression(width, height, o);
    for (size_t p = 0; p < frame.size(); ++p)
      if (s.artefact[p] != 0) frame[p] = s.artefact[p] == 1 ? 0 : 255;
    s.frames.push_back(std::move(frame));
    // Alternating signs keep the finger near its start: steps 8 then 10 give dx 8, then -2. dy
    // takes half of a separate draw.
    const double sign = i % 2 == 0 ? 1.0 : -1.0;
    dx += sign * step();
    dy += sign * step() / 2.0;
  }
  return s;
}
