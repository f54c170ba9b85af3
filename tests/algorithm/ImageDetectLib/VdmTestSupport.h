// Helpers of the VDM coverage tests: generated VDM maps and captured log
// records split into their fields.
#pragma once

#include "IdTestImages.h"
#include "g3_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vdmtest {

using idtest::Flat;

constexpr int kW = 120, kH = 25;

// A VDM map (samples 0..63): the generated print at a quarter of its grey
// levels on the columns [0, textured_columns), elsewhere the empty sensor as
// the print generator draws it (grey 235, sample 58) or another flat
// background, with optional noise of +-noise samples.
inline Flat print_map(int w, int h, int textured_columns, uint64_t seed, int background = 58,
                      int noise = 0) {
  const Flat print = idtest::generated_print(w, h, seed);
  Flat f(w, h, background);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  std::uniform_int_distribution<int> jitter(-noise, noise);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f.at(x, y) = static_cast<unsigned char>(
          x < textured_columns ? print.at(x, y) >> 2 : std::clamp(background + jitter(rng), 0, 63));
  return f;
}

// A captured log record split into its fields.
struct Record {
  uint32_t level;
  std::string source, function, message;
};

inline std::vector<Record> records(const g3test::LogCapture& capture) {
  std::vector<Record> out;
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.tag, "DUD-ADIRIZO");
    std::string t = line.text;
    if (t.rfind("ERROR !! ", 0) == 0) t.erase(0, 9);
    Record r{line.level, "", "", ""};
    const size_t source_end = t.find("] [");
    const size_t function_end = t.find(':', source_end);
    const size_t message = t.find("] ", function_end);
    if (t.front() != '[' || source_end == std::string::npos || function_end == std::string::npos ||
        message == std::string::npos || t.size() < message + 4) {
      ADD_FAILURE() << "not a log record: " << line.text;
      continue;
    }
    r.source = t.substr(1, source_end - 1);
    r.function = t.substr(source_end + 3, function_end - source_end - 3);
    r.message = t.substr(message + 2, t.size() - message - 4);  // less " \n"
    out.push_back(r);
  }
  return out;
}

// The messages of the records, each checked for its source and function.
inline std::vector<std::string> messages(const g3test::LogCapture& capture,
                                         const std::string& source, const std::string& function) {
  std::vector<std::string> out;
  for (const Record& r : records(capture)) {
    EXPECT_EQ(r.source, source) << r.message;
    EXPECT_EQ(r.function, function) << r.message;
    out.push_back(r.message);
  }
  return out;
}

}  // namespace vdmtest
