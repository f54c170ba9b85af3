#include "SimFingerprintImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "SimRandom.h"

namespace {

using simrandom::between;
using simrandom::kPi;
using simrandom::mix;
using simrandom::normal;
using simrandom::uniform;

constexpr int kSide = SimFingerprintImage::kMasterSide;
constexpr int kRadius = 6;         // Gabor kernel radius
constexpr int kOrientations = 32;  // quantised kernel orientations
constexpr int kIterations = 8;

/* Ridge orientation (radians, modulo pi) at master point (x, y) about the
 * centre. */
struct OrientationField {
  double base = 0.0;
  std::vector<std::pair<double, double>> cores, deltas;
  double a1 = 0.0, l1 = 1.0, p1 = 0.0, a2 = 0.0, l2 = 1.0, p2 = 0.0;

  double at(double x, double y) const {
    double t = base;
    for (const auto& [cx, cy] : cores) t += 0.5 * std::atan2(y - cy, x - cx);
    for (const auto& [dx, dy] : deltas) t -= 0.5 * std::atan2(y - dy, x - dx);
    if (cores.empty() && deltas.empty())
      t += a1 * std::sin(2.0 * kPi * x / l1 + p1) + a2 * std::sin(2.0 * kPi * y / l2 + p2);
    return t;
  }
};

/* Zero-mean Gabor kernels, one per quantised orientation: the wave runs
 * across the ridges. */
std::vector<float> gaborKernels() {
  const int n = 2 * kRadius + 1;
  const double sigma = 0.45 * SimFingerprintImage::kMasterPeriod;
  std::vector<float> k(static_cast<size_t>(kOrientations) * n * n);
  for (int o = 0; o < kOrientations; ++o) {
    const double t = kPi * o / kOrientations;
    float* kernel = &k[static_cast<size_t>(o) * n * n];
    double mean = 0.0;
    for (int v = -kRadius; v <= kRadius; ++v)
      for (int u = -kRadius; u <= kRadius; ++u) {
        const double across = -u * std::sin(t) + v * std::cos(t);
        const double g = std::exp(-(u * u + v * v) / (2.0 * sigma * sigma)) *
                         std::cos(2.0 * kPi * across / SimFingerprintImage::kMasterPeriod);
        kernel[(v + kRadius) * n + u + kRadius] = static_cast<float>(g);
        mean += g;
      }
    mean /= n * n;
    for (int i = 0; i < n * n; ++i) kernel[i] -= static_cast<float>(mean);
  }
  return k;
}

double sampleBilinear(const std::vector<float>& m, double x, double y) {
  if (!(x >= 0.0 && y >= 0.0 && x <= kSide - 1.001 && y <= kSide - 1.001)) return 0.0;
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const double fx = x - x0, fy = y - y0;
  const float* r0 = &m[static_cast<size_t>(y0) * kSide + x0];
  const float* r1 = r0 + kSide;
  return (1 - fy) * ((1 - fx) * r0[0] + fx * r0[1]) + fy * ((1 - fx) * r1[0] + fx * r1[1]);
}

/* Smooth elastic displacement: three sinusoids per axis of about the given
 * wavelength, scaled so that the largest displacement is about `amplitude`.
 * With a hold distance the skin within it of the centre (cx, cy) stays put
 * and the displacement grows to its full size over the next hold distance. */
struct Elastic {
  double ax[3], kx[3], ky[3], px[3], bx[3], qx[3], qy[3], pb[3];
  double amplitude, hold = 0.0, cx = 0.0, cy = 0.0;
  Elastic(uint64_t seed, double amp, double wavelength) : amplitude(amp) {
    std::mt19937_64 rng(mix(seed ^ 0xE1A5000000000000ull));
    for (int i = 0; i < 3; ++i) {
      ax[i] = between(rng, 0.5, 1.0);
      kx[i] = between(rng, -1.0, 1.0) * 2.0 * kPi / wavelength;
      ky[i] = between(rng, -1.0, 1.0) * 2.0 * kPi / wavelength;
      px[i] = between(rng, 0.0, 2.0 * kPi);
      bx[i] = between(rng, 0.5, 1.0);
      qx[i] = between(rng, -1.0, 1.0) * 2.0 * kPi / wavelength;
      qy[i] = between(rng, -1.0, 1.0) * 2.0 * kPi / wavelength;
      pb[i] = between(rng, 0.0, 2.0 * kPi);
    }
  }
  void at(double x, double y, double* ex, double* ey) const {
    double sx = 0.0, sy = 0.0;
    for (int i = 0; i < 3; ++i) {
      sx += ax[i] * std::sin(kx[i] * x + ky[i] * y + px[i]);
      sy += bx[i] * std::sin(qx[i] * x + qy[i] * y + pb[i]);
    }
    double a = amplitude;
    if (hold > 0.0) {
      const double r = std::clamp((std::hypot(x - cx, y - cy) - hold) / hold, 0.0, 1.0);
      a *= r * r * (3.0 - 2.0 * r);
    }
    *ex = a * sx / 3.0;
    *ey = a * sy / 3.0;
  }
};

/* Smooth value noise in [-1, 1] on a lattice of the given spacing: hashed
 * lattice values, blended with a smoothstep. */
double valueNoise(uint64_t seed, double x, double y, double spacing) {
  const double u = x / spacing, v = y / spacing;
  const double fu = std::floor(u), fv = std::floor(v);
  const auto lattice = [seed](int64_t i, int64_t j) {
    const uint64_t h = mix(seed ^ mix(static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull ^
                                      static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4Full));
    return static_cast<double>(h >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  };
  const auto i = static_cast<int64_t>(fu), j = static_cast<int64_t>(fv);
  double tu = u - fu, tv = v - fv;
  tu = tu * tu * (3.0 - 2.0 * tu);
  tv = tv * tv * (3.0 - 2.0 * tv);
  const double top = lattice(i, j) + tu * (lattice(i + 1, j) - lattice(i, j));
  const double bottom = lattice(i, j + 1) + tu * (lattice(i + 1, j + 1) - lattice(i, j + 1));
  return top + tv * (bottom - top);
}

/* Value noise of two lattices, the second turned and finer, so that its
 * peaks show no grid. */
double blobNoise(uint64_t seed, double x, double y, double spacing) {
  const double u = 0.8 * x - 0.6 * y, v = 0.6 * x + 0.8 * y;
  return 0.65 * valueNoise(seed, x, y, spacing) + 0.35 * valueNoise(mix(seed + 1), u, v, 0.6 * spacing);
}

/* Weight of a soft threshold: 0 below `from`, 1 above `from + width`. */
double above(double value, double from, double width) { return std::clamp((value - from) / width, 0.0, 1.0); }

/* The partial-contact ellipse of an impression, in image pixels. */
struct Contact {
  bool partial;
  double cx, cy, rx, ry;
  Contact(const SimFingerprintImage::ImpressionOptions& o, int w, int h) : partial(o.partialContact) {
    std::mt19937_64 rng(mix(o.noiseSeed ^ 0xC0A7AC7000000000ull));
    cx = w / 2.0 + between(rng, -0.5, 0.5) * w;
    cy = h / 2.0 + between(rng, -0.5, 0.5) * h;
    rx = between(rng, 0.45, 0.8) * w;
    ry = between(rng, 0.45, 0.8) * h;
  }
  /* 1 inside, 0 outside, with a soft edge. */
  double weight(double x, double y) const {
    if (!partial) return 1.0;
    const double d = std::hypot((x - cx) / rx, (y - cy) / ry);
    return std::clamp((1.0 - d) * 8.0, 0.0, 1.0);
  }
};

/* Image pixel (x, y) to the master's coordinates, without the elastic part. */
void toMaster(const SimFingerprintImage::ImpressionOptions& o, int w, int h, double x, double y,
              double* mx, double* my) {
  const double scale = SimFingerprintImage::kMasterPeriod / o.period;
  const double t = o.rotation * kPi / 180.0;
  const double px = x + 0.5 - w / 2.0 - o.dx, py = y + 0.5 - h / 2.0 - o.dy;
  // Undo the impression's rotation (y points down in the image).
  const double u = std::cos(t) * px - std::sin(t) * py;
  const double v = std::sin(t) * px + std::cos(t) * py;
  *mx = kSide / 2.0 + scale * u;
  *my = kSide / 2.0 + scale * v;
}

void fromMaster(const SimFingerprintImage::ImpressionOptions& o, int w, int h, double mx, double my,
                double* x, double* y) {
  const double scale = SimFingerprintImage::kMasterPeriod / o.period;
  const double t = o.rotation * kPi / 180.0;
  const double u = (mx - kSide / 2.0) / scale, v = (my - kSide / 2.0) / scale;
  const double px = std::cos(t) * u + std::sin(t) * v;
  const double py = -std::sin(t) * u + std::cos(t) * v;
  *x = px + o.dx + w / 2.0 - 0.5;
  *y = py + o.dy + h / 2.0 - 0.5;
}

}  // namespace

SimFingerprintImage::SimFingerprintImage(uint64_t fingerSeed) : SimFingerprintImage(fingerSeed, MasterOptions()) {}

SimFingerprintImage::SimFingerprintImage(uint64_t fingerSeed, MasterOptions options) : m_seed(fingerSeed) {
  std::mt19937_64 rng(mix(0xF1A6E2F1A6E20000ull ^ fingerSeed));
  m_cores = options.cores >= 0 ? std::min(options.cores, 2) : static_cast<int>(rng() % 3);
  m_deltas = options.deltas >= 0 ? std::min(options.deltas, 2) : std::min(m_cores, static_cast<int>(rng() % 3));

  OrientationField field;
  field.base = between(rng, -0.3, 0.3);
  const double c = kSide / 2.0;
  for (int i = 0; i < m_cores; ++i)
    field.cores.emplace_back(c + between(rng, -18.0, 18.0), c + between(rng, -25.0, 5.0) + 22.0 * i);
  for (int i = 0; i < m_deltas; ++i) {
    const double side = i == 0 ? -1.0 : 1.0;
    field.deltas.emplace_back(c + side * between(rng, 35.0, 60.0), c + between(rng, 35.0, 60.0));
  }
  field.a1 = between(rng, 0.2, 0.5);
  field.l1 = between(rng, 180.0, 320.0);
  field.p1 = between(rng, 0.0, 2.0 * kPi);
  field.a2 = between(rng, 0.2, 0.6);
  field.l2 = between(rng, 160.0, 300.0);
  field.p2 = between(rng, 0.0, 2.0 * kPi);

  // Kernel index per pixel.
  std::vector<uint8_t> orientation(static_cast<size_t>(kSide) * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      double t = std::fmod(field.at(x, y), kPi);
      if (t < 0) t += kPi;
      orientation[static_cast<size_t>(y) * kSide + x] =
          static_cast<uint8_t>(static_cast<int>(std::lround(t / kPi * kOrientations)) % kOrientations);
    }

  // Sparse noise, then oriented filtering with clipping.
  std::vector<float> f(static_cast<size_t>(kSide) * kSide, 0.0f), g(f.size());
  for (auto& v : f) {
    const double u = uniform(rng);
    v = u < 0.01 ? -1.0f : u < 0.02 ? 1.0f : 0.0f;
  }
  const std::vector<float> kernels = gaborKernels();
  const int n = 2 * kRadius + 1;
  for (int it = 0; it < kIterations; ++it) {
    double energy = 0.0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const float* k = &kernels[static_cast<size_t>(orientation[static_cast<size_t>(y) * kSide + x]) * n * n];
        double s = 0.0;
        for (int v = -kRadius; v <= kRadius; ++v) {
          const int yy = y + v;
          if (yy < 0 || yy >= kSide) continue;
          const float* row = &f[static_cast<size_t>(yy) * kSide];
          const float* kr = k + (v + kRadius) * n + kRadius;
          for (int u = -kRadius; u <= kRadius; ++u) {
            const int xx = x + u;
            if (xx >= 0 && xx < kSide) s += kr[u] * row[xx];
          }
        }
        g[static_cast<size_t>(y) * kSide + x] = static_cast<float>(s);
        energy += s * s;
      }
    const double rms = std::sqrt(energy / static_cast<double>(g.size()));
    const double gain = rms > 0.0 ? 1.6 / rms : 1.0;
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(std::clamp(g[i] * gain, -1.0, 1.0));
  }

  // The finger's own ridge detail. The filtering leaves every ridge of every
  // finger as wide as every other, with smooth edges, so that between the
  // minutiae a stretch of one finger's ridges passes for a stretch of any
  // other's with a like flow, and matchers take two fingers for one. Real
  // ridges vary in width and have ragged edges, and that detail stays with
  // the finger from touch to touch: smooth noise fixed on the master at half
  // a ridge period moves the ridge edges by a fraction of a pixel (about one
  // pixel in 25 turns from ridge to valley or back) and, where it peaks,
  // pales a ridge or darkens a valley to mid grey.
  const uint64_t detailSeed = mix(0x5D1E7A11DE7A1100ull ^ fingerSeed);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      float& v = f[static_cast<size_t>(y) * kSide + x];
      v = static_cast<float>(std::clamp(v + blobNoise(detailSeed, x, y, 0.5 * kMasterPeriod), -1.0, 1.0));
    }
  m_master = std::move(f);
}

double SimFingerprintImage::masterAt(double x, double y) const { return sampleBilinear(m_master, x, y); }

std::vector<uint8_t> SimFingerprintImage::masterImage() const {
  std::vector<uint8_t> out(m_master.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::lround(130.0 + 90.0 * m_master[i]));
  return out;
}

std::vector<uint8_t> SimFingerprintImage::impression(int width, int height, const ImpressionOptions& o,
                                                     Truth* truth) const {
  if (width < 1 || height < 1 || !(o.period > 0.0)) return {};
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  std::mt19937_64 rng(mix(o.noiseSeed ^ (m_seed << 1) ^ 0x0015E00000000000ull));
  Elastic elastic(o.noiseSeed, o.elastic, o.elasticWavelength);
  elastic.hold = o.elasticHold;
  elastic.cx = width / 2.0 + o.dx;
  elastic.cy = height / 2.0 + o.dy;
  const Contact contact(o, width, height);
  const double scale = kMasterPeriod / o.period;
  // Skin-condition fields, fixed on the image (a property of this touch).
  const uint64_t drySeed = mix(o.noiseSeed ^ 0xD4F0000000000000ull);
  const uint64_t wetSeed = mix(o.noiseSeed ^ 0x3E70000000000000ull);
  const uint64_t mottleSeed = mix(o.noiseSeed ^ 0x307E000000000000ull);
  const double outlineY = o.fingerContact * kSide / 2.0, outlineX = 0.8 * outlineY;
  double inContact = 0.0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double mx = 0.0, my = 0.0, ex = 0.0, ey = 0.0;
      toMaster(o, width, height, x, y, &mx, &my);
      elastic.at(x, y, &ex, &ey);
      mx += scale * ex;
      my += scale * ey;
      double m = masterAt(mx, my);
      if (o.blur > 0.0) {
        // 1-2-1 in each direction at +-blur image pixels.
        const double b = scale * o.blur;
        double sum = 4.0 * m;
        for (int v = -1; v <= 1; ++v)
          for (int u = -1; u <= 1; ++u)
            if (u != 0 || v != 0) sum += (u == 0 || v == 0 ? 2.0 : 1.0) * masterAt(mx + u * b, my + v * b);
        m = sum / 16.0;
      }
      m = std::clamp(m - o.ridgeWidth, -1.0, 1.0);
      // Dry skin: ridges break into light gaps; wet skin: valleys fill into
      // dark blobs.
      if (o.dryness > 0.0) {
        const double g = above(blobNoise(drySeed, x, y, 0.7 * o.period), 1.0 - 1.2 * o.dryness, 0.15);
        m += g * (0.7 - m);
      }
      if (o.wetness > 0.0) {
        const double g = above(blobNoise(wetSeed, x, y, 1.3 * o.period), 1.0 - 1.2 * o.wetness, 0.2);
        m += g * (-0.7 - m);
      }
      double w = contact.weight(x, y);
      if (o.fingerContact > 0.0) {
        // The outline, and the master's edge: no ridges beyond it.
        w *= std::clamp((1.0 - std::hypot((mx - kSide / 2.0) / outlineX, (my - kSide / 2.0) / outlineY)) * 8.0,
                        0.0, 1.0);
        w *= std::clamp(std::min({mx, my, kSide - 1.0 - mx, kSide - 1.0 - my}) / 8.0, 0.0, 1.0);
      }
      inContact += w;
      double swing = o.contrast;
      if (o.mottle > 0.0) swing *= 1.0 + o.mottle * blobNoise(mottleSeed, x, y, 0.6 * o.period);
      const double ridge = 130.0 + 90.0 * swing * m;
      const double v = w * ridge + (1.0 - w) * 225.0 + o.brightness + o.noise * normal(rng);
      out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  if (truth != nullptr) *truth = Truth{o.dx, o.dy, o.rotation, inContact / (static_cast<double>(width) * height)};
  return out;
}

SimFingerprintImage::ImpressionOptions SimFingerprintImage::defaultImpression(uint64_t index) const {
  std::mt19937_64 rng(mix(m_seed * 0x9E3779B97F4A7C15ull ^ mix(index + 1)));
  ImpressionOptions o;
  o.dx = between(rng, -6.0, 6.0);
  o.dy = between(rng, -6.0, 6.0);
  o.rotation = between(rng, -5.0, 5.0);
  o.elastic = between(rng, 1.0, 2.0);
  o.brightness = between(rng, -15.0, 15.0);
  o.contrast = between(rng, 0.8, 1.0);
  o.ridgeWidth = between(rng, -0.25, 0.25);
  o.noise = between(rng, 4.0, 12.0);
  o.noiseSeed = rng();
  return o;
}

SimFingerprintImage::ImpressionOptions SimFingerprintImage::realisticImpression(uint64_t index) const {
  std::mt19937_64 rng(mix(m_seed * 0xD1B54A32D192ED03ull ^ mix(index + 0x5EA1)));
  ImpressionOptions o;
  o.period = between(rng, 8.5, 10.5);
  o.dx = between(rng, -20.0, 20.0);
  o.dy = between(rng, -20.0, 20.0);
  o.rotation = between(rng, -20.0, 20.0);
  // The skin's stretch: a displacement of up to about 1.5 ridge periods at
  // the wavelength of the finger's size, held still where the touch began.
  o.elastic = between(rng, 0.5, 1.5) * o.period;
  o.elasticWavelength = between(rng, 15.0, 25.0) * o.period;
  o.elasticHold = between(rng, 2.0, 5.0) * o.period;
  // Pressure -1 (light) .. 1 (hard): thin, faint ridges and a small contact
  // area, or wide, dark ridges and a large one.
  const double pressure = between(rng, -1.0, 1.0);
  o.ridgeWidth = 0.2 * pressure;
  o.contrast = between(rng, 0.35, 0.9) * (1.0 + 0.2 * pressure);
  o.fingerContact = 1.05 + 0.1 * pressure;
  o.brightness = between(rng, -10.0, 40.0);
  const double skin = uniform(rng);
  if (skin < 1.0 / 3.0) {
    o.dryness = between(rng, 0.2, 0.6);
    o.ridgeWidth -= 0.15;
  } else if (skin < 0.5) {
    o.wetness = between(rng, 0.2, 0.6);
    o.ridgeWidth += 0.15;
  }
  o.blur = between(rng, 0.2, 0.35) * o.period;
  o.mottle = between(rng, 0.3, 0.6);
  o.noise = between(rng, 3.0, 8.0);
  o.noiseSeed = rng();
  return o;
}

std::vector<SimFingerprintImage::SwipeFrame> SimFingerprintImage::swipe(const SwipeOptions& so) const {
  auto listed = [](const std::vector<int>& list, int i) {
    return std::find(list.begin(), list.end(), i) != list.end();
  };
  std::vector<SwipeFrame> frames;
  int moves = 0;
  for (int i = 0; i < so.frames; ++i) {
    if (i > 0 && !listed(so.pauses, i)) ++moves;
    ImpressionOptions o = so.look;
    o.dx = so.startX + moves * so.stepX;
    o.dy = so.startY + moves * so.stepY;
    o.noiseSeed = mix(so.look.noiseSeed + static_cast<uint64_t>(i));
    SwipeFrame f{{}, o.dx, o.dy, listed(so.gaps, i)};
    if (f.fingerOff) {
      std::mt19937_64 rng(o.noiseSeed);
      f.pixels.resize(static_cast<size_t>(so.width) * so.height);
      for (auto& v : f.pixels)
        v = static_cast<uint8_t>(std::lround(std::clamp(225.0 + o.brightness + o.noise * normal(rng), 0.0, 255.0)));
    } else {
      f.pixels = impression(so.width, so.height, o);
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

double SimFingerprintImage::overlap(const ImpressionOptions& a, const ImpressionOptions& b, int width, int height) {
  const Contact ca(a, width, height), cb(b, width, height);
  double total = 0.0, shared = 0.0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double wa = ca.weight(x, y);
      if (wa <= 0.0) continue;
      double mx = 0.0, my = 0.0, bx = 0.0, by = 0.0;
      toMaster(a, width, height, x, y, &mx, &my);
      fromMaster(b, width, height, mx, my, &bx, &by);
      total += wa;
      constexpr double kEps = 1e-6;
      if (bx >= -kEps && by >= -kEps && bx <= width - 1.0 + kEps && by <= height - 1.0 + kEps) shared += wa * cb.weight(bx, by);
    }
  return total > 0.0 ? shared / total : 0.0;
}

bool SimFingerprintImage::writePgm(const std::string& path, const std::vector<uint8_t>& image, int width,
                                   int height) {
  if (width < 1 || height < 1 || image.size() != static_cast<size_t>(width) * height) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fprintf(f, "P5\n%d %d\n255\n", width, height) > 0;
  ok = ok && std::fwrite(image.data(), 1, image.size(), f) == image.size();
  return std::fclose(f) == 0 && ok;
}
