// Learning after a verification, the template cache, enrolment learning and
// the two image measures, through the public header on synthetic prints.
#include "G3Matcher/kernel/g3_enroll.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "api_support.h"
#include "g3_algorithm_aux.h"
#include "g3_extract/g3_extract.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace g3test;

constexpr uint8_t kFill = 0xab;

// Keypoints g3_extract finds in the image (-1 when it fails).
int32_t keypoints_of(const Sensor& s, const Bytes& image) {
  G3ByteImage copy = G3AllocByteImage(s.width, s.height);
  std::memcpy(copy[0], image.data(), image.size());
  g3_features* set = nullptr;
  const int32_t rc = g3_extract(copy, s.width, s.height, &set, g_opt);
  const int32_t count = rc == 0 ? set->count : -1;
  g3_free_features(set);
  G3FreeImage(copy);
  return count;
}

// Only a square patch of a print on a flat background.
Bytes patch_image(const Sensor& s, uint64_t finger, int32_t side) {
  Bytes image = print_image(s, finger, 0);
  const int32_t x0 = (s.width - side) / 2, y0 = (s.height - side) / 2;
  for (int32_t y = 0; y < s.height; ++y)
    for (int32_t x = 0; x < s.width; ++x)
      if (x < x0 || x >= x0 + side || y < y0 || y >= y0 + side)
        image[static_cast<size_t>(y * s.width + x)] = 200;
  return image;
}

// A packed template of the set, as the envelope code writes it.
Bytes pack(const g3_enroll_features* set) {
  uint8_t* packed = nullptr;
  uint32_t length = 0;
  const uint8_t easy_mode = 0;
  EXPECT_EQ(g3_pack_enroll_template(set, &packed, &length, &easy_mode), 0);
  Bytes out(packed, packed + length);
  KSFree(packed);
  return out;
}

// The feature sets of a packed template (count -1 when it does not open).
int32_t sets_in(const uint8_t* data, int32_t length) {
  g3_enroll_features* set = nullptr;
  uint8_t easy_mode = 0;
  const int32_t rc = g3_unpack_enroll_template(&set, data, length, &easy_mode);
  const int32_t count = rc == 0 ? set->count : -1;
  g3_free_enroll_feature(set);
  return count;
}

// A cache with its own G3_TEMPLATE_CAPACITY-byte buffer.
struct Cache {
  Bytes buffer = Bytes(G3_TEMPLATE_CAPACITY, kFill);
  template_cache record{0, 0, nullptr};
  Cache() { record.buffer = buffer.data(); }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  int32_t sets() const { return sets_in(buffer.data(), record.length); }
};

// A verification record for g3api_learning with its own output buffer.
struct Learning {
  Bytes probe;
  Bytes out = Bytes(G3_TEMPLATE_CAPACITY, kFill);
  _verify_info_ info{};
  Learning(Bytes p, int32_t score) : probe(std::move(p)) {
    info.probe = probe.empty() ? nullptr : probe.data();
    info.probe_length = static_cast<int32_t>(probe.size());
    info.template_out = out.data();
    info.template_length = -5;
    info.template_updated = 7;
    info.score = score;
    info.learning = 2;
  }
  Learning(const Learning&) = delete;
  Learning& operator=(const Learning&) = delete;
  bool out_untouched() const {
    return info.template_length == -5 && out == Bytes(G3_TEMPLATE_CAPACITY, kFill);
  }
};

// g3api_cache_add of one packed probe.
int32_t add_probe(template_cache* cache, const Bytes& probe_feature, int32_t capacity) {
  Learning l(probe_feature, 0);
  return g3api_cache_add(cache, &l.info, capacity);
}

class CacheApi : public ApiTest {
 protected:
  void SetUp() override {
    open(kSensor19.type);
    if (templ_.empty()) templ_ = enrol(kSensor19, 21);
    ASSERT_FALSE(templ_.empty());
    // A fresh impression that the learning takes in (it adds enough to the
    // template).
    same_ = probe(kSensor19, print_image(kSensor19, 21, 41));
    other_ = probe(kSensor19, print_image(kSensor19, 22, 40));
    ASSERT_FALSE(same_.empty());
    ASSERT_FALSE(other_.empty());
  }
  void TearDown() override {
    clear_stack_img_info();
    ApiTest::TearDown();
  }
  int32_t learning_threshold() const { return g_learning_policy[4]; }
  // A score that passes the learning gate.
  int32_t passing() const { return learning_threshold() + 1; }

  static Bytes templ_;
  Bytes same_, other_;
};
Bytes CacheApi::templ_;

TEST(CacheApiClosed, PointersFirstThenTheOpenState) {
  ASSERT_EQ(g_opt, nullptr);
  const Bytes image = print_image(kSensor29, 3, 0);
  Bytes out(G3_TEMPLATE_CAPACITY, kFill);
  _verify_info_ info{};
  info.template_out = out.data();
  info.learning = 2;
  template_cache cache{0, 0, out.data()};
  _enroll_context_ context{};
  context.magic = G3_ENROLL_CONTEXT_MAGIC;
  uint32_t u = 77;
  int32_t i = 77, percentage = 77;

  EXPECT_EQ(g3api_wet_finger_detect(nullptr, 120, 25, 3, 80, 10, &u), G3_ERR_BAD_PARAMETER);
  EXPECT_EQ(g3api_wet_finger_detect(image.data(), 120, 25, 3, 80, 10, nullptr),
            G3_ERR_BAD_PARAMETER);
  EXPECT_EQ(g3api_get_img_qty(image.data(), 120, 25, nullptr, &u), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(g3api_learning(nullptr, 0, nullptr, 5), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(g3api_cache_add(&cache, nullptr, 10), G3_ERR_NULL_ARGUMENT);
  EXPECT_EQ(g3api_enroll_learning(image.data(), 120, 25, &context, nullptr, &i),
            G3_ERR_NULL_ARGUMENT);

  EXPECT_EQ(g3api_wet_finger_detect(image.data(), 120, 25, 3, 80, 10, &u), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_get_img_qty(image.data(), 120, 25, &i, &u), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_learning(&info, 0, &cache, 5), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_cache_add(&cache, &info, 10), G3_ERR_WRONG_STATE);
  EXPECT_EQ(g3api_enroll_learning(image.data(), 120, 25, &context, &percentage, &i),
            G3_ERR_WRONG_STATE);
  EXPECT_EQ(u, 77u);
  EXPECT_EQ(i, 77);
  EXPECT_EQ(percentage, 77);
  EXPECT_EQ(cache.length, 0);
  EXPECT_EQ(out, Bytes(G3_TEMPLATE_CAPACITY, kFill));
  g3api_finger_off();  // nothing to forget
}

TEST_F(CacheApi, LearningGuardsChangeNothing) {
  ASSERT_EQ(load({templ_}), 0);
  const Bytes before = pack(g_g3_enroll_db.slots[0].features);
  struct Case {
    int32_t learning, slot, rc;
  };
  for (const Case c : {Case{1, 0, G3_ERR_BAD_PARAMETER}, Case{0, 0, G3_ERR_BAD_PARAMETER},
                       Case{3, 0, G3_ERR_BAD_PARAMETER}, Case{2, -1, G3_ERR_BAD_PARAMETER},
                       Case{2, 5, G3_ERR_BAD_PARAMETER}, Case{2, 1, G3_ERR_NULL_ARGUMENT}}) {
    Learning l(same_, passing());
    l.info.learning = c.learning;
    EXPECT_EQ(g3api_learning(&l.info, c.slot, nullptr, 5), c.rc) << c.learning << " " << c.slot;
    EXPECT_TRUE(l.out_untouched());
    EXPECT_EQ(l.info.template_updated, 7);
  }
  // Without a probe, or one that does not unpack.
  Learning none(Bytes{}, passing());
  EXPECT_EQ(g3api_learning(&none.info, 0, nullptr, 5), G3_ERR_EXTRACT);
  Bytes broken = same_;
  broken[0] = 'X';  // not an envelope
  Learning bad(broken, passing());
  EXPECT_LT(g3api_learning(&bad.info, 0, nullptr, 5), 0);
  EXPECT_TRUE(bad.out_untouched());
  EXPECT_EQ(pack(g_g3_enroll_db.slots[0].features), before);
}

TEST_F(CacheApi, LearningNeedsAScoreAboveTheThreshold) {
  ASSERT_EQ(load({templ_}), 0);
  const Bytes before = pack(g_g3_enroll_db.slots[0].features);
  for (const int32_t score : {learning_threshold(), learning_threshold() - 100, 0}) {
    LogCapture log;
    g_log_level = G3_LOG_TRACE;
    Learning l(same_, score);
    EXPECT_EQ(g3api_learning(&l.info, 0, nullptr, 5), 0);
    EXPECT_EQ(l.info.template_updated, 0);
    EXPECT_EQ(l.info.template_length, -5);
    for (const std::string& t : log.texts())
      EXPECT_EQ(t.find("995606"), std::string::npos) << "compared at score " << score;
  }
  EXPECT_EQ(pack(g_g3_enroll_db.slots[0].features), before);

  Learning l(same_, passing());
  ASSERT_EQ(g3api_learning(&l.info, 0, nullptr, 5), 0);
  ASSERT_EQ(l.info.template_updated, 1);
  ASSERT_GT(l.info.template_length, 0);
  EXPECT_EQ(algo_check_enroll_template(l.out.data(), static_cast<uint32_t>(l.info.template_length)),
            0);
  EXPECT_NE(pack(g_g3_enroll_db.slots[0].features), before);

  // An impostor probe with a passing score is compared but not learnt.
  Learning impostor(other_, passing());
  EXPECT_EQ(g3api_learning(&impostor.info, 0, nullptr, 5), 0);
  EXPECT_EQ(impostor.info.template_updated, 0);
  EXPECT_TRUE(impostor.out_untouched());
}

TEST_F(CacheApi, SecondPassLearnsFromTheStackUntilTheFingerIsOff) {
  ASSERT_EQ(load({templ_}), 0);
  Bytes feature(G3_PROBE_FEATURE_CAPACITY);
  const Bytes image = print_image(kSensor19, 21, 41);
  for (const int32_t next : {0, 1}) {
    _extract_info x = stacking(image, feature);
    x.stack_continue = next;
    ASSERT_EQ(extract_feature(&x), 0);
  }
  ASSERT_NE(g_max_img_feat, nullptr);

  Learning stacked(Bytes{}, 0);  // no probe needed: the stack stands in
  stacked.info.second_pass_match = 1;
  stacked.info.second_pass_score = passing();
  EXPECT_EQ(g3api_learning(&stacked.info, 0, nullptr, 5), 0);
  EXPECT_EQ(stacked.info.template_updated, 1);

  g3api_finger_off();
  EXPECT_EQ(g_max_img, nullptr);
  EXPECT_EQ(g_max_img_feat, nullptr);
  Learning after(Bytes{}, 0);
  after.info.second_pass_match = 1;
  after.info.second_pass_score = passing();
  EXPECT_EQ(g3api_learning(&after.info, 0, nullptr, 5), 0);
  EXPECT_EQ(after.info.template_updated, 0);
  EXPECT_TRUE(after.out_untouched());
}

TEST_F(CacheApi, CacheAddStartsFromTheProbeAndKeepsAtMostTheCapacity) {
  LeakCheck leaks;
  Cache cache;
  cache.record.length = 12345;  // not read while the count is 0
  ASSERT_EQ(add_probe(&cache.record, same_, 2), 0);
  EXPECT_EQ(cache.record.count, 1);
  ASSERT_EQ(cache.sets(), 1);
  g3_features* unpacked = nullptr;
  ASSERT_EQ(g3_unpack_verify_template(&unpacked, same_.data(), static_cast<int32_t>(same_.size())),
            0);
  g3_enroll_features* cached = nullptr;
  uint8_t easy_mode = 0;
  ASSERT_EQ(g3_unpack_enroll_template(&cached, cache.buffer.data(), cache.record.length, &easy_mode),
            0);
  EXPECT_EQ(cached->features[0]->count, unpacked->count);
  g3_free_enroll_feature(cached);
  g3_free_features(unpacked);

  // Another finger goes in front; a third one pushes the last entry out.
  ASSERT_EQ(add_probe(&cache.record, other_, 2), 0);
  EXPECT_EQ(cache.record.count, 2);
  const Bytes third = probe(kSensor19, print_image(kSensor19, 23, 40));
  ASSERT_EQ(add_probe(&cache.record, third, 2), 0);
  EXPECT_EQ(cache.record.count, 2);
  EXPECT_EQ(cache.sets(), 2);
  // The same finger again is united with its entry.
  const Bytes again = probe(kSensor19, print_image(kSensor19, 23, 41));
  ASSERT_EQ(add_probe(&cache.record, again, 64), 0);
  EXPECT_EQ(cache.record.count, 2);
}

TEST_F(CacheApi, CacheAddRefusesBadRecordsWithTheCacheUnchanged) {
  Cache good;
  ASSERT_EQ(add_probe(&good.record, same_, 8), 0);
  struct Case {
    const char* name;
    int32_t length, count, probe_length, capacity;
    bool no_buffer, no_probe;
    int32_t rc;
  };
  const int32_t n = good.record.length;
  const int32_t p = static_cast<int32_t>(same_.size());
  for (const Case c : {
           Case{"no buffer", n, 1, p, 8, true, false, G3_ERR_EXTRACT},
           Case{"no probe", n, 1, p, 8, false, true, G3_ERR_EXTRACT},
           Case{"length beyond the buffer", G3_TEMPLATE_CAPACITY + 1, 1, p, 8, false, false,
                G3_ERR_CACHE_RECORD},
           Case{"negative count", n, -1, p, 8, false, false, G3_ERR_CACHE_RECORD},
           Case{"empty probe", n, 1, 0, 8, false, false, G3_ERR_CACHE_RECORD},
           Case{"capacity above 64", n, 1, p, 65, false, false, G3_ERR_BAD_PARAMETER},
       }) {
    Bytes buffer = good.buffer;
    template_cache record{c.length, c.count, c.no_buffer ? nullptr : buffer.data()};
    Learning l(other_, 0);
    if (c.no_probe) l.info.probe = nullptr;
    l.info.probe_length = c.probe_length;
    EXPECT_EQ(g3api_cache_add(&record, &l.info, c.capacity), c.rc) << c.name;
    EXPECT_EQ(record.length, c.length) << c.name;
    EXPECT_EQ(record.count, c.count) << c.name;
    EXPECT_EQ(buffer, good.buffer) << c.name;
  }
  // A cache that does not open returns the unpack error.
  Bytes broken = good.buffer;
  broken[static_cast<size_t>(n / 2)] ^= 0x40;
  template_cache record{n, 1, broken.data()};
  EXPECT_LT(add_probe(&record, other_, 8), 0);
  EXPECT_EQ(record.count, 1);
}

TEST_F(CacheApi, CacheAddLeavesTheCacheAsItWasWhenMemoryRunsOut) {
  Cache cache;
  ASSERT_EQ(add_probe(&cache.record, same_, 8), 0);
  const Bytes before = cache.buffer;
  const template_cache saved = cache.record;
  int32_t rc = 0;
  for_each_alloc_failure(
      [&] {
        cache.buffer = before;
        cache.record = saved;
        rc = add_probe(&cache.record, other_, 8);
      },
      [&](uint64_t) {
        // A failure inside the cache's own add is reported as 0.
        EXPECT_LE(rc, 0);
        const bool unchanged = cache.buffer == before && cache.record.length == saved.length &&
                               cache.record.count == saved.count;
        const bool added = cache.record.count == 2 && cache.sets() == 2;
        EXPECT_TRUE(unchanged || added);
        if (rc != 0) {
          EXPECT_TRUE(unchanged);
        }
      });
}

// Length of the set's 'E' record, the payload of its envelope.
int32_t payload_of(const g3_enroll_features* set) {
  int32_t length = 0;
  EXPECT_EQ(g3_compress_enroll_feature(set, nullptr, &length, g_opt), 0);
  return length;
}

// Appends clones of `view` to `set` until its record is `payload` bytes
// long exactly: whole clones, then two clones cut to fewer keypoints, the
// last with a uniqueness map of w x 1 cells (w + 2 bytes) for the rest.
// False when no such cut exists.
bool fill_to(g3_enroll_features* set, const g3_features* view, int32_t payload) {
  const auto append = [&](int32_t count) {
    g3_features* clone = g3_clone_features(view);
    clone->count = count;
    set->features[set->count++] = clone;
    return clone;
  };
  const int32_t n = view->count, whole = estimate_feature_length(view, g_opt);
  g3_features* empty = g3_clone_features(view);
  empty->count = 0;
  const int32_t header = estimate_feature_length(empty, g_opt);
  g3_free_features(empty);
  const int32_t entry = (whole - header) / n;
  append(n);  // a record needs one set
  while (set->count < G3_MAX_ENROLL_SETS - 2 && payload - payload_of(set) > 2 * whole)
    append(n);
  const int32_t gap = payload - payload_of(set);
  const int32_t least = g_opt->min_pairs;
  for (int32_t a = n; a >= least; --a) {
    const int32_t rest = gap - (header + a * entry);
    const int32_t b = (rest - header - 3) / entry;  // leaves 3 .. entry + 2 bytes
    if (rest < header + 3 || b < least || b > n) continue;
    append(a);
    g3_features* last = append(b);
    last->map_width = rest - header - b * entry - 2;
    last->map_height = 1;
    last->uniqueness_map = G3AllocByteImage(last->map_width, 1);
    return payload_of(set) == payload;
  }
  return false;
}

// A cache whose record grows to fill its buffer, or to one byte more, when
// the probe joins it as a new entry: the first is taken, the second is a
// packing failure that leaves the cache as it was.
TEST_F(CacheApi, CacheMayGrowToItsBufferAndNoFurther) {
  g_opt->template_size_limit = 1 << 30;  // no pruning below the buffer size
  g3_features* view = nullptr;
  ASSERT_EQ(g3_unpack_verify_template(&view, same_.data(), static_cast<int32_t>(same_.size())), 0);
  g3_features* joining = nullptr;
  ASSERT_EQ(g3_unpack_verify_template(&joining, other_.data(), static_cast<int32_t>(other_.size())),
            0);
  g3_features* joining_clone = g3_clone_features(joining);  // as the cache keeps it
  const int32_t joined = estimate_feature_length(joining_clone, g_opt);
  g3_free_features(joining_clone);
  g3_free_features(joining);
  for (const int32_t excess : {0, 1}) {
    SCOPED_TRACE(excess);
    // The envelope adds 5 bytes to the record.
    const int32_t target = G3_TEMPLATE_CAPACITY + excess - 5 - joined;
    g3_enroll_features* set = g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS);
    const bool filled = fill_to(set, view, target);
    const Bytes packed = filled ? pack(set) : Bytes{};
    const int32_t count = set->count;
    g3_free_enroll_feature(set);
    ASSERT_TRUE(filled);

    Cache cache;
    std::memcpy(cache.buffer.data(), packed.data(), packed.size());
    cache.record = {static_cast<int32_t>(packed.size()), count, cache.buffer.data()};
    const Bytes before = cache.buffer;
    if (excess == 0) {
      EXPECT_EQ(add_probe(&cache.record, other_, G3_MAX_ENROLL_SETS), 0);
      EXPECT_EQ(cache.record.length, G3_TEMPLATE_CAPACITY);
      EXPECT_EQ(cache.record.count, count + 1);
      EXPECT_EQ(cache.sets(), count + 1);
    } else {
      EXPECT_EQ(add_probe(&cache.record, other_, G3_MAX_ENROLL_SETS), G3_ERR_BAD_PARAMETER);
      EXPECT_EQ(cache.record.length, static_cast<int32_t>(packed.size()));
      EXPECT_EQ(cache.record.count, count);
      EXPECT_EQ(cache.buffer, before);
    }
  }
  g3_free_features(view);
}

TEST_F(CacheApi, LearningTakesMatchingCacheEntriesWithinTheLimit) {
  ASSERT_EQ(load({templ_}), 0);
  const Bytes cached_probe = probe(kSensor19, print_image(kSensor19, 21, 45));
  const auto fresh_cache = [&](Cache& cache) {
    ASSERT_EQ(add_probe(&cache.record, other_, 8), 0);
    ASSERT_EQ(add_probe(&cache.record, cached_probe, 8), 0);
    ASSERT_EQ(cache.record.count, 2);
  };
  // At the learning-count limit the cache is not touched.
  Cache limited;
  fresh_cache(limited);
  const Bytes limited_before = limited.buffer;
  Learning first(same_, passing());
  ASSERT_EQ(g3api_learning(&first.info, 0, &limited.record, 0), 0);
  ASSERT_EQ(first.info.template_updated, 1);
  EXPECT_EQ(limited.buffer, limited_before);
  EXPECT_EQ(limited.record.count, 2);

  // Below the limit the matching entry is learnt and leaves the cache.
  Cache cache;
  fresh_cache(cache);
  const uint8_t learnt_before = g_g3_enroll_db.slots[0].features->learning_count;
  Learning second(same_, passing());
  ASSERT_EQ(g3api_learning(&second.info, 0, &cache.record, 5), 0);
  ASSERT_EQ(second.info.template_updated, 1);
  EXPECT_EQ(cache.record.count, 1);
  EXPECT_EQ(cache.sets(), 1);
  EXPECT_EQ(g_g3_enroll_db.slots[0].features->learning_count, learnt_before + 1);

  // A cache that does not open is skipped; the template is still handed out.
  Bytes broken = cache.buffer;
  broken[static_cast<size_t>(cache.record.length / 2)] ^= 0x40;
  template_cache record{cache.record.length, 1, broken.data()};
  const Bytes broken_before = broken;
  Learning third(same_, passing());
  ASSERT_EQ(g3api_learning(&third.info, 0, &record, 5), 0);
  EXPECT_EQ(third.info.template_updated, 1);
  EXPECT_EQ(broken, broken_before);
  EXPECT_EQ(record.count, 1);
}

TEST_F(CacheApi, LearntTemplateThatOutgrowsTheOutputIsAPackingFailure) {
  g_opt->template_size_limit = 1 << 30;  // no pruning below the buffer size
  ASSERT_EQ(load({templ_}), 0);
  g3_enroll_features* slot = g_g3_enroll_db.slots[0].features;
  g3_features* filler = nullptr;
  ASSERT_EQ(g3_unpack_verify_template(&filler, other_.data(), static_cast<int32_t>(other_.size())),
            0);
  while (slot->count < G3_MAX_ENROLL_SETS && payload_of(slot) <= G3_TEMPLATE_CAPACITY + 20000)
    slot->features[slot->count++] = g3_clone_features(filler);
  g3_free_features(filler);
  ASSERT_GT(payload_of(slot), G3_TEMPLATE_CAPACITY + 20000);

  Learning l(same_, passing());
  EXPECT_LT(g3api_learning(&l.info, 0, nullptr, 5), 0);
  EXPECT_EQ(l.info.template_updated, 0);
  EXPECT_TRUE(l.out_untouched());
}

TEST_F(CacheApi, EnrollLearningRefusesAnImageOfTenKeypoints) {
  _enroll_context_* c = enroll_init();
  ASSERT_NE(c, nullptr);
  int32_t side = 0;
  Bytes ten;
  for (uint64_t finger = 2; finger < 10 && side == 0; ++finger)
    for (int32_t s = 6; s <= 30 && side == 0; ++s) {
      ten = patch_image(kSensor19, finger, s);
      if (keypoints_of(kSensor19, ten) == 10) side = s;
    }
  ASSERT_NE(side, 0) << "no patch of 10 keypoints";
  g_last_percentage = 37;
  int32_t percentage = -7, value = -7;
  EXPECT_EQ(g3api_enroll_learning(ten.data(), kSensor19.width, kSensor19.height, c, &percentage,
                                  &value),
            G3_BAD_IMAGE);
  EXPECT_EQ(percentage, 37);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(c->environment->view_count, 0);
  EXPECT_EQ(enroll_uninit(c), 0);
}

TEST_F(CacheApi, EnrollLearningAddsAViewBeforeTheTemplateExists) {
  _enroll_context_* c = enroll_init();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->environment->template_features, nullptr);
  int32_t percentage = -7, value = -7;
  const Bytes image = print_image(kSensor19, 21, 0);
  EXPECT_EQ(g3api_enroll_learning(image.data(), kSensor19.width, kSensor19.height, c, &percentage,
                                  &value),
            G3_ENROLL_ACCEPTED);
  EXPECT_EQ(c->environment->view_count, 1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(percentage, -7);

  c->magic = 0x1234;
  EXPECT_EQ(g3api_enroll_learning(image.data(), kSensor19.width, kSensor19.height, c, &percentage,
                                  &value),
            G3_ERR_BAD_FORMAT);
  c->magic = G3_ENROLL_CONTEXT_MAGIC;
  EXPECT_EQ(enroll_uninit(c), 0);
}

// Keypoints over all views of the template.
int32_t template_keypoints(const g3_enroll_features* t) {
  int32_t n = 0;
  for (int32_t i = 0; i < t->count; ++i) n += t->features[i]->count;
  return n;
}

TEST_F(CacheApi, EnrollLearningAddsOnlyASmallOverlapToTheTemplate) {
  _enroll_context_* c = enroll_init();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(set_enroll_context(c, G3_CTX_MAX_ENROLL, 20), 0);
  ASSERT_EQ(set_enroll_context(c, G3_CTX_REDUNDANT_MODE, 1), 0);
  Outputs o;
  for (uint64_t i = 0; i < 15 && c->environment->template_features == nullptr; ++i)
    ASSERT_GE(add(c, kSensor19, print_image(kSensor19, 21, i), o), 0);
  ASSERT_NE(c->environment->template_features, nullptr);
  const g3_enroll_features* t = c->environment->template_features;
  const Bytes image = print_image(kSensor19, 21, 15);
  int32_t percentage = -7, value = -7;

  // No overlap counts as small: the template stays as it is.
  g_opt->area_gain_threshold = 0;
  const int32_t views = t->count, keypoints = template_keypoints(t);
  EXPECT_EQ(g3api_enroll_learning(image.data(), kSensor19.width, kSensor19.height, c, &percentage,
                                  &value),
            G3_ENROLL_ACCEPTED);
  EXPECT_EQ(t->count, views);
  EXPECT_EQ(template_keypoints(t), keypoints);
  EXPECT_EQ(value, -7);

  // Every overlap counts as small: the image reaches the template.
  g_opt->area_gain_threshold = 101;
  EXPECT_EQ(g3api_enroll_learning(image.data(), kSensor19.width, kSensor19.height, c, &percentage,
                                  &value),
            G3_ENROLL_ACCEPTED);
  EXPECT_TRUE(t->count != views || template_keypoints(t) != keypoints);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(percentage, -7);

  // Once the template was taken there is nothing to learn into.
  for (uint64_t i = 16; i < 80 && g_g3_algo_api_state != G3_STATE_ENROLL_DONE; ++i)
    add(c, kSensor19, print_image(kSensor19, 21, i), o);
  ASSERT_EQ(g_g3_algo_api_state, G3_STATE_ENROLL_DONE);
  uint32_t length = 0;
  ASSERT_NE(get_enroll_template(c, &length), nullptr);
  EXPECT_EQ(g3api_enroll_learning(image.data(), kSensor19.width, kSensor19.height, c, &percentage,
                                  &value),
            G3_ENROLL_NOT_ACCEPTING);
  EXPECT_EQ(enroll_uninit(c), 0);
}

TEST_F(CacheApi, WetMeasureByTheSensorType) {
  const Bytes print = print_image(kSensor19, 5, 0);
  uint32_t percentage = 77;
  // Dark-and-flat pixels: none count below a level limit of 0, leaving the
  // bias of 2.
  ASSERT_EQ(g3api_wet_finger_detect(print.data(), 57, 46, 3, 0, 0, &percentage), 0);
  EXPECT_EQ(percentage, 2u);
  const Bytes wide(131 * 20, 100);
  EXPECT_EQ(g3api_wet_finger_detect(wide.data(), 131, 20, 3, 80, 10, &percentage), 0);
  percentage = 77;
  EXPECT_EQ(g3api_wet_finger_detect(print.data(), 0, 46, 3, 80, 10, &percentage), G3_ERR_GENERAL);
  EXPECT_EQ(percentage, 0u);

  // Sensor type 23 measures the profile entropy, on sides up to 130.
  g_g3_sensor_type = 23;
  EXPECT_EQ(g3api_wet_finger_detect(wide.data(), 131, 20, 3, 80, 10, &percentage), G3_ERR_GENERAL);
  EXPECT_EQ(g3api_wet_finger_detect(print.data(), 57, 46, 3, 80, 10, &percentage), 0);
  EXPECT_LE(percentage, 100u);
  g_g3_sensor_type = 19;
}

TEST_F(CacheApi, BlockQualityRegionBySensorType) {
  int32_t kept = -7;
  uint32_t quality = 77;
  // The 108 x 21 region does not fit a type-19 image.
  const Bytes small = print_image(kSensor19, 5, 0);
  EXPECT_EQ(g3api_get_img_qty(small.data(), 57, 46, &kept, &quality), G3_ERR_BAD_PARAMETER);
  EXPECT_EQ(kept, -7);
  const Bytes print = print_image(kSensor29, 5, 0);
  ASSERT_EQ(g3api_get_img_qty(print.data(), 120, 25, &kept, &quality), 0);
  EXPECT_EQ(kept, 100);
  EXPECT_EQ(quality, 100u);

  // Type 35 resamples by 5/7: 140 x 70 becomes 100 x 50, a grid of 7 x 4
  // blocks; a side of 2048 is refused.
  g_g3_sensor_type = 35;
  const Bytes large(140 * 70, 90);
  ASSERT_EQ(g3api_get_img_qty(large.data(), 140, 70, &kept, &quality), 0);
  EXPECT_EQ(kept, 100);
  const Bytes line(2048, 90);
  EXPECT_EQ(g3api_get_img_qty(line.data(), 2048, 1, &kept, &quality), G3_ERR_BAD_PARAMETER);
  // The grid is cw / 16 + 1 by ch / 16 + 1 blocks, and a map holds at most
  // 255 of them. 336 resamples to 240 and 334 to 239: 336 x 334 and 334 x
  // 336 give 16 x 15 and 15 x 16 grids (240 blocks, all kept); 336 x 336
  // gives 16 x 16, which no map holds (nothing kept, score 0).
  struct Grid {
    int32_t width, height, kept;
    uint32_t quality;
  };
  for (const Grid g : {Grid{336, 334, 100, 100}, Grid{334, 336, 100, 100}, Grid{336, 336, 0, 0}}) {
    const Bytes flat(static_cast<size_t>(g.width) * static_cast<size_t>(g.height), 90);
    LogCapture log;
    kept = -7;
    quality = 77;
    ASSERT_EQ(g3api_get_img_qty(flat.data(), g.width, g.height, &kept, &quality), 0);
    EXPECT_EQ(kept, g.kept) << g.width << " x " << g.height;
    EXPECT_EQ(quality, g.quality) << g.width << " x " << g.height;
  }
  g_g3_sensor_type = 19;
}

}  // namespace
