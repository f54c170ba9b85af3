// Serialised match details and lists: sizes, round trips and bounded readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "G3Matcher/kernel/g3_match.h"
#include "G3Matcher/kernel/g3_match_records.h"
#include "g3_test_support.h"
#include "match_fixtures.h"

namespace {

using namespace g3test;

// A detail of `pairs` pairs between two hand-built sets.
struct PairedSets {
  // Each set has 8 keypoints, matching the 8 pair slots allocated below, so every index written
  // into the detail stays inside both sets.
  FeaturesPtr ref = make_print(8, 61);
  FeaturesPtr probe = make_print(8, 62);
  Detail detail;
  explicit PairedSets(int pairs) {
    EXPECT_EQ(G3_OK, g3_alloc_match_detail(&detail.d, 8));
    detail.d.count = pairs;
    detail.d.score = 777;
    detail.d.rotation = 359;
    detail.d.dx = -4;
    detail.d.dy = 3;
    detail.d.repeat_score = 12;
    detail.d.repeat_count = 1;
    for (int i = 0; i < pairs; ++i) {
      detail.d.ref_points[i] = &ref->keypoints[i];
      // Probe points are taken in reverse order, so a round trip that only restored index i on
      // both sides would fail. Distances come out as 1, 11 and 21 for three pairs.
      detail.d.probe_points[i] = &probe->keypoints[7 - i];
      detail.d.distances[i] = 10 * i + 1;
    }
  }
};

TEST(MatchRecords, DetailLengthAndRoundTrip) {
  // Zero pairs gives a record that is only a header; three pairs also covers the per-pair part.
  for (const int pairs : {0, 3}) {
    SCOPED_TRACE(std::to_string(pairs) + " pairs");
    PairedSets s(pairs);
    uint8_t* record = nullptr;
    int32_t length = 0;
    ASSERT_EQ(G3_OK,
              g3_compress_match_detail(&s.detail.d, &record, &length, s.ref.get(), s.probe.get()));
    // BlockPtr takes the record at once, so it is released even when a later ASSERT ends the test
    // early.
    BlockPtr owned(record);
    // The expected size is an 18-byte header plus 8 bytes per pair: 18 for zero pairs, 42 for
    // three.
    EXPECT_EQ(18 + 8 * pairs, length);
    Detail back;
    ASSERT_EQ(G3_OK, g3_alloc_match_detail(&back.d, 8));
    // On success the reader returns the number of bytes it consumed, which must be the whole
    // record.
    ASSERT_EQ(length,
              g3_decompress_match_detail(&back.d, 8, record, length, s.ref.get(), s.probe.get()));
    EXPECT_EQ(pairs, back.d.count);
    EXPECT_EQ(777, back.d.score);
    EXPECT_EQ(359, back.d.rotation);
    EXPECT_EQ(-4, back.d.dx);
    EXPECT_EQ(3, back.d.dy);
    EXPECT_EQ(12, back.d.repeat_score);
    EXPECT_EQ(1, back.d.repeat_count);
    for (int i = 0; i < pairs; ++i) {
      // The pointers come back equal, so the reader rebuilds them against the two sets passed in.
      // Those must be the same sets that were used when writing.
      EXPECT_EQ(s.detail.d.ref_points[i], back.d.ref_points[i]);
      EXPECT_EQ(s.detail.d.probe_points[i], back.d.probe_points[i]);
      EXPECT_EQ(s.detail.d.distances[i], back.d.distances[i]);
    }
  }
}

TEST(MatchRecords, DetailReaderRefusesWhatDoesNotFit) {
  PairedSets s(3);
  // 42 bytes hold exactly three pairs (18 + 3 x 8), and the buffer writer returns the byte count
  // it wrote.
  uint8_t record[42];
  ASSERT_EQ(42,
            g3_compress_match_detail_to_buffer(&s.detail.d, record, s.ref.get(), s.probe.get()));
  Detail back;
  ASSERT_EQ(G3_OK, g3_alloc_match_detail(&back.d, 8));
  const auto read = [&](const uint8_t* r, int32_t length, int32_t capacity) {
    return g3_decompress_match_detail(&back.d, capacity, r, length, s.ref.get(), s.probe.get());
  };
  EXPECT_EQ(G3_ERR_BAD_RECORD, read(record, 41, 8));  // truncated
  // 17 bytes is one short of the header itself.
  EXPECT_EQ(G3_ERR_BAD_RECORD, read(record, 17, 8));
  EXPECT_EQ(G3_ERR_BAD_RECORD, read(record, 42, 2));  // more pairs than the tables hold
  uint8_t bad[42];
  std::memcpy(bad, record, sizeof bad);
  // The first two bytes hold the pair count low byte first: 0x01 + 0x10 x 256 = 4097.
  bad[0] = 0x01;
  bad[1] = 0x10;  // 4097 pairs
  EXPECT_EQ(G3_ERR_BAD_RECORD, read(bad, 42, 8));
  std::memcpy(bad, record, sizeof bad);
  // Offset 18 + 12 falls inside the second pair's 8 bytes. The reference set has 8 keypoints, so
  // the value 8 is one past its end.
  bad[18 + 12] = 8;  // reference index past the set
  EXPECT_EQ(G3_ERR_BAD_RECORD, read(bad, 42, 8));
  EXPECT_EQ(G3_ERR_INVALID_INPUT,
            g3_decompress_match_detail(&back.d, 8, nullptr, 42, nullptr, nullptr));

  // The writer applies the same 4097-pair limit as the reader.
  s.detail.d.count = 4097;
  int32_t length = 0;
  EXPECT_EQ(G3_ERR_BAD_RECORD,
            g3_compress_match_detail(&s.detail.d, nullptr, &length, s.ref.get(), s.probe.get()));
}

TEST(MatchRecords, ListRoundTripAndBoundedReader) {
  auto o = default_option();
  auto probe = make_print(16, 63, 200, 200);
  auto [a, b] = split_views(*probe, 8);
  auto t = make_template({a.get(), b.get()});
  // There are two slots, one for each view of the template.
  ListPtr list(g3_alloc_match_detail_list(2));
  int32_t score = 0;
  ASSERT_EQ(G3_OK, g3_match_enroll(t.get(), probe.get(), list.get(), o.get(), &score));
  uint8_t* record = nullptr;
  int32_t length = 0;
  ASSERT_EQ(G3_OK, g3_compress_match_detail_list(list.get(), &record, &length, t.get(), o.get()));
  BlockPtr owned(record);

  ListPtr back(g3_alloc_match_detail_list(2));
  // The reader takes the same template and option as the writer, because the pair pointers are
  // rebuilt against the template's views.
  ASSERT_EQ(G3_OK, g3_decompress_match_detail_list(back.get(), record, length, t.get(), o.get()));
  EXPECT_EQ(list->pair_total, back->pair_total);
  EXPECT_EQ(list->overlap, back->overlap);
  for (int j = 0; j < 2; ++j) {
    ASSERT_NE(nullptr, back->details[j]);
    EXPECT_EQ(list->details[j]->count, back->details[j]->count);
    EXPECT_EQ(list->details[j]->score, back->details[j]->score);
    EXPECT_EQ(list->features[j]->count, back->features[j]->count);
    for (int p = 0; p < back->details[j]->count; ++p)
      EXPECT_EQ(list->details[j]->ref_points[p], back->details[j]->ref_points[p]);
  }

  // The record is cut at its last byte, in the middle and very early; each read must return a
  // negative code.
  for (const int32_t cut : {length - 1, 40, 11}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // Because it is scoped to one iteration, LeakCheck catches anything a failed read built before
    // giving up.
    LeakCheck leaks;
    ListPtr l(g3_alloc_match_detail_list(2));
    EXPECT_GT(0, g3_decompress_match_detail_list(l.get(), record, cut, t.get(), o.get()));
    EXPECT_EQ(nullptr, l->details[0]);
    EXPECT_EQ(nullptr, l->features[0]);
  }
  // A one-slot list cannot take a record of two views.
  ListPtr small(g3_alloc_match_detail_list(1));
  EXPECT_EQ(G3_ERR_BAD_RECORD,
            g3_decompress_match_detail_list(small.get(), record, length, t.get(), o.get()));
}

}  // namespace
