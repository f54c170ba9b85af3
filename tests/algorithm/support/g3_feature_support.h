// Feature-set fixtures for tests: owning handles and seeded keypoint sets.
#pragma once

#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_sys/KernelSysLib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace g3test {

// Each deleter hands its pointer to the library's own free call, so the owning aliases below
// release every kind correctly.
struct FeaturesFree {
  void operator()(g3_features* f) const { g3_free_features(f); }
};
struct EnrollFree {
  void operator()(g3_enroll_features* e) const { g3_free_enroll_feature(e); }
};
struct OptionFree {
  void operator()(g3_option* o) const { g3_free_option(o); }
};
// Blocks from the algorithm's allocator (KSAlloc) are released with KSFree.
struct BlockFree {
  void operator()(uint8_t* b) const { KSFree(b); }
};
using FeaturesPtr = std::unique_ptr<g3_features, FeaturesFree>;
using EnrollPtr = std::unique_ptr<g3_enroll_features, EnrollFree>;
using OptionPtr = std::unique_ptr<g3_option, OptionFree>;
using BlockPtr = std::unique_ptr<uint8_t, BlockFree>;

// Sensor type 29 is used when none is given. If allocation fails, a null handle comes back and the
// option is not set up; the result of g3api_set_opt is ignored.
inline OptionPtr make_option(uint32_t sensor_type = 29) {
  OptionPtr o(g3_alloc_option());
  if (o) g3api_set_opt(sensor_type, o.get());
  return o;
}

// Bytes of descriptor a record carries for this kind under this option.
inline int descriptor_bytes(int kind, const g3_option& option) {
  // With an ML descriptor, the size is 16 bytes whatever the kind. Otherwise it is kind x 162 bits
  // rounded up to whole bytes: kind 3 gives (486 + 7) / 8 = 61.
  return option.ml_descriptor != 0 ? 16 : (kind * 162 + 7) / 8;
}

// `count` keypoints drawn from `seed`, every one representable in a record;
// descriptor bytes beyond what the record carries stay zero, as after a read.
inline FeaturesPtr make_features(int count, uint32_t seed, const g3_option& option,
                                 uint8_t kind = 3) {
  // If allocation fails, the null handle is returned without being filled.
  FeaturesPtr set(g3_alloc_features(count));
  if (!set) return set;
  // A fixed seed gives the same set on every run, so a failure can be reproduced.
  std::mt19937 rng(seed);
  auto draw = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  set->count = count;
  set->width = static_cast<uint16_t>(draw(40, 300));
  set->height = static_cast<uint16_t>(draw(20, 120));
  set->descriptor_kind = kind;
  set->coverage = static_cast<uint8_t>(draw(0, 128));
  set->quality = static_cast<uint8_t>(draw(0, 100));
  const int d = descriptor_bytes(kind, option);
  for (int i = 0; i < count; ++i) {
    g3_keypoint& k = set->keypoints[i];
    // Coordinates span [-2048, 2047], the full signed 12-bit range, and response spans the full
    // unsigned 13-bit range.
    k.x = draw(-2048, 2047);
    k.y = draw(-2048, 2047);
    k.response = static_cast<uint32_t>(draw(0, 8191));
    k.polarity = static_cast<uint8_t>(draw(0, 1));
    k.ref_count = static_cast<int8_t>(draw(-128, 127));
    // Angles are never negative, so expect_same_features counts every generated keypoint as valid.
    k.angle = static_cast<int16_t>(draw(0, 359));
    for (int b = 0; b < d; ++b) k.descriptor[b] = static_cast<uint8_t>(draw(0, 255));
  }
  return set;
}

// Adds a width x height image copy and both maps of map_w x map_h cells.
inline void add_extras(g3_features* set, int map_w, int map_h, uint32_t seed) {
  std::mt19937 rng(seed);
  // The image size comes from the set's width and height, so it must be called after make_features
  // has set them.
  const size_t pixels = static_cast<size_t>(set->width) * set->height;
  set->image = static_cast<uint8_t*>(KSAlloc(pixels));
  for (size_t i = 0; i < pixels; ++i) set->image[i] = static_cast<uint8_t>(rng());
  set->map_width = map_w;
  set->map_height = map_h;
  set->partial_map = G3AllocByteImage(map_w, map_h);
  set->uniqueness_map = G3AllocByteImage(map_w, map_h);
  for (int i = 0; i < map_w * map_h; ++i) {
    // The partial map holds only 0 or 1, while the uniqueness map takes any byte value.
    set->partial_map[0][i] = static_cast<uint8_t>(rng() & 1);
    set->uniqueness_map[0][i] = static_cast<uint8_t>(rng());
  }
}

// Only the first `descriptor` bytes are compared, matching what a record carries.
inline void expect_same_keypoint(const g3_keypoint& a, const g3_keypoint& b, int descriptor) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.response, b.response);
  EXPECT_EQ(a.polarity, b.polarity);
  EXPECT_EQ(a.ref_count, b.ref_count);
  EXPECT_EQ(a.angle, b.angle);
  EXPECT_EQ(0, std::memcmp(a.descriptor, b.descriptor, static_cast<size_t>(descriptor)));
}

// The valid keypoints of `a` in order, against all of `b`; header values and
// extras alike.
inline void expect_same_features(const g3_features& a, const g3_features& b, int descriptor) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.descriptor_kind, b.descriptor_kind);
  EXPECT_EQ(a.coverage, b.coverage);
  EXPECT_EQ(a.quality, b.quality);
  // Keypoints of `a` with a negative angle are left out, so `b` is expected to hold exactly the
  // others, in the same order.
  std::vector<const g3_keypoint*> valid;
  for (int i = 0; i < a.count; ++i)
    if (a.keypoints[i].angle >= 0) valid.push_back(&a.keypoints[i]);
  // This is an ASSERT so that the loop below never indexes past the end of `valid`.
  ASSERT_EQ(static_cast<int>(valid.size()), b.count);
  for (int i = 0; i < b.count; ++i) {
    SCOPED_TRACE("keypoint " + std::to_string(i));
    expect_same_keypoint(*valid[static_cast<size_t>(i)], b.keypoints[i], descriptor);
  }
  ASSERT_EQ(a.image != nullptr, b.image != nullptr);
  if (a.image != nullptr) {
    EXPECT_EQ(0, std::memcmp(a.image, b.image, static_cast<size_t>(a.width) * a.height));
  }
  ASSERT_EQ(a.partial_map != nullptr, b.partial_map != nullptr);
  ASSERT_EQ(a.uniqueness_map != nullptr, b.uniqueness_map != nullptr);
  // Map sizes are compared only when `a` has a map; with no maps, their values don't matter.
  if (a.partial_map != nullptr || a.uniqueness_map != nullptr) {
    EXPECT_EQ(a.map_width, b.map_width);
    EXPECT_EQ(a.map_height, b.map_height);
  }
  // With zero cells, the map contents are not compared at all.
  const size_t cells = static_cast<size_t>(a.map_width) * static_cast<size_t>(a.map_height);
  if (a.partial_map != nullptr && cells != 0) {
    EXPECT_EQ(0, std::memcmp(a.partial_map[0], b.partial_map[0], cells));
  }
  if (a.uniqueness_map != nullptr && cells != 0) {
    EXPECT_EQ(0, std::memcmp(a.uniqueness_map[0], b.uniqueness_map[0], cells));
  }
}

}  // namespace g3test
