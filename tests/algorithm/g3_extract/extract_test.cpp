// The extraction pipeline: branches by sensor type, sizes, guards, failures
// and the conversions and map builders it uses.
#include "g3_extract/g3_extract.h"

#include "SimFingerprintImage.h"
#include "dl_api/dl_api.h"
#include "g3_feature_support.h"
#include "g3_image_support.h"
#include "g3_matrix_support.h"
#include "g3_table/g3_weights.h"
#include "img_util/img_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using g3test::Image;

// Generated impression of finger `seed`, default pose `index`, copied into a byte image.
Image impression(int w, int h, uint64_t seed = 11, uint64_t index = 0) {
  const SimFingerprintImage finger(seed);
  const auto pixels = finger.impression(w, h, finger.defaultImpression(index));
  Image image = g3test::make_image(w, h);
  std::memcpy(image.get()[0], pixels.data(), pixels.size());
  return image;
}

// Sentinel pointer that is never dereferenced. Outputs are preloaded with it so a test can check
// that g3_extract left them untouched.
g3_features* const kUntouched = reinterpret_cast<g3_features*>(0x5a5a);

TEST(Conversions, ByteAndFixedPointScales) {
  const uint8_t bytes[4] = {0, 1, 128, 255};
  int32_t fixed[4] = {};
  // Grey 0..255 maps onto 0..8192. The results fit v * 8192 / 255: 1 gives 32, 128 gives 4112 and
  // 255 gives 8192.
  normalize_to(fixed, bytes, 4);
  EXPECT_EQ(fixed[0], 0);
  EXPECT_EQ(fixed[1], 32);
  EXPECT_EQ(fixed[2], 4112);
  EXPECT_EQ(fixed[3], 8192);
  auto m = g3test::from_rows({{0, 8192, 4112, 32}});
  uint8_t back[4] = {};
  // reverse_to maps the same fixed-point values back to 0, 255, 128 and 1.
  reverse_to(m.get(), back);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 255);
  EXPECT_EQ(back[2], 128);
  EXPECT_EQ(back[3], 1);
  // Every grey level comes back unchanged.
  std::vector<uint8_t> all(256);
  // The 16 x 16 image holds each grey level exactly once, so the round trip covers every byte
  // value.
  for (int v = 0; v < 256; ++v) all[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
  Image image = g3test::make_image(16, 16);
  std::memcpy(image.get()[0], all.data(), 256);
  g3test::Matrix converted(convert_to(image.get(), 16, 16));
  ASSERT_NE(converted, nullptr);
  std::vector<uint8_t> round(256);
  reverse_to(converted.get(), round.data());
  EXPECT_EQ(round, all);
}

struct TypeCase {
  // Sensor type and input size, then the expected resampled size (W = 0 skips the size checks).
  // The flags say which of the image copy, partial map and uniqueness map are kept, whether border
  // responses are zeroed, and whether the network descriptor is used. The enum says how the
  // expected quality is computed.
  int type, w, h, W, H;
  bool image_copy, partial_map, uniqueness_map, border_cleared, network_descriptor;
  enum Quality { kBlockScore, kBlockScoreExtended, kDarkShare, kNone } quality;
};

// Recomputes the quality the way each branch is expected to. The block score runs over w >> 4 by h
// >> 4 blocks, either on the image itself or on its border-extended copy. The dark share is 100
// minus the dark percentage, and kNone is 0. A failure returns -1, which no quality byte equals.
int32_t expected_quality(const TypeCase& c, unsigned char** image, const g3_option& o) {
  switch (c.quality) {
    case TypeCase::kBlockScore:
      return MLfinger_detect_three_type_16(image[0], c.w, c.h, c.w >> 4, c.h >> 4,
                                           VGG_WEIGHT_BLOCK_QTY_ZI528, nullptr);
    case TypeCase::kBlockScoreExtended: {
      int32_t w = c.w, h = c.h;
      // Image takes ownership of the extended buffer, and the call updates w and h to the extended
      // size.
      Image extended(dl_predict_boundary_extend(image, &w, &h, o.border_extend));
      if (!extended) return -1;
      return MLfinger_detect_three_type_16(extended.get()[0], w, h, w >> 4, h >> 4,
                                           VGG_WEIGHT_BLOCK_QTY_ZI528, nullptr);
    }
    case TypeCase::kDarkShare: {
      uint32_t dark = 0;
      if (count_dark_percentage_bias(nullptr, image, c.w, c.h, 3, 128, 10, 2, &dark) != 0)
        return -1;
      return 100 - static_cast<int32_t>(dark);
    }
    case TypeCase::kNone:
      return 0;
  }
  return -1;
}

TEST(Extraction, BranchesBySensorType) {
  const TypeCase cases[] = {
      {19, 57, 46, 107, 86, false, false, false, false, false, TypeCase::kBlockScore},
      {16, 64, 80, 0, 0, true, false, false, false, false, TypeCase::kBlockScore},
      {29, 120, 25, 218, 56, true, true, true, false, false, TypeCase::kDarkShare},
      {30, 120, 25, 194, 47, true, false, false, false, true, TypeCase::kBlockScoreExtended},
      {35, 122, 22, 171, 42, true, true, true, true, false, TypeCase::kNone},
      {36, 122, 22, 171, 42, true, false, true, true, true, TypeCase::kBlockScoreExtended},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    auto o = g3test::make_option(static_cast<uint32_t>(c.type));
    Image image = impression(c.w, c.h);
    g3_features* out = nullptr;
    ASSERT_EQ(g3_extract(image.get(), c.w, c.h, &out, o.get()), 0);
    g3test::FeaturesPtr set(out);
    ASSERT_GT(set->count, 0);
    // Map cells are 4 px apart after a 16 px inset; e.g. W = 107 gives (107 - 16) / 4 = 22.
    if (c.W != 0) {
      EXPECT_EQ(set->width, c.W);
      EXPECT_EQ(set->height, c.H);
      EXPECT_EQ(set->map_width, (c.W - 16) / 4);
      EXPECT_EQ(set->map_height, (c.H - 16) / 4);
    }
    EXPECT_EQ(set->image != nullptr, c.image_copy);
    EXPECT_EQ(set->partial_map != nullptr, c.partial_map);
    EXPECT_EQ(set->uniqueness_map != nullptr, c.uniqueness_map);
    EXPECT_EQ(set->descriptor_kind, o->descriptor_kind);
    EXPECT_EQ(set->quality, expected_quality(c, image.get(), *o));
    // Border responses: cleared exactly within the predicted border plus
    // the descriptor radius (15 px for 35 and 36); elsewhere every response
    // is above the threshold.
    const int32_t xm = (o->border_extend / 10) * o->resample_scale / 1024 + o->descriptor_radius;
    const int32_t ym = (o->border_extend % 10) * o->resample_scale / 1024 + o->descriptor_radius;
    if (c.border_cleared) {
      EXPECT_EQ(xm, 15);
      EXPECT_EQ(ym, 15);
    }
    int cleared = 0;
    for (int i = 0; i < set->count; ++i) {
      const g3_keypoint& k = set->keypoints[i];
      // A zero response must occur exactly inside this band when the type clears borders, and
      // nowhere otherwise.
      const bool band = k.y < ym || k.y > set->height - ym || k.x < xm || k.x > set->width - xm;
      const bool zero = k.response == 0;
      EXPECT_EQ(zero, c.border_cleared && band) << k.x << "," << k.y;
      cleared += zero;
      EXPECT_GE(k.angle, 0);
      if (c.network_descriptor) {
        // The network descriptor fills only the first 16 bytes; the rest stay zero.
        for (int b = 16; b < G3_DESCRIPTOR_BYTES; ++b) ASSERT_EQ(k.descriptor[b], 0);
      }
    }
    if (c.border_cleared) {
      EXPECT_GT(cleared, 0);
    }
  }
}

// Failures past the checks: the output stays as it was and nothing the call
// made is left behind.
TEST(Extraction, FailuresLeaveTheOutputAndReleaseEverything) {
  struct Case {
    const char* name;
    bool flat;
    int32_t border_extend;
    int32_t rc;
  };
  // Border code 9 is refused by dl_predict_boundary_extend, which the map-builder test also
  // checks. That refusal surfaces as G3_ERR_GENERAL.
  for (const Case c : {Case{"flat image: no keypoint", true, 0, G3_ERR_BAD_RECORD},
                       // Nine rows: no network predicts that many.
                       Case{"border extension refused", false, 9, G3_ERR_GENERAL}}) {
    auto o = g3test::make_option(19);
    o->border_extend = c.border_extend;
    Image image = c.flat ? g3test::make_image(57, 46, 128) : impression(57, 46);
    // The live-block count from the allocator must be back to this value after the call, so every
    // allocation made inside it has been released.
    const auto live = KSGetAllocStats().live_blocks;
    g3_features* out = kUntouched;
    EXPECT_EQ(g3_extract(image.get(), 57, 46, &out, o.get()), c.rc) << c.name;
    EXPECT_EQ(out, kUntouched) << c.name;
    EXPECT_EQ(KSGetAllocStats().live_blocks, live) << c.name;
  }
}

TEST(Extraction, InputImageReleasedOnlyWhenAsked) {
  auto o = g3test::make_option(19);
  o->free_input_image = 1;
  Image image = impression(57, 46);
  const auto live = KSGetAllocStats().live_blocks;
  g3_features* out = nullptr;
  // release() hands the image to g3_extract, so live_blocks ends one lower. Reassigning image then
  // allocates one block again, bringing the count back to live, and the kept run must leave it
  // there.
  ASSERT_EQ(g3_extract(image.release(), 57, 46, &out, o.get()), 0);
  g3_free_features(out);
  EXPECT_EQ(KSGetAllocStats().live_blocks, live - 1);
  // Kept (the address sanitiser reports a release here as a double free).
  o->free_input_image = 0;
  image = impression(57, 46);
  ASSERT_EQ(g3_extract(image.get(), 57, 46, &out, o.get()), 0);
  g3_free_features(out);
  EXPECT_EQ(KSGetAllocStats().live_blocks, live);
}

TEST(Extraction, RefusedBeforeAnythingIsAllocated) {
  Image image = impression(57, 46);
  const int32_t weights[1] = {0};
  struct Case {
    const char* name;
    int w, h;
    bool out, option;
    void (*tune)(g3_option*, const int32_t*);
    int32_t rc;
  };
  auto none = [](g3_option*, const int32_t*) {};
  // Wide case: with resample scale 1920, 1092 x 1920 / 1024 rounds to 2048. Short case: resample
  // scale 5 gives 46 x 5 / 1024 = 0 rows. In every case the allocation count must stay unchanged.
  const Case cases[] = {
      {"no output", 57, 46, false, true, none, G3_ERR_INVALID_INPUT},
      {"no option", 57, 46, true, false, none, G3_ERR_INVALID_INPUT},
      {"zero width", 0, 46, true, true, none, G3_ERR_INVALID_INPUT},
      {"negative height", 57, -3, true, true, none, G3_ERR_INVALID_INPUT},
      // 1092 x 1920 / 1024 = 2047.5 -> 2048.
      {"resampled width above 2047", 1092, 46, true, true, none, G3_ERR_INVALID_INPUT},
      {"resampled height below 1", 57, 46, true, true,
       [](g3_option* o, const int32_t*) { o->resample_scale = 5; }, G3_ERR_INVALID_INPUT},
      {"network descriptor without adapter", 57, 46, true, true,
       [](g3_option* o, const int32_t* w) {
         o->ml_descriptor = 1;
         o->descriptor_weights = w;
       },
       G3_ERR_GENERAL},
      {"network descriptor without weights", 57, 46, true, true,
       [](g3_option* o, const int32_t*) {
         o->ml_descriptor = 1;
         o->ml_descriptor_fn = IMLDescriptor_DA617_18x18;
       },
       G3_ERR_GENERAL},
      {"network patch above 18", 57, 46, true, true,
       [](g3_option* o, const int32_t* w) {
         o->ml_descriptor = 1;
         o->ml_descriptor_fn = IMLDescriptor_DA617_18x18;
         o->descriptor_weights = w;
         o->descriptor_radius = 10;
       },
       G3_ERR_INVALID_INPUT},
      {"derivative step above 7", 57, 46, true, true,
       [](g3_option* o, const int32_t*) {
         o->gradient_operator = 0;
         o->smooth_strength = 54;
       },
       G3_ERR_INVALID_INPUT},
  };
  for (const Case& c : cases) {
    auto o = g3test::make_option(19);
    c.tune(o.get(), weights);
    const auto before = KSGetAllocStats();
    g3_features* out = kUntouched;
    EXPECT_EQ(g3_extract(image.get(), c.w, c.h, c.out ? &out : nullptr, c.option ? o.get() : nullptr),
              c.rc)
        << c.name;
    EXPECT_EQ(out, kUntouched) << c.name;
    EXPECT_EQ(KSGetAllocStats().allocations, before.allocations) << c.name;
  }
  // The largest accepted side: 1091 x 1920 / 1024 = 2045.6 -> 2046.
  auto o = g3test::make_option(19);
  Image wide = g3test::make_image(1091, 20, 128);
  g3_features* out = kUntouched;
  // Only the size check is at stake; any other result, including no keypoints, is accepted.
  EXPECT_NE(g3_extract(wide.get(), 1091, 20, &out, o.get()), G3_ERR_INVALID_INPUT);
}

// Fails each allocation of one extraction in turn. Failures of memory the
// pipeline may do without (the block score, which then counts 0, the
// smoothing, the uniqueness table and map) still give a set; every other one
// gives -1000 with nothing left behind.
TEST(Extraction, EveryAllocationFailureIsReportedAndReleased) {
  for (const int type : {19, 29, 36}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    auto o = g3test::make_option(static_cast<uint32_t>(type));
    // Input sizes for the three sensor types.
    const int w = type == 19 ? 57 : type == 29 ? 120 : 122;
    const int h = type == 19 ? 46 : type == 29 ? 25 : 22;
    Image image = impression(w, h);
    Image copy = impression(w, h);
    // The block-score network allocates per layer; once one of its
    // allocations has failed, the rest of that call is skipped.
    int32_t sw = w, sh = h;
    Image scored(o->border_extend > 0
                     ? dl_predict_boundary_extend(copy.get(), &sw, &sh, o->border_extend)
                     : nullptr);
    KSResetAllocPeak();
    MLfinger_detect_three_type_16(scored ? scored.get()[0] : copy.get()[0], sw, sh, sw >> 4,
                                  sh >> 4, VGG_WEIGHT_BLOCK_QTY_ZI528, nullptr);
    const uint64_t score_allocations = KSGetAllocStats().allocations;
    const auto live = KSGetAllocStats().live_blocks;
    KSResetAllocPeak();
    g3_features* out = nullptr;
    // After KSResetAllocPeak, allocations counts only this extraction: every index from 1 to total
    // is failed in turn below.
    ASSERT_EQ(g3_extract(image.get(), w, h, &out, o.get()), 0);
    const uint64_t total = KSGetAllocStats().allocations;
    const uint8_t quality = out->quality;
    g3_free_features(out);
    int general = 0, survived = 0;
    for (uint64_t n = 1; n <= total; ++n) {
      // Each run starts from the same pixels.
      std::memcpy(image.get()[0], copy.get()[0], static_cast<size_t>(w) * h);
      out = kUntouched;
      KSFailAllocAfter(n);
      const int32_t rc = g3_extract(image.get(), w, h, &out, o.get());
      KSFailAllocAfter(0);
      if (rc == 0) {
        ++survived;
        ASSERT_NE(out, kUntouched);
        ASSERT_GT(out->count, 0);
        // A changed quality means the block score failed and counted 0. n then jumps past the
        // remaining score_allocations - 1 allocations of that call, as the loop's own ++n adds the
        // last one.
        if (out->quality != quality) {
          EXPECT_EQ(out->quality, 0) << "allocation " << n;
          n += score_allocations - 1;
        }
        g3_free_features(out);
      } else {
        ++general;
        EXPECT_EQ(rc, G3_ERR_GENERAL) << "allocation " << n;
        EXPECT_EQ(out, kUntouched) << "allocation " << n;
      }
      // After each failure the live-block count must equal the count before the loop.
      ASSERT_EQ(KSGetAllocStats().live_blocks, live) << "allocation " << n;
    }
    EXPECT_GT(general, 10);
    EXPECT_LE(survived, 6);
  }
}

TEST(Extraction, BlockRevocationLooksUpOnlyPositionsInsideTheMap) {
  const int w = 120, h = 25;
  Image image = impression(w, h, 13);
  mlqty_blocks blocks{};
  // Block classes from the 616 network over w / 16 + 1 by h / 16 + 1 blocks. The reference set
  // comes from the same image with no revocation.
  MLfinger_detect_three_type_616_16(image.get()[0], w, h, w / 16 + 1, h / 16 + 1,
                                    VGG_WEIGHT_BLOCK_QTY_ZI616, &blocks);
  auto plain = g3test::make_option(23);
  g3_features* out = nullptr;
  ASSERT_EQ(g3_extract(image.get(), w, h, &out, plain.get()), 0);
  g3test::FeaturesPtr all(out);
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    auto o = g3test::make_option(23);
    o->block_revoke_mode = mode;
    G3ByteImage map = nullptr;
    g3_bad_block* rects = nullptr;
    count_bad_block(&blocks, w, h, &map, &rects, o.get());
    out = nullptr;
    const int32_t rc = g3_extract(image.get(), w, h, &out, o.get());
    // BAD_RECORD is allowed for the case where every keypoint is revoked; kept is then null and
    // counts 0.
    ASSERT_TRUE(rc == 0 || rc == G3_ERR_BAD_RECORD) << rc;
    g3test::FeaturesPtr kept(out);
    int expected = 0;
    for (int i = 0; i < all->count; ++i) {
      const g3_keypoint& k = all->keypoints[i];
      bool bad = false;
      if (mode == 1) {
        // Mode 1 maps the keypoint back to input pixels and moves it 3 rows up. Only a position
        // inside the map whose byte is 0 is revoked; positions outside the map always survive.
        const int ox = k.x * 1024 / o->resample_scale, oy = k.y * 1024 / o->resample_scale - 3;
        bad = ox >= 0 && oy >= 0 && ox < w && oy < h && map[oy][ox] == 0;
      } else {
        // Mode 2 revokes a keypoint lying inside any class-0 rectangle, edges included.
        for (int b = 0; b < blocks.block_count && !bad; ++b)
          bad = rects[b].block_class == 0 && rects[b].x0 <= k.x && k.x <= rects[b].x1 &&
                rects[b].y0 <= k.y && k.y <= rects[b].y1;
      }
      expected += !bad;
    }
    EXPECT_EQ(kept ? kept->count : 0, expected);
    G3FreeImage(map);
    KSFree(rects);
  }
}

TEST(MapBuilders, BorderPartialAndBlockMaps) {
  // Border extension by code: 3 adds three rows above and below.
  Image image = impression(120, 25);
  int32_t w = 120, h = 25;
  Image extended(dl_predict_boundary_extend(image.get(), &w, &h, 3));
  ASSERT_TRUE(extended);
  // Code 3 adds three rows above and three below, so 25 rows become 31. Code 9 returns null and
  // leaves h unchanged.
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 31);
  w = 120;
  h = 25;
  EXPECT_EQ(dl_predict_boundary_extend(image.get(), &w, &h, 9), nullptr);
  EXPECT_EQ(h, 25);

  // Partial map: one 0/1 cell per 4 pixels from (8, 8).
  Image map(GetPartialMap(extended.get(), 120, 31, 26, 3));
  ASSERT_TRUE(map);
  for (int i = 0; i < 26 * 3; ++i) EXPECT_LE(map.get()[0][i], 1);

  // Block map: class bytes over 16 x 16 areas, added where blocks meet;
  // a block reaching past the image is skipped.
  mlqty_blocks blocks{};
  blocks.block_count = 3;
  blocks.block_class[0] = 2;
  blocks.block_offset[0] = 0;
  blocks.block_class[1] = 1;
  blocks.block_offset[1] = 8 * 40 + 8;
  blocks.block_class[2] = 1;
  blocks.block_offset[2] = 30;
  Image blockmap(set_mlqty_map(&blocks, 40, 30));
  ASSERT_TRUE(blockmap);
  EXPECT_EQ(blockmap.get()[0][0], 2);
  EXPECT_EQ(blockmap.get()[10][10], 3);
  EXPECT_EQ(blockmap.get()[20][20], 1);
  EXPECT_EQ(blockmap.get()[0][35], 0);
  EXPECT_EQ(blockmap.get()[29][39], 0);

  // Rectangles: resampled pixels of each block grown by the radius.
  auto o = g3test::make_option(23);
  o->block_revoke_mode = 2;
  // Scale 2048 doubles coordinates. Block 1's x runs from 8 * 2 = 16 to 23 * 2 = 46.
  o->resample_scale = 2048;
  o->descriptor_radius = 9;
  G3ByteImage none = nullptr;
  g3_bad_block* rects = nullptr;
  count_bad_block(&blocks, 40, 30, &none, &rects, o.get());
  ASSERT_NE(rects, nullptr);
  // Mode 2 builds rectangles only, so no map is returned.
  EXPECT_EQ(none, nullptr);
  // Block 1 at (8, 8) with 3 rows added: x 16..46, y 22..52, then +-9.
  EXPECT_EQ(rects[1].block_class, 1);
  EXPECT_EQ(rects[1].x0, 7);
  EXPECT_EQ(rects[1].x1, 55);
  EXPECT_EQ(rects[1].y0, 13);
  EXPECT_EQ(rects[1].y1, 61);
  KSFree(rects);
}

TEST(MapBuilders, RotatedCrop) {
  Image image = g3test::make_image(20, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) image.get()[y][x] = static_cast<uint8_t>(x + 20 * y);
  struct Case {
    const char* name;
    int32_t cos, sin;
    int r, i, expected;
  };
  // Centre (10, 10), n = 4: output (r, i) samples (10 + (i - 2) cos - (r - 2) sin, ...).
  for (const Case c : {Case{"identity", 65536, 0, 0, 0, 8 + 20 * 8},
                       Case{"identity corner", 65536, 0, 3, 3, 11 + 20 * 11},
                       Case{"quarter turn", 0, 65536, 0, 0, 12 + 20 * 8},
                       Case{"quarter turn corner", 0, 65536, 3, 1, 9 + 20 * 9}}) {
    // Crop side 4 with centre and cosine/sine all in 16.16 fixed point. Example, quarter turn at r
    // = 3, i = 1: x = 10 + 0 - 1 = 9 and y = 10 + (1 - 2) = 9, which reads pixel 9 + 20 * 9.
    g3_crop_region crop{4, 10 << 16, 10 << 16, c.cos, c.sin, nullptr};
    ASSERT_EQ(rotate_crop_img_region_u8(image.get(), 20, 20, &crop), 0);
    EXPECT_EQ(crop.output[c.r][c.i], c.expected) << c.name;
    G3FreeImage(crop.output);
  }
  // Outside the image the output stays 0.
  g3_crop_region edge{4, 0, 0, 65536, 0, nullptr};
  ASSERT_EQ(rotate_crop_img_region_u8(image.get(), 20, 20, &edge), 0);
  EXPECT_EQ(edge.output[0][0], 0);
  EXPECT_EQ(edge.output[2][2], 0);
  G3FreeImage(edge.output);
  // When the first allocation fails, the call returns -2 and leaves the output null.
  KSFailAllocAfter(1);
  g3_crop_region failed{4, 10 << 16, 10 << 16, 65536, 0, nullptr};
  EXPECT_EQ(rotate_crop_img_region_u8(image.get(), 20, 20, &failed), -2);
  KSFailAllocAfter(0);
  EXPECT_EQ(failed.output, nullptr);
}

}  // namespace

namespace {

// 200 default impressions (20 fingers x 10) of the service's two sensors:
// more than 10 keypoints, the enrolment minimum, in at least 95% of them.
TEST(Extraction, DefaultImpressionsGiveEnoughKeypoints) {
  struct Sensor {
    int type, w, h;
    std::vector<int> counts;
  };
  // Sensor types 19 and 29 at their input sizes; counts collects one keypoint count per
  // impression.
  Sensor sensors[] = {{19, 57, 46, {}}, {29, 120, 25, {}}};
  for (uint64_t finger = 0; finger < 20; ++finger) {
    const SimFingerprintImage print(500 + finger);
    for (uint64_t index = 0; index < 10; ++index)
      for (Sensor& s : sensors) {
        auto o = g3test::make_option(static_cast<uint32_t>(s.type));
        const auto pixels = print.impression(s.w, s.h, print.defaultImpression(index));
        Image image = g3test::make_image(s.w, s.h);
        std::memcpy(image.get()[0], pixels.data(), pixels.size());
        g3_features* out = nullptr;
        const int32_t rc = g3_extract(image.get(), s.w, s.h, &out, o.get());
        // A failed extraction counts as 0 keypoints.
        s.counts.push_back(rc == 0 ? out->count : 0);
        g3_free_features(out);
      }
  }
  for (Sensor& s : sensors) {
    std::sort(s.counts.begin(), s.counts.end());
    const auto enough = std::count_if(s.counts.begin(), s.counts.end(), [](int n) { return n > 10; });
    // After sorting the 200 counts, index 10 is the 5th percentile and index 100 the median.
    const std::string figures = "type " + std::to_string(s.type) + ": " + std::to_string(enough) +
                                " of 200 above 10; min " + std::to_string(s.counts.front()) +
                                ", 5th percentile " + std::to_string(s.counts[10]) + ", median " +
                                std::to_string(s.counts[100]) + ", max " +
                                std::to_string(s.counts.back());
    // Stores the figures as a property in the test report.
    RecordProperty("keypoints_type_" + std::to_string(s.type), figures);
    // 190 of 200 is the 95% share.
    EXPECT_GE(enough, 190) << figures;
  }
}

}  // namespace
