// The finger stores in any state: a bounded property test.
//
// A seeded generator builds states of the host finger store and of the
// match-on-host template store while the service is stopped (records of
// damaged sizes and random contents, dot names, symbolic links, fifos,
// unknown files, directories where records belong and files where users
// belong, leftover temporary files, templates no record names, a store root,
// a user directory or the template store moved away and brought back (in
// the template store's place nothing, a file, an empty directory or a
// directory holding only an entry that is no template, such as
// "lost+found"), records that do not tell their road (place 0: a finger's
// own record rewritten so, or one user's record naming another user's
// finger as a record of the other road would, also while that finger's own
// record is damaged: cut short, grown, a link, a directory or a fifo at its
// name), and directories, files, links and fifos at the names the store
// keeps for itself, the first and later names of each series: the
// enrolment's note "<root>/.enrolling", ".enrolling.1", ... and the reset's
// trash "<parent>/.storage.reset", ".storage.reset.1", ... and
// "<root>/.storage.reset", ...), restarts the service on them, now and then
// with a module of the other road in between, and runs random operations of
// several users through the bus against the simulated modules: enrolments
// (now and then with one flush failing while the finished finger is stored:
// the template store's, the record's own, or the user directory's after the
// record's rename), verifications with the owner's finger and with other
// users' fingers, listings, deletions (now and then with one removal or
// flush in the users' directories failing), renames and resets. The
// file-fault library ko_fsfault fails those calls in the service's process.
//
// A model keeps what the service answered: every finger whose enrolment it
// answered as stored (enrollStatusChanged 0), who enrolled it, with which
// physical finger (a slot of the match-on-card module, a synthetic print on
// the match-on-host module), and what the test has done to its record since.
// What the records in the store name is read from the files by the store's
// rules: on the match-on-card road a record that does not tell its road
// names a slot when it carries the module's serial; on the match-on-host
// road one that carries the module's serial is a record of that road, and
// any other names its template only while no other record names that index
// (no record of that road, of anyone, and no untold record of another user)
// and every record of the other users could be read (a record file passed
// over as damaged, or an entry in a user's place that is no directory, may
// have named it), and is never removed as stale there. After every
// operation it checks:
//  (a) no user verifies (code 0) with a finger another user enrolled, nor
//      with a finger of their own that no record names any more (deleted,
//      or its record removed or lost for good), unless an untold record of
//      theirs names its template unchallenged;
//  (b) every finger committed whole lists and matches its owner's touch
//      whenever its record is in the store and whole and its road's module
//      (and on the match-on-host road its template store) is there, and its
//      module finger or template goes only with a deletion or a reset (also
//      while its record or its template store is away, or its record
//      damaged, for a while: they may come back); a listing or a
//      verification removes no record of a finger that is there, of the
//      other road's fingers, or of fingers whose template store is away; a
//      deletion that answered failure on the match-on-host road leaves every
//      template of the records it left (their fingers still list and
//      match), and only a finger whose record went with it may lose its
//      template;
//  (c) no call answers success with a wrong or empty answer: a listing holds
//      exactly the fingers the model allows, an answer for a user whose
//      directory cannot be read, or on the match-on-host road while the
//      template store lists no template (it does not exist, or is a
//      directory holding no template) and records of that road name
//      templates in it, or a record file of any user that cannot be read
//      may (cut short, grown, a link, a directory or a fifo at a record's
//      name: what it named is not known; the template store may be away:
//      the store cannot tell a store moved away or not mounted yet from one
//      never made, emptied or removed with its last template), is an error,
//      not "no fingers" (a listing, a deletion, a rename; a verification
//      ends with code 2), and every call for a user id with a leading dot
//      answers ARGUMENTBAD (no call for another id does); an enrolment one
//      of whose flushes failed does not answer stored, and an enrolment
//      that answered failure leaves no record naming a template it removed
//      (a record that stays with its template is a finger that may list and
//      match);
//  (d) the service answers every call within its deadline and keeps running;
//  (e) an enrolment is refused only where the store's rules refuse it (an
//      entry in a user's place that is no directory, a user directory moved
//      away, a name the user has, an id it refuses, a template store that
//      lists no template while records name templates in it or record
//      files that cannot be read may, or something else than a directory
//      in its place, or a failed flush), and always while the template
//      store lists no template and records name templates in it or record
//      files that cannot be read may; a store root that does not exist
//      holds no records and refuses nothing, nor does a template store that
//      lists no template while no record of its road names one and no
//      record file is passed over (records that do not tell their road and
//      carry another serial do not count): the enrolment makes it, or
//      writes into the directory there; a reset answers success whatever
//      stands at the store's own names (unless a directory stands at a
//      template's name: the match-on-host module passes it over and the
//      reset answers that failure).
//
// A failure names the seed, the step, the operations so far, the store's
// files and the service's log; KO_PROPERTY_SEED=<seed> replays that seed
// (see the Replay cases below), KO_PROPERTY_RUNS=<n> runs n more seeds and
// KO_PROPERTY_STEPS=<n> sets the steps of each; KO_PROPERTY_VERBOSE=1 prints
// every run's operations and the model's fingers.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "E2eClient.h"
#include "E2eService.h"
#include "FsFaultControl.h"
#include "SimModuleConfig.h"

namespace {

namespace fs = std::filesystem;
using kotest::E2eClient;
using kotest::E2eLink;
using kotest::E2eService;
using kotest::PrivateSystemBus;
using kotest::StatusSignal;

constexpr const char* kName = "com.korvane.ko210";
constexpr uint64_t kStartMs = 30000;
// Every call and every operation ends well within these; one that does not
// is a service that no longer answers.
constexpr int kCallMs = 30000;
constexpr uint64_t kSignalMs = 60000;

constexpr size_t kRecordSize = 30893;
constexpr uint32_t kHostType = 173;
// How often an enrolment that the store rules let through meets one failed
// file-system call, and how often a deletion does (percent; a deletion costs
// next to nothing, and the checks of a failed one need it to fail halfway).
constexpr unsigned kEnrolFaultPercent = 15;
constexpr unsigned kDeletionFaultPercent = 35;

enum class Road { Card, Host };
const char* roadName(Road road) { return road == Road::Card ? "match-on-card" : "match-on-host"; }
Road otherRoad(Road road) { return road == Road::Card ? Road::Host : Road::Card; }

// The users the operations are made for. ".eve" begins with a dot: a store
// that refuses such ids answers its calls ARGUMENTBAD; one that takes it must
// keep its fingers as any other user's.
const std::vector<std::string> kUsers = {"alice", "bob", "carol", "dave", ".eve"};
// Finger names; renames take them too, so that a rename meets a taken name.
const std::vector<std::string> kFingerNames = {"thumb", "index", "middle", "ring", "little"};

// The synthetic prints the people touch with on the match-on-host road, one
// per enrolment. The algorithm does not tell every two synthetic prints
// apart (1 matches 63, 76, 106 and 120, 3 matches 8 and 11, ...: 53 pairs of
// prints 1 to 200 match at some impression), and a test that used such a
// pair would report the matcher instead of the store. Chosen with a probe of
// the algorithm itself over prints 1 to 200, each enrolled from impressions 0
// to 47 and from 1 to 47 (images prepared as the match-on-host module's are)
// and tried with impressions 60 and 61 of every other print: the pairs that
// matched scored 623 and more; no two of these prints score 300 or more
// against each other, and each matched its own impression. The
// PrintsAreToldApart case runs the same check through the service
// (KO_PROPERTY_PROBE=1).
const std::vector<int> kPrints = {2,  7,  9,  10, 12, 15, 16, 17, 20, 25, 30, 32,
                                  33, 34, 36, 38, 40, 46, 50, 51, 52, 59, 60, 61};
// The impressions an enrolment is offered, and the one a verification meets.
constexpr int kEnrolImpressions = 48;
constexpr int kVerifyImpression = 60;

// Record sizes the service never writes. A record cut at 169 to 176 bytes
// keeps its kind and length, and zeros read in place of its index name
// index 0; one cut at 30892 still names its own finger.
const std::vector<uint64_t> kDamagedSizes = {0,   1,   40,          168,         170,
                                             173, 175, kRecordSize - 1, kRecordSize + 1, kRecordSize + 4096,
                                             uint64_t{1} << 20};

// The generator: the standard engine, used without the library's
// distributions, so that a seed gives the same run everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : m_engine(seed) {}
  uint64_t next() { return m_engine(); }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(m_engine() % n); }
  bool percent(unsigned p) { return below(100) < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

 private:
  std::mt19937_64 m_engine;
};

// ---- files below the overlay (never through a link, never opening a fifo) --

enum class Kind { Missing, File, Directory, Link, Fifo, Other };

Kind kindOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Kind::Missing;
  if (S_ISREG(st.st_mode)) return Kind::File;
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  if (S_ISLNK(st.st_mode)) return Kind::Link;
  if (S_ISFIFO(st.st_mode)) return Kind::Fifo;
  return Kind::Other;
}

bool readRegular(const std::string& path, std::string* bytes, size_t limit = kRecordSize + 1) {
  if (kindOf(path) != Kind::File) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[65536];
  ssize_t n;
  while (bytes->size() < limit && (n = read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<size_t>(n));
  close(fd);
  return true;
}

// Whether every directory of `path` below the overlay is a directory, not a
// link or missing: the links the test makes name paths of the service's
// namespace ("/etc/..."), which are the machine's own paths for the test.
bool noLinkBelow(const std::string& top, const std::string& path) {
  if (path.rfind(top + "/", 0) != 0) return false;
  for (size_t slash = path.find('/', top.size() + 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (kindOf(path.substr(0, slash)) != Kind::Directory) return false;
  return true;
}
// Whether a directory of `path` below the overlay is something else than a
// directory (a link, a file, a fifo): what lies below it is away.
bool awayBelow(const std::string& top, const std::string& path) {
  for (size_t slash = path.find('/', top.size() + 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const Kind kind = kindOf(path.substr(0, slash));
    if (kind == Kind::Missing) return false;
    if (kind != Kind::Directory) return true;
  }
  return false;
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (kindOf(dir) != Kind::Directory) return out;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool isCanonicalNumber(const std::string& name, uint64_t* value) {
  if (name.empty() || name.size() > 19 || (name.size() > 1 && name[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

bool isTemplateName(const std::string& name, uint64_t* index) {
  if (name.size() != 8) return false;
  uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *index = v;
  return true;
}

std::string templateName(uint64_t index) {
  char name[16];
  snprintf(name, sizeof name, "%08" PRIu64, index);
  return name;
}

// A host record file's bytes: road tag (bytes 0-3, little-endian), version,
// 32-byte serial, name, kind, reference length and a 4-byte big-endian index.
std::string recordBytes(uint32_t tag, uint32_t version, const std::string& serial, const std::string& name,
                        uint8_t kind, uint32_t length, uint32_t index) {
  std::string r(kRecordSize, '\0');
  for (int i = 0; i < 4; ++i) {
    r[static_cast<size_t>(i)] = static_cast<char>(tag >> (8 * i));
    r[static_cast<size_t>(4 + i)] = static_cast<char>(version >> (8 * i));
    r[static_cast<size_t>(169 + i)] = static_cast<char>(length >> (8 * i));
    r[static_cast<size_t>(173 + i)] = static_cast<char>(index >> (8 * (3 - i)));
  }
  r.replace(8, std::min<size_t>(serial.size(), 32), serial.substr(0, 32));
  r.replace(40, std::min<size_t>(name.size(), 127), name.substr(0, 127));
  r[168] = static_cast<char>(kind);
  return r;
}

struct RecordView {
  std::string name;
  std::string serial;
  uint32_t tag = 0;
  uint8_t kind = 0;
  uint32_t length = 0;
  uint32_t index = 0;
};
RecordView viewOf(const std::string& r) {
  RecordView v;
  if (r.size() < 177) return v;
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(r[i])); };
  v.tag = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  v.name = std::string(r.data() + 40, strnlen(r.data() + 40, 128));
  v.serial = std::string(r.data() + 8, strnlen(r.data() + 8, 32));
  v.kind = static_cast<uint8_t>(r[168]);
  v.length = byte(169) | byte(170) << 8 | byte(171) << 16 | byte(172) << 24;
  v.index = byte(173) << 24 | byte(174) << 16 | byte(175) << 8 | byte(176);
  return v;
}

// ---- the model ---------------------------------------------------------

// A finger whose enrolment the service answered as stored.
struct Finger {
  int id = 0;
  std::string user;
  std::string name;
  Road road = Road::Card;
  int print = 0;        // match-on-host: the synthetic print the owner touches with
  int64_t index = -1;   // the module slot or the template index it was enrolled at
  bool alive = true;    // not removed by an answered deletion or reset, its record not lost
  bool unsure = false;  // may or may not still be there: neither listing nor its absence is wrong
  std::set<std::string> names;  // names an unsure finger may list under
  bool recordDamaged = false;   // the test damaged its record: it names no finger any more
  bool templateDamaged = false; // the test damaged its template: it lists, but cannot match
  bool parked = false;          // its record is in a directory moved away
  std::string savedRecord;      // its record before the test damaged it
  std::string damagedPath;      // where the damaged record lies (below the overlay)
  bool enrolledAway = false;    // enrolled while the store root was away
  bool templatesAway = false;   // match-on-host: enrolled while the template store was away
  bool untold = false;          // its record no longer tells its road (place 0)
  int deletedBy = -1;           // step of the answered deletion that removed it
};

struct Outcome {
  bool answered = false;  // a reply; for a start call also its final signal
  bool ok = false;        // success, and a start call's final code 0
  int code = -1;          // a start call's final code
  std::string what;       // error name or final signal, for the report
  std::vector<std::string> names;
};

std::string joined(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + "]";
}

std::string userText(const std::string& user) { return "\"" + user + "\""; }

// What a run covered.
struct Coverage {
  size_t steps = 0, operations = 0, restarts = 0, crossings = 0, states = 0, damages = 0;
  size_t enrolled = 0, enrolRefused = 0, ownerMatches = 0, otherChecks = 0, listings = 0, faults = 0;
};

struct Param {
  Road road;
  uint64_t seed;
};
void PrintTo(Road road, std::ostream* out) { *out << roadName(road); }
void PrintTo(const Param& p, std::ostream* out) { *out << roadName(p.road) << " road first, seed " << p.seed; }

class StoreProperty : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = kotest::e2eUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(m_bus.start(KO_DBUS_POLICY_FILE, &error)) << error;
    m_client = std::make_unique<E2eClient>(m_bus.connection());
    // The file-fault library counts the calls made on the users'
    // directories and what they hold, and on the template store's directory
    // itself (not on the templates in it).
    std::vector<std::string> users;
    for (const std::string& user : storeUsers()) users.push_back("/etc/korvane/ko210/storage/" + user);
    ASSERT_TRUE(m_faults.create(m_faultDir.path() + "/faults", users, {"/etc/kofingers"}));
  }

  void TearDown() override {
    stopIfRunning();
    m_client.reset();
  }

  // ---- one run ----------------------------------------------------------

  // Runs `steps` random steps from seed `seed`, starting on `road`; false
  // when a property failed (reported).
  bool run(Road road, uint64_t seed, size_t steps) {
    resetRun(road, seed);
    m_steps = steps;
    if (!startService()) return false;
    for (m_step = 1; m_step <= steps && !m_failed; ++m_step) {
      ++m_coverage.steps;
      step();
      if (!m_failed) checkAnswers();
    }
    if (!m_failed) audit();
    stopIfRunning();
    std::printf(
        "[ property ] seed %" PRIu64 " from the %s road: %zu steps, %zu operations, %zu store states built, %zu "
        "damages, %zu restarts (%zu onto the other road), %zu enrolments stored (%zu refused), %zu owner matches, "
        "%zu checks with other users' fingers, %zu listings checked, %zu enrolments and deletions under a failed "
        "call%s\n",
        seed, roadName(road), m_coverage.steps, m_coverage.operations, m_coverage.states, m_coverage.damages,
        m_coverage.restarts, m_coverage.crossings, m_coverage.enrolled, m_coverage.enrolRefused,
        m_coverage.ownerMatches, m_coverage.otherChecks, m_coverage.listings, m_coverage.faults,
        m_failed ? ": FAILED" : "");
    for (const auto& [method, seconds] : m_seconds)
      std::printf("[ property ]   %s: %zu calls, %.1f s\n", method.c_str(), m_calls[method], seconds);
    if (std::getenv("KO_PROPERTY_VERBOSE") != nullptr)
      std::printf("%s", (joinedLog() + "model:\n" + modelListing()).c_str());
    std::fflush(stdout);
    return !m_failed;
  }

  void resetRun(Road road, uint64_t seed) {
    stopIfRunning();
    m_service = std::make_unique<E2eService>();
    m_random = std::make_unique<Random>(seed);
    m_seed = seed;
    m_step = 0;
    m_firstRoad = road;
    m_road = road;
    m_fingers.clear();
    m_slots.clear();
    m_unsureSlots.clear();
    m_testNamed.clear();
    m_aside.clear();
    m_refused.clear();
    m_rootAside = false;
    m_templatesAside = false;
    m_templatesAsidePath.clear();
    m_nextPrint = 0;
    m_historyAt = 0;
    m_failed = false;
    m_log.clear();
    m_junk.clear();
    m_asideCount = 0;
    m_rootAsidePath.clear();
    m_coverage = Coverage{};
    m_seconds.clear();
    m_calls.clear();
    m_listAll = true;
    m_touched.clear();
    m_hostSerial = m_random->percent(50) ? kCardSerial : "SIMHOST00000002";
    const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    m_service->writeDeviceConfig(kotest::deviceConfigJson({kotest::kE2eModuleType, kHostType}, key, key));
    m_service->setServicePreload(KO_FSFAULT_LIBRARY, {m_faults.environment()});
    note("seed " + std::to_string(seed) + ", " + roadName(road) + " road first, match-on-host module serial " +
         m_hostSerial);
  }

  // ---- the service --------------------------------------------------------

  std::vector<std::string> moduleSettings(Road road) const {
    if (road == Road::Host)
      return {"usb.pid = 1055", "module.kind = moh", "moh.print_period = 70", "info.serial = " + m_hostSerial};
    std::string slots;
    for (const auto& [slot, finger] : m_slots) slots += (slots.empty() ? "" : " ") + std::to_string(slot);
    std::vector<std::string> extra = {"info.enroll_count = 3", "info.serial = " + std::string(kCardSerial)};
    if (!slots.empty()) extra.push_back("finger.slots = " + slots);
    return kotest::e2eModuleSettings(extra);
  }

  bool startService() {
    const auto began = std::chrono::steady_clock::now();
    if (!m_service->start(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, moduleSettings(m_road), E2eLink::Usb))
      return fail("(d) the service and its module did not start");
    if (!m_bus.waitForName(kName, kStartMs)) return fail("(d) the service did not take its bus name");
    m_seconds["(service start)"] += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    m_calls["(service start)"]++;
    m_client->clearSignals();
    return true;
  }

  bool stopService() {
    syncModule(nullptr);
    const std::string problems = m_service->stop(*m_client);
    if (!problems.empty()) return fail("(d) the service did not stop cleanly: " + problems);
    return true;
  }

  void stopIfRunning() {
    if (m_service && m_service->running()) {
      auto r = m_client->call("stopService", nullptr, kCallMs);
      int status = 0;
      if (!m_service->waitExit(kotest::kServiceEndMs, &status)) ADD_FAILURE() << "the service did not end";
    }
  }

  // ---- calls ---------------------------------------------------------------

  std::vector<StatusSignal> signalsOf(const char* name, size_t from) {
    std::vector<StatusSignal> out;
    for (size_t i = from; i < m_client->signals().size(); ++i)
      if (m_client->signals()[i].name == name) out.push_back(m_client->signals()[i]);
    return out;
  }

  Outcome call(const char* method, GVariant* parameters) {
    Outcome o;
    ++m_coverage.operations;
    const auto began = std::chrono::steady_clock::now();
    auto r = m_client->call(method, parameters, kCallMs);
    m_seconds[method] += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    m_calls[method]++;
    o.answered = r->done && (r->ok || (r->ioFailed && !r->message.empty()));
    o.ok = r->ok;
    o.what = r->ok ? "success" : r->message.empty() ? r->errorName : r->message;
    if (r->ok && r->reply != nullptr && g_variant_is_of_type(r->reply, G_VARIANT_TYPE("(as)"))) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(r->reply, "(as)", &iter);
      while (g_variant_iter_next(iter, "&s", &name)) o.names.push_back(name);
      g_variant_iter_free(iter);
    }
    return o;
  }

  // Starts an operation and waits for its final signal (one whose code is
  // not among `notices`); `started` runs once the start is answered.
  Outcome startAndWait(const char* method, GVariant* parameters, const char* signal, const std::vector<int>& notices,
                       const std::function<void()>& started = nullptr) {
    const size_t from = m_client->signals().size();
    const auto began = std::chrono::steady_clock::now();
    Outcome o = call(method, parameters);
    if (!o.ok) return o;
    if (started) started();
    o.ok = false;
    o.answered = false;
    m_client->waitFor(
        [&] {
          for (const StatusSignal& s : signalsOf(signal, from))
            if (std::find(notices.begin(), notices.end(), s.code) == notices.end()) {
              o.code = s.code;
              o.what = std::string(signal) + " " + std::to_string(s.code) + (s.msg.empty() ? "" : " " + s.msg);
              return true;
            }
          return false;
        },
        kSignalMs);
    m_seconds[method] += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    o.answered = o.code >= 0;
    o.ok = o.code == 0;
    if (!o.answered) o.what = std::string("no final ") + signal + " within " + std::to_string(kSignalMs / 1000) + " s";
    return o;
  }

  Outcome list(const std::string& user) {
    return call("listfingers", g_variant_new("(s)", user.c_str()));
  }

  // ---- store paths -------------------------------------------------------

  std::string storeDir() const { return m_service->etcPath("korvane/ko210/storage"); }
  std::string userDir(const std::string& user) const { return storeDir() + "/" + user; }
  std::string templateDir() const { return m_service->etcPath("kofingers"); }
  // Where directories moved away wait, outside both stores (the service sees
  // it as /etc/korvane/ko210/aside).
  std::string asideDir() const { return m_service->etcPath("korvane/ko210/aside"); }
  static std::string serviceView(const std::string& relative) { return "/etc/" + relative; }

  // The template indexes whose files exist (regular or not), in the
  // template store or in `dir`.
  std::set<uint64_t> templateIndexes(const std::string& dir = "") const {
    std::set<uint64_t> out;
    for (const std::string& name : entriesOf(dir.empty() ? templateDir() : dir)) {
      uint64_t index;
      if (isTemplateName(name, &index)) out.insert(index);
    }
    return out;
  }

  // The record file of a finger: a whole record in its owner's directory
  // with its name, index, road (told or not) and module serial.
  std::string recordFileOf(const Finger& f) const {
    const uint32_t place = f.road == Road::Card ? 1 : 2;
    const std::string serial = f.road == Road::Card ? kCardSerial : m_hostSerial;
    for (const std::string& name : entriesOf(userDir(f.user))) {
      uint64_t number;
      std::string bytes;
      if (!isCanonicalNumber(name, &number) || !readRegular(userDir(f.user) + "/" + name, &bytes) ||
          bytes.size() != kRecordSize)
        continue;
      const RecordView v = viewOf(bytes);
      if (v.kind == 1 && v.name == f.name && static_cast<int64_t>(v.index) == f.index &&
          (v.tag == place || v.tag == 0) && v.serial == serial)
        return userDir(f.user) + "/" + name;
    }
    return "";
  }

  // ---- the model's questions -----------------------------------------------

  bool dirAside(const std::string& user) const { return m_aside.count(user) != 0; }

  // The module finger or template of `f` is there to be touched.
  bool present(const Finger& f) const {
    if (f.road == Road::Card) {
      auto it = m_slots.find(f.index);
      return it != m_slots.end() && it->second == f.id;
    }
    // A template store away holds the templates of every finger but those
    // enrolled while it was away.
    return !f.templateDamaged && (!m_templatesAside || f.templatesAway);
  }

  // Its record can be read by the service on the road that is attached.
  bool readable(const Finger& f) const { return f.alive && !f.recordDamaged && !f.parked; }

  // Must list and match for its owner.
  bool expected(const Finger& f) const { return readable(f) && !f.unsure && f.road == m_road && present(f); }

  // May list for its owner (an unsure finger, or one whose template the test
  // damaged: the template's name is still there).
  bool mayList(const Finger& f) const {
    return readable(f) && f.road == m_road && (f.unsure || (f.road == Road::Host && f.templateDamaged));
  }

  // The touch that the finger's owner makes, as the module meets it, or ""
  // when the module no longer holds the finger (a finger the match-on-card
  // module lost is no finger it can match).
  std::string touchOf(const Finger& f) const {
    if (f.road != m_road) return "";
    if (f.road == Road::Host) return verificationTouch(f.print);
    auto it = m_slots.find(f.index);
    return it != m_slots.end() && it->second == f.id ? "finger:" + std::to_string(f.index) : "";
  }

  // ---- what the records name, as the store's rules read them ---------------

  // How a whole record names its index on `road`: Sure when it is a record
  // of that road (it tells so, or it does not tell its road and carries the
  // module's own serial), Unsure when it does not tell its road and carries
  // another serial on the match-on-host road (it names its template only
  // while no other record names that index), None when it names no finger
  // there.
  enum class Claim { None, Sure, Unsure };
  Claim claimOf(const RecordView& v, Road road) const {
    if (v.kind != 1 || v.length != 4) return Claim::None;
    if (road == Road::Card) return (v.tag == 1 || v.tag == 0) && v.serial == kCardSerial ? Claim::Sure : Claim::None;
    if (v.tag == 2) return Claim::Sure;
    if (v.tag == 0) return v.serial == m_hostSerial ? Claim::Sure : Claim::Unsure;
    return Claim::None;
  }

  struct Named {
    std::string user, name;
    int64_t index = 0;
    Claim claim = Claim::None;
  };

  // The whole index records of the users the store reaches (entries of the
  // root under user ids that are directories) that name an index on `road`.
  std::vector<Named> namedOn(Road road) const {
    std::vector<Named> out;
    for (const std::string& user : entriesOf(storeDir())) {
      if (user[0] == '.' || user.size() > 134 || kindOf(userDir(user)) != Kind::Directory) continue;
      for (const std::string& file : entriesOf(userDir(user))) {
        uint64_t number;
        std::string bytes;
        if (!isCanonicalNumber(file, &number) || !readRegular(userDir(user) + "/" + file, &bytes) ||
            bytes.size() != kRecordSize)
          continue;
        const RecordView v = viewOf(bytes);
        const Claim claim = claimOf(v, road);
        if (claim != Claim::None) out.push_back({user, v.name, static_cast<int64_t>(v.index), claim});
      }
    }
    return out;
  }

  // Whether a scan of every user's records cannot read those of the users
  // other than `except`: an entry under a user id that is no directory (a
  // link, a file, a fifo: the scan fails), or an entry at a record number
  // that can never be read as a record (cut short or grown, a link, a
  // directory, a fifo: the scan passes it over, and what it named is not
  // known).
  bool recordsUnread(const std::string& except) const {
    for (const std::string& user : entriesOf(storeDir())) {
      if (user[0] == '.' || user.size() > 134 || user == except) continue;
      if (kindOf(userDir(user)) != Kind::Directory || passesOver(user)) return true;
    }
    return false;
  }

  // Whether the scans pass over a record file of `user`'s directory: an
  // entry at a record number that can never be read as a record (cut short
  // or grown, a link, a directory, a fifo).
  bool passesOver(const std::string& user) const {
    for (const std::string& file : entriesOf(userDir(user))) {
      uint64_t number;
      std::string bytes;
      if (isCanonicalNumber(file, &number) &&
          (!readRegular(userDir(user) + "/" + file, &bytes) || bytes.size() != kRecordSize))
        return true;
    }
    return false;
  }

  // Whether the scans pass over a record file of any user the store
  // reaches.
  bool anyPassedOver() const {
    for (const std::string& user : entriesOf(storeDir()))
      if (user[0] != '.' && user.size() <= 134 && passesOver(user)) return true;
    return false;
  }

  // The untold records of `user` on the match-on-host road that nothing
  // challenges there (no record of that road, of anyone, and no untold
  // record of another user names their index, and every record of the
  // other users could be read: a damaged one may have named it): by the
  // store's rules they may name their template, whoever enrolled it. (A
  // damaged record of the user's own could only have named a finger of
  // theirs: whether it holds the untold record back is left open.) With
  // `listed`, only those whose template the store lists.
  std::vector<Named> unchallenged(const std::string& user, bool listed) const {
    std::vector<Named> out;
    if (m_road != Road::Host || recordsUnread(user)) return out;
    const std::vector<Named> all = namedOn(Road::Host);
    const std::set<uint64_t> templates = templateIndexes();
    for (const Named& n : all) {
      if (n.user != user || n.claim != Claim::Unsure) continue;
      if (listed && !templates.count(static_cast<uint64_t>(n.index))) continue;
      bool challenged = false;
      for (const Named& other : all)
        challenged = challenged || (other.index == n.index && (other.claim == Claim::Sure || other.user != user));
      if (!challenged) out.push_back(n);
    }
    return out;
  }

  // The template store lists no template: it does not exist, or it is a
  // directory holding no entry under a template's name (empty, or holding
  // only foreign entries: a "lost+found", a file of another name).
  bool templateStoreListsNothing() const {
    const Kind kind = kindOf(templateDir());
    return kind == Kind::Missing || (kind == Kind::Directory && templateIndexes().empty());
  }

  // The template store lists no template while a record of the
  // match-on-host road names one, or a record file of any user that cannot
  // be read may: every listing, enrolment start, deletion, rename and
  // verification on that road answers an error and removes nothing. The
  // store cannot tell a template store that is away (moved, nothing or an
  // empty directory in its place, a mount not there yet) from one never
  // made, emptied or removed with its last template: while records name
  // templates in it, it takes it for away. Records it cannot place (untold
  // ones of another serial) do not count; a record file it passes over
  // (cut short, grown, a link, a directory or a fifo at a record's name)
  // does, of any user and of either road: what it named is not known.
  bool templatesMissedByRecords() const {
    if (m_road != Road::Host || !templateStoreListsNothing()) return false;
    if (anyPassedOver()) return true;
    for (const Named& n : namedOn(Road::Host))
      if (n.claim == Claim::Sure) return true;
    return false;
  }

  // After a call that removes no finger (a listing, a verification): the
  // records the store keeps are all there: those of the other road's
  // fingers (told or not: an untold record is never stale on the
  // match-on-host road) and those of this road's fingers that are there or
  // whose template store is away. The record of a finger of this road that
  // is not there may go as stale: then no record names the finger any more.
  void checkRecordsKept() {
    for (Finger& f : m_fingers) {
      if (m_failed) return;
      if (!readable(f) || f.unsure || dirAside(f.user)) continue;
      const bool templatesAway = f.road == Road::Host && m_templatesAside && !f.templatesAway;
      if (f.road == m_road && !present(f) && !templatesAway) {
        if (recordFileOf(f).empty()) f.alive = false;
        continue;
      }
      if (recordFileOf(f).empty())
        fail("(b) the record of finger " + std::to_string(f.id) + " (" + userText(f.user) + " \"" + f.name + "\", " +
             roadName(f.road) + (f.untold ? ", untold" : "") + ") is gone, though " +
             (f.road != m_road ? "it names no finger on this road"
              : templatesAway  ? "only its template store is away"
                               : "its finger is there") +
             ", after: " + m_cause);
    }
  }

  // The users worth calling: those whose ids the service refused
  // (ARGUMENTBAD) only now and then.
  std::vector<std::string> callers() {
    std::vector<std::string> out;
    for (const std::string& user : kUsers)
      if (!m_refused.count(user) || m_random->percent(10)) out.push_back(user);
    return out;
  }
  std::string pickUser() { return m_random->pick(callers()); }
  // A user id that begins with "." is refused by every call before any file
  // is touched (ARGUMENTBAD), and no other id of these users is.
  void heard(const std::string& user, const Outcome& o, const char* method) {
    if (!o.answered) return;
    const bool refused = o.what == "ARGUMENTBAD";
    if (refused) m_refused.insert(user);
    if (refused != (user[0] == '.'))
      fail("(c) " + std::string(method) + " " + userText(user) + " answered " + o.what + ", but a user id " +
           (refused ? "without" : "with") + " a leading dot is " + (refused ? "valid" : "refused (ARGUMENTBAD)"));
  }

  std::vector<Finger*> fingersOf(const std::string& user) {
    std::vector<Finger*> out;
    for (Finger& f : m_fingers)
      if (f.user == user) out.push_back(&f);
    return out;
  }

  // ---- reporting -----------------------------------------------------------

  void note(const std::string& line) { m_log.push_back("  " + std::to_string(m_step) + ": " + line); }

  std::string storeListing() const {
    std::string out;
    for (const std::string& root : {m_service->etcPath("korvane/ko210"), templateDir()}) {
      std::error_code ec;
      if (kindOf(root) != Kind::Directory) continue;
      out += "  " + root.substr(m_service->etcDir().size()) + "/\n";  // shown also when empty
      for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        std::string line = "  " + path.substr(m_service->etcDir().size());
        switch (kindOf(path)) {
          case Kind::Directory: line += "/"; break;
          case Kind::Link: line += " -> " + fs::read_symlink(path, ec).string(); break;
          case Kind::Fifo: line += " (fifo)"; break;
          case Kind::File: {
            line += " (" + std::to_string(fs::file_size(path, ec)) + " bytes";
            std::string bytes;
            if (path.rfind(storeDir(), 0) == 0 && readRegular(path, &bytes) && bytes.size() == kRecordSize) {
              const RecordView v = viewOf(bytes);
              line += ": \"" + v.name + "\" tag " + std::to_string(v.tag) + " serial " + v.serial + " kind " +
                      std::to_string(v.kind) + " index " + std::to_string(v.index);
            }
            line += ")";
            break;
          }
          default: break;
        }
        out += line + "\n";
      }
    }
    return out;
  }

  std::string joinedLog() const {
    std::string out;
    for (const std::string& line : m_log) out += line + "\n";
    return out;
  }

  std::string modelListing() const {
    std::string out;
    for (const Finger& f : m_fingers) {
      out += "  finger " + std::to_string(f.id) + ": " + userText(f.user) + " \"" + f.name + "\" " + roadName(f.road) +
             (f.road == Road::Host ? " print " + std::to_string(f.print) + " template " : " slot ") +
             std::to_string(f.index) + (f.alive ? "" : " gone") + (f.unsure ? " unsure" : "") +
             (f.recordDamaged ? " record-damaged" : "") + (f.templateDamaged ? " template-damaged" : "") +
             (f.parked ? " parked" : "") + (f.untold ? " untold" : "") + (f.templatesAway ? " templates-away" : "") +
             (expected(f) ? " expected" : "") + "\n";
    }
    std::string slots;
    for (const auto& [slot, id] : m_slots) slots += " " + std::to_string(slot) + "=" + std::to_string(id);
    return out + "  card module slots (slot=finger, -1 none of the model's):" + slots + "\n";
  }

  static std::string tail(const std::string& text, size_t lines) {
    size_t at = text.size();
    for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
  }

  // Reports a property that does not hold, with what is needed to replay and
  // understand it, and ends the run.
  bool fail(const std::string& what) {
    if (m_failed) return false;
    m_failed = true;
    const std::string history = joinedLog();
    ADD_FAILURE() << "seed " << m_seed << " (" << roadName(m_firstRoad) << " road first), step " << m_step << " of "
                  << m_steps << ": " << what << "\nreplay: KO_PROPERTY_SEED=" << m_seed << " "
                  << "tests/e2e/e2e_store_property_test --gtest_filter='*Replay*" << (m_firstRoad == Road::Card ? "Card" : "Host")
                  << "*'\noperations (step: what, answer):\n"
                  << history << "model:\n"
                  << modelListing() << "store files:\n"
                  << (m_service ? storeListing() : "") << "service log (end):\n"
                  << (m_service ? tail(m_service->log(), 80) : "") << "module requests (end):\n"
                  << (m_service ? tail(m_service->history(), 30) : "");
    return false;
  }

  PrivateSystemBus m_bus;
  std::unique_ptr<E2eClient> m_client;
  kotest::TempDir m_faultDir;
  FsFaultControl m_faults;
  std::unique_ptr<E2eService> m_service;
  std::unique_ptr<Random> m_random;
  uint64_t m_seed = 0;
  Road m_firstRoad = Road::Card;
  Road m_road = Road::Card;
  size_t m_steps = 0;
  size_t m_step = 0;
  bool m_failed = false;
  std::vector<std::string> m_log;
  Coverage m_coverage;
  // The call whose effects the model takes in, for the report.
  std::string m_cause;
  // The users whose listings the step checks (all of them after a change of
  // the whole store).
  std::set<std::string> m_touched;
  bool m_listAll = true;
  std::map<std::string, double> m_seconds;
  std::map<std::string, size_t> m_calls;

  static constexpr const char* kCardSerial = "SIMFP0000000001";
  std::string m_hostSerial;
  std::vector<Finger> m_fingers;
  // The match-on-card module's slots: slot -> finger id (-1: a finger of no
  // enrolment the service answered as stored).
  std::map<int64_t, int> m_slots;
  // Slots an enrolment that failed may have left filled.
  std::set<int64_t> m_unsureSlots;
  // Indexes that records the test wrote name.
  std::set<uint64_t> m_testNamed;
  // Users whose ids the service refused.
  std::set<std::string> m_refused;
  // This step's callers().
  std::vector<std::string> m_callers = kUsers;
  // Users whose directory is moved away (something else in its place), and
  // where it went.
  std::map<std::string, std::string> m_aside;
  bool m_rootAside = false;
  // The template store is moved away (to m_templatesAsidePath).
  bool m_templatesAside = false;
  std::string m_templatesAsidePath;
  size_t m_nextPrint = 0;
  size_t m_historyAt = 0;

  // Paths the test put into the stores that are no records of the model
  // (relative to the overlay), for tidying up.
  std::vector<std::string> m_junk;
  int m_asideCount = 0;

  // ---- keeping the model in step with the modules ------------------------

  // Whether an operation may remove a finger's module finger or template.
  using Legit = std::function<bool(const Finger&)>;

  // Reads the match-on-card module's requests since the last call: the
  // slots it deleted (0C, 0D) leave the model's slots; *enrolSlot is the slot
  // of the last enrolment command (31), -1 without one. A deleted slot that
  // held a finger whose record is whole is lost unless `legit` allows it.
  void syncModule(const Legit& legit, int64_t* enrolSlot = nullptr) {
    if (enrolSlot) *enrolSlot = -1;
    std::ifstream file(m_service->historyPath(), std::ios::binary);
    file.seekg(static_cast<std::streamoff>(m_historyAt));
    std::stringstream read;
    read << file.rdbuf();
    // Whole lines only (the module is idle between operations).
    const std::string text = read.str().substr(0, read.str().rfind('\n') + 1);
    m_historyAt += text.size();
    if (m_road != Road::Card) return;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const size_t cmd = line.find(" cmd="), data = line.find(" data="), wire = line.find(" wire=");
      if (cmd == std::string::npos || data == std::string::npos || wire < data) continue;
      const std::string command = line.substr(cmd + 5, 2);
      std::string hex = line.substr(data + 6, wire - data - 6);
      hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
      auto be16 = [&](size_t at) { return static_cast<int64_t>(std::stoul(hex.substr(at, 4), nullptr, 16)); };
      if (command == "31" && hex.size() >= 4 && enrolSlot) *enrolSlot = be16(0);
      int64_t first = 0, count = 0;
      if (command == "0D") {
        count = INT64_MAX;
      } else if (command == "0C" && hex.size() == 8) {
        first = be16(0);
        count = be16(4);
      } else {
        continue;
      }
      for (auto it = m_slots.lower_bound(first); it != m_slots.end() && it->first - first < count;) {
        Finger* f = it->second >= 0 ? &m_fingers[static_cast<size_t>(it->second)] : nullptr;
        it = m_slots.erase(it);
        if (f) lose(*f, legit, "its module finger (slot " + std::to_string(f->index) + ")");
      }
    }
  }

  // The templates of the match-on-host fingers that are gone from the
  // template store.
  void syncTemplates(const Legit& legit) {
    const std::set<uint64_t> present = templateIndexes();
    for (Finger& f : m_fingers) {
      if (f.road != Road::Host || !f.alive || f.templateDamaged || f.index < 0) continue;
      if (m_templatesAside && !f.templatesAway) continue;  // away with its store
      if (!present.count(static_cast<uint64_t>(f.index)))
        lose(f, legit, "its template " + templateName(static_cast<uint64_t>(f.index)));
    }
  }

  void sync(const Legit& legit, int64_t* enrolSlot = nullptr) {
    syncModule(legit, enrolSlot);
    syncTemplates(legit);
  }

  // A finger's module finger or template went: an operation that removes it
  // (or a finger the model no longer holds to anything) lets it go; anything
  // else lost a finger committed whole. That holds while its record is
  // damaged or away too: the service removes no module finger or template
  // that no record names (only the template of an interrupted enrolment,
  // which these runs never leave), so the record may come back whole.
  void lose(Finger& f, const Legit& legit, const std::string& what) {
    const bool allowed = legit && legit(f);
    if (f.alive && !f.unsure && !allowed) {
      fail("(b) finger " + std::to_string(f.id) + " (" + userText(f.user) + " \"" + f.name + "\") lost " + what +
           " although nothing deleted it" + (f.recordDamaged ? " (its record damaged)" : "") +
           (f.parked ? " (its record away)" : "") + ", in: " + m_cause);
      return;
    }
    if (f.alive && allowed && f.deletedBy < 0) f.deletedBy = static_cast<int>(m_step);
    f.alive = false;
  }

  static Legit nothing() { return [](const Finger&) { return false; }; }

  // ---- one step ------------------------------------------------------------

  enum class Op { Enrol, VerifyOwner, VerifyOther, DeleteOne, DeleteAll, Rename, Reset, Restart, Cross, Restore };

  bool anythingAside() const { return m_rootAside || m_templatesAside || !m_aside.empty(); }

  void step() {
    m_callers = callers();
    struct Weighted {
      Op op;
      unsigned weight;
    };
    // A reset comes more often while something stands at a name the store
    // keeps for itself.
    const unsigned resets = ownNameEntries().empty() ? 2 : 10;
    const Weighted kOps[] = {{Op::Enrol, 28},    {Op::VerifyOwner, 10}, {Op::VerifyOther, 16},
                             {Op::DeleteOne, 5}, {Op::DeleteAll, 3},    {Op::Rename, 5},
                             {Op::Reset, resets}, {Op::Restart, 14},    {Op::Cross, 10},
                             {Op::Restore, 7}};
    // A store with hardly a finger is not worth damaging yet, unless it
    // refuses every enrolment (an entry in a user's place that is no
    // directory): then the other steps come as usual, restores among them.
    size_t alive = 0;
    for (const Finger& f : m_fingers) alive += f.alive ? 1 : 0;
    const bool enrolable = m_aside.empty() && !rootHoldsNonDirectoryUser();
    if (alive < 3 && enrolable && m_random->percent(60) && perform(Op::Enrol)) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
      unsigned total = 0;
      for (const Weighted& w : kOps) total += w.weight;
      unsigned r = static_cast<unsigned>(m_random->below(total));
      Op op = kOps[0].op;
      for (const Weighted& w : kOps) {
        if (r < w.weight) {
          op = w.op;
          break;
        }
        r -= w.weight;
      }
      if (perform(op)) return;
    }
    perform(Op::Restart);
  }

  // Runs `op`; false when it cannot run in this state (nothing was done).
  bool perform(Op op) {
    switch (op) {
      case Op::Enrol: return enrol();
      case Op::VerifyOwner: return verifyOwner();
      case Op::VerifyOther: return verifyOther();
      case Op::DeleteOne: return deleteOne();
      case Op::DeleteAll: return deleteAll();
      case Op::Rename: return rename();
      case Op::Reset: return reset();
      case Op::Restart: return restart(false);
      case Op::Cross: return restart(true);
      case Op::Restore: return restore();
    }
    return false;
  }

  // ---- enrolment -------------------------------------------------------------

  // An entry of the store root that a store must not take as "no records"
  // and that is no user directory: while one is there, the store refuses to
  // choose an index for a new finger.
  bool rootHoldsNonDirectoryUser() const {
    for (const std::string& name : entriesOf(storeDir())) {
      if (name.empty() || name[0] == '.' || name.size() > 134) continue;
      if (kindOf(storeDir() + "/" + name) != Kind::Directory) return true;
    }
    return false;
  }

  // Whether the store rules let an enrolment of `user` under `name` through.
  bool enrolmentShouldPass(const std::string& user, const std::string& name) {
    if (user[0] == '.' || dirAside(user) || !m_aside.empty() || rootHoldsNonDirectoryUser()) return false;
    // A store root that does not exist holds no records and names no index:
    // the enrolment makes it anew.
    for (Finger* f : fingersOf(user))
      if (f->road == m_road && f->alive && !f->recordDamaged && (f->name == name || f->names.count(name)))
        return false;
    // An untold record that names a listed template unchallenged is a
    // finger of that name.
    for (const Named& n : unchallenged(user, true))
      if (n.name == name) return false;
    if (kindOf(userDir(user)) != Kind::Missing && kindOf(userDir(user)) != Kind::Directory) return false;
    // A template store that lists no template (away, never made, emptied,
    // or removed with its last template: the store cannot tell) refuses
    // while records of this road name templates in it, or record files
    // that cannot be read may; with none, the enrolment makes it anew or
    // writes into the directory that is there.
    // Something else than a directory in its place refuses every enrolment.
    const Kind templates = kindOf(templateDir());
    if (m_road == Road::Host && ((templates != Kind::Missing && templates != Kind::Directory) ||
                                 templatesMissedByRecords()))
      return false;
    return true;
  }

  // Disarms the file-fault library: " (<call> of <path> failed)" when the
  // armed failure came, else "".
  std::string faultOutcome() {
    m_faults.disarm();
    if (!m_faults.fired()) return "";
    ++m_coverage.faults;
    const FsFaultControl::Call failed = m_faults.failed();
    return " (" + failed.name + " of " + failed.path + " failed)";
  }

  bool enrol() {
    const std::string user = pickUser();
    const std::string name = m_random->pick(kFingerNames);
    std::string touches;
    int print = 0;
    if (m_road == Road::Host) {
      if (m_nextPrint >= kPrints.size()) return false;
      print = kPrints[m_nextPrint++];
      touches = enrolmentTouches(print);
    } else {
      touches = "good*3";
    }
    const bool shouldPass = enrolmentShouldPass(user, name);
    const bool templatesMissed = templatesMissedByRecords();
    // Now and then one flush fails while the finished finger is stored: on
    // the match-on-host road the template store's after its template, then
    // the record's own before its rename, or the user's directory's after
    // it. The touches come once the failure is armed, after the start
    // (whose own calls do not count).
    const bool faulted = shouldPass && m_random->percent(kEnrolFaultPercent);
    const uint64_t faultTarget = 1 + m_random->below(m_road == Road::Host ? 3 : 2);
    m_touched.insert(user);
    sync(nothing());
    const std::set<uint64_t> templatesBefore = templateIndexes();
    const auto recordsBefore = wholeRecords();
    if (!m_service->setTouches(faulted ? "" : touches)) return fail("(d) the module did not take the touches"), true;
    bool touched = true, armed = false;
    const Outcome o = startAndWait("enroll", g_variant_new("(ss)", user.c_str(), name.c_str()), "enrollStatusChanged",
                                   {2, 3}, [&] {
                                     if (!faulted) return;
                                     m_faults.arm(faultTarget, EIO, 1u << KO_FSFAULT_SYNC);
                                     armed = true;
                                     touched = m_service->setTouches(touches);
                                   });
    const std::string failedCall = armed ? faultOutcome() : "";
    heard(user, o, "enroll");
    std::string what = "enroll " + userText(user) + " \"" + name + "\"" +
                       (print ? " with print " + std::to_string(print) : std::string()) + failedCall + ": " + o.what;
    m_cause = what;
    if (!touched) return fail("(d) the module did not take the touches"), true;
    if (!o.answered) return fail("(d) " + what), true;
    int64_t slot = -1;
    sync([&](const Finger&) { return false; }, &slot);
    if (m_road == Road::Card && slot >= 0 && !o.ok && !m_slots.count(slot)) m_unsureSlots.insert(slot);
    if (!o.ok) {
      ++m_coverage.enrolRefused;
      note(what);
      if (shouldPass && failedCall.empty())
        return fail("(e) an enrolment that the store rules let through was refused: " + what), true;
      checkLeftover(recordsBefore, user, name, print);
      return true;
    }
    if (!failedCall.empty()) {
      note(what);
      return fail("(c) an enrolment answered stored although one of its flushes failed: " + what), true;
    }
    if (templatesMissed) {
      note(what);
      return fail("(e) an enrolment was stored while the template store lists no template and records name "
                  "templates in it: " + what),
             true;
    }
    Finger f = newFinger(user, name, print);
    if (m_road == Road::Card) {
      f.index = slot;
      if (slot < 0) return fail("(c) the enrolment answered stored, but the module enrolled nothing: " + what), true;
      if (m_slots.count(slot))
        return fail("(c) the enrolment answered stored at slot " + std::to_string(slot) +
                    ", which held a finger already (" + std::to_string(m_slots[slot]) + ")"),
               true;
      m_slots[slot] = f.id;
      m_unsureSlots.erase(slot);
    } else {
      std::vector<uint64_t> added;
      for (uint64_t index : templateIndexes())
        if (!templatesBefore.count(index)) added.push_back(index);
      if (added.empty()) return fail("(c) the enrolment answered stored, but no template was written: " + what), true;
      f.index = static_cast<int64_t>(added.front());
      f.unsure = added.size() != 1;
    }
    for (Finger* other : fingersOf(user))
      if (expected(*other) && other->name == name)
        return fail("(c) " + what + ", although " + userText(user) + " has a finger of that name (finger " +
                    std::to_string(other->id) + ")"),
               true;
    what += " at " + std::string(m_road == Road::Card ? "slot " : "template ") + std::to_string(f.index) +
            " (finger " + std::to_string(f.id) + ")";
    note(what);
    m_fingers.push_back(f);
    ++m_coverage.enrolled;
    // A new finger takes an index: a record left behind by another user that
    // still names that index would let that user in.
    checkOthersWith(m_fingers.back(), 2);
    return true;
  }

  // The finger an enrolment of `user` on the current road makes, next in
  // m_fingers, with the store's state at its making; its index is the
  // caller's to set.
  Finger newFinger(const std::string& user, const std::string& name, int print) const {
    Finger f;
    f.id = static_cast<int>(m_fingers.size());
    f.user = user;
    f.name = name;
    f.road = m_road;
    f.print = print;
    f.enrolledAway = m_rootAside;
    f.templatesAway = m_road == Road::Host && m_templatesAside;
    return f;
  }

  // After an enrolment that answered failure on the match-on-host road: it
  // stored no finger, but a rollback whose removal of the record it wrote
  // failed leaves that record, and then the template the record names stays
  // as well (noted). Such a record with its template is a finger that may
  // list and match for its owner; a record left naming a template the
  // rollback removed is a fault (an emptied template store then looks away,
  // and the whole road is refused until a reset). (On the match-on-card
  // road a record left behind names the slot the rollback emptied: it is
  // stale, and the slot may be given to a new finger once it is gone.)
  void checkLeftover(const std::vector<std::pair<std::string, std::string>>& before, const std::string& user,
                     const std::string& name, int print) {
    if (m_road != Road::Host) return;
    std::multiset<std::string> old;
    for (const auto& [path, bytes] : before) old.insert(bytes);
    const std::string dir = "/etc/" + relative(userDir(user)) + "/";
    for (const auto& [path, bytes] : wholeRecords()) {
      const RecordView v = viewOf(bytes);
      if (path.rfind(dir, 0) != 0 || old.count(bytes) || v.name != name || claimOf(v, m_road) != Claim::Sure) continue;
      if (!templateIndexes().count(v.index)) {
        fail("(c) an enrolment that answered failure left its record " + path + " naming template " +
             templateName(v.index) + ", which is gone: " + m_cause);
        return;
      }
      Finger f = newFinger(user, name, print);
      f.index = v.index;
      f.unsure = true;
      f.names.insert(name);
      note("  its record " + path + " stays with template " + std::to_string(v.index) + " (finger " +
           std::to_string(f.id) + ", unsure)");
      m_fingers.push_back(f);
    }
  }

  static std::string enrolmentTouches(int print) {
    std::string touches;
    for (int i = 0; i < kEnrolImpressions; ++i)
      touches += "print:" + std::to_string(print) + ":" + std::to_string(i) + " ";
    return touches;
  }
  static std::string verificationTouch(int print) {
    return "none print:" + std::to_string(print) + ":" + std::to_string(kVerifyImpression);
  }

  // ---- verification ----------------------------------------------------------

  // The final verification code for `user` touching with `touch`, -1 when
  // no answer came (reported).
  int verify(const std::string& user, const std::string& touch, std::string* what) {
    if (!m_service->setTouches(touch)) {
      fail("(d) the module did not take the touches");
      return -1;
    }
    const bool templatesMissed = templatesMissedByRecords();
    const Outcome o = startAndWait("verify", g_variant_new("(si)", user.c_str(), 0), "verifyStatusChanged", {3});
    heard(user, o, "verify");
    *what = "verify " + userText(user) + " with " + touch + ": " + o.what;
    note(*what);
    m_cause = *what;
    // A verification removes the user's stale records: now and then the
    // listing checks that it removed nothing else.
    if (m_random->percent(30)) m_touched.insert(user);
    sync(nothing());
    checkRecordsKept();
    if (!o.answered) {
      fail("(d) " + *what);
      return -1;
    }
    if (templatesMissed && user[0] != '.' && (o.ok || (o.code >= 0 && o.code != 2))) {
      fail("(c) a verification ended otherwise than with code 2 while the template store lists no template and "
           "records name templates in it: " + *what);
      return -1;
    }
    return o.ok ? 0 : o.code >= 0 ? o.code : 100;
  }

  bool verifyOwner() {
    std::vector<Finger*> candidates;
    for (Finger& f : m_fingers)
      if (expected(f) && !touchOf(f).empty()) candidates.push_back(&f);
    if (candidates.empty()) return false;
    Finger& f = *m_random->pick(candidates);
    std::string what;
    const int code = verify(f.user, touchOf(f), &what);
    if (m_failed) return true;
    ++m_coverage.ownerMatches;
    if (code != 0)
      fail("(b) finger " + std::to_string(f.id) + " was committed whole and its owner's touch does not match: " + what);
    return true;
  }

  // Fingers whose touch must open no account but `user`'s own: fingers of
  // other users, and the user's own fingers that no record names any more
  // (deleted, or their record removed or lost for good): a module finger or
  // template that no record names matches nobody. A print or slot identity
  // is one enrolment's, never reused.
  bool foreignTo(const Finger& f, const std::string& user) const { return f.user != user || !f.alive; }

  // Users whose store entries could name `index` wrongly: a record of theirs
  // (whole or not, read by the service or not) names it, or an entry of
  // theirs is damaged or no record.
  std::vector<std::string> suspectsFor(int64_t index) const {
    std::vector<std::string> out;
    for (const std::string& user : m_callers) {
      bool suspect = dirAside(user);
      for (const std::string& name : entriesOf(userDir(user))) {
        uint64_t number;
        std::string bytes;
        if (!isCanonicalNumber(name, &number)) continue;
        if (!readRegular(userDir(user) + "/" + name, &bytes) || bytes.size() != kRecordSize ||
            static_cast<int64_t>(viewOf(bytes).index) == index)
          suspect = true;
      }
      if (suspect) out.push_back(user);
    }
    return out;
  }

  // Verifies up to `count` users other than the finger's owner with its
  // touch, suspects first: none may match.
  void checkOthersWith(const Finger& f, size_t count) {
    const std::string touch = touchOf(f);
    if (touch.empty()) return;
    std::vector<std::string> users;
    for (const std::string& user : suspectsFor(f.index))
      if (foreignTo(f, user)) users.push_back(user);
    std::vector<std::string> rest;
    for (const std::string& user : m_callers)
      if (foreignTo(f, user) && std::find(users.begin(), users.end(), user) == users.end()) rest.push_back(user);
    while (!rest.empty()) {
      const size_t i = m_random->below(rest.size());
      users.push_back(rest[i]);
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (size_t i = 0; i < users.size() && i < count && !m_failed; ++i) checkOther(users[i], f);
  }

  void checkOther(const std::string& user, const Finger& f) {
    // An untold record of the user that nothing challenges names the
    // template it names, whoever enrolled it: the rules let it match.
    bool untoldNames = false;
    for (const Named& n : unchallenged(user, false))
      untoldNames = untoldNames || (f.road == Road::Host && n.index == f.index);
    std::string what;
    const int code = verify(user, touchOf(f), &what);
    if (m_failed) return;
    ++m_coverage.otherChecks;
    if (code == 0 && !untoldNames)
      fail("(a) " + userText(user) + " verified with finger " + std::to_string(f.id) + ", which " +
           (f.user == user ? "no record of theirs names any more" : userText(f.user) + " enrolled") + ": " + what);
  }

  bool verifyOther() {
    std::vector<const Finger*> touchable;
    for (const Finger& f : m_fingers)
      if (!touchOf(f).empty()) touchable.push_back(&f);
    if (touchable.empty()) return false;
    // Often the newest finger (new fingers take the indexes that records left
    // behind may name) or the one at the lowest index (the index that zeros
    // in place of a record's index name).
    const Finger* lowest = *std::min_element(touchable.begin(), touchable.end(),
                                             [](const Finger* a, const Finger* b) { return a->index < b->index; });
    const size_t choice = m_random->below(10);
    const Finger& f = choice < 4 ? *touchable.back() : choice < 7 ? *lowest : *m_random->pick(touchable);
    std::vector<std::string> users;
    for (const std::string& user : m_callers)
      if (foreignTo(f, user)) users.push_back(user);
    if (users.empty()) return false;
    std::vector<std::string> suspects;
    for (const std::string& user : suspectsFor(f.index))
      if (foreignTo(f, user)) suspects.push_back(user);
    checkOther(m_random->percent(60) && !suspects.empty() ? m_random->pick(suspects) : m_random->pick(users), f);
    return true;
  }

  // ---- deletion, rename, reset -------------------------------------------------

  // A name of one of the user's fingers on this road most of the time.
  std::string someName(const std::string& user) {
    std::vector<std::string> names;
    for (Finger* f : fingersOf(user))
      if (f->alive && f->road == m_road) names.push_back(f->name);
    return !names.empty() && m_random->percent(75) ? m_random->pick(names) : m_random->pick(kFingerNames);
  }

  // A deletion met the untold records `untold` of the user: the fingers of
  // the other road whose records they are may have lost them.
  void untoldMayGo(const std::string& user, const std::vector<Named>& untold) {
    for (Finger* f : fingersOf(user))
      for (const Named& n : untold)
        if (f->road != m_road && f->untold && f->alive && f->name == n.name && f->index == n.index) {
          f->unsure = true;
          f->names.insert(f->name);
        }
  }

  // While the template store lists no template and records name templates
  // in it, a deletion or a rename answers an error (the store cannot know
  // the user's fingers); false when it answered success (reported).
  bool answeredAnError(bool templatesMissed, const Outcome& o, const std::string& what) {
    if (!templatesMissed || !o.ok) return true;
    return fail("(c) success while the template store lists no template and records name templates in it: " + what);
  }

  // After a deletion of `user`'s fingers that answered failure: records go
  // before the fingers they name, so a finger `named` whose record went is
  // no finger any more and may lose its module finger or template. On the
  // match-on-host road a failed deletion keeps every template of the
  // records it left: a finger whose record is still there keeps its
  // template, lists and matches its owner (a record left naming a removed
  // template would make an emptied template store look away). A finger of
  // the user whose record went otherwise (a delete-all whose removal of the
  // user's directory failed halfway, taking the records of the other road)
  // is no finger any more either.
  void failedDeletion(const std::string& user, const Legit& named) {
    auto recordGone = [&](const Finger& f) { return readable(f) && !dirAside(f.user) && recordFileOf(f).empty(); };
    sync(m_road == Road::Host ? Legit([&](const Finger& f) { return named(f) && recordGone(f); }) : named);
    for (Finger& f : m_fingers)
      if (f.user == user && !f.unsure && recordGone(f)) {
        f.alive = false;
        f.deletedBy = static_cast<int>(m_step);
      }
  }

  // Whether the next deletion meets a failure (now and then its first or
  // second removal or flush in the users' directories fails: of a record it
  // deletes, of a stale record the reconciliation removes, of the user's
  // directory, or their flushes), and whose fingers it deletes: one that
  // meets a failure is made for a user with a finger on this road, so that
  // it fails halfway rather than on nothing.
  std::string deletionUser(bool* faulted) {
    *faulted = m_random->percent(kDeletionFaultPercent);
    std::vector<std::string> holders;
    for (const Finger& f : m_fingers)
      if (expected(f) && std::find(m_callers.begin(), m_callers.end(), f.user) != m_callers.end())
        holders.push_back(f.user);
    return *faulted && !holders.empty() ? m_random->pick(holders) : pickUser();
  }
  Outcome deletion(bool faulted, const char* method, GVariant* parameters, std::string* failedCall) {
    const uint64_t target = 1 + m_random->below(2);
    if (faulted) m_faults.arm(target, EIO, 1u << KO_FSFAULT_UNLINK | 1u << KO_FSFAULT_SYNC);
    const Outcome o = call(method, parameters);
    *failedCall = faulted ? faultOutcome() : "";
    return o;
  }

  bool deleteOne() {
    bool faulted = false;
    const std::string user = deletionUser(&faulted);
    const std::string name = someName(user);
    // Untold records of that name that name a listed template unchallenged:
    // by the rules the user's fingers, whoever enrolled them.
    std::vector<Named> untold;
    for (const Named& n : unchallenged(user, true))
      if (n.name == name) untold.push_back(n);
    const bool templatesMissed = templatesMissedByRecords();
    std::string failedCall;
    const Outcome o =
        deletion(faulted, "deleteFingerByName", g_variant_new("(ss)", user.c_str(), name.c_str()), &failedCall);
    heard(user, o, "deleteFingerByName");
    const std::string what = "deleteFingerByName " + userText(user) + " \"" + name + "\"" + failedCall + ": " + o.what;
    note(what);
    m_cause = what;
    m_touched.insert(user);
    if (!o.answered) return fail("(d) " + what), true;
    if (!answeredAnError(templatesMissed, o, what)) return true;
    auto named = [&](const Finger& f) {
      if (f.user == user && f.road == m_road && (f.name == name || f.names.count(name))) return true;
      for (const Named& n : untold)
        if (f.road == Road::Host && f.index == n.index) return true;
      return false;
    };
    if (!o.ok) return failedDeletion(user, named), true;
    sync(named);
    untoldMayGo(user, untold);
    for (Finger& f : m_fingers) {
      if (!named(f)) continue;
      if (expected(f)) {
        f.alive = false;
        f.deletedBy = static_cast<int>(m_step);
      } else if (mayList(f)) {
        f.unsure = true;
        f.names.insert(f.name);
      }
    }
    return true;
  }

  bool deleteAll() {
    bool faulted = false;
    const std::string user = deletionUser(&faulted);
    bool valid = false, unsure = false;
    for (Finger* f : fingersOf(user)) {
      valid = valid || expected(*f);
      unsure = unsure || mayList(*f);
    }
    const std::vector<Named> untold = unchallenged(user, true);
    unsure = unsure || !untold.empty();
    const bool templatesMissed = templatesMissedByRecords();
    std::string failedCall;
    const Outcome o = deletion(faulted, "deleteAllFeatureByUserId", g_variant_new("(s)", user.c_str()), &failedCall);
    heard(user, o, "deleteAllFeatureByUserId");
    const std::string what = "deleteAllFeatureByUserId " + userText(user) + failedCall + ": " + o.what;
    note(what);
    m_cause = what;
    m_touched.insert(user);
    if (!o.answered) return fail("(d) " + what), true;
    if (!answeredAnError(templatesMissed, o, what)) return true;
    auto mine = [&](const Finger& f) {
      if (f.user == user && f.road == m_road) return true;
      for (const Named& n : untold)
        if (f.road == Road::Host && f.index == n.index) return true;
      return false;
    };
    if (!o.ok) return failedDeletion(user, mine), true;
    sync(mine);
    // The user's directory goes when the road had a finger of theirs, with
    // the records of the other road and the damaged ones in it.
    for (Finger* f : fingersOf(user)) {
      if (f->parked || !f->alive) continue;
      if (f->recordDamaged && (valid || unsure)) {
        f->alive = false;
        f->savedRecord.clear();
        continue;
      }
      if (mine(*f) && expected(*f)) {
        f->alive = false;
        f->deletedBy = static_cast<int>(m_step);
      } else if (valid || unsure) {
        f->unsure = true;
        f->names.insert(f->name);
      }
    }
    return true;
  }

  bool rename() {
    const std::string user = pickUser();
    const std::string from = someName(user);
    const std::string to = m_random->pick(kFingerNames);
    std::vector<Named> untold;
    for (const Named& n : unchallenged(user, true))
      if (n.name == from) untold.push_back(n);
    const bool templatesMissed = templatesMissedByRecords();
    const Outcome o = call("renamefingerName", g_variant_new("(sss)", user.c_str(), from.c_str(), to.c_str()));
    heard(user, o, "renamefingerName");
    const std::string what = "renamefingerName " + userText(user) + " \"" + from + "\" to \"" + to + "\": " + o.what;
    note(what);
    m_cause = what;
    m_touched.insert(user);
    if (!o.answered) return fail("(d) " + what), true;
    if (!answeredAnError(templatesMissed, o, what)) return true;
    sync(nothing());
    if (!o.ok) return true;
    for (Finger* f : fingersOf(user))
      if (expected(*f) && f->name == to)
        return fail("(c) a rename onto a name the user has answered success: " + what), true;
    if (!untold.empty()) {
      // The rename may have met the untold record first.
      for (Finger* f : fingersOf(user))
        if (f->alive && (f->name == from || f->names.count(from))) {
          f->unsure = true;
          f->names.insert({f->name, to});
        }
      return true;
    }
    for (Finger* f : fingersOf(user)) {
      if (f->road != m_road || !f->alive) continue;
      // A finger whose template is damaged lists, and is renamed as well.
      if ((expected(*f) || (mayList(*f) && !f->unsure)) && f->name == from) {
        f->name = to;
        break;
      }
      if (f->unsure && (f->name == from || f->names.count(from))) f->names.insert(to);
    }
    return true;
  }

  bool reset() {
    // Records away from the store would outlive the fingers they name, and
    // templates away the records that name them.
    if (anythingAside()) return false;
    const std::string ownNames = ownNameEntries();
    // A directory at a template's name is no template the match-on-host
    // module can remove: the reset passes it over and answers the failure,
    // whatever stands at the store's own names.
    bool stuckTemplate = false;
    for (uint64_t index : templateIndexes())
      stuckTemplate = stuckTemplate || (m_road == Road::Host && kindOf(templateDir() + "/" + templateName(index)) ==
                                                                    Kind::Directory);
    const Outcome o = startAndWait("resetDevice", g_variant_new("(i)", 0), "resetStatus", {});
    const std::string what = "resetDevice: " + o.what;
    note(what);
    m_cause = what;
    m_listAll = true;
    if (!o.answered) return fail("(d) " + what), true;
    if (!o.ok && !ownNames.empty() && !stuckTemplate)
      return fail("(e) a reset failed while the store's own names held " + ownNames + ": " + what), true;
    sync([](const Finger&) { return true; });
    for (Finger& f : m_fingers) {
      if (!f.alive) continue;
      if (o.ok) {
        f.alive = false;
        f.deletedBy = static_cast<int>(m_step);
      } else {
        f.unsure = true;
        f.names.insert(f.name);
      }
    }
    return true;
  }

  // ---- store states, built while the service is stopped ----------------------

  // Users whose directories the damage may touch besides the callers: their
  // records count in every scan over all users.
  std::vector<std::string> storeUsers() const {
    std::vector<std::string> users = kUsers;
    users.insert(users.end(), {"zed", "frank"});
    return users;
  }

  std::string relative(const std::string& path) const { return path.substr(m_service->etcDir().size() + 1); }

  // Writes and removals below the overlay, never through a link.
  bool writeBytes(const std::string& path, const std::string& bytes) const {
    if (!noLinkBelow(m_service->etcDir(), path) || kindOf(path) == Kind::Link || kindOf(path) == Kind::Fifo) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
  }
  void removeEntry(const std::string& path) const {
    if (!noLinkBelow(m_service->etcDir(), path)) return;
    std::error_code ec;
    if (kindOf(path) == Kind::Directory)
      fs::remove_all(path, ec);
    else
      fs::remove(path, ec);
  }
  void junk(const std::string& path) { m_junk.push_back(relative(path)); }

  // Indexes a record the test writes must not name, and where a template
  // nobody's record names may go: every index a finger of the model was
  // enrolled at (its slot or template may still hold it), every slot of the
  // module and every template file.
  std::set<int64_t> indexesInUse() const {
    std::set<int64_t> out;
    for (const Finger& f : m_fingers) out.insert(f.index);
    for (const auto& [slot, id] : m_slots) out.insert(slot);
    out.insert(m_unsureSlots.begin(), m_unsureSlots.end());
    for (uint64_t index : templateIndexes()) out.insert(static_cast<int64_t>(index));
    if (m_templatesAside)
      for (uint64_t index : templateIndexes(m_templatesAsidePath)) out.insert(static_cast<int64_t>(index));
    return out;
  }

  int64_t freeIndex(bool andNotNamed) {
    std::set<int64_t> used = indexesInUse();
    if (andNotNamed) used.insert(m_testNamed.begin(), m_testNamed.end());
    if (m_random->percent(15)) return 1000 + static_cast<int64_t>(m_random->below(100000));
    std::vector<int64_t> free;
    for (int64_t i = 0; i < 24; ++i)
      if (!used.count(i)) free.push_back(i);
    return free.empty() ? 5000 : m_random->pick(free);
  }

  // The lowest record number no entry of the directory holds, or a random
  // free one.
  std::string freeNumber(const std::string& dir) {
    std::set<uint64_t> taken;
    for (const std::string& name : entriesOf(dir)) {
      uint64_t n;
      if (isCanonicalNumber(name, &n)) taken.insert(n);
    }
    uint64_t n = 0;
    if (m_random->percent(70)) {
      while (taken.count(n)) ++n;
    } else {
      do n = m_random->below(12); while (taken.count(n) && taken.size() < 12);
    }
    return std::to_string(n);
  }

  // The whole records in the store: (path as the service sees it, bytes).
  std::vector<std::pair<std::string, std::string>> wholeRecords() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& user : entriesOf(storeDir())) {
      if (kindOf(userDir(user)) != Kind::Directory) continue;
      for (const std::string& name : entriesOf(userDir(user))) {
        std::string bytes;
        uint64_t n;
        if (isCanonicalNumber(name, &n) && readRegular(userDir(user) + "/" + name, &bytes) &&
            bytes.size() == kRecordSize)
          out.push_back({"/etc/" + relative(userDir(user) + "/" + name), bytes});
      }
    }
    return out;
  }

  std::string randomBytes(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
      const uint64_t r = m_random->next();
      for (size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(r >> (8 * k));
    }
    return out;
  }

  // A directory of the store that the damage may write into.
  bool usableDirectory(const std::string& dir) {
    if (m_rootAside) return false;
    if (kindOf(dir) == Kind::Missing) {
      std::error_code ec;
      fs::create_directories(dir, ec);
    }
    return kindOf(dir) == Kind::Directory;
  }

  // One change of the stores; a description, or "" when it did not apply.
  std::string damage() {
    // Tidying comes the more often the more there is to tidy, so that states
    // with little damage (where a store has no reason to hold back) keep
    // coming.
    if (m_random->below(24) < std::min<size_t>(m_junk.size(), 12)) return tidy();
    switch (m_random->below(16)) {
      case 0:
      case 1: return damageRecord();
      case 9: return restoreRecord();
      case 2: return craftRecord();
      case 3: return oddUserEntry();
      case 4: return rootEntry();
      case 5:
      case 6: return m_random->percent(75) ? moveUserAside() : moveRootAside();
      case 7: return damageTemplate();
      case 10: return m_hostSerial != kCardSerial ? untellRecord() : craftUntold();
      case 11: return craftUntold();
      case 12:
      case 15: return moveTemplatesAside();
      case 13: return ownNameEntry();
      case 14: return damageChallenger();
      default: return templateLeftovers();
    }
  }

  // Damages a file of a store: cut or grown to one of `sizes`, replaced by
  // random bytes, by a directory, by a fifo, or by a link to `linkTarget`.
  std::string damageFile(const std::string& path, const std::vector<uint64_t>& sizes, const std::string& linkTarget) {
    std::error_code ec;
    const uint64_t size = m_random->pick(sizes);
    switch (m_random->below(6)) {
      case 0:
      case 1:
        fs::resize_file(path, size, ec);
        return "cut or grown to " + std::to_string(size) + " bytes";
      case 2: {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, 65536));
        writeBytes(path, randomBytes(n));
        return "replaced by " + std::to_string(n) + " random bytes";
      }
      case 3:
        removeEntry(path);
        fs::create_directory(path, ec);
        return "replaced by a directory";
      case 4:
        removeEntry(path);
        mkfifo(path.c_str(), 0600);
        return "replaced by a fifo";
      default:
        removeEntry(path);
        fs::create_symlink(linkTarget, path, ec);
        return "replaced by a link to " + linkTarget;
    }
  }

  // A damaged record of a finger comes back whole (a file system repaired, a
  // copy finished, a backup put back), under a free record number: the
  // finger lists and matches again.
  std::string restoreRecord() {
    std::vector<Finger*> candidates;
    for (Finger& f : m_fingers)
      if (f.alive && f.recordDamaged && present(f) && !f.parked && !f.savedRecord.empty() && !dirAside(f.user) &&
          kindOf(userDir(f.user)) == Kind::Directory)
        candidates.push_back(&f);
    if (candidates.empty()) return "";
    Finger& f = *m_random->pick(candidates);
    const std::string path = userDir(f.user) + "/" + freeNumber(userDir(f.user));
    writeBytes(path, f.savedRecord);
    f.recordDamaged = false;
    f.savedRecord.clear();
    return "the record of finger " + std::to_string(f.id) + " came back as " + relative(path);
  }

  // A record of a finger, damaged: a link goes to another user's record.
  std::string damageRecord() {
    std::vector<Finger*> candidates;
    for (Finger& f : m_fingers)
      if (readable(f) && !dirAside(f.user) && !recordFileOf(f).empty()) candidates.push_back(&f);
    if (candidates.empty()) return "";
    return damageRecordOf(*m_random->pick(candidates));
  }
  std::string damageRecordOf(Finger& f) {
    const std::string path = recordFileOf(f);
    readRegular(path, &f.savedRecord);
    std::string target = "/etc/korvane/ko210/storage/nobody/0";
    for (const auto& [other, bytes] : wholeRecords())
      if (other.find("/storage/" + f.user + "/") == std::string::npos && m_random->percent(60)) target = other;
    const std::string how = damageFile(path, kDamagedSizes, target);
    f.recordDamaged = true;
    f.damagedPath = relative(path);
    junk(path);
    return "record " + relative(path) + " of finger " + std::to_string(f.id) + " " + how;
  }

  std::string craftRecord() {
    const std::string user = m_random->pick(storeUsers());
    if (dirAside(user) || !usableDirectory(userDir(user))) return "";
    const int64_t index = freeIndex(false);
    static const uint32_t kTags[] = {0, 1, 2, 2, 1, 3, 0xFFFFFFFFu};
    const uint32_t tag = kTags[m_random->below(7)];
    const std::vector<std::string> serials = {kCardSerial, m_hostSerial, "OTHERMODULE00000009"};
    const std::string serial = m_random->pick(serials);
    const uint8_t kind = m_random->percent(85) ? 1 : static_cast<uint8_t>(m_random->pick(std::vector<int>{0, 2, 7}));
    const uint32_t length = kind == 1 && m_random->percent(90) ? 4 : static_cast<uint32_t>(m_random->below(40000));
    const std::string name = "x" + std::to_string(m_random->below(1000));
    const std::string path = userDir(user) + "/" + freeNumber(userDir(user));
    const bool noise = m_random->percent(8);
    writeBytes(path, noise ? randomBytes(kRecordSize)
                           : recordBytes(tag, static_cast<uint32_t>(m_random->next()), serial, name, kind, length,
                                         static_cast<uint32_t>(index)));
    m_testNamed.insert(static_cast<uint64_t>(index));
    junk(path);
    if (noise) return "whole record of random bytes " + relative(path);
    return "record " + relative(path) + " \"" + name + "\" tag " + std::to_string(tag) + " serial " + serial +
           " kind " + std::to_string(kind) + " length " + std::to_string(length) + " index " + std::to_string(index);
  }

  // Entries of a user directory that are no records, or no readable ones:
  // copies of another user's record under names the store must not read,
  // leftover temporary files, a directory or a fifo or a link at a record
  // number.
  std::string oddUserEntry() {
    const std::string user = m_random->pick(storeUsers());
    const std::string dir = userDir(user);
    if (dirAside(user) || !usableDirectory(dir)) return "";
    const auto records = wholeRecords();
    std::string copy = recordBytes(0, 0, kCardSerial, "copied", 1, 4, 0);
    std::string from = "a made-up record naming index 0";
    for (const auto& [path, bytes] : records)
      if (path.find("/storage/" + user + "/") == std::string::npos && m_random->percent(60)) {
        copy = bytes;
        from = path;
      }
    const std::string number = freeNumber(dir);
    std::string path, how;
    std::error_code ec;
    switch (m_random->below(7)) {
      case 0: {
        static const char* const kNames[] = {".", ".rec", "0", "+", "a"};
        const std::string prefix = kNames[m_random->below(5)];
        path = dir + "/" + (prefix == "a" ? number + "a" : prefix + number);
        writeBytes(path, copy);
        how = "a copy of " + from;
        break;
      }
      case 1: {
        const bool dead = m_random->percent(60);
        path = dir + "/." + number + ".tmp." + (dead ? "4194301" : "1") + "." + std::to_string(m_random->below(9)) +
               "." + std::to_string(m_random->below(1000000000));
        writeBytes(path, m_random->percent(70) ? copy : copy.substr(0, m_random->below(kRecordSize)));
        const bool old = m_random->percent(50);
        if (old) {
          struct timeval times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
          utimes(path.c_str(), times);
        }
        how = std::string("a leftover temporary file of a ") + (dead ? "gone" : "running") + " writer, " +
              (old ? "an hour old" : "fresh") + ", holding " + from;
        break;
      }
      case 2:
      case 3:
        path = dir + "/" + number;
        fs::create_directory(path, ec);
        if (m_random->percent(30)) writeBytes(path + "/0", copy);
        how = "a directory at a record number";
        break;
      case 4:
        path = dir + "/" + number;
        mkfifo(path.c_str(), 0600);
        how = "a fifo at a record number";
        break;
      default:
        path = dir + "/" + number;
        fs::create_symlink(from[0] == '/' ? from : "/etc/passwd", path, ec);
        how = "a link at a record number to " + (from[0] == '/' ? from : std::string("/etc/passwd"));
    }
    junk(path);
    return relative(path) + ": " + how;
  }

  // Entries of the store root that are no user directories: dot-named ones
  // (a copy of a user's directory, a reset's leftover), files, fifos and
  // links under user names, a directory under a name no user id can be.
  std::string rootEntry() {
    if (!usableDirectory(storeDir())) return "";
    std::string path, how;
    std::error_code ec;
    const std::vector<std::string> users = entriesOf(storeDir());
    switch (m_random->below(6)) {
      case 0:
      case 1: {
        std::string source;
        for (const std::string& user : users)
          if (user[0] != '.' && kindOf(userDir(user)) == Kind::Directory && m_random->percent(60)) source = user;
        path = storeDir() + "/." + (source.empty() ? "storage.old" : source) + std::to_string(m_random->below(10));
        if (source.empty()) {
          fs::create_directory(path, ec);
          how = "an empty dot-named directory";
        } else {
          fs::create_directory(path, ec);
          for (const std::string& name : entriesOf(userDir(source))) {
            std::string bytes;
            if (readRegular(userDir(source) + "/" + name, &bytes)) writeBytes(path + "/" + name, bytes);
          }
          how = "a dot-named copy of " + userText(source) + "'s records";
        }
        break;
      }
      case 2:
        path = storeDir() + "/" + m_random->pick(std::vector<std::string>{"zed", "frank", "gina"});
        if (kindOf(path) != Kind::Missing) return "";
        writeBytes(path, randomBytes(m_random->below(64)));
        how = "a file under a user id";
        break;
      case 3:
        path = storeDir() + "/" + m_random->pick(std::vector<std::string>{"zed", "frank", "gina"});
        if (kindOf(path) != Kind::Missing) return "";
        mkfifo(path.c_str(), 0600);
        how = "a fifo under a user id";
        break;
      case 4: {
        path = storeDir() + "/" + m_random->pick(std::vector<std::string>{"zed", "frank", "gina"});
        if (kindOf(path) != Kind::Missing) return "";
        const std::string target = users.empty() ? "/etc/korvane/ko210/nowhere"
                                                 : "/etc/korvane/ko210/storage/" + m_random->pick(users);
        fs::create_symlink(target, path, ec);
        how = "a link under a user id to " + target;
        break;
      }
      default:
        path = storeDir() + "/" + std::string(140, 'y');
        fs::create_directory(path, ec);
        writeBytes(path + "/0", recordBytes(0, 0, kCardSerial, "long", 1, 4, 0));
        how = "a directory under a name longer than a user id, holding a record naming index 0";
    }
    junk(path);
    return relative(path) + ": " + how;
  }

  // A user directory moved away, something else in its place: a link to it,
  // a link to another user's directory, a file or a fifo. The user's records
  // are away until restore() brings them back.
  std::string moveUserAside() {
    std::vector<std::string> users;
    for (const std::string& user : kUsers)
      if (!dirAside(user) && kindOf(userDir(user)) == Kind::Directory) users.push_back(user);
    if (users.empty() || m_rootAside) return "";
    const std::string user = m_random->pick(users);
    std::error_code ec;
    fs::create_directories(asideDir(), ec);
    const std::string away = asideDir() + "/" + user + "." + std::to_string(++m_asideCount);
    fs::rename(userDir(user), away, ec);
    if (ec) return "";
    std::string how;
    switch (m_random->below(4)) {
      case 0:
        fs::create_symlink("/etc/" + relative(away), userDir(user), ec);
        how = "a link to the moved directory";
        break;
      case 1: {
        std::string other = "alice";
        for (const std::string& u : kUsers)
          if (u != user && kindOf(userDir(u)) == Kind::Directory && m_random->percent(60)) other = u;
        fs::create_symlink(m_random->percent(50) ? other : "/etc/korvane/ko210/storage/" + other, userDir(user), ec);
        how = "a link to " + userText(other) + "'s directory";
        break;
      }
      case 2:
        writeBytes(userDir(user), randomBytes(m_random->below(100)));
        how = "a file";
        break;
      default:
        mkfifo(userDir(user).c_str(), 0600);
        how = "a fifo";
    }
    m_aside[user] = away;
    for (Finger* f : fingersOf(user))
      if (f->alive && !f->recordDamaged) f->parked = true;
    return "directory of " + userText(user) + " moved away, " + how + " in its place";
  }

  std::string moveRootAside() {
    if (!m_aside.empty() || m_rootAside || m_templatesAside || kindOf(storeDir()) != Kind::Directory) return "";
    std::error_code ec;
    fs::create_directories(asideDir(), ec);
    m_rootAsidePath = asideDir() + "/storage." + std::to_string(++m_asideCount);
    fs::rename(storeDir(), m_rootAsidePath, ec);
    if (ec) return "";
    m_rootAside = true;
    for (Finger& f : m_fingers)
      if (f.alive && !f.recordDamaged) f.parked = true;
    return "the store root moved away (absent)";
  }

  // The template store moved away (a restore under way, a mount not there
  // yet), until restore() brings it back; in its place nothing, a file, an
  // empty directory (the mount point; what a boot makes anew) or a
  // directory holding only an entry that is no template (a fresh file
  // system's "lost+found", a file under another name).
  std::string moveTemplatesAside() {
    if (m_templatesAside || m_rootAside || kindOf(templateDir()) != Kind::Directory) return "";
    std::error_code ec;
    fs::create_directories(asideDir(), ec);
    const std::string away = asideDir() + "/kofingers." + std::to_string(++m_asideCount);
    fs::rename(templateDir(), away, ec);
    if (ec) return "";
    m_templatesAside = true;
    m_templatesAsidePath = away;
    const size_t shape = m_random->below(10);
    if (shape < 2) {
      writeBytes(templateDir(), randomBytes(m_random->below(100)));
      return "the template store moved away, a file in its place";
    }
    if (shape < 5) return "the template store moved away (absent)";
    fs::create_directory(templateDir(), ec);
    if (shape < 7) return "the template store moved away, an empty directory in its place";
    static const char* const kForeign[] = {"lost+found", "0000001", "000000001", "README"};
    const std::string foreign = kForeign[m_random->below(4)];
    if (foreign == "lost+found")
      fs::create_directory(templateDir() + "/" + foreign, ec);
    else
      writeBytes(templateDir() + "/" + foreign, randomBytes(m_random->below(300)));
    return "the template store moved away, a directory holding only \"" + foreign + "\" in its place";
  }

  // A record of a finger rewritten to tell no road (place 0), as records
  // were written before the road was kept. It still carries the serial of
  // the module it was enrolled on, which tells its road where the two
  // modules' serials differ; where they are the same, such a record names
  // a finger on either road and no store can tell which, so it is not made.
  std::string untellRecord() {
    if (m_hostSerial == kCardSerial) return "";
    std::vector<Finger*> candidates;
    for (Finger& f : m_fingers)
      if (readable(f) && !f.untold && !dirAside(f.user) && !recordFileOf(f).empty()) candidates.push_back(&f);
    if (candidates.empty()) return "";
    Finger& f = *m_random->pick(candidates);
    const std::string path = recordFileOf(f);
    std::string bytes;
    if (!readRegular(path, &bytes) || bytes.size() != kRecordSize) return "";
    bytes.replace(0, 4, 4, '\0');
    writeBytes(path, bytes);
    f.untold = true;
    return "record " + relative(path) + " of finger " + std::to_string(f.id) + " tells no road (place 0)";
  }

  // A record of one user that tells no road and names another user's
  // finger: a record of the other road written before the road was kept
  // (with that module's serial, where the serials differ and the index is
  // free on that road, so that it names nothing there), or one with the
  // serial of a module that is not here. On the finger's road it names
  // nothing while something challenges it.
  std::string craftUntold() {
    std::vector<const Finger*> fingers;
    for (const Finger& f : m_fingers)
      if (f.alive && f.index >= 0) fingers.push_back(&f);
    if (fingers.empty()) return "";
    return craftUntoldNaming(*m_random->pick(fingers));
  }
  std::string craftUntoldNaming(const Finger& victim) {
    std::vector<std::string> users;
    for (const std::string& user : kUsers)
      if (user != victim.user && !dirAside(user)) users.push_back(user);
    if (users.empty()) return "";
    const std::string user = m_random->pick(users);
    if (!usableDirectory(userDir(user))) return "";
    std::string serial = "OTHERMODULE00000009";
    if (m_hostSerial != kCardSerial && m_random->percent(70)) {
      bool free = true;
      for (const Finger& f : m_fingers) free = free && !(f.road != victim.road && f.index == victim.index);
      if (victim.road == Road::Host) {
        free = free && !m_slots.count(victim.index) && !m_unsureSlots.count(victim.index);
      } else {
        std::set<uint64_t> templates = templateIndexes();
        if (m_templatesAside) templates.merge(templateIndexes(m_templatesAsidePath));
        free = free && !templates.count(static_cast<uint64_t>(victim.index));
      }
      if (free) serial = victim.road == Road::Host ? kCardSerial : m_hostSerial;
    }
    const std::string name =
        m_random->percent(20) ? m_random->pick(kFingerNames) : "u" + std::to_string(m_random->below(1000));
    const std::string path = userDir(user) + "/" + freeNumber(userDir(user));
    writeBytes(path, recordBytes(0, static_cast<uint32_t>(m_random->next()), serial, name, 1, 4,
                                 static_cast<uint32_t>(victim.index)));
    m_testNamed.insert(static_cast<uint64_t>(victim.index));
    junk(path);
    return "record " + relative(path) + " \"" + name + "\" tells no road, serial " + serial + ", index " +
           std::to_string(victim.index) + " (finger " + std::to_string(victim.id) + " of " + userText(victim.user) +
           ")";
  }

  // A challenger that cannot be read: another user's untold record names a
  // finger of the match-on-host road, and the finger's own record, the one
  // that challenges it, is damaged (cut short, grown, a link, a directory,
  // a fifo at its name). The scan passes the damaged record over and cannot
  // tell what it named: the untold record names nothing while it is so.
  std::string damageChallenger() {
    std::vector<Finger*> candidates;
    for (Finger& f : m_fingers)
      if (f.road == Road::Host && readable(f) && f.index >= 0 && !dirAside(f.user) && !recordFileOf(f).empty())
        candidates.push_back(&f);
    if (candidates.empty()) return "";
    Finger& victim = *m_random->pick(candidates);
    const std::string untold = craftUntoldNaming(victim);
    if (untold.empty()) return "";
    return untold + ", and " + damageRecordOf(victim);
  }

  // The names the store keeps for itself: the enrolment's note in the root,
  // the reset's trash beside the root and in it, each the first of a series
  // (".enrolling", ".enrolling.1", ...) that the store tries in order; the
  // first three names of each series.
  static constexpr size_t kSeriesNames = 3;
  std::vector<std::string> ownNameSeries() const {
    return {storeDir() + "/.enrolling", m_service->etcPath("korvane/ko210/.storage.reset"),
            storeDir() + "/.storage.reset"};
  }
  static std::string seriesName(const std::string& first, size_t n) {
    return n == 0 ? first : first + "." + std::to_string(n);
  }
  std::vector<std::string> ownNamePaths() const {
    std::vector<std::string> out;
    for (const std::string& first : ownNameSeries())
      for (size_t n = 0; n < kSeriesNames; ++n) out.push_back(seriesName(first, n));
    return out;
  }
  // What stands at those names; "" when nothing does.
  std::string ownNameEntries() const {
    std::vector<std::string> out;
    for (const std::string& path : ownNamePaths())
      if (kindOf(path) != Kind::Missing) out.push_back(relative(path));
    return out.empty() ? "" : joined(out);
  }

  // Something at a name the store keeps for itself, the first of its
  // series or a later one (often the first the series has free, so that
  // the store's next name is taken too): a directory (empty, holding files
  // and what looks like a set-aside store, or holding directories that are
  // no set-aside store), a file, a link (to a user directory or to the
  // store itself) or a fifo. No call may refuse because of it, and nothing
  // of a user may go with it.
  std::string ownNameEntry() {
    const std::vector<std::string> series = ownNameSeries();
    const size_t which = m_random->below(series.size());
    const bool beside = which == 1;  // beside the root, not in it
    size_t n = m_random->below(kSeriesNames);
    if (m_random->percent(50))
      for (n = 0; n + 1 < kSeriesNames && kindOf(seriesName(series[which], n)) != Kind::Missing;) ++n;
    const std::string path = seriesName(series[which], n);
    if ((!beside && !usableDirectory(storeDir())) || kindOf(path) != Kind::Missing) return "";
    std::vector<std::string> users;
    for (const std::string& user : entriesOf(storeDir()))
      if (user[0] != '.' && kindOf(userDir(user)) == Kind::Directory) users.push_back(user);
    const std::string user = users.empty() ? "alice" : m_random->pick(users);
    std::error_code ec;
    std::string how;
    switch (m_random->below(5)) {
      case 0:
        fs::create_directory(path, ec);
        how = "an empty directory";
        break;
      case 1:
        if (m_random->percent(50)) {
          fs::create_directories(path + "/old/" + user, ec);
          writeBytes(path + "/old/" + user + "/0", recordBytes(0, 0, kCardSerial, "kept", 1, 4, 0));
          how = "a directory holding directories";
          break;
        }
        fs::create_directories(path + "/1/" + user, ec);
        writeBytes(path + "/notes", randomBytes(m_random->below(200)));
        writeBytes(path + "/1/" + user + "/0", recordBytes(0, 0, kCardSerial, "kept", 1, 4, 0));
        how = "a directory holding files";
        break;
      case 2:
        writeBytes(path, randomBytes(m_random->below(64)));
        how = "a file";
        break;
      case 3: {
        const std::string targets[] = {serviceView(relative(userDir(user))), beside ? "storage/" + user : user,
                                       beside ? "storage" : "."};
        const std::string& target = targets[m_random->below(3)];
        fs::create_symlink(target, path, ec);
        how = "a link to " + target;
        break;
      }
      default:
        mkfifo(path.c_str(), 0600);
        how = "a fifo";
    }
    junk(path);
    return relative(path) + ": " + how;
  }

  // A template of a finger, damaged: it lists, but matches nothing; a link
  // goes to another finger's template.
  std::string damageTemplate() {
    if (m_templatesAside) return "";
    std::vector<Finger*> candidates;
    for (Finger& f : m_fingers)
      if (f.road == Road::Host && f.alive && !f.templateDamaged && f.index >= 0 &&
          kindOf(templateDir() + "/" + templateName(static_cast<uint64_t>(f.index))) == Kind::File)
        candidates.push_back(&f);
    if (candidates.empty()) return "";
    Finger& f = *m_random->pick(candidates);
    const std::string path = templateDir() + "/" + templateName(static_cast<uint64_t>(f.index));
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    std::string target = templateName(9999);
    for (uint64_t index : templateIndexes())
      if (static_cast<int64_t>(index) != f.index && m_random->percent(60)) target = templateName(index);
    const std::string how =
        damageFile(path, {0, 100, size - 1, size + 1, uint64_t{1} << 20},
                   m_random->percent(50) ? target : "/etc/kofingers/" + target);
    junk(path);
    f.templateDamaged = true;
    return "template " + relative(path) + " of finger " + std::to_string(f.id) + " " + how;
  }

  // A template no record names (a copy of another's), and files of the
  // template store that are no templates: dot-named, leftovers of a write,
  // names of 7 or 9 digits.
  std::string templateLeftovers() {
    if (m_templatesAside) return "";
    std::vector<uint64_t> templates;
    for (uint64_t index : templateIndexes())
      if (kindOf(templateDir() + "/" + templateName(index)) == Kind::File) templates.push_back(index);
    if (templates.empty()) return "";
    const std::string source = templateDir() + "/" + templateName(m_random->pick(templates));
    std::string bytes;
    readRegular(source, &bytes, size_t{1} << 20);
    std::string path, how;
    switch (m_random->below(4)) {
      case 0:
      case 1: {
        const int64_t index = freeIndex(true);
        path = templateDir() + "/" + templateName(static_cast<uint64_t>(index));
        how = "a copy of " + relative(source) + " that no record names";
        break;
      }
      case 2:
        path = templateDir() + "/." + templateName(static_cast<uint64_t>(freeIndex(true))) + ".tmp." +
               (m_random->percent(50) ? "4194301" : "1") + ".AbC123";
        how = "a leftover of a template write, a copy of " + relative(source);
        break;
      default:
        path = templateDir() + "/" + (m_random->percent(50) ? "0" + templateName(1) : templateName(1).substr(1));
        if (kindOf(path) != Kind::Missing) return "";
        how = "a copy of " + relative(source) + " under a name of the wrong length";
    }
    writeBytes(path, bytes);
    junk(path);
    return relative(path) + ": " + how;
  }

  // A damaged record removed: its finger has no record left to come back.
  void forgetDamagedRecord(const std::string& path) {
    for (Finger& f : m_fingers)
      if (f.recordDamaged && f.damagedPath == path) {
        f.alive = false;
        f.savedRecord.clear();
      }
  }

  // Removes some of what the damage put into the stores or damaged, so that
  // states without it come again (a damaged record or template goes for
  // good; its finger's slot or template is left to the service).
  std::string tidy() {
    // Paths that the service has since given to a finger of the model (the
    // damaged entry went with a deletion or a reset, and a new record or
    // template took its name): no longer the test's to remove.
    std::set<std::string> owned;
    for (const Finger& f : m_fingers) {
      if (!f.alive) continue;
      if (!f.recordDamaged) owned.insert(recordFileOf(f));
      if (f.road == Road::Host && !f.templateDamaged && f.index >= 0)
        owned.insert(templateDir() + "/" + templateName(static_cast<uint64_t>(f.index)));
    }
    std::vector<std::string> kept, removed;
    for (const std::string& path : m_junk) {
      const std::string full = m_service->etcPath(path);
      // What lies in a directory moved away waits for it.
      if (awayBelow(m_service->etcDir(), full) || (m_rootAside && full.rfind(storeDir() + "/", 0) == 0) ||
          (m_templatesAside && full.rfind(templateDir() + "/", 0) == 0)) {
        kept.push_back(path);
      } else if (!noLinkBelow(m_service->etcDir(), full) || kindOf(full) == Kind::Missing || owned.count(full)) {
        continue;  // gone with its directory, or a finger's now
      } else if (m_random->percent(50)) {
        removeEntry(full);
        removed.push_back(path);
        forgetDamagedRecord(path);
      } else {
        kept.push_back(path);
      }
    }
    m_junk = kept;
    return removed.empty() ? "" : "removed " + joined(removed);
  }

  // The match-on-card module before it comes back: a slot it lost, a finger
  // of no enrolment in a slot.
  std::string moduleChanges() {
    std::string out;
    if (m_random->percent(15) && !m_slots.empty()) {
      auto it = m_slots.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(m_random->below(m_slots.size())));
      out += "the module lost slot " + std::to_string(it->first);
      if (it->second >= 0) m_fingers[static_cast<size_t>(it->second)].alive = false;
      m_slots.erase(it);
    }
    if (m_random->percent(10)) {
      const int64_t slot = freeIndex(true);
      if (slot < 100) {
        m_slots[slot] = -1;
        out += std::string(out.empty() ? "" : ", ") + "a finger of no enrolment in slot " + std::to_string(slot);
      }
    }
    return out;
  }

  // Stops the service, changes the stores and starts it again, with the
  // other road's module when `cross`.
  bool restart(bool cross) {
    if (!stopService()) return true;
    std::vector<std::string> done;
    const size_t changes = 1 + m_random->below(3);
    for (size_t i = 0; i < changes; ++i) {
      const std::string d = damage();
      if (!d.empty()) done.push_back(d);
    }
    if (cross) m_road = otherRoad(m_road);
    m_unsureSlots.clear();
    if (m_road == Road::Card) {
      const std::string d = moduleChanges();
      if (!d.empty()) done.push_back(d);
    }
    ++m_coverage.states;
    m_coverage.damages += done.size();
    ++m_coverage.restarts;
    if (cross) ++m_coverage.crossings;
    note(std::string("restart") + (cross ? " with the " + std::string(roadName(m_road)) + " module" : "") + "; " +
         (done.empty() ? "no change" : joined(done)));
    m_cause = "the service's start";
    m_listAll = true;
    startService();
    return true;
  }

  // Brings what was moved away back (whatever took its place is moved away
  // in turn: the records written there meanwhile are lost to their fingers)
  // and tidies up.
  bool restore() {
    if (!anythingAside() && m_junk.empty()) return false;
    if (!stopService()) return true;
    std::vector<std::string> done;
    std::error_code ec;
    auto displace = [&](const std::string& path) {
      if (kindOf(path) == Kind::Directory) {
        fs::rename(path, asideDir() + "/displaced." + std::to_string(++m_asideCount), ec);
        return true;
      }
      removeEntry(path);
      return false;
    };
    if (m_rootAside) {
      // The indexes given to fingers while the store was away.
      std::set<int64_t> givenOut;
      for (const Finger& f : m_fingers)
        if (f.enrolledAway) givenOut.insert(f.index);
      if (displace(storeDir()))
        for (Finger& f : m_fingers)
          if (f.alive && !f.parked && !f.recordDamaged) f.alive = false;
      fs::rename(m_rootAsidePath, storeDir(), ec);
      for (Finger& f : m_fingers) f.parked = f.enrolledAway = false;
      m_rootAside = false;
      done.push_back("the store root came back");
      const std::string dropped = dropRecordsNaming(givenOut);
      if (!dropped.empty()) done.push_back(dropped);
    }
    if (m_templatesAside) {
      // The fingers enrolled while it was away lose their templates with
      // the store made meanwhile, and their indexes name the old store's.
      std::set<int64_t> givenOut;
      for (Finger& f : m_fingers)
        if (f.templatesAway) {
          givenOut.insert(f.index);
          f.alive = f.templatesAway = false;
        }
      displace(templateDir());
      fs::rename(m_templatesAsidePath, templateDir(), ec);
      m_templatesAside = false;
      done.push_back("the template store came back");
      const std::string dropped = dropRecordsNaming(givenOut);
      if (!dropped.empty()) done.push_back(dropped);
    }
    for (const auto& [user, away] : m_aside) {
      fs::create_directories(storeDir(), ec);
      if (displace(userDir(user)))
        for (Finger* f : fingersOf(user))
          if (f->alive && !f->parked && !f->recordDamaged) f->alive = false;
      fs::rename(away, userDir(user), ec);
      for (Finger* f : fingersOf(user)) f->parked = false;
      done.push_back("the directory of " + userText(user) + " came back");
    }
    m_aside.clear();
    const std::string tidied = tidy();
    if (!tidied.empty()) done.push_back(tidied);
    m_unsureSlots.clear();
    ++m_coverage.states;
    ++m_coverage.restarts;
    note("restart; " + joined(done));
    m_cause = "the service's start";
    m_listAll = true;
    startService();
    return true;
  }

  std::string m_rootAsidePath;

  // Takes out the records of the store that name one of `indexes` and are
  // no record of a finger of the model. A store that was away while those
  // indexes were given to new fingers cannot tell such a record (one the
  // test made, or one whose finger the module lost) from a record of the
  // finger there now: no store can, and the property would fail on the
  // state, not on the service.
  std::string dropRecordsNaming(const std::set<int64_t>& indexes) {
    std::set<std::string> keep;
    for (const Finger& f : m_fingers)
      if (f.alive && !f.recordDamaged) keep.insert(recordFileOf(f));
    std::vector<std::string> dropped;
    for (const auto& [path, bytes] : wholeRecords()) {
      const std::string file = m_service->etcPath(path.substr(5));
      if (!indexes.count(viewOf(bytes).index) || keep.count(file)) continue;
      removeEntry(file);
      dropped.push_back(path.substr(5));
    }
    return dropped.empty() ? "" : "taken out as naming an index given out meanwhile: " + joined(dropped);
  }

  // ---- after every step ----------------------------------------------------

  // The service runs and every user's listing is what the model allows.
  void checkAnswers() {
    if (!m_service->running() || !m_bus.nameHasOwner(kName)) {
      fail("(d) the service is no longer running");
      return;
    }
    // Every user after a change of the whole store, else the users the step
    // was about.
    std::vector<std::string> users;
    for (const std::string& user : kUsers)
      if (m_listAll || m_touched.count(user)) users.push_back(user);
    m_listAll = false;
    m_touched.clear();
    for (const std::string& user : users) {
      if (m_failed) return;
      checkListing(user);
    }
  }

  void checkListing(const std::string& user) {
    const bool templatesMissed = templatesMissedByRecords();
    // Untold records that the rules let name a listed template.
    std::vector<std::string> untoldNames;
    for (const Named& n : unchallenged(user, true)) untoldNames.push_back(n.name);
    const Outcome o = list(user);
    ++m_coverage.listings;
    heard(user, o, "listfingers");
    const std::string what = "listfingers " + userText(user) + ": " + (o.ok ? joined(o.names) : o.what);
    if (!o.answered) {
      fail("(d) " + what);
      return;
    }
    // A listing reconciles: it removes stale records (and the template of an
    // interrupted enrolment, which these runs never leave), never a finger.
    m_cause = what;
    sync(nothing());
    checkRecordsKept();
    if (m_failed) return;
    if (o.ok && templatesMissed) {
      note(what);
      fail("(c) success while the template store lists no template and records name templates in it (the store "
           "cannot know the user's fingers): " + what);
      return;
    }
    std::vector<const Finger*> must, may, away;
    for (const Finger& f : m_fingers) {
      if (f.user != user) continue;
      if (expected(f)) must.push_back(&f);
      if (expected(f) || mayList(f)) may.push_back(&f);
      if (f.alive && f.parked && !f.recordDamaged && !f.unsure && f.road == m_road && present(f) && dirAside(user))
        away.push_back(&f);
    }
    if (!o.ok) {
      if (!must.empty()) {
        note(what);
        fail("(b) finger " + std::to_string(must.front()->id) + " was committed whole and does not list: " + what);
      }
      return;
    }
    if (!away.empty()) {
      note(what);
      fail("(c) success for a user whose directory cannot be read (the store cannot know the user's fingers): " +
           what);
      return;
    }
    std::vector<bool> used(may.size(), false);
    for (const std::string& name : o.names) {
      bool found = false;
      for (size_t i = 0; i < may.size() && !found; ++i)
        if (!used[i] && (may[i]->name == name || may[i]->names.count(name))) found = used[i] = true;
      auto untold = std::find(untoldNames.begin(), untoldNames.end(), name);
      if (!found && untold != untoldNames.end()) {
        untoldNames.erase(untold);
        found = true;
      }
      if (!found) {
        note(what);
        fail("(c) the listing holds \"" + name + "\", which is no finger of " + userText(user) +
             " that the store can read on this road: " + what);
        return;
      }
    }
    for (const Finger* f : must)
      if (std::find(o.names.begin(), o.names.end(), f->name) == o.names.end()) {
        note(what);
        fail("(b) finger " + std::to_string(f->id) + " (\"" + f->name + "\") was committed whole and does not list: " +
             what);
        return;
      }
  }

  // At the end of a run: every finger committed whole matches its owner's
  // touch, and every user is tried with another user's finger.
  void audit() {
    for (const Finger& f : m_fingers) {
      if (m_failed) return;
      if (!expected(f) || touchOf(f).empty()) continue;
      std::string what;
      const int code = verify(f.user, touchOf(f), &what);
      ++m_coverage.ownerMatches;
      if (!m_failed && code != 0)
        fail("(b) finger " + std::to_string(f.id) + " was committed whole and its owner's touch does not match: " +
             what);
    }
    for (const std::string& user : callers()) {
      if (m_failed) return;
      std::vector<const Finger*> foreign;
      for (const Finger& f : m_fingers)
        if (foreignTo(f, user) && !touchOf(f).empty()) foreign.push_back(&f);
      if (!foreign.empty()) checkOther(user, *m_random->pick(foreign));
    }
  }
};

// ---- the cases ---------------------------------------------------------------

// Steps of one seed, and the seeds the CI runs (each its own test, so that
// they run side by side). With the generator as it is, card seed 1 meets
// an enrolment whose user directory's flush fails, card seed 35 another
// user's untold record beside a damaged challenger, host seed 6 a
// directory holding no template in the template store's place while
// records name templates, host seeds 1 and 2 a template store that does
// not exist beside a record file that cannot be read, while only records of
// the other road name fingers, and host seed 4 an empty directory in the
// template store's place beside such a file.
constexpr size_t kSteps = 30;

size_t stepsPerRun() {
  const char* steps = std::getenv("KO_PROPERTY_STEPS");
  return steps != nullptr && std::atoi(steps) > 0 ? static_cast<size_t>(std::atoi(steps)) : kSteps;
}

class StorePropertySeed : public StoreProperty, public ::testing::WithParamInterface<Param> {};

TEST_P(StorePropertySeed, HoldsInEveryState) { run(GetParam().road, GetParam().seed, stepsPerRun()); }

INSTANTIATE_TEST_SUITE_P(
    Seeds, StorePropertySeed,
    ::testing::Values(Param{Road::Card, 1}, Param{Road::Card, 2}, Param{Road::Card, 35}, Param{Road::Host, 1},
                      Param{Road::Host, 2}, Param{Road::Host, 4}, Param{Road::Host, 6}),
    [](const ::testing::TestParamInfo<Param>& p) {
      return std::string(p.param.road == Road::Card ? "Card" : "Host") + "Seed" + std::to_string(p.param.seed);
    });

// Replays KO_PROPERTY_SEED, or runs KO_PROPERTY_RUNS seeds more (from
// KO_PROPERTY_FIRST, or from one the clock gives, printed), from each road;
// skipped without either. Long runs: run the binary itself, not under ctest's
// time limit.
class StorePropertyMore : public StoreProperty, public ::testing::WithParamInterface<Road> {};

TEST_P(StorePropertyMore, Replay) {
  const char* seed = std::getenv("KO_PROPERTY_SEED");
  const char* runs = std::getenv("KO_PROPERTY_RUNS");
  if (seed == nullptr && runs == nullptr) GTEST_SKIP() << "set KO_PROPERTY_SEED or KO_PROPERTY_RUNS";
  if (seed != nullptr) {
    run(GetParam(), std::strtoull(seed, nullptr, 10), stepsPerRun());
    return;
  }
  const char* first = std::getenv("KO_PROPERTY_FIRST");
  uint64_t from = first != nullptr ? std::strtoull(first, nullptr, 10)
                                   : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
                                         1000000000u;
  std::printf("[ property ] seeds %" PRIu64 " and on\n", from);
  size_t failed = 0;
  for (long i = 0; i < std::atol(runs); ++i)
    if (!run(GetParam(), from + static_cast<uint64_t>(i), stepsPerRun())) ++failed;
  EXPECT_EQ(failed, 0u);
}

// The prints above through the service (KO_PROPERTY_PROBE=1; some minutes):
// each is enrolled by a user of its own, and each user is tried with every
// print: only the user's own matches.
TEST_F(StoreProperty, PrintsAreToldApart) {
  if (std::getenv("KO_PROPERTY_PROBE") == nullptr) GTEST_SKIP() << "set KO_PROPERTY_PROBE=1";
  resetRun(Road::Host, 0);
  ASSERT_TRUE(startService());
  for (int print : kPrints) {
    ASSERT_TRUE(m_service->setTouches(enrolmentTouches(print)));
    const std::string user = "p" + std::to_string(print);
    const Outcome o = startAndWait("enroll", g_variant_new("(ss)", user.c_str(), "f"), "enrollStatusChanged", {2, 3});
    ASSERT_TRUE(o.ok) << user << ": " << o.what;
  }
  std::vector<std::string> wrong;
  for (int owner : kPrints)
    for (int print : kPrints) {
      std::string what;
      const int code = verify("p" + std::to_string(owner), verificationTouch(print), &what);
      ASSERT_FALSE(m_failed);
      if ((code == 0) != (owner == print)) wrong.push_back(what);
    }
  EXPECT_TRUE(wrong.empty()) << joined(wrong);
}

INSTANTIATE_TEST_SUITE_P(Roads, StorePropertyMore, ::testing::Values(Road::Card, Road::Host),
                         [](const ::testing::TestParamInfo<Road>& p) {
                           return std::string(p.param == Road::Card ? "Card" : "Host");
                         });

}  // namespace
