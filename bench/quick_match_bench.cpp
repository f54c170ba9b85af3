// Cost of the quick matcher on one swipe-sized frame: extraction under each
// pre-filter, and matching two full keypoint sets.
//   build/<dir>/bench/quick_match_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "qm_lib/qm_lib.h"

namespace {

// Ridge-like stripes of period 6 whose direction turns across the frame.
std::vector<unsigned char> ridges(int w, int h, double phase) {
  std::vector<unsigned char> image(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The angle grows by 0.01 radian for each step of x + y, so the stripe direction turns from
      // 0.4 radian at the top-left corner to about 1.83 radians at the bottom-right of a 120 x 25
      // frame; the factor 1.047 is 2π/6, which gives the period of 6.
      const double angle = 0.4 + 0.01 * (x + y);
      image[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(
          128 + 90 * std::cos(((x + phase) * std::cos(angle) + y * std::sin(angle)) * 1.047));
    }
  return image;
}

void BM_Extract(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  qm_option* option = qm_alloc_option();
  option->qm_prefilter = static_cast<uint32_t>(state.range(2));
  option->qm_quality_measure = 1;
  option->qm_hog_measure = 1;
  const std::vector<unsigned char> frame = ridges(w, h, 0);
  qm_features features{};
  for (auto _ : state) {
    // The frame is copied on every iteration so each call starts from the same pixels even if
    // qm_extract writes into its buffer. The copy's cost is part of the measured time.
    std::vector<unsigned char> copy = frame;
    benchmark::DoNotOptimize(qm_extract(copy.data(), w, h, &features, option));
  }
  // Reports the keypoint count of the last extraction, since features is refilled on every pass.
  state.counters["keypoints"] = features.count;
  qm_free_option(option);
}
// Arguments are width, height and pre-filter: a 120 x 25 swipe frame without and with the
// pre-filter, then a 96 x 96 frame with it.
BENCHMARK(BM_Extract)->Args({120, 25, 0})->Args({120, 25, 1})->Args({96, 96, 1});

void BM_Match(benchmark::State& state) {
  qm_option* option = qm_alloc_option();
  option->qm_prefilter = 1;
  // b is the same pattern shifted by phase 3 along x, half a stripe period, so the two sets are
  // related but not identical.
  std::vector<unsigned char> a = ridges(160, 160, 0), b = ridges(160, 160, 3);
  qm_features fa{}, fb{};
  qm_extract(a.data(), 160, 160, &fa, option);
  qm_extract(b.data(), 160, 160, &fb, option);
  qm_match_detail detail{};
  // Only matching is timed; both sets are extracted once before the loop.
  for (auto _ : state) benchmark::DoNotOptimize(qm_match(&fa, &fb, &detail, nullptr));
  state.counters["keypoints"] = fa.count;
  qm_free_option(option);
}
BENCHMARK(BM_Match);

}  // namespace

BENCHMARK_MAIN();
