// Cost per image of image-type classification and of empty and coverage
// detection at the sensors' sizes. The networks run on zero tables: their
// cost does not depend on the weight values.
//   build/<dir>/bench/image_type_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ImageDetectLib/ImageTypeDetect.h"
#include "g3_sys/plat_log_linux.h"

namespace {

// Ridge-like stripes of period 8 at 30 degrees.
std::vector<unsigned char> ridges(int w, int h) {
  // One flat row-major buffer: pixel (x, y) sits at y * w + x.
  std::vector<unsigned char> image(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image[static_cast<size_t>(y) * w + x] =
          static_cast<unsigned char>(128 + 100 * std::cos((x * 0.5 + y * 0.866) * 0.785398));
  return image;
}

// The entries log their start and finish; keep the sink quiet.
void quiet() { g_log_level = 7; }

// The returned input points into image's storage, so the vector must outlive every use of it. The
// four zero fields are then left to IDImageType_sensordefault.
IDImageTypeInput record(const std::vector<unsigned char>& image, int w, int h, const int32_t* water) {
  IDImageTypeInput in{image.data(), w, h, 0, 0, 0, 0, water};
  IDImageType_sensordefault(&in, 21);
  return in;
}

void type_sizes(benchmark::internal::Benchmark* b) {
  // Classification runs at three sizes only; the other benchmarks use sensor_sizes.
  for (auto [w, h] : {std::pair{108, 20}, std::pair{120, 25}, std::pair{132, 32}}) b->Args({w, h});
}

void sensor_sizes(benchmark::internal::Benchmark* b) {
  // The sensor sizes without the 256 x 256 case of the detection benchmarks.
  for (auto [w, h] : {std::pair{120, 25}, std::pair{108, 21}, std::pair{132, 32}, std::pair{160, 40},
                      std::pair{64, 80}})
    b->Args({w, h});
}

void BM_ImageType(benchmark::State& state) {
  quiet();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  // ID_WATER_617_WORDS zero words, matching the zero tables the file relies on.
  const std::vector<int32_t> water(ID_WATER_617_WORDS, 0);
  const auto image = ridges(w, h);
  IDImageTypeResult result{};
  int32_t type = 0;
  // record is built inside the loop, so filling the input and the sensor-default call are timed
  // with each classification.
  for (auto _ : state) benchmark::DoNotOptimize(IDImageType(&result, &type, record(image, w, h, water.data())));
}
BENCHMARK(BM_ImageType)->Apply(type_sizes)->Unit(benchmark::kMicrosecond);

void BM_EmptyDetection(benchmark::State& state) {
  quiet();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto image = ridges(w, h);
  int32_t score = 0, cls = 0;
  // No water table is passed to empty detection.
  for (auto _ : state) benchmark::DoNotOptimize(IDEmptyDetection(&score, &cls, record(image, w, h, nullptr)));
}
BENCHMARK(BM_EmptyDetection)->Apply(sensor_sizes)->Unit(benchmark::kMicrosecond);

void BM_CoveragePercentage(benchmark::State& state) {
  quiet();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto image = ridges(w, h);
  for (auto _ : state) {
    // Both outputs start at zero in every iteration, so no call sees a value left by the previous
    // one.
    int32_t percentage = 0, verdict = 0;
    benchmark::DoNotOptimize(IDCoveragePercentage(nullptr, &percentage, &verdict, record(image, w, h, nullptr)));
  }
}
BENCHMARK(BM_CoveragePercentage)->Apply(sensor_sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
