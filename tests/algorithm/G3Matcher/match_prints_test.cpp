// The matchers on extracted synthetic impressions: separation of fingers,
// descriptor re-computation and the shipped match predictor.
//
// Impressions have the raw image size of each type's sensor: the match
// thresholds are absolute scores, and chance pairs between two fingers grow
// with the number of keypoints, so larger images would overstate what an
// impostor scores on the real sensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "G3Matcher/kernel/g3_match.h"
#include "SimFingerprintImage.h"
#include "g3_extract/g3_extract.h"
#include "g3_table/g3_weights.h"
#include "g3_test_support.h"
#include "match_fixtures.h"

namespace {

using namespace g3test;

struct Sensor {
  uint32_t type;
  int width;
  int height;
};
constexpr Sensor kSensors[] = {{19, 57, 46}, {29, 120, 25}};
constexpr uint64_t kFingers = 20;
constexpr uint64_t kImpressions = 5;
constexpr uint64_t kFirstSeed = 900;

// The impression `io` of `finger`, extracted under the sensor type's options.
FeaturesPtr extracted(const Sensor& s, const SimFingerprintImage& finger,
                      const SimFingerprintImage::ImpressionOptions& io, const g3_option& o) {
  const auto pixels = finger.impression(s.width, s.height, io);
  G3ByteImage image = G3AllocByteImage(s.width, s.height);
  std::memcpy(image[0], pixels.data(), pixels.size());
  g3_features* out = nullptr;
  const int32_t rc = g3_extract(image, s.width, s.height, &out, &o);
  G3FreeImage(image);
  EXPECT_EQ(G3_OK, rc) << "finger " << finger.seed();
  return FeaturesPtr(out);
}

int32_t match_score(const g3_features& ref, const g3_features& probe, const g3_option& o) {
  FeaturesPtr p(g3_clone_features_plus(&probe));
  int32_t score = 0;
  EXPECT_EQ(G3_OK, g3_match(&ref, p.get(), &o, nullptr, &score));
  return score;
}

// The fingers' default impressions, extracted on first use and kept for the
// whole suite.
class MatcherOnPrints : public ::testing::Test {
 protected:
  using Finger = std::vector<FeaturesPtr>;

  static void TearDownTestSuite() { prints_.clear(); }

  // The first `count` fingers under sensor type `type`. Growing a master
  // print costs more than extracting it, so each finger is grown once and
  // seen through every sensor.
  static const std::vector<Finger>& fingers(uint32_t type, uint64_t count = kFingers) {
    for (uint64_t f = prints_[type].size(); f < count; ++f) {
      const SimFingerprintImage finger(kFirstSeed + f);
      for (const Sensor& s : kSensors) {
        auto o = make_option(s.type);
        Finger views;
        for (uint64_t i = 0; i < kImpressions; ++i)
          views.push_back(extracted(s, finger, finger.defaultImpression(i), *o));
        prints_[s.type].push_back(std::move(views));
      }
    }
    return prints_.at(type);
  }

 private:
  static inline std::map<uint32_t, std::vector<Finger>> prints_;
};

TEST_F(MatcherOnPrints, SeparatesSyntheticFingers) {
  for (const Sensor& s : kSensors) {
    SCOPED_TRACE("sensor type " + std::to_string(s.type));
    auto o = make_option(s.type);
    const auto& prints = fingers(s.type);
    for (const auto& finger : prints)
      for (const auto& v : finger) ASSERT_NE(nullptr, v);
    std::vector<int32_t> genuine, impostor;
    for (size_t f = 0; f < prints.size(); ++f) {
      for (size_t i = 0; i < kImpressions; ++i)
        for (size_t j = i + 1; j < kImpressions; ++j)
          genuine.push_back(match_score(*prints[f][i], *prints[f][j], *o));
      for (size_t g = 0; g < prints.size(); ++g)
        if (g != f) impostor.push_back(match_score(*prints[f][0], *prints[g][1], *o));
    }
    int64_t sum = 0;
    for (const int32_t v : genuine) sum += v;
    const int64_t mean = sum / static_cast<int64_t>(genuine.size());
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    const int32_t worst = impostor.back();
    std::printf("type %u genuine (%zu): min %d median %d mean %lld max %d\n", s.type,
                genuine.size(), genuine.front(), genuine[genuine.size() / 2],
                static_cast<long long>(mean), genuine.back());
    std::printf("type %u impostor (%zu): min %d median %d max %d, threshold %d\n", s.type,
                impostor.size(), impostor.front(), impostor[impostor.size() / 2], worst,
                o->match_threshold);
    EXPECT_GE(mean, 2 * static_cast<int64_t>(worst));
    EXPECT_LT(worst, o->match_threshold);
  }
}

TEST_F(MatcherOnPrints, VirtualCompletionRecomputesDescriptorsFromTheProbeImage) {
  auto o = make_option(29);
  o->descriptor_recompute = 1;
  const auto& prints = fingers(29, 2);
  ASSERT_NE(nullptr, prints[0][1]->image);
  LeakCheck leaks;
  const int32_t genuine = match_score(*prints[0][0], *prints[0][1], *o);
  const int32_t impostor = match_score(*prints[0][0], *prints[1][1], *o);
  std::printf("completion: genuine %d impostor %d\n", genuine, impostor);
  EXPECT_GE(genuine, o->match_threshold);
  EXPECT_LT(impostor, o->match_threshold);
}

// Different synthetic fingers are different fingers to the matcher. Five
// areas of each of the first 16 fingers (the numbers the simulated sensors'
// touches use): the middle and four shifted by about half the window. Each
// area's second impression matches its first; no area matches an area of
// another finger, and hardly any such pair scores even half the threshold.
// Masters whose ridges had no detail of their own failed here: fingers 10 and
// 12 were taken for each other (633 and 735) and 38 of the 6,000 pairs scored
// half the threshold or more (1 with the detail).
TEST(SyntheticFingers, AreasOfDifferentFingersDoNotMatch) {
  const Sensor& s = kSensors[0];
  auto o = make_option(s.type);
  constexpr uint64_t kCount = 16;
  constexpr double kAreas[][2] = {{0, 0}, {-24, 0}, {24, 0}, {0, -18}, {0, 18}};
  constexpr size_t kPerFinger = std::size(kAreas);
  std::vector<FeaturesPtr> first, second;
  for (uint64_t f = 1; f <= kCount; ++f) {
    const SimFingerprintImage finger(f);
    for (const auto& [dx, dy] : kAreas)
      for (auto* views : {&first, &second}) {
        auto io = finger.defaultImpression(views == &first ? 0 : 1);
        io.dx += dx;
        io.dy += dy;
        views->push_back(extracted(s, finger, io, *o));
        ASSERT_NE(nullptr, views->back());
      }
  }
  std::vector<int32_t> genuine, impostor;
  std::string accepted;
  for (size_t a = 0; a < first.size(); ++a)
    for (size_t b = 0; b < second.size(); ++b) {
      const bool same = a / kPerFinger == b / kPerFinger;
      if (same && a != b) continue;
      const int32_t score = match_score(*first[a], *second[b], *o);
      (same ? genuine : impostor).push_back(score);
      if (!same && score >= o->match_threshold)
        accepted += "finger " + std::to_string(b / kPerFinger + 1) + " area " + std::to_string(b % kPerFinger) +
                    " by finger " + std::to_string(a / kPerFinger + 1) + " area " +
                    std::to_string(a % kPerFinger) + ": " + std::to_string(score) + "; ";
    }
  const int32_t halfway = o->match_threshold / 2;
  const auto near = std::count_if(impostor.begin(), impostor.end(), [&](int32_t v) { return v >= halfway; });
  std::printf("genuine (%zu): min %d; impostor (%zu): max %d, %td at %d or more, threshold %d\n",
              genuine.size(), *std::min_element(genuine.begin(), genuine.end()), impostor.size(),
              *std::max_element(impostor.begin(), impostor.end()), near, halfway, o->match_threshold);
  EXPECT_GE(*std::min_element(genuine.begin(), genuine.end()), o->match_threshold);
  EXPECT_EQ("", accepted);
  EXPECT_LE(near * 1000, static_cast<std::ptrdiff_t>(impostor.size()));  // 1 in 1,000
}

// Views of one finger shifted far enough that their scores fall between the
// type's low and high prediction bounds, where the adjustment runs.
TEST_F(MatcherOnPrints, ShippedPredictorLeavesViewScoresUnchanged) {
  const Sensor& s = kSensors[1];
  const uint64_t seed = kFirstSeed + 2;
  const SimFingerprintImage finger(seed);
  auto base = make_option(s.type);
  std::vector<FeaturesPtr> views;
  for (const double dx : {70.0, 75.0}) {
    auto io = finger.defaultImpression(0);
    io.dx += dx;
    views.push_back(extracted(s, finger, io, *base));
  }
  const auto& probe = fingers(s.type, 3)[2][2];
  auto templ = make_template({views[0].get(), views[1].get()});

  for (const auto& c : kNeutralPredictorCases) {
    SCOPED_TRACE(c.name);
    auto o = make_option(s.type);
    ASSERT_NE(nullptr, o->ml_match_predict_fn);
    if (!c.adapter) o->ml_match_predict_fn = nullptr;
    o->match_predict_weights = c.table ? WGT_IMAGE_MATCH_PREDICT : nullptr;
    uint8_t notice = 0;
    o->predict_notice = &notice;
    ListPtr list(g3_alloc_match_detail_list(2));
    LogCapture log;
    int32_t score = 0;
    ASSERT_EQ(G3_OK, g3_match_enroll(templ.get(), probe.get(), list.get(), o.get(), &score));
    EXPECT_EQ(1, notice);  // the adjustment ran
    int32_t plain = 0;
    for (int j = 0; j < 2; ++j) {
      ASSERT_NE(nullptr, list->details[j]) << j;
      EXPECT_LT(list->details[j]->score, o->ml_score_high) << j;
      EXPECT_EQ(list->details[j]->score, list->details[j]->final_score) << j;
      plain += list->details[j]->score - list->details[j]->repeat_score;
    }
    EXPECT_EQ(plain, score);
    size_t errors = 0;
    for (const auto& line : log.lines()) errors += line.level == 6 ? 1 : 0;
    EXPECT_EQ(c.log_lines, errors);
  }
}

// With the probe's image the comparison also prepares the descriptor planes
// and recomputes descriptors, on both roads that use them.
TEST_F(MatcherOnPrints, EveryAllocationFailureGivesGeneralErrorWithoutLeaks) {
  const struct {
    const char* name;
    int32_t recompute;
  } cases[] = {{"virtual completion", 1}, {"neighbourhood re-computation", 2}};
  const auto& prints = fingers(29, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = make_option(29);
    o->descriptor_recompute = c.recompute;
    uint64_t count = 0;
    {
      FeaturesPtr probe(g3_clone_features_plus(prints[0][1].get()));
      Detail detail;
      int32_t score = 0;
      const uint64_t before = KSGetAllocStats().allocations;
      ASSERT_EQ(G3_OK, g3_match(prints[0][0].get(), probe.get(), o.get(), &detail.d, &score));
      count = KSGetAllocStats().allocations - before;
      ASSERT_GE(score, o->match_threshold);
    }
    for (uint64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
      LeakCheck leaks;
      FeaturesPtr probe(g3_clone_features_plus(prints[0][1].get()));
      Detail detail;
      int32_t score = 55;
      KSFailAllocAfter(n);
      const int32_t rc = g3_match(prints[0][0].get(), probe.get(), o.get(), &detail.d, &score);
      KSFailAllocAfter(0);
      EXPECT_EQ(G3_ERR_GENERAL, rc);
      EXPECT_EQ(0, score);
      EXPECT_EQ(nullptr, detail.d.distances);
    }
  }
}

// The multi-view matcher over an extracted probe shares one descriptor
// context between the views.
TEST_F(MatcherOnPrints, EveryMultiViewAllocationFailureGivesGeneralErrorAndKeepsNothing) {
  const auto& prints = fingers(29, 1);
  auto o = make_option(29);
  o->match_predict_weights = WGT_IMAGE_MATCH_PREDICT;
  auto templ = make_template({prints[0][0].get(), prints[0][2].get()});
  expect_multi_view_allocation_failures(*templ, *prints[0][1], *o, o->match_threshold);
}

}  // namespace
