// Hand-built keypoint sets for the matcher tests: seeded random prints,
// clones turned and shifted with the production rotations, and controlled
// descriptor changes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "G3Matcher/kernel/g3_match.h"
#include "G3Matcher/kernel/g3_match_util.h"
#include "g3_feature_support.h"
#include "g3_test_support.h"

namespace g3test {

// A set of `count` keypoints spread over a width x height image, at least
// `spacing` pixels apart on one axis, with random angles, polarities and
// descriptors (all 64 bytes drawn).
inline FeaturesPtr make_print(int count, uint32_t seed, int width = 160, int height = 160,
                              uint8_t kind = 3, int margin = 24, int spacing = 9) {
  FeaturesPtr set(g3_alloc_features(count + 8));
  std::mt19937 rng(seed);
  auto draw = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  set->width = static_cast<uint16_t>(width);
  set->height = static_cast<uint16_t>(height);
  set->descriptor_kind = kind;
  set->quality = 80;
  int placed = 0;
  for (int tries = 0; placed < count && tries < 100000; ++tries) {
    const int x = draw(margin, width - margin);
    const int y = draw(margin, height - margin);
    bool clear = true;
    for (int i = 0; i < placed && clear; ++i) {
      const g3_keypoint& k = set->keypoints[i];
      clear = std::abs(k.x - x) >= spacing || std::abs(k.y - y) >= spacing;
    }
    if (!clear) continue;
    g3_keypoint& k = set->keypoints[placed++];
    k.x = x;
    k.y = y;
    k.angle = static_cast<int16_t>(draw(0, 359));
    k.polarity = static_cast<uint8_t>(draw(0, 1));
    k.response = static_cast<uint32_t>(draw(100, 8000));
    for (auto& b : k.descriptor) b = static_cast<uint8_t>(draw(0, 255));
  }
  set->count = placed;
  return set;
}

inline FeaturesPtr clone(const g3_features& set) {
  FeaturesPtr c(g3_alloc_features(set.capacity));
  g3_copy_features(c.get(), &set);
  return c;
}

// Flips `bits` distinct descriptor bits among the first `words` words.
inline void flip_bits(g3_keypoint& k, int bits, std::mt19937& rng, int words = 8) {
  std::vector<int> order(static_cast<size_t>(words) * 64);
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::shuffle(order.begin(), order.end(), rng);
  for (int i = 0; i < bits; ++i) {
    const int bit = order[static_cast<size_t>(i)];
    k.descriptor[bit / 8] = static_cast<uint8_t>(k.descriptor[bit / 8] ^ (1u << (bit % 8)));
  }
}

inline void complement(g3_keypoint& k) {
  for (auto& b : k.descriptor) b = static_cast<uint8_t>(~b);
}

// Options with the system defaults (sensor type 0).
inline OptionPtr default_option() {
  OptionPtr o(g3_alloc_option());
  return o;
}

// An enrolled template of the given views (cloned).
inline EnrollPtr make_template(const std::vector<const g3_features*>& views) {
  EnrollPtr t(g3_alloc_enroll_feature(static_cast<int32_t>(views.size())));
  t->count = static_cast<int32_t>(views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    t->features[i] = g3_alloc_features(views[i]->capacity);
    g3_copy_features(t->features[i], views[i]);
  }
  return t;
}

// Two views of `each` keypoints: the probe's first `each` and the next `each`,
// with the probe's size and descriptor kind.
inline std::pair<FeaturesPtr, FeaturesPtr> split_views(const g3_features& probe, int each) {
  FeaturesPtr a(g3_alloc_features(each));
  FeaturesPtr b(g3_alloc_features(each));
  for (auto* v : {a.get(), b.get()}) {
    v->count = each;
    v->width = probe.width;
    v->height = probe.height;
    v->descriptor_kind = probe.descriptor_kind;
  }
  for (int i = 0; i < each; ++i) {
    a->keypoints[i] = probe.keypoints[i];
    b->keypoints[i] = probe.keypoints[each + i];
  }
  return {std::move(a), std::move(b)};
}

struct ListFree {
  void operator()(g3_match_detail_list* l) const { g3_free_match_detail_list(l); }
};
using ListPtr = std::unique_ptr<g3_match_detail_list, ListFree>;

// Runs g3_match_enroll of `probe` against the two views of `templ` once (its
// score must reach `min_score`), then once per allocation with that
// allocation failing: G3_ERR_GENERAL, score 0 and an all-NULL list, nothing
// leaked. The last two allocations are the overlap's area grids, whose
// failure counts as an empty area.
inline void expect_multi_view_allocation_failures(const g3_enroll_features& templ,
                                                  const g3_features& probe, const g3_option& o,
                                                  int32_t min_score) {
  const auto run = [&](g3_match_detail_list* list, int32_t* score) {
    return g3_match_enroll(&templ, &probe, list, &o, score);
  };
  uint64_t count = 0;
  {
    ListPtr list(g3_alloc_match_detail_list(2));
    const uint64_t before = KSGetAllocStats().allocations;
    int32_t score = 0;
    ASSERT_EQ(G3_OK, run(list.get(), &score));
    count = KSGetAllocStats().allocations - before;
    ASSERT_GE(score, min_score);
  }
  for (uint64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
    LeakCheck leaks;
    LogCapture quiet;
    ListPtr list(g3_alloc_match_detail_list(2));
    int32_t score = 77;
    KSFailAllocAfter(n);
    const int32_t rc = run(list.get(), &score);
    KSFailAllocAfter(0);
    if (n + 2 > count) {
      EXPECT_EQ(G3_OK, rc);
      EXPECT_EQ(0, list->overlap);
      continue;
    }
    EXPECT_EQ(G3_ERR_GENERAL, rc);
    EXPECT_EQ(0, score);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(nullptr, list->details[j]);
      EXPECT_EQ(nullptr, list->features[j]);
    }
  }
}

// The ways a type-29 comparison meets its match predictor: the shipped
// adapter and table, or one of them missing (then g = 0 and one log line).
struct PredictorCase {
  const char* name;
  bool adapter, table;
  size_t log_lines;
};
constexpr PredictorCase kNeutralPredictorCases[] = {{"shipped adapter and table", true, true, 0},
                                                    {"no adapter", false, true, 1},
                                                    {"no table", true, false, 1}};

// A detail record owning its tables.
struct Detail {
  g3_match_detail d{};
  ~Detail() { g3_free_match_detail(&d); }
};

}  // namespace g3test
