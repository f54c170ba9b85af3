// The auxiliary operations through the front.
#include "ZuvuZorerozedUDA/g3_api_aux.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "api_support.h"
#include "g3_lib/g3_features.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using g3test::ApiTest;
using g3test::Bytes;
using g3test::kSensor19;

class AuxApi : public ApiTest {
 protected:
  // Frees the held fixed-pattern features and zeroes both switch flags, since set_fix_pattern_ref
  // and the switch operations leave them set between tests. Nulling the pointer after the free
  // matters because the version test calls TearDown inside its loop and the fixture calls it again
  // at the end, so the same features are not freed twice.
  void TearDown() override {
    g3_free_features(g_fixed_pattern_ref);
    g_fixed_pattern_ref = nullptr;
    g_fixed_pattern_enable = 0;
    g_verify_queue_alloc = 0;
    ApiTest::TearDown();
  }
};

// Each set_finger_on call writes one log line at trace level, so two calls give exactly two lines,
// and the first carries the "993701==>1" text.
TEST_F(AuxApi, FingerOnFlagIsSetAndLogged) {
  g3test::LogCapture log;
  g_log_level = G3_LOG_TRACE;
  set_finger_on(1);
  EXPECT_EQ(g_finger_on_state, 1);
  set_finger_on(0);
  EXPECT_EQ(g_finger_on_state, 0);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].text.find("993701==>1"), std::string::npos);
}

TEST_F(AuxApi, VersionStringBySensorType) {
  struct Case {
    uint32_t type;
    const char* first;
  };
  // Types 29 and 19 have their own name prefix, while 35 and 0 share the "Unknow" one; all of them
  // share the same two trailing version strings.
  for (const Case c : {Case{29, "ZI528_1.7.21_R15.2"}, Case{35, "Unknow_1.7.21_R15.2"},
                       Case{0, "Unknow_1.7.21_R15.2"}, Case{19, "VU520_1.7.21_R15.2"}}) {
    open(c.type);
    // The output is three 30-byte slots at offsets 0, 30 and 60. Filling it with 'x' first shows
    // that the call writes each terminator itself, and out[29] == 0 shows the first slot's last
    // byte is zeroed rather than left as fill.
    char out[90];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(algorithm_do_other(G3_DO_OTHER_VERSION, nullptr, reinterpret_cast<uint8_t*>(out)), 0);
    EXPECT_STREQ(out, c.first) << c.type;
    EXPECT_STREQ(out + 30, "1.6.2.29");
    EXPECT_STREQ(out + 60, "1.0.2.31");
    EXPECT_EQ(out[29], 0);
    // Closes the session so the next open() starts from a closed state; the fixture's own TearDown
    // runs once more after the loop.
    TearDown();
  }
  // The longest prefix, 18 characters, fits the 30-byte slot with its terminator.
  EXPECT_EQ(std::strlen("ZI528_1.7.21_R15.2"), 18u);
}

// No open() here: the switch operations work without an open state. FIXED_PATTERN with 1 raises
// both flags, while VERIFY_QUEUE with 0 clears only the queue flag. An unknown operation such as
// 777 returns 0. A null input for a switch, or a null output for the version, gives
// G3_ERR_NULL_ARGUMENT.
TEST_F(AuxApi, SwitchOperationsSetTheirFlags) {
  const uint8_t on[1] = {1}, off[1] = {0};
  EXPECT_EQ(algorithm_do_other(G3_DO_OTHER_FIXED_PATTERN, on, nullptr), 0);
  EXPECT_EQ(g_fixed_pattern_enable, 1);
  EXPECT_EQ(g_verify_queue_alloc, 1);
  EXPECT_EQ(algorithm_do_other(G3_DO_OTHER_VERIFY_QUEUE, off, nullptr), 0);
  EXPECT_EQ(g_fixed_pattern_enable, 1);
  EXPECT_EQ(g_verify_queue_alloc, 0);
  EXPECT_EQ(algorithm_do_other(777, nullptr, nullptr), 0);
  EXPECT_EQ(algorithm_do_other(G3_DO_OTHER_FIXED_PATTERN, nullptr, nullptr), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(algorithm_do_other(G3_DO_OTHER_VERSION, nullptr, nullptr), G3_ERR_NULL_ARGUMENT);
}

TEST_F(AuxApi, OperationsThatNeedAnOpenStateRefuseBeforeOpening) {
  const Bytes image = g3test::print_image(kSensor19, 4, 0);
  Bytes templ(64, 0);
  uint32_t length = 64;
  fixed_pattern_data record{static_cast<uint32_t>(image.size()), const_cast<uint8_t*>(image.data())};
  int32_t score = -5;
  // Before open() every call gives G3_ERR_WRONG_STATE, and the checks below show no output was
  // written: score stays -5, the enable flag stays 0, record.data still points at the image, and
  // duplicate_check_enabled stays 0.
  EXPECT_EQ(algo_match_two_image(image.data(), 57, 46, image.data(), 57, 46, &score, nullptr,
                                 nullptr, nullptr),
            G3_ERR_WRONG_STATE);
  EXPECT_EQ(score, -5);
  EXPECT_EQ(algo_check_enroll_template(templ.data(), 64), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_try_match_learning(image.data(), 57, 46, 1, templ.data(), &length),
            G3_ERR_WRONG_STATE);
  EXPECT_EQ(set_fix_pattern_ref(&record), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g_fixed_pattern_enable, 0);
  EXPECT_EQ(get_fix_pattern_ref(&record), G3_ERR_WRONG_STATE);
  EXPECT_EQ(record.data, image.data());
  _enroll_context_ context{};
  uint8_t* templates[1] = {templ.data()};
  int32_t lengths[1] = {64};
  _verify_init_ loaded{templates, lengths, 1};
  EXPECT_EQ(enroll_setDB(&context, &loaded), G3_ERR_WRONG_STATE);
  EXPECT_EQ(context.duplicate_check_enabled, 0);
}

TEST_F(AuxApi, MatchTwoImagesFailsBeforeComparingAnImageWithoutFeatures) {
  const g3test::Sensor& s = kSensor19;
  open(s.type);
  const Bytes a = g3test::print_image(s, 4, 0), b = g3test::print_image(s, 4, 1);
  const Bytes blank = g3test::blank_image(s);
  struct Case {
    const Bytes* a;
    const Bytes* b;
    int32_t rc;
  };
  // A blank image has no features. A blank first image gives -1, a blank second gives -2, and two
  // blanks give -1, so the first image is checked before the second.
  for (const Case c : {Case{&blank, &a, -1}, Case{&a, &blank, -2}, Case{&blank, &blank, -1}}) {
    int32_t score = -7, dx = -7, dy = -7, rotation = -7;
    EXPECT_EQ(algo_match_two_image(c.a->data(), s.width, s.height, c.b->data(), s.width, s.height,
                                   &score, &dx, &dy, &rotation),
              c.rc);
    // Score and rotation keep their -7 sentinel, so these outputs are written only on success.
    EXPECT_EQ(score, -7);
    EXPECT_EQ(rotation, -7);
  }
  int32_t score = -7;
  // Two impressions of finger 4 match with a positive score, and null dx, dy and rotation pointers
  // are accepted.
  EXPECT_EQ(algo_match_two_image(a.data(), s.width, s.height, b.data(), s.width, s.height, &score,
                                 nullptr, nullptr, nullptr),
            0);
  EXPECT_GT(score, 0);
}

TEST_F(AuxApi, FixedPatternReferenceIsHeldOnceAndHandedOver) {
  const g3test::Sensor& s = kSensor19;
  open(s.type);
  Bytes packed = probe(s, g3test::print_image(s, 4, 0));
  ASSERT_FALSE(packed.empty());
  fixed_pattern_data in{static_cast<uint32_t>(packed.size()), packed.data()};
  ASSERT_EQ(set_fix_pattern_ref(&in), 0);
  EXPECT_EQ(g_fixed_pattern_enable, 1);
  // Only one reference is held at a time: a second set while one is held gives G3_ERR_DUPLICATE.
  EXPECT_EQ(set_fix_pattern_ref(&in), G3_ERR_DUPLICATE);

  fixed_pattern_data out{0, nullptr};
  // get hands the features over: it returns a buffer the caller releases with KSFree, and it
  // clears both the held reference and the enable flag, so a second get finds nothing and gives
  // G3_ERR_EXTRACT.
  ASSERT_EQ(get_fix_pattern_ref(&out), 0);
  ASSERT_NE(out.data, nullptr);
  EXPECT_GT(out.length, 0u);
  EXPECT_EQ(g_fixed_pattern_ref, nullptr);
  EXPECT_EQ(g_fixed_pattern_enable, 0);
  EXPECT_EQ(get_fix_pattern_ref(&out), G3_ERR_EXTRACT);

  // The handed-over probe is accepted again.
  fixed_pattern_data again{out.length, out.data};
  EXPECT_EQ(set_fix_pattern_ref(&again), 0);
  KSFree(out.data);

  // A probe that does not unpack still turns the search on.
  g3_free_features(g_fixed_pattern_ref);
  g_fixed_pattern_ref = nullptr;
  g_fixed_pattern_enable = 0;
  // `in` still points into `packed`, so flipping byte 3 corrupts the record that the next set
  // reads.
  packed[3] ^= 0x5a;
  EXPECT_LT(set_fix_pattern_ref(&in), 0);
  EXPECT_EQ(g_fixed_pattern_ref, nullptr);
  // The enable flag is raised even though unpacking fails and no reference is kept.
  EXPECT_EQ(g_fixed_pattern_enable, 1);
}

TEST_F(AuxApi, CheckEnrollTemplate) {
  const g3test::Sensor& s = kSensor19;
  open(s.type);
  Bytes templ = enrol(s, 6);
  ASSERT_FALSE(templ.empty());
  EXPECT_EQ(algo_check_enroll_template(templ.data(), static_cast<uint32_t>(templ.size())), 0);
  // A length above G3_TEMPLATE_CAPACITY and a null pointer both give G3_ERR_BAD_LENGTH. Flipping
  // bit 0x40 of the middle byte makes the template fail to open.
  EXPECT_EQ(algo_check_enroll_template(templ.data(), G3_TEMPLATE_CAPACITY + 1), G3_ERR_BAD_LENGTH);
  EXPECT_EQ(algo_check_enroll_template(nullptr, 10), G3_ERR_BAD_LENGTH);
  templ[templ.size() / 2] ^= 0x40;
  EXPECT_LT(algo_check_enroll_template(templ.data(), static_cast<uint32_t>(templ.size())), 0);
}

TEST_F(AuxApi, TryMatchLearningRepacksTheTemplateInPlace) {
  const g3test::Sensor& s = kSensor19;
  open(s.type);
  const Bytes templ = enrol(s, 6);
  ASSERT_FALSE(templ.empty());
  Bytes images;
  // Impressions 30 to 32 of finger 6 plus one blank image are laid end to end, each width * height
  // bytes, which makes the count of 4 passed below.
  for (uint64_t i = 30; i < 33; ++i) {
    const Bytes image = g3test::print_image(s, 6, i);
    images.insert(images.end(), image.begin(), image.end());
  }
  const Bytes blank = g3test::blank_image(s);
  images.insert(images.end(), blank.begin(), blank.end());  // skipped
  // The buffer is G3_TEMPLATE_CAPACITY + 5 bytes, so the template can be repacked in place at a
  // new length.
  Bytes buffer(G3_TEMPLATE_CAPACITY + 5, 0);
  std::memcpy(buffer.data(), templ.data(), templ.size());
  uint32_t length = static_cast<uint32_t>(templ.size());
  const int32_t mode = g_opt->ml_score_mode;
  ASSERT_EQ(g3api_try_match_learning(images.data(), s.width, s.height, 4, buffer.data(), &length), 0);
  // ml_score_mode is changed only for the duration of the call and is back to its old value
  // afterwards, on success here and on failure below.
  EXPECT_EQ(g_opt->ml_score_mode, mode);
  EXPECT_GT(length, 0u);
  EXPECT_EQ(algo_check_enroll_template(buffer.data(), length), 0);

  // A template that does not open leaves the buffer and length alone.
  Bytes broken = templ;
  broken[broken.size() / 2] ^= 0x40;
  const Bytes before = broken;
  uint32_t broken_length = static_cast<uint32_t>(broken.size());
  EXPECT_LT(g3api_try_match_learning(images.data(), s.width, s.height, 1, broken.data(),
                                     &broken_length),
            0);
  EXPECT_EQ(broken, before);
  EXPECT_EQ(broken_length, before.size());
  EXPECT_EQ(g_opt->ml_score_mode, mode);
}

TEST_F(AuxApi, SetDbTurnsOnTheDuplicateCheckAndKeepsEnrolling) {
  const g3test::Sensor& s = kSensor19;
  open(s.type);
  const Bytes templ = enrol(s, 8);
  ASSERT_FALSE(templ.empty());

  _enroll_context_* c = enroll_init();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(set_enroll_context(c, G3_CTX_MAX_ENROLL, static_cast<uint32_t>(s.images)), 0);
  // A record that does not load: still enrolling, no check.
  uint8_t* bad_templates[6] = {};
  int32_t bad_lengths[6] = {};
  _verify_init_ bad{bad_templates, bad_lengths, 6};
  // Six null template pointers give G3_ERR_TOO_MANY_TEMPLATES, and the session stays in enrolling
  // with the check off.
  EXPECT_EQ(enroll_setDB(c, &bad), G3_ERR_TOO_MANY_TEMPLATES);
  EXPECT_EQ(g_g3_algo_api_state, G3_STATE_ENROLLING);
  EXPECT_EQ(c->duplicate_check_enabled, 0);

  uint8_t* templates[1] = {const_cast<uint8_t*>(templ.data())};
  int32_t lengths[1] = {static_cast<int32_t>(templ.size())};
  _verify_init_ record{templates, lengths, 1};
  ASSERT_EQ(algo_enroll_setDB(c, &record), 0);
  EXPECT_EQ(g_g3_algo_api_state, G3_STATE_ENROLLING);
  EXPECT_EQ(c->duplicate_check_enabled, 1);

  Outputs o;
  // Once the database is loaded, a new impression of the enrolled finger 8 is refused as a
  // duplicate.
  EXPECT_EQ(add(c, s, g3test::print_image(s, 8, 40), o), G3_ERR_DUPLICATE);
  EXPECT_EQ(enroll_uninit(c), 0);
  // After enroll_uninit a null context still gives G3_ERR_NULL_ARGUMENT before the state is
  // checked, and with no enrolment running the state check refuses.
  EXPECT_EQ(enroll_setDB(nullptr, &record), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(enroll_setDB(c, &record), G3_ERR_WRONG_STATE) << "no enrolment";
}

// Two packed templates of one finger are a duplicate, those of two fingers
// are not; the threshold is the caller's when given.
TEST_F(AuxApi, DuplicateCheckComparesTwoPackedTemplates) {
  const g3test::Sensor& s = kSensor19;
  Bytes garbage(64, 0x5A);
  uint32_t short_length = 16;
  // Before open() even garbage input gets the state error, so the state is checked before the
  // records are read.
  EXPECT_EQ(enroll_duplicate_check(garbage.data(), garbage.data(), 64, 64, nullptr),
            G3_ERR_WRONG_STATE);
  open(s.type);
  const Bytes first = enrol(s, 8);
  const Bytes second = enrol(s, 8, 20);
  const Bytes other = enrol(s, 9);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_FALSE(other.empty());
  const auto check = [](const Bytes& a, const Bytes& b, const int32_t* threshold) {
    return algo_enroll_duplicate_check(a.data(), b.data(), static_cast<uint32_t>(a.size()),
                                       static_cast<uint32_t>(b.size()), threshold);
  };
  EXPECT_EQ(check(first, second, nullptr), G3_MATCH_FOUND);
  EXPECT_EQ(check(first, other, nullptr), G3_NO_MATCH);
  const int32_t unreachable = INT32_MAX;
  // An INT32_MAX threshold cannot be reached, so even a template compared with itself gives no
  // match.
  EXPECT_EQ(check(first, first, &unreachable), G3_NO_MATCH);
  // A null record with length 0, and a length above G3_TEMPLATE_CAPACITY, both give
  // G3_ERR_NULL_ARGUMENT.
  EXPECT_EQ(enroll_duplicate_check(nullptr, first.data(), 0, static_cast<uint32_t>(first.size()),
                                   nullptr),
            G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(enroll_duplicate_check(first.data(), first.data(), G3_TEMPLATE_CAPACITY + 1,
                                   static_cast<uint32_t>(first.size()), nullptr),
            G3_ERR_NULL_ARGUMENT);
  EXPECT_LT(check(first, garbage, nullptr), 0) << "a record that does not unpack";
  // Passing a second length of 16 truncates a valid template, so it does not unpack and the result
  // is negative.
  EXPECT_LT(enroll_duplicate_check(first.data(), first.data(), static_cast<uint32_t>(first.size()),
                                   short_length, nullptr),
            0);
}

TEST_F(AuxApi, ImageMeasuresOnACopy) {
  const g3test::Sensor& s = kSensor19;
  const Bytes image = g3test::print_image(s, 4, 0);
  const Bytes before = image;
  int32_t wet = -1, coverage = -1;
  // Neither measure needs open(), and the image is unchanged afterwards. A null image gives
  // G3_ERR_NULL_ARGUMENT, and a negative width gives G3_ERR_GENERAL.
  EXPECT_EQ(algo_wet_finger_detector(image.data(), s.width, s.height, &wet), 0);
  EXPECT_EQ(algo_count_percentage_bsd(image.data(), s.width, s.height, &coverage), 0);
  EXPECT_GE(wet, 0);
  EXPECT_GT(coverage, 0);
  EXPECT_EQ(image, before);
  EXPECT_EQ(algo_wet_finger_detector(nullptr, s.width, s.height, &wet), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(algo_count_percentage_bsd(image.data(), -1, s.height, &coverage), G3_ERR_GENERAL);
}

}  // namespace
