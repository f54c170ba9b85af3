// The background mask through its entry points and through verification.
#include "artefact_marks.h"
#include "ZuvuZorerozedUDA/g3_api_aux.h"
#include "ZuvuZorerozedUDA/api_support.h"
#include "spd_mask/spd_mask.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

using g3test::ApiTest;
using g3test::Bytes;

class SpdMaskApi : public ApiTest {
 protected:
  void TearDown() override {
    g3api_uninit_spd();
    ApiTest::TearDown();
  }
};

// Before the algorithm is opened, init fails and leaves g_spd_info null. After opening but before
// init, get returns null, set refuses with a wrong-state error, and a null pointer is reported as
// a null argument instead. Once the mask is initialised, a null frame, a null size pointer or a
// frame of a different size all make get return null. A second init keeps the mask it already has.
TEST_F(SpdMaskApi, GuardsBeforeOpeningAndBeforeInit) {
  const Bytes frame(100 * 80, 128);
  // Both start at 7, so a failing get can be seen to leave them unwritten.
  uint32_t w = 7, h = 7;
  EXPECT_EQ(g3api_init_spd(100, 80), G3_ERR_WRONG_STATE) << "no algorithm state";
  EXPECT_EQ(g_spd_info, nullptr);
  open(0);
  EXPECT_EQ(g3api_get_spd_mask(frame.data(), 100, 80, &w, &h), nullptr);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(g3api_set_spd_mask(frame.data(), 10, 10), G3_ERR_WRONG_STATE);
  // The null-data check comes before the state check, because this call still fails with no mask.
  EXPECT_EQ(g3api_set_spd_mask(nullptr, 10, 10), G3_ERR_NULL_ARGUMENT);
  g3api_uninit_spd();  // nothing to release

  ASSERT_EQ(g3api_init_spd(100, 80), 0);
  EXPECT_EQ(g3api_get_spd_mask(nullptr, 100, 80, &w, &h), nullptr);
  EXPECT_EQ(g3api_get_spd_mask(frame.data(), 100, 80, nullptr, &h), nullptr);
  // One column more than the size given to init is enough for get to refuse the frame.
  EXPECT_EQ(g3api_get_spd_mask(frame.data(), 101, 80, &w, &h), nullptr) << "another size";
  EXPECT_EQ(g3api_init_spd(0, 0), 0) << "an existing mask is kept";
  // 175 is the width 100 scaled by 1.75, which shows the mask still has the size from the first
  // init, not from (0, 0).
  EXPECT_EQ(g_spd_info->mask_width, 175);
}

// Closing the algorithm releases the mask with the rest of its state:
// nothing writes into it afterwards, and a state opened again has none.
TEST_F(SpdMaskApi, ClosingTheAlgorithmReleasesTheMask) {
  open(0);
  ASSERT_EQ(g3api_init_spd(100, 80), 0);
  uint8_t decision[G3_DECISION_DATA_SIZE];
  // Here the algorithm is closed, not g3api_uninit_spd, so the mask is released together with the
  // rest of the algorithm's state.
  algorithm_uninitialization(decision, sizeof decision);
  EXPECT_EQ(g_spd_info, nullptr);
  // 175 x 140 is the mask size that init(100, 80) produces.
  const Bytes ones(175 * 140, 255);
  EXPECT_EQ(g3api_set_spd_mask(ones.data(), 175, 140), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_init_spd(100, 80), G3_ERR_WRONG_STATE);

  open(0);
  uint32_t w = 0, h = 0;
  const Bytes frame(100 * 80, 128);
  EXPECT_EQ(g3api_get_spd_mask(frame.data(), 100, 80, &w, &h), nullptr) << "a mask from before closing";
  EXPECT_EQ(g3api_set_spd_mask(ones.data(), 175, 140), G3_ERR_WRONG_STATE);
}

TEST_F(SpdMaskApi, FirstMaskIsAllZeroAtTheScaledSize) {
  open(0);
  ASSERT_EQ(g3api_init_spd(100, 80), 0);
  const SimFingerprintImage finger(3);
  // A simulated impression of the finger with seed 3, rendered at the 100 x 80 size the mask was
  // initialised for.
  const Bytes frame = finger.impression(100, 80, finger.defaultImpression(0));
  uint32_t w = 0, h = 0;
  const uint8_t* mask = g3api_get_spd_mask(frame.data(), 100, 80, &w, &h);
  ASSERT_NE(mask, nullptr);
  // 100 x 80 scaled by 1.75 in each direction gives 175 x 140.
  EXPECT_EQ(w, 175u);
  EXPECT_EQ(h, 140u);
  for (uint32_t i = 0; i < w * h; ++i) ASSERT_EQ(mask[i], 0) << i;
  EXPECT_EQ(g_spd_info->frame_count, 1);

  // set: the mask's size at most; a larger one leaves the mask alone.
  Bytes ones(175 * 140 + 1, 255);
  // One column wider than the mask is refused.
  EXPECT_EQ(g3api_set_spd_mask(ones.data(), 176, 140), G3_ERR_BAD_PARAMETER);
  // A row as long as all the mask's pixels plus one is also refused, so the total area is checked
  // as well as the width.
  EXPECT_EQ(g3api_set_spd_mask(ones.data(), 175 * 140 + 1, 1), G3_ERR_BAD_PARAMETER);
  EXPECT_EQ(g3api_set_spd_mask(ones.data(), -1, 140), G3_ERR_BAD_PARAMETER);
  // The pointer get returned still reads the live mask, so it shows that a refused set changed
  // nothing.
  EXPECT_EQ(mask[0], 0);
  EXPECT_EQ(g3api_set_spd_mask(ones.data(), 175, 140), 0);
  // The last byte, seen through that same pointer, confirms that a full-size set reaches the end
  // of the mask.
  EXPECT_EQ(mask[175 * 140 - 1], 255);
}

// For each artefact kind, the mask is rebuilt from nothing: uninit, then init at the series size,
// then every frame of the series fed in order. The final mask is then scored on how much of the
// artefact it marks and how much of the rest it marks.
TEST_F(SpdMaskApi, StaticArtefactIsMarkedAndMovingRidgesAreNot) {
  open(0);
  const SimFingerprintImage finger(11);
  for (const auto kind : {SimArtefactSeries::Kind::Scratch, SimArtefactSeries::Kind::Dots}) {
    g3api_uninit_spd();
    const SimArtefactSeries s = SimArtefactSeries::make(finger, 96, 80, 8, kind, 5);
    ASSERT_EQ(g3api_init_spd(s.width, s.height), 0);
    const uint8_t* mask = nullptr;
    uint32_t w = 0, h = 0;
    for (const Bytes& f : s.frames) {
      mask = g3api_get_spd_mask(f.data(), s.width, s.height, &w, &h);
      ASSERT_NE(mask, nullptr);
    }
    const spdtest::Marks m = spdtest::measure(s, mask, w, h);
    std::printf("artefact %d: %.3f of it marked, %.3f of the rest\n", static_cast<int>(kind), m.on, m.off);
    // More than 60% of the artefact must be marked, and less than 5% of the other pixels.
    EXPECT_GT(m.on, 0.6);
    EXPECT_LT(m.off, 0.05);
  }
}

TEST_F(SpdMaskApi, VerificationRevokesProbeKeypointsUnderTheMask) {
  const g3test::Sensor& s = g3test::kSensor19;
  open(s.type);
  const Bytes templ = enrol(s, 21);
  ASSERT_FALSE(templ.empty());
  const SimFingerprintImage finger(21);
  const SimArtefactSeries series = SimArtefactSeries::make(finger, s.width, s.height, 8,
                                                           SimArtefactSeries::Kind::Scratch, 9);
  // The probe is taken from the last scratched frame of the finger that was enrolled.
  const Bytes probe_feature = probe(s, series.frames.back());
  ASSERT_FALSE(probe_feature.empty());
  ASSERT_EQ(load({templ}), 0);

  g3test::LogCapture log;
  // LogCapture puts the previous log level back when it is destroyed.
  g_log_level = G3_LOG_TRACE;
  // Returns the number written after the tag in the first log line that carries it, or -1 if no
  // line does. The offset 9 skips the tag's nine characters.
  auto revoked = [&]() -> int32_t {
    for (const auto& line : log.lines()) {
      const size_t at = line.text.find("992006==>");
      if (at != std::string::npos) return std::atoi(line.text.c_str() + at + 9);
    }
    return -1;
  };
  (void)match(probe_feature);
  EXPECT_EQ(revoked(), -1) << "no mask, no revocation step";

  ASSERT_EQ(g3api_init_spd(s.width, s.height), 0);
  uint32_t w = 0, h = 0;
  for (const Bytes& f : series.frames)
    ASSERT_NE(g3api_get_spd_mask(f.data(), s.width, s.height, &w, &h), nullptr);
  // Clearing the log means only the lines from the second match are counted.
  log.clear();
  (void)match(probe_feature);
  EXPECT_GT(revoked(), 0) << "keypoints on the scratch are revoked";
  // Between 1 and 49 keypoints are revoked: the scratch loses some, and most of the ridges are
  // untouched.
  EXPECT_LT(revoked(), 50) << "the ridges are not";
}

}  // namespace
