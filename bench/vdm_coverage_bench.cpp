// Cost per map of each method of the VDM coverage check on a 120 x 25 map,
// textured on its left half.
//   build/<dir>/bench/vdm_coverage_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "g3_algorithm.h"
#include "g3_sys/plat_log_linux.h"

namespace {

constexpr int kW = 120, kH = 25;

// Samples 0..63: ridge-like stripes of period 5 on the left half, a flat
// background on the right.
std::vector<unsigned char> half_textured_map() {
  std::vector<unsigned char> map(kW * kH, 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW / 2; ++x)
      map[y * kW + x] = static_cast<unsigned char>(32 + 24 * std::cos((x * 0.8 + y * 0.6) * 1.2566));
  return map;
}

void BM_VdmCoverage(benchmark::State& state) {
  g_log_level = 7;  // no traces
  const int32_t method = static_cast<int32_t>(state.range(0));
  const std::vector<unsigned char> map = half_textured_map();
  std::vector<unsigned char> mask(map.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(algo_check_vdm_coverage(map.data(), kW, kH, mask.data(), method));
}
BENCHMARK(BM_VdmCoverage)->DenseRange(1, 9)->ArgName("method")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
