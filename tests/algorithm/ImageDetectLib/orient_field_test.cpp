// Orientation and squared coherence per pixel, bad areas, the line-filter
// table and smoothing along the orientation.
#include "IdTestImages.h"
#include "ImageDetectLib/id_orient.h"
#include "ImageDetectLib/id_orient_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace {

using idtest::Flat;
using idtest::RowImage;

// Owns an int32 image from IDAllocIntImage and frees it with IDFree2DImage through the unique_ptr
// deleter. The fill treats row 0's pointer as the start of w * h values laid out back to back, and
// the tests below index get()[0][i] the same way.
struct IntImage {
  struct Free {
    void operator()(int32_t** image) const { IDFree2DImage(image); }
  };
  std::unique_ptr<int32_t*, Free> image;
  IntImage(int w, int h, int fill) : image(IDAllocIntImage(w, h)) {
    std::fill(image.get()[0], image.get()[0] + static_cast<size_t>(w) * h, fill);
  }
  int32_t** get() const { return image.get(); }
};

struct Field {
  RowImage orientation;
  IntImage coherence;
  // The orientation is pre-filled with 250 and the coherence with -1. The naive coherence is never
  // negative, so a pixel the call leaves unwritten fails the comparison instead of passing by
  // chance.
  Field(const Flat& f, int r, int threshold) : orientation(f.w, f.h, 250), coherence(f.w, f.h, -1) {
    RowImage image(f);
    IDComputeOrientImage(f.w, f.h, image.get(), orientation.get(), coherence.get(), r,
                         static_cast<uint8_t>(threshold));
  }
};

// Per-pixel moments summed over each clipped window from scratch.
struct NaiveField {
  std::vector<int> code;
  std::vector<int64_t> coherence;
  NaiveField(const Flat& f, int r, int64_t threshold) {
    // Border pixels keep zero moments because the 3 x 3 gradient needs all eight neighbours. They
    // still count in every window that covers them.
    std::vector<int64_t> xx(f.px.size()), yy(f.px.size()), xy(f.px.size());
    for (int y = 1; y < f.h - 1; ++y)
      for (int x = 1; x < f.w - 1; ++x) {
        // Weights 1, 4, 1 on the right column minus the left one. A 0-to-255 step gives 6 x 255 =
        // 1530, the |Gy| that the stripe tests quote.
        const int64_t gx = f.at(x + 1, y - 1) + 4 * f.at(x + 1, y) + f.at(x + 1, y + 1) - f.at(x - 1, y - 1) -
                           4 * f.at(x - 1, y) - f.at(x - 1, y + 1);
        const int64_t gy = f.at(x - 1, y + 1) + 4 * f.at(x, y + 1) + f.at(x + 1, y + 1) - f.at(x - 1, y - 1) -
                           4 * f.at(x, y - 1) - f.at(x + 1, y - 1);
        const size_t i = static_cast<size_t>(y) * f.w + x;
        xx[i] = gx * gx;
        yy[i] = gy * gy;
        xy[i] = gx * gy;
      }
    // The divisor is always the full window area, even where the window is clipped. For r = 1 a
    // corner window holds 4 pixels but is still divided by 9.
    const int64_t h = int64_t{2 * r + 1} * (2 * r + 1);
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x) {
        int64_t sxx = 0, syy = 0, sxy = 0;
        for (int j = std::max(0, y - r); j <= std::min(f.h - 1, y + r); ++j)
          for (int i = std::max(0, x - r); i <= std::min(f.w - 1, x + r); ++i) {
            const size_t k = static_cast<size_t>(j) * f.w + i;
            sxx += xx[k];
            syy += yy[k];
            sxy += xy[k];
          }
        // Rounded means: sxx = 14 with h = 9 gives (14 + 4) / 9 = 2, where 14 / 9 truncates to 1.
        const int64_t X = (sxx + h / 2) / h, Y = (syy + h / 2) / h, Z = (sxy + h / 2) / h;
        code.push_back(idlib::orientation_code(X, Y, Z));
        // P and Q are scaled down and shifted by two before squaring, which keeps F and the
        // products within int64. F is the squared moment sum over 65025 (255 squared), so a
        // perfectly coherent window scores about 65025.
        const int64_t P = X / 36, Q = Y / 36, F = ((P >> 2) + (Q >> 2)) * ((P >> 2) + (Q >> 2)) / 65025;
        const int64_t d = (P >> 2) - (Q >> 2), z = 2 * ((Z / 36) >> 2);
        // For horizontal stripes P' = 0 and Q' = q, so d = -q and z = 0. The coherence is then q²
        // / (q² / 65025), about 65025. The F == 0 guard also keeps the division defined. The
        // threshold is compared, squared, with P + Q before the shift.
        coherence.push_back(P + Q < threshold * threshold || F == 0 ? 0 : (d * d + z * z) / F);
      }
  }
};

TEST(OrientImage, EqualsWindowSumsFromScratch) {
  std::mt19937 rng(3);
  struct Case {
    Flat image;
    int r, threshold;
  };
  // The 1 x 1 and 2 x 7 images have no interior pixel, so every moment is 0. r = 0 uses
  // single-pixel windows, and r = 12 on a 30 x 9 image clips every window.
  const Case cases[] = {{idtest::random_image(rng, 1, 1), 1, 0},
                        {idtest::random_image(rng, 2, 7), 1, 0},
                        {idtest::random_image(rng, 3, 3), 0, 0},
                        {idtest::random_image(rng, 17, 13), 1, 10},
                        {idtest::random_image(rng, 23, 19), 3, 0},
                        {idtest::random_image(rng, 30, 9), 12, 5},
                        {idtest::sinusoid(40, 36, 37, 8), 2, 20}};
  for (const Case& c : cases) {
    const Field field(c.image, c.r, c.threshold);
    const NaiveField naive(c.image, c.r, c.threshold);
    for (int y = 0; y < c.image.h; ++y)
      for (int x = 0; x < c.image.w; ++x) {
        const size_t i = static_cast<size_t>(y) * c.image.w + x;
        ASSERT_EQ(field.orientation.get()[y][x], naive.code[i]) << c.image.w << "x" << c.image.h << " at " << x << "," << y;
        ASSERT_EQ(field.coherence.get()[y][x], naive.coherence[i]) << c.image.w << "x" << c.image.h << " at " << x << "," << y;
      }
  }
}

TEST(OrientImage, StripesAndLargeMoments) {
  // Runs of four rows of 0 and 255 with r = 8: a window holds 2 x 17 x 17
  // rows' worth of |Gy| = 1530, a moment sum far past 2^31.
  const Field rows(idtest::stripes(64, 64, 4, true, 0, 255), 8, 0);
  const Field columns(idtest::stripes(64, 64, 4, false, 0, 255), 8, 0);
  // Only pixels whose 17 x 17 window lies wholly inside the 64 x 64 image are checked.
  for (int y = 8; y < 56; ++y)
    for (int x = 8; x < 56; ++x) {
      ASSERT_EQ(rows.orientation.get()[y][x], 0) << x << "," << y;
      ASSERT_EQ(columns.orientation.get()[y][x], 60) << x << "," << y;
      ASSERT_GE(rows.coherence.get()[y][x], 64000) << x << "," << y;  // 255^2, up to rounding
    }
  // Without the coherence image only the codes are written; r < 0 writes nothing.
  RowImage image(idtest::stripes(20, 20, 4, true, 0, 255)), orientation(20, 20, 250);
  // A null coherence pointer is accepted. With r = -1 the code at (10, 10) keeps its 250 fill.
  IDComputeOrientImage(20, 20, image.get(), orientation.get(), nullptr, -1, 0);
  EXPECT_EQ(orientation.get()[10][10], 250);
  IDComputeOrientImage(20, 20, image.get(), orientation.get(), nullptr, 2, 0);
  EXPECT_EQ(orientation.get()[10][10], 0);
}

// Reference rule: a pixel is good when more than half the pixels of its clipped window have
// coherence strictly above the threshold. Good pixels keep their code, bad ones get bit 0x80, and
// the result is the truncated mean coherence of the good pixels.
TEST(OrientImage, BadAreaEqualsWindowCountsFromScratch) {
  std::mt19937 rng(8);
  // In the last case r = 20 exceeds the 16 x 16 image, so every window is the whole image and all
  // pixels share one verdict.
  for (const auto& [w, h, r, threshold] : {std::tuple{1, 1, 0, 5}, std::tuple{9, 4, 1, 100}, std::tuple{21, 17, 2, 128},
                                           std::tuple{16, 16, 20, 60}}) {
    IntImage coherence(w, h, 0);
    std::uniform_int_distribution<int> value(0, 255);
    for (int i = 0; i < w * h; ++i) coherence.get()[0][i] = value(rng);
    RowImage orientation(w, h, 0);
    // Codes i % 121 stay in 0..120, below 0x80, so a set flag always shows.
    for (int i = 0; i < w * h; ++i) orientation.get()[0][i] = static_cast<unsigned char>(i % 121);
    const int32_t mean = IDComputeBadArea(w, h, orientation.get(), coherence.get(), r, threshold);
    int64_t total = 0, good = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int count = 0, n = 0;
        for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j)
          for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i, ++n)
            count += coherence.get()[j][i] > threshold;
        const int code = (y * w + x) % 121;
        // A full r = 1 window has n = 9 and needs 5 coherent pixels. A corner window has n = 4 and
        // needs 3.
        if (count > n / 2) {
          total += coherence.get()[y][x];
          ++good;
          ASSERT_EQ(orientation.get()[y][x], code);
        } else {
          ASSERT_EQ(orientation.get()[y][x], code | 0x80);
        }
      }
    EXPECT_EQ(mean, good ? total / good : 0) << w << "x" << h;
  }
  // No good pixel: 0, and every pixel marked.
  IntImage zero(5, 5, 0);
  RowImage orientation(5, 5, 7);
  // With threshold 0 and all coherence 0, no pixel passes 0 > 0, and 7 becomes 7 | 0x80 = 0x87.
  EXPECT_EQ(IDComputeBadArea(5, 5, orientation.get(), zero.get(), 1, 0), 0);
  EXPECT_EQ(orientation.get()[2][2], 0x87);
}

using Tap = std::tuple<int, int, int>;  // dy, dx, w

// A multiset lets two tables be compared without regard to tap order while still counting
// duplicate taps.
std::multiset<Tap> taps_of(const IDOrientFilter& f) {
  std::multiset<Tap> taps;
  for (int t = 0; t < f.n; ++t) taps.insert({f.dy[t], f.dx[t], f.w[t]});
  return taps;
}

// Filters are indexed by codes 0..119. Each listed weight counts twice in the total. Filter 0
// gives 10201 + 2 x 5 x 10201 = 112211. Filter 30 gives 9343 + 2 x (3106 + 9242 + 9343 + 9343 + 8
// x 2550) = 112211.
TEST(LineFilter, TableInvariants) {
  for (int o = 0; o < 120; ++o) {
    const IDOrientFilter& f = idFilter[o];
    ASSERT_LE(f.n, 18) << o;
    int64_t sum = f.centre;
    for (int t = 0; t < f.n; ++t) {
      sum += 2 * f.w[t];
      EXPECT_LE(std::abs(f.dy[t]), 6) << o;
      EXPECT_LE(std::abs(f.dx[t]), 6) << o;
      EXPECT_GT(f.w[t], 0) << o;
    }
    EXPECT_EQ(sum, 112211) << o;
    // Filter 60 - o is filter o with dx and dy exchanged. Filter 30 maps to itself, so its taps
    // come in swapped pairs such as (-4, -3) and (-3, -4).
    if (o <= 60) {
      std::multiset<Tap> exchanged;
      for (const auto& [dy, dx, w] : taps_of(f)) exchanged.insert({dx, dy, w});
      EXPECT_EQ(taps_of(idFilter[60 - o]), exchanged) << o;
      EXPECT_EQ(idFilter[60 - o].centre, f.centre) << o;
    }
    // Filter 120 - o is filter o with dx negated. Filter 60 maps to itself.
    if (o >= 1) {
      std::multiset<Tap> negated;
      for (const auto& [dy, dx, w] : taps_of(f)) negated.insert({dy, -dx, w});
      EXPECT_EQ(taps_of(idFilter[120 - o]), negated) << o;
      EXPECT_EQ(idFilter[120 - o].centre, f.centre) << o;
    }
  }
  EXPECT_EQ(idFilter[0].centre, 10201);
  EXPECT_EQ(taps_of(idFilter[0]), (std::multiset<Tap>{{0, -5, 10201}, {0, -4, 10201}, {0, -3, 10201},
                                                      {0, -2, 10201}, {0, -1, 10201}}));
  EXPECT_EQ(idFilter[30].centre, 9343);
  EXPECT_EQ(taps_of(idFilter[30]),
            (std::multiset<Tap>{{-4, -4, 3106}, {-4, -3, 2550}, {-3, -4, 2550}, {-3, -3, 9242}, {-3, -2, 2550},
                                {-2, -3, 2550}, {-2, -2, 9343}, {-2, -1, 2550}, {-1, -2, 2550}, {-1, -1, 9343},
                                {-1, 0, 2550}, {0, -1, 2550}}));
}

// Smoothing works in place on the row image. The copy-out reads w * h bytes from row 0, which
// relies on rows lying back to back.
Flat smoothed(const Flat& image, const Flat& orientation) {
  RowImage rows(image), codes(orientation);
  IDOrientSmoothImage(image.w, image.h, rows.get(), codes.get());
  Flat out(image.w, image.h);
  std::memcpy(out.data(), rows.get()[0], out.px.size());
  return out;
}

TEST(OrientSmooth, ConstantRegionsAndBorders) {
  // A constant image stays constant for every code, up to every border: the
  // divisor counts only the taps inside.
  for (int o = 0; o < 128; o += 7) {
    // o runs over 0, 7, …, 126. Odd codes carry the 0x80 flag, so flagged codes and codes of 120
    // and up must also preserve a constant.
    const Flat out = smoothed(Flat(20, 16, 200), Flat(20, 16, o | (o % 2 ? 0x80 : 0)));
    EXPECT_TRUE(std::all_of(out.px.begin(), out.px.end(), [](unsigned char p) { return p == 200; })) << o;
  }
  // Codes above 119 take the clipped 3 x 3 mean of the values before the call.
  std::mt19937 rng(2);
  const Flat image = idtest::random_image(rng, 15, 13);
  const Flat out = smoothed(image, Flat(15, 13, 125));
  // Two corners, a top-edge pixel and an interior pixel, which cover windows of 4, 6 and 9 pixels.
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{14, 12}, std::pair{7, 0}, std::pair{7, 6}})
    EXPECT_EQ(out.at(x, y), idtest::window_mean(image, x, y, 1)) << x << "," << y;
}

TEST(OrientSmooth, AlongTheRidges) {
  // Horizontal ridges (period 8) smoothed along code 0 keep their profile;
  // across them (code 60) they flatten. Pixel noise averages out along them.
  Flat stripes = idtest::sinusoid(40, 30, 0, 8);
  std::mt19937 rng(4);
  Flat noisy = stripes;
  std::uniform_int_distribution<int> noise(-20, 20);
  // clamp8 keeps the noisy values inside 0..255.
  for (auto& p : noisy.px) p = idtest::clamp8(p + noise(rng));
  const Flat along = smoothed(noisy, Flat(40, 30, 0)), across = smoothed(noisy, Flat(40, 30, 60));
  long error_along = 0, spread_across = 0;
  // Only the interior is scored, away from the borders, where fewer taps apply.
  for (int y = 8; y < 22; ++y)
    for (int x = 8; x < 32; ++x) {
      error_along += std::abs(along.at(x, y) - stripes.at(x, y));
      spread_across += std::abs(across.at(x, y) - 128);
    }
  // Mean absolute error over the 14 x 24 = 336 scored pixels, truncated by integer division.
  EXPECT_LT(error_along / (14 * 24), 6);
  EXPECT_LT(spread_across / (14 * 24), 15);

  // Fewer than 13 rows: unchanged.
  const Flat short_image = idtest::random_image(rng, 20, 12);
  EXPECT_EQ(smoothed(short_image, Flat(20, 12, 0)).px, short_image.px);
}

}  // namespace
