// Image-type classification: the combiner, the argmax rule, the default
// thresholds, the five-class residual network's weight walk, dense-layer
// order and residual additions, the network classifiers' guards, and the
// rule-based classifier's failures and mask.
#include "ImageTypeTestSupport.h"
#include "SimFingerprintImage.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

using namespace idtest;

TEST(ImageTypeRules, Combine) {
  struct Case {
    int32_t E, W, s, S, V, P, L;
    bool is_120x25;
    int32_t type;
  };
  const Case cases[] = {
      // 120 x 25 with E = 5: coverage of at least 3L/4 continues as E = 0.
      {5, 0, 0, 50, 3, 33, 45, true, 3},
      {5, 0, 0, 50, 4, 33, 45, true, 4},
      {5, 2, 0, 50, 3, 33, 45, true, 2},   // as E = 0, water wins whatever the score
      {5, 0, 0, 50, 3, 32, 45, true, 5},
      {5, 2, 50, 50, 3, 32, 45, true, 2},  // S <= s
      {5, 2, 49, 50, 3, 32, 45, true, 5},
      {5, 0, 0, 50, 3, 34, 46, true, 3},   // 3 x 46 / 4 = 34
      {5, 0, 0, 50, 3, 33, 46, true, 5},
      {1, 0, 0, 50, 3, 100, 45, true, 1},  // the rule is for E = 5 only
      // Other images, E = 1 or 5.
      {1, 0, 0, 90, 3, 100, 45, false, 1},
      {1, 2, 90, 90, 3, 100, 45, false, 2},
      {1, 2, 89, 90, 3, 100, 45, false, 1},
      {5, 0, 0, 50, 3, 100, 45, false, 5},
      {5, 2, 60, 50, 3, 100, 45, false, 2},
      {5, 2, 40, 50, 4, 100, 45, false, 5},
      // E = 0.
      {0, 2, 0, 30, 3, 100, 45, false, 2},
      {0, 0, 0, 30, 3, 100, 45, false, 3},
      {0, 0, 0, 30, 4, 20, 45, false, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(idtype::combine(c.E, c.W, c.s, c.S, c.V, c.P, c.L, c.is_120x25), c.type)
        << "E " << c.E << " W " << c.W << " s " << c.s << " S " << c.S << " P " << c.P << " L " << c.L
        << (c.is_120x25 ? " 120x25" : "");
}

TEST(ImageTypeRules, ArgmaxAndDefaults) {
  struct Case {
    std::array<int32_t, 5> scores;
    int32_t index;
  };
  for (const Case& c : {Case{{-3, -1, 0, -2, -5}, -1}, Case{{7, 7, 2, 0, 1}, 0}, Case{{0, 4, 9, 9, 1}, 2},
                        Case{{0, 0, 0, 0, 1}, 4}})
    EXPECT_EQ(idtype::argmax(c.scores.data(), 5), c.index);

  struct Sensor {
    int32_t type, empty;
  };
  for (const Sensor s : {Sensor{19, 95}, Sensor{20, 91}, Sensor{21, 85}}) {
    IDImageTypeInput in{};
    IDImageType_sensordefault(&in, s.type);
    EXPECT_EQ((std::array{in.empty_threshold, in.low_threshold, in.water_threshold, in.partial_threshold}),
              (std::array{s.empty, 45, 50, 50}))
        << s.type;
  }
  int32_t palm = 0;
  IDImageType_sensorpalmdefault(&palm);
  EXPECT_EQ(palm, 50);
}

// Offsets of the five-class network's layers in its 128,061-word table.
constexpr int32_t kConv2 = 40, kConv3 = 336, kConv4 = 920, kConv5 = 2088, kDense1 = 4408, kDense2 = 127416;
constexpr int32_t kCentre = 4;

int32_t tap(int32_t layer, int32_t in, int32_t out, int32_t channel) { return layer + (out * in + channel) * 9 + kCentre; }

TEST(FiveClassNetwork, WeightWalkDenseOrderAndResidualAdditions) {
  static_assert(40 + 296 + 584 + 1168 + 2320 + 123008 + 645 == ID_FIVE_CLASSES_528_WORDS);
  // A value V at input pixel (40, 16) reaches pooled channel 3 at cell (5, 2)
  // through centre taps: conv 1 and 2 on channel 0, conv 4 into channel 3.
  // Dense row 0 reads pooled index 3 x 60 + 35 (planes one after another)
  // and dense row 2 of the last layer copies it to score 2. Zero conv 3 and
  // 5 pass the value on only through the residual additions; identity ones
  // double it at each addition.
  constexpr int32_t V = 1000;
  std::vector<int32_t> plane(120 * 25, 0);
  plane[16 * 120 + 40] = V;
  struct Case {
    bool conv3, conv5;
    int32_t score;
  };
  for (const Case c : {Case{false, false, V}, Case{true, false, 2 * V}, Case{false, true, 2 * V},
                       Case{true, true, 4 * V}}) {
    Table t(ID_FIVE_CLASSES_528_WORDS, 0);
    t[kCentre] = 65536;
    t[tap(kConv2, 4, 0, 0)] = 65536;
    if (c.conv3) t[tap(kConv3, 8, 0, 0)] = 65536;
    t[tap(kConv4, 8, 3, 0)] = 65536;
    if (c.conv5) t[tap(kConv5, 16, 3, 3)] = 65536;
    t[kDense1 + 3 * 60 + 35] = 65536;
    t[kDense2 + 2 * 128] = 65536;
    std::array<int32_t, 5> scores{-7, -7, -7, -7, -7};
    EXPECT_EQ(idtype::five_classes_528_scores(plane.data(), t.data(), scores.data()), ID_FIVE_CLASSES_528_WORDS);
    EXPECT_EQ(scores, (std::array<int32_t, 5>{0, 0, c.score, 0, 0})) << c.conv3 << c.conv5;
    EXPECT_EQ(rn_inference_five_classes_528(plane.data(), 120, 25, t.data()), 2);
  }
  const Table zeros(ID_FIVE_CLASSES_528_WORDS, 0);
  EXPECT_EQ(rn_inference_five_classes_528(plane.data(), 120, 25, zeros.data()), -1);
  EXPECT_EQ(rn_inference_five_classes_528(plane.data(), 108, 20, zeros.data()), -1);
  EXPECT_EQ(rn_inference_five_classes_528(nullptr, 120, 25, zeros.data()), ID_ERR_INNER_MEMORY);
}

TEST(NetworkClassifiers, BiasForcedClassesAndSizeGuards) {
  std::mt19937 rng(12);
  // Five classes: only exactly 120 x 25.
  const Table five = table_with(ID_FIVE_CLASSES_528_WORDS, ID_FIVE_CLASSES_528_WORDS - 5, {0, 0, 0, 2560, 0});
  for (auto [w, h, expected] : {std::tuple{120, 25, 3}, std::tuple{121, 25, -1}, std::tuple{120, 24, -1},
                                std::tuple{107, 20, -1}, std::tuple{108, 19, -1}, std::tuple{10, 10, -1}}) {
    const Flat image = random_image(rng, w, h);
    EXPECT_EQ(IPres_image_type_identifier_filter_528(image.data(), w, h, five.data()), expected) << w << "x" << h;
  }
  // Six classes on the central crop.
  const Table six = table_with(ID_SIX_CLASSES_616_WORDS, ID_SIX_CLASSES_616_WORDS - 6, {0, 0, 0, 0, 2560, 0});
  for (auto [w, h] : {std::pair{108, 20}, std::pair{120, 25}, std::pair{150, 40}}) {
    const Flat image = random_image(rng, w, h);
    int32_t cls = -7;
    EXPECT_EQ(IDimage_type_general(image.data(), w, h, six.data(), &cls), 0);
    EXPECT_EQ(cls, 4);
    EXPECT_EQ(IPres_image_type_identifier_filter_typical_616(image.data(), w, h, six.data()), 4);
  }
  for (auto [w, h] : sizes_below_crop()) {
    const Flat image = random_image(rng, w, h);
    int32_t cls = -7;
    EXPECT_EQ(IDimage_type_general(image.data(), w, h, six.data(), &cls), ID_ERR_ARGUMENT);
    EXPECT_EQ(cls, -7);
    EXPECT_EQ(IPres_image_type_identifier_filter_typical_616(image.data(), w, h, six.data()), -1);
  }
  const Flat image = random_image(rng, 108, 20);
  int32_t cls = -7;
  EXPECT_EQ(IDimage_type_general(nullptr, 108, 20, six.data(), &cls), ID_ERR_INNER_MEMORY);
  EXPECT_EQ(IDimage_type_general(image.data(), 108, 20, nullptr, &cls), ID_ERR_INNER_MEMORY);
  EXPECT_EQ(IDimage_type_general(image.data(), 108, 20, six.data(), nullptr), ID_ERR_INNER_MEMORY);
  EXPECT_EQ(cls, -7);
}

TEST(ImageType, FailingStepsGiveTypeMinusOne) {
  const Table water = two_scores(ID_WATER_WORDS, 0, 5000);
  std::mt19937 rng(13);
  struct Case {
    int w, h;
    bool weights;
    bool empty_ran;
  };
  // Images the water step refuses, no water weights, an image empty
  // detection refuses.
  const Case cases[] = {{107, 20, true, true}, {108, 19, true, true}, {10, 10, true, true},
                        {108, 20, false, true}, {8, 30, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Flat image = flat(c.w, c.h, 200);
    IDImageTypeResult result{-7, -7, -7};
    int32_t type = -7;
    EXPECT_EQ(IDImageType(&result, &type, record(image, c.weights ? water.data() : nullptr)), ID_ERR_ARGUMENT);
    EXPECT_EQ(type, -1);
    // What ran before the failure is reported: the flat 200 image scores 39.
    EXPECT_EQ(result.empty_score, c.empty_ran ? 39 : 0);
    EXPECT_EQ(result.water_share, 0);
    EXPECT_EQ(result.coverage, 0);
  }
}

TEST(ImageType, MaskAndAllocationFailures) {
  const Table water = two_scores(ID_WATER_WORDS, 0, 5000);
  SimFingerprintImage finger(21);
  Flat print(108, 20);
  print.px = finger.impression(108, 20, finger.defaultImpression(1));
  const Flat partial = partial_contact(print, 0.5);
  const IDImageTypeInput in = record(partial, water.data());

  Bytes mask(partial.px.size(), 77), coverage_mask(partial.px.size(), 77);
  IDImageTypeResult with_mask{}, without{};
  int32_t type_mask = -7, type = -7, percentage = 0, verdict = 0;
  EXPECT_EQ(IDImageType_mask(mask.data(), &with_mask, &type_mask, in), 0);
  EXPECT_EQ(IDImageType(&without, &type, in), 0);
  EXPECT_EQ(IDCoveragePercentage(coverage_mask.data(), &percentage, &verdict, in), 0);
  EXPECT_EQ(type_mask, type);
  EXPECT_EQ(with_mask.coverage, without.coverage);
  EXPECT_EQ(with_mask.coverage, percentage);
  EXPECT_EQ(mask, coverage_mask);
  EXPECT_NE(std::count(mask.begin(), mask.end(), 255), 0);

  int32_t rc = 0;
  g3test::for_each_alloc_failure(
      [&] {
        type = -7;
        rc = IDImageType_mask(mask.data(), &without, &type, in);
      },
      [&](uint64_t n) {
        if (n <= 3) {  // gray, normalised and mask images
          EXPECT_EQ(rc, ID_ERR_MEMORY);
        }
        EXPECT_TRUE(rc == 0 || rc == ID_ERR_MEMORY || rc == ID_ERR_INNER_MEMORY || rc == ID_ERR_ARGUMENT) << rc;
        if (rc != 0) {
          EXPECT_EQ(type, -1);
        }
      });
  g3test::for_each_alloc_failure(
      [&] { rc = IPres_image_type_identifier_filter_528(flat(120, 25, 90).data(), 120, 25,
                                                         Table(ID_FIVE_CLASSES_528_WORDS, 0).data()); },
      [&](uint64_t) { EXPECT_EQ(rc, -1); });
}

}  // namespace
