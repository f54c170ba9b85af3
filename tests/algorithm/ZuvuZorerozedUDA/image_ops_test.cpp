// Image enhancement and the ML-quality comparison through the public header.
#include "SimMlqReferences.h"
#include "ZuvuZorerozedUDA/g3_api_mlq.h"
#include "api_support.h"
#include "g3_algorithm_aux.h"
#include "g3_lib/g3_features.h"
#include "g3_table/g3_mlq_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using g3test::ApiTest;
using g3test::Bytes;

// This sensor has the MLQ reference image size, so synthetic prints for type 23 can be fed to
// super resolution and extraction.
constexpr g3test::Sensor kSensor23{23, G3_MLQ_IMAGE_WIDTH, G3_MLQ_IMAGE_HEIGHT, 12};

// This returns the index-th reference image sliced from the concatenated reference table. The
// index is not range-checked.
Bytes reference(int index) {
  const uint8_t* first = MLQ_REFERENCE_IMAGES + static_cast<ptrdiff_t>(index) * G3_MLQ_IMAGE_BYTES;
  return Bytes(first, first + G3_MLQ_IMAGE_BYTES);
}

class ImageOps : public ApiTest {
 protected:
  // The run database is released even when a test never opened one.
  // RunDatabaseExtractsEveryReference calls the release twice in a row and expects the second call
  // to do nothing.
  void TearDown() override {
    mlq_rundb_uninit();
    ApiTest::TearDown();
  }
};

using Enhance = int32_t (*)(const uint8_t*, uint8_t*, int32_t, int32_t);
// Each operation is paired with its name, which tags failure messages inside the loops.
struct EnhanceOp {
  const char* name;
  Enhance run;
};
constexpr EnhanceOp kEnhanceOps[] = {{"wet_to_normal", g3api_wet_to_normal},
                                     {"heavy_to_light", g3api_heavy_to_light}};

// The reference table must be reproducible: rebuilding it from its seeds has to yield exactly the
// stored bytes.
TEST(ImageOpsReferences, RegeneratedFromTheirSeedsByteForByte) {
  const std::vector<uint8_t> again = SimMlqReferences::make();
  ASSERT_EQ(again.size(), sizeof MLQ_REFERENCE_IMAGES);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), MLQ_REFERENCE_IMAGES));
}

// The shipped enhancement tables are identities: every sensor type's table
// hands the image back unchanged, extremes included.
TEST_F(ImageOps, IdentityTablesReturnTheImageUnchanged) {
  // Each sensor type gets its own session. TearDown is called explicitly so the next open starts
  // from a closed state.
  for (const uint32_t type : {19u, 23u, 29u, 35u}) {
    open(type);
    const g3test::Sensor s{type, 57, 46, 0};
    Bytes image = g3test::print_image(s, 11, 0);
    // Setting one pixel to 0 and one to 255 checks that the tables keep both ends of the range.
    image[0] = 0;
    image[1] = 255;
    for (const EnhanceOp& op : kEnhanceOps) {
      // The output is prefilled with 7, so an operation that wrote nothing would fail the
      // comparison.
      Bytes out(image.size(), 7);
      EXPECT_EQ(op.run(image.data(), out.data(), s.width, s.height), 0) << op.name << " " << type;
      EXPECT_EQ(out, image) << op.name << " " << type;
    }
    TearDown();
  }
}

TEST_F(ImageOps, HeavyToLightOnTypeWithoutItsOwnTableSaysSo) {
  open(23);
  // The capture must be in place before trace logging is switched on, so the message from the call
  // is recorded.
  g3test::LogCapture log;
  g_log_level = G3_LOG_TRACE;
  const Bytes image(64, 90);
  Bytes out(64);
  ASSERT_EQ(g3api_heavy_to_light(image.data(), out.data(), 8, 8), 0);
  const auto texts = log.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("997103==>616_h2l_not_train") != std::string::npos;
  }));
}

// Each enhancement operation is checked against five refusals. The null checks are covered by a
// null source and a null destination. The size checks are covered by a zero width, a negative
// height and a width of 2048. The output must still hold its 7s after each refusal.
TEST_F(ImageOps, EnhancementRefusesBadArgumentsWithTheOutputUntouched) {
  open(19);
  const Bytes image(64, 90);
  struct Case {
    const uint8_t* src;
    bool dst;
    int32_t width, height, rc;
  };
  const Case cases[] = {{nullptr, true, 8, 8, G3_ERR_NULL_ARGUMENT},
                        {image.data(), false, 8, 8, G3_ERR_NULL_ARGUMENT},
                        {image.data(), true, 0, 8, G3_ERR_BAD_PARAMETER},
                        {image.data(), true, 8, -1, G3_ERR_BAD_PARAMETER},
                        {image.data(), true, 2048, 1, G3_ERR_BAD_PARAMETER}};
  for (const EnhanceOp& op : kEnhanceOps)
    for (const Case& c : cases) {
      Bytes out(64, 7);
      EXPECT_EQ(op.run(c.src, c.dst ? out.data() : nullptr, c.width, c.height), c.rc)
          << op.name << " " << c.width << "x" << c.height;
      EXPECT_EQ(out, Bytes(64, 7));
    }
}

// Without an open session, every enhancement, super-resolution and MLQ entry point is refused.
// None of them changes the record's width, writes the output, or allocates the g_qfeat table.
TEST_F(ImageOps, EveryOperationBeforeOpeningAnswersWrongState) {
  const Bytes image(G3_MLQ_IMAGE_BYTES, 90);
  Bytes out(G3_SR_WIDTH * G3_SR_HEIGHT, 7);
  _extract_info info{};
  info.width = info.width_copy = G3_MLQ_IMAGE_WIDTH;
  info.height = info.height_copy = G3_MLQ_IMAGE_HEIGHT;
  for (const EnhanceOp& op : kEnhanceOps)
    EXPECT_EQ(op.run(image.data(), out.data(), 8, 8), G3_ERR_WRONG_STATE) << op.name;
  EXPECT_EQ(g3api_wet_to_normal_init(), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_wet_to_normal_uninit(), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_super_resolution_init(&info), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_super_resolution_uninit(&info), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_super_resolution(image.data(), out.data(), &info), G3_ERR_WRONG_STATE);
  EXPECT_EQ(info.width, G3_MLQ_IMAGE_WIDTH);
  EXPECT_EQ(out, Bytes(out.size(), 7));
  EXPECT_EQ(g3api_mlq_init(), nullptr);
  EXPECT_EQ(mlq_rundb_init(), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g_qfeat, nullptr);
  mlq_result result{};
  EXPECT_EQ(g3api_match_mlq(&result, image.data()), G3_ERR_WRONG_STATE);
}

// wet_to_normal init and uninit only switch the option flag on and off in the session's options.
TEST_F(ImageOps, WetToNormalSwitchesTheOption) {
  open(29);
  EXPECT_EQ(g_opt->wet_to_normal, 0);
  EXPECT_EQ(g3api_wet_to_normal_init(), 0);
  EXPECT_EQ(g_opt->wet_to_normal, 1);
  EXPECT_EQ(g3api_wet_to_normal_uninit(), 0);
  EXPECT_EQ(g_opt->wet_to_normal, 0);
}

// Sensor type is checked before arguments, so the other types are refused even with valid inputs.
// On type 23 the argument checks follow in order: null arguments, then out-of-range sizes, then a
// 6x6 size that fails with G3_ERR_GENERAL.
TEST_F(ImageOps, SuperResolutionOnlyForItsSensorType) {
  const Bytes image = reference(0);
  _extract_info info{};
  info.width_copy = G3_MLQ_IMAGE_WIDTH;
  info.height_copy = G3_MLQ_IMAGE_HEIGHT;
  for (const uint32_t type : {19u, 29u, 35u}) {
    open(type);
    Bytes out(G3_SR_WIDTH * G3_SR_HEIGHT, 7);
    EXPECT_EQ(g3api_super_resolution(image.data(), out.data(), &info), G3_ERR_UNSUPPORTED_SENSOR)
        << type;
    EXPECT_EQ(out, Bytes(out.size(), 7));
    TearDown();
  }
  open(23);
  Bytes out(G3_SR_WIDTH * G3_SR_HEIGHT, 7);
  EXPECT_EQ(g3api_super_resolution(nullptr, out.data(), &info), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(g3api_super_resolution(image.data(), out.data(), nullptr), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(g3api_super_resolution_init(nullptr), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(g3api_super_resolution_uninit(nullptr), G3_ERR_NULL_ARGUMENT);
  for (const auto& [w, h] : {std::pair{0, 21}, std::pair{108, -3}, std::pair{2048, 21}}) {
    info.width_copy = w;
    info.height_copy = h;
    EXPECT_EQ(g3api_super_resolution(image.data(), out.data(), &info), G3_ERR_BAD_PARAMETER)
        << w << "x" << h;
  }
  // Too small for the predicted border.
  info.width_copy = 6;
  info.height_copy = 6;
  EXPECT_EQ(g3api_super_resolution(image.data(), out.data(), &info), G3_ERR_GENERAL);
  EXPECT_EQ(out, Bytes(out.size(), 7));
}

// The raw image is super-resolved and extracted at the enlarged size while
// super resolution is on; off again, the record and the options are as before.
TEST_F(ImageOps, SuperResolvedImagesExtractBetweenInitAndUninit) {
  open(23);
  // Scale and border are saved so that uninit can be shown to restore exactly these values.
  const int32_t scale = g_opt->resample_scale, border = g_opt->border_extend;
  Bytes raw = g3test::print_image(kSensor23, 5, 0);
  Bytes resolved(G3_SR_WIDTH * G3_SR_HEIGHT);
  Bytes feature(G3_PROBE_FEATURE_CAPACITY);
  _extract_info info{};
  info.image = raw.data();
  info.feature = feature.data();
  info.width = info.width_copy = kSensor23.width;
  info.height = info.height_copy = kSensor23.height;
  info.feature_capacity = G3_PROBE_FEATURE_CAPACITY;

  // Init switches the record's working size to the super-resolution size and sets the options for
  // it, so later extraction expects enlarged images.
  ASSERT_EQ(g3api_super_resolution_init(&info), 0);
  EXPECT_EQ(info.width, G3_SR_WIDTH);
  EXPECT_EQ(info.height, G3_SR_HEIGHT);
  EXPECT_EQ(g_opt->resample_scale, 1330);
  EXPECT_EQ(g_opt->border_extend, 0);
  // The raw size no longer passes extraction.
  _extract_info wrong = info;
  wrong.width = kSensor23.width;
  wrong.height = kSensor23.height;
  EXPECT_EQ(extract_feature(&wrong), G3_ERR_BAD_PARAMETER);

  ASSERT_EQ(g3api_super_resolution(raw.data(), resolved.data(), &info), 0);
  // A spread of more than 100 grey levels shows that the resolved image is not flat.
  EXPECT_GT(*std::max_element(resolved.begin(), resolved.end()),
            *std::min_element(resolved.begin(), resolved.end()) + 100);
  info.image = resolved.data();
  EXPECT_EQ(extract_feature(&info), 0);
  EXPECT_GT(info.feature_length, 0);

  // Uninit puts the raw size back into the record and restores the saved scale and border.
  ASSERT_EQ(g3api_super_resolution_uninit(&info), 0);
  EXPECT_EQ(info.width, kSensor23.width);
  EXPECT_EQ(info.height, kSensor23.height);
  EXPECT_EQ(g_opt->resample_scale, scale);
  EXPECT_EQ(g_opt->border_extend, border);
}

// Five references per call until 25, then the last four; every extracted
// reference is scored and the others stay at -1. A reference compared with
// itself scores best.
TEST_F(ImageOps, MatchMlqExtractsReferencesFiveAtATime) {
  open(23);
  g3test::LeakCheck leaks;
  mlq_result* result = g3api_mlq_init();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->count, 0);
  EXPECT_TRUE(std::all_of(std::begin(result->score), std::end(result->score),
                          [](int32_t s) { return s == -1; }));
  constexpr int kTarget = 17;
  const Bytes probe = reference(kTarget);
  // Each call extracts up to five more references. The count goes 5, 10, 15, 20, 25 and then 29;
  // the last call finds nothing left and stays at 29.
  const int expected[] = {5, 10, 15, 20, 25, 29, 29};
  for (const int count : expected) {
    ASSERT_EQ(g3api_match_mlq(result, probe.data()), 0);
    ASSERT_EQ(result->count, count);
    for (int j = 0; j < G3_MLQ_REFERENCE_COUNT; ++j) {
      // A slot of g_qfeat is filled exactly when its reference has been extracted.
      EXPECT_EQ(g_qfeat[j] != nullptr, j < count) << j;
      if (j < count)
        EXPECT_GE(result->score[j], 0) << j;
      else
        EXPECT_EQ(result->score[j], -1) << j;
    }
  }
  // max_element returns the first of equal maxima, so index 17 must score strictly higher than
  // every earlier reference. Its offset from itself must be zero in both directions.
  const int32_t* best = std::max_element(std::begin(result->score), std::end(result->score));
  EXPECT_EQ(best - result->score, kTarget);
  EXPECT_EQ(result->dx[kTarget], 0);
  EXPECT_EQ(result->dy[kTarget], 0);
  EXPECT_EQ(g3api_mlq_uninit(result), 0);
  EXPECT_EQ(g_qfeat, nullptr);
}

TEST_F(ImageOps, MatchMlqRefusals) {
  open(23);
  g3test::LeakCheck leaks;
  EXPECT_EQ(g3api_mlq_uninit(nullptr), G3_ERR_NULL_ARGUMENT);
  mlq_result* result = g3api_mlq_init();
  ASSERT_NE(result, nullptr);
  // One table at a time: a second comparison or a run database would leave
  // the first record counting references that are not there.
  EXPECT_EQ(g3api_mlq_init(), nullptr);
  EXPECT_EQ(mlq_rundb_init(), G3_ERR_WRONG_STATE);

  const Bytes probe = reference(3);
  EXPECT_EQ(g3api_match_mlq(nullptr, probe.data()), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(g3api_match_mlq(result, nullptr), G3_ERR_NULL_ARGUMENT);
  // A count of -1 and a count one past the reference total are both outside the accepted range.
  for (const int32_t count : {-1, G3_MLQ_REFERENCE_COUNT + 1}) {
    result->count = count;
    EXPECT_EQ(g3api_match_mlq(result, probe.data()), G3_ERR_BAD_PARAMETER) << count;
  }
  result->count = 0;
  // A flat probe has no keypoints: the extraction's code, nothing extracted.
  const Bytes flat(G3_MLQ_IMAGE_BYTES, 128);
  // The flat probe fails before any reference is touched, so the count stays 0 and the first slot
  // stays null.
  EXPECT_EQ(g3api_match_mlq(result, flat.data()), G3_ERR_BAD_RECORD);
  EXPECT_EQ(result->count, 0);
  EXPECT_EQ(g_qfeat[0], nullptr);
  EXPECT_EQ(g3api_mlq_uninit(result), 0);
}

TEST_F(ImageOps, RunDatabaseExtractsEveryReference) {
  open(23);
  g3test::LeakCheck leaks;
  // The run database fills every slot at once, each with at least one keypoint. A comparison table
  // cannot be created while the database is open.
  ASSERT_EQ(mlq_rundb_init(), 0);
  for (int j = 0; j < G3_MLQ_REFERENCE_COUNT; ++j) {
    ASSERT_NE(g_qfeat[j], nullptr) << j;
    EXPECT_GT(g_qfeat[j]->count, 0) << j;
  }
  EXPECT_EQ(g3api_mlq_init(), nullptr);
  mlq_rundb_uninit();
  EXPECT_EQ(g_qfeat, nullptr);
  mlq_rundb_uninit();
}

// Allocations of a comparison failing one at a time (every one of the first
// few, which are the comparison's own, then a spread over the extractions
// and matches): a code or success, nothing leaked, no table left behind.
TEST_F(ImageOps, MlqSurvivesAllocationFailures) {
  open(23);
  const Bytes probe = reference(9);
  auto run = [&] {
    mlq_result* result = g3api_mlq_init();
    if (result == nullptr) return;
    const int32_t rc = g3api_match_mlq(result, probe.data());
    // Under failure a comparison either succeeds or returns an error at or below G3_ERR_GENERAL,
    // and its count never exceeds the five references of one call.
    EXPECT_TRUE(rc == 0 || rc <= G3_ERR_GENERAL) << rc;
    EXPECT_GE(result->count, 0);
    EXPECT_LE(result->count, 5);
    EXPECT_EQ(g3api_mlq_uninit(result), 0);
  };
  // A clean run's allocation count sets how many failure points exist. There must be more than 10
  // of them.
  const uint64_t before = KSGetAllocStats().allocations;
  run();
  const uint64_t count = KSGetAllocStats().allocations - before;
  ASSERT_GT(count, 10u);
  // Every one of the first eight allocations fails in turn. After that the step is count/40, with
  // a minimum of 1. For example, with count 400 the runs fail allocations 1 through 8 and then 18,
  // 28, and so on.
  for (uint64_t n = 1; n <= count; n += n < 8 ? 1 : std::max<uint64_t>(count / 40, 1)) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " fails");
    {
      g3test::LeakCheck leaks;
      // Failure injection is switched off inside the scope, so the leak check at the end of the
      // scope sees normal behaviour.
      KSFailAllocAfter(n);
      run();
      KSFailAllocAfter(0);
    }
    // No failure point may leave the references table behind.
    EXPECT_EQ(g_qfeat, nullptr);
  }
}

}  // namespace
