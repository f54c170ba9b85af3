// Frame selection with the quick matcher: try images of a series and the
// best frame of a burst.
#include "ZuvuZorerozedUDA/g3_api_aux.h"
#include "api_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using g3test::ApiTest;
using g3test::Bytes;

constexpr int kSide = 96;

// A still frame of finger 11 with its centre moved by (dx, dy); the same
// arguments give the same bytes.
Bytes frame(int width, int height, double dx = 0, double dy = 0) {
  const SimFingerprintImage finger(11);
  SimFingerprintImage::ImpressionOptions o;
  o.dx = dx;
  o.dy = dy;
  o.elastic = 0.0;
  o.noise = 4.0;
  return finger.impression(width, height, o);
}

Bytes concat(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

class FramesApi : public ApiTest {};

TEST_F(FramesApi, FindTryIndexGuardsAndShortSeries) {
  const Bytes one = frame(kSide, kSide);
  const Bytes many(36u * one.size(), 128);
  struct Case {
    const char* name;
    const uint8_t* images;
    int32_t width;
    uint32_t count;
    bool flags;
    int32_t rc;
    uint8_t first_flag;
  };
  const Case cases[] = {
      {"36 images", many.data(), kSide, 36, true, G3_NO_MATCH, 7},
      {"one image", one.data(), kSide, 1, true, G3_MATCH_FOUND, 1},
      {"no images", one.data(), kSide, 0, true, G3_MATCH_FOUND, 7},
      {"no size", one.data(), 0, 2, true, G3_ERR_GENERAL, 7},
      {"null images", nullptr, kSide, 2, true, G3_ERR_NULL_ARGUMENT, 7},
      {"null flags", one.data(), kSide, 2, false, G3_ERR_NULL_ARGUMENT, 7},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> flags(36, 7);
    EXPECT_EQ(g3api_find_try_index(c.images, c.width, kSide, c.count,
                                   c.flags ? flags.data() : nullptr),
              c.rc)
        << c.name;
    EXPECT_EQ(flags[0], c.first_flag) << c.name;
    EXPECT_EQ(flags[1], 7) << c.name;
  }
}

// The best image of each run of linked neighbours is flagged; a neighbour
// that does not match ends the run, and so does the last pair. The series
// repeat identical frames so that no later image beats an earlier one.
TEST_F(FramesApi, FindTryIndexFlagsTheBestImageOfEachRun) {
  const Bytes f = frame(kSide, kSide);
  const Bytes blank(f.size(), 200);
  struct Case {
    const char* name;
    std::vector<Bytes> images;
    std::vector<uint8_t> flags;
  };
  const Case cases[] = {
      {"still finger", {f, f, f}, {1, 0, 0}},
      {"two frames", {f, f}, {1, 0}},
      {"broken by a blank frame", {f, f, blank, f, f}, {1, 0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    const Bytes images = concat(c.images);
    std::vector<uint8_t> flags(c.images.size(), 7);
    EXPECT_EQ(g3api_find_try_index(images.data(), kSide, kSide,
                                   static_cast<uint32_t>(c.images.size()), flags.data()),
              G3_MATCH_FOUND)
        << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
}

// Steps of 4 pixels link every pair, but the run's travel passes 9 at the
// third step: the run ends there and a new one starts with image 3.
TEST_F(FramesApi, FindTryIndexEndsARunThatTravelsTooFar) {
  const Bytes images = concat({frame(kSide, kSide, 0), frame(kSide, kSide, 4),
                               frame(kSide, kSide, 8), frame(kSide, kSide, 12),
                               frame(kSide, kSide, 12)});
  std::vector<uint8_t> flags(5, 7);
  ASSERT_EQ(g3api_find_try_index(images.data(), kSide, kSide, 5, flags.data()), G3_MATCH_FOUND);
  EXPECT_EQ(flags[0] + flags[1] + flags[2], 1);
  EXPECT_EQ(flags[3], 1);
  EXPECT_EQ(flags[4], 0);
}

// The step between neighbours ends a run when both |dx| and |dy| exceed 5
// or either exceeds 9. Each series is frames of one finger at the given
// positions, the last one repeated; every frame has the same quality, so a
// run's best image is its first. A step that ends the run flags image 0 and
// the repeated pair flags its own first image; otherwise the last pair ends
// the one run and only image 0 is flagged. A first step of -5 keeps the
// running sums inside -9..9 at the second step, so only the step decides.
TEST_F(FramesApi, FindTryIndexEndsARunAtALongStep) {
  struct Case {
    std::vector<std::pair<int, int>> positions;
    std::vector<uint8_t> flags;
  };
  const Case cases[] = {
      {{{0, 0}, {6, 6}, {6, 6}}, {1, 1, 0}},        // both above 5
      {{{0, 0}, {-6, -6}, {-6, -6}}, {1, 1, 0}},
      {{{0, 0}, {6, 5}, {6, 5}}, {1, 0, 0}},        // one of them 5
      {{{0, 0}, {5, 6}, {5, 6}}, {1, 0, 0}},
      {{{0, 0}, {-5, 0}, {5, 0}, {5, 0}}, {1, 0, 1, 0}},  // dx 10
      {{{0, 0}, {-5, 0}, {4, 0}, {4, 0}}, {1, 0, 0, 0}},  // dx 9
      {{{0, 0}, {0, -5}, {0, 5}, {0, 5}}, {1, 0, 1, 0}},  // dy 10
      {{{0, 0}, {0, -5}, {0, 4}, {0, 4}}, {1, 0, 0, 0}},  // dy 9
  };
  for (const Case& c : cases) {
    std::vector<Bytes> frames;
    for (const auto& [x, y] : c.positions) frames.push_back(frame(kSide, kSide, x, y));
    const Bytes images = concat(frames);
    std::vector<uint8_t> flags(frames.size(), 7);
    const auto& [x, y] = c.positions[c.positions.size() - 2];
    ASSERT_EQ(g3api_find_try_index(images.data(), kSide, kSide,
                                   static_cast<uint32_t>(frames.size()), flags.data()),
              G3_MATCH_FOUND);
    EXPECT_EQ(flags, c.flags) << "step to " << x << "," << y;
  }
}

// 100 rows cut into frames of 30: three frames, the last 10 rows ignored.
// Flat frames have no quality at all, so among them the last one wins.
TEST_F(FramesApi, GoodImageRanksTheFramesOfABurst) {
  open(g3test::kSensor19.type);
  constexpr int kWidth = 40, kRows = 30;
  const Bytes print = frame(kWidth, kRows), flat(print.size(), 200);
  const Bytes tail(10u * kWidth, 0);
  const Bytes ridges_in_tail = frame(kWidth, 10);
  struct Case {
    const char* name;
    std::vector<Bytes> parts;
    int32_t index;
  };
  const Case cases[] = {
      {"print first", {print, flat, flat, tail}, 0},
      {"print second", {flat, print, flat, tail}, 1},
      {"all flat", {flat, flat, flat, tail}, 2},
      {"ridges only in the ignored rows", {flat, flat, flat, ridges_in_tail}, 2},
  };
  for (const Case& c : cases) {
    const Bytes image = concat(c.parts);
    ASSERT_EQ(image.size(), 100u * kWidth);
    int32_t index = -7;
    EXPECT_EQ(g3api_algo_get_good_img(image.data(), kWidth, 100, kWidth, kRows, 1, 2, &index), 0)
        << c.name;
    EXPECT_EQ(index, c.index) << c.name;
  }
  // Frames narrower than the image are cut back to back from its bytes:
  // 40 x 60 bytes hold two frames of 20 x 30 in their first 1,200 bytes.
  const Bytes narrow_print = frame(kWidth / 2, kRows), narrow_flat(narrow_print.size(), 200);
  const Bytes rest(40u * 30u, 200);
  for (const Case& c : {Case{"narrow print first", {narrow_print, narrow_flat, rest}, 0},
                        Case{"narrow print second", {narrow_flat, narrow_print, rest}, 1}}) {
    const Bytes image = concat(c.parts);
    ASSERT_EQ(image.size(), 60u * kWidth);
    int32_t index = -7;
    EXPECT_EQ(g3api_algo_get_good_img(image.data(), kWidth, 60, kWidth / 2, kRows, 0, 0, &index),
              0)
        << c.name;
    EXPECT_EQ(index, c.index) << c.name;
  }
}

// Each guard on its smallest offending input, with the index untouched; the
// image is exactly width x total height bytes, so a frame read past it is
// an overrun.
TEST_F(FramesApi, GoodImageGuards) {
  const Bytes image(40u * 100u, 200);
  struct Case {
    const char* name;
    const uint8_t* image;
    int32_t width, total, frame_width, frame_height;
    int32_t rc;
  };
  const Case cases[] = {
      {"null image", nullptr, 40, 100, 40, 30, G3_ERR_BAD_PARAMETER},
      {"frame wider than the image", image.data(), 40, 100, 41, 30, G3_ERR_BAD_PARAMETER},
      {"total below the frame", image.data(), 40, 29, 40, 30, G3_ERR_BAD_PARAMETER},
      {"no frame height", image.data(), 40, 100, 40, 0, G3_ERR_BAD_PARAMETER},
      {"no frame width", image.data(), 40, 100, 0, 30, G3_ERR_BAD_PARAMETER},
      {"no width", image.data(), 0, 100, 0, 30, G3_ERR_BAD_PARAMETER},
      {"negative total", image.data(), 40, -100, 40, -30, G3_ERR_BAD_PARAMETER},
      {"before opening", image.data(), 40, 100, 40, 30, G3_ERR_WRONG_STATE},
  };
  for (const Case& c : cases) {
    int32_t index = -7;
    EXPECT_EQ(g3api_algo_get_good_img(c.image, c.width, c.total, c.frame_width, c.frame_height, 0,
                                      0, &index),
              c.rc)
        << c.name;
    EXPECT_EQ(index, -7) << c.name;
  }
  EXPECT_EQ(g3api_algo_get_good_img(image.data(), 40, 100, 40, 30, 0, 0, nullptr),
            G3_ERR_NULL_ARGUMENT);
}

}  // namespace
