// Cost per image of the detection library's entries at the sensors' sizes.
//   build/<dir>/bench/image_detect_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "ImageDetectLib.h"

namespace {

struct Size {
  int w, h;
};
constexpr Size kSensorSizes[] = {{120, 25}, {108, 21}, {132, 32}, {160, 40}, {64, 80}, {256, 256}};

struct ImageFree {
  void operator()(unsigned char** image) const { IDFree2DImage(image); }
};
using Image = std::unique_ptr<unsigned char*, ImageFree>;

// Ridge-like stripes of period 8 at 30 degrees.
Image ridges(int w, int h) {
  Image image(IDAllocByteImage(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.get()[y][x] = static_cast<unsigned char>(128 + 100 * std::cos((x * 0.5 + y * 0.866) * 0.785398));
  return image;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const Size& s : kSensorSizes) b->Args({s.w, s.h});
}

void BM_BlockDeviationCoverage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image image = ridges(w, h), mask(IDAllocByteImage(w, h));
  for (auto _ : state)
    benchmark::DoNotOptimize(IDcount_percentage_bsd_opt2(image.get(), w, h, mask.get(), 0, 128, 1));
}
BENCHMARK(BM_BlockDeviationCoverage)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_BlackGroupCountAllDark(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image image(IDAllocByteImage(w, h));
  int small = 0, largest = 0;
  for (auto _ : state) benchmark::DoNotOptimize(IDFindBlackGroupCount(image.get(), w, h, &small, &largest));
}
BENCHMARK(BM_BlackGroupCountAllDark)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_CornersAndRidges(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image image = ridges(w, h);
  for (auto _ : state) {
    benchmark::DoNotOptimize(IDCheckImageCorner(image.get(), w, h, 100));
    benchmark::DoNotOptimize(IDCheckRowRidge(image.get()[0], w, h, h / 2, 5, 40));
    benchmark::DoNotOptimize(IDCheckColumnRidge(image.get()[0], w, h, w / 2, 5, 40));
  }
}
BENCHMARK(BM_CornersAndRidges)->Apply(sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
