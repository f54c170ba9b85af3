/*
 * Checks the algorithm's global state at process start, the fixed numeric values of its state and
 * return codes, and the layout of lines written by the API and front log macros. The first test
 * only reads globals, so it passes only while nothing earlier in the process has changed them. The
 * log test captures output through g3test::LogCapture and sets g_log_level, which decides whether
 * trace lines are written.
 */
#include "ZuvuZorerozedUDA/g3_log.h"
#include "ZuvuZorerozedUDA/g3_state.h"
#include "g3_test_support.h"

namespace {

TEST(AlgorithmState, StartsUninitialisedWithTheDocumentedGlobals) {
  EXPECT_EQ(g_g3_algo_api_state, 0x7fffffff);
  EXPECT_EQ(g_g3_algo_api_state, G3_STATE_UNINITIALIZED);
  EXPECT_EQ(g_opt, nullptr);
  EXPECT_EQ(g_g3_sensor_type, 0);
  // Each slot's match order starts as the identity, so index i holds i, and no slot holds features
  // yet.
  for (int i = 0; i < G3_MAX_TEMPLATES; ++i) {
    EXPECT_EQ(g_match_index_array[i], i);
    EXPECT_EQ(g_g3_enroll_db.slots[i].features, nullptr);
  }
  for (uint16_t word : g_learning_policy) EXPECT_EQ(word, 0);
  EXPECT_EQ(g_g3_enroll_db.template_count, 0);
  EXPECT_EQ(g_g3_enroll_db.loaded_count, 0);
  EXPECT_EQ(g_init_max_enroll, 80);
  EXPECT_EQ(g_last_percentage, 0);
  EXPECT_EQ(g_return_enrolltemplate, nullptr);
  EXPECT_EQ(g_easy_mode_count, 0);
  EXPECT_EQ(g_learning, 2);
  EXPECT_EQ(g_nbl, 1);
  EXPECT_EQ(g_queue_list, nullptr);
  EXPECT_EQ(g_verify_queue_enable, 0);
  EXPECT_EQ(g_verify_queue_alloc, 0);
  EXPECT_EQ(g_max_img, nullptr);
  EXPECT_EQ(g_max_img_feat, nullptr);
  EXPECT_EQ(g_fixed_pattern_enable, 0);
  EXPECT_EQ(g_fixed_pattern_ref, nullptr);
  EXPECT_EQ(g_finger_on_state, 0);
  EXPECT_EQ(g_spd_info, nullptr);
}

TEST(AlgorithmState, StateAndReturnCodeValues) {
  const std::pair<int32_t, int32_t> codes[] = {
      {G3_STATE_READY, 7000}, {G3_STATE_ENROLLING, 7001}, {G3_STATE_ENROLL_DONE, 7002},
      {G3_STATE_VERIFYING, 7003}, {G3_OK, 0}, {G3_ENROLL_ACCEPTED, 1}, {G3_ENROLL_COMPLETE, 2},
      {G3_ENROLL_REDUNDANT_ACCEPTED, 4}, {G3_SWIPE_PHASE_DONE, 5}, {G3_SWIPE_IMAGE_SKIPPED, 6},
      {G3_SWIPE_IMAGE_REDUNDANT, 7}, {G3_MATCH_FOUND, 101}, {G3_NO_MATCH, 104},
      {G3_PHASE_FRAME_KEPT, 3001}, {G3_PHASE_FRAME_NOT_KEPT, 3002}, {G3_PHASE_ADDED, 3003},
      {G3_PHASE_ADDED_REDUNDANT, 3004}, {G3_PHASE_FEW_FRAMES, 3005}, {G3_BAD_IMAGE, -1},
      {G3_ENROLL_NOT_ACCEPTING, -3}, {G3_ERR_SWIPE_MAP, -4}, {G3_ENROLL_REDUNDANT, -8},
      {G3_SWIPE_TOO_FAST, -9}, {G3_ERR_GENERAL, -1000}, {G3_ERR_BAD_RECORD, -1001},
      {G3_ERR_INVALID_INPUT, -1002}, {G3_ERR_NOTHING_LEARNT, -1003}, {G3_ERR_DUPLICATE, -1004},
      {G3_ERR_NULL_ARGUMENT, -1007}, {G3_ERR_BAD_LENGTH, -1008}, {G3_ERR_NO_MEMORY, -1009},
      {G3_ERR_BAD_FORMAT, -1010}, {G3_ERR_CACHE_RECORD, -1012}, {G3_ERR_EXTRACT, -1019},
      {G3_ERR_WRONG_STATE, -1022}, {G3_ERR_OPTION_LIMIT, -1023},
      {G3_ERR_TOO_MANY_TEMPLATES, -1024}, {G3_ERR_CHECKSUM, -1025}, {G3_ERR_DECOMPRESS, -1027},
      {G3_ERR_BAD_PARAMETER, -1028}, {G3_ERR_TRY_INDEX, -1029},
      {G3_ERR_UNSUPPORTED_SENSOR, -1030}, {G3_ERR_CONTEXT_ID, -1889}};
  // Each constant is compared with its literal, so renumbering any state or return code fails
  // here.
  for (const auto& [constant, value] : codes) EXPECT_EQ(constant, value);
}

TEST(AlgorithmStateLog, WritesCodeTagSourceAndLevel) {
  g3test::LogCapture log;
  g_log_level = G3_LOG_TRACE;
  // The lambda returns the line of its own log call: __LINE__ on the return line minus 1. The log
  // reports the function as operator() because the call sits inside the lambda.
  auto exit_line = [](int count) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("18", "FF") "%d", count);
    return __LINE__ - 1;
  };
  const int line = exit_line(3);
  G3_FRONT_LOG(G3_LOG_ERROR, G3_CODE("07", "FE") "Fail");
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("38", "A01"));
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[0].text,
            "[VidiZ3IdazividuDAV] [operator():" + std::to_string(line) + "] 9918FF==>3 \n");
  EXPECT_EQ(log.lines()[0].tag, "DUD-ADIRIZO");
  EXPECT_EQ(log.lines()[0].level, 3u);
  EXPECT_EQ(log.lines()[1].level, 6u);
  // The front log adds an "ERROR !! " prefix and a different bracketed tag, and names TestBody
  // because it is called from the test body.
  EXPECT_NE(log.lines()[1].text.find("ERROR !! [ZuvuZorerozedUDA] [TestBody:"), std::string::npos);
  EXPECT_NE(log.lines()[1].text.find("] 9907FE==>Fail \n"), std::string::npos);
  EXPECT_NE(log.lines()[2].text.find("] 9938A01==> \n"), std::string::npos);

  log.clear();
  // With the level raised to INFO, the same trace call writes nothing.
  g_log_level = G3_LOG_INFO;
  exit_line(1);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
