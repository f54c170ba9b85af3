// Cost of the fingerprint algorithm's main operations on synthetic prints,
// single-threaded, with the peak of the algorithm's own allocations per
// operation (counter peak_bytes):
//   build/<dir>/bench/algo_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true
// The p95 aggregate is reported next to Google Benchmark's mean, median and
// standard deviation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "G3Matcher/kernel/g3_match.h"
#include "algo_prints.h"
#include "g3_extract/g3_extract.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_sys/KernelSysLib.h"
#include "g3_sys/plat_log_linux.h"

namespace {

using namespace algoprints;

void quiet(uint32_t, const char*, const char*, void*) {}

// Impression `index` of the simulated finger seeded by `finger`, at the algorithm's image size for
// the sensor. The same seed with different indices gives different impressions of one finger, as
// the benchmarks below use (7001 with 0 and 1).
Bytes impression(uint64_t finger, const Sensor& s, uint64_t index) {
  const SimFingerprintImage print(finger);
  return print.impression(s.width, s.height, print.defaultImpression(index));
}

// Allocates a g3_option, fills it for the sensor type through g3api_set_opt and frees it when the
// wrapper goes out of scope.
struct Option {
  g3_option* o;
  explicit Option(uint32_t type) : o(g3_alloc_option()) { g3api_set_opt(type, o); }
  ~Option() { g3_free_option(o); }
};

// `pixels` must hold width * height bytes, since they are copied straight into the first row of a
// fresh image. The caller owns the returned features and frees them with g3_free_features; `out`
// stays null if g3_extract does not set it.
g3_features* extracted(const Bytes& pixels, const Sensor& s, const g3_option* o) {
  G3ByteImage image = G3AllocByteImage(s.width, s.height);
  std::memcpy(image[0], pixels.data(), pixels.size());
  g3_features* out = nullptr;
  g3_extract(image, s.width, s.height, &out, o);
  G3FreeImage(image);
  return out;
}

// Reads the peak recorded since KSResetAllocPeak, which each benchmark calls after its setup and
// before the timed loop.
void report_peak(benchmark::State& state) {
  state.counters["peak_bytes"] = static_cast<double>(KSGetAllocStats().peak_bytes);
}

// Takes the element at index min(n - 1, n * 95 / 100) of the sorted values. With 10 repetitions
// that is index 9, the largest; with 100 it is index 95. An empty input gives 0.
double p95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s.empty() ? 0.0 : s[std::min(s.size() - 1, s.size() * 95 / 100)];
}

// Argument 0 selects sensor type 19 (57 x 46) and argument 1 selects type 29 (120 x 25). Each
// iteration frees its features, so allocations do not pile up across iterations.
void BM_Extract(benchmark::State& state) {
  const Sensor& s = kSensors[state.range(0)];
  Option opt(s.type);
  const Bytes pixels = impression(7000, s, 0);
  KSResetAllocPeak();
  for (auto _ : state) g3_free_features(extracted(pixels, s, opt.o));
  report_peak(state);
  state.SetLabel(std::to_string(s.width) + "x" + std::to_string(s.height));
}
BENCHMARK(BM_Extract)->Arg(0)->Arg(1)->ComputeStatistics("p95", p95)->Unit(benchmark::kMicrosecond);

// One comparison of two impressions of one finger (the probe cloned afresh
// each time, since the matcher moves it).
void BM_Match(benchmark::State& state) {
  const Sensor& s = kSensors[state.range(0)];
  Option opt(s.type);
  g3_features* ref = extracted(impression(7001, s, 0), s, opt.o);
  g3_features* probe = extracted(impression(7001, s, 1), s, opt.o);
  KSResetAllocPeak();
  for (auto _ : state) {
    g3_features* p = g3_clone_features_plus(probe);
    int32_t score = 0;
    g3_match(ref, p, opt.o, nullptr, &score);
    // Keeps the score alive, so the match call cannot be optimised away.
    benchmark::DoNotOptimize(score);
    g3_free_features(p);
  }
  report_peak(state);
  state.SetLabel("keypoints " + std::to_string(ref->count) + "/" + std::to_string(probe->count));
  // Both feature sets live through the loop and the label, and are freed only afterwards.
  g3_free_features(ref);
  g3_free_features(probe);
}
BENCHMARK(BM_Match)->Arg(0)->Arg(1)->ComputeStatistics("p95", p95)->Unit(benchmark::kMicrosecond);

// The multi-view comparison of one probe with templates of 1 to 64 views.
void BM_MatchEnroll(benchmark::State& state) {
  const Sensor& s = kSensors[1];
  const auto views = static_cast<int32_t>(state.range(0));
  Option opt(s.type);
  // Uses the same weight table that Session loads with g3api_load_table.
  opt.o->match_predict_weights = WGT_IMAGE_MATCH_PREDICT;
  g3_enroll_features* templ = g3_alloc_enroll_feature(views);
  // Each of the `views` slots receives impressions 2, 3 and so on of finger 7002. The probe is
  // impression 1, so it never equals a template view.
  templ->count = views;
  for (int32_t j = 0; j < views; ++j)
    templ->features[j] = extracted(impression(7002, s, 2 + static_cast<uint64_t>(j)), s, opt.o);
  g3_features* probe = extracted(impression(7002, s, 1), s, opt.o);
  KSResetAllocPeak();
  for (auto _ : state) {
    int32_t score = 0;
    g3_match_enroll(templ, probe, nullptr, opt.o, &score);
    benchmark::DoNotOptimize(score);
  }
  report_peak(state);
  g3_free_features(probe);
  g3_free_enroll_feature(templ);
}
BENCHMARK(BM_MatchEnroll)->Arg(1)->Arg(16)->Arg(64)->ComputeStatistics("p95", p95)->Unit(benchmark::kMicrosecond);

// Entry points: one enrolment of 16 or 20 images, and one verification with
// unpacking, matching, learning and re-packing.
struct Session {
  // The algorithm is initialised for the sensor type before the prediction table is loaded; the
  // destructor uninitialises it.
  explicit Session(uint32_t type) {
    const uint8_t decision[G3_DECISION_DATA_SIZE] = {};
    algorithm_initialization_by_sensor(decision, sizeof decision, type, 0);
    g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT, WGT_IMAGE_MATCH_PREDICT);
  }
  ~Session() {
    uint8_t decision[G3_DECISION_DATA_SIZE];
    algorithm_uninitialization(decision, sizeof decision);
  }
};

// Makes three times the sensor's image count: 48 for type 19 and 60 for type 29. enrol_from stops
// at completion, so the extra images cover rejected or redundant touches.
std::vector<Bytes> enrolment_images(const Sensor& s, uint64_t finger) {
  std::vector<Bytes> images;
  for (uint64_t i = 0; i < 3 * static_cast<uint64_t>(s.images); ++i)
    images.push_back(impression(finger, s, i));
  return images;
}

void BM_Enrol(benchmark::State& state) {
  const Sensor& s = kSensors[state.range(0)];
  Session session(s.type);
  const auto images = enrolment_images(s, 7003);
  KSResetAllocPeak();
  // Each iteration runs a whole new enrolment from the same images, which were generated outside
  // the timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(enrol_from(s, images).templ);
  report_peak(state);
  state.SetLabel(std::to_string(s.images) + " images");
}
BENCHMARK(BM_Enrol)->Arg(0)->Arg(1)->ComputeStatistics("p95", p95)->Unit(benchmark::kMillisecond);

void BM_Verify(benchmark::State& state) {
  const Sensor& s = kSensors[state.range(0)];
  Session session(s.type);
  const Bytes templ = enrol_from(s, enrolment_images(s, 7004)).templ;
  // Impression 1000 lies beyond every enrolment index, which reach at most 59.
  const Bytes probe = probe_of(impression(7004, s, 1000), s);
  KSResetAllocPeak();
  for (auto _ : state) {
    // Learning can replace `t` with an updated template. Copying it first means every iteration
    // verifies against the same enrolled template; the copy is timed too.
    Bytes t = templ;
    benchmark::DoNotOptimize(verify_one(t, probe, 1).rc);
  }
  report_peak(state);
}
BENCHMARK(BM_Verify)->Arg(0)->Arg(1)->ComputeStatistics("p95", p95)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Every log message from the algorithm goes to the empty hook, keeping it out of the benchmark
  // output.
  output_log_set_hook(&quiet, nullptr);
  benchmark::Initialize(&argc, argv);
  // Any flag the library did not recognise ends the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
