// Accuracy of the fingerprint algorithm on synthetic prints, through its
// public entry points as the fingerprint operations drive them: enrol each
// finger, then verify fresh impressions against their own template (genuine)
// and against other fingers' templates (impostor), first without learning,
// then with learning as the service runs it.
//
//   algo_accuracy [--type T]... [--fingers N] [--probes P] [--impostors K | --all]
//                 [--seed S] [--csv FILE] [--no-learning] [--check]
//
// Synthetic prints measure regressions and gross faults, not the accuracy on
// real fingers. --check turns the run into a smoke test: exit status 1 when a
// type breaks the wide bounds that real faults break (see check_bounds).
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo_prints.h"
#include "g3_sys/plat_log_linux.h"

namespace {

using namespace algoprints;

struct Options {
  std::vector<uint32_t> types;
  int fingers = 100;
  int probes = 10;
  int impostors = 10;
  bool all = false;
  bool learning = true;
  bool check = false;
  uint64_t seed = 5000;
  std::string csv;
};

// Takes the algorithm's log lines off the output and counts the
// verifications where learning learnt nothing and the match was kept (log
// code 991906 with the nothing-learnt result).
struct LogCounter {
  int nothing_learnt = 0;
  static void hook(uint32_t, const char*, const char* line, void* context) {
    auto* self = static_cast<LogCounter*>(context);
    if (self != nullptr && std::strstr(line, "991906==>") != nullptr &&
        std::strstr(line, std::to_string(G3_ERR_NOTHING_LEARNT).c_str()) != nullptr)
      ++self->nothing_learnt;
  }
};

struct Score {
  int pass;
  int finger;
  int template_finger;
  int probe;
  bool genuine;
  Decision d;
};

struct Rates {
  double fmr, fnmr;
};

// Shares at threshold t: impostors at or above it, genuines below it.
Rates rates_at(const std::vector<int32_t>& genuine, const std::vector<int32_t>& impostor,
               int64_t t) {
  const auto at_or_above = [t](const std::vector<int32_t>& v) {
    return static_cast<double>(std::count_if(v.begin(), v.end(), [t](int32_t x) { return x >= t; }));
  };
  Rates r{};
  r.fmr = impostor.empty() ? 0.0 : at_or_above(impostor) / static_cast<double>(impostor.size());
  r.fnmr = genuine.empty()
               ? 0.0
               : 1.0 - at_or_above(genuine) / static_cast<double>(genuine.size());
  return r;
}

// The equal error rate over every threshold the scores offer: the smallest
// max(FMR, FNMR), with the threshold that gives it.
double equal_error_rate(const std::vector<int32_t>& genuine, const std::vector<int32_t>& impostor,
                        int64_t* at) {
  std::vector<int64_t> cuts(genuine.begin(), genuine.end());
  cuts.insert(cuts.end(), impostor.begin(), impostor.end());
  for (const int32_t v : impostor) cuts.push_back(int64_t{v} + 1);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  double best = 1.0;
  *at = 0;
  for (const int64_t t : cuts) {
    const Rates r = rates_at(genuine, impostor, t);
    const double e = std::max(r.fmr, r.fnmr);
    if (e < best) {
      best = e;
      *at = t;
    }
  }
  return best;
}

// The lowest FNMR whose threshold keeps FMR at or below `fmr`.
double fnmr_at_fmr(const std::vector<int32_t>& genuine, const std::vector<int32_t>& impostor,
                   double fmr) {
  std::vector<int32_t> sorted = impostor;
  std::sort(sorted.begin(), sorted.end());
  // Lowest threshold with FMR <= fmr: just above the impostor at that rank.
  const auto allowed = static_cast<size_t>(fmr * static_cast<double>(sorted.size()));
  int64_t t = 0;
  if (!sorted.empty()) t = int64_t{sorted[sorted.size() - 1 - std::min(allowed, sorted.size() - 1)]} + 1;
  if (allowed >= sorted.size()) t = 0;
  return rates_at(genuine, impostor, t).fnmr;
}

struct Summary {
  uint32_t type = 0;
  int fingers = 0;
  int fte = 0;
  int enrol_images = 0, enrol_bad = 0, enrol_redundant = 0;
  int probe_images = 0, probe_failures = 0;
  int64_t probe_bytes = 0, template_bytes = 0, max_template = 0, max_probe = 0;
  int threshold = 0;
  double fmr = 0, fnmr = 0, eer = 0;
  int64_t eer_at = 0;
  double det1 = 0, det01 = 0, det0 = 0;
  std::vector<int32_t> genuine[2], impostor[2];
  int nothing_learnt = 0;
  int updates = 0;
};

double mean(const std::vector<int32_t>& v) {
  if (v.empty()) return 0.0;
  double s = 0;
  for (const int32_t x : v) s += x;
  return s / static_cast<double>(v.size());
}

int32_t highest(const std::vector<int32_t>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

Summary run_type(const Sensor& s, const Options& opt, FILE* csv) {
  Summary sum;
  sum.type = s.type;
  sum.fingers = opt.fingers;
  const uint8_t decision[G3_DECISION_DATA_SIZE] = {};
  if (algorithm_initialization_by_sensor(decision, sizeof decision, s.type, 0) != 0 ||
      g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT, WGT_IMAGE_MATCH_PREDICT) != 0) {
    std::fprintf(stderr, "type %u: the algorithm does not open\n", s.type);
    return sum;
  }
  std::vector<SimFingerprintImage> fingers;
  std::vector<Bytes> templates;
  for (int f = 0; f < opt.fingers; ++f) {
    fingers.emplace_back(opt.seed + static_cast<uint64_t>(f));
    const Enrolment e = enrol(fingers.back(), s);
    sum.enrol_images += e.images;
    sum.enrol_bad += e.bad;
    sum.enrol_redundant += e.redundant;
    if (e.templ.empty()) ++sum.fte;
    sum.template_bytes += static_cast<int64_t>(e.templ.size());
    sum.max_template = std::max<int64_t>(sum.max_template, static_cast<int64_t>(e.templ.size()));
    templates.push_back(e.templ);
  }
  // Fresh impressions: indices far beyond the enrolment's.
  std::vector<std::vector<Bytes>> probes(fingers.size());
  for (size_t f = 0; f < fingers.size(); ++f) {
    for (int p = 0; p < opt.probes; ++p) {
      Bytes probe = probe_of(impression(fingers[f], s, 1000 + static_cast<uint64_t>(p)), s);
      ++sum.probe_images;
      if (probe.empty()) ++sum.probe_failures;
      sum.probe_bytes += static_cast<int64_t>(probe.size());
      sum.max_probe = std::max<int64_t>(sum.max_probe, static_cast<int64_t>(probe.size()));
      probes[f].push_back(std::move(probe));
    }
  }
  LogCounter counter;
  for (int pass = 0; pass < (opt.learning ? 2 : 1); ++pass) {
    output_log_set_hook(&LogCounter::hook, pass == 1 ? &counter : nullptr);
    for (size_t f = 0; f < fingers.size(); ++f) {
      for (size_t p = 0; p < probes[f].size(); ++p) {
        if (probes[f][p].empty()) continue;
        // Genuine first, then K other fingers, a different K for each probe.
        const size_t n = fingers.size();
        const size_t k =
            opt.all ? n - 1 : std::min(static_cast<size_t>(opt.impostors), n - 1);
        std::vector<std::pair<size_t, bool>> targets{{f, true}};
        for (size_t i = 0; i < k; ++i) targets.emplace_back((f + 1 + (i + p) % (n - 1)) % n, false);
        for (const auto& [t, genuine] : targets) {
          if (templates[t].empty()) continue;
          const Decision d = verify_one(templates[t], probes[f][p], pass);
          if (pass == 1 && d.updated) ++sum.updates;
          (genuine ? sum.genuine : sum.impostor)[pass].push_back(d.score);
          if (csv != nullptr)
            std::fprintf(csv, "%u,%d,%zu,%zu,%zu,%s,%d,%d,%d\n", s.type, pass, f, t, p,
                         genuine ? "genuine" : "impostor", d.score, d.rc, d.updated ? 1 : 0);
          if (pass == 0) {
            if (genuine && d.rc != 0) sum.fnmr += 1;
            if (!genuine && d.rc == 0) sum.fmr += 1;
          }
        }
      }
    }
    output_log_set_hook(&LogCounter::hook, nullptr);
  }
  sum.nothing_learnt = counter.nothing_learnt;
  sum.fnmr /= std::max<size_t>(sum.genuine[0].size(), 1);
  sum.fmr /= std::max<size_t>(sum.impostor[0].size(), 1);
  sum.eer = equal_error_rate(sum.genuine[0], sum.impostor[0], &sum.eer_at);
  sum.det1 = fnmr_at_fmr(sum.genuine[0], sum.impostor[0], 0.01);
  sum.det01 = fnmr_at_fmr(sum.genuine[0], sum.impostor[0], 0.001);
  sum.det0 = fnmr_at_fmr(sum.genuine[0], sum.impostor[0], 0.0);
  uint8_t closing[G3_DECISION_DATA_SIZE];
  algorithm_uninitialization(closing, sizeof closing);
  return sum;
}

void print_summary(const Summary& s) {
  const double enrolled = std::max(s.fingers, 1);
  std::printf("type %u: %d fingers, FTE %.1f%% (%d), enrolment images %d: bad %.1f%%, "
              "redundant %.1f%%\n",
              s.type, s.fingers, 100.0 * s.fte / enrolled, s.fte, s.enrol_images,
              100.0 * s.enrol_bad / std::max(s.enrol_images, 1),
              100.0 * s.enrol_redundant / std::max(s.enrol_images, 1));
  std::printf("  probes %d (extraction failures %d), probe bytes mean %.0f max %" PRId64
              " of %d; template bytes mean %.0f max %" PRId64 " of %d\n",
              s.probe_images, s.probe_failures,
              static_cast<double>(s.probe_bytes) / std::max(s.probe_images, 1), s.max_probe,
              G3_PROBE_FEATURE_CAPACITY,
              static_cast<double>(s.template_bytes) / std::max(s.fingers - s.fte, 1),
              s.max_template, G3_TEMPLATE_CAPACITY);
  std::printf("  pure: genuine %zu mean %.0f, impostor %zu mean %.0f max %d\n",
              s.genuine[0].size(), mean(s.genuine[0]), s.impostor[0].size(), mean(s.impostor[0]),
              highest(s.impostor[0]));
  std::printf("  at the operating threshold: FMR %.3f%% FNMR %.2f%%; EER %.2f%% (at score %" PRId64
              "); FNMR at FMR 1%% %.2f%%, 0.1%% %.2f%%, 0 %.2f%%\n",
              100 * s.fmr, 100 * s.fnmr, 100 * s.eer, s.eer_at, 100 * s.det1, 100 * s.det01,
              100 * s.det0);
  if (!s.genuine[1].empty())
    std::printf("  learning pass: genuine mean %.0f (drift %+.0f), impostor mean %.0f max %d "
                "(drift %+.0f, max %+d); template updates %d, matches kept with nothing "
                "learnt %d\n",
                mean(s.genuine[1]), mean(s.genuine[1]) - mean(s.genuine[0]), mean(s.impostor[1]),
                highest(s.impostor[1]), mean(s.impostor[1]) - mean(s.impostor[0]),
                highest(s.impostor[1]) - highest(s.impostor[0]), s.updates, s.nothing_learnt);
}

// Wide bounds that real faults break: for the service's types no impostor is
// accepted, FNMR stays below 20% and failure-to-enrol below 10%; for the
// network-descriptor types FMR stays below 5%.
bool check_bounds(const Summary& s) {
  bool ok = true;
  const auto fail = [&](const char* what, double value) {
    std::printf("CHECK FAILED type %u: %s (%.2f%%)\n", s.type, what, 100 * value);
    ok = false;
  };
  const double fte = static_cast<double>(s.fte) / std::max(s.fingers, 1);
  if (s.type == 19 || s.type == 29) {
    if (s.fmr > 0) fail("FMR above 0", s.fmr);
    if (s.fnmr >= 0.20) fail("FNMR 20% or more", s.fnmr);
    if (fte >= 0.10) fail("failure to enrol 10% or more", fte);
  } else if (s.fmr >= 0.05) {
    fail("FMR 5% or more", s.fmr);
  }
  if (s.genuine[0].empty() || s.impostor[0].empty()) fail("no comparisons", 0);
  return ok;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const auto number = [&](long lo, long hi, long* out) {
      const char* v = value();
      if (v == nullptr) return false;
      char* end = nullptr;
      *out = std::strtol(v, &end, 10);
      return *end == '\0' && *out >= lo && *out <= hi;
    };
    long n = 0;
    if (a == "--type" && number(0, 255, &n) && find_sensor(static_cast<uint32_t>(n)) != nullptr)
      o->types.push_back(static_cast<uint32_t>(n));
    else if (a == "--fingers" && number(2, 100000, &n))
      o->fingers = static_cast<int>(n);
    else if (a == "--probes" && number(1, 1000, &n))
      o->probes = static_cast<int>(n);
    else if (a == "--impostors" && number(1, 100000, &n))
      o->impostors = static_cast<int>(n);
    else if (a == "--seed" && number(0, 1L << 40, &n))
      o->seed = static_cast<uint64_t>(n);
    else if (a == "--all")
      o->all = true;
    else if (a == "--no-learning")
      o->learning = false;
    else if (a == "--check")
      o->check = true;
    else if (a == "--csv" && i + 1 < argc)
      o->csv = argv[++i];
    else
      return false;
  }
  if (o->types.empty())
    for (const Sensor& s : kSensors) o->types.push_back(s.type);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  output_log_set_hook(&LogCounter::hook, nullptr);
  Options opt;
  if (!parse(argc, argv, &opt)) {
    std::fprintf(stderr,
                 "usage: %s [--type 19|29|30|36]... [--fingers N] [--probes P] "
                 "[--impostors K | --all] [--seed S] [--csv FILE] [--no-learning] [--check]\n",
                 argv[0]);
    return 2;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> csv(nullptr, &std::fclose);
  if (!opt.csv.empty()) {
    csv.reset(std::fopen(opt.csv.c_str(), "w"));
    if (!csv) {
      std::perror(opt.csv.c_str());
      return 2;
    }
    std::fprintf(csv.get(), "type,pass,finger,template,probe,label,score,result,updated\n");
  }
  std::printf("fingers %d (seeds %" PRIu64 "..), probes %d per finger, impostors %s per probe\n",
              opt.fingers, opt.seed, opt.probes,
              opt.all ? "all" : std::to_string(opt.impostors).c_str());
  bool ok = true;
  for (const uint32_t type : opt.types) {
    const Summary s = run_type(*find_sensor(type), opt, csv.get());
    print_summary(s);
    std::fflush(stdout);
    if (opt.check) ok = check_bounds(s) && ok;
  }
  return ok ? 0 : 1;
}
