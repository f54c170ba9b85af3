// End-to-end figures of the service on a private system bus, driving the
// simulated module (answering at once) on an emulated USB bus: listfingers,
// a whole enrolment of 16 touches, a verification, a call while no device
// is connected, the service's resident memory when idle, and listfingers
// while a reset removes a store of 10,000 users' records. Needs root and
// mount namespaces, like the end-to-end tests; the service logs to a log
// daemon's socket, as on a real system.
//
// After the benchmarks a table splits each operation's median time:
//   exchanges    requests the module received (its request record)
//   in exchanges time inside device exchanges, from the first OUT transfer
//                of a request to the reap of its reply (simulator clock)
//   bus          one D-Bus round trip (org.freedesktop.DBus.Peer.Ping to the
//                service)
//   service      total - in exchanges - bus: the service's own time, waits
//                for a processor and the emulated bus's hand-over of each
//                transfer to the simulator included
//   service CPU  processor time of the service's threads during the
//                operation (/proc/PID/task/*/schedstat)
//
//   bench/e2e_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "E2eClient.h"
#include "E2eService.h"
#include "SimModuleConfig.h"

namespace {

constexpr const char* kName = "com.korvane.ko210";
constexpr uint64_t kWaitMs = 60000;
// The simulated module's product id and the device type that takes it.
constexpr uint32_t kModuleType = 56;
// A device type no simulated module answers to: the service finds no device.
constexpr uint32_t kAbsentType = 1;

int64_t monotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The lines a file gained since the last call.
class FileTail {
 public:
  explicit FileTail(std::string path) : m_path(std::move(path)) {}
  std::vector<std::string> newLines() {
    std::vector<std::string> lines;
    std::ifstream in(m_path);
    if (!in) return lines;
    in.seekg(m_offset);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      lines.push_back(line);
      m_offset = in.tellg();
    }
    return lines;
  }

 private:
  std::string m_path;
  std::streamoff m_offset = 0;
};

// One measured operation: total time, the module's requests and the time
// spent inside exchanges during it.
struct Sample {
  double totalMs = 0;
  double exchanges = 0;
  double exchangeMs = 0;
  double cpuMs = 0;
};

// Processor time of every thread of a process so far, nanoseconds.
int64_t cpuNs(pid_t pid) {
  int64_t total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    long long onCpu = 0;
    if (in >> onCpu) total += onCpu;
  }
  return total;
}

std::map<std::string, std::vector<Sample>>& samples() {
  static std::map<std::string, std::vector<Sample>> all;
  return all;
}

// A bus and a service with the simulated module; the service accepts the
// device type `acceptedType`. Stopped at exit.
class Env {
 public:
  static Env& withDevice() {
    static Env env(kModuleType);
    return env;
  }
  static Env& withoutDevice() {
    static Env env(kAbsentType);
    return env;
  }
  bool ready() const { return m_ready; }
  const std::string& why() const { return m_why; }
  kotest::E2eClient& client() { return *m_client; }
  kotest::E2eService& service() { return *m_service; }
  pid_t servicePid() { return static_cast<pid_t>(m_bus.ownerPid(kName)); }

  // The final signal `name` after index `from` (codes 2 and 3 of an enrolment
  // and 3 of a verification are progress and notices); -1 at the deadline.
  int finalCode(const char* name, size_t from) {
    bool enrolment = std::string(name) == "enrollStatusChanged";
    int code = -1;
    m_client->waitFor(
        [&] {
          const auto& all = m_client->signals();
          for (size_t i = from; i < all.size(); ++i) {
            if (all[i].name != name || all[i].code == 3 || (enrolment && all[i].code == 2)) continue;
            code = all[i].code;
            return true;
          }
          return false;
        },
        kWaitMs);
    return code;
  }

  // Sets the touch script and gives the simulator time to apply it (outside
  // the measured time).
  void touches(const std::string& script) {
    m_service->setTouches(script);
    usleep(100 * 1000);
  }

  // Marks the start of a measured operation.
  void begin() {
    m_history.newLines();
    m_exchanges.newLines();
    if (m_pid == 0) m_pid = servicePid();
    m_startCpuNs = cpuNs(m_pid);
    m_startUs = monotonicUs();
  }
  // Ends it and records a sample under `operation`.
  void end(const char* operation) {
    int64_t endUs = monotonicUs();
    Sample s;
    s.cpuMs = static_cast<double>(cpuNs(m_pid) - m_startCpuNs) / 1e6;
    s.totalMs = static_cast<double>(endUs - m_startUs) / 1000.0;
    s.exchanges = static_cast<double>(m_history.newLines().size());
    for (const std::string& line : m_exchanges.newLines()) {
      long long start = 0, stop = 0;
      if (std::sscanf(line.c_str(), "dev=%*u start_us=%lld end_us=%lld", &start, &stop) != 2) continue;
      // Only the part inside the measured window counts.
      start = std::max<long long>(start, m_startUs);
      stop = std::min<long long>(stop, endUs);
      if (stop > start) s.exchangeMs += static_cast<double>(stop - start) / 1000.0;
    }
    samples()[operation].push_back(s);
  }

  // Median round trip of org.freedesktop.DBus.Peer.Ping to the service, ms.
  double pingMs(int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      int64_t t0 = monotonicUs();
      GVariant* r = g_dbus_connection_call_sync(m_bus.connection(), kName, "/com/korvane/ko210",
                                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      if (r == nullptr) return -1;
      g_variant_unref(r);
      times.push_back(static_cast<double>(monotonicUs() - t0) / 1000.0);
    }
    return median(times);
  }

 private:
  explicit Env(uint32_t acceptedType) {
    m_why = kotest::harnessUnavailable();
    if (m_why.empty()) m_why = kotest::simulatorUnavailable();
    if (!m_why.empty()) return;
    if (!m_bus.start(KO_DBUS_POLICY_FILE, &m_why)) return;
    m_service = std::make_unique<kotest::E2eService>();
    m_history = FileTail(m_service->historyPath());
    m_exchanges = FileTail(m_service->exchangesPath());
    std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    m_service->writeDeviceConfig(kotest::deviceConfigJson({acceptedType}, key, key));
    if (!m_service->start(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, {"usb.pid = 0F09", "info.enroll_count = 16"}) ||
        !m_bus.waitForName(kName, 30000)) {
      m_why = "the service did not start";
      return;
    }
    m_client = std::make_unique<kotest::E2eClient>(m_bus.connection());
    if (acceptedType == kModuleType) {
      auto r = m_client->call("openDevice", g_variant_new("(i)", 0));
      if (!r->ok) {
        m_why = "openDevice: " + r->message;
        return;
      }
    }
    m_ready = true;
  }
  ~Env() {
    if (m_client && m_service && m_service->running()) {
      m_client->call("stopService", nullptr);
      int status = 0;
      m_service->waitExit(30000, &status);
    }
    m_client.reset();
  }

  std::string m_why;
  kotest::PrivateSystemBus m_bus;
  std::unique_ptr<kotest::E2eService> m_service;
  std::unique_ptr<kotest::E2eClient> m_client;
  FileTail m_history{""};
  FileTail m_exchanges{""};
  int64_t m_startUs = 0;
  int64_t m_startCpuNs = 0;
  pid_t m_pid = 0;
  bool m_ready = false;
};

// Skips the benchmark when the environment cannot run; else the environment.
Env* envOr(benchmark::State& state, Env& env) {
  if (env.ready()) return &env;
  state.SkipWithError(env.why().c_str());
  return nullptr;
}

// listfingers calls, each a sample of `operation`; `found` tells whether a
// device is expected to answer.
void listFingersCalls(benchmark::State& state, Env& environment, const char* operation, bool found) {
  Env* env = envOr(state, environment);
  if (env == nullptr) return;
  for (auto _ : state) {
    env->begin();
    bool ok = false;
    auto names = env->client().listFingers("bench-user", &ok);
    state.PauseTiming();
    env->end(operation);
    if (ok != found) state.SkipWithError(found ? "listfingers failed" : "listfingers found a device");
    benchmark::DoNotOptimize(names);
    state.ResumeTiming();
  }
}

void BM_ListFingersRoundTrip(benchmark::State& state) {
  listFingersCalls(state, Env::withDevice(), "listfingers", true);
}

void BM_Enrolment16Touches(benchmark::State& state) {
  Env* env = envOr(state, Env::withDevice());
  if (env == nullptr) return;
  for (auto _ : state) {
    state.PauseTiming();
    env->client().call("deleteAllFeatureByUserId", g_variant_new("(s)", "bench-enrol"));
    env->touches("good*16");
    size_t from = env->client().signals().size();
    env->begin();
    state.ResumeTiming();
    auto r = env->client().start("enroll", g_variant_new("(ss)", "bench-enrol", "thumb"));
    bool ok = r->ok && env->finalCode("enrollStatusChanged", from) == 0;
    state.PauseTiming();
    env->end("enrolment, 16 touches");
    if (!ok) state.SkipWithError("enrolment failed");
    state.ResumeTiming();
  }
}

void BM_Verification(benchmark::State& state) {
  Env* env = envOr(state, Env::withDevice());
  if (env == nullptr) return;
  // One finger to match, enrolled once for the whole run into the module's
  // slot 0 (the lowest free one once every other finger is gone).
  static bool enrolled = false;
  if (!enrolled) {
    env->client().call("deleteAllFeatureByUserId", g_variant_new("(s)", "bench-enrol"));
    env->client().call("deleteAllFeatureByUserId", g_variant_new("(s)", "bench-verify"));
    env->touches("good*16");
    size_t from = env->client().signals().size();
    env->client().start("enroll", g_variant_new("(ss)", "bench-verify", "thumb"));
    enrolled = env->finalCode("enrollStatusChanged", from) == 0;
  }
  for (auto _ : state) {
    state.PauseTiming();
    env->touches("finger:0");
    size_t from = env->client().signals().size();
    env->begin();
    state.ResumeTiming();
    auto r = env->client().start("verify", g_variant_new("(si)", "bench-verify", 0));
    bool ok = r->ok && env->finalCode("verifyStatusChanged", from) == 0;
    state.PauseTiming();
    env->end("verification");
    if (!ok) state.SkipWithError("verification failed");
    state.ResumeTiming();
  }
}

// A method call while no device the service accepts is connected: every
// call looks for one first (enumeration) and answers with an error.
void BM_CallWithoutDevice(benchmark::State& state) {
  listFingersCalls(state, Env::withoutDevice(), "call without a device", false);
}

long idleRssKb = -1;

// The resident set of the service process after the runs above, idle.
void BM_IdleResidentMemory(benchmark::State& state) {
  Env* env = envOr(state, Env::withDevice());
  if (env == nullptr) return;
  usleep(500 * 1000);
  std::ifstream status("/proc/" + std::to_string(env->servicePid()) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) idleRssKb = std::stol(line.substr(6));
  for (auto _ : state) benchmark::DoNotOptimize(idleRssKb);
  state.counters["service_rss_kB"] = static_cast<double>(idleRssKb);
}

// listfingers while a reset removes a store of kResetUsers users with one
// record each (30893 bytes, on the disk that holds the temporary
// directory): calls back to back, from the reset's start to its final
// signal, one sample each (the bus's call time-out is raised so that a call
// that waits longer than the default 25 s is measured too). The store is
// staged once and copied into the service's /etc, through its mount
// namespace, before each reset (outside the timing). Counters: the median
// and the longest call, the calls made and the reset's duration.
constexpr int kResetUsers = 10000;
constexpr uint64_t kStageMs = 600000;
constexpr int kLongCallMs = 300000;
std::vector<double> duringReset;

// The staged store's directory, which owns it: whatever it holds is removed
// at exit. One object holds both, so the path cannot be gone before the
// removal reads it, whatever the order in which statics are destroyed.
struct StagedStore {
  std::string dir;
  StagedStore() = default;
  StagedStore(const StagedStore&) = delete;
  StagedStore& operator=(const StagedStore&) = delete;
  ~StagedStore() { remove(); }
  void remove() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    dir.clear();
  }
};

// The staged store: "<dir>/storage/userN/0"; empty on failure, when nothing
// of it is left.
const std::string& stagedStore() {
  static StagedStore staged;
  static bool tried = false;
  if (tried) return staged.dir;
  tried = true;
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ko-reset-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return staged.dir;
  staged.dir = dir;
  std::string record(30893, '\0');
  record[168] = 1;  // an index record, length 4, index 0
  record[169] = 4;
  for (int u = 0; u < kResetUsers; ++u) {
    const std::filesystem::path user = std::filesystem::path(dir) / "storage" / ("user" + std::to_string(u));
    std::error_code ec;
    std::filesystem::create_directories(user, ec);
    std::ofstream out(user / "0", std::ios::binary);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
    if (ec || !out) {
      staged.remove();
      break;
    }
  }
  return staged.dir;
}

void BM_ListFingersDuringReset(benchmark::State& state) {
  Env* env = envOr(state, Env::withDevice());
  if (env == nullptr) return;
  const std::string staged = stagedStore();
  if (staged.empty()) {
    state.SkipWithError("the store could not be staged");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!kotest::runInMountNamespace(static_cast<uint32_t>(env->servicePid()),
                                     "rm -rf /etc/korvane/ko210/storage && cp -a '" + staged +
                                         "/storage' /etc/korvane/ko210/storage && sync",
                                     kStageMs)) {
      state.SkipWithError("the store could not be copied into place");
      return;
    }
    std::vector<double> calls;
    const size_t from = env->client().signals().size();
    auto resetDone = [&] {
      env->client().waitFor([] { return true; }, 0);  // takes in the signals that came
      const auto& all = env->client().signals();
      for (size_t i = from; i < all.size(); ++i)
        if (all[i].name == "resetStatus") return true;
      return false;
    };
    state.ResumeTiming();
    const int64_t start = monotonicUs();
    auto r = env->client().start("resetDevice", g_variant_new("(i)", 0));
    if (!r->ok) {
      state.SkipWithError("resetDevice failed");
      return;
    }
    while (!resetDone()) {
      const int64_t t0 = monotonicUs();
      auto list = env->client().call("listfingers", g_variant_new("(s)", "bench-user"), kLongCallMs);
      calls.push_back(static_cast<double>(monotonicUs() - t0) / 1000.0);
      if (!list->ok) {
        state.SkipWithError("listfingers failed during the reset");
        return;
      }
      if (monotonicUs() - start > int64_t{kLongCallMs} * 1000) {
        state.SkipWithError("the reset did not end");
        return;
      }
    }
    const double resetS = static_cast<double>(monotonicUs() - start) / 1e6;
    state.PauseTiming();
    duringReset.insert(duringReset.end(), calls.begin(), calls.end());
    state.counters["median_ms"] = median(calls);
    state.counters["max_ms"] = calls.empty() ? 0 : *std::max_element(calls.begin(), calls.end());
    state.counters["calls"] = static_cast<double>(calls.size());
    state.counters["reset_s"] = resetS;
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ListFingersRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Enrolment16Touches)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Verification)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_CallWithoutDevice)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_IdleResidentMemory)->Iterations(1);
// Last: the reset deletes the fingers the others enrolled.
BENCHMARK(BM_ListFingersDuringReset)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void printBreakdown(const std::string& loadBefore) {
  Env& env = Env::withDevice();
  double busMs = env.ready() ? env.pingMs(200) : -1;
  std::printf("\nCost breakdown (medians; load average %s before, %s after, %ld cores)\n", loadBefore.c_str(),
              loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-24s %8s %9s %10s %7s %10s %11s %11s %7s\n", "operation", "total ms", "exchanges", "in exch ms",
              "bus ms", "service ms", "per exch ms", "service CPU", "samples");
  for (const char* op : {"listfingers", "enrolment, 16 touches", "verification", "call without a device"}) {
    auto it = samples().find(op);
    if (it == samples().end() || it->second.empty()) continue;
    std::vector<double> total, exchanges, inExchanges, own, cpu;
    for (const Sample& s : it->second) {
      cpu.push_back(s.cpuMs);
      total.push_back(s.totalMs);
      exchanges.push_back(s.exchanges);
      inExchanges.push_back(s.exchangeMs);
      own.push_back(s.totalMs - s.exchangeMs - busMs);
    }
    double n = median(exchanges);
    double ownMs = median(own);
    char perExchange[32] = "-";
    if (n > 0) std::snprintf(perExchange, sizeof perExchange, "%.3f", ownMs / n);
    std::printf("%-24s %8.2f %9.0f %10.2f %7.3f %10.2f %11s %11.2f %7zu\n", op, median(total), n,
                median(inExchanges), busMs, ownMs, perExchange, median(cpu), it->second.size());
  }
  std::printf("%-24s %8ld kB\n", "idle RSS after use", idleRssKb);
  if (!duringReset.empty())
    std::printf("listfingers during a reset of %d users: median %.2f ms, longest %.2f ms, %zu calls\n", kResetUsers,
                median(duringReset), *std::max_element(duringReset.begin(), duringReset.end()), duringReset.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string loadBefore = loadAverage();
  benchmark::RunSpecifiedBenchmarks();
  printBreakdown(loadBefore);
  benchmark::Shutdown();
  return 0;
}
