// The synthetic fingerprint generator: determinism, geometry and variety.
#include "SimFingerprintImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

using Options = SimFingerprintImage::ImpressionOptions;

// 64-bit FNV-1a with the standard offset basis and prime. Passing a previous result as h chains
// one running hash over several buffers.
uint64_t fnv1a(const std::vector<uint8_t>& bytes, uint64_t h = 1469598103934665603ull) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Naive 2-D DFT (rows, then columns); sign -1 forward, +1 inverse.
using Plane = std::vector<std::complex<double>>;
// Transforms in place: every row of w samples, then every column of h samples at stride w. Neither
// direction normalises, so a forward pass followed by an inverse pass scales the values by w*h.
void dft2(Plane& p, int w, int h, int sign) {
  const double pi = 3.14159265358979323846;
  auto line = [&](std::complex<double>* first, int n, int stride) {
    std::vector<std::complex<double>> in(n), out(n);
    for (int i = 0; i < n; ++i) in[i] = first[i * stride];
    for (int k = 0; k < n; ++k) {
      std::complex<double> s = 0;
      // Bin k sums in[i]·e^(sign·2π·k·i/n). That is O(n²) per line, which is acceptable for these
      // small images.
      for (int i = 0; i < n; ++i) s += in[i] * std::polar(1.0, sign * 2.0 * pi * k * i / n);
      out[k] = s;
    }
    // Results go to a copy first because every output bin needs all of the inputs.
    for (int i = 0; i < n; ++i) first[i * stride] = out[i];
  };
  for (int y = 0; y < h; ++y) line(&p[static_cast<size_t>(y) * w], w, 1);
  for (int x = 0; x < w; ++x) line(&p[x], h, w);
}

// Shift (sx, sy) that moves image a onto image b, by phase correlation with a
// Hann window.
std::pair<int, int> phaseShift(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
  const double pi = 3.14159265358979323846;
  // Subtracting the mean removes the DC peak. The Hann window tapers the borders to zero so that
  // the image edges do not dominate the correlation.
  auto prepare = [&](const std::vector<uint8_t>& img) {
    double mean = 0;
    for (uint8_t v : img) mean += v;
    mean /= static_cast<double>(img.size());
    Plane p(img.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double win = (0.5 - 0.5 * std::cos(2 * pi * (x + 0.5) / w)) * (0.5 - 0.5 * std::cos(2 * pi * (y + 0.5) / h));
        p[static_cast<size_t>(y) * w + x] = (img[static_cast<size_t>(y) * w + x] - mean) * win;
      }
    dft2(p, w, h, -1);
    return p;
  };
  Plane fa = prepare(a), fb = prepare(b), r(fa.size());
  for (size_t i = 0; i < r.size(); ++i) {
    // Cross-power spectrum of b against a, normalised to unit magnitude so that only the phase,
    // which carries the shift, remains. Bins of near-zero magnitude become 0 instead of dividing
    // by almost nothing.
    const auto c = fb[i] * std::conj(fa[i]);
    r[i] = std::abs(c) > 1e-9 ? c / std::abs(c) : 0;
  }
  // The inverse transform peaks at the displacement. Its scale is irrelevant because only the
  // position of the largest real part is used.
  dft2(r, w, h, +1);
  size_t best = 0;
  for (size_t i = 1; i < r.size(); ++i)
    if (r[i].real() > r[best].real()) best = i;
  // The peak index splits into a column and a row, and indices past the half wrap to negative
  // shifts. For example, with w=57 a peak at column 52 is past 28, so sx = 52-57 = -5.
  int sx = static_cast<int>(best % w), sy = static_cast<int>(best / w);
  if (sx > w / 2) sx -= w;
  if (sy > h / 2) sy -= h;
  return {sx, sy};
}

// Pearson correlation of two equal-sized images. A constant image makes saa or sbb zero, and the
// result is NaN, which fails every EXPECT_LT and EXPECT_GT.
double correlation(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= a.size();
  mb /= b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

TEST(SimFingerprintImage, FixedSeedGivesPinnedBytes) {
  const SimFingerprintImage finger(42);
  uint64_t h = fnv1a(finger.masterImage());
  for (const auto& [w, ht] : {std::pair{57, 46}, std::pair{120, 25}, std::pair{64, 80}})
    for (uint64_t i = 0; i < 2; ++i) h = fnv1a(finger.impression(w, ht, finger.defaultImpression(i)), h);
  EXPECT_EQ(h, 9294852089068361158ull) << "pinned hash of seed 42";
  // A second generator built from the same seed must reproduce the master image byte for byte.
  EXPECT_EQ(SimFingerprintImage(42).masterImage(), finger.masterImage());
}

TEST(SimFingerprintImage, ImageLooksLikeAPrint) {
  const SimFingerprintImage finger(7);
  // 120×25 gives 3000 pixels, so each tone must cover more than a tenth of the image.
  const auto img = finger.impression(120, 25, finger.defaultImpression(0));
  ASSERT_EQ(img.size(), 120u * 25u);
  int dark = 0, light = 0;
  for (uint8_t v : img) {
    dark += v < 100;
    light += v > 160;
  }
  EXPECT_GT(dark, 300) << "dark ridges";
  EXPECT_GT(light, 300) << "light valleys";
  // Partial contact: part of the image is background.
  Options o = finger.defaultImpression(1);
  o.partialContact = true;
  SimFingerprintImage::Truth truth{};
  // The image itself is discarded; only the contact fraction reported in truth is checked.
  finger.impression(57, 46, o, &truth);
  EXPECT_GT(truth.contact, 0.2);
  EXPECT_LT(truth.contact, 0.95);
}

TEST(SimFingerprintImage, TwoImpressionsOverlapAtTheRequestedOffset) {
  const SimFingerprintImage finger(3);
  for (const auto& [dx, dy] : {std::pair{5, -3}, std::pair{-7, 4}, std::pair{0, 6}}) {
    SCOPED_TRACE(testing::Message() << dx << "," << dy);
    // The two impressions differ only in their noise seed and their offset.
    Options a;
    a.noiseSeed = 11;
    Options b = a;
    b.noiseSeed = 12;
    b.dx = dx;
    b.dy = dy;
    const auto ia = finger.impression(57, 46, a), ib = finger.impression(57, 46, b);
    // The phase estimate may be off from the requested offset by one pixel in each direction.
    const auto [sx, sy] = phaseShift(ia, ib, 57, 46);
    EXPECT_LE(std::abs(sx - dx), 1);
    EXPECT_LE(std::abs(sy - dy), 1);
    // The expected overlap is the shared rectangle's share of the frame. For (5,-3) that is
    // 52×43/(57×46) = 2236/2622 ≈ 0.853.
    const double expected = (57.0 - std::abs(dx)) * (46.0 - std::abs(dy)) / (57.0 * 46.0);
    EXPECT_NEAR(SimFingerprintImage::overlap(a, b, 57, 46), expected, 0.03);
  }
}

TEST(SimFingerprintImage, DifferentSeedsGiveDifferentMasters) {
  const auto m1 = SimFingerprintImage(1).masterImage();
  const auto m2 = SimFingerprintImage(2).masterImage();
  EXPECT_LT(std::abs(correlation(m1, m2)), 0.3);
  // Two impressions of one finger agree far more than two fingers do.
  const SimFingerprintImage f1(1), f2(2);
  Options o;
  o.noiseSeed = 5;
  const auto a = f1.impression(57, 46, o);
  o.noiseSeed = 6;
  const auto b = f1.impression(57, 46, o);
  // c uses the same options as b, noise seed 6 included, on another finger, so only the finger
  // differs between them.
  const auto c = f2.impression(57, 46, o);
  EXPECT_GT(correlation(a, b), 0.6);
  EXPECT_LT(std::abs(correlation(a, c)), 0.3);
}

// Realistic impressions. The skin's stretch holds still near where the touch
// began and moves the ridges beyond; dry skin lightens ridges, wet skin
// darkens valleys; the finger's outline leaves background around it.
constexpr int kSide = SimFingerprintImage::kRealisticSide;

// A whole print at 500 dpi without noise, so that pixels compare exactly.
Options noiseless(uint64_t seed) {
  // With noise 0 the output depends only on the geometry, which lets pixel windows be compared
  // exactly.
  Options o;
  o.period = 10.0;
  o.noise = 0.0;
  o.noiseSeed = seed;
  return o;
}

TEST(SimFingerprintImage, RealisticSkinStretchesAwayFromTheTouch) {
  const SimFingerprintImage finger(21);
  Options still = noiseless(4);
  // Both options share the same wavelength and hold; only the elastic amplitude differs.
  still.elasticWavelength = 200.0;
  still.elasticHold = 40.0;
  Options stretched = still;
  stretched.elastic = 15.0;
  const auto a = finger.impression(kSide, kSide, still), b = finger.impression(kSide, kSide, stretched);
  // Within the hold distance of the centre nothing moves; far out the same
  // pixels no longer agree.
  const auto window = [&](const std::vector<uint8_t>& img, int x0, int y0, int n) {
    std::vector<uint8_t> w;
    for (int y = y0; y < y0 + n; ++y)
      for (int x = x0; x < x0 + n; ++x) w.push_back(img[static_cast<size_t>(y) * kSide + x]);
    return w;
  };
  const int c = kSide / 2;
  // The 40×40 window around c reaches at most 20√2 ≈ 28 pixels from the centre, inside the hold of
  // 40, so its pixels must match byte for byte.
  EXPECT_EQ(window(a, c - 20, c - 20, 40), window(b, c - 20, c - 20, 40));
  // A 60×60 window starting 20 pixels from the left edge lies far beyond the hold. There the
  // stretch must pull the correlation below 0.9.
  EXPECT_LT(correlation(window(a, 20, c - 30, 60), window(b, 20, c - 30, 60)), 0.9);
}

TEST(SimFingerprintImage, RealisticSkinConditionAndOutline) {
  const SimFingerprintImage finger(22);
  Options normal = noiseless(9);
  normal.fingerContact = 1.0;
  // Computes the dark and light shares over rows and columns 110..189, an 80×80 box of 6400
  // pixels, so kSide must exceed 190.
  const auto shares = [&](const Options& o) {
    const auto img = finger.impression(kSide, kSide, o);
    int dark = 0, light = 0, n = 0;
    for (int y = 110; y < 190; ++y)
      for (int x = 110; x < 190; ++x, ++n) {
        const uint8_t v = img[static_cast<size_t>(y) * kSide + x];
        dark += v < 100;
        light += v > 160;
      }
    return std::pair{static_cast<double>(dark) / n, static_cast<double>(light) / n};
  };
  Options dry = normal, wet = normal;
  dry.dryness = 0.6;
  wet.wetness = 0.6;
  const auto [normalDark, normalLight] = shares(normal);
  // With noise off each impression is deterministic, so the shares can be compared against fixed
  // margins.
  EXPECT_LT(shares(dry).first, normalDark - 0.05) << "dry skin breaks ridges";
  EXPECT_GT(shares(dry).second, normalLight + 0.02);
  EXPECT_GT(shares(wet).first, normalDark + 0.02) << "wet skin fills valleys";
  EXPECT_LT(shares(wet).second, normalLight - 0.02);

  // Corners lie outside the outline: flat background; the centre has ridges.
  const auto img = finger.impression(kSide, kSide, normal);
  for (const auto& [x, y] : {std::pair{3, 3}, std::pair{kSide - 4, 3}, std::pair{3, kSide - 4}})
    EXPECT_EQ(img[static_cast<size_t>(y) * kSide + x], 225) << x << "," << y;
  const auto [centreDark, centreLight] = shares(normal);
  EXPECT_GT(centreDark, 0.2);
  EXPECT_GT(centreLight, 0.2);
}

TEST(SimFingerprintImage, RealisticImpressionsVaryWithinTheirRanges) {
  const SimFingerprintImage finger(23);
  double maxRotation = 0.0, maxShift = 0.0;
  int dry = 0, wet = 0;
  // The options for each of 300 indices must be reproducible and must stay inside the ranges
  // checked below.
  for (uint64_t i = 0; i < 300; ++i) {
    const Options o = finger.realisticImpression(i);
    EXPECT_EQ(o.noiseSeed, finger.realisticImpression(i).noiseSeed);
    EXPECT_LE(std::abs(o.rotation), 20.0);
    EXPECT_LE(o.elastic, 1.5 * o.period);
    // Dryness and wetness are never both set on one impression.
    EXPECT_FALSE(o.dryness > 0.0 && o.wetness > 0.0);
    maxRotation = std::max(maxRotation, std::abs(o.rotation));
    maxShift = std::max({maxShift, std::abs(o.dx), std::abs(o.dy)});
    dry += o.dryness > 0.0;
    wet += o.wetness > 0.0;
  }
  // Touches really do vary that much (not the mild impressions' few pixels
  // and degrees).
  EXPECT_GT(maxRotation, 18.0);
  EXPECT_GT(maxShift, 18.0);
  // About a third of the draws come out dry (100 ± 25 of 300) and about a sixth come out wet (50 ±
  // 20).
  EXPECT_NEAR(dry, 100, 25);
  EXPECT_NEAR(wet, 50, 20);
}

}  // namespace
