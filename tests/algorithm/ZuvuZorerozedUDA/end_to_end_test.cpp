// Ten synthetic fingers per sensor type, enrolled, verified and attacked
// through the entry points the way the match-on-host operations run them:
// the shipped match-prediction table, learning on, learnt templates stored
// back, and the decision data carried from one session to the next.
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "api_support.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace g3test;

constexpr int kFingers = 10;
constexpr int kFresh = 5;
constexpr uint64_t kFirstSeed = 7100;  // fixed: the figures below are reproducible

// A fresh impression, not one of those enrolled: shift within 6 pixels,
// rotation within 5 degrees, noise sigma 8.
Bytes fresh_image(const Sensor& s, uint64_t finger, uint64_t index) {
  const SimFingerprintImage print(finger);
  SimFingerprintImage::ImpressionOptions o = print.defaultImpression(1000 + index);
  o.noise = 8.0;
  return print.impression(s.width, s.height, o);
}

std::string summary(std::vector<int32_t> scores) {
  if (scores.empty()) return "none";
  std::sort(scores.begin(), scores.end());
  const auto at = [&](size_t percent) { return scores[(scores.size() - 1) * percent / 100]; };
  return "n " + std::to_string(scores.size()) + " min " + std::to_string(scores.front()) +
         " p10 " + std::to_string(at(10)) + " median " + std::to_string(at(50)) + " p90 " +
         std::to_string(at(90)) + " max " + std::to_string(scores.back());
}

class SyntheticPrints : public ApiTest, public ::testing::WithParamInterface<Sensor> {};

TEST_P(SyntheticPrints, TenFingersMatchTheirOwnTemplatesAndNoOther) {
  const Sensor s = GetParam();
  LeakCheck leaks;
  uint8_t decision[G3_DECISION_DATA_SIZE] = {};

  // Enrolment: one session per finger, closed into the same decision data.
  std::vector<Bytes> templates;
  for (int f = 0; f < kFingers; ++f) {
    open(s.type, decision, sizeof decision);
    templates.push_back(enrol(s, kFirstSeed + static_cast<uint64_t>(f)));
    algorithm_uninitialization(decision, sizeof decision);
    ASSERT_FALSE(templates.back().empty()) << "finger " << f << " did not enrol";
  }

  open(s.type, decision, sizeof decision);
  std::vector<std::vector<Bytes>> probes(kFingers);
  for (int f = 0; f < kFingers; ++f)
    for (int k = 0; k < kFresh; ++k) {
      probes[f].push_back(probe(s, fresh_image(s, kFirstSeed + static_cast<uint64_t>(f),
                                               static_cast<uint64_t>(k))));
      ASSERT_FALSE(probes[f].back().empty());
    }

  // Genuine attempts, learning on: a learnt template replaces the stored one.
  std::vector<int32_t> genuine, impostor;
  int matched = 0, learnt = 0;
  for (int f = 0; f < kFingers; ++f)
    for (const Bytes& p : probes[f]) {
      ASSERT_EQ(load({templates[f]}), 0);
      const Decision d = match(p, -1, 1);
      ASSERT_TRUE(d.rc == 0 || d.rc == G3_NO_MATCH) << d.rc;
      genuine.push_back(d.info.score);
      if (d.rc == 0) ++matched;
      if (d.rc == 0 && d.info.template_updated == 1) {
        ASSERT_FALSE(d.updated.empty());
        templates[f] = d.updated;
        ++learnt;
      }
      ASSERT_EQ(verify_uninit(), 0);
    }

  // Impostor attempts: every fresh impression against every other finger.
  int accepted = 0;
  for (int f = 0; f < kFingers; ++f) {
    ASSERT_EQ(load({templates[f]}), 0);
    for (int g = 0; g < kFingers; ++g)
      for (size_t k = 0; g != f && k < probes[g].size(); ++k) {
        const Decision d = match(probes[g][k], -1, 1);
        impostor.push_back(d.info.score);
        if (d.rc != G3_NO_MATCH) {
          ++accepted;
          ADD_FAILURE() << "finger " << g << " impression " << k << " accepted by finger " << f
                        << " with " << d.info.score << " (" << d.rc << ")";
        }
      }
    ASSERT_EQ(verify_uninit(), 0);
  }

  const int32_t threshold = g_learning_policy[0];
  std::printf("type %u, threshold %d: genuine %s; impostor %s; %d of %d matched, %d learnt, "
              "%d impostors accepted\n",
              s.type, threshold, summary(genuine).c_str(), summary(impostor).c_str(), matched,
              kFingers * kFresh, learnt, accepted);
  EXPECT_GE(matched * 10, kFingers * kFresh * 9);
  EXPECT_EQ(impostor.size(), static_cast<size_t>(kFingers * (kFingers - 1) * kFresh));

  // The decision data written at closing opens the next session with the
  // same learning policy and match order.
  uint16_t policy[G3_LEARNING_POLICY_WORDS];
  std::copy(g_learning_policy, g_learning_policy + G3_LEARNING_POLICY_WORDS, policy);
  algorithm_uninitialization(decision, sizeof decision);
  std::fill(g_learning_policy, g_learning_policy + G3_LEARNING_POLICY_WORDS, uint16_t{0});
  ASSERT_EQ(g3_decrypt_decision_data(decision, sizeof decision), 0);
  open(s.type, decision, sizeof decision);
  EXPECT_TRUE(std::equal(policy, policy + G3_LEARNING_POLICY_WORDS, g_learning_policy));
  TearDown();
}

INSTANTIATE_TEST_SUITE_P(Sensors, SyntheticPrints, ::testing::Values(kSensor19, kSensor29),
                         [](const ::testing::TestParamInfo<Sensor>& p) {
                           return "Type" + std::to_string(p.param.type);
                         });

}  // namespace
