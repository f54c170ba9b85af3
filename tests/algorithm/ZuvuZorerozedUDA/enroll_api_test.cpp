// The front, opening and closing, and the enrolment operations, through the
// public entry points.
#include "G3Matcher/kernel/g3_enroll.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "api_support.h"
#include "g3_extract/g3_extract.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>

extern int32_t g_sensor_width, g_sensor_height, g_stretch_width, g_stretch_height;
extern int32_t g_upper_threshold, g_lower_threshold, g_matching_threshold, g_accuracy_level;

namespace {

using namespace g3test;

class Front : public ApiTest {};

TEST_F(Front, OpeningPublishesGeometryAndRefusesASecondOpening) {
  struct Case {
    uint32_t type;
    int32_t width, height, stretch_width, stretch_height;
  } cases[] = {{19, 57, 46, 107, 86}, {29, 120, 25, 218, 53}, {0, -1, -1, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    LogCapture log;
    open(c.type);
    EXPECT_EQ(g_sensor_width, c.width);
    EXPECT_EQ(g_sensor_height, c.height);
    EXPECT_EQ(g_stretch_width, c.stretch_width);
    EXPECT_EQ(g_stretch_height, c.stretch_height);
    const std::string opening = "131001 ==> " + std::to_string(c.type) + " " +
                                std::to_string(c.height) + " " + std::to_string(c.stretch_height);
    EXPECT_NE(log.texts().front().find(opening), std::string::npos) << log.texts().front();
    EXPECT_NE(log.texts()[1].find("990701==>"), std::string::npos);
    EXPECT_NE(log.texts()[1].find(" non-neon"), std::string::npos);
    g3_option* first = g_opt;
    g_learning_policy[3] = 77;
    EXPECT_EQ(algorithm_initialization_by_sensor(nullptr, 0, 29, 0), G3_ERR_WRONG_STATE);
    EXPECT_EQ(g_opt, first);
    EXPECT_EQ(g_learning_policy[3], 77);
    EXPECT_EQ(g_g3_sensor_type, static_cast<int32_t>(c.type));
    TearDown();
  }
}

TEST_F(Front, TypeWhoseTemplateLimitIsTooLargeStaysClosed) {
  LeakCheck leaks;
  EXPECT_EQ(algorithm_initialization_by_sensor(nullptr, 0, 33, 0), G3_ERR_OPTION_LIMIT);
  EXPECT_EQ(g_g3_algo_api_state, G3_STATE_UNINITIALIZED);
  EXPECT_EQ(g_opt, nullptr);
}

TEST_F(Front, DecisionDataRoundTripsAndBadRecordsGiveTheDefaults) {
  open(19);
  const uint16_t threshold = g_learning_policy[0];
  g_learning_policy[0] = static_cast<uint16_t>(threshold + 40);
  g_match_index_array[0] = 2;
  g_match_index_array[2] = 0;
  uint8_t stored[G3_DECISION_DATA_SIZE] = {};
  algorithm_uninitialization(stored, sizeof stored);
  for (int32_t i = 0; i < G3_MAX_TEMPLATES; ++i) g_match_index_array[i] = i;

  // The order and the policy survive a close and an open.
  open(19, stored, sizeof stored);
  EXPECT_EQ(g_learning_policy[0], threshold + 40);
  EXPECT_EQ(g_match_index_array[0], 2);
  TearDown();

  // 64 zero bytes, a NULL buffer and a short buffer give the default
  // policy; the short one is not read past its end (ASan).
  const uint8_t zeros[G3_DECISION_DATA_SIZE] = {};
  auto shorter = std::make_unique<uint8_t[]>(10);
  std::memcpy(shorter.get(), stored, 10);
  const std::pair<const uint8_t*, int32_t> bad[] = {
      {zeros, G3_DECISION_DATA_SIZE}, {nullptr, G3_DECISION_DATA_SIZE}, {shorter.get(), 10}};
  for (const auto& [data, length] : bad) {
    g_learning_policy[0] = 1;
    open(19, data, length);
    EXPECT_EQ(g_learning_policy[0], g_opt->match_threshold);
    TearDown();
  }
}

TEST_F(Front, ClosingWithoutOpeningWritesTheCurrentPolicyAndOrder) {
  g_match_index_array[0] = 4;
  g_match_index_array[4] = 0;
  uint8_t stored[G3_DECISION_DATA_SIZE] = {};
  algorithm_uninitialization(stored, sizeof stored);
  EXPECT_EQ(g_g3_algo_api_state, G3_STATE_UNINITIALIZED);
  g_match_index_array[0] = 0;
  g_match_index_array[4] = 4;
  open(19, stored, sizeof stored);
  EXPECT_EQ(g_match_index_array[0], 4);
}

TEST_F(Front, AccuracyLevelAndDynamicThreshold) {
  set_accuracy_level(3);
  EXPECT_EQ(g_accuracy_level, 3);
  EXPECT_EQ(g_lower_threshold, 86);
  set_accuracy_level(7);
  EXPECT_EQ(g_accuracy_level, 1);
  EXPECT_EQ(g_lower_threshold, 46);
  EXPECT_EQ(g_matching_threshold, 46);
  EXPECT_EQ(g_upper_threshold, 79);

  struct Case {
    int32_t threshold, score, flag, result, flag_after;
  } cases[] = {
      {60, 70, 0, 59, 1},   // step 0 raised to 1; the flag is set
      {60, 100, 1, 55, 1},  // flag set: step 40 / 8 = 5
      {60, 10, 1, 66, 0},   // below the lower threshold: step -50 / 8 = -6, flag cleared
      {50, 49, 0, 49, 0},   // below the threshold only: step 0 raised to 1
      {47, 200, 0, 46, 1},  // the candidate is held at the lower threshold
  };
  for (const Case& c : cases) {
    int32_t flag = c.flag;
    EXPECT_EQ(dyth(c.threshold, c.score, &flag), c.result) << c.threshold << " " << c.score;
    EXPECT_EQ(flag, c.flag_after);
  }
  EXPECT_EQ(IsUnderAttack(46), 0);
  EXPECT_EQ(IsUnderAttack(47), 1);
  EXPECT_EQ(can_learning(65, 46), 1);
  EXPECT_EQ(can_learning(151, 46), 0);
  EXPECT_EQ(can_learning(100, 50), 0);
}

class Enrolment : public ApiTest {};

// Every image counts (1229 = 1): the percentage steps by 100 / count, the
// last image completes the enrolment, and the template is handed out once.
TEST_F(Enrolment, PercentagesStepToCompletionAndTheTemplateIsHandedOutOnce) {
  for (const Sensor& s : {kSensor19, kSensor29}) {
    SCOPED_TRACE(s.type);
    LeakCheck leaks;
    open(s.type);
    _enroll_context_* c = enroll_init();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set_enroll_context(c, G3_CTX_MAX_ENROLL, static_cast<uint32_t>(s.images)), 0);
    ASSERT_EQ(set_enroll_context(c, G3_CTX_REDUNDANT_MODE, 1), 0);
    std::vector<int32_t> percentages, expected;
    int32_t rc = 0;
    Outputs o;
    for (uint64_t i = 0; rc != 2 && i < 40; ++i) {
      rc = add(c, s, print_image(s, 3, i), o);
      ASSERT_TRUE(rc == 1 || rc == 2 || rc == 4 || rc == G3_BAD_IMAGE) << rc;
      if (rc != G3_BAD_IMAGE) percentages.push_back(o.percentage);
    }
    ASSERT_EQ(rc, 2);
    for (int k = 1; k < s.images; ++k) expected.push_back(k * 100 / s.images);
    expected.push_back(100);
    EXPECT_EQ(percentages, expected);
    EXPECT_EQ(g_g3_algo_api_state, G3_STATE_ENROLL_DONE);
    EXPECT_EQ(add(c, s, print_image(s, 3, 0), o), G3_ERR_WRONG_STATE);

    uint32_t length = 0;
    uint8_t* first = get_enroll_template(c, &length);
    ASSERT_NE(first, nullptr);
    EXPECT_GT(length, 0u);
    uint32_t again = 12345;
    EXPECT_EQ(get_enroll_template(c, &again), first);
    EXPECT_EQ(again, 12345u);
    EXPECT_EQ(enroll_uninit(c), 0);
    EXPECT_EQ(g_g3_algo_api_state, G3_STATE_READY);
    TearDown();
  }
}

// The same image again is redundant: refused without 1229 = 1, counted with
// it (and then completing the enrolment when it is the last).
TEST_F(Enrolment, RedundantImagesAreRefusedOrCountedAsSet) {
  struct Case {
    uint32_t handling;
    std::vector<int32_t> codes, percentages;
  } cases[] = {{100, {1, -8, -8}, {33, 33, 33}}, {1, {1, 4, 2}, {33, 66, 100}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.handling);
    LeakCheck leaks;
    open(19);
    _enroll_context_* c = enroll_init();
    ASSERT_EQ(set_enroll_context(c, 1229, k.handling), 0);
    ASSERT_EQ(set_enroll_context(c, 1215, 3), 0);
    const Bytes image = print_image(kSensor19, 5, 0);
    std::vector<int32_t> codes, percentages;
    Outputs o;
    for (int i = 0; i < 3; ++i) {
      codes.push_back(add(c, kSensor19, image, o));
      percentages.push_back(o.percentage);
    }
    EXPECT_EQ(codes, k.codes);
    EXPECT_EQ(percentages, k.percentages);
    EXPECT_EQ(enroll_uninit(c), 0);
    TearDown();
  }
}

// A small patch of a print (the rest blank) whose extraction gives exactly
// `keypoints` keypoints, searched over a few fingers and patch sizes; empty
// when none does.
Bytes patch_with_keypoints(int keypoints) {
  for (uint64_t finger : {2, 3, 5})
    for (int w = 6; w <= 10; ++w)
      for (int h = 6; h <= 10; ++h) {
        Bytes patch = print_image(kSensor19, finger, 0);
        for (int y = 0; y < kSensor19.height; ++y)
          for (int x = 0; x < kSensor19.width; ++x)
            if (x < 24 || x >= 24 + w || y < 19 || y >= 19 + h)
              patch[static_cast<size_t>(y * kSensor19.width + x)] = 200;
        G3ByteImage image = G3AllocByteImage(kSensor19.width, kSensor19.height);
        std::memcpy(image[0], patch.data(), patch.size());
        g3_features* set = nullptr;
        const int32_t rc = g3_extract(image, kSensor19.width, kSensor19.height, &set, g_opt);
        const bool found = rc == 0 && set->count == keypoints;
        g3_free_features(set);
        G3FreeImage(image);
        if (found) return patch;
      }
  return {};
}

// Ten keypoints or fewer are a bad image, reported with the last recorded
// percentage; eleven are enough.
TEST_F(Enrolment, TenKeypointsOrFewerAreABadImageWithTheLastPercentage) {
  open(19);
  const struct {
    int keypoints;
    int32_t rc, percentage;
  } cases[] = {{9, G3_BAD_IMAGE, 37}, {10, G3_BAD_IMAGE, 37}, {11, G3_ENROLL_ACCEPTED, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.keypoints);
    const Bytes patch = patch_with_keypoints(k.keypoints);
    ASSERT_FALSE(patch.empty());
    _enroll_context_* c = enroll_init();
    g_last_percentage = 37;
    Outputs o;
    EXPECT_EQ(add(c, kSensor19, patch, o), k.rc);
    EXPECT_EQ(o.percentage, k.percentage);  // an accepted first of 80 images: 1 percent
    EXPECT_EQ(enroll_uninit(c), 0);
    EXPECT_EQ(g_last_percentage, 0);
  }
}

// Method 2 once the template exists: the reported percentage moves toward
// its target by the whole step when that is at most 25, by 25 when it is
// more, and by 3 when the target is not above the last percentage. The
// target here is the count percentage k x 100 / 30: the swipe length is
// kept out with a divisor too large for it to count.
TEST_F(Enrolment, MethodTwoPercentageStepsTowardItsTarget) {
  open(19);
  LeakCheck leaks;
  _enroll_context_* c = enroll_init();
  ASSERT_EQ(set_enroll_context(c, 1200, 2), 0);  // type 19: 30 images, no cross test
  ASSERT_EQ(set_enroll_context(c, 1231, 0), 0);  // no redundancy test: every image counts
  c->swipe_percent_divisor = 1 << 30;
  const struct {
    int32_t images, last, reported;
  } cases[] = {
      {8, 1, 26},    // target 26, 25 above: taken
      {9, 4, 29},    // target 30, 26 above: 4 + 25
      {10, 33, 36},  // target 33, not above: 33 + 3
      {11, 35, 36},  // target 36, 1 above: taken
      {12, 45, 48},  // target 40, below: 45 + 3
  };
  Outputs o;
  int32_t images = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.images);
    while (images + 1 < k.images) {
      ASSERT_EQ(add(c, kSensor19, print_image(kSensor19, 12, static_cast<uint64_t>(images)), o),
                G3_ENROLL_ACCEPTED);
      ++images;
    }
    ASSERT_NE(c->environment->template_features, nullptr);
    g_last_percentage = k.last;
    ASSERT_EQ(add(c, kSensor19, print_image(kSensor19, 12, static_cast<uint64_t>(images)), o),
              G3_ENROLL_ACCEPTED);
    ++images;
    EXPECT_EQ(o.percentage, k.reported);
    EXPECT_EQ(g_last_percentage, k.reported);
  }
  EXPECT_EQ(enroll_uninit(c), 0);
}

TEST_F(Enrolment, ParametersAndTheirLimits) {
  open(19);
  _enroll_context_* c = enroll_init();
  ASSERT_NE(c, nullptr);
  struct Case {
    uint32_t id, value;
    int32_t rc;
  } cases[] = {
      {1215, 81, G3_ERR_CONTEXT_ID}, {1215, 80, 0},     {1214, 80, G3_ERR_CONTEXT_ID},
      {1214, 3, 0},                  {1234, 7, G3_ERR_CONTEXT_ID}, {1235, 0, 0},
      {1238, 2, G3_ERR_CONTEXT_ID},  {1238, 1, 0},      {1299, 0, G3_ERR_CONTEXT_ID},
      {1200, 2, 0},                  {1214, 1, G3_ERR_CONTEXT_ID}, {1251, 500, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(set_enroll_context(c, k.id, k.value), k.rc) << k.id << " " << k.value;
  EXPECT_EQ(c->swipe_settings[5], 7);  // written before the refusal
  EXPECT_EQ(c->swipe_settings[3], 1);
  // Method 2 on type 19: 30 images, divisor 18.
  int32_t value = 0;
  EXPECT_EQ(get_enroll_context(c, 1215, &value), 0);
  EXPECT_EQ(value, 30);
  EXPECT_EQ(c->swipe_percent_divisor, 18);
  EXPECT_EQ(get_enroll_context(c, 1254, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(get_enroll_context(c, 1299, &value), G3_ERR_CONTEXT_ID);

  // A capacity of 0 takes no image.
  ASSERT_EQ(set_enroll_context(c, 1215, 0), 0);
  Outputs o;
  EXPECT_EQ(add(c, kSensor19, print_image(kSensor19, 1, 0), o), G3_ENROLL_NOT_ACCEPTING);

  // Not a context, and NULL before the state.
  const uint16_t magic = c->magic;
  c->magic = 0;
  EXPECT_EQ(set_enroll_context(c, 1215, 5), G3_ERR_BAD_FORMAT);
  EXPECT_EQ(enroll_uninit(c), G3_ERR_BAD_FORMAT);
  c->magic = magic;
  EXPECT_EQ(enroll_uninit(c), 0);
  EXPECT_EQ(set_enroll_context(nullptr, 1215, 5), G3_ERR_NULL_ARGUMENT);
}

TEST_F(Enrolment, OtherMethodsTakeTheViewButReturnNotAccepting) {
  LeakCheck leaks;
  open(19);
  _enroll_context_* c = enroll_init();
  ASSERT_EQ(set_enroll_context(c, 1200, 1), 0);
  int32_t percentage = 0, engine = 0;
  const Bytes image = print_image(kSensor19, 2, 0);
  EXPECT_EQ(enroll(image.data(), 57, 46, c, &percentage, &engine), G3_ENROLL_NOT_ACCEPTING);
  EXPECT_EQ(c->environment->view_count, 1);
  // enroll_ex takes the swipe path for it, which needs a map to paint.
  Outputs o;
  EXPECT_EQ(add(c, kSensor19, image, o), G3_ERR_BAD_PARAMETER);
  EXPECT_EQ(enroll_uninit(c), 0);
  TearDown();
}

TEST_F(Enrolment, DuplicateOfALoadedTemplateIsRefused) {
  LeakCheck leaks;
  open(19);
  const Bytes templ = enrol(kSensor19, 8);
  ASSERT_FALSE(templ.empty());
  _enroll_context_* c = enroll_init();
  // The loaded-template table as the duplicate check's loader leaves it.
  ASSERT_EQ(g3_unpack_enroll_template(&g_g3_enroll_db.slots[0].features, templ.data(),
                                      static_cast<int32_t>(templ.size()),
                                      &g_g3_enroll_db.slots[0].easy_mode_count),
            0);
  g_g3_enroll_db.loaded_count = 1;
  c->duplicate_check_enabled = 1;
  Outputs o;
  EXPECT_EQ(add(c, kSensor19, print_image(kSensor19, 8, 30), o), G3_ERR_DUPLICATE);
  EXPECT_EQ(add(c, kSensor19, print_image(kSensor19, 9, 0), o), 1);
  EXPECT_EQ(enroll_uninit(c), 0);
  EXPECT_EQ(g_g3_enroll_db.slots[0].features, nullptr);
  TearDown();
}

TEST_F(Enrolment, PracticeAndAppendRefuseWithoutRoom) {
  LeakCheck leaks;
  open(19);
  _enroll_context_* c = enroll_init();
  ASSERT_EQ(set_enroll_context(c, 1215, 1), 0);
  Outputs o;
  const Bytes image = print_image(kSensor19, 4, 0);
  ASSERT_EQ(add(c, kSensor19, image, o), 2);
  int32_t engine = 0;
  EXPECT_EQ(enroll_practice(image.data(), 57, 46, c, 9, &engine), 0);
  EXPECT_EQ(g3api_enroll_append_img(image.data(), 57, 46, &engine, c), 1);
  c->environment->image_count = c->environment->capacity;
  EXPECT_EQ(g3api_enroll_practice(image.data(), 57, 46, c, 0, &engine), G3_ENROLL_NOT_ACCEPTING);
  EXPECT_EQ(g3api_enroll_append_img(image.data(), 57, 46, &engine, c), G3_ENROLL_NOT_ACCEPTING);
  c->environment->image_count = 3;
  EXPECT_EQ(enroll_uninit(c), 0);
  TearDown();
}

// Each allocation of an enrolment fails once in turn: enroll_init gives
// NULL, a step gives an allocation or extraction code and leaves the
// enrolment open, the template is NULL with length 0, and everything is
// released by enroll_uninit.
TEST_F(Enrolment, EveryAllocationFailureIsReportedAndReleased) {
  open(19);
  const Bytes first = print_image(kSensor19, 6, 0), second = print_image(kSensor19, 6, 1);
  const std::set<int32_t> step_codes = {G3_ERR_GENERAL, G3_ERR_NO_MEMORY, G3_ERR_EXTRACT};
  std::set<int32_t> seen;
  for_each_alloc_failure(
      [&] {
        _enroll_context_* c = enroll_init();
        if (c == nullptr) {
          seen.insert(-2);
          return;
        }
        EXPECT_EQ(set_enroll_context(c, 1215, 2), 0);
        EXPECT_EQ(set_enroll_context(c, 1229, 1), 0);
        Outputs o;
        int32_t rc = add(c, kSensor19, first, o);
        if (rc == G3_ENROLL_ACCEPTED) rc = add(c, kSensor19, second, o);
        if (rc < 0) {
          seen.insert(rc);
          EXPECT_TRUE(step_codes.count(rc)) << rc;
          EXPECT_EQ(g_g3_algo_api_state, G3_STATE_ENROLLING);
        } else {
          EXPECT_EQ(rc, G3_ENROLL_COMPLETE);
          uint32_t length = 77;
          if (get_enroll_template(c, &length) == nullptr) {
            seen.insert(-3);
            EXPECT_EQ(length, 0u);
          }
        }
        KSFailAllocAfter(0);
        EXPECT_EQ(enroll_uninit(c), 0);
      },
      [&](uint64_t) { EXPECT_EQ(g_g3_algo_api_state, G3_STATE_READY); });
  // The failures reached the context, the steps and the template.
  EXPECT_TRUE(seen.count(-2));
  EXPECT_TRUE(seen.count(-3));
  EXPECT_TRUE(seen.count(G3_ERR_EXTRACT) || seen.count(G3_ERR_GENERAL));
}

}  // namespace
