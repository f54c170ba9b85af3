// Whole prints and the windows the accuracy benchmark cuts from them: PNG
// reading, the set's file names, where touches may land, and the sensor's
// image preparation.
#include "print_windows.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "algo_prints.h"

namespace {

using namespace printwindows;

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/print_windows.XXXXXX";
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool write_png(const std::string& path, const Grey& g) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(g.width);
  image.height = static_cast<png_uint_32>(g.height);
  image.format = PNG_FORMAT_GRAY;
  const bool ok = png_image_write_to_file(&image, path.c_str(), 0, g.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

bool touch(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && ok;
}

// Ridges (a sinusoid of period 10 across x) on the left `ridged` columns,
// blank grey beyond.
Grey half_print(int width, int height, int ridged) {
  Grey g;
  g.width = width;
  g.height = height;
  g.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      g.pixels[static_cast<size_t>(y) * width + x] =
          x < ridged ? static_cast<uint8_t>(std::lround(128 + 80 * std::sin(2 * 3.14159265 * x / 10.0)))
                     : 220;
  return g;
}

TEST(PrintWindows, PngRoundTripAndBadFiles) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const Grey print = half_print(37, 23, 20);
  ASSERT_TRUE(write_png(dir.path() + "/a.png", print));
  Grey back;
  std::string error;
  ASSERT_TRUE(load_png(dir.path() + "/a.png", &back, &error)) << error;
  EXPECT_EQ(back.width, 37);
  EXPECT_EQ(back.height, 23);
  EXPECT_EQ(back.pixels, print.pixels);

  // Not a PNG, a truncated one, and none at all: an error, never a crash.
  ASSERT_TRUE(touch(dir.path() + "/b.png", "not a png"));
  FILE* f = std::fopen((dir.path() + "/a.png").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string head(60, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  ASSERT_TRUE(touch(dir.path() + "/c.png", head));
  for (const char* name : {"/b.png", "/c.png", "/missing.png"}) {
    SCOPED_TRACE(name);
    error.clear();
    EXPECT_FALSE(load_png(dir.path() + name, &back, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(PrintWindows, SetTakesFingerImpressionNamesOnly) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const char* name : {"01_1.png", "01_2.png", "10_8.png", "notes.txt", "02_3.png.bak", "x_1.png", "03_4.pngx"})
    ASSERT_TRUE(touch(dir.path() + "/" + name, ""));
  PrintSet set;
  ASSERT_TRUE(scan_set(dir.path(), &set));
  ASSERT_EQ(set.files.size(), 2u);
  EXPECT_EQ(set.files[1].size(), 2u);
  EXPECT_EQ(set.files[1][2], dir.path() + "/01_2.png");
  EXPECT_EQ(set.files[10][8], dir.path() + "/10_8.png");
  EXPECT_FALSE(scan_set(dir.path() + "/absent", &set));
}

TEST(PrintWindows, TouchesLandOnTheRidgesAndSpreadOverThem) {
  // 160 ridged columns of 256: a 64 x 40 window may lie at most a fifth on
  // the blank part (the 16-pixel blocks make the edge up to one block soft).
  const Grey print = half_print(256, 200, 160);
  const Placements at(print, 64, 40, 0.8);
  ASSERT_FALSE(at.empty());
  std::mt19937_64 rng(7);
  int max_x = 0;
  for (int i = 0; i < 500; ++i) {
    const Window w = at.anywhere(rng);
    EXPECT_LE(w.x + 0.8 * 64, 160 + Foreground::kBlock) << w.x;
    max_x = std::max(max_x, w.x);
  }
  EXPECT_GE(max_x, 100) << "windows reach the edge of the ridges";

  // Twelve enrolment touches: spread over the ridged area (not bunched), and
  // the same seed gives the same touches.
  std::mt19937_64 a(3), b(3);
  const std::vector<Window> spread = at.spread(a, 12);
  ASSERT_EQ(spread.size(), 12u);
  int x0 = 1 << 20, x1 = -1, y0 = 1 << 20, y1 = -1;
  for (const Window& w : spread) {
    x0 = std::min(x0, w.x), x1 = std::max(x1, w.x), y0 = std::min(y0, w.y), y1 = std::max(y1, w.y);
    EXPECT_LE(w.x + 0.8 * 64, 160 + Foreground::kBlock);
  }
  EXPECT_GE(x1 - x0, 60);
  EXPECT_GE(y1 - y0, 100);
  const std::vector<Window> again = at.spread(b, 12);
  for (size_t i = 0; i < spread.size(); ++i) EXPECT_TRUE(spread[i].x == again[i].x && spread[i].y == again[i].y);

  // A blank print has no place for a touch.
  EXPECT_TRUE(Placements(half_print(256, 200, 0), 64, 40, 0.8).empty());
}

TEST(PrintWindows, TypeNineteenWindowIsTransposedAndShrunk) {
  // A raw 64 x 80 window whose grey rises down the rows reaches the algorithm
  // as 57 x 46 rising along the columns (rows become columns), every row alike.
  const algoprints::Sensor& s = *algoprints::find_sensor(19);
  algoprints::Bytes raw(static_cast<size_t>(s.raw_width) * s.raw_height);
  for (int y = 0; y < s.raw_height; ++y)
    for (int x = 0; x < s.raw_width; ++x) raw[static_cast<size_t>(y) * s.raw_width + x] = static_cast<uint8_t>(3 * y);
  const algoprints::Bytes image = algoprints::prepare(raw, s);
  ASSERT_EQ(image.size(), 57u * 46u);
  for (int y = 0; y < 46; ++y)
    for (int x = 0; x < 57; ++x) {
      const uint8_t v = image[static_cast<size_t>(y) * 57 + x];
      EXPECT_EQ(v, image[x]) << x << "," << y;
      if (x > 0) {
        EXPECT_GT(v, image[static_cast<size_t>(y) * 57 + x - 1]);
      }
    }
  EXPECT_LE(image[0], 3);
  EXPECT_GE(image[56], 3 * 78);
  // Sizes other than the raw window are refused; types without preparation
  // take the window as it is.
  EXPECT_TRUE(algoprints::prepare(algoprints::Bytes(57 * 46), s).empty());
  const algoprints::Sensor& t = *algoprints::find_sensor(29);
  const algoprints::Bytes strip(120 * 25, 9);
  EXPECT_EQ(algoprints::prepare(strip, t), strip);
}

}  // namespace
