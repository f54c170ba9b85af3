// The finger stores under failing file-system calls. For each operation that
// reads or changes the host finger records or the match-on-host templates, on
// both roads (a match-on-card module: fingers in its slots; a match-on-host
// module: the service's own templates under /etc/kofingers), the operation's
// Nth call on the stores fails, for N = 1, 2, ... until the operation
// completes without reaching an Nth call. Each call fails with one of the
// errors its kind can report, in turn: EIO, EMFILE (calls that make a
// descriptor), ENOSPC (calls that need room). The stores tell none of these
// three from another (they single out ENOENT, EEXIST and the like), so one
// sweep fails every call once. The service runs unchanged; the failures come
// from a preload library loaded into its process alone
// (tests/support/ko_fsfault.c).
//
// After each failure, with the failure gone:
// - the call was answered: success, or an error with a code's name (a start
//   call: its final signal came), and a successful answer is the right one
//   (a listing lists every finger, a deletion deleted, a rename renamed),
//   and a failure is never answered as a verdict on the finger (the owner's
//   touch answered "no match");
// - a call that stores or removes fingers and whose flush of a store's
//   directory failed did not answer success (the change may not be on disk),
//   and after such a removal a new enrolment is not given the index of a
//   finger the removal took;
// - no committed finger is lost: each user whose listing can tell (the
//   operation's, each whose records or templates changed, every user once
//   the module deleted a finger) still lists it, and it matches its owner's
//   touch (checked whenever its record or template or the algorithm's
//   decision data differ from what last matched, or the module deleted a
//   finger);
// - no record of one user names another person's finger, no record names a
//   finger under another name, and no finger's template was replaced;
// - the service still runs and answers.
// Then the stores are brought back to their state before the operation, so
// that every N meets the same stores and the same calls, and one failure
// point can be run alone: KO_STORE_FAULT_POINTS=N[,N...] runs only those
// (each failure report names its own).
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "E2eClient.h"
#include "E2eService.h"
#include "FsFaultControl.h"
#include "SimModuleConfig.h"

namespace {

using kotest::E2eClient;
using kotest::E2eLink;
using kotest::E2eService;
using kotest::PrivateSystemBus;
using kotest::StatusSignal;

constexpr const char* kName = "com.korvane.ko210";
constexpr uint64_t kStartMs = 30000;
constexpr uint64_t kExitMs = kotest::kServiceEndMs;
// An operation the loop does not run under a failure ends within this.
constexpr uint64_t kSignalMs = 60000;
// An operation under a failure: a verification or a reset of one touch ends
// in a second or two, an enrolment of 16 images in a few; one that has not
// ended by then waits for something that does not come.
constexpr uint64_t kOperationMs = 20000;
constexpr uint64_t kEnrolmentMs = 45000;
// More calls than any operation here makes: a loop that gets this far does
// not end.
constexpr uint64_t kMaxFailurePoints = 1000;
constexpr size_t kRecordSize = 30893;

// The stores as the service sees them, and the same paths below the overlay's
// upper directory (without "/etc/"); the record store's first. A reset sets
// the record store aside in its trash beside it, from where it is removed.
const char* const kStoreRoots[] = {"korvane/ko210/storage", "kofingers", "kofingeralg",
                                   "korvane/ko210/.storage.reset"};
// The files the stores read besides: the key settings of the template and
// file ciphers (absent here: the built-in keys are used).
const char* const kKeyFiles[] = {"korvane/ko210/templatestore.key", "korvane/ko210/filestore.key"};
// The directories that hold the stores, whose calls count too (the parent a
// store is removed from, the path a store's directories are made along), but
// not what else lies below them (the configuration file).
const char* const kStoreParents[] = {"/etc", "/etc/korvane", "/etc/korvane/ko210"};

enum class Road { MatchOnCard, MatchOnHost };
// An enrolment's calls on the stores come in two parts: those of the call
// that starts it (the finger list, the sweep, the name check, the choice of
// the new finger's index, the algorithm's decision data) and those that
// store the finished finger. Each has a case of its own, so that a failure
// early on does not cost a whole enrolment each time.
enum class Op { EnrolStart, EnrolStore, Verify, List, Sweep, DeleteOne, DeleteAll, Rename, Reset };

struct Case {
  Road road;
  Op op;
};

const char* roadName(Road road) { return road == Road::MatchOnCard ? "MatchOnCard" : "MatchOnHost"; }

const char* opName(Op op) {
  switch (op) {
    case Op::EnrolStart: return "EnrolStart";
    case Op::EnrolStore: return "EnrolStore";
    case Op::Verify: return "Verify";
    case Op::List: return "List";
    case Op::Sweep: return "Sweep";
    case Op::DeleteOne: return "DeleteOne";
    case Op::DeleteAll: return "DeleteAll";
    case Op::Rename: return "Rename";
    case Op::Reset: return "Reset";
  }
  return "?";
}

constexpr uint32_t kind(int k) { return 1u << k; }

// An errno and the kinds of call that can report it.
struct Failure {
  int error;
  const char* name;
  uint32_t kinds;
};
const Failure kFailures[] = {
    {EIO, "EIO", (1u << KO_FSFAULT_KINDS) - 1},
    {EMFILE, "EMFILE", kind(KO_FSFAULT_OPEN) | kind(KO_FSFAULT_CREATE) | kind(KO_FSFAULT_DUP)},
    {ENOSPC, "ENOSPC",
     kind(KO_FSFAULT_CREATE) | kind(KO_FSFAULT_WRITE) | kind(KO_FSFAULT_SYNC) | kind(KO_FSFAULT_RENAME) |
         kind(KO_FSFAULT_MKDIR)},
};
// Every kind of call is counted (EIO's kinds).
constexpr uint32_t kEveryKind = (1u << KO_FSFAULT_KINDS) - 1;

// The errno call number `target` fails with, by the call's kind: the
// failures its kind can report take turns along the numbers.
void errorsFor(uint64_t target, int (&errors)[KO_FSFAULT_KINDS]) {
  for (int k = 0; k < KO_FSFAULT_KINDS; ++k) {
    std::vector<int> possible;
    for (const Failure& f : kFailures)
      if (f.kinds & kind(k)) possible.push_back(f.error);
    errors[k] = possible[target % possible.size()];
  }
}

const char* errorName(int error) {
  for (const Failure& f : kFailures)
    if (f.error == error) return f.name;
  return "?";
}

// The failure points given in KO_STORE_FAULT_POINTS ("3" or "3,17"), empty
// for the whole sweep.
std::vector<uint64_t> chosenPoints() {
  std::vector<uint64_t> points;
  const char* text = std::getenv("KO_STORE_FAULT_POINTS");
  for (const char* at = text; at != nullptr && *at != '\0';) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(at, &end, 10);
    if (end == at) break;
    if (n > 0) points.push_back(n);
    at = *end == ',' ? end + 1 : end;
  }
  return points;
}

// A person's finger: `who` is the synthetic finger the person touches with
// on the match-on-host road.
struct Finger {
  const char* user;
  const char* name;
  int who;
};
const Finger kAlice1{"alice", "a1", 1};
const Finger kAlice2{"alice", "a2", 2};
const Finger kBob{"bob", "b1", 3};
const Finger kMallory{"mallory", "m1", 4};
// The fingers every operation starts from: alice's two (their records in
// files 0 and 2, so that a listing renumbers) and bob's one.
const Finger* const kBase[] = {&kAlice1, &kAlice2, &kBob};
const char* const kUsers[] = {"alice", "bob", "mallory"};
// What the rename calls alice's second finger.
constexpr const char* kRenamed = "a9";
// The impressions of a synthetic finger that an enrolment is offered (0 to
// 47, the same each time: the same template), and the one a verification
// meets (the same each time: the same refinement of the matched template).
constexpr int kEnrolImpressions = 48;
constexpr int kVerifyImpression = 60;
// Where the sweep finds a template that no record names.
constexpr unsigned kOrphanIndex = 7;

// The host record of one finger (the service's 30893-byte record file).
struct Record {
  std::string user;
  std::string file;
  std::string name;
  unsigned kind = 0;
  uint32_t length = 0;
  int64_t index = -1;
};

// The stores' files below the upper directory: relative path -> content,
// directories with a trailing '/' and no content.
using Files = std::map<std::string, std::string>;

// What one call of an operation got.
struct Answer {
  bool answered = false;  // a reply, and for a start call its final signal
  bool ok = false;        // success (a start call: final code 0)
  int code = -1;          // a start call's final code
  std::string what;       // the error's name or the final signal, for messages
  std::vector<std::string> names;  // a listing's answer
};

std::string joined(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + "]";
}

// The calls of one run, in order, repeats folded: "readdir kofingers x4".
std::string callList(const std::vector<FsFaultControl::Call>& calls) {
  std::string out;
  for (size_t i = 0; i < calls.size();) {
    size_t j = i + 1;
    while (j < calls.size() && calls[j].name == calls[i].name && calls[j].path == calls[i].path) ++j;
    std::string path = calls[i].path;
    if (path.rfind("/etc/", 0) == 0) path = path.substr(5);
    out += (out.empty() ? "" : ", ") + calls[i].name + " " + path;
    if (j - i > 1) out += " x" + std::to_string(j - i);
    i = j;
  }
  return out;
}

class StoreFaultLoop : public ::testing::TestWithParam<Case> {
 protected:
  Road road() const { return GetParam().road; }
  Op op() const { return GetParam().op; }
  bool onHost() const { return road() == Road::MatchOnHost; }
  bool enrols() const { return op() == Op::EnrolStart || op() == Op::EnrolStore; }

  std::vector<std::string> moduleSettings() const {
    if (onHost()) return {"usb.pid = 1055", "module.kind = moh", "moh.print_period = 70"};
    // Three touches an enrolment: the module's own matching needs no more.
    return kotest::e2eModuleSettings({"info.enroll_count = 3"});
  }
  std::string config() const {
    const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    return kotest::deviceConfigJson({onHost() ? 173u : kotest::kE2eModuleType}, key, key);
  }
  std::string enrolTouches(const Finger& f) const {
    if (!onHost()) return "good*3";
    std::string touches;
    for (int i = 0; i < kEnrolImpressions; ++i)
      touches += "print:" + std::to_string(f.who) + ":" + std::to_string(i) + " ";
    return touches;
  }
  // A touch of the finger, as a verification meets it.
  std::string touchOf(const Finger& f) const {
    if (onHost()) return "none print:" + std::to_string(f.who) + ":" + std::to_string(kVerifyImpression);
    auto at = m_index.find(key(f));
    return "finger:" + std::to_string(at != m_index.end() ? at->second : 9999);
  }
  static std::string key(const Finger& f) { return std::string(f.user) + "/" + f.name; }

  void SetUp() override {
    const std::string why = kotest::e2eUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(m_bus.start(KO_DBUS_POLICY_FILE, &error)) << error;
    m_client = std::make_unique<E2eClient>(m_bus.connection());
    ASSERT_FALSE(m_dir.path().empty());
    std::vector<std::string> roots;
    for (const char* r : kStoreRoots) roots.push_back(std::string("/etc/") + r);
    for (const char* r : kKeyFiles) roots.push_back(std::string("/etc/") + r);
    ASSERT_TRUE(m_faults.create(m_dir.path() + "/faults", roots,
                                std::vector<std::string>(std::begin(kStoreParents), std::end(kStoreParents))));

    m_service = std::make_unique<E2eService>();
    ASSERT_TRUE(m_service->writeDeviceConfig(config()));
    m_service->setServicePreload(KO_FSFAULT_LIBRARY, {m_faults.environment()});
    ASSERT_TRUE(m_service->start(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, moduleSettings(), E2eLink::Usb));
    ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
    m_servicePid = m_bus.ownerPid(kName);
    m_client->clearSignals();

    for (const Finger* f : kBase) {
      ASSERT_EQ(enrol(*f), 0) << recentActivity();
    }
    ASSERT_TRUE(layOut()) << recentActivity();
    if (op() == Op::Sweep) {
      // An enrolment killed between its template and its record: the
      // template, and the note that names its index.
      std::error_code ec;
      std::filesystem::copy_file(serviceEtc(templatePath(0)), serviceEtc(templatePath(kOrphanIndex)), ec);
      ASSERT_FALSE(ec) << ec.message();
      std::ofstream note(serviceEtc(std::string(kStoreRoots[0]) + "/.enrolling"), std::ios::trunc);
      note << kOrphanIndex << "\n";
      ASSERT_TRUE(note.flush());
    }
    takeSnapshot();
    for (const Finger* f : kBase) {
      ASSERT_EQ(verify(f->user, touchOf(*f)), 0) << key(*f) << "\n" << recentActivity();
      m_matched.insert(fingerKey(f->user, f->name, m_base));
    }
    ASSERT_TRUE(restore({})) << recentActivity();
  }

  void TearDown() override {
    if (m_service && m_service->running()) {
      auto r = m_client->call("stopService", nullptr);
      EXPECT_TRUE(r->ok) << r->errorName << ": " << r->message;
      int status = -1;
      EXPECT_TRUE(m_service->waitExit(kExitMs, &status)) << "service did not end";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << m_service->output();
    }
    m_client.reset();
  }

  // ---- calls ------------------------------------------------------------

  std::vector<StatusSignal> signalsOf(const char* name, size_t from) {
    std::vector<StatusSignal> out;
    for (size_t i = from; i < m_client->signals().size(); ++i)
      if (m_client->signals()[i].name == name) out.push_back(m_client->signals()[i]);
    return out;
  }

  // The first signal named `signal` from index `from` on whose code is not
  // one of `notices`; its code, or -1 when none came within `timeoutMs`.
  int finalCode(const char* signal, const std::vector<int>& notices, size_t from, uint64_t timeoutMs,
                std::string* what) {
    int code = -1;
    m_client->waitFor(
        [&] {
          for (const StatusSignal& s : signalsOf(signal, from))
            if (std::find(notices.begin(), notices.end(), s.code) == notices.end()) {
              code = s.code;
              *what = std::string(signal) + " " + std::to_string(s.code) + " " + s.msg;
              return true;
            }
          return false;
        },
        timeoutMs);
    return code;
  }

  // Starts `method` and waits up to `timeoutMs` for its final signal named
  // `signal` (a signal whose code is not in `notices`); `started` is called
  // once the start is answered. An operation still running at the deadline
  // is stopped (and its end waited for), so that its final signal is not
  // taken for the next one's.
  Answer startAndWait(const char* method, GVariant* parameters, const char* signal, const std::vector<int>& notices,
                      uint64_t timeoutMs, const std::function<void()>& started = nullptr) {
    Answer a;
    const size_t from = m_client->signals().size();
    auto r = m_client->start(method, parameters);
    if (started) started();
    if (!r->ok) {
      a.answered = r->done && r->ioFailed && !r->message.empty();
      a.what = r->errorName + ": " + r->message;
      return a;
    }
    awaitEnd(&a, method, signal, notices, from, timeoutMs);
    return a;
  }

  // Waits for the final signal of a started operation (see startAndWait).
  void awaitEnd(Answer* answer, const char* method, const char* signal, const std::vector<int>& notices,
                size_t from, uint64_t timeoutMs) {
    Answer& a = *answer;
    a.code = finalCode(signal, notices, from, timeoutMs, &a.what);
    a.answered = a.code >= 0;
    a.ok = a.code == 0;
    if (a.answered) return;
    a.what = std::string("no final ") + signal + " within " + std::to_string(timeoutMs / 1000) + " s";
    const char* stop = std::string(method) == "enroll" ? "stopEnroll" : std::string(method) == "verify" ? "verifyStop"
                                                                                                         : nullptr;
    std::string ignored;
    if (stop != nullptr) m_client->call(stop, nullptr);
    if (finalCode(signal, notices, from, kSignalMs, &ignored) < 0) m_stuck = true;
  }

  Answer call(const char* method, GVariant* parameters) {
    Answer a;
    auto r = m_client->call(method, parameters);
    a.answered = r->done && (r->ok || (r->ioFailed && !r->message.empty()));
    a.ok = r->ok;
    a.what = r->ok ? "success" : r->errorName + ": " + r->message;
    if (r->ok && r->reply != nullptr && g_variant_is_of_type(r->reply, G_VARIANT_TYPE("(as)"))) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(r->reply, "(as)", &iter);
      while (g_variant_iter_next(iter, "&s", &name)) a.names.push_back(name);
      g_variant_iter_free(iter);
    }
    return a;
  }

  // The final code of an enrolment (a verification) of `f`'s touches; -1
  // when the start was refused or nothing ended it.
  int enrol(const Finger& f) {
    if (!m_service->setTouches(enrolTouches(f))) return -1;
    return startAndWait("enroll", g_variant_new("(ss)", f.user, f.name), "enrollStatusChanged", {2, 3}, kSignalMs)
        .code;
  }
  int verify(const char* user, const std::string& touches) {
    if (!m_service->setTouches(touches)) return -1;
    return startAndWait("verify", g_variant_new("(si)", user, 0), "verifyStatusChanged", {3}, kSignalMs).code;
  }
  bool list(const char* user, std::vector<std::string>* names, std::string* error) {
    Answer a = call("listfingers", g_variant_new("(s)", user));
    *names = a.names;
    *error = a.what;
    return a.ok;
  }

  // ---- the stores -------------------------------------------------------

  std::string upper(const std::string& relative) const { return m_service->etcPath(relative); }

  // The stores' files as the service left them (read below the overlay,
  // while the service does nothing).
  Files readStores() const {
    Files files;
    auto add = [&](const std::string& relative) {
      std::error_code ec;
      const std::string path = upper(relative);
      if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
        files[relative + "/"] = "";
      } else if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
        files[relative] = kotest::readFileText(path);
      } else if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        files[relative] = "(not a regular file)";
      }
    };
    for (const char* root : kStoreRoots) {
      add(root);
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(upper(root), ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        add(std::string(root) + "/" + std::filesystem::relative(it->path(), upper(root)).string());
    }
    for (const char* file : kKeyFiles) add(file);
    return files;
  }

  static std::vector<Record> recordsOf(const Files& files) {
    std::vector<Record> out;
    const std::string prefix = std::string(kStoreRoots[0]) + "/";
    for (const auto& [path, bytes] : files) {
      if (path.rfind(prefix, 0) != 0 || path.back() == '/') continue;
      const std::string rest = path.substr(prefix.size());
      const size_t slash = rest.find('/');
      if (slash == std::string::npos) continue;
      Record r;
      r.user = rest.substr(0, slash);
      r.file = rest.substr(slash + 1);
      if (r.file.empty() || r.file.find_first_not_of("0123456789") != std::string::npos) continue;
      if (bytes.size() == kRecordSize) {
        r.name = std::string(bytes.c_str() + 40, strnlen(bytes.c_str() + 40, 128));
        r.kind = static_cast<unsigned char>(bytes[168]);
        for (int i = 3; i >= 0; --i) r.length = r.length << 8 | static_cast<unsigned char>(bytes[169 + i]);
        r.index = 0;
        for (int i = 0; i < 4; ++i) r.index = r.index << 8 | static_cast<unsigned char>(bytes[173 + i]);
      }
      out.push_back(r);
    }
    return out;
  }

  static std::string templatePath(int64_t index) {
    char name[32];
    snprintf(name, sizeof name, "kofingers/%08u", static_cast<unsigned>(index));
    return name;
  }

  // Everything a verification of the user's finger `name` depends on in the
  // stores: its record, and on the match-on-host road its template and the
  // algorithm's decision data. Equal keys match alike.
  std::string fingerKey(const std::string& user, const std::string& name, const Files& files) const {
    std::string k = user + "/" + name;
    for (const Record& r : recordsOf(files)) {
      if (r.user != user || r.name != name) continue;
      k += "|" + files.at(std::string(kStoreRoots[0]) + "/" + r.user + "/" + r.file);
      if (!onHost()) continue;
      auto tpl = files.find(templatePath(r.index));
      k += "|" + (tpl != files.end() ? tpl->second : std::string("(no template)"));
      for (const auto& [path, bytes] : files)
        if (path.rfind("kofingeralg/", 0) == 0) k += "|" + path + ":" + bytes;
    }
    return k;
  }

  // A path below /etc as the service sees it: through its root, in its
  // mount namespace, so that what the test changes there goes through the
  // service's overlay (never around it, into the directories below it).
  std::string serviceEtc(const std::string& relative) const {
    return "/proc/" + std::to_string(m_servicePid) + "/root/etc/" + relative;
  }

  // Puts alice's records in files 0 and 2 and bob's in 0.
  bool layOut() {
    const std::map<std::string, std::string> wanted = {{"alice/a1", "0"}, {"alice/a2", "2"}, {"bob/b1", "0"}};
    struct Move {
      std::string from, aside, to;
    };
    std::vector<Move> moves;
    for (const Record& r : recordsOf(readStores())) {
      auto it = wanted.find(r.user + "/" + r.name);
      if (it == wanted.end() || it->second == r.file) continue;
      const std::string dir = std::string(kStoreRoots[0]) + "/" + r.user + "/";
      moves.push_back({dir + r.file, dir + ".moving" + it->second, dir + it->second});
    }
    std::error_code ec;
    // Aside first, so that no record takes the place of one still to move.
    for (const Move& m : moves)
      if (std::filesystem::rename(serviceEtc(m.from), serviceEtc(m.aside), ec), ec) break;
    for (const Move& m : moves)
      if (!ec) std::filesystem::rename(serviceEtc(m.aside), serviceEtc(m.to), ec);
    EXPECT_FALSE(ec) << "records could not be laid out: " << ec.message();
    return !ec;
  }

  // The stores' state every iteration starts from: kept as files to bring
  // back, and as the fingers' indexes.
  void takeSnapshot() {
    m_snapshot = m_dir.path() + "/snapshot";
    std::error_code ec;
    std::filesystem::remove_all(m_snapshot, ec);
    for (const char* root : kStoreRoots) {
      if (!std::filesystem::exists(upper(root))) continue;
      std::filesystem::create_directories(std::filesystem::path(m_snapshot + "/" + root).parent_path());
      std::filesystem::copy(upper(root), m_snapshot + "/" + root,
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
    m_base = readStores();
    m_index.clear();
    for (const Record& r : recordsOf(m_base)) m_index[r.user + "/" + r.name] = r.index;
  }

  // Makes the stores' files those of the snapshot, through the service's
  // overlay: what the snapshot lacks goes, what it holds otherwise comes back
  // from it.
  bool putBack() {
    const Files now = readStores();
    std::error_code ec;
    for (const auto& [path, bytes] : now) {
      if (m_base.count(path)) continue;
      std::filesystem::remove_all(serviceEtc(path), ec);
      if (ec) break;
    }
    for (const auto& [path, bytes] : m_base) {
      if (ec) break;
      auto at = now.find(path);
      if (at != now.end() && at->second == bytes) continue;
      const std::string from = m_snapshot + "/" + path;
      if (path.back() == '/')
        std::filesystem::create_directory(serviceEtc(path), from, ec);
      else
        std::filesystem::copy_file(from, serviceEtc(path), std::filesystem::copy_options::overwrite_existing, ec);
    }
    EXPECT_FALSE(ec) << "the stores could not be put back: " << ec.message();
    return !ec;
  }

  // Brings the stores back to the snapshot. On the match-on-card road the
  // slots of the base fingers get their fingers back when the module was
  // told to delete fingers of the users in `slotsDeleted` (the simulated
  // module refills an empty slot with a finger of its own, which the
  // finger's touch then is; a slot that kept its finger keeps it).
  bool restore(const std::set<std::string>& slotsDeleted) {
    const Files now = readStores();
    const bool slotsMayDiffer = !onHost() && !slotsDeleted.empty();
    if (now == m_base && !slotsMayDiffer) return true;
    // A finger enrolled now on the module's road goes through the service,
    // so that its slot goes with it. (On the other road it is files only.)
    std::vector<std::string> names;
    std::string error;
    if (!onHost() && hasRecordOf(now, kMallory.user) && list(kMallory.user, &names, &error) && !names.empty() &&
        !call("deleteFingerByName", g_variant_new("(ss)", kMallory.user, kMallory.name)).ok)
      return false;
    if (!putBack()) return false;
    if (slotsMayDiffer) {
      std::string slots;
      for (const Finger* f : kBase) slots += " " + std::to_string(m_index[key(*f)]);
      if (!m_service->loadOnce({"finger.refill =" + slots})) return false;
    }
    return readStores() == m_base;
  }

  // ---- reporting --------------------------------------------------------

  // The last `lines` lines of the service's log from byte `from` on
  // (std::string::npos: all).
  std::string logTail(size_t from, size_t lines) const {
    const std::string log = m_service->log();
    const std::string part = from < log.size() ? log.substr(from) : "";
    size_t at = part.size();
    for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = part.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? part : part.substr(at + 1);
  }
  std::string recentActivity() const { return "service log (end):\n" + logTail(0, 40); }

  // The service's log from byte `from` on without the lines every request
  // writes (the claimer check, the connection check), its last `lines`.
  std::string storyOf(size_t from, size_t lines) const {
    static const char* const kRoutine[] = {"checkClaimer",        ":connect:",     "connectLocked:", "fullConnect:",
                                           "authenticate:",       "getFeature:",   "loadConfig:",    "checkDevice",
                                           "COSAPI_NewFPRecord", "enter function"};
    std::istringstream in(logTail(from, std::string::npos));
    std::vector<std::string> kept;
    for (std::string line; std::getline(in, line);) {
      bool routine = false;
      for (const char* r : kRoutine) routine = routine || line.find(r) != std::string::npos;
      if (!routine) kept.push_back(line);
    }
    std::string out;
    for (size_t i = kept.size() > lines ? kept.size() - lines : 0; i < kept.size(); ++i) out += kept[i] + "\n";
    return out;
  }

  // One failure found: what broke, the call that failed, how to run this
  // failure point alone, and the service's log of the operation and the
  // checks after it.
  void report(const std::string& what) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ADD_FAILURE() << roadName(road()) << " " << opName(op()) << ", call " << m_target << ": " << what
                  << "\n  failed call: " << m_failed.name << " " << m_failed.path
                  << (m_failed.directory ? " (a directory)" : "") << ", " << errorName(m_failed.error)
                  << "\n  answer: " << m_answer.what << "\n  alone: KO_STORE_FAULT_POINTS=" << m_target
                  << " --gtest_filter='*/" << test->name() << "'"
                  << "\n  service log of the operation:\n"
                  << storyOf(m_logFrom, 40);
    ++m_findings;
  }

  // ---- one iteration ----------------------------------------------------

  // Runs the operation under test; `arm` arms the failure when the part
  // under test begins.
  Answer runOp(const std::function<void()>& arm) {
    if (op() == Op::EnrolStart) return startEnrolment(arm);
    if (op() == Op::EnrolStore)
      return startAndWait("enroll", g_variant_new("(ss)", kMallory.user, kMallory.name), "enrollStatusChanged",
                          {2, 3}, kEnrolmentMs, [&] {
                            arm();
                            EXPECT_TRUE(m_service->setTouches(enrolTouches(kMallory)));
                          });
    arm();
    switch (op()) {
      case Op::Verify:
        return startAndWait("verify", g_variant_new("(si)", kAlice1.user, 0), "verifyStatusChanged", {3},
                            kOperationMs);
      case Op::List:
        return call("listfingers", g_variant_new("(s)", "alice"));
      case Op::Sweep:
        return call("listfingers", g_variant_new("(s)", "bob"));
      case Op::DeleteOne:
        return call("deleteFingerByName", g_variant_new("(ss)", "alice", kAlice2.name));
      case Op::DeleteAll:
        return call("deleteAllFeatureByUserId", g_variant_new("(s)", "alice"));
      case Op::Rename:
        return call("renamefingerName", g_variant_new("(sss)", "alice", kAlice2.name, kRenamed));
      case Op::Reset:
        return startAndWait("resetDevice", g_variant_new("(i)", 0), "resetStatus", {}, kOperationMs);
      default:
        return {};
    }
  }

  // The start of mallory's enrolment, with the failure armed until the start
  // is answered. On the match-on-card road the enrolment then runs to its
  // end. On the match-on-host road an enrolment takes 16 images through the
  // algorithm, each iteration a second or more: a start that the failure did
  // not stop is ended at once instead, once the index it chose (which the
  // service's log names) is known, since that choice is all the start hands
  // on to the rest of the enrolment; the store case follows an enrolment to
  // its end.
  Answer startEnrolment(const std::function<void()>& arm) {
    Answer a;
    const size_t from = m_client->signals().size();
    arm();
    auto r = m_client->start("enroll", g_variant_new("(ss)", kMallory.user, kMallory.name));
    m_faults.disarm();
    if (!r->ok) {
      a.answered = r->done && r->ioFailed && !r->message.empty();
      a.what = r->errorName + ": " + r->message;
      return a;
    }
    if (onHost()) {
      m_chosenIndex = chosenIndex(m_logFrom);
      m_client->call("stopEnroll", nullptr);
    }
    awaitEnd(&a, "enroll", "enrollStatusChanged", {2, 3}, from, kEnrolmentMs);
    return a;
  }

  // The names each user must list after the operation, and those it may.
  struct Allowed {
    std::set<std::string> required, optional;
  };
  std::map<std::string, Allowed> allowedAfter(const Answer& a) const {
    std::map<std::string, Allowed> m = {{"alice", {{"a1", "a2"}, {}}}, {"bob", {{"b1"}, {}}}, {"mallory", {}}};
    switch (op()) {
      case Op::EnrolStart:
      case Op::EnrolStore:
        if (a.ok) m["mallory"].required = {kMallory.name};
        break;
      case Op::DeleteOne:
        m["alice"] = a.ok ? Allowed{{"a1"}, {}} : Allowed{{"a1"}, {"a2"}};
        break;
      case Op::DeleteAll:
        m["alice"] = a.ok ? Allowed{} : Allowed{{}, {"a1", "a2"}};
        break;
      case Op::Rename:
        m["alice"] = a.ok ? Allowed{{"a1", kRenamed}, {}} : Allowed{{"a1"}, {"a2", kRenamed}};
        break;
      case Op::Reset:
        if (a.ok) {
          m["alice"] = m["bob"] = Allowed{};
        } else {
          m["alice"] = {{}, {"a1", "a2"}};
          m["bob"] = {{}, {"b1"}};
        }
        break;
      default:
        break;
    }
    return m;
  }

  // The finger a user's name stands for after the operation.
  static const Finger* fingerOf(const std::string& user, const std::string& name) {
    if (user == kAlice2.user && name == kRenamed) return &kAlice2;
    for (const Finger* f : {&kAlice1, &kAlice2, &kBob, &kMallory})
      if (user == f->user && name == f->name) return f;
    return nullptr;
  }

  // The files the operation left, before anything reads them through the
  // service (a listing renumbers and reconciles): every record names a
  // finger of its own user under that finger's name, and no finger's
  // template was replaced.
  void checkFiles() {
    const Files now = readStores();
    std::map<int64_t, std::string> owner;  // index -> user, from the snapshot
    for (const Finger* f : kBase) owner[m_index[key(*f)]] = f->user;
    std::map<int64_t, std::string> namedBy;
    for (const Record& r : recordsOf(now)) {
      const std::string where = "record " + r.user + "/" + r.file;
      if (r.kind != 1 || r.length != 4) {
        report(where + " is no index record (kind " + std::to_string(r.kind) + ", " +
               std::to_string(now.at(std::string(kStoreRoots[0]) + "/" + r.user + "/" + r.file).size()) +
               " bytes)");
        continue;
      }
      auto other = namedBy.find(r.index);
      if (other != namedBy.end() && other->second != r.user)
        report(where + " names index " + std::to_string(r.index) + ", which a record of " + other->second +
               " names too");
      namedBy[r.index] = r.user;
      auto o = owner.find(r.index);
      if (o == owner.end()) {
        if (!(enrols() && r.user == kMallory.user && r.name == kMallory.name))
          report(where + " (" + r.name + ") names index " + std::to_string(r.index) + ", which holds no finger of " +
                 r.user);
        continue;
      }
      if (o->second != r.user) {
        report(where + " (" + r.name + ") names index " + std::to_string(r.index) + ": " + o->second + "'s finger");
        continue;
      }
      const Finger* f = fingerOf(r.user, r.name);
      if (f == nullptr || m_index[key(*f)] != r.index)
        report(where + " names " + r.user + "'s finger " + std::to_string(r.index) + " under the name " + r.name);
    }
    if (!onHost()) return;
    for (const Finger* f : kBase) {
      const std::string tpl = templatePath(m_index[key(*f)]);
      auto before = m_base.find(tpl);
      auto after = now.find(tpl);
      if (before == m_base.end() || after == now.end() || before->second == after->second) continue;
      // A match lets the algorithm refine the matched template.
      if (!(op() == Op::Verify && std::string(f->user) == kAlice1.user))
        report("the template of " + key(*f) + " (" + tpl + ") was replaced");
    }
  }

  // The users whose listing answers for the operation: its own user, and
  // every user a reset takes.
  std::set<std::string> usersOfOp() const {
    switch (op()) {
      case Op::EnrolStart:
      case Op::EnrolStore: return {kMallory.user};
      case Op::Sweep: return {kBob.user};
      case Op::Reset: return {kAlice1.user, kBob.user};
      default: return {kAlice1.user};
    }
  }

  // Whether what `user`'s listing depends on in the stores differs from the
  // snapshot: the user's records, and on the match-on-host road the
  // templates of the user's fingers.
  bool userChanged(const std::string& user, const Files& files) const {
    const std::string dir = std::string(kStoreRoots[0]) + "/" + user + "/";
    auto within = [&](const Files& all) {
      Files part;
      for (auto it = all.lower_bound(dir); it != all.end() && it->first.rfind(dir, 0) == 0; ++it) part.insert(*it);
      return part;
    };
    if (within(files) != within(m_base)) return true;
    if (!onHost()) return false;
    for (const Finger* f : kBase) {
      if (f->user != user) continue;
      const std::string tpl = templatePath(m_index.at(key(*f)));
      auto now = files.find(tpl);
      auto before = m_base.find(tpl);
      if ((now == files.end()) != (before == m_base.end()) || (now != files.end() && now->second != before->second))
        return true;
    }
    return false;
  }

  // The users of the base fingers whose slots the module was told to delete
  // in `history` (ko_fpsim's lines, one a request): 0C deletes a range
  // [first slot, count, two big-endian 16-bit numbers], 0D every slot.
  std::set<std::string> usersOfDeletedSlots(const std::string& history) {
    std::set<std::string> users;
    std::istringstream in(history);
    for (std::string line; std::getline(in, line);) {
      const bool all = line.find(" cmd=0D ") != std::string::npos;
      if (!all && line.find(" cmd=0C ") == std::string::npos) continue;
      const size_t at = line.find(" data=");
      const std::string data = at == std::string::npos ? "" : line.substr(at + 6, line.find(' ', at + 6) - at - 6);
      unsigned first = 0, count = 0;
      const bool range = !all && data.size() == 8 && std::sscanf(data.c_str(), "%4x%4x", &first, &count) == 2;
      for (const Finger* f : kBase) {
        const int64_t slot = m_index[key(*f)];
        if (!range || (slot >= first && slot < int64_t{first} + count)) users.insert(f->user);
      }
    }
    return users;
  }

  // With the failure gone: the listings that can tell something (of the
  // operation's users, of each user whose records or templates changed,
  // before or through another listing, and of each user whose slots the
  // module was told to delete: `slotsDeleted`), and a verification of each
  // finger whose files differ from any state it matched in. A user whose
  // stores are as before and whose slots were left alone lists what it
  // listed before; a finger that still lists and whose files are as when it
  // matched still matches (a deletion cannot change what a slot holds).
  void checkService(const std::set<std::string>& slotsDeleted) {
    const auto allowed = allowedAfter(m_answer);
    std::map<std::string, std::vector<std::string>> listed;
    std::set<std::string> asked;
    std::set<std::string> toList = usersOfOp();
    toList.insert(slotsDeleted.begin(), slotsDeleted.end());
    for (;;) {
      const Files now = readStores();
      for (const char* user : kUsers)
        if (!asked.count(user) && userChanged(user, now)) toList.insert(user);
      if (toList.empty()) break;
      for (const std::string& user : toList) {
        asked.insert(user);
        std::vector<std::string> names;
        std::string error;
        if (!list(user.c_str(), &names, &error)) {
          report("listing " + user + " fails once the failure is gone: " + error);
          continue;
        }
        listed[user] = names;
        const Allowed& a = allowed.at(user);
        for (const std::string& name : a.required)
          if (std::find(names.begin(), names.end(), name) == names.end())
            report(user + "'s finger " + name + " is lost (listed: " + joined(names) + ")");
        for (const std::string& name : names)
          if (!a.required.count(name) && !a.optional.count(name))
            report(user + " lists " + name + ", which must be gone (listed: " + joined(names) + ")");
        if (std::set<std::string>(names.begin(), names.end()).size() != names.size())
          report(user + " lists a name twice: " + joined(names));
      }
      toList.clear();
    }
    if (op() == Op::Rename && !m_answer.ok) {
      const auto& names = listed["alice"];
      const auto n =
          std::count(names.begin(), names.end(), kAlice2.name) + std::count(names.begin(), names.end(), kRenamed);
      if (n != 1) report("alice's second finger is listed " + std::to_string(n) + " times: " + joined(names));
    }
    if (enrols() && !m_answer.ok && !listed["mallory"].empty())
      report("the enrolment failed, yet mallory's finger was stored: " + joined(listed["mallory"]));

    // The fingers of a user not listed are those before.
    std::map<std::string, std::vector<std::string>> fingers = listed;
    for (const Finger* f : kBase)
      if (!asked.count(f->user)) fingers[f->user].push_back(f->name);
    const Files now = readStores();
    for (const auto& [user, names] : fingers) {
      for (const std::string& name : names) {
        const Finger* f = fingerOf(user, name);
        if (f == nullptr) continue;
        const std::string k = fingerKey(user, name, now);
        if (m_matched.count(k)) continue;
        if (f == &kMallory) m_index[key(kMallory)] = mallorysIndex(now);
        const int code = verify(f->user, touchOf(*f));
        if (code == 0) {
          m_matched.insert(k);
        } else {
          report(user + "'s finger " + name + " no longer matches (verification code " + std::to_string(code) + ")");
        }
      }
    }
    // A finger enrolled now never matches as another user's (on the
    // module's road: between the synthetic prints of the other road the
    // algorithm itself lets one match another now and then, about 1 in 40
    // here, which would say nothing about the stores).
    if (!onHost() && enrols() && !listed["mallory"].empty() && verify(kAlice1.user, touchOf(kMallory)) == 0)
      report("mallory's new finger matches as alice's");
  }

  static bool hasRecordOf(const Files& files, const std::string& user) {
    for (const Record& r : recordsOf(files))
      if (r.user == user) return true;
    return false;
  }

  static int64_t mallorysIndex(const Files& files) {
    for (const Record& r : recordsOf(files))
      if (r.user == kMallory.user) return r.index;
    return -1;
  }

  bool serviceRuns() { return m_service->running() && m_bus.ownerPid(kName) == m_servicePid; }

  // Whether `call` flushed one of the stores' own directories: of the
  // finger records or of the templates (not a directory that holds a store,
  // nor the algorithm's decision data, which is no finger).
  static bool flushOfStoreDirectory(const FsFaultControl::Call& call) {
    if (!call.directory || (call.name != "fsync" && call.name != "fdatasync")) return false;
    for (const char* root : {kStoreRoots[0], kStoreRoots[1]}) {
      const std::string path = std::string("/etc/") + root;
      if (call.path.rfind(path, 0) == 0 && (call.path.size() == path.size() || call.path[path.size()] == '/'))
        return true;
    }
    return false;
  }

  // Whether the operation's answer says that its change of the stores is
  // made: an enrolment, a rename, a deletion, a reset. (A verification's
  // verdict does not depend on the refinement of the template it stores,
  // nor a listing's names on the renumbering or the sweep it does.)
  bool answersForItsChange() const {
    return op() != Op::Verify && op() != Op::List && op() != Op::Sweep;
  }

  // The indexes of the fingers the operation removes from the stores.
  std::set<int64_t> indexesRemoved() {
    std::set<int64_t> out;
    if (op() == Op::DeleteOne || op() == Op::DeleteAll) out.insert(m_index[key(kAlice2)]);
    if (op() == Op::DeleteAll) out.insert(m_index[key(kAlice1)]);
    return out;
  }

  // The index the service logged ("freeIndex = N") for an enrolment it
  // started after byte `from` of its log, -1 when it logged none.
  int64_t chosenIndex(size_t from) const {
    const std::string log = m_service->log();
    const std::string tag = "freeIndex = ";
    const size_t at = log.rfind(tag);
    if (at == std::string::npos || at < from) return -1;
    return std::strtoll(log.c_str() + at + tag.size(), nullptr, 10);
  }

  // After a removal whose flush failed the removed records may come back in
  // a crash, naming their indexes: while the removal is not known to be on
  // disk, a new enrolment must not be given one of them. The directory's
  // flush fails once more (the first flush the enrolment's start makes,
  // which is the retry of that directory's): a removal made good by a later
  // flush frees its indexes. Mallory's enrolment is started (without a
  // touch) and stopped once its index is known.
  void checkNoIndexReused() {
    // A directory removed since (a user's deletion removes the user's
    // directory after the records) went with a flush of its own parent,
    // which did not fail: nothing in it can come back.
    if (m_failed.path.rfind("/etc/", 0) == 0 && !std::filesystem::exists(m_service->etcPath(m_failed.path.substr(5))))
      return;
    EXPECT_TRUE(m_service->setTouches(""));
    const size_t logFrom = m_service->log().size();
    const size_t from = m_client->signals().size();
    m_faults.arm(1, EIO, 1u << KO_FSFAULT_SYNC);
    auto r = m_client->start("enroll", g_variant_new("(ss)", kMallory.user, kMallory.name));
    m_faults.disarm();
    if (!r->ok) return;  // nothing enrolled
    // No flush at all leaves the removal as it was; a first flush of another
    // directory failed instead, and the removal's may have been made good.
    const bool stillFailing = !m_faults.fired() || m_faults.failed().path == m_failed.path;
    const int64_t index = chosenIndex(logFrom);
    m_client->call("stopEnroll", nullptr);
    Answer ended;
    awaitEnd(&ended, "enroll", "enrollStatusChanged", {2, 3}, from, kEnrolmentMs);
    if (!ended.answered) report("the enrolment started after the failed removal did not end: " + ended.what);
    if (ended.ok) report("the enrolment started after the failed removal stored a finger without a touch");
    if (stillFailing && indexesRemoved().count(index))
      report("after the failed flush of " + m_failed.path + ", a new enrolment was given index " +
             std::to_string(index) + ", which a removed record names");
  }

  // The operation with call `target` failing; false once the operation no
  // longer reaches that call (or the loop cannot go on).
  bool iterate(uint64_t target) {
    m_target = target;
    int errors[KO_FSFAULT_KINDS];
    errorsFor(target, errors);
    // A verification gets a second touch: one that asks the module for
    // another capture after the failure ends all the same (and is told by
    // its captures, below).
    // The enrolment whose storing is looped starts on a module without a
    // finger: its touches come once the failure is armed (runOp), so the
    // enrolment cannot reach its store calls before the count begins.
    if (enrols() || op() == Op::Verify) {
      EXPECT_TRUE(m_service->setTouches(op() == Op::EnrolStore ? ""
                                        : enrols()             ? enrolTouches(kMallory)
                                                               : touchOf(kAlice1) + " " + touchOf(kAlice1)));
    }
    m_logFrom = m_service->log().size();
    const size_t historyFrom = m_service->history().size();

    m_chosenIndex = -1;
    m_answer = runOp([&] { m_faults.arm(target, EIO, kEveryKind, errors); });
    m_faults.disarm();
    const bool fired = m_faults.fired();
    m_failed = m_faults.failed();
    m_points = m_faults.count();
    if (fired) ++m_failedWith[m_failed.error];

    if (!serviceRuns()) {
      report("the service ended:\n" + m_service->output().substr(0, 4000));
      m_stop = true;
      return false;
    }
    if (!m_answer.answered) report("no answer");
    if (m_stuck) {
      report("the operation did not end when it was told to stop");
      m_stop = true;
      return false;
    }
    if (op() == Op::EnrolStart && onHost() && m_answer.what.rfind("enrollStatusChanged", 0) == 0) {
      for (const Finger* f : kBase)
        if (m_index[key(*f)] == m_chosenIndex)
          report("the enrolment chose index " + std::to_string(m_chosenIndex) + ", which holds " + key(*f));
      if (m_chosenIndex < 0) report("the started enrolment's index is not in the service's log (\"freeIndex = N\")");
    }
    // The touch is alice's own finger: it matches (0), or the failure is
    // answered as one (2, or 4 for the link). "No match" (1) would tell her
    // that her finger is not hers, and a caller would count a failed try.
    if (op() == Op::Verify && m_answer.code == 1)
      report(std::string("alice's own finger was answered \"no match\" (verifyStatusChanged 1)") +
             (fired ? "" : " with no call failed"));
    // A record or a template is stored, or removed, once the change of its
    // directory is on disk: when the flush of a store's directory fails, the
    // operation that answers for the change answers an error. (The
    // algorithm's decision data is its learning, whose loss no operation
    // answers for.)
    const bool flushFailed = fired && flushOfStoreDirectory(m_failed);
    if (flushFailed) ++m_flushesFailed;
    // The note of the templates a change may leave behind is no change of
    // its own: an enrolment or a deletion whose note fails ends before its
    // change (checked here like any other flush), but a reset goes on
    // without it (a store that takes no more writes is cleared so) and
    // answers for what it removed.
    const bool noteFailed = flushFailed && op() == Op::Reset &&
                            m_service->log().find("writing .enrolling", m_logFrom) != std::string::npos;
    if (flushFailed && !noteFailed && m_answer.ok && answersForItsChange())
      report("the flush of the store directory " + m_failed.path + " failed, yet the answer was success");
    if (flushFailed && !indexesRemoved().empty()) checkNoIndexReused();
    if (m_answer.ok && op() == Op::List && m_answer.names != std::vector<std::string>{"a1", "a2"})
      report("listing alice answered " + joined(m_answer.names) + " for [a1, a2]");
    if (m_answer.ok && op() == Op::Sweep && m_answer.names != std::vector<std::string>{"b1"})
      report("listing bob answered " + joined(m_answer.names) + " for [b1]");

    const std::string history = m_service->history();
    const std::string since = history.substr(std::min(historyFrom, history.size()));
    if (onHost() && op() == Op::Verify) {
      size_t captures = 0;
      for (size_t at = since.find(" cmd=20 "); at != std::string::npos; at = since.find(" cmd=20 ", at + 1)) ++captures;
      if (captures > 1)
        report("the verification asked the module for another capture (" + std::to_string(captures) +
               " captures for one touch)");
    }
    const std::set<std::string> slotsDeleted = usersOfDeletedSlots(since);
    checkFiles();
    checkService(slotsDeleted);
    if (!serviceRuns()) {
      report("the service ended during the checks");
      m_stop = true;
      return false;
    }
    if (!restore(slotsDeleted)) {
      ADD_FAILURE() << "the stores could not be brought back after call " << target << "\n" << recentActivity();
      m_stop = true;
      return false;
    }
    return fired;
  }

  // Every base finger matches its owner; on the module's road no finger
  // matches another user (see checkService for the other road).
  void checkEveryFinger() {
    for (const Finger* f : kBase) {
      EXPECT_EQ(verify(f->user, touchOf(*f)), 0) << key(*f) << " does not match\n" << recentActivity();
    }
    if (!onHost()) {
      EXPECT_NE(verify(kAlice1.user, touchOf(kBob)), 0) << "bob's finger matches as alice's\n" << recentActivity();
      EXPECT_NE(verify(kBob.user, touchOf(kAlice1)), 0) << "alice's finger matches as bob's\n" << recentActivity();
    }
    ASSERT_TRUE(restore({})) << recentActivity();
  }

  PrivateSystemBus m_bus;
  kotest::TempDir m_dir;
  std::unique_ptr<E2eClient> m_client;
  std::unique_ptr<E2eService> m_service;
  FsFaultControl m_faults;
  uint32_t m_servicePid = 0;
  std::string m_snapshot;
  Files m_base;
  std::map<std::string, int64_t> m_index;  // "user/name" -> device index
  std::set<std::string> m_matched;         // fingerKey()s of states a finger matched in

  // What the failures met so far: how many failed with each errno, and how
  // many of them were the flush of a store's directory.
  std::map<int, uint64_t> m_failedWith;
  uint64_t m_flushesFailed = 0;

  // The iteration under way.
  uint64_t m_target = 0;
  Answer m_answer;
  FsFaultControl::Call m_failed;
  uint64_t m_points = 0;
  int64_t m_chosenIndex = -1;  // the index a started enrolment chose (match-on-host road)
  size_t m_logFrom = 0;
  size_t m_findings = 0;
  bool m_stuck = false;
  bool m_stop = false;
};

TEST_P(StoreFaultLoop, EveryFailingStoreCallLeavesTheFingersSound) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint64_t> chosen = chosenPoints();
  if (!chosen.empty()) {
    // A replay: the points given, and no more.
    for (uint64_t target : chosen) {
      if (m_stop) break;
      EXPECT_TRUE(iterate(target)) << "the operation makes fewer than " << target << " calls";
    }
    ASSERT_FALSE(m_stop);
    return;
  }
  uint64_t target = 1;
  while (!m_stop && target <= kMaxFailurePoints && iterate(target)) ++target;
  ASSERT_FALSE(m_stop);
  ASSERT_LE(target, kMaxFailurePoints) << "the operation never completes";
  // The last run failed nothing: it counted every call the operation makes.
  const uint64_t points = target - 1;
  EXPECT_EQ(m_points, points) << "the operation makes another number of calls each time";
  EXPECT_GT(points, 0u) << "the operation made no call on the stores";
  const std::string calls = callList(m_faults.trace());
  std::ostringstream summary;
  summary << roadName(road()) << " " << opName(op()) << ": " << points << " failure points (";
  const char* separator = "";
  for (const auto& [error, n] : m_failedWith) {
    summary << separator << errorName(error) << " " << n;
    separator = ", ";
  }
  char line[96];
  snprintf(line, sizeof line, "; %llu store directory flushes) in %.1f s, %zu failures",
           static_cast<unsigned long long>(m_flushesFailed),
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), m_findings);
  summary << line;
  SCOPED_TRACE("after the loop");
  checkEveryFinger();
  std::printf("%s\n  the calls: %s\n", summary.str().c_str(), calls.c_str());
  RecordProperty("failure_points", summary.str());
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Road road : {Road::MatchOnCard, Road::MatchOnHost})
    for (Op op : {Op::EnrolStart, Op::EnrolStore, Op::Verify, Op::List, Op::Sweep, Op::DeleteOne, Op::DeleteAll,
                  Op::Rename, Op::Reset})
      // No template on the module's road: nothing to sweep.
      if (!(op == Op::Sweep && road == Road::MatchOnCard)) cases.push_back({road, op});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Roads, StoreFaultLoop, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& c) {
                           return std::string(roadName(c.param.road)) + opName(c.param.op);
                         });

}  // namespace
