// Verification through the public entry points, on synthetic prints.
#include "G3Matcher/kernel/g3_match.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "api_support.h"
#include "g3_feature_support.h"

#include <algorithm>
#include <set>
#include <string>

namespace {

using namespace g3test;

class Verification : public ApiTest {
 protected:
  void SetUp() override {
    open(19);
    if (templ_.empty()) templ_ = enrol(kSensor19, 21);
    ASSERT_FALSE(templ_.empty());
    // A fresh impression that the learning takes in (it adds enough to the
    // template).
    probe_ = probe(kSensor19, print_image(kSensor19, 21, 41));
    other_ = probe(kSensor19, print_image(kSensor19, 22, 40));
    ASSERT_FALSE(probe_.empty());
    ASSERT_FALSE(other_.empty());
  }
  static Bytes templ_;
  Bytes probe_, other_;
};
Bytes Verification::templ_;

size_t count_lines(const LogCapture& log, const std::string& code) {
  const auto texts = log.texts();
  return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
    return t.find(code) != std::string::npos;
  }));
}

TEST_F(Verification, ThresholdIsInclusiveAndTheScoreIsReported) {
  LeakCheck leaks;
  ASSERT_EQ(load({templ_}), 0);
  const Decision first = match(probe_);
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.info.matched_index, 0);
  const int32_t score = first.info.score;
  g_learning_policy[0] = static_cast<uint16_t>(score);
  EXPECT_EQ(match(probe_).rc, 0);
  g_learning_policy[0] = static_cast<uint16_t>(score + 1);
  const Decision below = match(probe_);
  EXPECT_EQ(below.rc, G3_NO_MATCH);
  EXPECT_EQ(below.info.score, score);
  EXPECT_EQ(below.info.matched_index, -1);
  const Decision impostor = match(other_);
  EXPECT_EQ(impostor.rc, G3_NO_MATCH);
  EXPECT_LT(impostor.info.score, g_opt->match_threshold);
  EXPECT_EQ(verify_uninit(), 0);
}

// A verification threshold of 0 is reached by every compared slot, one
// scoring 0 included: the first slot in the order is the match. From 1 on,
// a score of 0 is no match.
TEST_F(Verification, ZeroThresholdMatchesAZeroScore) {
  LeakCheck leaks;
  ASSERT_EQ(load({templ_, templ_}), 0);
  // An 8 x 8 patch of another finger: a few keypoints, no view reached.
  Bytes patch = print_image(kSensor19, 22, 0);
  for (int y = 0; y < kSensor19.height; ++y)
    for (int x = 0; x < kSensor19.width; ++x)
      if (x < 24 || x >= 32 || y < 19 || y >= 27) patch[static_cast<size_t>(y * 57 + x)] = 200;
  const Bytes few = probe(kSensor19, patch);
  ASSERT_FALSE(few.empty());
  const struct {
    uint16_t threshold;
    int32_t rc, matched;
  } cases[] = {{0, 0, 1}, {1, G3_NO_MATCH, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    g_match_index_array[0] = 1;
    g_match_index_array[1] = 0;
    g_learning_policy[0] = c.threshold;
    const Decision d = match(few);
    EXPECT_EQ(d.rc, c.rc);
    EXPECT_EQ(d.info.score, 0);
    EXPECT_EQ(d.info.matched_index, c.matched);
  }
  EXPECT_EQ(verify_uninit(), 0);
}

// Learning needs a score above learning-policy element 4, not equal to it.
TEST_F(Verification, LearningNeedsAScoreAboveThePolicy) {
  LeakCheck leaks;
  ASSERT_EQ(load({templ_}), 0);
  const int32_t score = match(probe_).info.score;
  ASSERT_GT(score, 0);
  ASSERT_LT(score, 65536);
  const struct {
    int32_t policy;
    size_t learnt;
  } cases[] = {{score, 0}, {score - 1, 1}};  // the template is unchanged until the last
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    g_learning_policy[4] = static_cast<uint16_t>(c.policy);
    LogCapture log;
    g_log_level = 3;
    const Decision d = match(probe_, -1, 1);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.info.score, score);
    EXPECT_EQ(count_lines(log, "991905==>"), c.learnt);
  }
  EXPECT_EQ(verify_uninit(), 0);
}

// A score of 3 x match_threshold or more stops the loop: with every slot
// holding one template (one score S, a multiple of 3), a threshold of S / 3
// compares the first slot only, one above it every slot.
TEST_F(Verification, EarlyStopFromThreeTimesTheMatchThreshold) {
  LeakCheck leaks;
  ASSERT_EQ(load({templ_}), 0);
  Bytes p;
  int32_t score = 0;
  for (uint64_t i = 40; i < 60 && p.empty(); ++i) {
    Bytes candidate = probe(kSensor19, print_image(kSensor19, 21, i));
    score = match(candidate).info.score;
    if (score > 0 && score % 3 == 0) p = candidate;
  }
  ASSERT_FALSE(p.empty());
  ASSERT_EQ(verify_uninit(), 0);
  ASSERT_EQ(load({templ_, templ_, templ_, templ_, templ_}), 0);
  const struct {
    int32_t threshold;
    size_t compared;
  } cases[] = {{score / 3, 1}, {score / 3 + 1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    g_opt->match_threshold = c.threshold;
    LogCapture log;
    g_log_level = 3;
    const Decision d = match(p);
    EXPECT_EQ(d.info.score, score);
    EXPECT_EQ(count_lines(log, "991901==>"), c.compared);
  }
  EXPECT_EQ(verify_uninit(), 0);
}

// A probe that matched a slot is queued there. When a later probe reaches no
// slot (extra pass on), the queue finds it: no match, the queue's slot as
// the matched and queue index, and the score match_threshold + queue score
// - 400.
TEST_F(Verification, QueueHitReportsItsSlotAndAnOffsetScore) {
  LeakCheck leaks;
  ASSERT_EQ(load({templ_, templ_}), 0);
  g_queue_list = alloc_queue_list();
  ASSERT_NE(g_queue_list, nullptr);
  g_verify_queue_enable = 1;
  ASSERT_EQ(match(probe_, 1).rc, 0);
  ASSERT_EQ(g_queue_list[1].count, 1);
  // The queue compares its entry with a copy of the probe.
  FeaturesPtr entry(g3_clone_features(g_queue_list[1].entries[0]));
  FeaturesPtr copy(g3_clone_features(g_queue_list[1].entries[0]));
  g3_match_detail detail{};
  int32_t queue_score = 0;
  ASSERT_EQ(g3_match(entry.get(), copy.get(), g_opt, &detail, &queue_score), 0);
  g3_free_match_detail(&detail);
  ASSERT_GT(queue_score, 399);

  g_learning_policy[0] = 65535;
  g_opt->match_threshold = 610;
  const Decision d = match(probe_, -1, 0, 1);
  EXPECT_EQ(d.rc, G3_NO_MATCH);
  EXPECT_EQ(d.info.matched_index, 1);
  EXPECT_EQ(d.info.queue_index, 1);
  EXPECT_EQ(d.info.score, 610 + queue_score - 400);
  EXPECT_EQ(g_queue_list[1].count, 2);
  EXPECT_EQ(verify_uninit(), 0);
  free_queue_list(g_queue_list);
  g_queue_list = nullptr;
  g_verify_queue_enable = 0;
}

// The queue's first entry scoring above 399 against the probe is a hit. Four
// keypoints against themselves score 4 x (weight_base + 1) = 400 with a
// weight base of 99; one descriptor bit apart, 399.
TEST_F(Verification, QueueHitNeedsAScoreAbove399) {
  LeakCheck leaks;
  g_opt->weight_base = 99;
  g_queue_list = alloc_queue_list();
  ASSERT_NE(g_queue_list, nullptr);
  FeaturesPtr stored = make_features(4, 71, *g_opt);
  ASSERT_EQ(add_queue(&g_queue_list[3], stored.get()), 0);
  const struct {
    int bits;
    int32_t slot, score;
  } cases[] = {{0, 3, 400}, {1, -1, -7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    FeaturesPtr probe_set(g3_clone_features(stored.get()));
    probe_set->keypoints[2].descriptor[0] ^= static_cast<uint8_t>(c.bits);
    int32_t slot = -1, score = -7;
    EXPECT_EQ(queue_match(probe_set.get(), &slot, &score), 0);
    EXPECT_EQ(slot, c.slot);
    EXPECT_EQ(score, c.score);
  }
  free_queue_list(g_queue_list);
  g_queue_list = nullptr;
}

// A score that passes the learning gate while no single view reaches the
// learning threshold (a score spread over several views) learns nothing:
// the match stands and no template is handed back.
TEST_F(Verification, NothingLearntKeepsTheMatch) {
  LeakCheck leaks;
  ASSERT_EQ(load({templ_}), 0);
  const int32_t score = match(probe_).info.score;
  ASSERT_GE(score, g_learning_policy[0]);
  g_learning_policy[4] = 0;
  g_opt->learning_threshold = 1 << 30;  // above every view's own score
  LogCapture log;
  const Decision d = match(probe_, -1, 1);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.info.matched_index, 0);
  EXPECT_EQ(d.info.score, score);
  EXPECT_EQ(d.info.template_updated, 0);
  EXPECT_EQ(d.info.template_length, 0);
  EXPECT_EQ(count_lines(log, "991906==>-1003 ,Fail"), 1u);
  EXPECT_EQ(verify_uninit(), 0);
}

TEST_F(Verification, SlotOrderTiesTryIndexAndEarlyStop) {
  LeakCheck leaks;
  ASSERT_EQ(load({templ_, templ_, templ_, templ_, templ_}), 0);
  // Every slot holds the same template, so every comparison gives the same
  // score; with the early stop out of reach every slot in order is compared.
  const int32_t threshold = g_opt->match_threshold;
  g_opt->match_threshold = 1 << 20;
  {
    // Equal scores: the earlier slot in the order wins, not the lower index.
    const int32_t order[5] = {2, 4, 0, 1, 3};
    std::copy(order, order + 5, g_match_index_array);
    LogCapture log;
    g_log_level = 3;
    const Decision d = match(probe_);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.info.matched_index, 2);
    EXPECT_EQ(count_lines(log, "991901==>"), 5u);
    EXPECT_EQ(std::vector<int32_t>(g_match_index_array, g_match_index_array + 5),
              (std::vector<int32_t>{2, 4, 0, 1, 3}));
  }
  {
    // try_index 3 compares slot 3 alone; the match moves it to the front.
    const int32_t order[5] = {0, 1, 2, 3, 4};
    std::copy(order, order + 5, g_match_index_array);
    LogCapture log;
    g_log_level = 3;
    const Decision d = match(probe_, 3);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.info.matched_index, 3);
    EXPECT_EQ(count_lines(log, "991901==>"), 1u);
    EXPECT_EQ(count_lines(log, "992011==>"), 4u);
    EXPECT_EQ(std::vector<int32_t>(g_match_index_array, g_match_index_array + 5),
              (std::vector<int32_t>{3, 0, 1, 2, 4}));
  }
  {
    // try_index outside -1..4 compares nothing.
    LogCapture log;
    g_log_level = 3;
    EXPECT_EQ(match(probe_, -2).rc, G3_NO_MATCH);
    EXPECT_EQ(match(probe_, 5).rc, G3_NO_MATCH);
    EXPECT_EQ(count_lines(log, "991901==>"), 0u);
  }
  {
    // A score of 3 x match_threshold stops the loop at the first slot.
    g_opt->match_threshold = 1;
    LogCapture log;
    g_log_level = 3;
    EXPECT_EQ(match(probe_).rc, 0);
    EXPECT_EQ(count_lines(log, "991901==>"), 1u);
  }
  g_opt->match_threshold = threshold;
  EXPECT_EQ(verify_uninit(), 0);
}

TEST_F(Verification, MatchOrderResetsOnACountChangeOrWhenItHidesLoadedSlots) {
  ASSERT_EQ(load({templ_, templ_}), 0);
  ASSERT_EQ(match(probe_, 1).rc, 0);
  ASSERT_EQ(verify_uninit(), 0);
  // Same count: the learnt order stays.
  ASSERT_EQ(load({templ_, templ_}), 0);
  EXPECT_EQ(g_match_index_array[0], 1);
  ASSERT_EQ(verify_uninit(), 0);
  // Another count: reset.
  ASSERT_EQ(load({templ_, templ_, templ_}), 0);
  EXPECT_EQ(g_match_index_array[0], 0);
  EXPECT_EQ(g_match_index_array[1], 1);
  ASSERT_EQ(verify_uninit(), 0);
  // An order naming empty slots first (learnt with another count) would
  // hide the loaded templates: it is reset too.
  const int32_t learnt[5] = {4, 3, 0, 1, 2};
  std::copy(learnt, learnt + 5, g_match_index_array);
  ASSERT_EQ(load({templ_, templ_, templ_}), 0);
  const Decision d = match(probe_);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.info.matched_index, 0);
  ASSERT_EQ(verify_uninit(), 0);
}

TEST_F(Verification, TemplateSizeLimitAndBadSlots) {
  LeakCheck leaks;
  Bytes big(G3_TEMPLATE_CAPACITY + 1, 0);
  std::copy(templ_.begin(), templ_.end(), big.begin());
  uint8_t* data[3] = {big.data(), big.data(), nullptr};
  int32_t lengths[3] = {G3_TEMPLATE_CAPACITY, G3_TEMPLATE_CAPACITY + 1, 0};
  _verify_init_ record{data, lengths, 3};
  LogCapture log;
  g_log_level = 3;
  ASSERT_EQ(verify_init(&record), 0);
  // 0x46000 bytes are given to the unpacker; 0x46001 and NULL are not.
  EXPECT_EQ(count_lines(log, "991802==>"), 2u);
  EXPECT_NE(log.texts().end(), std::find_if(log.texts().begin(), log.texts().end(), [](auto& t) {
              return t.find("991802==>1,286721") != std::string::npos;
            }));
  ASSERT_EQ(verify_uninit(), 0);
  record.count = 6;
  EXPECT_EQ(verify_init(&record), G3_ERR_TOO_MANY_TEMPLATES);
}

TEST_F(Verification, LearningRepacksAMatchedTemplateThatMatchesAgain) {
  LeakCheck leaks;
  ASSERT_EQ(load({templ_}), 0);
  Decision learnt{};
  for (uint64_t i = 41; i < 50 && learnt.info.template_updated == 0; ++i)
    learnt = match(probe(kSensor19, print_image(kSensor19, 21, i)), -1, 1);
  ASSERT_EQ(learnt.rc, 0);
  ASSERT_EQ(learnt.info.template_updated, 1);
  ASSERT_GT(learnt.updated.size(), 0u);
  ASSERT_EQ(verify_uninit(), 0);
  ASSERT_EQ(load({learnt.updated}), 0);
  EXPECT_EQ(match(probe_).rc, 0);
  EXPECT_EQ(verify_uninit(), 0);
}

TEST_F(Verification, FrameStackWithASecondFeatureAndASizeChange) {
  LeakCheck leaks;
  const Bytes a = print_image(kSensor19, 21, 1), b = print_image(kSensor19, 21, 2);
  Bytes feature(G3_PROBE_FEATURE_CAPACITY), second(G3_PROBE_FEATURE_CAPACITY), stacked(57 * 46);
  _extract_info info = stacking(a, feature);
  info.second_feature_enable = 1;
  info.second_feature = second.data();
  info.stack_image = stacked.data();
  ASSERT_EQ(extract_feature(&info), 0);
  EXPECT_EQ(info.second_feature_length, 0);  // a new stack has no feature yet
  EXPECT_TRUE(std::equal(a.begin(), a.end(), stacked.begin()));
  info.image = const_cast<uint8_t*>(b.data());
  info.stack_continue = 1;
  ASSERT_EQ(extract_feature(&info), 0);
  EXPECT_GT(info.second_feature_length, 0);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(stacked[i], std::max(a[i], b[i]));

  // A frame of another size starts a new stack instead of mixing sizes.
  const Bytes wide = print_image(kSensor29, 21, 1);
  Bytes wide_stack(120 * 25);
  info.image = const_cast<uint8_t*>(wide.data());
  info.width = 120;
  info.height = 25;
  info.stack_image = wide_stack.data();
  info.second_feature_length = 0;
  ASSERT_EQ(extract_feature(&info), 0);
  EXPECT_EQ(info.second_feature_length, 0);
  EXPECT_TRUE(std::equal(wide.begin(), wide.end(), wide_stack.begin()));

  // Capacity: the envelope must fit.
  info.stack_enable = 0;
  info.feature_capacity = 20;
  EXPECT_EQ(extract_feature(&info), G3_ERR_BAD_PARAMETER);
  EXPECT_EQ(info.feature_length, 0);

  // Closing the algorithm state discards the stack with its feature set.
  info.feature_capacity = G3_PROBE_FEATURE_CAPACITY;
  info.stack_enable = 1;
  info.image = const_cast<uint8_t*>(b.data());
  info.width = 57;
  info.height = 46;
  info.stack_image = stacked.data();
  ASSERT_EQ(extract_feature(&info), 0);  // the size changes back: a new stack
  info.image = const_cast<uint8_t*>(a.data());
  ASSERT_EQ(extract_feature(&info), 0);
  ASSERT_NE(g_max_img_feat, nullptr);
  TearDown();
  EXPECT_EQ(g_max_img, nullptr);
  EXPECT_EQ(g_max_img_feat, nullptr);
  open(19);
}

TEST_F(Verification, QueueKeepsTheLastEightProbesPerSlot) {
  g3_verify_queue* list = alloc_queue_list();
  ASSERT_NE(list, nullptr);
  g3_features* set = nullptr;
  ASSERT_EQ(g3_unpack_verify_template(&set, probe_.data(), static_cast<int32_t>(probe_.size())),
            0);
  for (int i = 0; i < 9; ++i) {
    set->quality = static_cast<uint8_t>(i);
    ASSERT_EQ(add_queue(&list[2], set), 0);
  }
  EXPECT_EQ(list[2].count, 8);
  EXPECT_EQ(list[2].entries[0]->quality, 1);
  EXPECT_EQ(list[2].entries[7]->quality, 8);
  EXPECT_EQ(add_queue(nullptr, set), G3_ERR_BAD_PARAMETER);
  g3_free_features(set);
  free_queue_list(list);
}

// Each allocation of a verification with learning fails once in turn:
// loading gives -1009 and stays ready; a failure inside the comparison or
// learning gives 104 with cleared outputs; a failed re-pack keeps the match
// without a slot or an update; nothing leaks.
TEST_F(Verification, FailuresInsideTheComparisonEndWithClearedOutputs) {
  // A genuine probe that makes the template learn.
  Bytes learner;
  ASSERT_EQ(load({templ_}), 0);
  for (uint64_t i = 41; i < 50 && learner.empty(); ++i) {
    Bytes p = probe(kSensor19, print_image(kSensor19, 21, i));
    if (match(p, -1, 1).info.template_updated == 1) learner = p;
  }
  ASSERT_FALSE(learner.empty());
  ASSERT_EQ(verify_uninit(), 0);

  std::set<int32_t> seen;
  for_each_alloc_failure(
      [&] {
        const int32_t loaded = load({templ_});
        if (loaded != 0) {
          seen.insert(loaded);
          EXPECT_EQ(loaded, G3_ERR_NO_MEMORY);
          EXPECT_EQ(g_g3_algo_api_state, G3_STATE_READY);
          return;
        }
        const Decision d = match(learner, -1, 1);
        seen.insert(d.rc);
        if (d.rc == 0 && d.info.matched_index == 0) {
          EXPECT_EQ(d.info.template_updated, 1);
          EXPECT_GT(d.info.template_length, 0);
        } else if (d.rc == 0) {
          // The re-pack failed: still a match, but no slot and no update.
          EXPECT_EQ(d.info.matched_index, -1);
          EXPECT_EQ(d.info.template_updated, 0);
          EXPECT_EQ(d.info.template_length, 0);
          EXPECT_EQ(d.info.score, 0);
        } else {
          // 104 from inside the comparison or learning; the probe's unpack
          // codes when the failure hits opening it.
          EXPECT_TRUE(d.rc == G3_NO_MATCH || d.rc == G3_ERR_NO_MEMORY ||
                      d.rc == G3_ERR_DECOMPRESS)
              << d.rc;
          EXPECT_EQ(d.info.matched_index, -1);
          EXPECT_EQ(d.info.template_updated, 0);
          EXPECT_EQ(d.info.template_length, 0);
        }
        KSFailAllocAfter(0);
        EXPECT_EQ(verify_uninit(), 0);
      },
      [&](uint64_t) { EXPECT_EQ(g_g3_algo_api_state, G3_STATE_READY); });
  EXPECT_TRUE(seen.count(G3_ERR_NO_MEMORY));  // loading, or unpacking the probe
  EXPECT_TRUE(seen.count(G3_NO_MATCH));       // inside the comparison or learning

  ASSERT_EQ(load({templ_}), 0);
  Bytes broken = probe_;
  broken[1] ^= 0x40;
  const Decision d = match(broken);
  EXPECT_LT(d.rc, 0);
  EXPECT_EQ(d.info.matched_index, -1);
  EXPECT_EQ(verify_uninit(), 0);
}

// Each allocation of an extraction that starts a frame stack fails once in
// turn: the result is an allocation, extraction or packing code, a failed
// packing leaves the length 0, and nothing leaks.
TEST_F(Verification, ExtractionFailuresGiveTheirCodes) {
  const Bytes image = print_image(kSensor19, 21, 1);
  Bytes feature(G3_PROBE_FEATURE_CAPACITY);
  const std::set<int32_t> codes = {G3_ERR_GENERAL, G3_ERR_EXTRACT, G3_ERR_BAD_FORMAT,
                                   G3_ERR_NO_MEMORY};
  std::set<int32_t> seen;
  for_each_alloc_failure(
      [&] {
        _extract_info info = stacking(image, feature);
        info.feature_length = -1;
        const int32_t rc = extract_feature(&info);
        seen.insert(rc);
        if (rc != 0) {
          EXPECT_TRUE(codes.count(rc)) << rc;
        }
        if (rc == G3_ERR_BAD_FORMAT) {
          EXPECT_EQ(info.feature_length, 0);
        }
        KSFailAllocAfter(0);
        clear_stack_img_info();
      },
      [](uint64_t) {});
  EXPECT_TRUE(seen.count(G3_ERR_GENERAL));  // the image copy
  EXPECT_TRUE(seen.count(G3_ERR_EXTRACT));
}

}  // namespace
