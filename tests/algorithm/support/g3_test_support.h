// Seams of the algorithm's runtime for tests: captured log lines, injected
// allocation failures and a leak check over the algorithm's own allocator.
#pragma once

#include "g3_sys/KernelSysLib.h"
#include "g3_sys/plat_log_linux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace g3test {

struct LogLine {
  uint32_t level;
  std::string tag;
  std::string text;
};

// Captures every line output_log lets through while it lives, and restores
// the log level it found.
class LogCapture {
 public:
  LogCapture() : saved_level_(g_log_level) { output_log_set_hook(&LogCapture::record, this); }
  ~LogCapture() {
    output_log_set_hook(nullptr, nullptr);
    g_log_level = saved_level_;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogLine>& lines() const { return lines_; }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.text);
    return out;
  }
  void clear() { lines_.clear(); }

 private:
  static void record(uint32_t level, const char* tag, const char* line, void* self) {
    static_cast<LogCapture*>(self)->lines_.push_back({level, tag, line});
  }
  uint32_t saved_level_;
  std::vector<LogLine> lines_;
};

// Fails the test when blocks of the algorithm's allocator outlive the scope.
class LeakCheck {
 public:
  LeakCheck() : live_(KSGetAllocStats().live_blocks) {}
  ~LeakCheck() {
    KSFailAllocAfter(0);
    EXPECT_EQ(KSGetAllocStats().live_blocks, live_) << "algorithm blocks leaked";
  }

 private:
  uint64_t live_;
};

// Counts the allocations `run` makes, then reruns it once per allocation with
// that allocation failing, handing `check` the index of the failed one.
template <typename Run, typename Check>
void for_each_alloc_failure(Run run, Check check) {
  const uint64_t before = KSGetAllocStats().allocations;
  run();
  const uint64_t count = KSGetAllocStats().allocations - before;
  ASSERT_GT(count, 0u) << "the routine allocates nothing";
  for (uint64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " fails");
    LeakCheck leaks;
    KSFailAllocAfter(n);
    run();
    KSFailAllocAfter(0);
    check(n);
  }
}

// Seeded random values in [lo, hi].
template <typename T>
std::vector<T> random_values(std::mt19937& rng, size_t count, int64_t lo, int64_t hi) {
  std::uniform_int_distribution<int64_t> dist(lo, hi);
  std::vector<T> values(count);
  for (auto& v : values) v = static_cast<T>(dist(rng));
  return values;
}

}  // namespace g3test
