// Accuracy of the fingerprint algorithm through its public entry points as
// the fingerprint operations drive them: enrol each finger, then verify fresh
// touches against their own template (genuine) and against other fingers'
// templates (impostor), first without learning, then with learning as the
// service runs it.
//
//   algo_accuracy [--type T]... [--prints mild|realistic | --real SET|DIR]
//                 [--fingers N] [--probes P] [--impostors K | --all]
//                 [--seed S] [--csv FILE] [--no-learning] [--check]
//                 [--real-scale F] [--same-impressions]
//                 [--predictor-check] [--sweep rotation|overlap|noise|period|contact]
//                 [--descriptor-table zero] [--border-table flat|tiling]
//   algo_accuracy --help      prints the usage and exits
//
// Where the touches come from:
//   --prints mild       (default) generated impressions of the sensor's size
//                       that differ by a few pixels and degrees
//   --prints realistic  generated whole prints that vary as real touches do
//                       (SimFingerprintImage::realisticImpression), 8 per
//                       finger, cut into windows as below
//   --real SET|DIR      real prints: a folder of <finger>_<impression>.png
//                       (8-bit grey, 500 dpi), by path or by the name of a
//                       set under the default folder of real prints (the
//                       source tree's ../shared/data/real-prints); the run
//                       skips (exit 0, with a message) when it is absent
// With whole prints, each touch is a window of the sensor's raw size cut
// where a touch could land (see windowed_touches): enrolment touches from
// impressions 1 to 4, spread over the finger; probes from impressions 5 to 8
// (1 to 4 with --same-impressions), anywhere on it. --real-scale shrinks the
// prints before the windows are cut (a smaller ridge period in pixels).
//
// Generated prints measure regressions and gross faults; the real sets show
// what they do not. --check turns the run into a smoke test: exit status 1
// when a type breaks the bounds that real faults break (see check_bounds).
//
// --predictor-check scores every pair of the pure pass twice with the
// multi-view matcher, with and without the prediction adjustment, and reports
// both EERs (a neutral predictor gives equal scores). --sweep replaces the
// protocol by genuine attempts under one growing distortion.
//
// Table seams, for measurements and for the test that proves the smoke run
// catches a degenerate table (not part of any interface):
//   --descriptor-table zero   an all-zero network-descriptor table
//   --border-table flat       a flat-grey 7-to-3 border table (every
//                             predicted pixel 128) in place of tiling
//   --border-table tiling     the tiling table (the default)
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "G3Matcher/kernel/g3_match.h"
#include "ZuvuZorerozedUDA/g3_envelope.h"
#include "ZuvuZorerozedUDA/g3_state.h"
#include "algo_prints.h"
#include "print_windows.h"
#include "dl_api/dl_api.h"
#include "g3_lib/g3_features.h"
#include "g3_sensor_config/g3_option.h"
#include "g3_sys/plat_log_linux.h"
#include "g3_table/g3_weights.h"
#include "SimRandom.h"

namespace {

using namespace algoprints;

enum class Prints { mild, realistic, real };

struct Options {
  std::vector<uint32_t> types;
  Prints prints = Prints::mild;
  std::string real;  // the set's folder
  double real_scale = 1.0;
  bool same_impressions = false;
  int fingers = 100;
  int probes = 10;
  int impostors = 10;
  bool all = false;
  bool probes_given = false, impostors_given = false;
  bool learning = true;
  bool check = false;
  bool predictor_check = false;
  uint64_t seed = 5000;
  std::string csv;
  std::string sweep;
  bool zero_descriptor = false;
  bool flat_border = false;
};

// An all-zero network-descriptor table: every descriptor is then the same.
const int32_t* zero_descriptor_table() {
  static const std::vector<int32_t> table(std::size(VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR), 0);
  return table.data();
}

// Flat grey for the 7-to-3 border network: every weight 0 and the last
// layer's bias (the table's last word) 128 x 256, which the layer turns into
// 128 for every predicted pixel.
const int32_t* flat_border_table() {
  static const std::vector<int32_t> table = [] {
    std::vector<int32_t> t(std::size(VGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3), 0);
    t.back() = 128 * 256;
    return t;
  }();
  return table.data();
}

// True when the flat table predicts grey 128 above and below a print.
bool flat_border_is_grey() {
  const Sensor& s = *find_sensor(29);
  const Bytes image = impression(SimFingerprintImage(1), s, 0);
  Bytes canvas(static_cast<size_t>(s.width) * (s.height + 6));
  std::vector<int32_t> work(ML_EDGE_WORK_BYTES / 4);
  int32_t w = s.width, h = s.height;
  if (MLgenerate_edge_7to3(image.data(), canvas.data(), &w, &h, 3, 0, flat_border_table(),
                           work.data()) != 0)
    return false;
  const auto grey = [](uint8_t v) { return v == 128; };
  const size_t band = static_cast<size_t>(3 * s.width);
  return std::all_of(canvas.begin(), canvas.begin() + band, grey) &&
         std::all_of(canvas.end() - band, canvas.end(), grey);
}

// The algorithm opened for one sensor type as the service opens it, with the
// tables the options swap in; closed at the end of the scope.
class Session {
 public:
  Session(const Sensor& s, const Options& opt) {
    const uint8_t decision[G3_DECISION_DATA_SIZE] = {};
    open_ = algorithm_initialization_by_sensor(decision, sizeof decision, s.type, 0) == 0;
    if (!open_) {
      std::fprintf(stderr, "type %u: the algorithm does not open\n", s.type);
      return;
    }
    ok_ = g3api_load_table(G3_TABLE_IMAGE_MATCH_PREDICT, WGT_IMAGE_MATCH_PREDICT) == 0;
    if (opt.zero_descriptor) g_opt->descriptor_weights = zero_descriptor_table();
    if (opt.flat_border) g_opt->edge_weights_7to3 = flat_border_table();
  }
  ~Session() {
    if (!open_) return;
    uint8_t closing[G3_DECISION_DATA_SIZE];
    algorithm_uninitialization(closing, sizeof closing);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return open_ && ok_; }

 private:
  bool open_ = false, ok_ = false;
};

// Unpacked probes and templates, for keypoint counts and direct matching.
struct FeaturesDeleter {
  void operator()(g3_features* f) const { g3_free_features(f); }
};
struct TemplateDeleter {
  void operator()(g3_enroll_features* t) const { g3_free_enroll_feature(t); }
};
using FeaturesPtr = std::unique_ptr<g3_features, FeaturesDeleter>;
using TemplatePtr = std::unique_ptr<g3_enroll_features, TemplateDeleter>;

FeaturesPtr unpack_probe(const Bytes& probe) {
  g3_features* f = nullptr;
  if (probe.empty() ||
      g3_unpack_verify_template(&f, probe.data(), static_cast<int32_t>(probe.size())) != 0) {
    g3_free_features(f);
    return nullptr;
  }
  return FeaturesPtr(f);
}

TemplatePtr unpack_template(const Bytes& templ) {
  g3_enroll_features* t = nullptr;
  uint8_t easy = 0;
  if (templ.empty() ||
      g3_unpack_enroll_template(&t, templ.data(), static_cast<int32_t>(templ.size()), &easy) != 0) {
    g3_free_enroll_feature(t);
    return nullptr;
  }
  return TemplatePtr(t);
}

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
  int template_limit = 0;
  // Keypoints per probe image and per enrolled view; views per template.
  int64_t probe_keypoints = 0, view_keypoints = 0, views = 0;
  int min_probe_keypoints = 0, max_probe_keypoints = 0;
  double fmr = 0, fnmr = 0, eer = 0;
  int64_t eer_at = 0;
  double det1 = 0, det01 = 0, det0 = 0;
  std::vector<int32_t> genuine[2], impostor[2];
  // Learning pass: matches kept although learning learnt nothing.
  int nothing_learnt_genuine = 0, nothing_learnt_impostor = 0;
  int updates = 0, impostor_updates = 0;
  // Learning-pass impostor scores of fingers an earlier accepted attempt had
  // already been learnt into that template (poisoned), and of the others.
  std::vector<int32_t> poisoned, unpoisoned;
  // Predictor check: the matcher's totals with and without the adjustment.
  std::vector<int32_t> adjusted[2], unadjusted[2];  // [0] genuine, [1] impostor
  int differing = 0;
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

// The q-th percentile (nearest rank) of the scores.
int32_t percentile(std::vector<int32_t> v, int q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = (static_cast<size_t>(q) * v.size() + 99) / 100;
  return v[std::max<size_t>(rank, 1) - 1];
}

// Share of the scores that are 0: attempts where no view was accepted.
double zero_share(const std::vector<int32_t>& v) {
  return v.empty() ? 0.0
                   : static_cast<double>(std::count(v.begin(), v.end(), 0)) /
                         static_cast<double>(v.size());
}

// What one type's protocol verifies: per finger, the enrolment images in the
// order the user offers them, and the probe images.
struct Touches {
  std::vector<std::vector<Bytes>> enrolment, probes;
};

// Mild generated touches: the sensor-size impressions 0.. (three times the
// enrolment count) for enrolment, impressions 1000.. as probes.
Touches mild_touches(const Sensor& s, const Options& opt) {
  Touches t;
  for (int f = 0; f < opt.fingers; ++f) {
    const SimFingerprintImage finger(opt.seed + static_cast<uint64_t>(f));
    std::vector<Bytes> images;
    for (uint64_t i = 0; i < 3 * static_cast<uint64_t>(s.images); ++i)
      images.push_back(impression(finger, s, i));
    t.enrolment.push_back(std::move(images));
    std::vector<Bytes> probes;
    for (int p = 0; p < opt.probes; ++p)
      probes.push_back(impression(finger, s, 1000 + static_cast<uint64_t>(p)));
    t.probes.push_back(std::move(probes));
  }
  return t;
}

// Whole prints of one finger: impressions 1 to 8 (an empty image where one
// is missing).
struct FingerPrints {
  int number = 0;
  std::vector<printwindows::Grey> impressions;  // [k] is impression k + 1
};

constexpr int kImpressions = 8;
// A window of a touch lies at least this share on the print's ridges.
constexpr double kOnFinger = 0.8;

// Where a user's touches land on a small sensor, cut from whole prints: the
// enrolment offers three times the enrolment count of touches, taking
// impressions 1 to 4 in turn, each impression's windows spread over its
// finger area (Placements::spread); a probe takes impressions 5 to 8 (or 1
// to 4) in turn and lands anywhere on the finger area. Windows lie at least
// kOnFinger on ridges; seeded by the run's seed, the type and the finger.
Touches windowed_touches(const Sensor& s, const Options& opt,
                         const std::vector<FingerPrints>& prints) {
  using printwindows::Placements;
  Touches t;
  for (size_t f = 0; f < prints.size(); ++f) {
    std::mt19937_64 rng(simrandom::mix(opt.seed ^ (uint64_t{s.type} << 40) ^ (f << 8)));
    std::vector<std::optional<Placements>> at(kImpressions);
    const auto placements = [&](int k) -> const Placements* {
      const printwindows::Grey& g = prints[f].impressions[static_cast<size_t>(k)];
      if (g.empty() || g.width < s.raw_width || g.height < s.raw_height) return nullptr;
      if (!at[static_cast<size_t>(k)])
        at[static_cast<size_t>(k)].emplace(g, s.raw_width, s.raw_height, kOnFinger);
      return at[static_cast<size_t>(k)]->empty() ? nullptr : &*at[static_cast<size_t>(k)];
    };
    const auto window = [&](int k, printwindows::Window w) {
      return prepare(printwindows::cut(prints[f].impressions[static_cast<size_t>(k)], w,
                                       s.raw_width, s.raw_height),
                     s);
    };
    const int offered = 3 * s.images;
    std::vector<std::vector<printwindows::Window>> spread(4);
    for (int k = 0; k < 4; ++k)
      if (const Placements* p = placements(k)) spread[static_cast<size_t>(k)] = p->spread(rng, (offered + 3) / 4);
    std::vector<Bytes> images;
    for (int i = 0; i < offered; ++i) {
      const auto& list = spread[static_cast<size_t>(i % 4)];
      if (static_cast<size_t>(i / 4) < list.size())
        images.push_back(window(i % 4, list[static_cast<size_t>(i / 4)]));
    }
    t.enrolment.push_back(std::move(images));
    std::vector<Bytes> probes;
    const int first = opt.same_impressions ? 0 : 4;
    for (int p = 0; p < opt.probes; ++p)
      if (const Placements* pl = placements(first + p % 4))
        probes.push_back(window(first + p % 4, pl->anywhere(rng)));
    t.probes.push_back(std::move(probes));
  }
  return t;
}

// Realistic generated prints: fingers seed.. with their realistic
// impressions 0 to 7 as impressions 1 to 8.
std::vector<FingerPrints> realistic_prints(const Options& opt) {
  std::vector<FingerPrints> out;
  for (int f = 0; f < opt.fingers; ++f) {
    const SimFingerprintImage finger(opt.seed + static_cast<uint64_t>(f));
    FingerPrints fp;
    fp.number = f;
    for (int k = 0; k < kImpressions; ++k) {
      printwindows::Grey g;
      g.width = g.height = SimFingerprintImage::kRealisticSide;
      g.pixels = finger.impression(g.width, g.height, finger.realisticImpression(static_cast<uint64_t>(k)));
      fp.impressions.push_back(std::move(g));
    }
    out.push_back(std::move(fp));
  }
  return out;
}

// The real set's fingers with impressions 1 to 8, shrunk by --real-scale;
// false (with a message) when an image cannot be read.
bool real_prints(const printwindows::PrintSet& set, const Options& opt,
                 std::vector<FingerPrints>* out) {
  for (const auto& [number, files] : set.files) {
    FingerPrints fp;
    fp.number = number;
    fp.impressions.resize(kImpressions);
    for (const auto& [k, path] : files) {
      if (k < 1 || k > kImpressions) continue;
      std::string error;
      printwindows::Grey g;
      if (!printwindows::load_png(path, &g, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
      }
      fp.impressions[static_cast<size_t>(k - 1)] = printwindows::rescaled(g, opt.real_scale);
    }
    out->push_back(std::move(fp));
  }
  return true;
}

Summary run_type(const Sensor& s, const Options& opt, const Touches& touches, FILE* csv) {
  Summary sum;
  sum.type = s.type;
  sum.fingers = static_cast<int>(touches.enrolment.size());
  const Session session(s, opt);
  if (!session.ok()) return sum;
  sum.template_limit = g_opt->template_size_limit;
  std::vector<Bytes> templates;
  std::vector<TemplatePtr> unpacked_templates;
  for (const std::vector<Bytes>& images : touches.enrolment) {
    const Enrolment e = enrol_from(s, images);
    sum.enrol_images += e.images;
    sum.enrol_bad += e.bad;
    sum.enrol_redundant += e.redundant;
    if (e.templ.empty()) ++sum.fte;
    sum.template_bytes += static_cast<int64_t>(e.templ.size());
    sum.max_template = std::max<int64_t>(sum.max_template, static_cast<int64_t>(e.templ.size()));
    TemplatePtr t = unpack_template(e.templ);
    if (t) {
      sum.views += t->count;
      for (int32_t j = 0; j < t->count; ++j) sum.view_keypoints += t->features[j]->count;
    }
    unpacked_templates.push_back(std::move(t));
    templates.push_back(e.templ);
  }
  const size_t fingers = templates.size();
  std::vector<std::vector<Bytes>> probes(fingers);
  std::vector<std::vector<FeaturesPtr>> unpacked_probes(fingers);
  for (size_t f = 0; f < fingers; ++f) {
    for (const Bytes& image : touches.probes[f]) {
      Bytes probe = probe_of(image, s);
      ++sum.probe_images;
      if (probe.empty()) ++sum.probe_failures;
      sum.probe_bytes += static_cast<int64_t>(probe.size());
      sum.max_probe = std::max<int64_t>(sum.max_probe, static_cast<int64_t>(probe.size()));
      FeaturesPtr features = unpack_probe(probe);
      if (features) {
        const int n = features->count;
        sum.min_probe_keypoints =
            sum.probe_keypoints == 0 ? n : std::min(sum.min_probe_keypoints, n);
        sum.max_probe_keypoints = std::max(sum.max_probe_keypoints, n);
        sum.probe_keypoints += n;
      }
      unpacked_probes[f].push_back(std::move(features));
      probes[f].push_back(std::move(probe));
    }
  }
  LogCounter counter;
  std::set<std::pair<size_t, size_t>> learnt_impostors;  // (template, finger)
  for (int pass = 0; pass < (opt.learning ? 2 : 1); ++pass) {
    output_log_set_hook(&LogCounter::hook, pass == 1 ? &counter : nullptr);
    for (size_t f = 0; f < fingers; ++f) {
      for (size_t p = 0; p < probes[f].size(); ++p) {
        if (probes[f][p].empty()) continue;
        // Genuine first, then K other fingers, a different K for each probe.
        const size_t n = fingers;
        const size_t k =
            opt.all ? n - 1 : std::min(static_cast<size_t>(opt.impostors), n - 1);
        std::vector<std::pair<size_t, bool>> targets{{f, true}};
        for (size_t i = 0; i < k; ++i) targets.emplace_back((f + 1 + (i + p) % (n - 1)) % n, false);
        for (const auto& [t, genuine] : targets) {
          if (templates[t].empty()) continue;
          const int learnt_before = counter.nothing_learnt;
          const Decision d = verify_one(templates[t], probes[f][p], pass);
          (genuine ? sum.nothing_learnt_genuine : sum.nothing_learnt_impostor) +=
              counter.nothing_learnt - learnt_before;
          if (pass == 1 && !genuine)
            (learnt_impostors.count({t, f}) != 0 ? sum.poisoned : sum.unpoisoned)
                .push_back(d.score);
          if (pass == 1 && d.updated) {
            ++sum.updates;
            if (!genuine) {
              ++sum.impostor_updates;
              learnt_impostors.insert({t, f});
            }
          }
          (genuine ? sum.genuine : sum.impostor)[pass].push_back(d.score);
          if (csv != nullptr)
            std::fprintf(csv, "%u,%d,%zu,%zu,%zu,%s,%d,%d,%d\n", s.type, pass, f, t, p,
                         genuine ? "genuine" : "impostor", d.score, d.rc, d.updated ? 1 : 0);
          if (pass == 0) {
            if (genuine && d.rc != 0) sum.fnmr += 1;
            if (!genuine && d.rc == 0) sum.fmr += 1;
          }
          if (pass == 0 && opt.predictor_check && unpacked_templates[t] && unpacked_probes[f][p]) {
            int32_t with = 0, without = 0;
            g3_match_enroll(unpacked_templates[t].get(), unpacked_probes[f][p].get(), nullptr,
                            g_opt, &with);
            g3_match_enroll_perfect(unpacked_templates[t].get(), unpacked_probes[f][p].get(),
                                    nullptr, g_opt, 0, &without);
            sum.adjusted[genuine ? 0 : 1].push_back(with);
            sum.unadjusted[genuine ? 0 : 1].push_back(without);
            if (with != without) ++sum.differing;
          }
        }
      }
    }
    output_log_set_hook(&LogCounter::hook, nullptr);
  }
  sum.fnmr /= std::max<size_t>(sum.genuine[0].size(), 1);
  sum.fmr /= std::max<size_t>(sum.impostor[0].size(), 1);
  sum.eer = equal_error_rate(sum.genuine[0], sum.impostor[0], &sum.eer_at);
  sum.det1 = fnmr_at_fmr(sum.genuine[0], sum.impostor[0], 0.01);
  sum.det01 = fnmr_at_fmr(sum.genuine[0], sum.impostor[0], 0.001);
  sum.det0 = fnmr_at_fmr(sum.genuine[0], sum.impostor[0], 0.0);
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
              " of %d; template bytes mean %.0f max %" PRId64 " of %d (size limit %d)\n",
              s.probe_images, s.probe_failures,
              static_cast<double>(s.probe_bytes) / std::max(s.probe_images, 1), s.max_probe,
              G3_PROBE_FEATURE_CAPACITY,
              static_cast<double>(s.template_bytes) / std::max(s.fingers - s.fte, 1),
              s.max_template, G3_TEMPLATE_CAPACITY, s.template_limit);
  const int probes_read = s.probe_images - s.probe_failures;
  std::printf("  keypoints per probe mean %.0f (%d..%d); views per template %.1f, keypoints "
              "per view %.0f\n",
              static_cast<double>(s.probe_keypoints) / std::max(probes_read, 1),
              s.min_probe_keypoints, s.max_probe_keypoints,
              static_cast<double>(s.views) / std::max(s.fingers - s.fte, 1),
              static_cast<double>(s.view_keypoints) / std::max<int64_t>(s.views, 1));
  std::printf("  pure: genuine %zu mean %.0f, impostor %zu mean %.0f max %d\n",
              s.genuine[0].size(), mean(s.genuine[0]), s.impostor[0].size(), mean(s.impostor[0]),
              highest(s.impostor[0]));
  const std::vector<int32_t>& g = s.genuine[0];
  std::printf("  genuine scores: 0 in %.1f%%; percentiles 10/25/50/75/90: %d %d %d %d %d; "
              "impostor 99th percentile %d\n",
              100 * zero_share(g), percentile(g, 10), percentile(g, 25), percentile(g, 50),
              percentile(g, 75), percentile(g, 90), percentile(s.impostor[0], 99));
  std::printf("  at the operating threshold: FMR %.3f%% FNMR %.2f%%; EER %.2f%% (at score %" PRId64
              "); FNMR at FMR 1%% %.2f%%, 0.1%% %.2f%%, 0 %.2f%%\n",
              100 * s.fmr, 100 * s.fnmr, 100 * s.eer, s.eer_at, 100 * s.det1, 100 * s.det01,
              100 * s.det0);
  if (!s.genuine[1].empty())
    std::printf("  learning pass: genuine mean %.0f (drift %+.0f), impostor mean %.0f max %d "
                "(drift %+.0f, max %+d); template updates %d, matches kept with nothing "
                "learnt: genuine %d, impostor %d\n",
                mean(s.genuine[1]), mean(s.genuine[1]) - mean(s.genuine[0]), mean(s.impostor[1]),
                highest(s.impostor[1]), mean(s.impostor[1]) - mean(s.impostor[0]),
                highest(s.impostor[1]) - highest(s.impostor[0]), s.updates,
                s.nothing_learnt_genuine, s.nothing_learnt_impostor);
  if (!s.genuine[1].empty())
    std::printf("  learning pass, impostors: %d accepted attempts learnt into a template; later "
                "attempts of those fingers on those templates %zu, max %d; all other impostor "
                "attempts mean %.1f max %d\n",
                s.impostor_updates, s.poisoned.size(), highest(s.poisoned), mean(s.unpoisoned),
                highest(s.unpoisoned));
  if (!s.adjusted[0].empty()) {
    int64_t at_with = 0, at_without = 0;
    const double with = equal_error_rate(s.adjusted[0], s.adjusted[1], &at_with);
    const double without = equal_error_rate(s.unadjusted[0], s.unadjusted[1], &at_without);
    std::printf("  predictor check: multi-view EER %.3f%% (at %" PRId64
                ") with the adjustment, %.3f%% (at %" PRId64
                ") without; %d of %zu pairs score differently\n",
                100 * with, at_with, 100 * without, at_without, s.differing,
                s.adjusted[0].size() + s.adjusted[1].size());
  }
}

// Bounds that real faults break. A degenerate descriptor table breaks one
// side: alike descriptors accept impostors, and an all-zero table leaves no
// pair to match (FNMR 100 %).
// - Mild prints: FNMR below 20 % and failure to enrol below 10 % for every
//   type; no impostor accepted on the service's types, FMR below 5 % on the
//   network-descriptor types.
// - Realistic prints: real touches lose most genuine matches, so the FNMR
//   bound is the smoke run's measured figure with a margin (20 fingers, 4
//   probes, 5 impostors: type 19 80 %, type 29 96 %, type 36 91 %, see
//   docs/algorithm-accuracy.md): below 92 %, 99 % and 97.5 % (at least 7,
//   1 and 3 of 80 genuine attempts accepted), below 100 % for other types;
//   failure to enrol below 10 %; FMR below 2 % (measured 0 to 0.5 %).
bool check_bounds(const Summary& s, Prints prints) {
  bool ok = true;
  const auto fail = [&](const std::string& what, double value) {
    std::printf("CHECK FAILED type %u: %s (%.2f%%)\n", s.type, what.c_str(), 100 * value);
    ok = false;
  };
  const auto percent = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g%%", 100 * v);
    return std::string(text);
  };
  const double fte = static_cast<double>(s.fte) / std::max(s.fingers, 1);
  if (fte >= 0.10) fail("failure to enrol 10% or more", fte);
  if (prints == Prints::mild) {
    if (s.fnmr >= 0.20) fail("FNMR 20% or more", s.fnmr);
    if (s.type == 19 || s.type == 29) {
      if (s.fmr > 0) fail("FMR above 0", s.fmr);
    } else if (s.fmr >= 0.05) {
      fail("FMR 5% or more", s.fmr);
    }
  } else {
    const double fnmr_bound = s.type == 19 ? 0.92 : s.type == 29 ? 0.99 : s.type == 36 ? 0.975 : 1.0;
    if (s.fnmr >= fnmr_bound) fail("FNMR " + percent(fnmr_bound) + " or more", s.fnmr);
    if (s.fmr >= 0.02) fail("FMR 2% or more", s.fmr);
  }
  if (s.genuine[0].empty() || s.impostor[0].empty()) fail("no comparisons", 0);
  return ok;
}

// Sweeps: genuine attempts (learning 0) of fresh impressions under one
// distortion at growing strength, against templates enrolled from the default
// impressions (for the ridge period, enrolled at that period too). Each
// probe starts from its default impression and the sweep sets one knob.
using Look = SimFingerprintImage::ImpressionOptions;

struct SweepAxis {
  const char* name;
  const char* unit;
  std::vector<double> values;
  bool enrol_too;  // the value also applies to the enrolment images
  // Sets the knob; `p` alternates the direction of signed distortions.
  void (*apply)(Look& look, double value, int p, const Sensor& s);
};

int sign_of(int p) { return p % 2 == 0 ? 1 : -1; }

const SweepAxis kSweeps[] = {
    {"rotation", "degrees", {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 60, 75, 90}, false,
     [](Look& l, double v, int p, const Sensor&) { l.rotation = sign_of(p) * v; }},
    // The share of the sensor width that still sees the enrolled area: the
    // probe moves sideways by (1 - overlap) x width.
    {"overlap", "% of the width", {100, 90, 80, 70, 60, 50, 40, 30, 20, 10}, false,
     [](Look& l, double v, int p, const Sensor& s) {
       l.dx = sign_of(p) * (1.0 - v / 100.0) * s.width;
     }},
    {"noise", "sigma (grey levels)", {0, 6, 12, 20, 30, 40, 50, 60, 70, 80, 100}, false,
     [](Look& l, double v, int, const Sensor&) { l.noise = v; }},
    {"period", "pixels", {3, 3.5, 4, 4.5, 5, 6, 7, 8, 9, 10, 11}, true,
     [](Look& l, double v, int, const Sensor&) { l.period = v; }},
    // Partial contact: every probe through the generator's contact ellipse,
    // grouped by the share of the image in contact (the generator's truth).
    {"contact", "% of the image in contact", {0, 20, 30, 40, 50, 60, 70, 80, 90}, false,
     [](Look& l, double, int, const Sensor&) { l.partialContact = true; }},
};

const SweepAxis* find_sweep(const std::string& name) {
  for (const SweepAxis& a : kSweeps)
    if (name == a.name) return &a;
  return nullptr;
}

struct SweepRow {
  int attempts = 0, accepted = 0, unreadable = 0, unenrolled = 0;
  double score = 0;
};

void print_sweep_row(const char* value, const SweepRow& r) {
  std::printf("  %-10s attempts %5d  accepted %6.2f%%  mean score %6.0f  unreadable %d%s\n", value,
              r.attempts, 100.0 * r.accepted / std::max(r.attempts, 1),
              r.score / std::max(r.attempts - r.unreadable, 1), r.unreadable,
              r.unenrolled > 0 ? ("  fingers not enrolled " + std::to_string(r.unenrolled)).c_str()
                               : "");
}

void run_sweep(const Sensor& s, const Options& opt, const SweepAxis& axis) {
  const Session session(s, opt);
  if (!session.ok()) return;
  std::printf("type %u, sweep %s (%s): %d fingers, %d probes each, threshold %d\n", s.type,
              axis.name, axis.unit, opt.fingers, opt.probes, g_opt->match_threshold);
  std::vector<SimFingerprintImage> fingers;
  for (int f = 0; f < opt.fingers; ++f) fingers.emplace_back(opt.seed + static_cast<uint64_t>(f));
  const auto enrol_all = [&](const std::function<void(Look&)>& change) {
    std::vector<Bytes> templates;
    for (const SimFingerprintImage& finger : fingers) {
      std::vector<Bytes> images;
      for (uint64_t i = 0; i < 3 * static_cast<uint64_t>(s.images); ++i) {
        Look look = finger.defaultImpression(i);
        change(look);
        images.push_back(finger.impression(s.width, s.height, look));
      }
      templates.push_back(enrol_from(s, images).templ);
    }
    return templates;
  };
  std::vector<Bytes> templates = enrol_all([](Look&) {});
  const bool binned = std::string(axis.name) == "contact";
  std::vector<SweepRow> rows(axis.values.size());
  for (size_t v = 0; v < axis.values.size(); ++v) {
    const double value = axis.values[v];
    if (axis.enrol_too) templates = enrol_all([&](Look& l) { axis.apply(l, value, 0, s); });
    if (binned && v > 0) break;  // one pass; the rows are the contact bins
    for (size_t f = 0; f < fingers.size(); ++f) {
      if (templates[f].empty()) {
        ++rows[v].unenrolled;
        continue;
      }
      for (int p = 0; p < opt.probes; ++p) {
        Look look = fingers[f].defaultImpression(1000 + static_cast<uint64_t>(p));
        axis.apply(look, value, p, s);
        SimFingerprintImage::Truth truth{};
        const Bytes probe = probe_of(fingers[f].impression(s.width, s.height, look, &truth), s);
        size_t row = v;
        if (binned) {
          row = 0;
          while (row + 1 < axis.values.size() && 100 * truth.contact >= axis.values[row + 1]) ++row;
        }
        SweepRow& r = rows[row];
        ++r.attempts;
        if (probe.empty()) {
          ++r.unreadable;
          continue;
        }
        const Decision d = verify_one(templates[f], probe, 0);
        if (d.rc == 0) ++r.accepted;
        r.score += d.score;
      }
    }
  }
  for (size_t v = 0; v < axis.values.size(); ++v) {
    char label[32];
    if (binned)
      std::snprintf(label, sizeof label, "%g..%g", axis.values[v],
                    v + 1 < axis.values.size() ? axis.values[v + 1] : 100.0);
    else
      std::snprintf(label, sizeof label, "%g", axis.values[v]);
    print_sweep_row(label, rows[v]);
  }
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
    else if (a == "--prints" && i + 1 < argc && std::string(argv[i + 1]) == "mild")
      o->prints = (++i, Prints::mild);
    else if (a == "--prints" && i + 1 < argc && std::string(argv[i + 1]) == "realistic")
      o->prints = (++i, Prints::realistic);
    else if (a == "--real" && i + 1 < argc) {
      o->prints = Prints::real;
      o->real = argv[++i];
      if (o->real.find('/') == std::string::npos) o->real = std::string(KO_REAL_PRINTS_DIR) + "/" + o->real;
    } else if (a == "--real-scale" && i + 1 < argc) {
      char* end = nullptr;
      o->real_scale = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(o->real_scale >= 0.34 && o->real_scale <= 1.0)) return false;
    } else if (a == "--same-impressions")
      o->same_impressions = true;
    else if (a == "--fingers" && number(2, 100000, &n))
      o->fingers = static_cast<int>(n);
    else if (a == "--probes" && number(1, 1000, &n))
      o->probes = static_cast<int>(n), o->probes_given = true;
    else if (a == "--impostors" && number(1, 100000, &n))
      o->impostors = static_cast<int>(n), o->impostors_given = true;
    else if (a == "--seed" && number(0, 1L << 40, &n))
      o->seed = static_cast<uint64_t>(n);
    else if (a == "--all")
      o->all = true;
    else if (a == "--no-learning")
      o->learning = false;
    else if (a == "--check")
      o->check = true;
    else if (a == "--predictor-check")
      o->predictor_check = true;
    else if (a == "--sweep" && i + 1 < argc && find_sweep(argv[i + 1]) != nullptr)
      o->sweep = argv[++i];
    else if (a == "--descriptor-table" && i + 1 < argc && std::string(argv[i + 1]) == "zero")
      o->zero_descriptor = (++i, true);
    else if (a == "--border-table" && i + 1 < argc &&
             (std::string(argv[i + 1]) == "flat" || std::string(argv[i + 1]) == "tiling"))
      o->flat_border = std::string(argv[++i]) == "flat";
    else if (a == "--csv" && i + 1 < argc)
      o->csv = argv[++i];
    else
      return false;
  }
  if (o->types.empty())
    for (const Sensor& s : kSensors) o->types.push_back(s.type);
  // Whole prints: three probes from each probe impression; a real set has
  // few fingers, so every other finger is an impostor.
  if (o->prints != Prints::mild && !o->probes_given) o->probes = 12;
  if (o->prints == Prints::real && !o->impostors_given) o->all = true;
  if ((o->same_impressions || o->real_scale != 1.0) && o->prints == Prints::mild) return false;
  if (o->real_scale != 1.0 && o->prints != Prints::real) return false;
  if (!o->sweep.empty() && o->prints != Prints::mild) return false;
  return true;
}

void usage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s [--type 19|29|30|36]... [--prints mild|realistic | --real SET|DIR]\n"
               "       [--fingers N] [--probes P] [--impostors K | --all] [--seed S] [--csv FILE]\n"
               "       [--no-learning] [--check] [--real-scale F] [--same-impressions]\n"
               "       [--predictor-check] [--sweep rotation|overlap|noise|period|contact]\n"
               "       [--descriptor-table zero] [--border-table flat|tiling]\n"
               "       %s --help\n",
               program, program);
}

}  // namespace

int main(int argc, char** argv) {
  output_log_set_hook(&LogCounter::hook, nullptr);
  if (argc == 2 && std::string(argv[1]) == "--help") {
    usage(stdout, argv[0]);
    return 0;
  }
  Options opt;
  if (!parse(argc, argv, &opt)) {
    usage(stderr, argv[0]);
    return 2;
  }
  if (opt.flat_border && !flat_border_is_grey()) {
    std::fprintf(stderr, "the flat border table does not predict grey\n");
    return 2;
  }
  if (!opt.sweep.empty()) {
    for (const uint32_t type : opt.types)
      run_sweep(*find_sensor(type), opt, *find_sweep(opt.sweep));
    return 0;
  }
  std::vector<FingerPrints> prints;
  if (opt.prints == Prints::real) {
    printwindows::PrintSet set;
    if (!printwindows::scan_set(opt.real, &set) || set.files.empty()) {
      std::printf("real prints: no folder of <finger>_<impression>.png at %s; skipped\n",
                  opt.real.c_str());
      return 0;
    }
    if (!real_prints(set, opt, &prints)) return 2;
    opt.fingers = static_cast<int>(prints.size());
    if (opt.fingers < 2) {
      std::printf("real prints: fewer than two fingers in %s; skipped\n", opt.real.c_str());
      return 0;
    }
    std::printf("real prints %s: %d fingers, scale %g; ", opt.real.c_str(), opt.fingers,
                opt.real_scale);
  } else if (opt.prints == Prints::realistic) {
    prints = realistic_prints(opt);
    std::printf("realistic generated prints: %d fingers (seeds %" PRIu64 "..); ", opt.fingers,
                opt.seed);
  } else {
    std::printf("mild generated prints: %d fingers (seeds %" PRIu64 "..); ", opt.fingers, opt.seed);
  }
  if (opt.prints != Prints::mild)
    std::printf("enrolment windows from impressions 1-4, probes from %s (seed %" PRIu64 ")\n",
                opt.same_impressions ? "1-4 (the enrolled impressions)" : "5-8", opt.seed);
  else
    std::printf("\n");
  // Opened once there is something to measure: a run that skips writes no file.
  std::unique_ptr<FILE, int (*)(FILE*)> csv(nullptr, &std::fclose);
  if (!opt.csv.empty()) {
    csv.reset(std::fopen(opt.csv.c_str(), "w"));
    if (!csv) {
      std::perror(opt.csv.c_str());
      return 2;
    }
    std::fprintf(csv.get(), "type,pass,finger,template,probe,label,score,result,updated\n");
  }
  std::printf("probes %d per finger, impostors %s per probe\n", opt.probes,
              opt.all ? "all" : std::to_string(opt.impostors).c_str());
  bool ok = true;
  for (const uint32_t type : opt.types) {
    const Sensor& sensor = *find_sensor(type);
    const Touches touches = opt.prints == Prints::mild ? mild_touches(sensor, opt)
                                                       : windowed_touches(sensor, opt, prints);
    const Summary s = run_type(sensor, opt, touches, csv.get());
    print_summary(s);
    std::fflush(stdout);
    if (opt.check) ok = check_bounds(s, opt.prints) && ok;
  }
  return ok ? 0 : 1;
}
