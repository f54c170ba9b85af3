// The enrolment environment's 'R' record: round trips, the estimate, the
// capacity limit and the bounded reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "G3Matcher/kernel/g3_enroll.h"
#include "G3Matcher/kernel/g3_enroll_record.h"
#include "g3_test_support.h"
#include "match_fixtures.h"

namespace {

using namespace g3test;

// Deleter that frees the environment's template and then the environment, and does nothing for
// null.
struct EnvFree {
  void operator()(g3_enroll_environment* e) const {
    if (e == nullptr) return;
    g3_free_enroll_feature(e->template_features);
    g3_free_enroll_environment(e);
  }
};
using EnvPtr = std::unique_ptr<g3_enroll_environment, EnvFree>;

// A blank destination for the reader, taken from the library's allocator; under
// for_each_alloc_failure it can come back null, and read handles that case.
EnvPtr zeroed() {
  return EnvPtr(static_cast<g3_enroll_environment*>(KSCAlloc(1, sizeof(g3_enroll_environment))));
}

// A seeded copy of master with 6 flip_bits per keypoint, shifted by (-dx, -dy), so the same seed
// always gives the same impression.
FeaturesPtr impression(const g3_features& master, int dx, int dy, uint32_t seed) {
  auto set = clone(master);
  std::mt19937 rng(seed);
  for (int i = 0; i < set->count; ++i) flip_bits(set->keypoints[i], 6, rng);
  g3_shift_feature(set.get(), -dx, -dy);
  return set;
}

// An environment of capacity n in the cross-test phase with three linked
// views, a last view, an image, a buffered swipe set, quick-matcher bytes
// and a template: every section present.
EnvPtr filled(int32_t n, const g3_option& base) {
  g3_option o = base;
  o.enroll_capacity = n;
  o.cross_test_views = n;
  // The cross-test count is set to the capacity so that the three added views are all linked to
  // each other.
  o.redundant_mode = 1;
  EnvPtr env(g3_enroll_init(&o));
  auto master = make_print(30, 91, 240, 240);
  // Three impressions offset by (0,0), (2,-1) and (4,-2), with seeds 92 to 94.
  for (int i = 0; i < 3; ++i) {
    auto f = impression(*master, 2 * i, -i, static_cast<uint32_t>(92 + i));
    int32_t out = 0;
    EXPECT_LE(0, g3_enroll_add_feature(f.get(), env.get(), &out, &o));
  }
  // Distinct scalar values, one of them negative, so the round trip can check each field and its
  // sign.
  env->word_a = -2;
  env->word_b = 7;
  env->template_area = 1234;
  env->swipe_length = 56;
  env->image_width = 5;
  env->image_height = 3;
  env->images[0] = G3AllocByteImage(5, 3);
  // A 5 x 3 image with pixels 0, 10, ..., 140 written contiguously from row 0, which matches what
  // pixels_of_image reads back.
  for (int i = 0; i < 15; ++i) env->images[0][0][i] = static_cast<uint8_t>(10 * i);
  env->image_count = 1;
  env->images2[0] = g3_clone_features(master.get());
  env->image2_count = 1;
  env->quick_features = static_cast<uint8_t*>(KSAlloc(G3_QUICK_FEATURES_BYTES));
  for (int i = 0; i < G3_QUICK_FEATURES_BYTES; ++i)
    env->quick_features[i] = static_cast<uint8_t>(i * 7);
  auto second = make_print(20, 96, 240, 240);
  // A two-set template with learning_count 4; the round trip checks both.
  env->template_features = make_template({master.get(), second.get()}).release();
  env->template_features->learning_count = 4;
  return env;
}

// The writer allocates the record; it is copied out and then released with KSFree.
std::vector<uint8_t> compress(const g3_enroll_environment* env, const g3_option* o) {
  uint8_t* out = nullptr;
  int32_t length = 0;
  EXPECT_EQ(G3_OK, g3_compress_enroll_environment(env, &out, &length, o));
  std::vector<uint8_t> bytes(out, out + length);
  KSFree(out);
  return bytes;
}

// Compares only count, x, y and ref_count per keypoint; two nulls count as the same set.
void expect_same_set(const g3_features* a, const g3_features* b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (a == nullptr) return;
  ASSERT_EQ(a->count, b->count);
  for (int i = 0; i < a->count; ++i) {
    EXPECT_EQ(a->keypoints[i].x, b->keypoints[i].x);
    EXPECT_EQ(a->keypoints[i].y, b->keypoints[i].y);
    EXPECT_EQ(a->keypoints[i].ref_count, b->keypoints[i].ref_count);
  }
}

std::vector<uint8_t> pixels_of_image(const unsigned char* const* image) {
  return image == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(image[0], image[0] + 15);
}

// The link tables are arrays of row pointers, each row an array of cell pointers; cell returns raw
// bytes and detail returns a match detail.
const uint8_t* cell(void* const* table, int r, int c) {
  return static_cast<const uint8_t*>(static_cast<void* const*>(table[r])[c]);
}
const g3_match_detail* detail(void* const* table, int r, int c) {
  return static_cast<const g3_match_detail*>(static_cast<void* const*>(table[r])[c]);
}

TEST(EnvironmentRecord, RoundTripUpToCapacity31WithZerosForAddresses) {
  auto o = default_option();
  // 31 is the largest capacity the writer accepts; 32 is refused in the test
  // CapacityBeyond31IsRefused.
  for (const int32_t n : {3, 31}) {
    SCOPED_TRACE("capacity " + std::to_string(n));
    auto env = filled(n, *o);
    ASSERT_EQ(3, env->view_count);
    ASSERT_NE(nullptr, env->last_view);
    const auto record = compress(env.get(), o.get());
    ASSERT_EQ('R', record[0]);

    auto back = zeroed();
    ASSERT_EQ(G3_OK, g3_decompress_enroll_environment(back.get(), record.data(),
                                                      static_cast<int32_t>(record.size()), o.get()));
    EXPECT_EQ(-2, back->word_a);
    EXPECT_EQ(7, back->word_b);
    EXPECT_EQ(n, back->capacity);
    EXPECT_EQ(1234, back->template_area);
    EXPECT_EQ(56, back->swipe_length);
    EXPECT_EQ(0, std::memcmp(env->used, back->used, static_cast<size_t>(n)));
    // The n x n link matrix is compared as one block starting at row 0.
    EXPECT_EQ(0, std::memcmp(env->link_matrix[0], back->link_matrix[0], static_cast<size_t>(n * n)));
    for (int i = 0; i < n; ++i) expect_same_set(env->views[i], back->views[i]);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        const g3_match_detail* d = detail(env->link_details, r, c);
        const g3_match_detail* e = detail(back->link_details, r, c);
        ASSERT_EQ(d == nullptr, e == nullptr);
        ASSERT_EQ(r == c, d == nullptr);  // every cross test linked
        if (d == nullptr) continue;
        // Restored without pairs, with the transform and scores.
        EXPECT_EQ(0, e->count);
        EXPECT_EQ(nullptr, e->ref_points);
        EXPECT_EQ(d->score, e->score);
        EXPECT_EQ(d->rotation, e->rotation);
        EXPECT_EQ(d->dx, e->dx);
        EXPECT_EQ(d->dy, e->dy);
        EXPECT_EQ(d->final_score, e->final_score);
        // A link_refs cell holds one byte per keypoint of view c.
        EXPECT_EQ(0, std::memcmp(cell(env->link_refs, r, c), cell(back->link_refs, r, c),
                                 static_cast<size_t>(env->views[c]->count)));
      }
    EXPECT_EQ(pixels_of_image(env->images[0]), pixels_of_image(back->images[0]));
    expect_same_set(env->last_view, back->last_view);
    expect_same_set(static_cast<g3_features*>(env->images2[0]),
                    static_cast<g3_features*>(back->images2[0]));
    EXPECT_EQ(0, std::memcmp(env->quick_features, back->quick_features, G3_QUICK_FEATURES_BYTES));
    ASSERT_NE(nullptr, back->template_features);
    ASSERT_EQ(2, back->template_features->count);
    EXPECT_EQ(4, back->template_features->learning_count);
    for (int j = 0; j < 2; ++j)
      expect_same_set(env->template_features->features[j], back->template_features->features[j]);

    // The cross-test details close the record: 3 empty cells on the
    // diagonal, 6 detail images with zeros where the addresses were.
    const size_t cells = 3 * 2 + 6 * (2 + 56);
    ASSERT_GT(record.size(), cells + 2);
    const uint8_t* p = record.data() + record.size() - cells;
    // The 3 x 3 grid is stored row-major, so the diagonal cells are i = 0, 4 and 8, the cases
    // where i % 4 == 0.
    for (int i = 0; i < 9; ++i) {
      const int length = p[0] | (p[1] << 8);
      ASSERT_EQ(i % 4 == 0 ? 0 : 56, length) << i;
      // Only bytes 4-15 and 26-47 of each 56-byte detail are required to be zero.
      for (int b = 4; length != 0 && b < 48; ++b)
        if (b < 16 || b >= 26) {
          EXPECT_EQ(0, p[2 + b]) << "cell " << i << " byte " << b;
        }
      p += 2 + length;
    }

    // What was read writes a record of the same size again.
    EXPECT_EQ(record.size(), compress(back.get(), o.get()).size());
  }
}

TEST(EnvironmentRecord, EmptyEnvironmentsAndTheEstimate) {
  auto o = default_option();
  const struct {
    int32_t capacity;
    // For n = 2: 2298 + 2 + 4 + 8 = 2312.
    int32_t estimate;  // 2298 + n + n^2 + n^3
    size_t bytes;      // header and the sections' prefixes and empty entries
  } cases[] = {{0, 2298, 62}, {2, 2312, 76}};
  for (const auto& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity));
    o->enroll_capacity = c.capacity;
    // Capacity 0 is built with g3_enroll_init2; other capacities use the options.
    EnvPtr env(c.capacity == 0 ? g3_enroll_init2() : g3_enroll_init(o.get()));
    int32_t length = 0;
    // With a null output pointer only the length estimate is returned.
    ASSERT_EQ(G3_OK, g3_compress_enroll_environment(env.get(), nullptr, &length, o.get()));
    EXPECT_EQ(c.estimate, length);
    const auto record = compress(env.get(), o.get());
    EXPECT_EQ(c.bytes, record.size());
    auto back = zeroed();
    EXPECT_EQ(G3_OK, g3_decompress_enroll_environment(back.get(), record.data(),
                                                      static_cast<int32_t>(record.size()), o.get()));
    EXPECT_EQ(c.capacity, back->capacity);
    // views is null exactly when the capacity is 0.
    EXPECT_EQ(c.capacity == 0, back->views == nullptr);
  }
  int32_t length = 0;
  EXPECT_EQ(G3_ERR_INVALID_INPUT, g3_compress_enroll_environment(nullptr, nullptr, &length, o.get()));
}

TEST(EnvironmentRecord, CapacityBeyond31IsRefused) {
  for (const int32_t n : {32, 80}) {
    SCOPED_TRACE("capacity " + std::to_string(n));
    auto o = default_option();
    o->enroll_capacity = n;
    EnvPtr env(g3_enroll_init(o.get()));
    uint8_t* out = nullptr;
    // Preset to -7 so the test can see that a refused call leaves the length untouched.
    int32_t length = -7;
    EXPECT_EQ(G3_ERR_BAD_RECORD, g3_compress_enroll_environment(env.get(), nullptr, &length, o.get()));
    EXPECT_EQ(G3_ERR_BAD_RECORD, g3_compress_enroll_environment(env.get(), &out, &length, o.get()));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(-7, length);
  }
}

// An independent writer of hand-made records.
struct Bytes {
  // A little-endian writer: i16(300) appends 0x2C then 0x01, and i32 writes its low half first.
  std::vector<uint8_t> b;
  Bytes& u8(int v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& i16(int v) { return u8(v).u8(v >> 8); }
  Bytes& i32(int v) { return i16(v).i16(v >> 16); }
  Bytes& raw(const std::vector<uint8_t>& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

struct Header {
  // The capacity defaults to 2, which makes the smallest record that is still valid.
  int view_count = 0, width = 0, height = 0, capacity = 2, image_count = 0, image2_count = 0;
};

// 1 magic byte + 2 x 2 + 8 x 4 + 5 zero bytes = 42 bytes.
Bytes header(const Header& h, char magic = 'R') {
  Bytes r;
  r.u8(magic).i16(0).i16(0).i32(h.view_count).i32(h.width).i32(h.height).i32(h.capacity);
  r.i32(0).i32(0).i32(h.image_count).i32(h.image2_count);
  for (int i = 0; i < 5; ++i) r.u8(0);
  return r;
}

// A feature set's own record, embedded as a length-prefixed view entry.
std::vector<uint8_t> g_record_of(const g3_features& set, const g3_option& o) {
  uint8_t* out = nullptr;
  int32_t length = 0;
  EXPECT_EQ(G3_OK, g3_compress_feature(&set, &out, &length, &o));
  std::vector<uint8_t> bytes(out, out + length);
  KSFree(out);
  return bytes;
}

TEST(EnvironmentRecord, ReaderRefusesWhatDoesNotFit) {
  auto o = default_option();
  auto set = make_print(12, 97);
  const auto g = g_record_of(*set, *o);
  // Empty sections after `images`: last_view, images2, quick_features and
  // template, then link_details.
  const auto after_images = [](Bytes r) { return r.i16(0).i16(0).i16(0).i32(0); };
  const auto tail = [&](Bytes r) { return after_images(r).i16(0); };
  const auto empty_after_views = [&](Bytes r) { return tail(r.i16(0)); };  // link_refs absent
  const auto valid = [&](const Header& h) { return empty_after_views(header(h).i16(0).i16(0).i16(0)); };
  // A two-entry view list: one entry holding g and one empty entry.
  const auto one_view = [&](Header h) {
    h.view_count = 1;
    return header(h).i16(0).i16(0).i16(2).i16(static_cast<int>(g.size())).raw(g).i16(0);
  };
  Header imaged;
  imaged.width = 2;
  imaged.height = 2;
  imaged.image_count = 1;
  Header swiped;
  swiped.image2_count = 1;
  // An 'E' header of 40 bytes followed by g; the set count is the field under test.
  const auto e_record = [&](int sets) {
    Bytes e;
    e.u8('E').u8(2).i16(sets);
    for (int i = 0; i < 36; ++i) e.u8(0);
    return e.raw(g);
  };

  // The 42-byte header plus 20 bytes of empty section prefixes.
  ASSERT_EQ(62u, valid(Header{}).b.size());
  const struct {
    const char* name;
    std::vector<uint8_t> record;
  } cases[] = {
      {"starts with E", empty_after_views(header(Header{}, 'E').i16(0).i16(0).i16(0)).b},
      {"capacity 32", valid(Header{0, 0, 0, 32, 0, 0}).b},
      {"negative capacity", valid(Header{0, 0, 0, -1, 0, 0}).b},
      {"more views than the capacity", valid(Header{3, 0, 0, 2, 0, 0}).b},
      {"more images than the capacity", valid(Header{0, 0, 0, 2, 3, 0}).b},
      {"used prefix not the capacity", empty_after_views(header(Header{}).i16(5).i16(0).i16(0)).b},
      {"truncated", [&] {
         auto r = valid(Header{}).b;
         // Dropping the last byte is enough to make the record refused.
         r.pop_back();
         return r;
       }()},
      {"view entry beyond the record",
       empty_after_views(header(Header{}).i16(0).i16(0).i16(2).i16(2000).raw(g).i16(0)).b},
      {"view entry longer than its set",
       empty_after_views(header(Header{}).i16(0).i16(0).i16(2).i16(static_cast<int>(g.size()) + 1)
                             .raw(g).u8(0).i16(0)).b},
      {"reference counts for a missing view",
       tail(header(Header{2, 0, 0, 2, 0, 0}).i16(0).i16(0).i16(0).i16(8).i16(0).i16(3).u8(1).u8(1).u8(1).i16(0).i16(0)).b},
      {"reference counts not one per keypoint",
       tail(one_view(Header{}).i16(8).i16(11)
                .raw(std::vector<uint8_t>(11, 1))).b},
      {"image not width x height", tail(header(imaged).i16(0).i16(0).i16(0).i16(0).i16(5)
                                            .raw(std::vector<uint8_t>(5, 9))).b},
      {"swipe set beyond image2_count", [&] {
         Bytes r = header(Header{}).i16(0).i16(0).i16(0).i16(0).i16(0);
         return r.i16(2).i16(static_cast<int>(g.size())).raw(g).i16(0).i16(0).i32(0).i16(0).b;
       }()},
      {"template of no sets", [&] {
         Bytes r = header(Header{}).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0);
         const auto e = e_record(0).b;
         // The template length is the 'E' record plus the two 4-byte words that follow it.
         return r.i32(static_cast<int>(e.size()) + 8).raw(e).i32(0).i32(0).i16(0).b;
       }()},
      {"template of 65 sets", [&] {
         Bytes r = header(Header{}).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0);
         const auto e = e_record(65).b;
         return r.i32(static_cast<int>(e.size()) + 8).raw(e).i32(0).i32(0).i16(0).b;
       }()},
      {"template shorter than an 'E' header",
       header(Header{}).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0).i32(20).raw(
                                                                 std::vector<uint8_t>(20, 0)).i16(0).b},
      {"detail image of 57 bytes", after_images(one_view(Header{}).i16(8).i16(0))
                                         .i16(56).i16(57).raw(std::vector<uint8_t>(57, 0)).b},
      {"detail of 4097 pairs", after_images(one_view(Header{}).i16(8).i16(0))
                                     .i16(56).i16(56).i32(4097).raw(std::vector<uint8_t>(52, 0)).b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LeakCheck leaks;
    auto env = zeroed();
    // Each bad record is refused with BAD_RECORD and leaves nothing behind: no leak, views null
    // and capacity 0.
    EXPECT_EQ(G3_ERR_BAD_RECORD,
              g3_decompress_enroll_environment(env.get(), c.record.data(),
                                               static_cast<int32_t>(c.record.size()), o.get()));
    EXPECT_EQ(nullptr, env->views);
    EXPECT_EQ(0, env->capacity);
  }
  // The same records, mended, are read.
  for (const auto& good : {valid(Header{}).b, tail(one_view(Header{}).i16(8).i16(0)).b}) {
    auto env = zeroed();
    EXPECT_EQ(G3_OK, g3_decompress_enroll_environment(env.get(), good.data(),
                                                      static_cast<int32_t>(good.size()), o.get()));
  }
  EXPECT_EQ(G3_ERR_INVALID_INPUT, g3_decompress_enroll_environment(zeroed().get(), nullptr, 0, o.get()));
}

TEST(EnvironmentRecord, EveryTruncationAndAllocationFailureKeepsNothing) {
  auto o = default_option();
  auto env = filled(3, *o);
  const auto record = compress(env.get(), o.get());
  const auto read = [&](int32_t length) {
    auto back = zeroed();
    // The allocation of the destination can itself fail under for_each_alloc_failure; the general
    // error is returned without reading.
    if (!back) return int32_t{G3_ERR_GENERAL};  // the failure hit the test's own block
    const int32_t rc = g3_decompress_enroll_environment(back.get(), record.data(), length, o.get());
    if (rc != G3_OK) {
      // On any failure the destination keeps capacity 0.
      EXPECT_EQ(0, back->capacity);
    }
    return rc;
  };
  // Every cut is tried within 64 bytes of either end, and every 13th cut in between, e.g. 0..64,
  // then 77, 90 and so on.
  for (size_t cut = 0; cut < record.size(); cut += cut < 64 || cut + 64 > record.size() ? 1 : 13) {
    LeakCheck leaks;
    EXPECT_EQ(G3_ERR_BAD_RECORD, read(static_cast<int32_t>(cut))) << "cut at " << cut;
  }
  for_each_alloc_failure([&] { read(static_cast<int32_t>(record.size())); },
                         [&](uint64_t) {});
  for_each_alloc_failure(
      [&] {
        uint8_t* out = nullptr;
        int32_t length = 0;
        const int32_t rc = g3_compress_enroll_environment(env.get(), &out, &length, o.get());
        // Under a failed allocation the writer may return only OK or the general error.
        EXPECT_TRUE(rc == G3_OK || rc == G3_ERR_GENERAL) << rc;
        KSFree(out);
      },
      [](uint64_t) {});
}

TEST(EnvironmentRecord, RestoredEnvironmentMergesAndFinishes) {
  auto o = default_option();
  auto env = filled(5, *o);
  const auto record = compress(env.get(), o.get());
  auto back = zeroed();
  ASSERT_EQ(G3_OK, g3_decompress_enroll_environment(back.get(), record.data(),
                                                    static_cast<int32_t>(record.size()), o.get()));
  // Build the template from the restored cross-test set: its details carry
  // the transforms but no pairs.
  g3_free_enroll_feature(back->template_features);
  // Cleared so that g3_enroll_result does not find the restored template in the environment.
  back->template_features = nullptr;
  g3_enroll_features* t = g3_enroll_result(back.get(), o.get());
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(1, t->count);  // one base took the other two views
  EXPECT_GE(t->features[0]->count, 30);
  // Ownership of the environment passes to g3_enroll_final, so the pointer is released rather than
  // freed a second time.
  EnrollPtr done(g3_enroll_final(back.release(), o.get()));
  ASSERT_NE(nullptr, done);
  EXPECT_EQ(1, done->count);
}


}  // namespace
