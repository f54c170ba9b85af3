// End-to-end figures of the service on a private system bus, driving the
// simulated module (answering at once) on an emulated USB bus: the round
// trip of listfingers, a whole enrolment of 16 touches, a verification, and
// the service's resident memory when idle. Needs root and mount namespaces,
// like the end-to-end tests; each figure is the median of the repetitions.
//
//   bench/e2e_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "E2eClient.h"
#include "E2eService.h"
#include "SimModuleConfig.h"

namespace {

constexpr const char* kName = "com.korvane.ko210";
constexpr uint64_t kWaitMs = 60000;

// One bus and one service for the whole run, stopped at exit.
class Env {
 public:
  static Env* get() {
    static Env env;
    return env.m_ready ? &env : nullptr;
  }
  static std::string why() { return get() == nullptr ? s_why : ""; }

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

 private:
  Env() {
    s_why = kotest::harnessUnavailable();
    if (s_why.empty()) s_why = kotest::simulatorUnavailable();
    if (!s_why.empty()) return;
    if (!m_bus.start(KO_DBUS_POLICY_FILE, &s_why)) return;
    m_service = std::make_unique<kotest::E2eService>();
    std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    m_service->writeDeviceConfig(kotest::deviceConfigJson({56}, key, key));
    if (!m_service->start(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, {"usb.pid = 0F09", "info.enroll_count = 16"}) ||
        !m_bus.waitForName(kName, 30000)) {
      s_why = "the service did not start";
      return;
    }
    m_client = std::make_unique<kotest::E2eClient>(m_bus.connection());
    auto r = m_client->call("openDevice", g_variant_new("(i)", 0));
    if (!r->ok) {
      s_why = "openDevice: " + r->message;
      return;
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

  static inline std::string s_why;
  kotest::PrivateSystemBus m_bus;
  std::unique_ptr<kotest::E2eService> m_service;
  std::unique_ptr<kotest::E2eClient> m_client;
  bool m_ready = false;
};

void BM_ListFingersRoundTrip(benchmark::State& state) {
  Env* env = Env::get();
  if (env == nullptr) {
    state.SkipWithError(Env::why().c_str());
    return;
  }
  for (auto _ : state) {
    bool ok = false;
    auto names = env->client().listFingers("bench-user", &ok);
    if (!ok) state.SkipWithError("listfingers failed");
    benchmark::DoNotOptimize(names);
  }
}

void BM_Enrolment16Touches(benchmark::State& state) {
  Env* env = Env::get();
  if (env == nullptr) {
    state.SkipWithError(Env::why().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    env->client().call("deleteAllFeatureByUserId", g_variant_new("(s)", "bench-enrol"));
    env->touches("good*16");
    size_t from = env->client().signals().size();
    state.ResumeTiming();
    auto r = env->client().start("enroll", g_variant_new("(ss)", "bench-enrol", "thumb"));
    if (!r->ok || env->finalCode("enrollStatusChanged", from) != 0) state.SkipWithError("enrolment failed");
  }
}

void BM_Verification(benchmark::State& state) {
  Env* env = Env::get();
  if (env == nullptr) {
    state.SkipWithError(Env::why().c_str());
    return;
  }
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
    state.ResumeTiming();
    auto r = env->client().start("verify", g_variant_new("(si)", "bench-verify", 0));
    if (!r->ok || env->finalCode("verifyStatusChanged", from) != 0) state.SkipWithError("verification failed");
  }
}

// The resident set of the service process after the runs above, idle.
void BM_IdleResidentMemory(benchmark::State& state) {
  Env* env = Env::get();
  if (env == nullptr) {
    state.SkipWithError(Env::why().c_str());
    return;
  }
  usleep(500 * 1000);
  long rssKb = -1;
  std::ifstream status("/proc/" + std::to_string(env->servicePid()) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) rssKb = std::stol(line.substr(6));
  for (auto _ : state) benchmark::DoNotOptimize(rssKb);
  state.counters["service_rss_kB"] = static_cast<double>(rssKb);
}

BENCHMARK(BM_ListFingersRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Enrolment16Touches)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Verification)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_IdleResidentMemory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
