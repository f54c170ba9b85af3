// Enrolment quality and configuration operations through the front.
#include "G3Matcher/kernel/g3_enroll.h"
#include "ZuvuZorerozedUDA/g3_api_aux.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "api_support.h"
#include "g3_extract/g3_extract.h"
#include "g3_lib/g3_features.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

using g3test::ApiTest;
using g3test::Bytes;
using g3test::kSensor19;
using g3test::kSensor29;

class QualityApi : public ApiTest {
 protected:
  // These globals are changed by the tests below. They are reset to the values the tests start
  // from, so later tests see defaults: a maximum enrolment of 80, the queue off, and a zeroed
  // learning policy.
  void TearDown() override {
    g_init_max_enroll = 80;
    g_verify_queue_alloc = 0;
    g_verify_queue_enable = 0;
    for (uint16_t& w : g_learning_policy) w = 0;
    ApiTest::TearDown();
  }
  // The frames are concatenated into one buffer in index order, starting at first, which is the
  // layout the append operation reads for multi-frame input.
  Bytes burst(const g3test::Sensor& s, uint64_t finger, uint64_t first, int32_t count) {
    Bytes frames;
    for (int32_t i = 0; i < count; ++i) {
      const Bytes f = g3test::print_image(s, finger, first + static_cast<uint64_t>(i));
      frames.insert(frames.end(), f.begin(), f.end());
    }
    return frames;
  }
};

// Every operation is refused with G3_ERR_WRONG_STATE before a session is opened, and none of the
// output arguments is written.
TEST_F(QualityApi, EveryOperationRefusesBeforeOpening) {
  const Bytes image = g3test::print_image(kSensor19, 4, 0);
  Bytes templ(64, 1);
  int32_t length = 64, value = -5, percentage = -5;
  uint32_t a = 9, b = 9, c = 9;
  _verify_init_ record{nullptr, nullptr, 0};
  EXPECT_EQ(disable_easy_mode(&record), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_append_image_into_template(image.data(), 57, 46, 1, templ.data(), &length),
            G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_evaluate_enroll_quality(templ.data(), 64, &a, &b, &c), G3_ERR_WRONG_STATE);
  EXPECT_EQ(set_algo_config(G3_CONFIG_THRESHOLD, 500), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_get_algo_config(G3_CONFIG_THRESHOLD, &value), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_get_img_percentage_qty(image.data(), 57, 46, &percentage, &a),
            G3_ERR_WRONG_STATE);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(a, 9u);
  EXPECT_EQ(length, 64);
}

TEST_F(QualityApi, ConfigurationValues) {
  open(kSensor19.type);
  const int32_t mode = g_opt->ml_score_mode;
  const int32_t norm = g_opt->score_norm_point;
  // For type 19 the normalisation point is 620.
  ASSERT_EQ(norm, 620);
  // Level 2 sets the match threshold, the learning threshold and both checked learning-policy
  // entries to the normalisation point. It also turns on score normalisation and leaves the score
  // mode unchanged.
  ASSERT_EQ(set_algo_config(G3_CONFIG_SECURITY_LEVEL, 2), 0);
  EXPECT_EQ(g_opt->match_threshold, 620);
  EXPECT_EQ(g_opt->learning_threshold, 620);
  EXPECT_EQ(g_learning_policy[0], 620);
  EXPECT_EQ(g_learning_policy[4], 620);
  EXPECT_EQ(g_opt->score_normalize, 1);
  EXPECT_EQ(g_opt->ml_score_mode, mode);
  // Every preset of a type other than 29 and 23 is an offset from the
  // normalisation point.
  const std::pair<int32_t, int32_t> presets[] = {{0, 420}, {1, 520}, {2, 620},
                                                 {3, 720}, {4, 820}, {5, 1020}};
  // The presets are offsets from the point 620: levels 0 to 5 give -200, -100, 0, +100, +200 and
  // +400. For example, level 5 gives 620 + 400 = 1020.
  for (const auto& [level, threshold] : presets) {
    ASSERT_EQ(set_algo_config(G3_CONFIG_SECURITY_LEVEL, level), 0) << level;
    EXPECT_EQ(g_opt->match_threshold, threshold) << level;
    EXPECT_EQ(g_opt->learning_threshold, threshold) << level;
    EXPECT_EQ(g_learning_policy[0], threshold) << level;
    EXPECT_EQ(g_learning_policy[4], threshold) << level;
    EXPECT_EQ(g_opt->ml_score_mode, mode) << level;
  }
  ASSERT_EQ(set_algo_config(G3_CONFIG_SECURITY_LEVEL, 2), 0);

  // Level 6 is refused, but the getter reads it back. The thresholds are left at level 2's 620.
  EXPECT_EQ(set_algo_config(G3_CONFIG_SECURITY_LEVEL, 6), G3_ERR_CONTEXT_ID);
  int32_t value = 0;
  ASSERT_EQ(g3api_get_algo_config(G3_CONFIG_SECURITY_LEVEL, &value), 0);
  EXPECT_EQ(value, 6) << "the level is stored before it is refused";
  EXPECT_EQ(g_opt->match_threshold, 620);

  value = -5;
  // An unknown id is refused by both the getter and the setter, and the value passed in stays
  // untouched.
  EXPECT_EQ(g3api_get_algo_config(1999, &value), G3_ERR_CONTEXT_ID);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(set_algo_config(1999, 1), G3_ERR_CONTEXT_ID);
  EXPECT_EQ(g3api_get_algo_config(G3_CONFIG_THRESHOLD, nullptr), G3_ERR_NULL_ARGUMENT);

  // A maximum enrolment count below 1 is refused and leaves the old one.
  for (const int32_t bad : {0, -1}) EXPECT_EQ(set_algo_config(G3_CONFIG_MAX_ENROLL, bad), G3_ERR_CONTEXT_ID);
  EXPECT_EQ(g_init_max_enroll, 80);

  struct Case {
    int32_t id, value;
  };
  // Each id is written and then read back through the getter and compared with the written value.
  for (const Case c : {Case{G3_CONFIG_DESCRIPTOR_RECOMPUTE, 3}, Case{G3_CONFIG_MAX_ENROLL, 1},
                       Case{G3_CONFIG_THRESHOLD, 555}, Case{G3_CONFIG_SPARE, 9},
                       Case{G3_CONFIG_REDUNDANT_THRESHOLD, 77}}) {
    ASSERT_EQ(set_algo_config(c.id, c.value), 0) << c.id;
    ASSERT_EQ(g3api_get_algo_config(c.id, &value), 0);
    EXPECT_EQ(value, c.value) << c.id;
  }
  // Setting the threshold directly also updates learning-policy entry 4.
  EXPECT_EQ(g_opt->match_threshold, 555);
  EXPECT_EQ(g_learning_policy[4], 555);
}

TEST_F(QualityApi, SecurityPresetsOfType29SetScoreModeAndQueue) {
  // Queue allocation must be enabled before opening for level 1 to be able to switch the queue on.
  g_verify_queue_alloc = 1;
  open(kSensor29.type);
  // For type 29, level 1 gives threshold 900, score mode 4 and the queue on. Level 5 gives
  // threshold 1800, score mode 5 and the queue off.
  ASSERT_EQ(set_algo_config(G3_CONFIG_SECURITY_LEVEL, 1), 0);
  EXPECT_EQ(g_opt->match_threshold, 900);
  EXPECT_EQ(g_opt->ml_score_mode, 4);
  EXPECT_EQ(g_verify_queue_enable, 1);
  ASSERT_EQ(set_algo_config(G3_CONFIG_SECURITY_LEVEL, 5), 0);
  EXPECT_EQ(g_opt->match_threshold, 1800);
  EXPECT_EQ(g_opt->ml_score_mode, 5);
  EXPECT_EQ(g_verify_queue_enable, 0);
}

TEST_F(QualityApi, JudgeCountsValidKeypoints) {
  g3_enroll_features* set = g3_alloc_enroll_feature(64);
  ASSERT_NE(set, nullptr);
  // Each of the 10 views has 310 keypoints on a 4-pixel grid. The first ten have angle -1, the
  // next two have angle -2, and the rest have angle 90.
  for (int32_t v = 0; v < 10; ++v) {
    g3_features* view = g3_alloc_features(310);
    ASSERT_NE(view, nullptr);
    view->count = 310;
    view->width = 128;
    view->height = 128;
    for (int32_t k = 0; k < 310; ++k) {
      view->keypoints[k].x = 10 + (k % 20) * 4;
      view->keypoints[k].y = 10 + (k / 20) * 4;
      view->keypoints[k].angle = static_cast<int16_t>(k < 10 ? -1 : (k < 12 ? -2 : 90));
    }
    ASSERT_EQ(g3_append_feature(&set, view), 0);
    g3_free_features(view);
  }
  // Only an angle of exactly -1 is revoked here: 300 valid per view.
  EXPECT_EQ(illigel_features(set->features[0]), 10);
  uint32_t total = 0, largest = 0, area = 0;
  judge_enroll_feature(set, &total, &largest, &area);
  // This is the judged result for these 10 views.
  EXPECT_EQ(total, 121u);
  EXPECT_EQ(largest, 10u);
  EXPECT_GT(area, 0u);
  g3_free_enroll_feature(set);

  g3_enroll_features* empty = g3_alloc_enroll_feature(64);
  // An empty set yields zero for both counts.
  judge_enroll_feature(empty, &total, &largest, &area);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(largest, 0u);
  g3_free_enroll_feature(empty);
}

TEST_F(QualityApi, TemplateOperations) {
  const g3test::Sensor& s = kSensor19;
  open(s.type);
  const Bytes templ = enrol(s, 6);
  ASSERT_FALSE(templ.empty());

  uint32_t total = 0, largest = 0, area = 0;
  ASSERT_EQ(g3api_evaluate_enroll_quality(templ.data(), static_cast<int32_t>(templ.size()), &total,
                                          &largest, &area),
            0);
  EXPECT_GT(total, 0u);
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, 100u);
  EXPECT_EQ(g3api_evaluate_enroll_quality(templ.data(), 10, &total, nullptr, &area),
            G3_ERR_NULL_ARGUMENT);

  // Easy mode off: re-packed in place; NULL and oversized entries skipped.
  Bytes a(G3_TEMPLATE_CAPACITY + 5, 0);
  std::memcpy(a.data(), templ.data(), templ.size());
  uint8_t* templates[3] = {a.data(), nullptr, a.data()};
  int32_t lengths[3] = {static_cast<int32_t>(templ.size()), 40, G3_TEMPLATE_CAPACITY + 1};
  _verify_init_ record{templates, lengths, 3};
  ASSERT_EQ(disable_easy_mode(&record), 0);
  EXPECT_GT(lengths[0], 0);
  EXPECT_EQ(lengths[2], G3_TEMPLATE_CAPACITY + 1);
  // The re-packed template must still pass the template check at its new length.
  EXPECT_EQ(algo_check_enroll_template(a.data(), static_cast<uint32_t>(lengths[0])), 0);
  Bytes broken = templ;
  // Flipping one bit in the middle makes the re-pack fail, and the caller's bytes must not be
  // modified.
  broken[broken.size() / 2] ^= 0x40;
  const Bytes before = broken;
  uint8_t* broken_templates[1] = {broken.data()};
  int32_t broken_lengths[1] = {static_cast<int32_t>(broken.size())};
  _verify_init_ broken_record{broken_templates, broken_lengths, 1};
  EXPECT_LT(disable_easy_mode(&broken_record), 0);
  EXPECT_EQ(broken, before);

  // A burst of the same finger folds in; a burst without features is refused.
  Bytes buffer(G3_TEMPLATE_CAPACITY + 5, 0);
  std::memcpy(buffer.data(), templ.data(), templ.size());
  int32_t length = static_cast<int32_t>(templ.size());
  const int32_t mode = g_opt->ml_score_mode;
  // Frames 40 to 42 of finger 6, the enrolled finger, are folded into the template. The result
  // must still pass the template check, and the score mode must be restored afterwards.
  const Bytes frames = burst(s, 6, 40, 3);
  ASSERT_EQ(g3api_append_image_into_template(frames.data(), s.width, s.height, 3, buffer.data(),
                                             &length),
            0);
  EXPECT_EQ(g_opt->ml_score_mode, mode);
  EXPECT_EQ(algo_check_enroll_template(buffer.data(), static_cast<uint32_t>(length)), 0);
  const Bytes blank = g3test::blank_image(s);
  const Bytes kept(buffer.begin(), buffer.begin() + length);
  const int32_t kept_length = length;
  // A blank frame yields no features. The call is refused with G3_ERR_BAD_RECORD, and the length
  // and the template bytes stay exactly as they were.
  EXPECT_EQ(g3api_append_image_into_template(blank.data(), s.width, s.height, 1, buffer.data(),
                                             &length),
            G3_ERR_BAD_RECORD);
  EXPECT_EQ(length, kept_length);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), buffer.begin()));
  EXPECT_EQ(g_opt->ml_score_mode, mode);
}

// A print with its left 40 columns blanked: few keypoints.
Bytes narrow_print(const g3test::Sensor& s, uint64_t finger, uint64_t index) {
  Bytes image = g3test::print_image(s, finger, index);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < 40; ++x) image[static_cast<size_t>(y * s.width + x)] = 200;
  return image;
}

// This extracts with the open session's options directly. The caller owns the returned set and
// must free it.
g3_features* extract_under_g_opt(const g3test::Sensor& s, const Bytes& image) {
  G3ByteImage work = G3AllocByteImage(s.width, s.height);
  std::memcpy(work[0], image.data(), image.size());
  g3_features* out = nullptr;
  EXPECT_EQ(g3_extract(work, s.width, s.height, &out, g_opt), 0);
  G3FreeImage(work);
  return out;
}

// After a one-frame burst the base set is appended only while its keypoints
// plus the template's sets number 63 or less. The template holds views of
// another finger, so nothing is learnt and only the append changes it.
TEST_F(QualityApi, AppendsTheBaseSetOnlyWithRoomForIt) {
  const g3test::Sensor& s = kSensor19;
  open(s.type);
  const Bytes frame = narrow_print(s, 1, 0);
  g3_features* base = extract_under_g_opt(s, frame);
  ASSERT_NE(base, nullptr);
  const int32_t keypoints = base->count;
  g3_free_features(base);
  // Fewer than 60 keypoints keeps both set counts, 63 minus keypoints and 64 minus keypoints, at 4
  // or more.
  ASSERT_LT(keypoints, 60);
  g3_features* other = extract_under_g_opt(s, narrow_print(s, 5, 0));
  ASSERT_NE(other, nullptr);
  // The two cases straddle the limit. For example, with 50 keypoints, 13 sets give a total of 63
  // and the base set is appended, making 14. With 14 sets the total is 64 and the count stays 14.
  for (const auto& [sets, appended] :
       {std::pair{63 - keypoints, true}, std::pair{64 - keypoints, false}}) {
    g3_enroll_features* set = g3_alloc_enroll_feature(64);
    ASSERT_NE(set, nullptr);
    for (int32_t i = 0; i < sets; ++i) ASSERT_EQ(g3_append_feature(&set, other), 0);
    uint8_t* packed = nullptr;
    uint32_t packed_length = 0;
    const uint8_t easy_mode = 0;
    // The template is packed with easy mode off before being placed in a buffer with 5 bytes to
    // spare.
    ASSERT_EQ(g3_pack_enroll_template(set, &packed, &packed_length, &easy_mode), 0);
    g3_free_enroll_feature(set);
    Bytes buffer(G3_TEMPLATE_CAPACITY + 5, 0);
    std::memcpy(buffer.data(), packed, packed_length);
    KSFree(packed);
    int32_t length = static_cast<int32_t>(packed_length);
    ASSERT_EQ(g3api_append_image_into_template(frame.data(), s.width, s.height, 1, buffer.data(),
                                               &length),
              0);
    g3_enroll_features* result = nullptr;
    uint8_t mode = 0;
    ASSERT_EQ(g3_unpack_enroll_template(&result, buffer.data(), length, &mode), 0);
    EXPECT_EQ(result->count, appended ? sets + 1 : sets) << keypoints << " + " << sets;
    // The appended set's keypoint count is checked only when the append happened, so a wrong count
    // does not index past the sets.
    if (appended && result->count == sets + 1) {
      EXPECT_EQ(result->features[sets]->count, keypoints);
    }
    g3_free_enroll_feature(result);
  }
  g3_free_features(other);
}

TEST_F(QualityApi, ImageCoverageAndBlockQuality) {
  const g3test::Sensor& s = kSensor29;
  open(s.type);
  const Bytes image = g3test::print_image(s, 4, 0);
  int32_t percentage = -1;
  uint32_t score = 0;
  // Coverage is returned as a percentage between 0 and 100.
  ASSERT_EQ(g3api_get_img_percentage_qty(image.data(), s.width, s.height, &percentage, &score), 0);
  EXPECT_GE(percentage, 0);
  EXPECT_LE(percentage, 100);
  EXPECT_EQ(g3api_get_img_percentage_qty(nullptr, s.width, s.height, &percentage, &score),
            G3_ERR_NULL_ARGUMENT);
  // A zero width, a negative height and a width of 4096 are each refused as bad parameters.
  for (const auto& [w, h] : {std::pair{0, 25}, std::pair{120, -1}, std::pair{4096, 25}})
    EXPECT_EQ(g3api_get_img_percentage_qty(image.data(), w, h, &percentage, &score),
              G3_ERR_BAD_PARAMETER);
}

}  // namespace
