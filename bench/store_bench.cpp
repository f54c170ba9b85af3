// The host finger store on a directory tree of the build machine's disk: a
// scan of every record of every user (namedIndexes, what an enrolment's
// index choice and the template sweep read), reported per record read.
//
//   bench/store_bench [--benchmark_filter=...]
//
// Arguments: users, records per user. The tree is made once per shape under
// TMPDIR (or /tmp) and removed at the end; the page cache is warm after the
// first iteration, so the figures are the store's own cost per record
// (opening, listing, reading, closing) rather than the disk's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "COSCommon.h"
#include "fingerStorage.h"

namespace {

namespace fs = std::filesystem;

uint32_t everyRecord(const _ko_store_data*, const void*) { return COS_OK; }

// The store roots made, by shape; removed at exit.
class Trees {
 public:
  ~Trees() {
    std::error_code ec;
    for (const auto& [shape, top] : m_tops) fs::remove_all(top, ec);
  }
  // A store of `users` users with `records` index records each; empty on
  // failure.
  std::string root(int users, int records) {
    const auto shape = std::make_pair(users, records);
    auto it = m_tops.find(shape);
    if (it != m_tops.end()) return it->second + "/storage/";
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ko-store-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "";
    m_tops[shape] = pattern;
    fingerStorage store(pattern + "/storage/");
    _COSAPI_DevInfo info{};
    std::memset(info.serialNumber, 0x5A, sizeof info.serialNumber);
    for (int u = 0; u < users; ++u) {
      const std::string user = "user" + std::to_string(u);
      for (int r = 0; r < records; ++r) {
        _COSAPI_FPRecord ref{};
        ref.kind = COSAPI_FP_INDEX;
        ref.value = static_cast<uint64_t>(u * records + r);
        _ko_store_data record;
        if (fingerStorage::fpRecord2StoreData(&info, "finger", &ref, &record) != COS_OK ||
            store.storeFinger(user.c_str(), &record) != COS_OK)
          return "";
      }
    }
    return pattern + "/storage/";
  }

 private:
  std::map<std::pair<int, int>, std::string> m_tops;
};

Trees& trees() {
  static Trees t;
  return t;
}

void BM_ScanEveryRecord(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  const int records = static_cast<int>(state.range(1));
  const std::string root = trees().root(users, records);
  if (root.empty()) {
    state.SkipWithError("the store could not be made");
    return;
  }
  fingerStorage store(root);
  std::vector<uint64_t> indexes;
  for (auto _ : state) {
    if (store.namedIndexes(everyRecord, nullptr, &indexes) != COS_OK ||
        indexes.size() != static_cast<size_t>(users * records)) {
      state.SkipWithError("the scan failed");
      return;
    }
  }
  // Microseconds per record read: the inverse of a rate of records per
  // microsecond.
  state.counters["us_per_record"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * users * records * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ScanEveryRecord)
    ->Args({1000, 1})
    ->Args({1000, 3})
    ->Args({100, 30})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
