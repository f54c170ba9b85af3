// The matchers on extracted synthetic impressions: separation of fingers,
// descriptor re-computation and the shipped match predictor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "G3Matcher/kernel/g3_match.h"
#include "SimFingerprintImage.h"
#include "g3_extract/g3_extract.h"
#include "g3_table/g3_weights.h"
#include "g3_test_support.h"
#include "match_fixtures.h"

namespace {

using namespace g3test;

constexpr int kSide = 112;

// Impression `index` of finger `seed`, extracted under `o`.
FeaturesPtr extracted(uint64_t seed, uint64_t index, const g3_option& o) {
  const SimFingerprintImage finger(seed);
  const auto pixels = finger.impression(kSide, kSide, finger.defaultImpression(index));
  G3ByteImage image = G3AllocByteImage(kSide, kSide);
  std::memcpy(image[0], pixels.data(), pixels.size());
  g3_features* out = nullptr;
  const int32_t rc = g3_extract(image, kSide, kSide, &out, &o);
  G3FreeImage(image);
  EXPECT_EQ(G3_OK, rc) << "finger " << seed << " impression " << index;
  return FeaturesPtr(out);
}

int32_t match_score(const g3_features& ref, const g3_features& probe, const g3_option& o) {
  FeaturesPtr p(g3_clone_features_plus(&probe));
  int32_t score = 0;
  EXPECT_EQ(G3_OK, g3_match(&ref, p.get(), &o, nullptr, &score));
  return score;
}

TEST(MatcherOnPrints, SeparatesSyntheticFingers) {
  for (const uint32_t type : {19u, 29u}) {
    SCOPED_TRACE("sensor type " + std::to_string(type));
    auto o = make_option(type);
    std::vector<std::vector<FeaturesPtr>> fingers;
    for (uint64_t f = 0; f < 20; ++f) {
      std::vector<FeaturesPtr> views;
      for (uint64_t i = 0; i < 5; ++i) views.push_back(extracted(900 + f, i, *o));
      for (const auto& v : views) ASSERT_NE(nullptr, v);
      fingers.push_back(std::move(views));
    }
    std::vector<int32_t> genuine, impostor;
    for (size_t f = 0; f < fingers.size(); ++f) {
      for (size_t i = 0; i < 5; ++i)
        for (size_t j = i + 1; j < 5; ++j)
          genuine.push_back(match_score(*fingers[f][i], *fingers[f][j], *o));
      for (size_t g = 0; g < fingers.size(); ++g)
        if (g != f) impostor.push_back(match_score(*fingers[f][0], *fingers[g][1], *o));
    }
    int64_t sum = 0;
    for (const int32_t s : genuine) sum += s;
    const int64_t mean = sum / static_cast<int64_t>(genuine.size());
    const int32_t worst = *std::max_element(impostor.begin(), impostor.end());
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    std::printf("type %u genuine: min %d median %d mean %lld max %d\n", type, genuine.front(),
                genuine[genuine.size() / 2], static_cast<long long>(mean), genuine.back());
    std::printf("type %u impostor: min %d median %d max %d\n", type, impostor.front(),
                impostor[impostor.size() / 2], worst);
    EXPECT_GE(mean, 2 * static_cast<int64_t>(worst));
    EXPECT_LT(worst, o->match_threshold);
  }
}

TEST(MatcherOnPrints, VirtualCompletionRecomputesDescriptorsFromTheProbeImage) {
  auto o = make_option(29);
  o->descriptor_recompute = 1;
  auto ref = extracted(950, 0, *o);
  auto probe = extracted(950, 1, *o);
  auto other = extracted(951, 1, *o);
  ASSERT_NE(nullptr, probe->image);
  LeakCheck leaks;
  const int32_t genuine = match_score(*ref, *probe, *o);
  const int32_t impostor = match_score(*ref, *other, *o);
  std::printf("completion: genuine %d impostor %d\n", genuine, impostor);
  EXPECT_GT(genuine, impostor);
  EXPECT_LT(impostor, o->match_threshold);
}

TEST(MatcherOnPrints, ShippedPredictorLeavesViewScoresUnchanged) {
  auto o = make_option(29);
  o->match_predict_weights = WGT_IMAGE_MATCH_PREDICT;
  auto v0 = extracted(960, 0, *o);
  auto v1 = extracted(960, 1, *o);
  auto probe = extracted(960, 2, *o);
  auto t = make_template({v0.get(), v1.get()});
  ListPtr list(g3_alloc_match_detail_list(2));
  int32_t score = 0;
  ASSERT_EQ(G3_OK, g3_match_enroll(t.get(), probe.get(), list.get(), o.get(), &score));
  int32_t plain = 0;
  int accepted = 0;
  for (int j = 0; j < 2; ++j) {
    if (list->details[j] == nullptr) continue;
    ++accepted;
    EXPECT_EQ(list->details[j]->score, list->details[j]->final_score);
    plain += list->details[j]->score - list->details[j]->repeat_score;
  }
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(plain, score);
}

}  // namespace
