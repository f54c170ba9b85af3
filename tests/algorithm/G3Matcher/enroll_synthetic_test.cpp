// The enrolment engine on synthetic prints: templates enrolled from one
// finger's impressions the way the service enrols them, matched against
// fresh impressions of that finger and of other fingers, and learning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_match.h"
#include "SimFingerprintImage.h"
#include "g3_extract/g3_extract.h"
#include "g3_feature_support.h"
#include "g3_image_support.h"
#include "g3_table/g3_weights.h"
#include "g3_test_support.h"
#include "match_fixtures.h"

namespace {

using namespace g3test;

struct EnvFree {
  void operator()(g3_enroll_environment* e) const { g3_free_enroll_environment(e); }
};
using EnvPtr = std::unique_ptr<g3_enroll_environment, EnvFree>;

// The service's two sensors: type, image size and images per enrolment.
struct Sensor {
  uint32_t type;
  int width, height, images;
};
constexpr Sensor kSensors[] = {{19, 57, 46, 16}, {29, 120, 25, 20}};

Image impression_image(const SimFingerprintImage& finger, const Sensor& s,
                       const SimFingerprintImage::ImpressionOptions& how) {
  const auto pixels = finger.impression(s.width, s.height, how);
  Image image = make_image(s.width, s.height);
  std::memcpy(image.get()[0], pixels.data(), pixels.size());
  return image;
}

// The features of an impression, or NULL when extraction finds too few.
FeaturesPtr extract(const SimFingerprintImage& finger, const Sensor& s,
                    const SimFingerprintImage::ImpressionOptions& how, const g3_option& o) {
  Image image = impression_image(finger, s, how);
  g3_features* out = nullptr;
  if (g3_extract(image.get(), s.width, s.height, &out, &o) != 0) return nullptr;
  FeaturesPtr set(out);
  // The service drops images of 10 keypoints or fewer as bad.
  if (set->count <= 10) return nullptr;
  return set;
}

// Enrols `images` impressions of the finger as the service does: redundant
// images count (redundant handling 1) and views are added in the plain
// score mode.
EnrollPtr enrol(const SimFingerprintImage& finger, const Sensor& s, g3_option* o) {
  const int32_t mode = o->ml_score_mode;
  o->ml_score_mode = 0;
  EnvPtr env(g3_enroll_init(o));
  EXPECT_NE(nullptr, env);
  int added = 0;
  for (uint64_t i = 0; env && added < s.images && i < 3u * static_cast<uint64_t>(s.images); ++i) {
    auto set = extract(finger, s, finger.defaultImpression(i), *o);
    if (!set) continue;
    int32_t out = 0;
    const int32_t rc = g3_enroll_add_feature(set.get(), env.get(), &out, o);
    EXPECT_TRUE(rc == 0 || rc == 3) << "image " << i << ": " << rc;
    ++added;
  }
  EXPECT_EQ(s.images, added);
  o->ml_score_mode = mode;
  return EnrollPtr(g3_enroll_final(env.release(), o));
}

int32_t score_of(const g3_enroll_features* t, const g3_features* probe, const g3_option* o) {
  int32_t score = 0;
  EXPECT_EQ(G3_OK, g3_match_enroll(t, probe, nullptr, o, &score));
  return score;
}

// Options of the sensor type with the shipped match-prediction table, as
// the service installs it.
OptionPtr sensor_option(const Sensor& s) {
  auto o = make_option(s.type);
  o->match_predict_weights = WGT_IMAGE_MATCH_PREDICT;
  return o;
}

// Images added one by one: each is extracted and kept in the image table at
// the view's index; a failed extraction and a full table change nothing.
TEST(EnrolmentFromImages, AddImageKeepsACopyAndAddsItsFeatures) {
  const Sensor s = kSensors[0];
  auto o = sensor_option(s);
  o->enroll_capacity = 2;
  EnvPtr env(g3_enroll_init(o.get()));
  ASSERT_NE(nullptr, env);
  const SimFingerprintImage finger(930);
  const auto add = [&](const Image& image) {
    int32_t out = -1;
    return g3_enroll_add_image(image.get(), s.width, s.height, env.get(), &out, o.get());
  };
  for (uint64_t i = 0; i < 2; ++i) {
    Image image = impression_image(finger, s, finger.defaultImpression(i));
    const Pixels before = pixels_of(image, s.width, s.height);
    const int32_t rc = add(image);
    ASSERT_TRUE(rc == 0 || rc == 3) << rc;
    EXPECT_EQ(static_cast<int32_t>(i) + 1, env->view_count);
    EXPECT_EQ(static_cast<int32_t>(i) + 1, env->image_count);
    EXPECT_EQ(s.width, env->image_width);
    EXPECT_EQ(before, pixels_of(env->images[i], s.width, s.height));
  }
  Image third = impression_image(finger, s, finger.defaultImpression(2));
  EXPECT_EQ(G3_ERR_GENERAL, add(third));
  EXPECT_EQ(2, env->view_count);
  EXPECT_EQ(2, env->image_count);

  o->enroll_capacity = 3;
  env.reset(g3_enroll_init(o.get()));
  Image blank = make_image(s.width, s.height, 200);
  EXPECT_GT(0, add(blank));
  EXPECT_EQ(0, env->view_count);
  EXPECT_EQ(0, env->image_count);
  EXPECT_EQ(nullptr, env->images[0]);
}

class SyntheticEnrolment : public ::testing::TestWithParam<Sensor> {};

// Fresh impressions of the enrolled finger reach match_threshold in most
// cases; impressions of other fingers never do.
TEST_P(SyntheticEnrolment, GenuineImpressionsMatchAndOtherFingersDoNot) {
  const Sensor s = GetParam();
  auto o = sensor_option(s);
  int genuine = 0, genuine_hits = 0, impostor = 0, impostor_best = 0;
  for (uint64_t f = 0; f < 3; ++f) {
    const SimFingerprintImage finger(900 + f);
    auto t = enrol(finger, s, o.get());
    ASSERT_NE(nullptr, t);
    for (uint64_t i = 200; i < 208; ++i) {
      auto probe = extract(finger, s, finger.defaultImpression(i), *o);
      if (!probe) continue;
      ++genuine;
      genuine_hits += score_of(t.get(), probe.get(), o.get()) >= o->match_threshold;
    }
    for (uint64_t other = 0; other < 4; ++other) {
      const uint64_t seed = 950 + 10 * f + other;
      const SimFingerprintImage stranger(seed);
      for (uint64_t i = 0; i < 3; ++i) {
        auto probe = extract(stranger, s, stranger.defaultImpression(i), *o);
        if (!probe) continue;
        const int32_t score = score_of(t.get(), probe.get(), o.get());
        ++impostor;
        impostor_best = std::max(impostor_best, score);
        EXPECT_LT(score, o->match_threshold) << "finger " << seed << " image " << i;
      }
    }
  }
  const std::string figures = "type " + std::to_string(s.type) + ": genuine " +
                              std::to_string(genuine_hits) + " of " + std::to_string(genuine) +
                              " at or above " + std::to_string(o->match_threshold) +
                              "; best of " + std::to_string(impostor) + " impostors " +
                              std::to_string(impostor_best);
  RecordProperty("rates_type_" + std::to_string(s.type), figures);
  EXPECT_GE(genuine, 20) << figures;
  EXPECT_GE(impostor, 30) << figures;
  EXPECT_GE(genuine_hits * 10, genuine * 9) << figures;
}

// Learning a genuine probe that reaches beyond the enrolled area grows the
// template, and fresh impressions still match it afterwards.
TEST_P(SyntheticEnrolment, LearningAGenuineProbeGrowsTheTemplate) {
  const Sensor s = GetParam();
  auto o = sensor_option(s);
  // A finger and a touch whose shifted area the learning takes in on both
  // sensors (most touches of a finger mostly cover what its enrolment has).
  const SimFingerprintImage finger(921);
  auto t = enrol(finger, s, o.get());
  ASSERT_NE(nullptr, t);
  auto how = finger.defaultImpression(304);
  how.dx += s.width / 5;
  auto probe = extract(finger, s, how, *o);
  ASSERT_NE(nullptr, probe);
  ListPtr list(g3_alloc_match_detail_list(t->count));
  int32_t score = 0;
  ASSERT_EQ(G3_OK, g3_match_enroll(t.get(), probe.get(), list.get(), o.get(), &score));
  ASSERT_GE(score, o->match_threshold);
  const int32_t area = g3_enroll_area(t.get());
  ASSERT_EQ(G3_OK, g3_learning(t.get(), list.get(), o.get()));
  EXPECT_GT(g3_enroll_area(t.get()), area);
  for (uint64_t i = 400; i < 404; ++i) {
    auto fresh = extract(finger, s, finger.defaultImpression(i), *o);
    if (!fresh) continue;
    EXPECT_GE(score_of(t.get(), fresh.get(), o.get()), o->match_threshold) << "image " << i;
  }
  const SimFingerprintImage stranger(990);
  auto other = extract(stranger, s, stranger.defaultImpression(0), *o);
  ASSERT_NE(nullptr, other);
  EXPECT_LT(score_of(t.get(), other.get(), o.get()), o->match_threshold);
}

INSTANTIATE_TEST_SUITE_P(Sensors, SyntheticEnrolment, ::testing::ValuesIn(kSensors),
                         [](const auto& p) { return "Type" + std::to_string(p.param.type); });

}  // namespace
