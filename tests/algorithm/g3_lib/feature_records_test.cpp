// Feature-set containers and their 'G' and 'E' records: round trips, the
// byte layout, the writers' refusals and the readers' bounds.
#include "g3_lib/g3_features.h"

#include "g3_feature_support.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using g3test::add_extras;
using g3test::BlockPtr;
using g3test::EnrollPtr;
using g3test::FeaturesPtr;
using g3test::make_features;
using g3test::make_option;
using g3test::OptionPtr;

using Bytes = std::vector<uint8_t>;

// Writes `set` as a 'G' record with the allocating writer and returns a copy of its bytes; on any
// result other than G3_OK it records a test failure and returns an empty vector.
Bytes write_g(const g3_features& set, const g3_option& option) {
  uint8_t* out = nullptr;
  int32_t length = 0;
  const int32_t result = g3_compress_feature(&set, &out, &length, &option);
  // Ownership of the writer's buffer is taken before the result is checked, so the block is
  // released on the failure path too and the callers' LeakCheck sees nothing left.
  BlockPtr owned(out);
  EXPECT_EQ(result, G3_OK);
  if (result != G3_OK) return {};
  return Bytes(out, out + length);
}

// Reads a record; the result code, and the set in `out` on success.
int32_t read_g(const Bytes& record, const g3_option& option, FeaturesPtr* out = nullptr) {
  g3_features* set = nullptr;
  // On success the result is compared with the record size, so a positive code means the whole
  // record was consumed.
  const int32_t result =
      g3_decompress_feature(&set, record.data(), static_cast<int32_t>(record.size()), &option);
  // Without a destination the set is freed at once, which also happens after a failed read;
  // freeing a null set is accepted (see the end of the enrolled-sets test).
  if (out != nullptr)
    out->reset(set);
  else
    g3_free_features(set);
  return result;
}

// Returns the little-endian 32-bit word at bytes 3 to 6 of an 8-byte entry, after the low bytes of
// x, y and angle; byte 7 holds ref_count.
uint32_t packed_word(const Bytes& record, size_t entry_offset) {
  const uint8_t* p = record.data() + entry_offset + 3;
  // The top byte is widened to uint32_t first because a uint8_t promotes to int, and 0xFF shifted
  // left by 24 does not fit in int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Builds an enrolled container with room for G3_MAX_ENROLL_SETS sets and moves each given set into
// it, leaving null owners in the vector; count ends equal to the number of sets, which must not
// exceed that capacity.
EnrollPtr enrolled(std::vector<FeaturesPtr> sets, uint8_t learning_count = 0) {
  EnrollPtr e(g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS));
  for (auto& s : sets) e->features[e->count++] = s.release();
  e->learning_count = learning_count;
  return e;
}

// The 'E' record counterpart of write_g: the buffer is owned before the result check and an empty
// vector comes back on failure.
Bytes write_e(const g3_enroll_features& set, const g3_option& option) {
  uint8_t* out = nullptr;
  int32_t length = 0;
  const int32_t result = g3_compress_enroll_feature(&set, &out, &length, &option);
  BlockPtr owned(out);
  EXPECT_EQ(result, G3_OK);
  if (result != G3_OK) return {};
  return Bytes(out, out + length);
}

// ---- containers -----------------------------------------------------------

TEST(FeatureContainers, ClonesCopiesAndReallocationKeepKeypointsAndExtras) {
  g3test::LeakCheck leaks;
  const OptionPtr option = make_option();
  FeaturesPtr set = make_features(6, 1, *option);
  add_extras(set.get(), 5, 4, 2);
  // A negative angle revokes a keypoint, so 5 of the 6 keypoints count as valid below.
  set->keypoints[2].angle = -1;

  // The plain clone copies the keypoints and keeps capacity 6 but drops the image and partial map;
  // the plus clone gets its own copy of the image and maps, compared over 20 = 5 x 4 map cells.
  const FeaturesPtr plain(g3_clone_features(set.get()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->capacity, 6);
  EXPECT_EQ(plain->image, nullptr);
  EXPECT_EQ(plain->partial_map, nullptr);
  EXPECT_EQ(0, std::memcmp(plain->keypoints, set->keypoints, 6 * sizeof(g3_keypoint)));

  const FeaturesPtr plus(g3_clone_features_plus(set.get()));
  ASSERT_TRUE(plus);
  ASSERT_NE(plus->image, nullptr);
  EXPECT_NE(plus->image, set->image);
  EXPECT_EQ(0, std::memcmp(plus->image, set->image, size_t{set->width} * set->height));
  EXPECT_EQ(0, std::memcmp(plus->uniqueness_map[0], set->uniqueness_map[0], 20));

  // Copy into a bigger set that has maps of its own but no image.
  FeaturesPtr dst(g3_alloc_features(10));
  dst->partial_map = G3AllocByteImage(5, 4);
  // The copy fills the 5 x 4 map the destination already owns, and keeps the destination's
  // capacity of 10 and its lack of an image.
  g3_copy_features(dst.get(), set.get());
  EXPECT_EQ(dst->count, 6);
  EXPECT_EQ(dst->capacity, 10);
  EXPECT_EQ(dst->image, nullptr);
  EXPECT_EQ(0, std::memcmp(dst->partial_map[0], set->partial_map[0], 20));
  EXPECT_EQ(0, std::memcmp(dst->keypoints, set->keypoints, 6 * sizeof(g3_keypoint)));

  // Growing keeps everything, the image and maps included.
  uint8_t* image = set->image;
  // The set is released while g3_realloc_features may replace the pointer through &raw, and taken
  // back afterwards so the grown block is owned again.
  g3_features* raw = set.release();
  ASSERT_EQ(g3_realloc_features(&raw, 40), G3_OK);
  set.reset(raw);
  EXPECT_EQ(set->capacity, 40);
  EXPECT_EQ(set->image, image);
  EXPECT_EQ(0, std::memcmp(set->keypoints, plain->keypoints, 6 * sizeof(g3_keypoint)));
  // raw still equals set.get(); a capacity of 5, below the count of 6, is refused and must leave
  // the set as it was.
  EXPECT_EQ(g3_realloc_features(&raw, 5), G3_ERR_INVALID_INPUT);

  // Only keypoint 2 is revoked, so the list of valid pointers skips it and list[2] points at
  // keypoints[3].
  EXPECT_EQ(valid_feature_count(set.get()), 5);
  g3_keypoint* list[6] = {};
  EXPECT_EQ(get_valid_feature_list(list, set.get()), 5);
  EXPECT_EQ(list[2], &set->keypoints[3]);
  // Removing revoked keypoints compacts the array in order: keypoints 3 to 5 move down one place,
  // so entry 2 holds the old entry 3 and entry 4 the old entry 5.
  g3_remove_revoked_feature(set.get());
  EXPECT_EQ(set->count, 5);
  EXPECT_EQ(set->keypoints[2].x, plain->keypoints[3].x);
  EXPECT_EQ(set->keypoints[4].x, plain->keypoints[5].x);
}

TEST(FeatureContainers, EnrolledSetsAndDetailListsOwnWhatTheyHold) {
  // The clone copies both sets and keeps the full table capacity, but resets learning_count from 9
  // to 0 and drops the image given to the second set.
  g3test::LeakCheck leaks;
  const OptionPtr option = make_option();
  std::vector<FeaturesPtr> sets;
  sets.push_back(make_features(3, 1, *option));
  sets.push_back(make_features(4, 2, *option));
  // Set 1 gets an image of width x height bytes so that the clone's lack of one is visible.
  sets[1]->image = static_cast<uint8_t*>(KSAlloc(size_t{sets[1]->width} * sets[1]->height));
  const EnrollPtr e = enrolled(std::move(sets), 9);

  const EnrollPtr clone(g3_clone_enroll_feature(e.get()));
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->count, 2);
  EXPECT_EQ(clone->capacity, G3_MAX_ENROLL_SETS);
  EXPECT_EQ(clone->learning_count, 0);
  EXPECT_EQ(clone->features[1]->count, 4);
  EXPECT_EQ(clone->features[1]->image, nullptr);

  // The detail list is one block whose features table starts right after the 3 detail pointers;
  // freeing it releases the set and the detail with its 16-entry arrays placed in it, which
  // LeakCheck confirms, and the null frees are no-ops.
  g3_match_detail_list* list = g3_alloc_match_detail_list(3);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(static_cast<void*>(list->features), static_cast<void*>(list->details + 3));
  list->features[0] = make_features(2, 3, *option).release();
  list->details[2] = static_cast<g3_match_detail*>(KSAlloc(sizeof(g3_match_detail)));
  ASSERT_EQ(g3_alloc_match_detail(list->details[2], 16), G3_OK);
  g3_free_match_detail_list(list);
  g3_free_match_detail_list(nullptr);
  g3_free_enroll_feature(nullptr);
  g3_free_features(nullptr);
}

TEST(FeatureContainers, MatchDetailAllocationFailureReleasesAllThreeArrays) {
  // After each run with a failing allocation all three arrays must be null and score back at 0, so
  // a partial allocation frees what it got; score is set to 7 before every run so the reset shows,
  // and a successful run frees its arrays.
  g3_match_detail detail{};
  g3test::for_each_alloc_failure(
      [&] {
        detail.score = 7;
        if (g3_alloc_match_detail(&detail, 32) == G3_OK) g3_free_match_detail(&detail);
      },
      [&](uint64_t) {
        EXPECT_EQ(detail.distances, nullptr);
        EXPECT_EQ(detail.ref_points, nullptr);
        EXPECT_EQ(detail.probe_points, nullptr);
        EXPECT_EQ(detail.score, 0);
      });
}

TEST(FeatureContainers, ValidityBoundaries) {
  // Expected results per count: feature sizes are valid from 0 to 4096 and enrolled sizes from 1
  // to 64, so -1, 65 and 4097 sit just outside.
  struct Case {
    int32_t count;
    int32_t feature_size;
    int32_t enroll_size;
  };
  for (const Case& c : {Case{-1, 0, 0}, Case{0, 1, 0}, Case{1, 1, 1}, Case{64, 1, 1},
                        Case{65, 1, 0}, Case{4096, 1, 0}, Case{4097, 0, 0}}) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(g3_is_valid_feature_size(c.count), c.feature_size);
    EXPECT_EQ(g3_is_valid_enroll_size(c.count), c.enroll_size);
  }
  // A byte value is compatible only when bits 2 and 3 (mask 0x0C) are clear: 0x03 and 0x80 pass,
  // 0x04 and 0x0C fail.
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(is_compatible_features(static_cast<uint8_t>(v)), (v & 0x0C) == 0 ? 1 : 0) << v;
}

// ---- 'G' record -----------------------------------------------------------

TEST(FeatureRecord, RoundTripsAndWritesExactlyItsEstimate) {
  // The cases mix both sensor types, the four descriptor kinds and sets with and without extras;
  // angles -1 and -5 both revoke. The writer must produce exactly estimate_feature_length bytes
  // and the reader must consume them all.
  struct Case {
    uint32_t sensor_type;  // 30 selects the network descriptor
    uint8_t kind;
    bool extras;
  };
  for (const Case& c : {Case{29, 0, false}, Case{29, 1, false}, Case{29, 2, true},
                        Case{29, 3, true}, Case{30, 3, false}, Case{30, 1, true}}) {
    SCOPED_TRACE("type " + std::to_string(c.sensor_type) + " kind " + std::to_string(c.kind));
    g3test::LeakCheck leaks;
    const OptionPtr option = make_option(c.sensor_type);
    FeaturesPtr set = make_features(40, c.kind, *option, c.kind);
    if (c.extras) add_extras(set.get(), 13, 7, c.kind);
    set->keypoints[0].angle = -1;
    set->keypoints[17].angle = -5;

    const Bytes record = write_g(*set, *option);
    EXPECT_EQ(static_cast<int32_t>(record.size()), estimate_feature_length(set.get(), option.get()));
    FeaturesPtr back;
    ASSERT_EQ(read_g(record, *option, &back), static_cast<int32_t>(record.size()));
    g3test::expect_same_features(*set, *back, g3test::descriptor_bytes(c.kind, *option));
  }
}

TEST(FeatureRecord, HeaderAndEntriesHaveTheStoredLayout) {
  const OptionPtr option = make_option();
  FeaturesPtr set(g3_alloc_features(4));
  set->count = 4;
  set->width = 0x1234;
  set->height = 0x0056;
  set->descriptor_kind = 0;
  set->coverage = 128;
  set->quality = 77;
  // Bytes 0 to 2 hold the low 8 bits of x, y and angle; the packed word holds response in bits
  // 0..12, angle bit 8 at bit 13, the top 4 bits of the 12-bit y at 14..17 and of x at 18..21, and
  // polarity at bit 22. For example y = -2048 (0x800) sets only bit 17, and x = -1 (0xFFF) sets
  // bits 18..21.
  struct Entry {
    int32_t x, y, angle;
    uint8_t polarity;
    uint32_t response;
    uint8_t bytes[3];
    uint32_t packed;
  };
  // x = 300: low byte 0x2C, bits 18..20 = 1. x = -1 / y = 2047 and the
  // extremes of the 12-bit range. Angle 359: 0x67 and bit 13.
  const Entry entries[] = {
      {300, 5, 10, 0, 0, {0x2C, 0x05, 0x0A}, 1u << 18},
      {-1, 2047, 359, 1, 8191, {0xFF, 0xFF, 0x67},
       0x1FFFu | 1u << 13 | 7u << 14 | 7u << 18 | 1u << 21 | 1u << 22},
      {-2048, -2048, 256, 0, 0x2001, {0x00, 0x00, 0x00}, 0x0001u | 1u << 13 | 1u << 17 | 1u << 21},
      {2047, -1, 0, 1, 4096, {0xFF, 0xFF, 0x00}, 0x1000u | 7u << 14 | 1u << 17 | 7u << 18 | 1u << 22},
  };
  for (int i = 0; i < 4; ++i) {
    g3_keypoint& k = set->keypoints[i];
    k.x = entries[i].x;
    k.y = entries[i].y;
    k.angle = static_cast<int16_t>(entries[i].angle);
    k.polarity = entries[i].polarity;
    k.response = entries[i].response;
    // ref_count runs from -3 to 0 to show that byte 7 stores it as a raw signed byte, -3 as 0xFD.
    k.ref_count = static_cast<int8_t>(-3 + i);
  }
  const Bytes record = write_g(*set, *option);
  // 11 header bytes and 8 per entry: descriptor kind 0 adds no descriptor bytes.
  ASSERT_EQ(record.size(), 11u + 4 * 8);
  // Header: magic 'G', version 2 with no flags, count, width and height as little-endian 16-bit
  // values, then descriptor kind, coverage and quality.
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 11),
            (Bytes{'G', 0x02, 4, 0, 0x34, 0x12, 0x56, 0x00, 0, 128, 77}));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const size_t at = 11 + 8 * static_cast<size_t>(i);
    EXPECT_EQ(Bytes(record.begin() + at, record.begin() + at + 3),
              Bytes(entries[i].bytes, entries[i].bytes + 3));
    EXPECT_EQ(packed_word(record, at), entries[i].packed);
    EXPECT_EQ(record[at + 7], static_cast<uint8_t>(-3 + i));
  }
  FeaturesPtr back;
  ASSERT_GT(read_g(record, *option, &back), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(back->keypoints[i].x, entries[i].x);
    EXPECT_EQ(back->keypoints[i].y, entries[i].y);
    EXPECT_EQ(back->keypoints[i].angle, entries[i].angle);
    // Response 0x2001 does not fit 13 bits; only 0x0001 is stored, so only the masked value comes
    // back.
    EXPECT_EQ(back->keypoints[i].response, entries[i].response & 0x1FFFu);
  }
}

TEST(FeatureRecord, WriterRefusesWhatTheRecordCannotCarry) {
  // Each case breaks one field of an otherwise good set and both writers must refuse it: polarity
  // is one bit, angles stop at 359, x and y are 12-bit signed (-2048..2047), kinds stop at 3,
  // coverage at 128, and a map 256 cells wide is refused.
  const OptionPtr option = make_option();
  struct Case {
    const char* what;
    void (*spoil)(g3_features&);
  };
  const Case cases[] = {
      {"polarity 2", [](g3_features& s) { s.keypoints[1].polarity = 2; }},
      {"angle 360", [](g3_features& s) { s.keypoints[1].angle = 360; }},
      {"x 2048", [](g3_features& s) { s.keypoints[1].x = 2048; }},
      {"y -2049", [](g3_features& s) { s.keypoints[1].y = -2049; }},
      {"kind 4", [](g3_features& s) { s.descriptor_kind = 4; }},
      {"coverage 129", [](g3_features& s) { s.coverage = 129; }},
      {"map width 256",
       [](g3_features& s) {
         s.map_width = 256;
         s.map_height = 1;
         s.partial_map = G3AllocByteImage(256, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g3test::LeakCheck leaks;
    FeaturesPtr set = make_features(3, 4, *option);
    c.spoil(*set);
    // The buffer is 64 bytes larger than the estimate, so a refusal cannot come from a lack of
    // space.
    std::vector<uint8_t> out(static_cast<size_t>(estimate_feature_length(set.get(), option.get())) + 64);
    EXPECT_EQ(g3_compress_feature_to_buffer(set.get(), out.data(), option.get()), G3_ERR_BAD_RECORD);
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    EXPECT_EQ(g3_compress_feature(set.get(), &buffer, &length, option.get()), G3_ERR_BAD_RECORD);
    // Frees whatever the allocating writer may have left in buffer.
    KSFree(buffer);
  }
  // A revoked keypoint is never looked at.
  FeaturesPtr set = make_features(3, 4, *option);
  // The bad polarity sits on a revoked keypoint, so the writer skips it: two entries of 8 bytes
  // plus 61 descriptor bytes follow the 11-byte header.
  set->keypoints[1].polarity = 2;
  set->keypoints[1].angle = -1;
  EXPECT_EQ(write_g(*set, *option).size(), 11u + 2 * (8 + 61));

  // A count of 4097 is one past what g3_is_valid_feature_size accepts; the writer refuses it even
  // though the buffer matches the estimate.
  FeaturesPtr big(g3_alloc_features(4097));
  big->count = 4097;
  std::vector<uint8_t> out(static_cast<size_t>(estimate_feature_length(big.get(), option.get())));
  EXPECT_EQ(g3_compress_feature_to_buffer(big.get(), out.data(), option.get()), G3_ERR_BAD_RECORD);
}

TEST(FeatureRecord, AllRevokedSetWritesAnElevenByteRecord) {
  // With every keypoint revoked only the header is written, with zero in count bytes 2 and 3, and
  // reading consumes all 11 bytes into an empty set.
  const OptionPtr option = make_option();
  FeaturesPtr set = make_features(5, 9, *option);
  for (int i = 0; i < 5; ++i) set->keypoints[i].angle = -1;
  const Bytes record = write_g(*set, *option);
  ASSERT_EQ(record.size(), 11u);
  EXPECT_EQ(record[2], 0);
  EXPECT_EQ(record[3], 0);
  FeaturesPtr back;
  EXPECT_EQ(read_g(record, *option, &back), 11);
  EXPECT_EQ(back->count, 0);
}

TEST(FeatureRecord, PartialMapIsPackedOneBitPerCell) {
  // A map adds flag 0x40 to the version byte and follows the entries (none here) as a width byte,
  // a height byte and the cells packed eight to a byte, the first cell in bit 0. For 3 x 3 the
  // cells 1,0,1,1,0,0,0,0 set bits 0, 2 and 3, giving 0x0D, and the ninth cell alone gives 0x01.
  const OptionPtr option = make_option();
  struct Case {
    int w, h;
    std::vector<uint8_t> cells;
    Bytes packed;
  };
  const Case cases[] = {
      {3, 3, {1, 0, 1, 1, 0, 0, 0, 0, 1}, {3, 3, 0x0D, 0x01}},
      {8, 1, {1, 1, 1, 1, 1, 1, 1, 1}, {8, 1, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    FeaturesPtr set = make_features(0, 1, *option);
    set->map_width = c.w;
    set->map_height = c.h;
    set->partial_map = G3AllocByteImage(c.w, c.h);
    std::memcpy(set->partial_map[0], c.cells.data(), c.cells.size());
    const Bytes record = write_g(*set, *option);
    EXPECT_EQ(record[1], 0x42);
    EXPECT_EQ(Bytes(record.begin() + 11, record.end()), c.packed);
    FeaturesPtr back;
    ASSERT_EQ(read_g(record, *option, &back), static_cast<int32_t>(record.size()));
    EXPECT_EQ(Bytes(back->partial_map[0], back->partial_map[0] + c.cells.size()), c.cells);
  }
}

TEST(FeatureRecord, ReaderAcceptsTheKnownVersionsOnly) {
  // Three real records are made: plain (0x02), with image and both maps (0xE2), and with image
  // only (0x82). So 0x80 marks the image, 0x40 the partial map and 0x20 the uniqueness map; the
  // image is 3 x 2 = 6 bytes.
  const OptionPtr option = make_option();
  FeaturesPtr set = make_features(2, 5, *option);
  set->width = 3;
  set->height = 2;
  const Bytes plain = write_g(*set, *option);
  add_extras(set.get(), 2, 2, 6);
  const Bytes full = write_g(*set, *option);
  ASSERT_EQ(full[1], 0xE2);
  G3FreeImage(set->partial_map);
  G3FreeImage(set->uniqueness_map);
  set->partial_map = set->uniqueness_map = nullptr;
  Bytes with_image = write_g(*set, *option);
  ASSERT_EQ(with_image[1], 0x82);

  struct Case {
    uint8_t version;
    Bytes record;
    bool accepted;
    bool image;
  };
  // Versions 2 and 3 are read; 4, 10 and a wrong magic are refused and leave no set behind.
  Bytes version3 = with_image;
  version3[1] = 0x03;  // no 0x80 flag, yet version 3 carries the image
  Bytes version4 = plain;
  version4[1] = 0x04;
  Bytes version10 = plain;
  version10[1] = 0x0A;
  Bytes bad_magic = plain;
  bad_magic[0] = 'E';
  const Case cases[] = {{0x02, plain, true, false},     {0x82, with_image, true, true},
                        {0xE2, full, true, true},       {0x03, version3, true, true},
                        {0x04, version4, false, false}, {0x0A, version10, false, false},
                        {'E', bad_magic, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version));
    FeaturesPtr back;
    const int32_t result = read_g(c.record, *option, &back);
    if (!c.accepted) {
      EXPECT_EQ(result, G3_ERR_BAD_RECORD);
      EXPECT_FALSE(back);
      continue;
    }
    EXPECT_EQ(result, static_cast<int32_t>(c.record.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->image != nullptr, c.image);
    if (c.image) {
      // Compared with set->image, which the later writes did not change.
      EXPECT_EQ(0, std::memcmp(back->image, set->image, 6));
    }
  }
}

TEST(FeatureRecord, AngleAbove359IsRefusedOnRead) {
  const OptionPtr option = make_option();
  FeaturesPtr set = make_features(3, 7, *option);
  set->keypoints[2].angle = 359;
  Bytes record = write_g(*set, *option);
  // The angle's low byte in the third entry: 11 header bytes, two entries of 8 + 61 bytes, then
  // byte 2. Angle 359 is 0x67 plus bit 13 of the packed word, so 0x68 makes 360, which the writer
  // never produces.
  const size_t at = 11 + 2 * (8 + 61) + 2;
  ASSERT_EQ(record[at], 0x67);
  record[at] = 0x68;  // 360
  g3test::LeakCheck leaks;
  EXPECT_EQ(read_g(record, *option), G3_ERR_BAD_RECORD);
}

TEST(FeatureRecord, TruncatedOrOversizedRecordsAreRefused) {
  // Every proper prefix of a record with maps is refused. The spoilt cases rely on the tail: the
  // partial map (2 size bytes and ceil(45 / 8) = 6 packed bytes for 9 x 5 cells) comes before the
  // uniqueness map (2 size bytes and 45 cells, one byte each), which ends the record.
  const OptionPtr option = make_option();
  FeaturesPtr set = make_features(6, 8, *option);
  add_extras(set.get(), 9, 5, 8);
  const Bytes record = write_g(*set, *option);
  g3test::LeakCheck leaks;
  for (size_t cut = 1; cut < record.size(); ++cut) {
    const Bytes prefix(record.begin(), record.begin() + static_cast<ptrdiff_t>(cut));
    ASSERT_EQ(read_g(prefix, *option), G3_ERR_BAD_RECORD) << "prefix " << cut;
  }

  struct Case {
    const char* what;
    void (*spoil)(Bytes&);
  };
  const Case cases[] = {
      {"4097 keypoints", [](Bytes& r) { r[2] = 0x01, r[3] = 0x10; }},
      {"4000 keypoints in a short record", [](Bytes& r) { r[2] = 0xA0, r[3] = 0x0F; }},
      {"a 65535 x 65535 image", [](Bytes& r) { r[4] = r[5] = r[6] = r[7] = 0xFF; }},
      {"maps of 255 x 255",
       [](Bytes& r) {
         const size_t partial = r.size() - (9 * 5 + 2) - (6 + 2);
         r[partial] = r[partial + 1] = 255;
       }},
      {"maps that disagree",
       [](Bytes& r) {
         const size_t uniqueness = r.size() - (9 * 5 + 2);
         r[uniqueness + 1] = 4;  // 9 x 4: the last 9 cells go
         r.erase(r.end() - 9, r.end());
       }},
      {"descriptor kind 5", [](Bytes& r) { r[8] = 5; }},
      {"coverage 200", [](Bytes& r) { r[9] = 200; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes spoilt = record;
    c.spoil(spoilt);
    EXPECT_EQ(read_g(spoilt, *option), G3_ERR_BAD_RECORD);
  }
  // A peak under 64 MiB shows the reader checks claimed counts and sizes against the record's
  // length before allocating for them.
  EXPECT_LT(KSGetAllocStats().peak_bytes, 64u << 20) << "a reader allocated what the record lacks";
  // out starts as a non-null sentinel so the last check proves a failed read sets it to null; a
  // null data pointer is invalid input, while a negative length is a bad record.
  g3_features* out = reinterpret_cast<g3_features*>(1);
  EXPECT_EQ(g3_decompress_feature(&out, nullptr, 10, option.get()), G3_ERR_INVALID_INPUT);
  EXPECT_EQ(g3_decompress_feature(&out, record.data(), -1, option.get()), G3_ERR_BAD_RECORD);
  EXPECT_EQ(out, nullptr);
}

TEST(FeatureRecord, ReaderAllocationFailuresLeaveNothingBehind) {
  // Every read made with a failing allocation must return G3_ERR_GENERAL, and read_g frees
  // whatever set comes back, so any leak would show.
  const OptionPtr option = make_option();
  FeaturesPtr set = make_features(6, 8, *option);
  add_extras(set.get(), 9, 5, 8);
  const Bytes record = write_g(*set, *option);
  int32_t result = 0;
  g3test::for_each_alloc_failure([&] { result = read_g(record, *option); },
                                 [&](uint64_t) { EXPECT_EQ(result, G3_ERR_GENERAL); });
}

// ---- 'E' record -----------------------------------------------------------

TEST(EnrollRecord, RoundTripsTheKeptSetsWithItsHeader) {
  // Only sets with at least min_pairs valid keypoints are written, so two of three are kept. The
  // estimate leaves out the 40-byte header: byte 0 'E', byte 1 version 2, byte 2 the kept count,
  // byte 13 learning_count, every other byte zero.
  g3test::LeakCheck leaks;
  const OptionPtr option = make_option();  // min_pairs 6
  std::vector<FeaturesPtr> sets;
  sets.push_back(make_features(20, 1, *option));
  sets.push_back(make_features(8, 2, *option));
  for (int i = 0; i < 3; ++i) sets[1]->keypoints[i].angle = -1;  // 5 valid: left out
  sets.push_back(make_features(6, 3, *option));
  add_extras(sets[2].get(), 4, 4, 3);
  const EnrollPtr e = enrolled(std::move(sets), 17);

  int16_t kept = 0;
  const int32_t estimate =
      estimate_enroll_feature_length(e.get(), &kept, option->min_pairs, option.get());
  EXPECT_EQ(kept, 2);
  const Bytes record = write_e(*e, *option);
  ASSERT_EQ(static_cast<int32_t>(record.size()), estimate + 40);
  Bytes header(40, 0);
  header[0] = 'E';
  header[1] = 2;
  header[2] = 2;
  header[13] = 17;
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 40), header);

  const EnrollPtr back(g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS));
  // Kept sets are read back in order, so the third original set lands in slot 1.
  ASSERT_EQ(g3_decompress_enroll_feature(back.get(), record.data(),
                                         static_cast<int32_t>(record.size()), option.get()),
            G3_OK);
  EXPECT_EQ(back->count, 2);
  EXPECT_EQ(back->learning_count, 17);
  g3test::expect_same_features(*e->features[0], *back->features[0], 61);
  g3test::expect_same_features(*e->features[2], *back->features[1], 61);
}

TEST(EnrollRecord, SetCountsOutsideOneToSixtyFourAreRefused) {
  // A lone set below min_pairs yields a bare 40-byte header with count 0; the reader refuses it,
  // as it does a count of 65 and a count of 2 with only one set record present.
  const OptionPtr option = make_option();
  std::vector<FeaturesPtr> sets;
  sets.push_back(make_features(4, 1, *option));  // below min_pairs
  const EnrollPtr few = enrolled(std::move(sets));
  const Bytes empty = write_e(*few, *option);
  ASSERT_EQ(empty.size(), 40u);
  EXPECT_EQ(empty[2], 0);

  std::vector<FeaturesPtr> one;
  one.push_back(make_features(7, 2, *option));
  const Bytes record = write_e(*enrolled(std::move(one)), *option);
  Bytes k65 = record;
  k65[2] = 65;
  Bytes k2 = record;  // claims a second record that is not there
  k2[2] = 2;
  g3test::LeakCheck leaks;
  for (const Bytes* r : std::initializer_list<const Bytes*>{&empty, &k65, &k2}) {
    const EnrollPtr back(g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS));
    EXPECT_EQ(g3_decompress_enroll_feature(back.get(), r->data(), static_cast<int32_t>(r->size()),
                                           option.get()),
              G3_ERR_BAD_RECORD);
  }
  // The destination's table bounds K as well.
  const EnrollPtr small(g3_alloc_enroll_feature(1));
  EXPECT_EQ(g3_decompress_enroll_feature(small.get(), k2.data(), static_cast<int32_t>(k2.size()),
                                         option.get()),
            G3_ERR_BAD_RECORD);
  EXPECT_EQ(small->count, 0);
  // A failed second record frees the first; the count stays and freeing is safe.
  EXPECT_EQ(k2[2], 2);
  const EnrollPtr back(g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS));
  ASSERT_EQ(g3_decompress_enroll_feature(back.get(), k2.data(), static_cast<int32_t>(k2.size()),
                                         option.get()),
            G3_ERR_BAD_RECORD);
  EXPECT_EQ(back->count, 2);
  EXPECT_EQ(back->features[0], nullptr);

  // Prefixes from 0 bytes up, the bare header among them, are all refused.
  for (size_t cut = 0; cut < record.size(); ++cut) {
    const EnrollPtr part(g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS));
    ASSERT_EQ(g3_decompress_enroll_feature(part.get(), record.data(), static_cast<int32_t>(cut),
                                           option.get()),
              G3_ERR_BAD_RECORD)
        << "prefix " << cut;
  }
}

TEST(EnrollRecord, StepWriterRecordsReadBack) {
  // Sets 0 and 2 are kept: set 1 has 3 keypoints, fewer than min_pairs, while set 0 keeps 29 valid
  // after one revocation.
  const OptionPtr option = make_option();
  std::vector<FeaturesPtr> sets;
  sets.push_back(make_features(30, 1, *option));
  sets.push_back(make_features(3, 2, *option));  // below min_pairs
  sets.push_back(make_features(12, 3, *option));
  add_extras(sets[2].get(), 5, 5, 3);  // the step writer leaves extras out
  sets[0]->keypoints[4].angle = -1;
  const EnrollPtr e = enrolled(std::move(sets), 3);

  // Each call fills at most the 128-byte piece and reports the bytes it wrote in state.written; it
  // returns 1 while more remains and 0 at the end, with state persisting between calls. The
  // 1000-call limit stops a writer that never finishes.
  g3_compress_step_state state{};
  Bytes piece(128);
  Bytes record;
  int32_t result = 1;
  int calls = 0;
  while (result == 1 && calls < 1000) {
    result = g3_compress_enroll_feature_multiple_step(e.get(), piece.data(),
                                                      static_cast<int32_t>(piece.size()), &state,
                                                      option.get());
    ASSERT_GE(state.written, 0);
    record.insert(record.end(), piece.begin(), piece.begin() + state.written);
    ++calls;
  }
  ASSERT_EQ(result, 0);
  // More than 10 calls shows the record was split across many pieces.
  EXPECT_GT(calls, 10);
  EXPECT_EQ(state.total, static_cast<int32_t>(record.size()));

  // Equal to the one-step record of the same sets without extras.
  g3_features* with_extras = e->features[2];
  const FeaturesPtr bare(g3_clone_features(with_extras));
  e->features[2] = bare.get();
  EXPECT_EQ(record, write_e(*e, *option));
  e->features[2] = with_extras;

  const EnrollPtr back(g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS));
  ASSERT_EQ(g3_decompress_enroll_feature(back.get(), record.data(),
                                         static_cast<int32_t>(record.size()), option.get()),
            G3_OK);
  ASSERT_EQ(back->count, 2);
  EXPECT_EQ(back->features[1]->count, 12);
  EXPECT_EQ(back->features[1]->image, nullptr);
  g3test::expect_same_features(*bare, *back->features[1], 61);

  // On a fresh state a 127-byte piece, one byte less than above, is refused.
  g3_compress_step_state fresh{};
  EXPECT_EQ(g3_compress_enroll_feature_multiple_step(e.get(), piece.data(), 127, &fresh,
                                                     option.get()),
            G3_ERR_INVALID_INPUT);
}

}  // namespace
