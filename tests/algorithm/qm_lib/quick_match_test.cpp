// Quick matcher: contrast and pre-filters, the keypoint scan, matching, the
// orientation-consistency figure, and recovery of known shifts on
// generated prints.
#include "qm_lib/qm_lib.h"

#include "SimFingerprintImage.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Matrix16Deleter {
  void operator()(matrix16* m) const { matrix16_free(m); }
};
using Matrix16 = std::unique_ptr<matrix16, Matrix16Deleter>;

struct OptionDeleter {
  void operator()(qm_option* o) const { qm_free_option(o); }
};
using Option = std::unique_ptr<qm_option, OptionDeleter>;

Option option_with(uint32_t prefilter) {
  Option o(qm_alloc_option());
  o->qm_prefilter = prefilter;
  return o;
}

struct Blob {
  int x, y, amplitude;
  double x_shift = 0;  // centre moved right by this fraction of a pixel
};

// A window of grey 100 with Gaussian bumps (sigma 1.5): each bump is a
// maximum of the Hessian determinant at its centre.
Matrix16 blob_window(int w, int h, const std::vector<Blob>& blobs) {
  Matrix16 m(matrix16_create(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 100;
      for (const Blob& b : blobs) {
        const double dx = x - b.x - b.x_shift;
        v += b.amplitude * std::exp(-(dx * dx + (y - b.y) * (y - b.y)) / 4.5);
      }
      m->rows[y][x] = static_cast<int16_t>(std::lround(v));
    }
  return m;
}

// The Hessian determinant of the window at (x, y), from its Sobel
// derivatives in 16-bit wrap-around arithmetic.
int16_t determinant_at(const matrix16& window, int x, int y) {
  const int w = window.width, h = window.height;
  Matrix16 gx(matrix16_create(w, h)), gy(matrix16_create(w, h)), gxx(matrix16_create(w, h)),
      gxy(matrix16_create(w, h)), gyy(matrix16_create(w, h));
  matrix16_sobel(&window, gx.get(), gy.get());
  matrix16_sobel(gx.get(), gxx.get(), gxy.get());
  matrix16_sobel(gy.get(), nullptr, gyy.get());
  const auto product = [](int16_t a, int16_t b) { return static_cast<uint16_t>(a * b); };
  return static_cast<int16_t>(
      static_cast<uint16_t>(product(gxx->rows[y][x], gyy->rows[y][x]) -
                            product(gxy->rows[y][x], gxy->rows[y][x])));
}

std::vector<std::pair<int, int>> positions(const qm_features& f) {
  std::vector<std::pair<int, int>> out;
  for (int k = 0; k < f.count; ++k) out.emplace_back(f.keypoints[k].x, f.keypoints[k].y);
  return out;
}

// A print frame of the generator: w x h bytes, the master centre moved by
// (dx, dy) image pixels.
std::vector<uint8_t> print_frame(const SimFingerprintImage& finger, int w, int h, double dx,
                                 double dy, uint64_t noise_seed) {
  SimFingerprintImage::ImpressionOptions o;
  o.dx = dx;
  o.dy = dy;
  o.elastic = 0.0;
  o.noise = 4.0;
  o.noiseSeed = noise_seed;
  return finger.impression(w, h, o);
}

TEST(QuickMatchOption, DefaultsAndAllocationFailure) {
  g3test::LeakCheck leaks;
  Option o(qm_alloc_option());
  ASSERT_NE(o, nullptr);
  const uint32_t expected[9] = {50, 16, 0, 0, 0, 7, 22, 120, 0};
  EXPECT_EQ(std::memcmp(o.get(), expected, sizeof expected), 0);
  KSFailAllocAfter(1);
  EXPECT_EQ(qm_alloc_option(), nullptr);
}

TEST(QuickMatchContrast, HistDiffOfAConstantImageIsZeroAtThatLevel) {
  for (int v : {0, 1, 128, 255}) {
    std::vector<uint8_t> image(24 * 10, static_cast<uint8_t>(v));
    int32_t upper = -1, lower = -1;
    EXPECT_EQ(hist_diff(image.data(), 24, 10, 16, &upper, &lower), 0) << v;
    EXPECT_EQ(upper, v);
    EXPECT_EQ(lower, v);
  }
}

// An image whose darkest and brightest sixteenths are at most the minimum
// contrast apart yields no keypoints, and the contrast byte holds the
// spread, whichever pre-filter runs.
TEST(QuickMatchContrast, LowContrastGivesNoKeypointsUnderBothPrefilters) {
  g3test::LeakCheck leaks;
  std::mt19937 rng(7);
  for (uint32_t prefilter : {0u, 1u}) {
    for (int spread : {0, 9, 16}) {
      SCOPED_TRACE("prefilter " + std::to_string(prefilter) + " spread " + std::to_string(spread));
      // Noise between two levels `spread` apart, one sixteenth at each.
      std::vector<uint8_t> image(64 * 48);
      std::uniform_int_distribution<int> level(0, spread);
      for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(100 + (i % 8 == 0 ? 0 : i % 8 == 1 ? spread : level(rng)));
      qm_features f{};
      f.count = 55;
      EXPECT_EQ(qm_extract(image.data(), 64, 48, &f, option_with(prefilter).get()), 0);
      EXPECT_EQ(f.count, 0);
      EXPECT_EQ(f.contrast, spread);
    }
  }
}

// A window of one grey level inside a high-contrast image: the stretch has
// no range to divide by, so the filtered values are kept as they are.
TEST(QuickMatchContrast, OneLevelWindowKeepsItsValues) {
  g3test::LeakCheck leaks;
  for (uint32_t prefilter : {0u, 1u}) {
    SCOPED_TRACE("prefilter " + std::to_string(prefilter));
    const int w = 40, h = 40;
    std::vector<uint8_t> image(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        image[y * w + x] = x >= 9 && x < 31 && y >= 9 && y < 31 ? 100 : (x + y) % 2 ? 0 : 255;
    Option o = option_with(prefilter);
    o->qm_write_back = 1;
    o->qm_quality_measure = 1;
    qm_features f{};
    EXPECT_EQ(qm_extract_partial(image.data(), w, h, 20, 20, &f, o.get()), 0);
    for (int y = 10; y < 30; ++y)
      for (int x = 10; x < 30; ++x) ASSERT_EQ(image[y * w + x], 100) << x << "," << y;
    EXPECT_EQ(f.contrast, prefilter == 0 ? 0 : 255);  // the blur reports the stretched range
  }
}

TEST(QuickMatchKeypoints, FlatAndNarrowWindowsGiveNone) {
  std::mt19937 rng(3);
  struct Case {
    int w, h;
    bool textured;
  } cases[] = {{40, 40, false}, {14, 60, true}, {60, 14, true}, {14, 14, true}};
  for (const Case& c : cases) {
    Matrix16 m(matrix16_create(c.w, c.h));
    std::uniform_int_distribution<int> value(0, 255);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) m->rows[y][x] = static_cast<int16_t>(c.textured ? value(rng) : 120);
    qm_features f{};
    EXPECT_EQ(qm_extract_feature_point(m.get(), &f, nullptr), 0) << c.w << "x" << c.h;
  }
}

// Maxima within 4 pixels in both directions are one keypoint, the stronger
// one, whichever the scan meets first; 5 pixels apart both stay.
TEST(QuickMatchKeypoints, NearMaximaKeepTheStrongerFarOnesBoth) {
  struct Case {
    std::vector<Blob> blobs;
    std::vector<std::pair<int, int>> kept;
  } cases[] = {
      {{{12, 12, 60}, {15, 12, 90}}, {{15, 12}}},  // stronger second: it replaces
      {{{12, 12, 90}, {15, 12, 60}}, {{12, 12}}},  // stronger first: the second is dropped
      {{{12, 12, 90}, {17, 12, 60}}, {{12, 12}, {17, 12}}},
      {{{12, 12, 60}, {12, 17, 90}}, {{12, 12}, {12, 17}}},
  };
  for (const Case& c : cases) {
    Matrix16 m = blob_window(30, 30, c.blobs);
    qm_features f{};
    EXPECT_EQ(qm_extract_feature_point(m.get(), &f, nullptr), static_cast<int>(c.kept.size()));
    EXPECT_EQ(positions(f), c.kept);
  }
}

// A keypoint is a determinant strictly above the response threshold and
// strictly above its eight neighbours: a bump peaking at D is found with a
// threshold of D - 1, not with D; a bump centred between two columns peaks
// on two equal pixels and gives none.
TEST(QuickMatchKeypoints, PeakMustExceedTheThresholdAndEveryNeighbour) {
  const Matrix16 centred = blob_window(30, 30, {{15, 15, 80}});
  const int16_t peak = determinant_at(*centred, 15, 15);
  ASSERT_GT(peak, 50);
  const Matrix16 between = blob_window(30, 30, {{15, 15, 80, 0.5}});
  ASSERT_EQ(determinant_at(*between, 15, 15), determinant_at(*between, 16, 15));
  ASSERT_GT(determinant_at(*between, 15, 15), 50);
  const struct {
    const char* name;
    const matrix16* window;
    int32_t threshold;
    std::vector<std::pair<int, int>> kept;
  } cases[] = {
      {"peak above the threshold", centred.get(), peak - 1, {{15, 15}}},
      {"peak at the threshold", centred.get(), peak, {}},
      {"two equal maxima side by side", between.get(), 50, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Option o(qm_alloc_option());
    o->qm_response_threshold = static_cast<uint32_t>(c.threshold);
    qm_features f{};
    EXPECT_EQ(qm_extract_feature_point(const_cast<matrix16*>(c.window), &f, o.get()),
              static_cast<int>(c.kept.size()));
    EXPECT_EQ(positions(f), c.kept);
  }
}

// The scan ends at the 100th keypoint: a stronger maximum further down the
// window is never looked at.
TEST(QuickMatchKeypoints, ScanStopsAtOneHundred) {
  std::vector<Blob> blobs;
  for (int y = 8; y <= 80; y += 6)
    for (int x = 8; x <= 80; x += 6) blobs.push_back({x, y, 50});
  blobs.back().amplitude = 120;
  Matrix16 m = blob_window(90, 90, blobs);
  qm_features f{};
  ASSERT_EQ(qm_extract_feature_point(m.get(), &f, nullptr), QM_MAX_KEYPOINTS);
  const auto kept = positions(f);
  // 13 blobs a row: the first 100 in raster order end at row 7, column 9.
  EXPECT_EQ(kept.front(), std::make_pair(8, 8));
  EXPECT_EQ(kept.back(), std::make_pair(8 + 6 * 8, 8 + 6 * 7));
}

TEST(QuickMatchKeypoints, DescriptorUsesOneHundredTwentySixBits) {
  const int32_t descending[27] = {26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                  12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};
  uint8_t bytes[16] = {};
  int32_t n = 0;
  qm_binary_comparison(descending, bytes, &n, 4);
  EXPECT_EQ(n, 18);
  qm_binary_comparison(descending, bytes, &n, 9);
  EXPECT_EQ(n, 126);
  for (int i = 0; i < 126; ++i) EXPECT_TRUE(bytes[i / 8] & (1 << (i % 8))) << i;
  EXPECT_EQ(bytes[15] & 0xC0, 0);
}

class QuickMatchPrint : public ::testing::Test {
 protected:
  static qm_features extract(std::vector<uint8_t> frame, int w, int h, uint32_t prefilter = 1) {
    qm_features f{};
    EXPECT_GE(qm_extract(frame.data(), w, h, &f, option_with(prefilter).get()), 0);
    return f;
  }
  SimFingerprintImage finger{11};
};

// Against itself every keypoint is at distance 0 from itself: the first
// candidate aligns at (0, 0) and each neighbour found adds 40. (Not every
// keypoint is found: a keypoint moved down by replacements ends the row-
// ordered neighbour search early for the ones after it.)
TEST_F(QuickMatchPrint, SelfMatchAlignsAtZero) {
  const qm_features f = extract(print_frame(finger, 96, 96, 0, 0, 1), 96, 96);
  ASSERT_GE(f.count, 10);
  qm_match_detail d{};
  const int32_t score = qm_match(&f, &f, &d, nullptr);
  EXPECT_EQ(d.dx, 0);
  EXPECT_EQ(d.dy, 0);
  EXPECT_GE(d.count, 3);
  EXPECT_EQ(score, 40 * d.count);
  for (int e = 0; e < d.count; ++e) {
    EXPECT_EQ(d.entries[e].first, d.entries[e].second);
    EXPECT_EQ(d.entries[e].distance, 0);
  }
}

// Nothing within the maximum distance: no alignment, an empty detail.
TEST_F(QuickMatchPrint, NoCloseDescriptorsGiveZero) {
  const qm_features a = extract(print_frame(finger, 96, 96, 0, 0, 1), 96, 96);
  ASSERT_GT(a.count, 0);
  struct Case {
    const char* name;
    void (*change)(qm_keypoint&);
  } cases[] = {
      {"inverted descriptors", [](qm_keypoint& k) { for (auto& b : k.descriptor) b = static_cast<uint8_t>(~b); }},
      {"opposite polarity", [](qm_keypoint& k) { k.polarity ^= 1; }},
  };
  for (const Case& c : cases) {
    qm_features b = a;
    for (int k = 0; k < b.count; ++k) c.change(b.keypoints[k]);
    qm_match_detail d{};
    d.count = d.dx = d.dy = 9;
    EXPECT_EQ(qm_match(&a, &b, &d, nullptr), 0) << c.name;
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.dx, 0);
    EXPECT_EQ(d.dy, 0);
  }
}

TEST_F(QuickMatchPrint, RecoversAKnownShiftWithinOnePixel) {
  struct Shift {
    int dx, dy;
  } shifts[] = {{0, 0}, {4, -3}, {-6, 2}, {1, 9}, {-3, -8}};
  const qm_features a = extract(print_frame(finger, 96, 96, 0, 0, 1), 96, 96);
  for (const Shift& s : shifts) {
    const qm_features b = extract(print_frame(finger, 96, 96, s.dx, s.dy, 2), 96, 96);
    qm_match_detail d{};
    EXPECT_GT(qm_match(&a, &b, &d, nullptr), 0) << s.dx << "," << s.dy;
    EXPECT_NEAR(d.dx, s.dx, 1) << s.dx << "," << s.dy;
    EXPECT_NEAR(d.dy, s.dy, 1) << s.dx << "," << s.dy;
  }
}

// Ridges give cells of one dominant orientation; noise does not.
TEST_F(QuickMatchPrint, OrientationConsistencyRanksRidgesAboveNoise) {
  Option o(qm_alloc_option());
  o->qm_hog_measure = 1;
  std::vector<uint8_t> ridges = print_frame(finger, 64, 64, 0, 0, 3);
  std::mt19937 rng(5);
  std::vector<uint8_t> noise(64 * 64);
  std::uniform_int_distribution<int> value(40, 220);
  for (auto& v : noise) v = static_cast<uint8_t>(value(rng));
  qm_features fr{}, fn{};
  ASSERT_GE(qm_extract(ridges.data(), 64, 64, &fr, o.get()), 0);
  ASSERT_GE(qm_extract(noise.data(), 64, 64, &fn, o.get()), 0);
  EXPECT_GT(fr.hog_quality, fn.hog_quality + 50) << int(fr.hog_quality) << " vs " << int(fn.hog_quality);
}

TEST(QuickMatchQuality, NoFigureWithoutRoomForACellOrWindow) {
  // A flat gradient field has no cell above the magnitude limit.
  Matrix16 flat(matrix16_create(30, 30));
  EXPECT_EQ(qty_by_hog(flat.get(), flat.get(), 30, 30), 0);
  // Too small for one 7 x 7 cell or one 5 x 5 window: no figure, no fault.
  std::mt19937 rng(9);
  Option o(qm_alloc_option());
  o->qm_hog_measure = 1;
  o->qm_quality_measure = 1;
  for (auto [w, h] : {std::pair{4, 30}, {30, 4}, {6, 30}}) {
    std::vector<uint8_t> image(static_cast<size_t>(w * h));
    for (auto& v : image) v = static_cast<uint8_t>(rng() % 256);
    qm_features f{};
    f.hog_quality = 77;
    const int32_t quality = qm_extract_perc(image.data(), w, h, &f, o.get());
    EXPECT_EQ(f.hog_quality, 0) << w << "x" << h;
    if (w < 5 || h < 5) {
      EXPECT_EQ(quality, 0) << w << "x" << h;
    }
  }
}

// Hand-made sets: the first candidate (distance 0) aligns three pairs, 120
// points; the second (distance 1) would align five. Decoy keypoints far
// away make the other keypoints ambiguous, so only those two are candidates.
TEST(QuickMatchSearch, StopsAtTheFirstAlignmentReachingTheStopScore) {
  std::mt19937 rng(21);
  auto descriptor = [&rng](qm_keypoint& k) {
    for (auto& b : k.descriptor) b = static_cast<uint8_t>(rng());
  };
  qm_features a{}, b{};
  auto add = [](qm_features& f, int x, int y) -> qm_keypoint& {
    qm_keypoint& k = f.keypoints[f.count++];
    k = qm_keypoint{static_cast<int16_t>(x), static_cast<int16_t>(y), 0, {}, 0};
    return k;
  };
  // Group one at offset (10, 0), group two at offset (30, 40).
  const struct {
    int x, y, ox, oy, distance;
    bool decoy;
  } points[] = {{10, 10, 10, 0, 0, false}, {20, 10, 10, 0, 0, true}, {10, 20, 10, 0, 0, true},
                {20, 20, 10, 0, 0, true},  {10, 50, 30, 40, 1, false}, {20, 50, 30, 40, 0, true},
                {10, 60, 30, 40, 0, true}, {20, 60, 30, 40, 0, true}, {30, 60, 30, 40, 0, true},
                {30, 50, 30, 40, 0, true}};
  std::vector<qm_keypoint> second;
  for (const auto& p : points) {
    qm_keypoint& k = add(a, p.x, p.y);
    descriptor(k);
    qm_keypoint partner = k;
    partner.x = static_cast<int16_t>(p.x + p.ox);
    partner.y = static_cast<int16_t>(p.y + p.oy);
    if (p.distance) partner.descriptor[0] ^= 1;
    second.push_back(partner);
    if (p.decoy) {  // one bit from the original, far from everything
      qm_keypoint decoy = k;
      decoy.descriptor[3] ^= 4;
      decoy.x = static_cast<int16_t>(200 + 20 * second.size());
      decoy.y = 300;
      second.push_back(decoy);
    }
  }
  std::stable_sort(second.begin(), second.end(), [](const qm_keypoint& l, const qm_keypoint& r) { return l.y < r.y; });
  for (const qm_keypoint& k : second) b.keypoints[b.count++] = k;

  Option o(qm_alloc_option());
  for (uint32_t stop : {120u, 1000u}) {
    o->qm_stop_score = stop;
    qm_match_detail d{};
    const int32_t score = qm_match(&a, &b, &d, o.get());
    if (stop == 120) {
      EXPECT_EQ(score, 120);
      EXPECT_EQ(d.dx, 10);
      EXPECT_EQ(d.dy, 0);
    } else {
      EXPECT_EQ(score, 200);
      EXPECT_EQ(d.dx, 30);
      EXPECT_EQ(d.dy, 40);
    }
    EXPECT_EQ(qm_match(&a, &b, &d, stop == 120 ? nullptr : o.get()), score);
  }
}

// One keypoint of A can be a candidate: its partner in B (same offset as
// the others' partners) and a decoy far away are at the distances given;
// the two other keypoints of A have a decoy one bit from them, so they
// never pass the gap test. A candidate needs a best distance below 22 and a
// gap of at least 7 to the second best; it then aligns the other two pairs
// (80 points), otherwise nothing matches.
TEST(QuickMatchSearch, CandidateNeedsABestBelowTheMaximumAndAGapOfSeven) {
  const struct {
    int partner, decoy;
    int32_t score;
  } cases[] = {{0, 7, 80}, {0, 6, 0}, {21, 28, 80}, {22, 29, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "distances " << c.partner << " and " << c.decoy);
    std::mt19937 rng(33);
    qm_features a{}, b{};
    std::vector<qm_keypoint> second;
    // Flips the first `bits` descriptor bits of a copy of k.
    const auto away = [](qm_keypoint k, int bits, int x, int y) {
      for (int i = 0; i < bits; ++i) k.descriptor[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
      k.x = static_cast<int16_t>(x);
      k.y = static_cast<int16_t>(y);
      return k;
    };
    const struct {
      int x, y, partner, decoy;
    } points[] = {{10, 10, c.partner, c.decoy}, {20, 10, 0, 1}, {10, 20, 0, 1}};
    for (const auto& p : points) {
      qm_keypoint& k = a.keypoints[a.count++];
      k = qm_keypoint{static_cast<int16_t>(p.x), static_cast<int16_t>(p.y), 0, {}, 0};
      for (auto& byte : k.descriptor) byte = static_cast<uint8_t>(rng());
      second.push_back(away(k, p.partner, p.x + 5, p.y + 3));
      second.push_back(away(k, p.decoy, 200 + 20 * a.count, 300));
    }
    std::stable_sort(second.begin(), second.end(),
                     [](const qm_keypoint& l, const qm_keypoint& r) { return l.y < r.y; });
    for (const qm_keypoint& k : second) b.keypoints[b.count++] = k;
    qm_match_detail d{};
    EXPECT_EQ(qm_match(&a, &b, &d, nullptr), c.score);
    if (c.score > 0) {
      EXPECT_EQ(d.dx, 5);
      EXPECT_EQ(d.dy, 3);
    }
  }
}

TEST(QuickMatchExtract, AllocationFailuresReportAndLeakNothing) {
  SimFingerprintImage finger(4);
  const std::vector<uint8_t> frame = print_frame(finger, 48, 48, 0, 0, 1);
  for (uint32_t prefilter : {0u, 1u}) {
    Option o = option_with(prefilter);
    qm_features reference{};
    const int32_t expected = [&] {
      std::vector<uint8_t> copy = frame;
      return qm_extract(copy.data(), 48, 48, &reference, o.get());
    }();
    ASSERT_GT(expected, 0);
    g3test::for_each_alloc_failure(
        [&] {
          std::vector<uint8_t> copy = frame;
          qm_features f{};
          const int32_t got = qm_extract(copy.data(), 48, 48, &f, o.get());
          // Without an integral image the keypoints stay, undescribed.
          EXPECT_TRUE(got == -1 || got == expected) << got;
        },
        [](uint64_t) {});
  }
}

}  // namespace
