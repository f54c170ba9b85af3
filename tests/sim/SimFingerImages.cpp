#include "SimFingerImages.h"

#include "SimFingerprintImage.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>

#include "SimRandom.h"

namespace {
using simrandom::between;
using simrandom::kPi;
using simrandom::mix;
using simrandom::normal;
using simrandom::uniform;

/* The master pattern of one finger, in pixels around the image centre. */
struct Pattern {
  double period;         // ridge period, 7..9 px
  double c1x, c1y;       // first centre
  bool twoCentres;
  double c2x, c2y;       // second centre (twoCentres)
  double waveAmp, waveLen, wavePhase;  // a slow wave that bends the ridges

  explicit Pattern(uint32_t finger) {
    std::mt19937_64 rng(mix(0x5EEDF1A6E2000000ull ^ finger));
    period = between(rng, 7.0, 9.0);
    c1x = between(rng, -10.0, 10.0);
    c1y = between(rng, -15.0, 5.0);
    twoCentres = uniform(rng) < 0.5;
    c2x = c1x + between(rng, -12.0, 12.0);
    c2y = c1y + between(rng, 14.0, 28.0);
    waveAmp = between(rng, 0.5, 2.0);
    waveLen = between(rng, 25.0, 45.0);
    wavePhase = between(rng, 0.0, 2.0 * kPi);
  }

  /* The ridge phase at (x, y): ridges are where its cosine is 1. */
  double phase(double x, double y) const {
    const double r1 = std::hypot(x - c1x, y - c1y);
    double r = r1;
    if (twoCentres) r = std::sqrt(r1 * std::hypot(x - c2x, y - c2y));  // Cassini ovals around both
    r += waveAmp * std::sin(2.0 * kPi * (x + 0.5 * y) / waveLen + wavePhase);
    return 2.0 * kPi * r / period;
  }
};
}  // namespace

SimBytes SimFingerImages::impression(uint32_t finger, uint32_t impressionIndex, size_t width, size_t height) {
  const Pattern pattern(finger);
  std::mt19937_64 rng(mix((static_cast<uint64_t>(finger) << 32) ^ impressionIndex ^ 0x1A3B5C7D00000000ull));
  const double dx = between(rng, -8.0, 8.0), dy = between(rng, -8.0, 8.0);
  const double angle = between(rng, -10.0, 10.0) * kPi / 180.0;
  const double contrast = between(rng, 0.75, 1.0), brightness = between(rng, -10.0, 10.0);
  const double noise = between(rng, 3.0, 8.0);
  const double cs = std::cos(angle), sn = std::sin(angle);

  SimBytes out(width * height);
  const double mx = static_cast<double>(width) / 2.0, my = static_cast<double>(height) / 2.0;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      // Back from the impression to the master pattern: undo the shift, then the rotation.
      const double px = static_cast<double>(x) - mx - dx, py = static_cast<double>(y) - my - dy;
      const double ux = cs * px + sn * py, uy = -sn * px + cs * py;
      double v = 130.0 - 90.0 * contrast * std::cos(pattern.phase(ux, uy)) + brightness + noise * normal(rng);
      if (v < 0.0) v = 0.0;
      if (v > 255.0) v = 255.0;
      out[y * width + x] = static_cast<uint8_t>(std::lround(v));
    }
  }
  return out;
}

bool SimFingerImages::writePgm(const std::string& path, const SimBytes& image, size_t width, size_t height) {
  if (image.size() != width * height) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fprintf(f, "P5\n%zu %zu\n255\n", width, height) > 0;
  ok = ok && std::fwrite(image.data(), 1, image.size(), f) == image.size();
  return std::fclose(f) == 0 && ok;
}

std::shared_ptr<const SimFingerprintImage> SimFingerImages::master(uint32_t finger) {
  // Growing a master takes tens of milliseconds; an impression of it takes
  // well under one. The masters of the fingers a run uses are kept.
  static std::mutex mutex;
  static std::map<uint32_t, std::shared_ptr<const SimFingerprintImage>> kept;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = kept.find(finger);
  if (it != kept.end()) return it->second;
  if (kept.size() >= kKeptMasters) kept.clear();  // a run that walks through many fingers
  auto made = std::make_shared<const SimFingerprintImage>(finger);
  kept.emplace(finger, made);
  return made;
}

SimBytes SimFingerImages::synthetic(uint32_t finger, uint32_t impressionIndex, size_t width, size_t height,
                                    double period) {
  const std::shared_ptr<const SimFingerprintImage> print = master(finger);
  SimFingerprintImage::ImpressionOptions options = print->defaultImpression(impressionIndex);
  options.period = period;
  const std::vector<uint8_t> image = print->impression(static_cast<int>(width), static_cast<int>(height), options);
  return SimBytes(image.begin(), image.end());
}
