// The image generators: argument and size checks, traces, the identity
// tables and the super-resolution chain with the library's border table.
#include "IdTestImages.h"
#include "g3_table/g3_weights.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using idtest::Bytes;
using idtest::Flat;

// The identity generator tables: the output equals the input.
const int32_t* const kWetToNormal = Sep14_w2n_4031_W2N_table;
const int32_t* const kHeavyToLight = Jul16_h2l_2499_H2L_table;
// Identity network plus a border table that repeats edge rows, so the output equals the resampled
// padded canvas built in SuperResolutionOfTheTiledCanvas.
const int32_t* const kSuperResolution = Mar22_srz_e200_SRZ_table;

using Generator = int32_t (*)(const unsigned char*, unsigned char*, int32_t, int32_t, const int32_t*);

// The message of a captured line, "[source] [function:line] message \n".
std::string message_of(const std::string& line) {
  // Walks past the first two bracketed fields, then drops the trailing space and newline:
  // "[ImageDetectLib] [f:12] 996100==> \n" gives "996100==>".
  const size_t second = line.find("] [");
  const size_t start = line.find("] ", second + 3);
  std::string m = line.substr(start + 2);
  return m.substr(0, m.size() - 2);
}

// Returns the messages in capture order, and fails the test for any line that is not level 3, not
// under the expected tag, or not from the named function.
std::vector<std::string> traces(const g3test::LogCapture& capture, const char* function) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.level, 3u) << line.text;
    EXPECT_EQ(line.tag, "DUD-ADIRIZO");
    EXPECT_NE(line.text.find(std::string("[ImageDetectLib] [") + function + ":"), std::string::npos) << line.text;
    out.push_back(message_of(line.text));
  }
  return out;
}

TEST(ImageGenerators, IdentityTablesReturnTheInput) {
  std::mt19937 rng(17);
  const Flat f = idtest::random_image(rng, 120, 25);
  for (Generator g : {IDgenerate_WettoNormal, IDgenerate_HeavytoLight}) {
    // Prefilled with 1s, so an output the generator never wrote shows up in the comparison.
    Bytes out(f.px.size(), 1);
    EXPECT_EQ(g(f.data(), out.data(), f.w, f.h, g == IDgenerate_WettoNormal ? kWetToNormal : kHeavyToLight), 0);
    EXPECT_EQ(out, f.px);
  }
}

TEST(ImageGenerators, NullPointersAndBadSizes) {
  std::mt19937 rng(1);
  const Flat f = idtest::random_image(rng, 120, 25);
  // Sized for the super-resolution calls. The copy checks that no refused call writes a byte.
  Bytes out(168 * 43, 7);
  const Bytes untouched = out;
  for (Generator g : {IDgenerate_WettoNormal, IDgenerate_HeavytoLight}) {
    EXPECT_EQ(g(nullptr, out.data(), 120, 25, kWetToNormal), -1001);
    EXPECT_EQ(g(f.data(), nullptr, 120, 25, kWetToNormal), -1001);
    EXPECT_EQ(g(f.data(), out.data(), 120, 25, nullptr), -1001);
    EXPECT_EQ(g(nullptr, out.data(), 0, 25, kWetToNormal), -1001);  // null checks first
    // Non-null arguments with a zero or negative side give -1000 instead of -1001.
    for (auto [w, h] : {std::pair{0, 25}, std::pair{120, 0}, std::pair{-3, 25}, std::pair{120, -1}})
      EXPECT_EQ(g(f.data(), out.data(), w, h, kWetToNormal), -1000) << w << " x " << h;
  }
  EXPECT_EQ(IDgenerate_SuperResolution(nullptr, out.data(), 120, 25, 168, 43, kSuperResolution), -1001);
  EXPECT_EQ(IDgenerate_SuperResolution(f.data(), nullptr, 120, 25, 168, 43, kSuperResolution), -1001);
  EXPECT_EQ(IDgenerate_SuperResolution(f.data(), out.data(), 120, 25, 168, 43, nullptr), -1001);
  EXPECT_EQ(out, untouched);
}

TEST(ImageGenerators, SuperResolutionSizeCheckComesFirst) {
  struct Case {
    int32_t w, h, w2, h2, expected;
  };
  // The border network needs 7 columns: W = 1 and W = 3 pass the size check
  // and are then refused with -1000.
  const Case cases[] = {
      {120, 25, 168, 43, 0},      {120, 25, 168, 42, -1003},   {120, 25, 167, 43, -1003},
      {120, 25, 169, 44, -1003},  {1, 25, 1, 43, -1000},       {1, 25, 2, 43, -1003},
      {3, 25, 4, 43, -1000},      {3, 25, 3, 43, -1003},       {0, 25, 0, 43, -1000},
      {0, 25, 1, 43, -1003},      {120, 0, 168, 8, -1000},     {120, -6, 168, 0, -1000},
      {INT32_MAX, 25, 1, 43, -1003}, {120, INT32_MAX, 168, 1, -1003},
  };
  std::mt19937 rng(2);
  const Flat f = idtest::random_image(rng, 120, 25);
  Bytes out(168 * 43);
  // Sizes follow the rounding in BorderNetworkRefusalsLeaveTheOutput: 120 x 25 must ask for 168 x
  // 43, and W = 1 or 3 ask for 1 or 4 columns. Any other request, including the INT32_MAX sides,
  // gives -1003.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " -> " << c.w2 << " x " << c.h2);
    EXPECT_EQ(IDgenerate_SuperResolution(f.data(), out.data(), c.w, c.h, c.w2, c.h2, kSuperResolution),
              c.expected);
    // A wrong size wins over a null output.
    if (c.expected == -1003) {
      EXPECT_EQ(IDgenerate_SuperResolution(f.data(), nullptr, c.w, c.h, c.w2, c.h2, kSuperResolution), -1003);
    }
  }
}

TEST(ImageGenerators, TracesAtLevelThree) {
  std::mt19937 rng(3);
  const Flat f = idtest::random_image(rng, 120, 25);
  Bytes out(168 * 43);
  struct Case {
    const char* function;
    std::function<int32_t(unsigned char*)> run;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"IDgenerate_WettoNormal", [&](unsigned char* o) { return IDgenerate_WettoNormal(f.data(), o, 120, 25, kWetToNormal); },
       {"996100==>", "9961FF==>"}},
      {"IDgenerate_HeavytoLight", [&](unsigned char* o) { return IDgenerate_HeavytoLight(f.data(), o, 120, 25, kHeavyToLight); },
       {"997101==>120 25", "9971ff==>"}},
      {"IDgenerate_SuperResolution",
       [&](unsigned char* o) { return IDgenerate_SuperResolution(f.data(), o, 120, 25, 168, 43, kSuperResolution); },
       {"996701==>", "9967FF==>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    {
      g3test::LogCapture capture;
      // Set after the capture starts. Each case ends back at level 4, so later tests log nothing.
      g_log_level = 3;
      EXPECT_EQ(c.run(out.data()), 0);
      // A successful run logs exactly one opening and one closing message.
      EXPECT_EQ(traces(capture, c.function), c.expected);
    }
    {
      // A failure writes no closing trace.
      g3test::LogCapture capture;
      g_log_level = 3;
      EXPECT_EQ(c.run(nullptr), -1001);
      EXPECT_EQ(traces(capture, c.function), std::vector<std::string>{c.expected[0]});
    }
    // The default level drops the traces.
    g3test::LogCapture quiet;
    g_log_level = 4;
    c.run(out.data());
    EXPECT_TRUE(quiet.lines().empty());
  }
}

TEST(ImageGenerators, SuperResolutionOfTheTiledCanvas) {
  // The shipped border table repeats the three rows nearest each edge
  // outward; with the identity network the output is the enlarged canvas.
  std::mt19937 rng(4);
  const Flat f = idtest::random_image(rng, 120, 25);
  Flat canvas(120, 31);
  for (int y = 0; y < 31; ++y) {
    // Pads three rows at each edge, giving 31 rows: y 0..2 copy rows 0..2, y 3..27 copy rows
    // 0..24, and y 28..30 copy rows 22..24 (y = 28 gives 22).
    const int source = y < 3 ? y : y < 28 ? y - 3 : y - 6;
    std::memcpy(&canvas.at(0, y), f.data() + source * 120, 120);
  }
  const std::unique_ptr<unsigned char*, idtest::RowImage::Free> expected(
      resample_image(canvas.data(), 120, 31, 168, 43));
  ASSERT_NE(expected.get(), nullptr);
  Bytes out(168 * 43);
  ASSERT_EQ(IDgenerate_SuperResolution(f.data(), out.data(), 120, 25, 168, 43, kSuperResolution), 0);
  // Reads 168 x 43 bytes from the first row pointer, so this comparison relies on the resampled
  // rows lying one after another.
  EXPECT_EQ(out, Bytes(expected.get()[0], expected.get()[0] + out.size()));
}

TEST(ImageGenerators, BorderNetworkRefusalsLeaveTheOutput) {
  struct Case {
    int32_t w, h, expected;
  };
  // 407 columns still fit the border work area; 408 do not. 6 rows are
  // fewer than the 7 the network reads.
  const Case cases[] = {{408, 25, -1000}, {2000, 10, -1000}, {120, 6, -1000}, {407, 25, 0}, {120, 7, 0}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    const Flat f = idtest::random_image(rng, c.w, c.h);
    // W2 = round(1.4 W) and H2 = round(1.4 (H + 6)) in 1/1024 fixed point: H = 25 gives (7168 x 31
    // / 5 + 512) >> 10 = 44953 >> 10 = 43.
    const int32_t w2 = static_cast<int32_t>((7168LL * c.w / 5 + 512) >> 10);
    const int32_t h2 = static_cast<int32_t>((7168LL * (c.h + 6) / 5 + 512) >> 10);
    // Exactly W2 x H2 bytes: ASan catches any write beyond them.
    std::vector<unsigned char> out(static_cast<size_t>(w2) * h2, 9);
    // Checks that a refused call frees whatever it allocated.
    g3test::LeakCheck leaks;
    EXPECT_EQ(IDgenerate_SuperResolution(f.data(), out.data(), c.w, c.h, w2, h2, kSuperResolution), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(out, Bytes(out.size(), 9));
    }
  }
}

TEST(ImageGenerators, MissingMemoryGivesMinusOneThousandOne) {
  std::mt19937 rng(6);
  const Flat f = idtest::random_image(rng, 120, 25);
  Bytes out(168 * 43);
  int32_t result = 0;
  // Every allocation failure point, including later ones, must end in -1001, not a crash or a
  // partial success.
  g3test::for_each_alloc_failure(
      [&] { result = IDgenerate_SuperResolution(f.data(), out.data(), 120, 25, 168, 43, kSuperResolution); },
      [&](uint64_t) { EXPECT_EQ(result, -1001); });
  for (Generator g : {IDgenerate_WettoNormal, IDgenerate_HeavytoLight})
    g3test::for_each_alloc_failure([&] { result = g(f.data(), out.data(), 120, 25, kWetToNormal); },
                                   [&](uint64_t) { EXPECT_EQ(result, -1001); });
}

}  // namespace
