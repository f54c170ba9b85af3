// The algorithm as the match-on-host fingerprint operations use it: the C
// caller of host_caller.c, fed with synthetic prints.
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "api_support.h"
#include "host_caller.h"

#include <memory>

namespace {

using namespace g3test;

// TearDown runs after every parameterised case. It checks that no algorithm state or options
// remain, because each host_caller call must close the session it opened.
class HostCaller : public ::testing::TestWithParam<Sensor> {
 protected:
  void TearDown() override {
    // Each call closes its own session; nothing of the algorithm stays open.
    EXPECT_EQ(g_g3_algo_api_state, G3_STATE_UNINITIALIZED);
    EXPECT_EQ(g_opt, nullptr);
  }
};

// The test enrols a finger and verifies a genuine print. It then stores the learnt template, if
// one was produced, and checks that the stored template still matches the genuine print and
// refuses another finger. The decision data must stay readable throughout.
TEST_P(HostCaller, EnrolsVerifiesStoresTheLearntTemplateAndKeepsTheDecisionData) {
  const Sensor s = GetParam();
  LeakCheck leaks;
  uint8_t decision[G3_DECISION_DATA_SIZE] = {};  // none stored yet

  std::vector<Bytes> images;
  std::vector<const uint8_t*> pointers;
  // Twice the sensor's image count gives the enrolment room for bad or redundant images before it
  // runs out.
  for (uint64_t i = 0; i < 2 * static_cast<uint64_t>(s.images); ++i)
    images.push_back(print_image(s, 31, i));
  for (const Bytes& b : images) pointers.push_back(b.data());

  auto enrolment = std::make_unique<host_enrolment>();
  ASSERT_EQ(host_enrol(decision, s.type, static_cast<uint32_t>(s.images), pointers.data(),
                       static_cast<int32_t>(pointers.size()), s.width, s.height, enrolment.get()),
            0);
  const int32_t used = enrolment->images_used;
  // Completion takes at least image_count calls, so fewer used images would mean the enrolment
  // ended early.
  ASSERT_GE(used, s.images);
  // Every call before the last must be an acceptance or a bad image. Only the final call reports
  // completion at 100 percent.
  for (int32_t i = 0; i + 1 < used; ++i)
    EXPECT_TRUE(enrolment->codes[i] == G3_ENROLL_ACCEPTED ||
                enrolment->codes[i] == G3_ENROLL_REDUNDANT_ACCEPTED ||
                enrolment->codes[i] == G3_BAD_IMAGE)
        << i << ": " << enrolment->codes[i];
  EXPECT_EQ(enrolment->codes[used - 1], G3_ENROLL_COMPLETE);
  EXPECT_EQ(enrolment->percentages[used - 1], 100);
  ASSERT_GT(enrolment->template_length, 0u);
  // Closing wrote a decision-data record that a later opening takes.
  EXPECT_EQ(g3_decrypt_decision_data(decision, sizeof decision), 0);

  auto verdict = std::make_unique<host_verdict>();
  const Bytes genuine = print_image(s, 31, 100);
  ASSERT_EQ(host_verify(decision, s.type, enrolment->templ, enrolment->template_length,
                        genuine.data(), s.width, s.height, verdict.get()),
            0);
  EXPECT_EQ(verdict->verify_init_result, 0);
  EXPECT_EQ(verdict->extract_result, 0);
  EXPECT_EQ(verdict->verify_result, 0);
  EXPECT_EQ(verdict->matched_index, 0);
  EXPECT_GT(verdict->score, 0);
  // Whatever was learnt is stored in place of the template, which matches.
  const uint8_t* stored = enrolment->templ;
  uint32_t stored_length = enrolment->template_length;
  // The template is replaced only when verify flags an update. In that case the copied length must
  // be positive.
  if (verdict->template_updated == 1) {
    ASSERT_GT(verdict->updated_length, 0u);
    stored = verdict->updated;
    stored_length = verdict->updated_length;
  }
  auto again = std::make_unique<host_verdict>();
  ASSERT_EQ(host_verify(decision, s.type, stored, stored_length, genuine.data(), s.width,
                        s.height, again.get()),
            0);
  EXPECT_EQ(again->verify_result, 0);

  // Finger 32 differs from the enrolled finger 31. It must be refused with no match index and no
  // template update.
  const Bytes impostor = print_image(s, 32, 100);
  ASSERT_EQ(host_verify(decision, s.type, stored, stored_length, impostor.data(), s.width,
                        s.height, again.get()),
            0);
  EXPECT_EQ(again->verify_result, G3_NO_MATCH);
  EXPECT_EQ(again->matched_index, -1);
  EXPECT_EQ(again->template_updated, 0);
  EXPECT_EQ(g3_decrypt_decision_data(decision, sizeof decision), 0);
}

// The suite runs for sensor types 19 and 29, and each instance is named Type followed by the type
// number.
INSTANTIATE_TEST_SUITE_P(Sensors, HostCaller, ::testing::Values(kSensor19, kSensor29),
                         [](const ::testing::TestParamInfo<Sensor>& p) {
                           return "Type" + std::to_string(p.param.type);
                         });

}  // namespace
