// Cost per image of the detection library's entries at the sensors' sizes.
//   build/<dir>/bench/image_detect_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ImageDetectLib.h"
#include "g3_algorithm.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_table/g3_weights.h"

namespace {

// Width and height of one sensor image in pixels.
struct Size {
  int w, h;
};
// Each benchmark that applies sizes runs once per entry, so six runs each, from 108 x 21 pixels up
// to 256 x 256.
constexpr Size kSensorSizes[] = {{120, 25}, {108, 21}, {132, 32}, {160, 40}, {64, 80}, {256, 256}};

// Deleter that lets std::unique_ptr hand images from IDAllocByteImage back to IDFree2DImage when a
// benchmark function returns.
struct ImageFree {
  void operator()(unsigned char** image) const { IDFree2DImage(image); }
};
using Image = std::unique_ptr<unsigned char*, ImageFree>;

// Ridge-like stripes of period 8 at 30 degrees.
Image ridges(int w, int h) {
  // The argument 0.785398 is pi / 4, and (0.5, 0.866) is a unit vector, so the phase advances by 2
  // pi every 8 pixels along that direction. At (0, 0) the pixel is 128 + 100 = 228; at (8, 0) the
  // phase is pi and the pixel is 28. Values stay within 28..228, so the cast never wraps.
  Image image(IDAllocByteImage(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.get()[y][x] = static_cast<unsigned char>(128 + 100 * std::cos((x * 0.5 + y * 0.866) * 0.785398));
  // The benchmarks below also pass image.get()[0] with w and h as one w * h buffer, copying and
  // clearing it with w * h bytes.
  return image;
}

// range(0) is the width and range(1) the height in every benchmark that applies this.
void sizes(benchmark::internal::Benchmark* b) {
  for (const Size& s : kSensorSizes) b->Args({s.w, s.h});
}

void BM_BlockDeviationCoverage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image image = ridges(w, h), mask(IDAllocByteImage(w, h));
  // DoNotOptimize keeps each result alive, so the compiler cannot drop a call whose value goes
  // unused.
  for (auto _ : state)
    benchmark::DoNotOptimize(IDcount_percentage_bsd_opt2(image.get(), w, h, mask.get(), 0, 128, 1));
}
BENCHMARK(BM_BlockDeviationCoverage)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_BlackGroupCountAllDark(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  // The image is used as allocated; no ridges are drawn into it.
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
    // The row entry gets the first row's pointer with the full size. At 120 x 25 it checks row 12,
    // and the column check below checks column 60.
    benchmark::DoNotOptimize(IDCheckRowRidge(image.get()[0], w, h, h / 2, 5, 40));
    benchmark::DoNotOptimize(IDCheckColumnRidge(image.get()[0], w, h, w / 2, 5, 40));
  }
}
BENCHMARK(BM_CornersAndRidges)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// Radius 1, 4 and 64 on 256 x 256: the cost per pixel must not grow with r.
void BM_SmoothImage(benchmark::State& state) {
  // r is 1, 4 or 64. The image is always 256 x 256, so these runs compare only the radius.
  const int r = static_cast<int>(state.range(0));
  Image image = ridges(256, 256);
  for (auto _ : state) IDSmoothImage(256, 256, image.get(), r);
  // Reporting 65536 pixels per iteration lets the framework print a rate, so runs with different r
  // compare per pixel.
  state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_SmoothImage)->Arg(1)->Arg(4)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_NormalizeImage(benchmark::State& state) {
  const int r = static_cast<int>(state.range(0));
  Image image = ridges(256, 256), mean = ridges(256, 256);
  // The mean image is smoothed once, before timing, with radius 4, so only IDNormalizeImage is
  // timed.
  IDSmoothImage(256, 256, mean.get(), 4);
  for (auto _ : state) IDNormalizeImage(256, 256, image.get(), mean.get(), r);
  state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_NormalizeImage)->Arg(1)->Arg(4)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_NormalizeBuffer(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image image = ridges(w, h);
  for (auto _ : state) _Normalize_image(image.get()[0], w, h);
}
BENCHMARK(BM_NormalizeBuffer)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_PercentileStretch(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image image = ridges(w, h), out(IDAllocByteImage(w, h));
  // Input and output are separate images, so every iteration reads the same ridge pixels.
  for (auto _ : state) IPmax_min_normalize8(out.get()[0], image.get()[0], w, h, 5);
}
BENCHMARK(BM_PercentileStretch)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_MinimumImage12(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image image = ridges(w, h), out(IDAllocByteImage(w, h));
  for (auto _ : state) benchmark::DoNotOptimize(IDMinimumImage(out.get(), image.get(), w, h, 12));
}
BENCHMARK(BM_MinimumImage12)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// 1 % of the pixels marked bad on ridges.
void BM_BadPointFix(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image clean = ridges(w, h), image(IDAllocByteImage(w, h)), map(IDAllocByteImage(w, h));
  for (auto _ : state) {
    // Refilling the image and the bad-pixel map is left out of the timing, so every timed call
    // starts from the same pixels and the same marks.
    state.PauseTiming();
    std::memcpy(image.get()[0], clean.get()[0], static_cast<size_t>(w) * h);
    std::memset(map.get()[0], 0, static_cast<size_t>(w) * h);
    // One mark per 100 pixels at (i * 37) mod (w * h). Each sensor area is coprime to 37, so the
    // marks never collide. At 120 x 25 = 3000 pixels there are 30 marks, at 0, 700, 1400 and so
    // on.
    for (int i = 0; i < w * h; i += 100) map.get()[0][(i * 37) % (w * h)] = 1;
    state.ResumeTiming();
    benchmark::DoNotOptimize(IPbadpointfix(image.get()[0], w, h, map.get()[0], 3));
  }
}
BENCHMARK(BM_BadPointFix)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_FingerprintLiteCore(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image clean = ridges(w, h), image(IDAllocByteImage(w, h));
  int32_t corners = 0, windows = 0;
  for (auto _ : state) {
    // Unlike BM_BadPointFix, this copy runs while the timer is on, so its cost is part of each
    // iteration.
    std::memcpy(image.get()[0], clean.get()[0], static_cast<size_t>(w) * h);
    benchmark::DoNotOptimize(IPis_fp_image_lite_core(image.get()[0], w, h, &corners, &windows, 0));
  }
}
BENCHMARK(BM_FingerprintLiteCore)->Args({160, 160})->Args({256, 256})->Unit(benchmark::kMicrosecond);

// Radius 1 and 8 on 256 x 256: the cost per pixel must not grow with r.
void BM_OrientImage(benchmark::State& state) {
  const int r = static_cast<int>(state.range(0));
  Image image = ridges(256, 256), orientation(IDAllocByteImage(256, 256));
  // The coherence image holds int32_t rows, so it needs its own deleter. ImageFree only takes
  // unsigned char**.
  std::unique_ptr<int32_t*, void (*)(int32_t**)> coherence(IDAllocIntImage(256, 256),
                                                           [](int32_t** p) { IDFree2DImage(p); });
  for (auto _ : state) IDComputeOrientImage(256, 256, image.get(), orientation.get(), coherence.get(), r, 10);
  state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_OrientImage)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_OrientSmoothImage(benchmark::State& state) {
  Image image = ridges(256, 256), orientation(IDAllocByteImage(256, 256));
  // The orientation is computed once, with radius 4 and no coherence output. The loop then times
  // only the smoothing along it.
  IDComputeOrientImage(256, 256, image.get(), orientation.get(), nullptr, 4, 10);
  for (auto _ : state) IDOrientSmoothImage(256, 256, image.get(), orientation.get());
  state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_OrientSmoothImage)->Unit(benchmark::kMicrosecond);

// 160 x 96 to 57 x 46 (range 0, 1) and back (range 2, 3).
void BM_AreaResample(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int w2 = static_cast<int>(state.range(2)), h2 = static_cast<int>(state.range(3));
  Image image = ridges(w, h);
  // Each result buffer is freed in the same iteration, so memory stays flat and the allocation is
  // part of the timed cost.
  for (auto _ : state) KSFree(IPresample(image.get()[0], w, h, w2, h2));
}
BENCHMARK(BM_AreaResample)->Args({160, 96, 57, 46})->Args({57, 46, 160, 96})->Unit(benchmark::kMicrosecond);

void BM_FingerBlockDetect(benchmark::State& state) {
  Image image = ridges(160, 96);
  // Output record on the stack, sized by the library's ID_FINGER_RECORD_SIZE.
  unsigned char record[ID_FINGER_RECORD_SIZE];
  for (auto _ : state) benchmark::DoNotOptimize(IPvgg_finger_detect(nullptr, image.get()[0], 160, 96, record));
}
BENCHMARK(BM_FingerBlockDetect)->Unit(benchmark::kMicrosecond);

void BM_ImageQuality(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image image = ridges(w, h);
  int32_t quality = 0;
  for (auto _ : state) benchmark::DoNotOptimize(IDapi_get_img_qty(image.get()[0], w, h, &quality));
}
BENCHMARK(BM_ImageQuality)->Args({132, 32})->Args({160, 40})->Unit(benchmark::kMicrosecond);

void BM_WetFingerDetect(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Image image = ridges(w, h);
  int32_t percentage = 0;
  for (auto _ : state) benchmark::DoNotOptimize(IDapi_wet_finger_detect(image.get()[0], w, h, &percentage));
}
BENCHMARK(BM_WetFingerDetect)->Args({108, 21})->Args({160, 40})->Unit(benchmark::kMicrosecond);

// Reconstruction with two background passes at 160 x 160 and 256 x 256.
void BM_ReconstructImage(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  Image image = ridges(side, side);
  // Freeing the returned buffer inside the loop keeps memory flat across iterations; 2 is the
  // number of background passes.
  for (auto _ : state) KSFree(IPreconstruct_image_int(image.get()[0], side, side, 2));
  state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_ReconstructImage)->Arg(160)->Arg(256)->Unit(benchmark::kMicrosecond);

// The background phase with 1 and 4 passes on 160 x 160.
void BM_BackgroundPhase(benchmark::State& state) {
  const int passes = static_cast<int>(state.range(0));
  Image clean = ridges(160, 160), image(IDAllocByteImage(160, 160));
  for (auto _ : state) {
    // The image is restored from clean before each timed pass, so every pass starts from the same
    // ridge image.
    state.PauseTiming();
    std::memcpy(image.get()[0], clean.get()[0], 160 * 160);
    state.ResumeTiming();
    phase_1_process_c(image.get()[0], 160, 160, passes);
  }
}
BENCHMARK(BM_BackgroundPhase)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The super-resolution chain on 120 x 25 (168 x 43 out) with the identity
// network table.
void BM_SuperResolution(benchmark::State& state) {
  Image image = ridges(120, 25);
  // The output buffer is sized for the 168 x 43 image whose dimensions are passed below, which is
  // 7224 bytes.
  std::vector<unsigned char> out(168 * 43);
  for (auto _ : state)
    benchmark::DoNotOptimize(IDgenerate_SuperResolution(image.get()[0], out.data(), 120, 25, 168, 43,
                                                        Mar22_srz_e200_SRZ_table));
}
BENCHMARK(BM_SuperResolution)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, which parses flags such as --benchmark_min_time and runs every registered
// benchmark.
BENCHMARK_MAIN();
