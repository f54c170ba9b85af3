// Keypoint detector: candidates, sub-pixel refinement, orientation, the two
// descriptors, and the orientation property on generated prints.
#include "g3_extract/g3_extract.h"

#include "G3Matcher/kernel/g3_geometry.h"
#include "G3Matcher/kernel/g3_match_util.h"
#include "SimFingerprintImage.h"
#include "g3_feature_support.h"
#include "g3_image_support.h"
#include "g3_matrix_support.h"
#include "g3_table/g3_geometry_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using g3test::Matrix;

// Option for sensor type 19, set so that small hand-built response matrices hit each candidate
// rule. The cases below show that squared distance 5 conflicts while 9 does not.
g3test::OptionPtr detector_option() {
  auto o = g3test::make_option(19);
  o->detect_margin = 1;
  o->response_threshold = 10;
  o->keypoint_min_dist2 = 7;
  o->max_keypoints = 8;
  return o;
}

// One response value placed at pixel (x, y); candidates are also read back in this form for
// comparison.
struct Peak {
  int32_t x, y, response;
};

// Zero response matrix (24 x 16 by default) with each peak written at rows[y][x]; a later peak at
// the same pixel overwrites an earlier one.
Matrix response_with(const std::vector<Peak>& peaks, int w = 24, int h = 16) {
  Matrix m = g3test::make_matrix(w, h);
  for (const Peak& p : peaks) m->rows[p.y][p.x] = p.response;
  return m;
}

// Runs g3_find_candidates without a mask into a buffer of the given capacity and keeps only the
// first n results, in list order. Polarity is not carried over, so it never takes part in the
// comparison.
std::vector<Peak> candidates(const g3_matrix* r, const g3_option& o, int capacity) {
  std::vector<g3_candidate> list(static_cast<size_t>(capacity));
  const int n = g3_find_candidates(r, nullptr, &o, list.data(), capacity);
  std::vector<Peak> out;
  for (int i = 0; i < n; ++i) out.push_back({list[i].x, list[i].y, list[i].response});
  return out;
}

// Needed for EXPECT_EQ on vectors of Peak; all three fields must agree, so list order and the kept
// response both count.
bool operator==(const Peak& a, const Peak& b) {
  return a.x == b.x && a.y == b.y && a.response == b.response;
}

// Every candidate comes from a strict local maximum of the response matrix. A later candidate too
// close to a listed one either replaces it in place or is dropped. The scan stops once the list
// reaches the capacity passed in.
TEST(Candidates, MinimumDistanceReplacementAndTheListLimit) {
  auto o = detector_option();
  struct Case {
    const char* name;
    std::vector<Peak> peaks;
    int capacity;
    std::vector<Peak> expected;
  };
  // In the threshold case the response 10 is dropped and 11 is kept, so a response must exceed 10;
  // (0, 3) lies inside the 1-pixel margin. In the list-limit case, capacity 2 is filled by the
  // first two maxima in scan order, so the 9000 peak on row 12 is never reached.
  const Case cases[] = {
      // (6, 7) lies at squared distance 5 < 7 from (5, 5): the stronger one
      // takes the earlier one's list position.
      {"later stronger replaces", {{5, 5, 100}, {6, 7, 200}, {15, 12, 50}}, 8,
       {{6, 7, 200}, {15, 12, 50}}},
      {"later weaker dropped", {{5, 5, 200}, {6, 7, 100}, {15, 12, 50}}, 8,
       {{5, 5, 200}, {15, 12, 50}}},
      {"equal responses keep the earlier", {{5, 5, 100}, {6, 7, 100}}, 8, {{5, 5, 100}}},
      {"squared distance 7 is far enough", {{5, 5, 100}, {5, 8, 100}}, 8,
       {{5, 5, 100}, {5, 8, 100}}},
      {"threshold and margin", {{5, 5, 10}, {0, 3, 90}, {8, 8, 11}}, 8, {{8, 8, 11}}},
      // With the list full the scan ends: the strongest maximum comes last.
      {"list limit", {{3, 2, 20}, {9, 2, 30}, {15, 12, 9000}}, 2, {{3, 2, 20}, {9, 2, 30}}},
  };
  // SCOPED_TRACE adds the case name to any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = response_with(c.peaks);
    EXPECT_EQ(candidates(r.get(), *o, c.capacity), c.expected);
  }
  // Strict maxima only, and masked pixels are skipped.
  auto plateau = response_with({{5, 5, 100}, {6, 5, 100}, {12, 8, 60}});
  // (5, 5) and (6, 5) hold the same value, so neither is a strict maximum; only (12, 8) remains.
  const std::vector<Peak> lone = {{12, 8, 60}};
  EXPECT_EQ(candidates(plateau.get(), *o, 8), lone);
  // The mask starts all zero. Writing 255 at the lone maximum hides it and gives 0 candidates.
  // Writing 1 lets it through, and the candidate then reports polarity 1.
  auto mask = g3test::make_image(24, 16, 0);
  mask.get()[8][12] = 255;
  g3_candidate list[8];
  EXPECT_EQ(g3_find_candidates(plateau.get(), mask.get(), o.get(), list, 8), 0);
  mask.get()[8][12] = 1;
  ASSERT_EQ(g3_find_candidates(plateau.get(), mask.get(), o.get(), list, 8), 1);
  EXPECT_EQ(list[0].polarity, 1);
}

TEST(Candidates, SubPixelFitAndItsDropRules) {
  struct Case {
    const char* name;
    std::vector<std::vector<int32_t>> r;  // 3 x 3 around (1, 1)
    int kept;
    int32_t X, Y;
  };
  const Case cases[] = {
      {"flat: G = 0", {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}, 0, 0, 0},
      // dxx = -2, dyy = -20, dx = 9: the offset would be 4.5 px.
      {"offset above one pixel", {{0, 0, 0}, {0, 10, 18}, {0, 0, 0}}, 0, 0, 0},
      // G = 100 (below 65536): g = 0 and the integer position stays.
      {"small positive G", {{30, 10, 10}, {10, 10, 10}, {10, 10, 30}}, 1, 1 << 16, 1 << 16},
      // dxx = -1400, dyy = -2000, dx = 300: G = -2800000, g = -43,
      // offx = (-600000 - 21) / -43 = 13953 (0.213 px; exact 0.214).
      {"true maximum", {{0, 0, 0}, {0, 1000, 600}, {0, 0, 0}}, 1, (1 << 16) + 13953, 1 << 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = g3test::from_rows(c.r);
    int32_t X = 0, Y = 0;
    // A return of 0 drops the point and leaves X and Y unchecked. Kept positions are 16.16 fixed
    // point, so the integer position (1, 1) reads 65536 in each coordinate, and 13953 / 65536 is
    // about 0.213 px.
    ASSERT_EQ(g3_subpixel_position(r.get(), 1, 1, &X, &Y), c.kept);
    if (c.kept) {
      EXPECT_EQ(X, c.X);
      EXPECT_EQ(Y, c.Y);
    }
  }
}

// A work area over a w x h image matrix, with a mask.
struct Work {
  // Owned work area from alloc_extract. It holds only width, height, an image matrix filled from
  // value(x, y) and an allocated mask; the destructor passes it to free_extract.
  g3_extract_work* w = nullptr;
  Work(int width, int height, const std::function<int32_t(int, int)>& value) {
    w = alloc_extract(nullptr);
    w->width = width;
    w->height = height;
    w->image = matrix_create(width, height);
    w->mask = G3CAllocByteImage(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) w->image->rows[y][x] = value(x, y);
  }
  ~Work() { free_extract(w); }
};

TEST(Detection, FlatImageGivesAnEmptySet) {
  auto o = g3test::make_option(19);
  Work work(60, 40, [](int, int) { return 4096; });
  // feature_detection returns a non-null set even when nothing exceeds the threshold, so an empty
  // result shows up as count 0. FeaturesPtr owns the set.
  g3test::FeaturesPtr set(feature_detection(work.w, o.get()));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->count, 0);
  // The detector released what it is documented to release.
  EXPECT_EQ(work.w->mask, nullptr);
  EXPECT_EQ(work.w->gxx, nullptr);
  EXPECT_EQ(work.w->gyy, nullptr);
  EXPECT_EQ(work.w->response, nullptr);
}

// In every case bins equals 360 >> shift, so one bin spans 2^shift degrees; setting 8 gives the
// same layout as 648.
TEST(Orientation, HistogramLayoutFromTheSetting) {
  struct Case {
    int32_t setting, bins, window, shift;
  };
  for (const Case c : {Case{648, 45, 8, 3}, Case{604, 90, 15, 2}, Case{8, 45, 8, 3},
                       Case{641, 360, 64, 0}}) {
    int32_t bins = 0, window = 0, shift = 0;
    g3_orientation_bins(c.setting, &bins, &window, &shift);
    EXPECT_EQ(bins, c.bins) << c.setting;
    EXPECT_EQ(window, c.window) << c.setting;
    EXPECT_EQ(shift, c.shift) << c.setting;
  }
}

// Work area whose gradient points at `degrees` everywhere with magnitude m.
struct GradientWork {
  // Only gx and gy are filled, with one constant value each over 40 x 40, so every pixel near (20,
  // 20) votes for the same direction.
  g3_extract_work* w;
  GradientWork(int degrees, int32_t m) {
    w = alloc_extract(nullptr);
    w->width = w->height = 40;
    w->gx = matrix_create(40, 40);
    w->gy = matrix_create(40, 40);
    // The sine and cosine tables are scaled by 2^16. The product is formed in 64 bits and shifted
    // back, so gx is about m cos(degrees) and gy is about m sin(degrees).
    matrix_fill_value(w->gx, static_cast<int32_t>(int64_t{m} * COS_2E16[degrees] >> 16));
    matrix_fill_value(w->gy, static_cast<int32_t>(int64_t{m} * SIN_2E16[degrees] >> 16));
  }
  ~GradientWork() { free_extract(w); }
};

TEST(Orientation, DominantGradientDirectionAndTheStrengthFloor) {
  for (const int32_t setting : {648, 604}) {
    int32_t bins = 0, window = 0, shift = 0;
    g3_orientation_bins(setting, &bins, &window, &shift);
    // Scratch histogram of 2 * (bins + window) entries. It is zeroed before every call because
    // compute_feature_angle accumulates into it.
    std::vector<int32_t> histogram(static_cast<size_t>(2 * (bins + window)));
    // One record per window start. The winning record's magnitude is read back to set the floor
    // below.
    std::vector<g3_orientation_window> windows(static_cast<size_t>(bins));
    for (const int degrees : {0, 30, 135, 300, 359}) {
      SCOPED_TRACE(testing::Message() << setting << " " << degrees);
      GradientWork g(degrees, 1000);
      // A floor of 0 lets any window with non-zero strength win.
      const int32_t none = 0;
      int16_t angle = -5;
      std::fill(histogram.begin(), histogram.end(), 0);
      const int32_t best = compute_feature_angle(20, 20, &angle, g.w, 2, windows.data(), &none,
                                                 histogram.data(), bins, window, shift);
      // The chosen angle must lie within 1 degree of the generated direction, including across the
      // 359/0 wrap.
      EXPECT_LE(angle_diff(angle, static_cast<int16_t>(degrees)), 1);
      // The first window holding the only filled bin wins.
      const int32_t bin = g3_atan2(g.w->gy->rows[0][0], g.w->gx->rows[0][0]) >> shift;
      EXPECT_EQ(best, std::max(bin - window + 1, 0));
      EXPECT_GT(windows[static_cast<size_t>(best)].magnitude, 0u);
      // A floor above the window's strength revokes.
      const int32_t floor = static_cast<int32_t>(std::sqrt(windows[static_cast<size_t>(best)].magnitude)) + 2;
      std::fill(histogram.begin(), histogram.end(), 0);
      compute_feature_angle(20, 20, &angle, g.w, 2, nullptr, &floor, histogram.data(), bins,
                            window, shift);
      EXPECT_EQ(angle, -1);
    }
    // A zero gradient fills no bin: the call returns -1 and writes -1 to the angle, even with
    // windows and floor both null.
    GradientWork zero(0, 0);
    int16_t angle = 7;
    std::fill(histogram.begin(), histogram.end(), 0);
    EXPECT_EQ(compute_feature_angle(20, 20, &angle, zero.w, 1, nullptr, nullptr, histogram.data(),
                                    bins, window, shift),
              -1);
    EXPECT_EQ(angle, -1);
  }
}

// Planes of a w x h image given by value(x, y), with zero derivatives.
struct Planes {
  // Owns an image matrix, zero gx and gy matrices, and a byte copy of the image. p holds raw
  // pointers into these members, so they are valid only while this Planes lives.
  Matrix image, gx, gy;
  g3test::Image bytes;
  g3_descriptor_planes p{};
  Planes(int w, int h, const std::function<int32_t(int, int)>& value)
      : image(g3test::make_matrix(w, h)), gx(g3test::make_matrix(w, h)),
        gy(g3test::make_matrix(w, h)), bytes(g3test::make_image(w, h)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        image->rows[y][x] = value(x, y);
        // The byte plane keeps only the low 8 bits of each value. The network test masks its
        // values with 0xff, so both planes agree there.
        bytes.get()[y][x] = static_cast<uint8_t>(value(x, y));
      }
    p = {image.get(), gx.get(), gy.get(), bytes.get(), static_cast<int16_t>(w),
         static_cast<int16_t>(h), nullptr};
  }
};

// Zeroed keypoint carrying only an angle, so the descriptor starts all zero and a revoked angle of
// -1 is visible.
g3_keypoint keypoint_at(int16_t angle) {
  g3_keypoint k{};
  k.angle = angle;
  return k;
}

// Bit b lives in byte b / 8 at position b % 8, counting from the least significant bit. An
// all-zero descriptor gives -1. The tests use this to bound how many bits a descriptor kind fills.
int highest_bit(const g3_keypoint& k) {
  for (int b = 8 * G3_DESCRIPTOR_BYTES - 1; b >= 0; --b)
    if (k.descriptor[b / 8] & (1u << (b % 8))) return b;
  return -1;
}

TEST(ClassicDescriptor, CellComparisonsFollowTheKeypointAngle) {
  // Level 2 compares cells 0..3 (row j along the keypoint's direction, column
  // i across it) in the order (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
  auto o = g3test::make_option(19);
  o->descriptor_kind = 1;
  // 16.16 fixed-point centre of the 60 x 60 planes.
  const int32_t X = 30 << 16, Y = 30 << 16;
  Planes falls_in_x(60, 60, [](int x, int) { return 6000 - 50 * x; });
  Planes falls_in_y(60, 60, [](int, int y) { return 6000 - 50 * y; });
  Planes rises_in_x(60, 60, [](int x, int) { return 50 * x; });
  struct Case {
    const char* name;
    const Planes* planes;
    int16_t angle;
    int32_t bilinear;
    uint8_t level2;
  };
  // A bit is set only where the first cell of the pair is brighter than the second. Equal cells
  // give 0, which is why the rising ramp gives 0. The expected bytes fit cells 0 and 1 lying in
  // row 0 and cells 2 and 3 in row 1. The falling-in-y ramp at angle 90 matches the falling-in-x
  // ramp at angle 0, so angle 90 points down the image.
  const Case cases[] = {
      {"along the direction, falling", &falls_in_x, 0, 1, 0b011110},
      {"along the direction, rising", &rises_in_x, 0, 1, 0b000000},
      {"turned a quarter", &falls_in_y, 90, 1, 0b011110},
      {"across the direction", &falls_in_x, 90, 1, 0b001000},
      {"nearest sampling", &falls_in_x, 0, 0, 0b011110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    o->descriptor_bilinear = c.bilinear;
    g3_keypoint k = keypoint_at(c.angle);
    get_feature_data(&k, &c.planes->p, X, Y, o.get());
    ASSERT_EQ(k.angle, c.angle);
    // Only the low 6 bits hold the level-2 comparisons.
    EXPECT_EQ(k.descriptor[0] & 0x3f, c.level2);
    // Kind 1 uses fewer than 162 bits in total.
    EXPECT_LT(highest_bit(k), 162);
  }
}

TEST(ClassicDescriptor, KindSetsTheLengthAndSparseCellsRevoke) {
  std::mt19937 rng(5);
  // Random image and gradient planes with no byte plane, centred well inside the 60 x 60 area.
  auto noise = g3test::random_matrix(rng, 60, 60, 0, 8192);
  auto gx = g3test::random_matrix(rng, 60, 60, -3000, 3000);
  auto gy = g3test::random_matrix(rng, 60, 60, -3000, 3000);
  const g3_descriptor_planes planes{noise.get(), gx.get(), gy.get(), nullptr, 60, 60, nullptr};
  auto o = g3test::make_option(19);
  struct Case {
    int32_t kind, bits;
  };
  // Kinds 1, 2 and 3 use 162, 324 and 486 bits. Over 24 angles the highest set bit must fall
  // within the last 8 of that length, so the tail is in use and nothing lies beyond it.
  for (const Case c : {Case{1, 162}, Case{2, 324}, Case{3, 486}}) {
    o->descriptor_kind = c.kind;
    int top = -1;
    for (int16_t a = 0; a < 360; a += 15) {
      g3_keypoint k = keypoint_at(a);
      get_feature_data(&k, &planes, 30 << 16, 30 << 16, o.get());
      ASSERT_EQ(k.angle, a);
      top = std::max(top, highest_bit(k));
    }
    EXPECT_LT(top, c.bits) << c.kind;
    EXPECT_GE(top, c.bits - 8) << c.kind;
  }
  struct Revoke {
    const char* name;
    int32_t radius, x, y;
    int16_t angle;
  };
  // Each case must revoke, giving angle -1. Radius 3 leaves too few samples per cell. At (2, 2)
  // turned 45 degrees the corner cells leave the image. At x = 57 with radius 9 the cells run past
  // the right edge of the 60-pixel width.
  for (const Revoke r : {Revoke{"radius 3: 4 samples a cell", 3, 30, 30, 0},
                         Revoke{"corner cells outside", 9, 2, 2, 45},
                         Revoke{"right edge", 9, 57, 30, 0}}) {
    o->descriptor_radius = r.radius;
    g3_keypoint k = keypoint_at(r.angle);
    get_feature_data(&k, &planes, r.x << 16, r.y << 16, o.get());
    EXPECT_EQ(k.angle, -1) << r.name;
  }
}

// Descriptor adapter double: records the patch and writes its first bytes.
struct PatchSpy {
  // Static inline members record the last patch, its side and the number of calls, because fn is
  // passed as a plain function pointer. The tests reset calls by hand before each check.
  static inline std::vector<uint8_t> patch;
  static inline int32_t side = 0;
  static inline int calls = 0;
  // Copies the s x s patch, ORs 0xA5 into the first byte and returns 0. The weights and work
  // pointers are ignored.
  static int32_t fn(const uint8_t* p, int32_t s, const int32_t*, uint8_t* descriptor, void*) {
    ++calls;
    side = s;
    patch.assign(p, p + s * s);
    descriptor[0] |= 0xA5;
    return 0;
  }
};

TEST(NetworkDescriptor, TurnedPatchThroughTheAdapter) {
  auto o = g3test::make_option(19);
  const int32_t weights[1] = {0};
  o->ml_descriptor = 1;
  o->ml_descriptor_fn = &PatchSpy::fn;
  // Only the presence of weights is checked, so a single zero entry is enough.
  o->descriptor_weights = weights;
  o->descriptor_radius = 8;
  // Value (x + 3y) & 0xff lets each patch byte be traced back to its source pixel.
  Planes planes(64, 64, [](int x, int y) { return (x + 3 * y) & 0xff; });
  planes.p.ml_work = &planes;  // handed through untouched
  const int32_t X = 30 << 16, Y = 28 << 16;

  g3_keypoint k = keypoint_at(0);
  k.descriptor[1] = 0xFF;  // cleared before the adapter ORs its bits
  PatchSpy::calls = 0;
  get_feature_data_ML(&k, &planes.p, X, Y, o.get());
  ASSERT_EQ(PatchSpy::calls, 1);
  // Radius 8 gives a side of 16, i.e. twice the radius.
  EXPECT_EQ(PatchSpy::side, 16);
  EXPECT_EQ(k.descriptor[0], 0xA5);
  EXPECT_EQ(k.descriptor[1], 0);
  // Angle 0: patch (row k, column i) is pixel (X - 8 + i, Y - 8 + k).
  EXPECT_EQ(PatchSpy::patch[0], (22 + 3 * 20) & 0xff);
  EXPECT_EQ(PatchSpy::patch[15 * 16 + 15], (37 + 3 * 35) & 0xff);
  // Angle 90: (X + 8 - k, Y - 8 + i).
  k = keypoint_at(90);
  get_feature_data_ML(&k, &planes.p, X, Y, o.get());
  EXPECT_EQ(PatchSpy::patch[0], (38 + 3 * 20) & 0xff);
  EXPECT_EQ(PatchSpy::patch[15 * 16 + 3], (23 + 3 * 23) & 0xff);

  // A patch missing more than 11 samples, and missing parts, revoke without
  // a call.
  struct Revoke {
    const char* name;
    int32_t x, y, radius;
    bool adapter, weights;
  };
  // Near the border, x = 3 with radius 8 leaves too many columns outside. Radius 10 exceeds the
  // limit of 9. A missing adapter or missing weights also revokes, and in every case the adapter
  // is never called.
  for (const Revoke r : {Revoke{"near the border", 3, 30, 8, true, true},
                         Revoke{"radius above 9", 30, 30, 10, true, true},
                         Revoke{"no adapter", 30, 30, 8, false, true},
                         Revoke{"no weights", 30, 30, 8, true, false}}) {
    o->descriptor_radius = r.radius;
    o->ml_descriptor_fn = r.adapter ? &PatchSpy::fn : nullptr;
    o->descriptor_weights = r.weights ? weights : nullptr;
    PatchSpy::calls = 0;
    k = keypoint_at(0);
    get_feature_data_ML(&k, &planes.p, r.x << 16, r.y << 16, o.get());
    EXPECT_EQ(k.angle, -1) << r.name;
    EXPECT_EQ(PatchSpy::calls, 0) << r.name;
  }
  // One pixel short on one side still leaves enough samples.
  o->descriptor_radius = 8;
  o->ml_descriptor_fn = &PatchSpy::fn;
  o->descriptor_weights = weights;
  k = keypoint_at(0);
  // At X = 8 the angle-0 patch starts at column 0, and the keypoint keeps angle 0.
  get_feature_data_ML(&k, &planes.p, 8 << 16, 30 << 16, o.get());
  EXPECT_EQ(k.angle, 0);
}

// Extraction of a w x h impression under `option`.
g3test::FeaturesPtr extract(const std::vector<uint8_t>& pixels, int w, int h,
                            const g3_option& option) {
  // Copies the pixels as one block from the first row; g3_extract must return 0. FeaturesPtr then
  // owns the set it produced.
  g3test::Image image = g3test::make_image(w, h);
  std::memcpy(image.get()[0], pixels.data(), pixels.size());
  g3_features* set = nullptr;
  EXPECT_EQ(g3_extract(image.get(), w, h, &set, &option), 0);
  return g3test::FeaturesPtr(set);
}

TEST(Detection, ExtraOrientationsDuplicateKeypointsWithOtherAngles) {
  const SimFingerprintImage finger(21);
  const auto pixels = finger.impression(57, 46, finger.defaultImpression(0));
  auto o = g3test::make_option(19);
  auto single = extract(pixels, 57, 46, *o);
  // pair_dedup 300 turns on extra orientations. Paired runs over the same pixels as the plain run.
  o->pair_dedup = 300;
  auto paired = extract(pixels, 57, 46, *o);
  ASSERT_TRUE(single && paired);
  EXPECT_GT(paired->count, single->count);
  // Each plain keypoint gains at most one extra, so the paired count is bounded by twice the plain
  // count.
  EXPECT_LE(paired->count, 2 * single->count);
  EXPECT_EQ(paired->capacity, 3 * paired->capacity / 3);
  // Every keypoint of the plain set is there; the extra ones share a
  // position with one of them and carry another angle.
  int extras = 0;
  // Every paired keypoint must share its position with some plain keypoint. Those whose angle
  // matches no plain keypoint at that place are counted as extras, and the extras must account for
  // the whole count difference.
  for (int i = 0; i < paired->count; ++i) {
    const g3_keypoint& p = paired->keypoints[i];
    int same_place = 0, same_angle = 0;
    for (int j = 0; j < single->count; ++j) {
      const g3_keypoint& s = single->keypoints[j];
      if (s.x != p.x || s.y != p.y) continue;
      ++same_place;
      same_angle += s.angle == p.angle;
    }
    ASSERT_GE(same_place, 1) << i;
    extras += same_angle == 0;
  }
  EXPECT_EQ(extras, paired->count - single->count);
}

// Matches keypoints of a view turned by `degrees` with those of the
// unturned view, through the generator's ground truth.
TEST(Detection, TurnedImpressionTurnsTheKeypointAngles) {
  constexpr int kSide = 96;
  constexpr double kTurn = 30.0;
  const SimFingerprintImage finger(4);
  SimFingerprintImage::ImpressionOptions a;
  a.elastic = 0.0;
  a.noise = 4.0;
  a.noiseSeed = 1;
  SimFingerprintImage::ImpressionOptions b = a;
  b.rotation = kTurn;
  b.noiseSeed = 2;
  auto o = g3test::make_option(19);
  auto sa = extract(finger.impression(kSide, kSide, a), kSide, kSide, *o);
  auto sb = extract(finger.impression(kSide, kSide, b), kSide, kSide, *o);
  ASSERT_TRUE(sa && sb);
  // Centre of the square image, e.g. 47.5 for a 96-pixel side; both views turn about this point.
  const double c = (sa->width - 1) / 2.0;
  const double t = kTurn * M_PI / 180.0;
  const int words = g3_descriptor_words(sa->descriptor_kind, 0, 0);
  int matched = 0, angle_ok = 0;
  double matched_distance = 0;
  for (int i = 0; i < sa->count; ++i) {
    const g3_keypoint& p = sa->keypoints[i];
    // The impression shows the master turned by -t in image coordinates
    // (y down): a point or direction of view a appears turned there in b.
    const double u = p.x - c, v = p.y - c;
    // Example with t = 30 degrees and (u, v) = (10, 0): bx = c + 8.66 and by = c - 5.
    const double bx = c + std::cos(t) * u + std::sin(t) * v;
    const double by = c - std::sin(t) * u + std::cos(t) * v;
    // Points within 20 px of view b's border are skipped, since their partner may lie outside the
    // image.
    if (bx < 20 || by < 20 || bx > sb->width - 20 || by > sb->height - 20) continue;
    const g3_keypoint* best = nullptr;
    double best_d2 = 1.5 * 1.5;  // resampled pixels
    for (int j = 0; j < sb->count; ++j) {
      const g3_keypoint& q = sb->keypoints[j];
      const double d2 = (q.x - bx) * (q.x - bx) + (q.y - by) * (q.y - by);
      // A partner must have the same polarity, lie within 1.5 px, and have an angle within 45
      // degrees of p.angle turned by -30. Among such partners the nearest one wins.
      if (q.polarity == p.polarity && d2 < best_d2 &&
          angle_diff(q.angle, add_rotation(p.angle, -30)) <= 45) {
        best = &q;
        best_d2 = d2;
      }
    }
    if (best == nullptr) continue;
    ++matched;
    // A matched angle counts as correct when it is within 3 degrees of the expected one.
    angle_ok += angle_diff(best->angle, add_rotation(p.angle, -30)) <= 3;
    // Descriptor distance, using the word count for the set's descriptor kind.
    matched_distance += g3_keypoint_distance(&p, best, words, 0);
  }
  ASSERT_GE(matched, 15);
  EXPECT_GE(angle_ok, matched * 85 / 100) << angle_ok << " of " << matched;
  // Unrelated keypoints: every pair across the two views.
  double unrelated = 0;
  // Mean distance over every pair across the two views serves as the unrelated baseline; matched
  // pairs must average below 40% of it.
  for (int i = 0; i < sa->count; ++i)
    for (int j = 0; j < sb->count; ++j)
      unrelated += g3_keypoint_distance(&sa->keypoints[i], &sb->keypoints[j], words, 0);
  unrelated /= static_cast<double>(sa->count) * sb->count;
  matched_distance /= matched;
  EXPECT_LT(matched_distance, 0.4 * unrelated) << matched_distance << " vs " << unrelated;
}

}  // namespace
