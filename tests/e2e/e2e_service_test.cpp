// The whole road: a client on a private system bus (shipped policy) calls the
// real service binary, which runs in its own mount namespace with a test
// configuration under /etc and drives the simulated fingerprint module on an
// emulated USB bus, or the serial match-on-card module behind an emulated
// serial port. Every case runs over both links. Replies, error names, status
// signals and the host records the service writes are checked from the
// outside.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "E2eClient.h"
#include "E2eService.h"
#include "FsFaultControl.h"
#include "SimBytes.h"
#include "SimModuleConfig.h"

namespace kotest {
// Names the link in test names and messages.
void PrintTo(E2eLink link, std::ostream* out) { *out << (link == E2eLink::Usb ? "usb" : "serial"); }
}  // namespace kotest

namespace {

using kotest::CallResult;
using kotest::E2eClient;
using kotest::E2eLink;
using kotest::E2eService;
using kotest::PrivateSystemBus;
using kotest::StatusSignal;

constexpr const char* kName = "com.korvane.ko210";
constexpr uint64_t kStartMs = 30000;
constexpr uint64_t kExitMs = kotest::kServiceEndMs;
constexpr uint64_t kSignalMs = 60000;
constexpr uint32_t kModuleType = kotest::kE2eModuleType;
constexpr size_t kRecordSize = 30893;

constexpr uint32_t kSerialBaudrate = 115200;

std::vector<std::string> moduleSettings(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> s = {"info.enroll_count = 16"};
  s.insert(s.end(), extra.begin(), extra.end());
  return kotest::e2eModuleSettings(s);
}

// Threads of a process.
size_t threadCount(uint32_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// The names in a directory, sorted; none when it cannot be read.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

GVariant* args(const char* a) { return g_variant_new("(s)", a); }
GVariant* args(const char* a, const char* b) { return g_variant_new("(ss)", a, b); }

class EndToEnd : public ::testing::TestWithParam<E2eLink> {
 protected:
  // The configuration that accepts the simulated module on the link under
  // test.
  std::string goodConfig() const {
    std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    if (GetParam() == E2eLink::Usb) return kotest::deviceConfigJson({kModuleType}, key, key);
    return kotest::serialDeviceConfigJson({std::string("/dev/") + kotest::kE2eSerialPort}, kSerialBaudrate, key, key);
  }
  // One that accepts no device present: another device type on USB, another
  // port on the serial link.
  std::string noDeviceConfig() const {
    std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    if (GetParam() == E2eLink::Usb) return kotest::deviceConfigJson({1}, key, key);
    return kotest::serialDeviceConfigJson({"/dev/ttyUSB9"}, kSerialBaudrate, key, key);
  }
  // The good one without the modules' public key.
  std::string noModuleKeyConfig() const {
    std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    if (GetParam() == E2eLink::Usb) return kotest::deviceConfigJson({kModuleType}, key, "");
    return kotest::serialDeviceConfigJson({std::string("/dev/") + kotest::kE2eSerialPort}, kSerialBaudrate, key, "");
  }
  // The example configuration as it is installed.
  static std::string exampleConfig() {
    std::ifstream in(KO_EXAMPLE_CONFIG);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A usb configuration that lists `n` device types, 56 among them.
  std::string manyTypesConfig(uint32_t n) const {
    std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    std::vector<uint32_t> types;
    for (uint32_t i = 0; i < n; ++i) types.push_back(i == 0 ? kModuleType : 1000 + i);
    return kotest::deviceConfigJson(types, key, key);
  }

  void SetUp() override {
    const std::string why = kotest::e2eUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(m_bus.start(KO_DBUS_POLICY_FILE, &error)) << error;
    m_client = std::make_unique<E2eClient>(m_bus.connection());
  }

  // Every test ends with stopService and the process's exit status 0; the
  // bus daemon is then killed by its pid with the fixture.
  void TearDown() override {
    if (m_service && m_service->running()) stopService();
    m_client.reset();
  }

  // Starts a new service (with an empty /etc of its own) and its module;
  // `prepare` may put files under /etc first.
  void startService(const std::string& config, const std::vector<std::string>& settings = moduleSettings(),
                    const std::function<void(E2eService&)>& prepare = nullptr) {
    if (m_service && m_service->running()) stopService();
    m_service = std::make_unique<E2eService>();
    ASSERT_TRUE(m_service->writeDeviceConfig(config));
    if (prepare) prepare(*m_service);
    ASSERT_TRUE(m_service->start(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, settings, GetParam()));
    ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
    m_client->clearSignals();
  }

  // Stops the service and starts it again on the same /etc (configuration
  // and host store stay) with a module of `settings`: the module is replaced.
  void restartWithModule(const std::vector<std::string>& settings) {
    ASSERT_TRUE(m_service);
    if (m_service->running()) stopService();
    ASSERT_TRUE(m_service->start(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, settings, GetParam()));
    ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
    m_client->clearSignals();
  }

  // Stops the service. Each line it logged named its source file by the
  // file's path within the source tree, whoever built the service and
  // wherever: the service's own files and the library's alike.
  void stopService() {
    EXPECT_EQ(m_service->stop(*m_client), "");
    for (const std::string& file : loggedSources()) {
      EXPECT_TRUE(file.rfind("src/", 0) == 0 && file.find("..") == std::string::npos &&
                  std::filesystem::is_regular_file(std::string(KO_SOURCE_DIR) + "/" + file))
          << "a log line names its source as " << file;
    }
  }

  // What the service logged and what the module received last: the story
  // behind an unexpected answer.
  std::string recentActivity(size_t lines = 60) const {
    auto tail = [lines](const std::string& text) {
      size_t at = text.size();
      for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
      return at == std::string::npos ? text : text.substr(at + 1);
    };
    return "service log (end):\n" + tail(m_service->log()) + "module requests (end):\n" + tail(m_service->history());
  }

  // True when the call succeeded.
  bool expectOk(const std::shared_ptr<CallResult>& r, const char* what) {
    EXPECT_TRUE(r->ok) << what << ": " << r->errorName << ": " << r->message << "\n"
                       << m_service->output() << "\n" << recentActivity();
    return r->ok;
  }
  void expectError(const std::shared_ptr<CallResult>& r, const char* name, const char* what) {
    EXPECT_FALSE(r->ok) << what;
    EXPECT_TRUE(r->ioFailed) << what << ": " << r->errorName << ": " << r->message;
    EXPECT_EQ(r->message, name) << what << "\n" << m_service->output();
  }

  std::vector<std::string> names(const char* user) {
    bool ok = false;
    std::string error;
    auto list = m_client->listFingers(user, &ok, &error);
    EXPECT_TRUE(ok) << error;
    return list;
  }

  // The lines the service logged at warning level (syslog facility of the
  // log, severity warning) that hold `fragment`. Log lines travel on their
  // own: the first one is waited for, up to a deadline.
  std::vector<std::string> warningLines(const std::string& fragment) {
    m_client->waitFor([&] { return !loggedWarnings(fragment).empty(); }, 5000);
    return loggedWarnings(fragment);
  }
  size_t warnings(const std::string& fragment) { return warningLines(fragment).size(); }
  // The lines logged at warning level so far that hold `fragment`, without
  // waiting for any.
  std::vector<std::string> loggedWarnings(const std::string& fragment) {
    std::vector<std::string> out;
    std::istringstream lines(m_service->log());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("<44>", 0) == 0 && line.find(fragment) != std::string::npos) out.push_back(line);
    return out;
  }

  // The source files that the service's log lines name ("TAG[PID]:
  // file:line:function: message"), each once.
  std::set<std::string> loggedSources() {
    std::set<std::string> files;
    std::istringstream lines(m_service->log());
    for (std::string line; std::getline(lines, line);) {
      const size_t body = line.find("]: ");
      if (body == std::string::npos) continue;
      const size_t colon = line.find(':', body + 3);
      if (colon != std::string::npos) files.insert(line.substr(body + 3, colon - body - 3));
    }
    return files;
  }

  // The signals named `name` from index `from` on.
  std::vector<StatusSignal> signalsOf(const char* name, size_t from = 0) {
    std::vector<StatusSignal> out;
    const auto& all = m_client->signals();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].name == name) out.push_back(all[i]);
    return out;
  }

  // Enrols `finger` for `user` with 16 good touches and waits for the final
  // signal; returns its code (-1 when none came).
  int enrol(const char* user, const char* finger, const std::string& touches = "good*16") {
    size_t from = m_client->signals().size();
    EXPECT_TRUE(m_service->setTouches(touches));
    // A refused start sends no status signal: nothing to wait for.
    if (!expectOk(m_client->start("enroll", args(user, finger)), "enroll")) return -1;
    int i = -1;
    m_client->waitFor(
        [&] {
          for (size_t k = from; k < m_client->signals().size(); ++k) {
            const StatusSignal& s = m_client->signals()[k];
            if (s.name == "enrollStatusChanged" && s.code != 2 && s.code != 3) {
              i = static_cast<int>(k);
              return true;
            }
          }
          return false;
        },
        kSignalMs);
    return i < 0 ? -1 : m_client->signals()[static_cast<size_t>(i)].code;
  }

  // Starts a verification and waits for its final signal (code 0, 1, 2 or 4);
  // the verification signals it produced. The module serves `touches` (and
  // nothing left over from before) from the first poll on.
  std::vector<StatusSignal> verify(const char* user, int tryCount, const std::string& touches) {
    size_t from = m_client->signals().size();
    EXPECT_TRUE(m_service->setTouches(touches));
    expectOk(m_client->start("verify", g_variant_new("(si)", user, tryCount)), "verify");
    m_client->waitFor(
        [&] {
          for (const StatusSignal& s : signalsOf("verifyStatusChanged", from))
            if (s.code != 3) return true;
          return false;
        },
        kSignalMs);
    return signalsOf("verifyStatusChanged", from);
  }

  std::string storagePath(const std::string& rest = "") {
    return m_service->etcPath("korvane/ko210/storage/" + rest);
  }

  // The device index that a user's record 0 names (four bytes at 173, most
  // significant first); -1 without such a record.
  int64_t indexOf(const std::string& user) {
    const std::string r = kotest::readFileText(storagePath(user + "/0"));
    if (r.size() != kRecordSize) return -1;
    int64_t index = 0;
    for (size_t i = 173; i < 177; ++i) index = index << 8 | static_cast<unsigned char>(r[i]);
    return index;
  }

  // A module and the touches of three people on it (1 alice, 2 bob, 3
  // mallory): an enrolment's, and a verification's by the finger that
  // person enrolled under `index`.
  struct Road {
    std::string config;
    std::vector<std::string> settings;
    std::function<std::string(int who)> enrolTouches;
    std::function<std::string(int who, int64_t index)> fingerTouches;
    // The module's settings after a restart that keeps the fingers at these
    // indexes (a match-on-card module keeps them in its slots; a new
    // simulated one has none unless told).
    std::function<std::vector<std::string>(const std::vector<int64_t>& kept)> keeping;
  };

  // The match-on-card road on the link under test: person K's finger is the
  // one in the slot it was enrolled into.
  Road cardRoad() const {
    return {goodConfig(), moduleSettings(), [](int) { return std::string("good*16"); },
            [](int, int64_t index) { return "finger:" + std::to_string(index); },
            [](const std::vector<int64_t>& kept) {
              std::string slots;
              for (int64_t k : kept) slots += " " + std::to_string(k);
              return kept.empty() ? moduleSettings() : moduleSettings({"finger.slots =" + slots});
            }};
  }

  // The final code of a verification of `user` by `touches` (-1 when none came).
  int verifyCode(const char* user, const std::string& touches) {
    auto v = verify(user, -1, touches);
    return v.empty() ? -1 : v.back().code;
  }

  // Stops the service, lets `change` work on its /etc, and starts it again
  // with the module of `settings`.
  void restartChanged(const std::vector<std::string>& settings, const std::function<void()>& change) {
    stopService();
    change();
    restartWithModule(settings);
  }

  // What may stand in a user's place in the host store, on the road of
  // `road` (person 1 alice, 2 dave, 3 bob):
  // - an id that begins with a dot is refused, as "." and ".." are;
  // - alice's directory replaced by a symbolic link or a file (a restore, a
  //   backup tool): her calls answer FILE_NOT_FOUND, no template of hers is
  //   swept, and no new finger is enrolled while nobody can tell which
  //   indexes her records name (the module may have lost her finger
  //   meanwhile, as here); once it is back, bob's finger, enrolled then, does
  //   not open her account;
  // - the whole store missing for a while (moved for a backup, a mount not
  //   there yet): no template is swept and bob's finger, enrolled meanwhile,
  //   does not open the account of a user who comes back with the store.
  void entriesInAUsersPlace(const Road& road, bool hostTemplates) {
    startService(road.config, road.settings);
    expectError(m_client->start("enroll", args(".eve", "thumb")), "ARGUMENTBAD", "enroll .eve");
    expectError(m_client->start("verify", g_variant_new("(si)", ".eve", -1)), "ARGUMENTBAD", "verify .eve");
    expectError(m_client->call("listfingers", args(".eve")), "ARGUMENTBAD", "listfingers .eve");
    expectError(m_client->call("deleteAllFeatureByUserId", args(".eve")), "ARGUMENTBAD", "delete .eve");
    EXPECT_FALSE(std::filesystem::exists(storagePath(".eve")));

    const struct {
      const char* what;
      std::function<void(const std::string& place, const std::string& aside)> replace;
    } replacements[] = {
        {"a symbolic link",
         [](const std::string& place, const std::string& aside) {
           std::filesystem::create_directory_symlink(aside, place);
         }},
        {"a file", [](const std::string& place, const std::string&) { std::ofstream(place) << "not a directory"; }},
    };
    for (const auto& r : replacements) {
      SCOPED_TRACE(r.what);
      startService(road.config, road.settings);
      ASSERT_EQ(enrol("alice", "thumb", road.enrolTouches(1)), 0) << recentActivity();
      ASSERT_EQ(enrol("dave", "thumb", road.enrolTouches(2)), 0) << recentActivity();
      const int64_t alice = indexOf("alice");
      const int64_t dave = indexOf("dave");
      const std::string place = storagePath("alice");
      const std::string aside = m_service->etcPath("alice-aside");
      // The module loses alice's finger while her directory is away.
      restartChanged(road.keeping({dave}), [&] {
        std::filesystem::rename(place, aside);
        r.replace(place, aside);
      });
      expectError(m_client->call("listfingers", args("alice")), "FILE_NOT_FOUND", "listfingers alice");
      EXPECT_TRUE(names("bob").empty());
      EXPECT_EQ(names("dave"), std::vector<std::string>{"thumb"});
      ASSERT_TRUE(m_service->setTouches(road.enrolTouches(3)));
      expectError(m_client->start("enroll", args("bob", "thumb")), "FILE_NOT_FOUND", "enrol beside alice's link");
      EXPECT_GE(warnings("finger store: /etc/korvane/ko210/storage/alice"), 1u) << recentActivity();

      restartChanged(road.keeping({dave}), [&] {
        std::filesystem::remove(place);
        std::filesystem::rename(aside, place);
      });
      ASSERT_EQ(enrol("bob", "thumb", road.enrolTouches(3)), 0) << recentActivity();
      const int64_t bob = indexOf("bob");
      EXPECT_NE(bob, dave);
      if (hostTemplates) {
        EXPECT_NE(bob, alice) << "alice's template was swept and its index taken";
      }
      EXPECT_NE(verifyCode("alice", road.fingerTouches(3, bob)), 0) << "bob's finger opened alice's account\n"
                                                                      << recentActivity();
      if (hostTemplates) {
        EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"});
        EXPECT_EQ(verifyCode("alice", road.fingerTouches(1, alice)), 0) << recentActivity();
      }
      EXPECT_EQ(verifyCode("dave", road.fingerTouches(2, dave)), 0) << recentActivity();
      EXPECT_EQ(verifyCode("bob", road.fingerTouches(3, bob)), 0) << recentActivity();
    }

    SCOPED_TRACE("the store missing for a while");
    startService(road.config, road.settings);
    ASSERT_EQ(enrol("alice", "thumb", road.enrolTouches(1)), 0) << recentActivity();
    ASSERT_EQ(enrol("dave", "thumb", road.enrolTouches(2)), 0) << recentActivity();
    const int64_t alice = indexOf("alice");
    const int64_t dave = indexOf("dave");
    const std::string away = m_service->etcPath("korvane/ko210/storage-away");
    restartChanged(road.keeping({alice, dave}), [&] { std::filesystem::rename(storagePath(), away); });
    EXPECT_TRUE(names("bob").empty());
    ASSERT_EQ(enrol("bob", "thumb", road.enrolTouches(3)), 0) << recentActivity();
    const int64_t bob = indexOf("bob");
    EXPECT_NE(bob, alice);
    EXPECT_NE(bob, dave);
    restartChanged(road.keeping({alice, dave, bob}), [&] {
      for (const char* user : {"alice", "dave"}) std::filesystem::rename(away + "/" + user, storagePath(user));
    });
    EXPECT_NE(verifyCode("alice", road.fingerTouches(3, bob)), 0) << "bob's finger opened alice's account\n"
                                                                    << recentActivity();
    EXPECT_EQ(verifyCode("alice", road.fingerTouches(1, alice)), 0) << recentActivity();
    EXPECT_EQ(verifyCode("dave", road.fingerTouches(2, dave)), 0) << recentActivity();
    EXPECT_EQ(verifyCode("bob", road.fingerTouches(3, bob)), 0) << recentActivity();
  }

  // Record files that are no whole record, on the road of `road`: records of
  // bob, carl, dina and emma (persons 3 to 6) cut to 0, 1 and 170 bytes (the
  // last ends inside the index, which would read 0: alice's finger) and to
  // one byte short. None of them opens with alice's finger (person 1) or
  // lists; each is passed over with a warning naming it; alice, whose record
  // is whole, lists, verifies and enrols on. A directory where alice's next
  // record belongs is passed by: her next finger is stored after it.
  void recordsThatAreNoWholeRecord(const Road& road) {
    startService(road.config, road.settings);
    ASSERT_EQ(enrol("alice", "thumb", road.enrolTouches(1)), 0) << recentActivity();
    const int64_t alice = indexOf("alice");
    EXPECT_EQ(alice, 0);
    const struct {
      const char* user;
      size_t size;
    } cut[] = {{"bob", 0}, {"carl", 1}, {"dina", 170}, {"emma", kRecordSize - 1}};
    std::vector<int64_t> kept = {alice};
    for (size_t i = 0; i < std::size(cut); ++i) {
      ASSERT_EQ(enrol(cut[i].user, "thumb", road.enrolTouches(static_cast<int>(3 + i))), 0) << recentActivity();
      kept.push_back(indexOf(cut[i].user));
    }
    restartChanged(road.keeping(kept), [&] {
      for (const auto& c : cut) std::filesystem::resize_file(storagePath(std::string(c.user) + "/0"), c.size);
      std::filesystem::create_directories(storagePath("alice/1"));
    });
    for (size_t i = 0; i < std::size(cut); ++i) {
      SCOPED_TRACE(cut[i].user);
      EXPECT_NE(verifyCode(cut[i].user, road.fingerTouches(1, alice)), 0) << "alice's finger opened the account\n"
                                                                          << recentActivity();
      EXPECT_TRUE(names(cut[i].user).empty());
      EXPECT_GE(warnings(std::string("record /etc/korvane/ko210/storage/") + cut[i].user + "/0 passed over"), 1u)
          << recentActivity();
      EXPECT_EQ(std::filesystem::file_size(storagePath(std::string(cut[i].user) + "/0")), cut[i].size);
    }
    EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"});
    EXPECT_EQ(verifyCode("alice", road.fingerTouches(1, alice)), 0) << recentActivity();
    ASSERT_EQ(enrol("alice", "ring", road.enrolTouches(7)), 0) << recentActivity();
    EXPECT_TRUE(std::filesystem::is_directory(storagePath("alice/1")));
    EXPECT_EQ(kotest::readFileText(storagePath("alice/2")).size(), kRecordSize);
    EXPECT_EQ(names("alice"), (std::vector<std::string>{"thumb", "ring"}));
    const std::string ring = kotest::readFileText(storagePath("alice/2"));
    int64_t ringIndex = 0;
    for (size_t i = 173; i < 177; ++i) ringIndex = ringIndex << 8 | static_cast<unsigned char>(ring[i]);
    EXPECT_EQ(verifyCode("alice", road.fingerTouches(7, ringIndex)), 0) << recentActivity();
  }

  // Where a reset sets the record store aside (the store's trash), as the
  // service sees it.
  static constexpr const char* kTrash = "/etc/korvane/ko210/.storage.reset";

  // A reset killed halfway must never let another person's finger match as
  // an old user's. The service runs under strace, which kills it at the
  // reset's rename of the record store into its trash (nothing changed yet)
  // or at the removal of the first record it set aside (every record out of
  // view already, the fingers they named deleted); then a fresh service on
  // the same module enrols mallory, with no call for alice or bob in
  // between. Mallory's finger is not accepted as alice's, alice keeps her
  // finger exactly when the kill came before the store was set aside, and
  // what the reset left in the trash is never listed and goes without
  // another reset.
  void resetKilledHalfway(const Road& road) {
    if (!straceRuns()) GTEST_SKIP() << "strace does not run here";
    struct Kill {
      const char* where;
      std::string calls;               // the system calls traced
      std::vector<std::string> paths;  // the kill comes at the first traced call on one of these
      bool aliceKept;
    };
    const std::string store = std::string(kTrash) + "/1";
    const Kill kills[] = {
        {"at the rename of the record store", "rename,renameat,renameat2", {"/etc/korvane/ko210"}, true},
        {"at the first removal of a record set aside", "unlinkat", {store + "/alice", store + "/bob"}, false},
    };
    for (const Kill& kill : kills) {
      SCOPED_TRACE(kill.where);
      if (m_service && m_service->running()) stopService();
      m_service = std::make_unique<E2eService>();
      ASSERT_TRUE(m_service->writeDeviceConfig(road.config));
      std::vector<std::string> strace = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + kill.calls,
                                         "-e",     "inject=" + kill.calls + ":signal=KILL:when=1"};
      for (const std::string& path : kill.paths) strace.insert(strace.end(), {"-P", path});
      ASSERT_TRUE(m_service->startWrapped(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, road.settings, GetParam(),
                                          strace));
      ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
      m_client->clearSignals();
      ASSERT_EQ(enrol("alice", "thumb", road.enrolTouches(1)), 0) << recentActivity();
      ASSERT_EQ(enrol("bob", "thumb", road.enrolTouches(2)), 0) << recentActivity();
      const int64_t alice = indexOf("alice");

      const uint32_t first = m_bus.ownerPid(kName);
      m_client->callAsync("resetDevice", g_variant_new("(i)", 0));
      ASSERT_TRUE(m_client->waitFor([&] { return m_bus.ownerPid(kName) != first; }, kSignalMs))
          << "the reset was not killed\n" << recentActivity();
      EXPECT_TRUE(signalsOf("resetStatus").empty());
      EXPECT_EQ(std::filesystem::exists(trashPath("/1/alice/0")), !kill.aliceKept);
      ASSERT_TRUE(m_service->allowRestart()) << m_service->output();
      ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();

      ASSERT_EQ(enrol("mallory", "thumb", road.enrolTouches(3)), 0) << recentActivity();
      auto v = verify("alice", -1, road.fingerTouches(3, indexOf("mallory")));
      ASSERT_FALSE(v.empty());
      EXPECT_EQ(v.back().code, kill.aliceKept ? 1 : 2) << "mallory's finger as alice's\n" << recentActivity();
      EXPECT_EQ(names("alice"), kill.aliceKept ? std::vector<std::string>{"thumb"} : std::vector<std::string>{});
      EXPECT_EQ(names("bob"), kill.aliceKept ? std::vector<std::string>{"thumb"} : std::vector<std::string>{});
      if (kill.aliceKept) {
        v = verify("alice", -1, road.fingerTouches(1, alice));
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v.back().code, 0) << recentActivity();
      }
      EXPECT_TRUE(m_client->waitFor([&] { return !std::filesystem::exists(trashPath()); }, kSignalMs))
          << "what the reset left stays\n" << recentActivity();
    }
  }

  // The store's trash below the overlay's upper directory.
  std::string trashPath(const std::string& rest = "") const {
    return m_service->etcPath(std::string(kTrash).substr(5) + rest);
  }

  // Runs a shell script in the service's mount namespace.
  bool inside(const std::string& script) {
    std::string output;
    const bool ok = kotest::runInMountNamespace(m_bus.ownerPid(kName), script, kSignalMs, &output);
    EXPECT_TRUE(ok) << script << "\n" << output;
    return ok;
  }

  static bool straceRuns() {
    int status = -1;
    return kotest::runCommand({"strace", "-V"}, {}, 10000, &status, nullptr, nullptr) && status == 0;
  }

  // Runs the service once more on its /etc, with a new module of
  // `settings`, under strace, which makes the system calls `fault` names
  // fail (its trace, inject and -P options: one fault on one path) or kills
  // the service at one of them; `during` talks to that service. Then that
  // service stops (unless it was killed) and the service runs plainly again,
  // on the same /etc and module.
  void underFault(const std::vector<std::string>& settings, const std::vector<std::string>& fault,
                  const std::function<void()>& during) {
    stopService();
    std::vector<std::string> strace = {"strace", "-f", "-qq", "-o", "/dev/null"};
    strace.insert(strace.end(), fault.begin(), fault.end());
    ASSERT_TRUE(m_service->startWrapped(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, settings, GetParam(), strace));
    ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
    m_client->clearSignals();
    const uint32_t faulty = m_bus.ownerPid(kName);
    during();
    if (m_bus.ownerPid(kName) == faulty) expectOk(m_client->call("stopService", nullptr), "stopService");
    ASSERT_TRUE(m_client->waitFor([&] { return m_bus.ownerPid(kName) != faulty; }, kExitMs)) << m_service->output();
    ASSERT_TRUE(m_service->allowRestart()) << m_service->output();
    ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
    m_client->clearSignals();
  }

  // The files under a directory of the service's /etc with their contents.
  std::map<std::string, std::string> filesUnder(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) out[it->path().string()] = kotest::readFileText(it->path().string());
    return out;
  }

  // A user directory of the host store that exists but cannot be opened (the
  // service's opens of it fail as when it runs out of descriptors): every
  // call for that user answers an error, never "no fingers", and nothing is
  // removed; once it can be opened again the user lists and matches as
  // before. `settings` are the module's after the restarts (the fingers of a
  // match-on-card module must be given: `slots` is its argument).
  void unopenableUserDirectory(const Road& road, const std::function<std::vector<std::string>(int64_t)>& settings) {
    if (!straceRuns()) GTEST_SKIP() << "strace does not run here";
    startService(road.config, road.settings);
    ASSERT_EQ(enrol("alice", "thumb", road.enrolTouches(1)), 0) << recentActivity();
    const int64_t alice = indexOf("alice");
    const auto before = filesUnder(m_service->etcDir());
    underFault(settings(alice), {"-e", "trace=openat", "-e", "inject=openat:error=EMFILE", "-P", "alice"}, [&] {
      expectError(m_client->call("listfingers", args("alice")), "FILE_NOT_FOUND", "listfingers");
      expectError(m_client->call("deleteFingerByName", args("alice", "thumb")), "FILE_NOT_FOUND",
                  "deleteFingerByName");
      expectError(m_client->call("deleteAllFeatureByUserId", args("alice")), "FILE_NOT_FOUND",
                  "deleteAllFeatureByUserId");
      EXPECT_GE(warnings("finger store: /etc/korvane/ko210/storage/alice cannot be read"), 1u) << recentActivity();
    });
    EXPECT_TRUE(filesUnder(m_service->etcDir()) == before) << "files changed";
    EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"}) << recentActivity();
    auto v = verify("alice", -1, road.fingerTouches(1, alice));
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back().code, 0) << recentActivity();
  }

  PrivateSystemBus m_bus;
  std::unique_ptr<E2eClient> m_client;
  std::unique_ptr<E2eService> m_service;
  // What a test puts into a service before it starts (a preload library).
  std::function<void(E2eService&)> m_prepare;
};

// What a client sees when the service cannot get a device, or refuses the
// arguments: G_IO_ERROR_FAILED with the return code's name.
TEST_P(EndToEnd, ErrorsReachTheClientAsTheCodeName) {
  // A configuration mistake is also named in the log at warning level, once
  // however many calls fail on it.
  const std::string file = "configuration /etc/korvane/ko210/com.korvane.ko210.devconf: ";
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> settings;
    const char* expected;
    bool openOnly = false;
    std::vector<std::string> warned = {};
  };
  const bool serial = GetParam() == E2eLink::Serial;
  const std::string noneAccepted = file + "no attached device is accepted: looked for device type";
  const Case cases[] = {
      {"no configuration file", "", moduleSettings(), "FILE_NOT_FOUND", false, {file + "the file is missing"}},
      {"no device the configuration accepts", noDeviceConfig(), moduleSettings(), "ENUM_FAIL", false,
       serial ? std::vector<std::string>{file + "serial port /dev/ttyUSB9 of \"uart_paths\" does not exist",
                                         noneAccepted + " 20 (hw_type \"uart_moc\") at \"uart_paths\" /dev/ttyUSB9"}
              : std::vector<std::string>{noneAccepted + " 1 of \"usb_support_types\"; the library found 1 USB device: "}},
      // Copied into place unchanged: no device of its types is attached, and
      // it names the key it lacks.
      {"the example configuration", exampleConfig(), moduleSettings(), "ENUM_FAIL", false,
       {file + "\"device_verify_pubkey\" is missing", noneAccepted + "s 37, 54 of \"usb_support_types\""}},
      {"module signs with another key", goodConfig(),
       moduleSettings({"fault.wrong_signing_key = 1000"}), "CRYPTO_FAIL"},
      {"no module key to wrap the session key with", noModuleKeyConfig(), moduleSettings(), "CRYPTO_FAIL", false,
       {file + "\"module_pubkey\" is missing: the device "}},
      // Each call waits for every retry of the connection: one call is enough.
      {"module does not answer", goodConfig(), moduleSettings({"fault.no_reply = -1"}), "DEV_TIMEOUT", true},
      // More types than the device code asks for: the file is refused when
      // it is read, not every call with BUFFER_TOO_SMALL.
      {"more than 256 device types", manyTypesConfig(257), moduleSettings(), "IN_DATA_INVALID", false,
       {file + "\"usb_support_types\" lists more than 256 device types"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startService(c.config, c.settings);
    expectError(m_client->call("openDevice", g_variant_new("(i)", 0)), c.expected, "openDevice");
    if (!c.openOnly) {
      expectError(m_client->call("listfingers", args("alice")), c.expected, "listfingers");
      expectError(m_client->call("enroll", args("alice", "thumb")), c.expected, "enroll");
      expectError(m_client->call("deleteFingerByName", args("alice", "thumb")), c.expected, "deleteFingerByName");
    }
    for (const std::string& warning : c.warned) EXPECT_EQ(warnings(warning), 1u) << warning << "\n" << m_service->log();
    stopService();
  }

  // A user id that would leave the store's directory is refused.
  startService(goodConfig());
  for (const char* user : {"..", "../etc", "a/b", ""}) {
    SCOPED_TRACE(user);
    expectError(m_client->call("listfingers", args(user)), "ARGUMENTBAD", "listfingers");
    expectError(m_client->call("deleteAllFeatureByUserId", args(user)), "ARGUMENTBAD", "deleteAllFeatureByUserId");
  }
  EXPECT_FALSE(std::filesystem::exists(m_service->etcPath("korvane/ko210/etc")));
}

// The device is looked for before the arguments are checked: with none
// attached, calls with arguments the service refuses answer ENUM_FAIL too.
TEST_P(EndToEnd, NoDeviceIsAnsweredBeforeTheArgumentsAreChecked) {
  startService(noDeviceConfig());
  expectError(m_client->call("listfingers", args("..")), "ENUM_FAIL", "listfingers with a bad user id");
  expectError(m_client->call("enroll", args("", "thumb")), "ENUM_FAIL", "enroll with an empty user id");
  expectError(m_client->call("renamefingerName", g_variant_new("(sss)", "alice", "", "b")), "ENUM_FAIL",
              "renamefingerName with an empty name");
}

// With no device that the configuration accepts, the warning names what is
// attached as the user would count it: each device once, the USB devices
// first with the device types they can be configured as, then each serial
// port once, although the library lists a port under every serial module
// type. The machine's own /dev/ttyS0, with nothing on it, is one port.
TEST_P(EndToEnd, NoAcceptedDeviceWarningNamesEachDeviceOnceUsbFirst) {
  startService(noDeviceConfig(), moduleSettings(), [](E2eService& service) { service.addIdleSerialPort("ttyS0"); });
  for (int call = 0; call < 2; ++call) {
    expectError(m_client->call("openDevice", g_variant_new("(i)", 0)), "ENUM_FAIL", "openDevice");
  }
  const std::string expected =
      "configuration /etc/korvane/ko210/com.korvane.ko210.devconf: no attached device is accepted: looked for " +
      std::string(GetParam() == E2eLink::Usb
                      ? "device type 1 of \"usb_support_types\"; the library found 1 USB device: 0001:0007:00 "
                        "(types 55, 56), and serial port /dev/ttyS0 (its device types are not in "
                        "\"usb_support_types\")"
                      : "device type 20 (hw_type \"uart_moc\") at \"uart_paths\" /dev/ttyUSB9; the library found no "
                        "USB device, and serial ports /dev/ttyUSB0, /dev/ttyS0 (not in \"uart_paths\")");
  const std::vector<std::string> lines = warningLines("no attached device is accepted");
  // Once for the unchanged file, however many calls fail on it.
  ASSERT_EQ(lines.size(), 1u) << m_service->log();
  const size_t at = lines[0].find(": configuration ");
  ASSERT_NE(at, std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].substr(at + 2), expected);
}

TEST_P(EndToEnd, EnrolListVerifyRenameDelete) {
  startService(goodConfig());
  expectOk(m_client->call("openDevice", g_variant_new("(i)", 0)), "openDevice");
  EXPECT_TRUE(names("alice").empty());
  expectOk(m_client->call("deleteFingerByName", args("alice", "nothing")), "deleteFingerByName of a missing name");

  // Touches without a finger give no signal; unusable ones a notice each; 16
  // good ones the rising progress; then the finger is stored.
  ASSERT_EQ(enrol("alice", "right-index", "none bad redundant partial none good*16"), 0) << m_service->output();
  std::vector<StatusSignal> enrolSignals = signalsOf("enrollStatusChanged");
  std::vector<std::string> seen;
  for (const StatusSignal& s : enrolSignals) {
    EXPECT_EQ(s.id, "alice");
    seen.push_back(std::to_string(s.code) + " " + s.msg);
  }
  std::vector<std::string> expected = {"3 {\"subcode\": 2}", "3 {\"subcode\": 3}", "3 {\"subcode\": 5}"};
  for (int p : {6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93, 100})
    expected.push_back("2 {\"progress\": " + std::to_string(p) + "}");
  expected.push_back("0 ");
  EXPECT_EQ(seen, expected);

  struct stat st {};
  ASSERT_EQ(stat(storagePath("alice/0").c_str(), &st), 0) << "no record file";
  EXPECT_EQ(static_cast<size_t>(st.st_size), kRecordSize);
  EXPECT_EQ(names("alice"), std::vector<std::string>{"right-index"});
  EXPECT_TRUE(names("bob").empty());
  // The service's log lines reach the log daemon's socket in its namespace.
  EXPECT_NE(m_service->log().find("fingerName[0]: right-index"), std::string::npos) << m_service->log();
  // Each names its source file by the file's path within the source tree
  // (see stopService).
  EXPECT_EQ(loggedSources().count("src/server/devices/fingerStorage.cpp"), 1u) << m_service->log();

  // The enrolled finger matches; a finger enrolled nowhere does not.
  auto v = verify("alice", 0, "finger:0");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().code, 0);
  EXPECT_EQ(v.back().id, "alice");
  EXPECT_EQ(v.back().msg, "");
  v = verify("alice", -1, "unknown");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().code, 1) << v.back().msg;

  expectOk(m_client->call("renamefingerName", g_variant_new("(sss)", "alice", "right-index", "left-thumb")),
           "renamefingerName");
  EXPECT_EQ(names("alice"), std::vector<std::string>{"left-thumb"});
  expectOk(m_client->call("deleteFingerByName", args("alice", "left-thumb")), "deleteFingerByName");
  EXPECT_TRUE(names("alice").empty());
  EXPECT_FALSE(std::filesystem::exists(storagePath("alice/0")));
  expectOk(m_client->call("releaseDevice", g_variant_new("(i)", 0)), "releaseDevice");
}

TEST_P(EndToEnd, RenameOntoAnExistingNameAndDeleteAllOfAUser) {
  startService(goodConfig());
  ASSERT_EQ(enrol("alice", "one"), 0) << m_service->output();
  ASSERT_EQ(enrol("alice", "two"), 0) << m_service->output();
  ASSERT_EQ(enrol("bob", "one"), 0) << m_service->output();
  EXPECT_EQ(names("alice"), (std::vector<std::string>{"one", "two"}));

  expectError(m_client->call("renamefingerName", g_variant_new("(sss)", "alice", "one", "two")), "IN_DATA_INVALID",
              "rename onto an existing name");
  // A name names one finger: enrolling under a name the user has is refused
  // at once, before any touch.
  expectError(m_client->call("enroll", args("alice", "two")), "IN_DATA_INVALID", "enrol under an existing name");
  // Another user may use the name.
  ASSERT_EQ(enrol("bob", "two"), 0) << m_service->output();
  EXPECT_EQ(names("bob"), (std::vector<std::string>{"one", "two"}));
  expectOk(m_client->call("renamefingerName", g_variant_new("(sss)", "alice", "absent", "three")),
           "rename of a missing name");
  EXPECT_EQ(names("alice"), (std::vector<std::string>{"one", "two"}));

  expectOk(m_client->call("deleteAllFeatureByUserId", args("alice")), "deleteAllFeatureByUserId");
  EXPECT_TRUE(names("alice").empty());
  EXPECT_FALSE(std::filesystem::exists(storagePath("alice")));
  EXPECT_EQ(names("bob"), (std::vector<std::string>{"one", "two"}));
  // Another user's finger stays usable.
  auto v = verify("bob", 0, "finger:2");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().code, 0);

  // Renaming needs the user's directory, not a finger: with the directory
  // gone it is FILE_NOT_FOUND; with the last finger deleted by name the
  // directory stays and a missing name is no error.
  expectError(m_client->call("renamefingerName", g_variant_new("(sss)", "alice", "one", "three")), "FILE_NOT_FOUND",
              "rename for a user without a directory");
  for (const char* name : {"one", "two"})
    expectOk(m_client->call("deleteFingerByName", args("bob", name)), "deleteFingerByName");
  EXPECT_TRUE(names("bob").empty());
  ASSERT_TRUE(std::filesystem::is_directory(storagePath("bob")));
  expectOk(m_client->call("renamefingerName", g_variant_new("(sss)", "bob", "one", "three")),
           "rename for a user without fingers");
}

TEST_P(EndToEnd, VerificationRetriesBadImagesAsToldAndReportsNoRecords) {
  startService(goodConfig());
  ASSERT_EQ(enrol("alice", "thumb"), 0) << m_service->output();

  struct Case {
    const char* what;
    int tryCount;
    const char* touches;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"unlimited retries", -1, "bad finger:0", {"3 {\"subcode\": 1}", "0 "}},
      {"no retry", 0, "bad", {"3 {\"subcode\": 1}", "1 "}},
      {"partial touch, then a match", 1, "partial finger:0", {"3 {\"subcode\": 2}", "0 "}},
      // A touch that ends the verification: one final signal, another failure.
      {"redundant touch", -1, "redundant", {"2 {\"subcode\": 1}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> seen;
    for (const StatusSignal& s : verify("alice", c.tryCount, c.touches)) seen.push_back(std::to_string(s.code) + " " + s.msg);
    EXPECT_EQ(seen, c.expected);
  }

  // A user without records on this device: no match (code 2, subcode 1).
  auto v = verify("nobody-here", 0, "finger:0");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].code, 2);
  EXPECT_EQ(v[0].msg, "{\"subcode\": 1}");
  EXPECT_EQ(v[0].id, "nobody-here");
}

TEST_P(EndToEnd, ResetRemovesEveryFingerAndRecord) {
  startService(goodConfig());
  ASSERT_EQ(enrol("alice", "thumb"), 0) << m_service->output();
  ASSERT_EQ(enrol("bob", "thumb"), 0) << m_service->output();

  size_t from = m_client->signals().size();
  expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
  ASSERT_GE(m_client->waitForSignal("resetStatus", 0, kSignalMs, from), 0);
  auto reset = signalsOf("resetStatus", from);
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0].id, "");
  EXPECT_EQ(reset[0].msg, "");

  EXPECT_TRUE(names("alice").empty());
  EXPECT_TRUE(names("bob").empty());
  EXPECT_FALSE(std::filesystem::exists(storagePath("alice/0")));
  EXPECT_FALSE(std::filesystem::exists(storagePath("bob/0")));
  auto v = verify("alice", 0, "finger:0");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].code, 2);
  // The device is usable afterwards.
  ASSERT_EQ(enrol("carol", "thumb"), 0) << m_service->output();
  EXPECT_EQ(names("carol"), std::vector<std::string>{"thumb"});
}

// A host record can outlive the finger it names: a deletion that failed
// halfway, or a module that lost its fingers (here a fresh module with the
// same serial number takes the old one's place). The next enrolment, of
// another user, is not stored under the index that record names, so it
// never matches as the record's user; the record goes at its user's next call.
TEST_P(EndToEnd, ARecordWhoseFingerIsGoneNamesNobodyElsesFinger) {
  startService(goodConfig());
  ASSERT_EQ(enrol("alice", "thumb"), 0) << recentActivity();
  const int64_t alice = indexOf("alice");
  ASSERT_GE(alice, 0);
  restartWithModule(moduleSettings());
  ASSERT_EQ(enrol("mallory", "thumb"), 0) << recentActivity();
  const int64_t mallory = indexOf("mallory");
  EXPECT_NE(mallory, alice);
  auto v = verify("alice", 0, "finger:" + std::to_string(mallory));
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().code, 2) << "mallory's finger as alice's\n" << recentActivity();
  EXPECT_TRUE(names("alice").empty());
  EXPECT_EQ(names("mallory"), std::vector<std::string>{"thumb"});
}

// A record file that can never be read as a record (1 GiB, sparse) in
// carol's directory names no finger: it is passed over, with a warning that
// names it, and left in place. It refuses nobody: alice enrols, and carol's
// own calls answer her other fingers.
TEST_P(EndToEnd, ARecordThatCanNeverBeReadRefusesNobody) {
  const std::string huge = "korvane/ko210/storage/carol/1";
  startService(goodConfig(), moduleSettings(), [&](E2eService& service) {
    std::filesystem::create_directories(service.etcPath("korvane/ko210/storage/carol"));
    const int fd = open(service.etcPath(huge).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    close(fd);
  });
  ASSERT_EQ(enrol("alice", "thumb"), 0) << recentActivity();
  ASSERT_EQ(enrol("carol", "thumb"), 0) << recentActivity();
  EXPECT_EQ(names("carol"), std::vector<std::string>{"thumb"});
  auto v = verify("carol", 0, "finger:" + std::to_string(indexOf("carol")));
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().code, 0) << recentActivity();
  EXPECT_GE(warnings("finger store: record /etc/korvane/ko210/storage/carol/1 passed over: it is longer than a record"),
            1u);
  EXPECT_EQ(std::filesystem::file_size(m_service->etcPath(huge)), uintmax_t{1} << 30);
}

// One operation at a time: a second start is refused while an enrolment
// waits for a finger; listing goes on meanwhile, and a claim or a stop
// request ends the enrolment as cancelled.
TEST_P(EndToEnd, RunningEnrolmentRefusesSecondStartsAndEndsOnClaimOrStop) {
  startService(goodConfig());
  ASSERT_EQ(enrol("alice", "thumb"), 0) << m_service->output();

  ASSERT_TRUE(m_service->setTouches(""));
  expectOk(m_client->start("enroll", args("bob", "index")), "enroll");
  expectError(m_client->call("enroll", args("carol", "index")), "DEV_STATE_INVALID", "second enroll");
  expectError(m_client->call("verify", g_variant_new("(si)", "alice", 0)), "DEV_STATE_INVALID", "verify");
  expectError(m_client->call("resetDevice", g_variant_new("(i)", 0)), "DEV_STATE_INVALID", "resetDevice");
  EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"});

  // The enrolment went on: it completes once the touches come.
  size_t from = m_client->signals().size();
  ASSERT_TRUE(m_service->setTouches("good*16"));
  int done = m_client->waitForSignal("enrollStatusChanged", 0, kSignalMs, from);
  ASSERT_GE(done, 0) << m_service->output();
  EXPECT_EQ(m_client->signals()[static_cast<size_t>(done)].id, "bob");
  EXPECT_EQ(names("bob"), std::vector<std::string>{"index"});

  // openDevice and stopEnroll each end a waiting enrolment as cancelled.
  for (const char* method : {"openDevice", "stopEnroll"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(m_service->setTouches(""));
    expectOk(m_client->start("enroll", args("dave", "index")), "enroll");
    from = m_client->signals().size();
    GVariant* p = std::string(method) == "openDevice" ? g_variant_new("(i)", 0) : nullptr;
    expectOk(m_client->call(method, p), method);
    int end = m_client->waitForSignal("enrollStatusChanged", 1, kSignalMs, from);
    ASSERT_GE(end, 0) << m_service->output();
    EXPECT_EQ(m_client->signals()[static_cast<size_t>(end)].msg, "{\"subcode\": 1}");
    EXPECT_TRUE(names("dave").empty());
  }
}

// releaseDevice waits for a running verification to end, but the service
// keeps answering meanwhile, so the verification can be stopped.
TEST_P(EndToEnd, ReleaseDeviceWaitsForTheVerificationWithoutBlockingTheService) {
  startService(goodConfig());
  ASSERT_EQ(enrol("alice", "thumb"), 0) << m_service->output();
  ASSERT_TRUE(m_service->setTouches(""));
  size_t from = m_client->signals().size();
  expectOk(m_client->start("verify", g_variant_new("(si)", "alice", -1)), "verify");

  const uint32_t pid = m_bus.ownerPid(kName);
  ASSERT_NE(pid, 0u);
  const size_t threadsBefore = threadCount(pid);
  const size_t historyFrom = m_service->history().size();
  auto release = m_client->callAsync("releaseDevice", g_variant_new("(i)", 0));
  auto deletion = m_client->callAsync("deleteFingerByName", args("alice", "thumb"));
  // More waiting calls: they queue for one helper thread.
  std::vector<std::shared_ptr<CallResult>> more;
  for (int i = 0; i < 64; ++i) more.push_back(m_client->callAsync("releaseDevice", g_variant_new("(i)", 0)));
  // The main loop is free: a list request is answered while all wait (and
  // its answer shows that every call before it was taken).
  EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"});
  // ... and it did not ask the device for each waiting call first: that
  // query (device information, A1) waits for the verification's exchange,
  // so at load 60 sixteen of them kept the list request past its 25 s
  // time-out. Only the list request and the first waiting call ask.
  const std::string during = m_service->history().substr(historyFrom);
  size_t queries = 0;
  for (size_t at = during.find(" cmd=A1 "); at != std::string::npos; at = during.find(" cmd=A1 ", at + 1)) ++queries;
  EXPECT_LE(queries, 3u) << during;
  EXPECT_FALSE(release->done);
  EXPECT_FALSE(deletion->done);
  EXPECT_LE(threadCount(pid), threadsBefore + 1) << "a thread per waiting call";

  const size_t operationEnd = m_service->history().size();
  expectOk(m_client->call("verifyStop", nullptr), "verifyStop");
  int end = m_client->waitForSignal("verifyStatusChanged", 2, kSignalMs, from);
  ASSERT_GE(end, 0) << m_service->output();
  EXPECT_EQ(m_client->signals()[static_cast<size_t>(end)].msg, "{\"subcode\": 1}");
  ASSERT_TRUE(m_client->waitForReply(release, kSignalMs));
  ASSERT_TRUE(m_client->waitForReply(deletion, kSignalMs));
  expectOk(release, "releaseDevice");
  expectOk(deletion, "deleteFingerByName");
  for (const auto& r : more) {
    ASSERT_TRUE(m_client->waitForReply(r, kSignalMs));
    expectOk(r, "releaseDevice");
  }
  // Once the verification ended, the calls that waited for it shared one
  // check of the device (here the verifyStop's own, which came after them)
  // instead of querying the device one after the other: on a busy machine
  // 64 such queries ran past the callers' time-out.
  const std::string after = m_service->history().substr(operationEnd);
  size_t checks = 0;
  for (size_t at = after.find(" cmd=A1 "); at != std::string::npos; at = after.find(" cmd=A1 ", at + 1)) ++checks;
  EXPECT_LE(checks, 2u) << after;
  EXPECT_TRUE(names("alice").empty());
}

TEST_P(EndToEnd, StopServiceDuringAWaitingEnrolmentEndsPromptly) {
  startService(goodConfig());
  ASSERT_TRUE(m_service->setTouches(""));
  expectOk(m_client->start("enroll", args("alice", "thumb")), "enroll");
  // A deletion waiting behind the enrolment does not hold the stop up either.
  auto deletion = m_client->callAsync("deleteAllFeatureByUserId", args("alice"));
  stopService();
  ASSERT_TRUE(m_client->waitForReply(deletion, kSignalMs));
}

TEST_P(EndToEnd, UnprivilegedCallerIsRefusedByTheBusPolicy) {
  startService(goodConfig());
  for (const char* method : {"openDevice", "listfingers", "stopService"}) {
    SCOPED_TRACE(method);
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "gdbus", "call",
                                     "--system", "--dest", kName, "--object-path", "/com/korvane/ko210",
                                     "--method", std::string("com.korvane.ko210.fprint.") + method};
    if (std::string(method) == "openDevice") argv.push_back("0");
    if (std::string(method) == "listfingers") argv.push_back("alice");
    int status = -1;
    std::string err;
    ASSERT_TRUE(kotest::runCommand(argv, {m_bus.envEntry()}, 20000, &status, nullptr, &err));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_NE(err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << err;
  }
  // Nothing reached the module.
  EXPECT_EQ(m_service->history(), "");
}

// The match-on-card module with slot identity records (its own device type)
// serves the service as the plain module does, and keeps an identity record
// for the slot it enrols.
TEST_P(EndToEnd, DataModuleEnrolsVerifiesAndStoresTheSlotsIdentity) {
  if (GetParam() != E2eLink::Usb) GTEST_SKIP() << "a vendor-class USB module";
  constexpr uint32_t kDataModuleType = 194;
  std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
  startService(kotest::deviceConfigJson({kDataModuleType}, key, key),
               {"usb.pid = 1055", "info.enroll_count = 16", "finger.data_area = on"});
  EXPECT_EQ(enrol("alice", "thumb"), 0) << m_service->output();
  auto v = verify("alice", 0, "finger:0");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().code, 0) << v.back().msg;

  // The identity write: [offset BE16, 64] + a record naming the same slot.
  bool stored = false;
  std::istringstream lines(m_service->history());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("cmd=A5") == std::string::npos || line.find("answered=1") == std::string::npos) continue;
    const size_t at = line.find("data=");
    ASSERT_NE(at, std::string::npos) << line;
    const auto data = SimFromHex(line.substr(at + 5, line.find(" wire=") - at - 5));
    ASSERT_TRUE(data && data->size() >= 4 + 64) << line;
    const size_t slot = SimGetBe16(&(*data)[0]) / 64;
    EXPECT_EQ(SimGetBe16(&(*data)[2]), 64u) << line;
    EXPECT_EQ((*data)[4 + 1] | (*data)[4 + 2] << 8, static_cast<int>(slot)) << line;
    EXPECT_EQ((*data)[4 + 3], 32) << line;
    stored = true;
  }
  EXPECT_TRUE(stored) << m_service->history();
}

// An image-only module on the serial link: the enrolment is not offered. The
// service refuses the start with the code's name (no operation runs, so no
// status signal follows) and goes on answering.
TEST_P(EndToEnd, SerialImageOnlyModuleRefusesEnrolment) {
  if (GetParam() != E2eLink::Serial) GTEST_SKIP() << "a serial module";
  std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
  std::string config = kotest::serialDeviceConfigJson({std::string("/dev/") + kotest::kE2eSerialPort},
                                                      kSerialBaudrate, key, key);
  const std::string moc = "\"uart_moc\"";
  config.replace(config.find(moc), moc.size(), "\"uart_mos\"");
  startService(config);
  const size_t signalsBefore = m_client->signals().size();
  expectError(m_client->call("enroll", args("alice", "thumb")), "NOT_SUPPORTED", "enroll");
  EXPECT_TRUE(signalsOf("enrollStatusChanged", signalsBefore).empty());
  auto r = m_client->call("listfingers", args("alice"));
  EXPECT_TRUE(r->ok || r->message == "NOT_SUPPORTED") << r->errorName << ": " << r->message;
  expectError(m_client->call("enroll", args("bob", "index")), "NOT_SUPPORTED", "second enroll");
}

// The shipped policy keeps the status signals from everyone it does not let
// call the service, and nobody else can send one: an unprivileged listener
// hears nothing, and a "match" forged by an unprivileged sender never
// reaches a client that does not check the sender.
TEST_P(EndToEnd, OnlyPrivilegedCallersHearTheSignalsAndNobodyElseCanForgeThem) {
  startService(goodConfig());
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

  kotest::TempDir dir;
  const std::string heard = dir.path() + "/listener.out";
  std::vector<std::string> listen = nobody;
  listen.insert(listen.end(), {"stdbuf", "-oL", "gdbus", "monitor", "--system", "--dest", kName});
  kotest::ChildProcess listener;
  ASSERT_TRUE(listener.start(listen, {m_bus.envEntry()}, heard, heard));
  ASSERT_TRUE(m_client->waitFor([&] { return kotest::readFileText(heard).find("is owned by") != std::string::npos; },
                                20000))
      << kotest::readFileText(heard);

  std::vector<std::string> forge = nobody;
  forge.insert(forge.end(), {"gdbus", "emit", "--system", "--object-path", "/com/korvane/ko210", "--signal",
                             "com.korvane.ko210.fprint.verifyStatusChanged", "'forged'", "0", "''"});
  int status = -1;
  ASSERT_TRUE(kotest::runCommand(forge, {m_bus.envEntry()}, 20000, &status, nullptr, nullptr));

  // A genuine signal after the forged one: a verification of a user without
  // fingers ends at once with code 2.
  auto v = verify("nobody-here", 0, "");
  ASSERT_EQ(v.size(), 1u) << m_service->output();
  EXPECT_EQ(v[0].id, "nobody-here");
  for (const StatusSignal& s : m_client->signals()) EXPECT_NE(s.id, "forged") << "a forged signal arrived";

  // Give the listener time to print what it might have received.
  m_client->waitFor([] { return false; }, 500);
  listener.signal(SIGKILL);
  int ignored = 0;
  listener.waitExit(5000, &ignored);
  const std::string text = kotest::readFileText(heard);
  EXPECT_EQ(text.find("StatusChanged"), std::string::npos) << text;
  EXPECT_EQ(text.find("nobody-here"), std::string::npos) << text;
}

// An image-only match-on-host module on the serial line ("uart_moh"): the
// module offers no enrolment and no finger list, so the service uses no such
// device: every request ends at once with NOT_SUPPORTED and stores nothing;
// the service keeps answering, a second request and a list alike.
TEST_P(EndToEnd, ImageOnlySerialModuleRefusesEnrolmentAndKeepsAnswering) {
  if (GetParam() != E2eLink::Serial) GTEST_SKIP() << "the image-only module sits on the serial line";
  std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
  startService(kotest::serialDeviceConfigJson({std::string("/dev/") + kotest::kE2eSerialPort}, kSerialBaudrate, key,
                                              key, "uart_moh"),
               moduleSettings({"module.kind = moh"}));
  expectError(m_client->call("openDevice", g_variant_new("(i)", 0)), "NOT_SUPPORTED", "openDevice");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(m_service->setTouches("print:1*16"));
    expectError(m_client->start("enroll", args("carol", "thumb")), "NOT_SUPPORTED", "enroll");
  }
  EXPECT_TRUE(signalsOf("enrollStatusChanged").empty());
  bool ok = true;
  std::string error;
  EXPECT_TRUE(m_client->listFingers("carol", &ok, &error).empty());
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("NOT_SUPPORTED"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(storagePath("carol/0")));
  expectError(m_client->call("releaseDevice", g_variant_new("(i)", 0)), "NOT_SUPPORTED", "releaseDevice");
}

// A serial module that answers one command after the service's reader gave
// up, takes up the repeat that came meanwhile and answers it a little later
// (every reply takes the module 40 ms): the late reply and the reply to the
// repeat are never read as the answer to another command, so the connection
// holds and the module serves an enrolment and a verification.
TEST_P(EndToEnd, SerialModuleAnsweringACommandLateStillConnectsAndVerifies) {
  if (GetParam() != E2eLink::Serial) GTEST_SKIP() << "the serial line's exchange";
  struct Case {
    const char* what;
    const char* command;  // hex, as the module's history shows it
  };
  const Case cases[] = {
      {"device information (A1) while the library opens the module", "A1"},
      {"enrolment counts (B7) before the session key and the signature", "B7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 600 ms: after the 300 ms the library gives either command.
    startService(goodConfig(), moduleSettings({"fault.late_reply = 1",
                                               std::string("fault.late_reply_command = ") + c.command,
                                               "fault.late_reply_ms = 600", "fault.reply_delay_ms = 40"}));
    if (!expectOk(m_client->call("openDevice", g_variant_new("(i)", 0)), "openDevice")) continue;
    EXPECT_EQ(enrol("alice", "thumb"), 0) << recentActivity();
    auto v = verify("alice", 0, "finger:0");
    ASSERT_FALSE(v.empty()) << recentActivity();
    EXPECT_EQ(v.back().code, 0) << v.back().msg << "\n" << recentActivity();
    // The fault did fire: the command's first request was repeated at once.
    std::istringstream history(m_service->history());
    std::vector<std::string> commands;
    for (std::string line; std::getline(history, line);) {
      const size_t at = line.find(" cmd=");
      if (at != std::string::npos) commands.push_back(line.substr(at + 5, 2));
    }
    const auto first = std::find(commands.begin(), commands.end(), c.command);
    ASSERT_TRUE(first != commands.end() && first + 1 != commands.end()) << m_service->history();
    EXPECT_EQ(*(first + 1), c.command) << m_service->history();
    stopService();
  }
}

INSTANTIATE_TEST_SUITE_P(Links, EndToEnd, ::testing::Values(E2eLink::Usb, E2eLink::Serial),
                         [](const ::testing::TestParamInfo<E2eLink>& link) {
                           return link.param == E2eLink::Usb ? std::string("Usb") : std::string("Serial");
                         });

// Cases of the vendor-class USB module only.
class EndToEndUsb : public EndToEnd {};

// A match-on-card module keeps the templates: a host record names a slot of
// the module it was enrolled on. When another genuine module (another serial
// number) takes its place, the records are not listed and never become
// verification candidates, though its slot 0 holds a finger; they stay on
// the host and count again once the first module is back.
TEST_P(EndToEndUsb, RecordsBelongToTheModuleTheyWereEnrolledOn) {
  const std::vector<std::string> moduleOne = moduleSettings({"info.serial = SIMFPMODULE00001"});
  startService(goodConfig(), moduleOne);
  ASSERT_EQ(enrol("alice", "thumb"), 0) << m_service->output();
  EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"});

  // Module two: slot 0 holds another person's finger.
  restartWithModule(moduleSettings({"info.serial = SIMFPMODULE00002", "finger.slots = 0"}));
  EXPECT_TRUE(names("alice").empty());
  auto v = verify("alice", 0, "finger:0");
  ASSERT_EQ(v.size(), 1u) << m_service->output();
  EXPECT_EQ(v[0].code, 2) << "another module's finger accepted as alice";
  EXPECT_EQ(v[0].msg, "{\"subcode\": 1}");
  EXPECT_TRUE(std::filesystem::exists(storagePath("alice/0")));

  // Module one again, with alice's finger in its slot 0.
  restartWithModule(moduleSettings({"info.serial = SIMFPMODULE00001", "finger.slots = 0"}));
  EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"});
  v = verify("alice", 0, "finger:0");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().code, 0);
}

// A module that enumeration lists under several accepted device types is
// connected under the first one whose Core offers fingerprint operations: the
// data module's product id is listed for the block loader (a Core with device
// management only) before the data module's own type.
TEST_P(EndToEndUsb, CandidateWithoutFingerprintOperationsIsPassedOver) {
  constexpr uint32_t kLoaderType = 185;
  constexpr uint32_t kDataModuleType = 194;
  const std::vector<std::string> dataModule = {"usb.pid = 1055", "info.enroll_count = 16", "finger.data_area = on"};
  std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
  startService(kotest::deviceConfigJson({kLoaderType, kDataModuleType}, key, key), dataModule);
  expectOk(m_client->call("openDevice", g_variant_new("(i)", 0)), "openDevice");
  EXPECT_TRUE(names("alice").empty());
  ASSERT_EQ(enrol("alice", "thumb"), 0) << m_service->output();
  EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"});
  EXPECT_NE(m_service->log().find("(type 185) has no fingerprint operations"), std::string::npos) << m_service->log();

  // The loader's type alone: nothing to connect.
  startService(kotest::deviceConfigJson({kLoaderType}, key, key), dataModule);
  expectError(m_client->call("openDevice", g_variant_new("(i)", 0)), "NOT_SUPPORTED", "openDevice");
  expectError(m_client->call("listfingers", args("alice")), "NOT_SUPPORTED", "listfingers");
}

// The default module's product id is listed for an image-only type (55: no
// enrolment, verification or finger list) and for the match-on-card type
// (56). With both accepted, in either order in the file, the image-only one
// is passed over and the module serves every operation.
TEST_P(EndToEndUsb, ImageOnlyCandidateIsPassedOverForTheModulesUsableType) {
  constexpr uint32_t kImageOnlyType = 55;
  const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
  const std::vector<uint32_t> orders[] = {{kModuleType, kImageOnlyType}, {kImageOnlyType, kModuleType}};
  for (const std::vector<uint32_t>& types : orders) {
    SCOPED_TRACE(std::to_string(types[0]) + ", " + std::to_string(types[1]));
    startService(kotest::deviceConfigJson(types, key, key));
    expectOk(m_client->call("openDevice", g_variant_new("(i)", 0)), "openDevice");
    EXPECT_TRUE(names("alice").empty());
    ASSERT_EQ(enrol("alice", "thumb"), 0) << recentActivity();
    EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"});
    auto v = verify("alice", 0, "finger:0");
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back().code, 0) << recentActivity();
    EXPECT_NE(m_service->log().find("(type 55) has no fingerprint operations the service can use"), std::string::npos)
        << recentActivity();
  }
}

// A reset killed halfway on the match-on-card road (see resetKilledHalfway):
// the module's slots outlive the service; each enrolment is a new finger.
TEST_P(EndToEndUsb, ResetKilledHalfwayLetsNoFingerMatchAsAnotherUsers) {
  resetKilledHalfway({goodConfig(), moduleSettings(), [](int) { return std::string("good*16"); },
                      [](int, int64_t index) { return "finger:" + std::to_string(index); }});
}

// A reset sets the record store aside in one step and removes it
// afterwards, holding neither the store's records lock nor the operation
// lock: while the removal of a large store goes on (slowed by strace, a
// tenth of a second for each user's directory), listfingers answers with
// the right names, openDevice and a deletion answer too, and a start is
// refused as while any operation runs. The removal ends with success and
// leaves nothing behind.
TEST_P(EndToEndUsb, CallsAreAnsweredWhileAResetRemovesALargeStore) {
  if (!straceRuns()) GTEST_SKIP() << "strace does not run here";
  constexpr int kUsers = 100;
  m_service = std::make_unique<E2eService>();
  ASSERT_TRUE(m_service->writeDeviceConfig(goodConfig()));
  ASSERT_TRUE(m_service->startWrapped(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, moduleSettings(), GetParam(),
                                      {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                                       "inject=unlinkat:delay_enter=100000", "-P", std::string(kTrash) + "/1"}));
  ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
  m_client->clearSignals();
  ASSERT_EQ(enrol("alice", "thumb"), 0) << recentActivity();
  // A hundred users more, each with a copy of alice's record.
  ASSERT_TRUE(inside("cd /etc/korvane/ko210/storage && i=0 && while [ $i -lt " + std::to_string(kUsers) +
                     " ]; do mkdir u$i && cp alice/0 u$i/0 && i=$((i + 1)); done"));
  EXPECT_EQ(names("u7"), std::vector<std::string>{"thumb"});

  const size_t from = m_client->signals().size();
  expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
  ASSERT_TRUE(m_client->waitFor([&] { return std::filesystem::exists(trashPath("/1/u7")); }, kSignalMs))
      << "the store was not set aside\n" << recentActivity();
  EXPECT_TRUE(names("alice").empty());
  EXPECT_TRUE(names("u7").empty());
  expectOk(m_client->call("openDevice", g_variant_new("(i)", 0)), "openDevice");
  expectOk(m_client->call("deleteAllFeatureByUserId", args("u7")), "deleteAllFeatureByUserId");
  expectError(m_client->start("enroll", args("bob", "thumb")), "DEV_STATE_INVALID", "enroll during the reset");
  // All of that was answered while the removal went on.
  EXPECT_TRUE(std::filesystem::exists(trashPath("/1"))) << "the removal ended before the calls did";
  m_client->waitFor([] { return true; }, 0);
  EXPECT_TRUE(signalsOf("resetStatus", from).empty()) << "the removal ended before the calls did";

  ASSERT_GE(m_client->waitForSignal("resetStatus", 0, kSignalMs, from), 0) << recentActivity();
  EXPECT_FALSE(std::filesystem::exists(trashPath()));
  EXPECT_EQ(signalsOf("resetStatus", from).size(), 1u);
  ASSERT_EQ(enrol("bob", "thumb"), 0) << recentActivity();
  EXPECT_EQ(names("bob"), std::vector<std::string>{"thumb"});

  // The run under strace ends; the service then runs plainly until the end.
  const uint32_t traced = m_bus.ownerPid(kName);
  expectOk(m_client->call("stopService", nullptr), "stopService");
  ASSERT_TRUE(m_client->waitFor([&] { return m_bus.ownerPid(kName) != traced; }, kExitMs)) << m_service->output();
  ASSERT_TRUE(m_service->allowRestart()) << m_service->output();
  ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
}

// What the reset meets in the store besides records: a symbolic link and a
// fifo go (unlinked, never followed: the link's target stays whole); a tree
// nested deeper than the removal descends cannot be removed. It stays out
// of the store's view, and this reset says that something remained (code
// 1), although every record is gone from view and every finger from the
// module. It never fails a later reset, whose own set goes whole (code 0),
// and it is named at warning level at every start of the service; once it
// can go, the next start removes it without another reset.
TEST_P(EndToEndUsb, AResetThatCannotRemoveEverythingSaysSoAndTheRestGoesLater) {
  startService(goodConfig());
  ASSERT_EQ(enrol("alice", "thumb"), 0) << recentActivity();
  ASSERT_EQ(enrol("bob", "thumb"), 0) << recentActivity();
  const int64_t alice = indexOf("alice");
  std::string deep = "d";
  for (int i = 1; i < 40; ++i) deep += "/d";
  ASSERT_TRUE(inside("mkdir /etc/keep && echo precious > /etc/keep/file && cd /etc/korvane/ko210/storage/bob && "
                     "ln -s /etc/keep link && mkfifo fifo && mkdir -p " + deep));
  size_t from = m_client->signals().size();
  expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
  ASSERT_GE(m_client->waitForSignal("resetStatus", 1, kSignalMs, from), 0) << recentActivity();
  EXPECT_TRUE(names("alice").empty());
  EXPECT_TRUE(names("bob").empty());
  auto v = verify("alice", 0, "finger:" + std::to_string(alice));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].code, 2);
  EXPECT_TRUE(std::filesystem::is_directory(trashPath("/1/bob/d")));
  EXPECT_FALSE(std::filesystem::exists(trashPath("/1/bob/0")));
  EXPECT_FALSE(std::filesystem::exists(trashPath("/1/bob/link")));
  EXPECT_FALSE(std::filesystem::exists(trashPath("/1/bob/fifo")));
  EXPECT_EQ(kotest::readFileText(m_service->etcPath("keep/file")), "precious\n");
  const std::string leftover = std::string(kTrash) + "/1 keeps what could not be removed";
  EXPECT_GE(warnings(leftover), 1u) << recentActivity();

  // The next reset answers for its own set.
  ASSERT_EQ(enrol("carol", "thumb"), 0) << recentActivity();
  from = m_client->signals().size();
  expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
  ASSERT_GE(m_client->waitForSignal("resetStatus", 0, kSignalMs, from), 0) << recentActivity();
  EXPECT_EQ(signalsOf("resetStatus", from).size(), 1u);
  EXPECT_TRUE(names("carol").empty());
  EXPECT_FALSE(std::filesystem::exists(trashPath("/2")));
  EXPECT_TRUE(std::filesystem::is_directory(trashPath("/1/bob/d")));

  // Named at every start.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    const size_t named = warnings(leftover);
    restartWithModule(moduleSettings());
    EXPECT_TRUE(names("carol").empty());  // the service's device side starts with its first call
    EXPECT_TRUE(m_client->waitFor([&] { return warnings(leftover) > named; }, kSignalMs)) << recentActivity();
  }

  ASSERT_TRUE(inside(std::string("rm -r ") + kTrash + "/1/bob/d"));
  restartWithModule(moduleSettings());
  EXPECT_TRUE(names("carol").empty());
  EXPECT_TRUE(m_client->waitFor([&] { return !std::filesystem::exists(trashPath()); }, kSignalMs))
      << recentActivity();
}

// A store root that is a mount point cannot be renamed aside: its entries
// are set aside inside it (in a directory whose dot name no call reads as a
// user) and removed from there; the mount stays and takes the next
// enrolment. What an earlier reset left there and cannot be removed (a tree
// nested deeper than the removal descends) stays where it is: the reset
// neither takes it for one of the store's entries nor answers for it. A
// reset killed at its removal (under strace) leaves the store set aside in
// the mount: the next start of the service, in the same mount namespace,
// removes it without another reset.
TEST_P(EndToEndUsb, AStoreRootThatIsAMountPointIsResetInPlace) {
  startService(goodConfig());
  kotest::TempDir mounted;
  ASSERT_FALSE(mounted.path().empty());
  const std::string mount =
      "mkdir -p /etc/korvane/ko210/storage && mount --bind '" + mounted.path() + "' /etc/korvane/ko210/storage";
  std::string output;
  if (!kotest::runInMountNamespace(m_bus.ownerPid(kName), mount, kSignalMs, &output))
    GTEST_SKIP() << "no mount in the service's mount namespace: " << output;
  ASSERT_EQ(enrol("alice", "thumb"), 0) << recentActivity();
  ASSERT_EQ(enrol("bob", "thumb"), 0) << recentActivity();
  ASSERT_TRUE(std::filesystem::exists(mounted.path() + "/alice/0"));
  std::string deep = "/etc/korvane/ko210/storage/.storage.reset/1/old";
  for (int i = 0; i < 40; ++i) deep += "/d";
  ASSERT_TRUE(inside("mkdir -p " + deep));

  size_t from = m_client->signals().size();
  expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
  ASSERT_GE(m_client->waitForSignal("resetStatus", 0, kSignalMs, from), 0) << recentActivity();
  EXPECT_EQ(signalsOf("resetStatus", from).size(), 1u);
  EXPECT_NE(m_service->log().find("cannot be renamed aside"), std::string::npos) << recentActivity();
  EXPECT_EQ(entriesOf(mounted.path()), std::vector<std::string>{".storage.reset"});
  EXPECT_EQ(entriesOf(mounted.path() + "/.storage.reset"), std::vector<std::string>{"1"});
  EXPECT_TRUE(std::filesystem::is_directory(mounted.path() + "/.storage.reset/1/old/d"));
  EXPECT_FALSE(std::filesystem::exists(trashPath()));
  EXPECT_TRUE(names("alice").empty());
  EXPECT_TRUE(names("bob").empty());
  EXPECT_TRUE(inside("mountpoint -q /etc/korvane/ko210/storage"));
  ASSERT_TRUE(inside("rm -r /etc/korvane/ko210/storage/.storage.reset"));
  ASSERT_EQ(enrol("carol", "thumb"), 0) << recentActivity();
  EXPECT_EQ(names("carol"), std::vector<std::string>{"thumb"});
  EXPECT_TRUE(std::filesystem::exists(mounted.path() + "/carol/0"));
  ASSERT_TRUE(inside("umount /etc/korvane/ko210/storage"));

  // The reset killed at its first removal of a record set aside in the
  // mount; the service starts again in the same namespace.
  if (!straceRuns()) GTEST_SKIP() << "strace does not run here";
  stopService();
  const std::string set = "/etc/korvane/ko210/storage/.storage.reset/1";
  ASSERT_TRUE(m_service->startWrapped(m_bus, KO_FPSIM_BINARY, KO_SERVICE_BINARY, moduleSettings(), GetParam(),
                                      {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                                       "inject=unlinkat:signal=KILL:when=1", "-P", set + "/carol", "-P",
                                       set + "/dave"}));
  ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
  m_client->clearSignals();
  ASSERT_TRUE(inside(mount));
  ASSERT_EQ(enrol("dave", "thumb"), 0) << recentActivity();
  const uint32_t first = m_bus.ownerPid(kName);
  m_client->callAsync("resetDevice", g_variant_new("(i)", 0));
  ASSERT_TRUE(m_client->waitFor([&] { return m_bus.ownerPid(kName) != first; }, kSignalMs))
      << "the reset was not killed\n" << recentActivity();
  EXPECT_TRUE(std::filesystem::exists(mounted.path() + "/.storage.reset/1"));
  EXPECT_TRUE(signalsOf("resetStatus").empty());
  ASSERT_TRUE(m_service->allowRestart()) << m_service->output();
  ASSERT_TRUE(m_bus.waitForName(kName, kStartMs)) << m_service->output();
  EXPECT_TRUE(names("carol").empty());  // the service's device side starts with its first call
  EXPECT_TRUE(names("dave").empty());
  EXPECT_TRUE(m_client->waitFor([&] { return entriesOf(mounted.path()).empty(); }, kSignalMs))
      << "what the reset left in the mount stays\n" << recentActivity();
  EXPECT_TRUE(inside("mountpoint -q /etc/korvane/ko210/storage"));
  ASSERT_TRUE(inside("umount /etc/korvane/ko210/storage"));
}

// A module that lost its fingers, whose records stay with users who do not
// call again (four of them on a module of four slots): every index free on
// the module is named by a record. The next enrolment does not ask for an
// index beyond the module's storage: the module refuses it, and the
// enrolment takes the lowest free index back, its record removed first, as
// its user's next call would; the records of the other indexes stay for
// their users' calls. A module that is really full keeps refusing.
TEST_P(EndToEndUsb, ANewEnrolmentTakesBackAnIndexOnlyStaleRecordsName) {
  const std::vector<std::string> fourSlots = moduleSettings({"finger.capacity = 4"});
  startService(goodConfig(), fourSlots);
  const char* const stale[] = {"u0", "u1", "u2", "u3"};
  for (const char* user : stale) ASSERT_EQ(enrol(user, "thumb"), 0) << recentActivity();
  restartWithModule(fourSlots);  // the same serial number, no fingers

  ASSERT_EQ(enrol("dave", "thumb"), 0) << recentActivity();
  EXPECT_EQ(indexOf("dave"), 0);
  EXPECT_GE(warnings("index 4 is beyond the module's storage"), 1u) << recentActivity();
  EXPECT_FALSE(std::filesystem::exists(storagePath("u0/0")));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(indexOf(stale[i]), i);
  auto v = verify("u0", 0, "finger:0");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].code, 2) << "dave's finger as u0's";
  v = verify("dave", 0, "finger:0");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().code, 0) << recentActivity();

  // Every slot holds a finger: the refusal stands and no record goes.
  restartWithModule(moduleSettings({"finger.capacity = 4", "finger.slots = 0 1 2 3"}));
  const auto before = kotest::readFileText(storagePath("u1/0"));
  expectError(m_client->call("enroll", args("erin", "thumb")), "DEV_STORAGE_ERROR", "enrol on a full module");
  EXPECT_EQ(names("dave"), std::vector<std::string>{"thumb"});
  EXPECT_EQ(kotest::readFileText(storagePath("u1/0")), before);
}

// The take-back meets a stale record that cannot be removed (its removal
// fails with EIO, from a file-fault library loaded into the service alone):
// the index stays with the record that names it, so the enrolment is
// refused, and no record of another user names a finger of the new user.
TEST_P(EndToEndUsb, ATakeBackThatCannotRemoveAStaleRecordRefusesTheEnrolment) {
  const std::vector<std::string> fourSlots = moduleSettings({"finger.capacity = 4"});
  kotest::TempDir dir;
  FsFaultControl faults;
  ASSERT_TRUE(faults.create(dir.path() + "/faults", {}, {"/etc/korvane/ko210/storage/u0/0"}));
  startService(goodConfig(), fourSlots, [&](E2eService& service) {
    service.setServicePreload(KO_FSFAULT_LIBRARY, {faults.environment()});
  });
  const char* const stale[] = {"u0", "u1", "u2", "u3"};
  for (const char* user : stale) ASSERT_EQ(enrol(user, "thumb"), 0) << recentActivity();
  restartWithModule(fourSlots);  // the same serial number, no fingers
  const std::string record = kotest::readFileText(storagePath("u0/0"));
  ASSERT_EQ(record.size(), kRecordSize);

  ASSERT_TRUE(m_service->setTouches("good*16"));
  const size_t from = m_client->signals().size();
  faults.arm(1, EIO, 1u << KO_FSFAULT_UNLINK);
  auto r = m_client->call("enroll", args("dave", "thumb"));
  faults.disarm();
  EXPECT_TRUE(faults.fired()) << "the take-back did not try to remove u0's record\n" << recentActivity();
  EXPECT_FALSE(r->ok) << "the enrolment started on index 0, which u0's record still names";
  if (r->ok) {  // the enrolment that should not have started ends: what it stored shows
    m_client->waitFor(
        [&] {
          for (const StatusSignal& s : signalsOf("enrollStatusChanged", from))
            if (s.code != 2 && s.code != 3) return true;
          return false;
        },
        kSignalMs);
  }
  EXPECT_EQ(kotest::readFileText(storagePath("u0/0")), record);
  EXPECT_EQ(indexOf("dave"), -1) << "dave's finger was stored while u0's record names index 0";
  auto v = verify("u0", 0, "finger:0");
  ASSERT_FALSE(v.empty());
  EXPECT_NE(v.back().code, 0) << "dave's finger as u0's\n" << recentActivity();

  // The stale record gone (u0's own call removed it), dave enrols there.
  ASSERT_EQ(enrol("dave", "thumb"), 0) << recentActivity();
  EXPECT_EQ(indexOf("dave"), 0);
  EXPECT_FALSE(std::filesystem::exists(storagePath("u0/0")));
}

// What the host store removes or makes is on disk before it answers: a
// removed record that came back after a power loss would name the finger its
// index was given to since, and a user directory lost with its parent's
// change would take the record written in it along. The flush of the
// directory concerned fails (EIO, from a file-fault library loaded into the
// service alone), once for the call and once more for the next enrolment's
// choice of an index:
// - a removal (a deletion, a user's deletion, also one that leaves part of
//   the user's directory behind, the removal of a record whose finger the
//   module lost, the take-back of an index) answers an error
//   (DATA_WRITE_ERROR, as a failed write, which the bus names UNKOWN), and
//   no index is handed out while the removal may still come back: the next
//   enrolment is refused too, and goes on once the flush succeeds;
// - a record written, or a user directory made, whose directory cannot be
//   flushed ends the enrolment with an error; a directory that could not be
//   made private is removed again. The record written goes again before the
//   finger is taken back: on the match-on-host road (module type 173), where
//   the enrolment's template is the store's only one and goes with the store,
//   a record left naming it would make every later call of every user
//   answer DEV_STORAGE_ERROR. There every user lists and enrols afterwards,
//   no record names a template the store does not hold, and no template is
//   left that neither a record nor the note of templates names.
TEST_P(EndToEndUsb, WhatTheStoreRemovesOrMakesIsOnDiskBeforeItAnswers) {
  enum class Step { Call, EnrolStore };
  struct Case {
    const char* what;
    // Builds the store and the module; then `call` meets the failure.
    std::function<void()> before;
    std::function<std::shared_ptr<CallResult>()> call;
    Step step;
    uint32_t kind;
    uint64_t target;          // the call of that kind that fails
    const char* failedPath;   // where it fails, as the service sees it
    const char* storedUser;   // EnrolStore: whose directory holds nothing after
    bool host = false;        // on the match-on-host road, with synthetic prints
  };
  const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
  const std::vector<std::string> hostModule = {"usb.pid = 1055", "module.kind = moh", "moh.print_period = 70"};
  // Every record of the host store names a template that the template store
  // holds, and every template there is named by a record or by the note.
  auto templatesSound = [&] {
    const std::string templates = m_service->etcPath("kofingers");
    std::set<std::string> named;
    for (const std::string& user : entriesOf(storagePath()))
      for (const std::string& file : entriesOf(storagePath(user))) {
        if (user[0] == '.' || file[0] == '.') continue;
        const std::string r = kotest::readFileText(storagePath(user + "/" + file));
        ASSERT_EQ(r.size(), kRecordSize) << user << "/" << file;
        uint32_t index = 0;
        for (size_t i = 173; i < 177; ++i) index = index << 8 | static_cast<unsigned char>(r[i]);
        char name[16];
        snprintf(name, sizeof name, "%08u", index);
        named.insert(name);
        EXPECT_TRUE(std::filesystem::exists(templates + "/" + name)) << user << "/" << file << " names template "
                                                                     << name << ", which is not there";
      }
    std::istringstream noted(kotest::readFileText(storagePath(".enrolling")));
    for (std::string line; std::getline(noted, line);) {
      char name[16];
      snprintf(name, sizeof name, "%08lu", std::stoul(line));
      named.insert(name);
    }
    for (const std::string& name : entriesOf(templates))
      EXPECT_TRUE(named.count(name)) << "template " << name << " is named by no record and no note";
  };
  const std::vector<std::string> fourSlots = moduleSettings({"finger.capacity = 4"});
  auto twoUsers = [&] {
    startService(goodConfig(), moduleSettings(), m_prepare);
    ASSERT_EQ(enrol("alice", "a1"), 0) << recentActivity();
    ASSERT_EQ(enrol("bob", "b1"), 0) << recentActivity();
  };
  const std::vector<Case> cases = {
      {"a deletion", twoUsers,
       [&] { return m_client->call("deleteFingerByName", args("alice", "a1")); }, Step::Call, KO_FSFAULT_SYNC, 1,
       "/etc/korvane/ko210/storage/alice", nullptr},
      {"a user's deletion", twoUsers,
       // Its records' directory first, then the store's, from which that
       // directory goes.
       [&] { return m_client->call("deleteAllFeatureByUserId", g_variant_new("(s)", "alice")); }, Step::Call,
       KO_FSFAULT_SYNC, 2, "/etc/korvane/ko210/storage", nullptr},
      // Her directory goes only in part: her record of another module goes
      // with it, a symbolic link stays (and the directory with it).
      {"a user's deletion that leaves something behind",
       [&] {
         twoUsers();
         ASSERT_TRUE(inside("cd /etc/korvane/ko210/storage/alice && cp 0 1 && printf X | dd of=1 bs=1 seek=8 "
                            "conv=notrunc status=none && ln -s /etc/korvane link"));
       },
       [&] {
         auto r = m_client->call("deleteAllFeatureByUserId", g_variant_new("(s)", "alice"));
         EXPECT_EQ(entriesOf(storagePath("alice")), std::vector<std::string>{"link"});
         return r;
       },
       Step::Call, KO_FSFAULT_SYNC, 2, "/etc/korvane/ko210/storage", nullptr},
      {"a record whose finger the module lost",
       [&] {
         twoUsers();
         restartWithModule(moduleSettings({"finger.slots = 1"}));  // alice's slot 0 is gone
       },
       [&] { return m_client->call("listfingers", g_variant_new("(s)", "alice")); }, Step::Call, KO_FSFAULT_SYNC, 1,
       "/etc/korvane/ko210/storage/alice", nullptr},
      {"the take-back of an index",
       [&] {
         startService(goodConfig(), fourSlots, m_prepare);
         for (const char* user : {"u0", "u1", "u2", "u3"}) ASSERT_EQ(enrol(user, "thumb"), 0) << recentActivity();
         restartWithModule(fourSlots);  // the same serial number, no fingers
         ASSERT_TRUE(m_service->setTouches("good*16"));
       },
       [&] { return m_client->call("enroll", args("dave", "thumb")); }, Step::Call, KO_FSFAULT_SYNC, 1,
       "/etc/korvane/ko210/storage/u0", nullptr},
      {"a record written", twoUsers, nullptr, Step::EnrolStore, KO_FSFAULT_SYNC, 2,
       "/etc/korvane/ko210/storage/alice", "alice"},
      // The note of the enrolment's template (the file and the store), the
      // user directory made (the store), then the record (the file and the
      // user's directory).
      {"a record written, the store's only template",
       [&] { startService(kotest::deviceConfigJson({173}, key, key), hostModule, m_prepare); }, nullptr,
       Step::EnrolStore, KO_FSFAULT_SYNC, 5, "/etc/korvane/ko210/storage/carol", "carol", true},
      {"a user directory made", twoUsers, nullptr, Step::EnrolStore, KO_FSFAULT_SYNC, 1,
       "/etc/korvane/ko210/storage", "erin"},
      {"a user directory that cannot be made private", twoUsers, nullptr, Step::EnrolStore, KO_FSFAULT_CHMOD, 1,
       "/etc/korvane/ko210/storage/erin", "erin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kotest::TempDir dir;
    FsFaultControl faults;
    ASSERT_TRUE(faults.create(dir.path() + "/faults", {"/etc/korvane/ko210/storage"}));
    m_prepare = [&](E2eService& service) { service.setServicePreload(KO_FSFAULT_LIBRARY, {faults.environment()}); };
    c.before();
    if (HasFatalFailure()) return;
    const uint32_t mask = 1u << c.kind;
    if (c.step == Step::Call) {
      faults.arm(c.target, EIO, mask);
      expectError(c.call(), "UNKOWN", "the removal's answer");
      faults.disarm();
      ASSERT_TRUE(faults.fired()) << recentActivity();
      EXPECT_EQ(faults.failed().path, c.failedPath);
      // The flush fails again: the next enrolment is not given an index.
      ASSERT_TRUE(m_service->setTouches("good*16"));
      faults.arm(1, EIO, mask);
      expectError(m_client->call("enroll", args("carol", "c1")), "UNKOWN", "an enrolment meanwhile");
      faults.disarm();
      EXPECT_GE(warnings("no index is handed out while a removed record may come back"), 1u) << recentActivity();
      // Flushed at last: the enrolment goes on.
      EXPECT_EQ(enrol("carol", "c1"), 0) << recentActivity();
    } else {
      const std::string user = c.storedUser;
      const std::string finger = user == "alice" ? "a2" : "e1";
      ASSERT_TRUE(m_service->setTouches(c.host ? "print:3*48" : "good*16"));
      const size_t from = m_client->signals().size();
      // The start makes no call of these kinds on this road: the failure
      // meets the store's calls at the end.
      faults.arm(c.target, EIO, mask);
      ASSERT_TRUE(expectOk(m_client->start("enroll", args(user.c_str(), finger.c_str())), "enroll"));
      int code = -1;
      m_client->waitFor(
          [&] {
            for (const StatusSignal& s : signalsOf("enrollStatusChanged", from))
              if (s.code != 2 && s.code != 3) {
                code = s.code;
                return true;
              }
            return false;
          },
          kSignalMs);
      faults.disarm();
      ASSERT_TRUE(faults.fired()) << recentActivity();
      EXPECT_EQ(faults.failed().path, c.failedPath);
      EXPECT_EQ(code, 1) << "the enrolment was answered as stored\n" << recentActivity();
      // The record written went again before the call answered.
      EXPECT_EQ(entriesOf(storagePath(user)),
                user == "alice" ? std::vector<std::string>{"0"} : std::vector<std::string>{});
      if (c.host) templatesSound();
      EXPECT_EQ(names(user.c_str()), user == "alice" ? std::vector<std::string>{"a1"} : std::vector<std::string>{});
      if (user != "alice" && !c.host) {
        EXPECT_FALSE(std::filesystem::exists(storagePath(user))) << "the directory stayed";
      }
      if (c.host) {
        EXPECT_TRUE(names("alice").empty());
        EXPECT_EQ(enrol("alice", "a1", "print:1*48"), 0) << recentActivity();
        EXPECT_EQ(enrol(user.c_str(), finger.c_str(), "print:3*48"), 0) << recentActivity();
        EXPECT_EQ(names(user.c_str()), std::vector<std::string>{finger});
        templatesSound();
      }
    }
    // Nobody's finger opens another's account.
    EXPECT_NE(verifyCode("alice", c.host ? "none print:3" : "finger:1"), 0) << recentActivity();
    stopService();
  }
}

// A user directory of the host store that cannot be opened, on the
// match-on-card road (see unopenableUserDirectory).
TEST_P(EndToEndUsb, AUserDirectoryThatCannotBeOpenedIsAnErrorNeverNoFingers) {
  unopenableUserDirectory({goodConfig(), moduleSettings(), [](int) { return std::string("good*16"); },
                           [](int, int64_t index) { return "finger:" + std::to_string(index); }},
                          [](int64_t alice) { return moduleSettings({"finger.slots = " + std::to_string(alice)}); });
}

// What may stand in a user's place, on the match-on-card road (see
// entriesInAUsersPlace).
TEST_P(EndToEndUsb, EntriesInAUsersPlaceLendNobodyAFinger) { entriesInAUsersPlace(cardRoad(), false); }

// Record files that are no whole record, on the match-on-card road (see
// recordsThatAreNoWholeRecord).
TEST_P(EndToEndUsb, RecordsThatAreNoWholeRecordNameNoFinger) { recordsThatAreNoWholeRecord(cardRoad()); }

// Both roads keep their records in the one host store under an index: a
// finger enrolled on a match-on-card module names one of its slots, one
// enrolled on a match-on-host module a template of the host. A machine whose
// reader is replaced by one of the other road (its configuration names both
// types here) keeps them apart: carol enrols on the host road (template 0),
// alice on a match-on-card module (slot 0). On each road the finger there
// opens only its owner's account and lists only for its owner, and no record
// of the other road is removed as stale.
//
// The stages run on one store: first with the records as the service writes
// them (they tell their road), then with the road cleared from both, as in
// records written before they told it (a host record names a template of
// whichever match-on-host module is attached; a card record carries its
// module's serial number). On the host road such a record counts for its
// owner only when no other record names the same template: a record of the
// host module attached (its serial number) always wins, and two users'
// records that do not tell name it for neither, with a warning that names
// both files; a record left alone keeps its finger, and its user renames it.
// What a record file that cannot be read names is not known, so it may be
// that template too: carol's record cut short (a failing disk), a symbolic
// link in its place (never followed) or a read of it that fails this time
// lets alice's record name nothing either, with a warning that names both;
// once carol's record is whole again all is as before. A record that names
// no finger here is neither removed nor lets its user's deletions take the
// finger it would name.
TEST_P(EndToEndUsb, ARecordNamesAFingerOnlyOnItsOwnRoad) {
  const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
  const std::string card = "info.serial = SIMFPCARD0000001";
  auto host = [](const char* serial) {
    return std::vector<std::string>{"usb.pid = 1055", "module.kind = moh", "moh.print_period = 70",
                                    std::string("info.serial = ") + serial};
  };
  startService(kotest::deviceConfigJson({kModuleType, 173}, key, key), host("SIMFPHOST0000001"));
  ASSERT_EQ(enrol("carol", "thumb", "print:1*48"), 0) << recentActivity();
  EXPECT_EQ(indexOf("carol"), 0);
  restartWithModule(moduleSettings({card}));
  ASSERT_EQ(enrol("alice", "thumb"), 0) << recentActivity();
  EXPECT_EQ(indexOf("alice"), 0);
  EXPECT_TRUE(names("carol").empty());
  auto placeOf = [&](const char* user) { return kotest::readFileText(storagePath(user) + "/0").substr(0, 4); };
  EXPECT_EQ(placeOf("carol"), std::string("\2\0\0\0", 4));
  EXPECT_EQ(placeOf("alice"), std::string("\1\0\0\0", 4));

  // What stands in the place of carol's record: as the stage before left it,
  // cut to 170 bytes (its index would read 0), a symbolic link to the whole
  // record, or the whole record again.
  enum class Carol { AsIs, CutShort, Link, Whole };
  // A read of carol's record fails (EIO) while the stage runs.
  const std::vector<std::string> carolUnread = {"-e", "trace=read", "-e", "inject=read:error=EIO", "-P",
                                                "/etc/korvane/ko210/storage/carol/0"};
  const struct {
    const char* what;
    std::vector<std::string> module;
    bool untell;        // the records' road is cleared before this stage
    bool aliceRemoved;  // alice's record is removed before this stage
    bool ownerHas;      // the owner of the road's finger lists it and verifies with it
    const char* warned;  // whose record the log names as naming no finger for the other's
    const char* why = "delete the finger or reset";  // and the warning's reason
    Carol carol = Carol::AsIs;
    std::vector<std::string> fault = {};  // strace's options: the stage runs under them
  } stages[] = {
      {"told: the host module that took carol's finger", host("SIMFPHOST0000001"), false, false, true, ""},
      {"told: alice's card module", moduleSettings({card, "finger.slots = 0"}), false, false, true, ""},
      {"untold: the host module that took carol's finger", host("SIMFPHOST0000001"), true, false, true, "alice"},
      {"untold: carol's record cut short", host("SIMFPHOST0000001"), false, false, false, "alice",
       "may name its finger", Carol::CutShort},
      {"untold: a link in the place of carol's record", host("SIMFPHOST0000001"), false, false, false, "alice",
       "may name its finger", Carol::Link},
      {"untold: carol's record whole, not read this time", host("SIMFPHOST0000001"), false, false, false, "alice",
       "not every record could be read", Carol::Whole, carolUnread},
      {"untold: carol's record whole again", host("SIMFPHOST0000001"), false, false, true, "alice",
       "delete the finger or reset", Carol::Whole},
      {"untold: another host module", host("SIMFPHOST0000002"), false, false, false, "carol"},
      {"untold: alice's card module", moduleSettings({card, "finger.slots = 0"}), false, false, true, ""},
      {"untold: another host module, carol's record alone", host("SIMFPHOST0000002"), false, true, true, ""},
  };
  std::string records[2];  // carol's and alice's, as the stage begins
  std::string carolWhole;
  const std::string carolAside = "korvane/ko210/carol-record";
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.what);
    if (!stage.fault.empty() && !straceRuns()) continue;
    restartChanged(stage.module, [&] {
      for (const char* user : {"carol", "alice"}) {
        if (!stage.untell || !std::filesystem::exists(storagePath(user) + "/0")) continue;
        std::fstream record(storagePath(user) + "/0", std::ios::in | std::ios::out | std::ios::binary);
        record.write("\0\0\0\0", 4);
      }
      if (stage.aliceRemoved) std::filesystem::remove(storagePath("alice/0"));
      const std::string carol = storagePath("carol/0");
      switch (stage.carol) {
        case Carol::AsIs: break;
        case Carol::CutShort:
          carolWhole = kotest::readFileText(carol);
          ASSERT_EQ(carolWhole.size(), kRecordSize);
          std::filesystem::resize_file(carol, 170);
          break;
        case Carol::Link:
          std::filesystem::remove(carol);
          std::ofstream(m_service->etcPath(carolAside), std::ios::binary) << carolWhole;
          std::filesystem::create_symlink("/etc/" + carolAside, carol);
          break;
        case Carol::Whole:
          std::filesystem::remove(carol);
          std::filesystem::remove(m_service->etcPath(carolAside));
          std::ofstream(carol, std::ios::binary) << carolWhole;
          break;
      }
      records[0] = kotest::readFileText(storagePath("carol/0"));
      records[1] = kotest::readFileText(storagePath("alice/0"));
    });
    const bool hostRoad = stage.module[1] == "module.kind = moh";
    // The one finger of this road: carol's template or alice's slot.
    const std::string finger = hostRoad ? "none print:1" : "finger:0";
    const char* owner = hostRoad ? "carol" : "alice";
    const char* other = hostRoad ? "alice" : "carol";
    auto calls = [&] {
      EXPECT_TRUE(names(other).empty());
      EXPECT_NE(verifyCode(other, finger), 0) << owner << "'s finger opened " << other << "'s account\n"
                                              << recentActivity();
      // The other user's deletions take nothing of this road.
      expectOk(m_client->call("deleteFingerByName", args(other, "thumb")), "deleteFingerByName");
      expectOk(m_client->call("deleteAllFeatureByUserId", args(other)), "deleteAllFeatureByUserId");
      // Carol's own calls cannot read her record while its reads fail.
      if (stage.fault.empty()) {
        EXPECT_EQ(names(owner), stage.ownerHas ? std::vector<std::string>{"thumb"} : std::vector<std::string>{});
        EXPECT_EQ(verifyCode(owner, finger), stage.ownerHas ? 0 : 2) << recentActivity();
        if (stage.ownerHas) {
          expectOk(m_client->call("renamefingerName", g_variant_new("(sss)", owner, "thumb", "index")), "rename");
          EXPECT_EQ(names(owner), std::vector<std::string>{"index"});
          expectOk(m_client->call("renamefingerName", g_variant_new("(sss)", owner, "index", "thumb")), "rename");
        }
      }
      if (*stage.warned == '\0') return;
      const std::string mine = std::string("/etc/korvane/ko210/storage/") + stage.warned + "/0";
      // A scan that failed names the file it could not read on a line of its own.
      const std::string theirs =
          !stage.fault.empty() ? std::string()
                               : std::string("/etc/korvane/ko210/storage/") +
                                     (std::strcmp(stage.warned, "alice") == 0 ? "carol" : "alice") + "/0";
      bool named = false;
      for (const std::string& line : warningLines(mine + ", a record that does not tell"))
        named = named || (line.find(theirs) != std::string::npos && line.find(stage.why) != std::string::npos);
      EXPECT_TRUE(named) << "no warning names " << mine << " and " << theirs << " (" << stage.why << ")\n"
                         << recentActivity();
    };
    if (stage.fault.empty()) {
      calls();
    } else {
      underFault(stage.module, stage.fault, calls);
    }
    EXPECT_EQ(kotest::readFileText(storagePath("carol/0")), records[0]) << "carol's record changed";
    EXPECT_EQ(kotest::readFileText(storagePath("alice/0")), records[1]) << "alice's record changed";
    if (stage.carol == Carol::Link) {
      EXPECT_TRUE(std::filesystem::is_symlink(storagePath("carol/0")));
    }
  }
}

// The note of templates names templates the host keeps. A module that keeps
// the fingers in its own slots never acts on it (a note may be left from a
// match-on-host module this one replaced): a slot that no record names
// stays, whatever the note names (its records may be another host's, or
// away), and the note stays as it is.
TEST_P(EndToEndUsb, ANoteOfTemplatesTakesNoSlotOfAModule) {
  startService(goodConfig());
  ASSERT_EQ(enrol("alice", "thumb"), 0) << recentActivity();
  ASSERT_EQ(indexOf("alice"), 0);
  restartChanged(moduleSettings({"finger.slots = 0 1"}),
                 [&] { std::ofstream(storagePath(".enrolling")) << "1\n"; });
  const size_t from = m_service->history().size();
  EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"});
  ASSERT_EQ(enrol("bob", "thumb"), 0) << recentActivity();
  EXPECT_EQ(indexOf("bob"), 2) << "slot 1 was taken";
  const std::string since = m_service->history().substr(from);
  EXPECT_EQ(since.find(" cmd=0C "), std::string::npos) << since;
  EXPECT_EQ(since.find(" cmd=0D "), std::string::npos) << since;
  EXPECT_EQ(kotest::readFileText(storagePath(".enrolling")), "1\n");
}

INSTANTIATE_TEST_SUITE_P(Links, EndToEndUsb, ::testing::Values(E2eLink::Usb),
                         [](const ::testing::TestParamInfo<E2eLink>&) { return std::string("Usb"); });

}  // namespace

// The road through a G3 match-on-host module (device type 173: the VU520
// set-up, 16 touches): the service enrols and matches on the host with the
// linked algorithm, on synthetic prints, and the template records land in
// /etc/kofingers of its namespace.
namespace {

class MatchOnHostEndToEnd : public EndToEnd {
 protected:
  static constexpr uint32_t kMohType = 173;
  const std::vector<std::string> kMohModule = {"usb.pid = 1055", "module.kind = moh", "moh.print_period = 70"};

  // A service for the match-on-host module; `prepare` may put files under
  // /etc first.
  void startMoh(const std::function<void(E2eService&)>& prepare = nullptr) {
    const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    startService(kotest::deviceConfigJson({kMohType}, key, key), kMohModule, prepare);
  }
  // Stops the service, lets `change` work on its /etc (which it must not
  // touch while the service runs: it is the service's overlay), and starts
  // it again on the same /etc.
  void restartAfter(const std::function<void()>& change) {
    stopService();
    change();
    restartWithModule(kMohModule);
  }

  // The match-on-host road: person K touches with synthetic finger K; the
  // templates stay on the host whatever module comes.
  Road hostRoad() const {
    const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
    return {kotest::deviceConfigJson({kMohType}, key, key), kMohModule,
            [](int who) { return "print:" + std::to_string(who) + "*48"; },
            [](int who, int64_t) { return "none print:" + std::to_string(who); },
            [this](const std::vector<int64_t>&) { return kMohModule; }};
  }

  std::string templateDir() { return m_service->etcPath("kofingers"); }
  std::string templateFile(unsigned index) {
    char name[16];
    snprintf(name, sizeof name, "/%08u", index);
    return templateDir() + name;
  }

  // The simulated module of device type 173 with `extra` settings.
  std::vector<std::string> mohSettings(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> s = kMohModule;
    s.insert(s.end(), extra.begin(), extra.end());
    return s;
  }
  // "code msg" of each signal.
  static std::vector<std::string> texts(const std::vector<StatusSignal>& signals) {
    std::vector<std::string> out;
    for (const StatusSignal& s : signals) out.push_back(std::to_string(s.code) + " " + s.msg);
    return out;
  }

  // One of the store's own names (`name`, below /etc) held in turn by a
  // directory with entries, a directory that holds directories only (none
  // under a number, as a set of the reset's trash would be), a file, a
  // symbolic link and a fifo, made while the service runs. Nothing refuses
  // an enrolment, a list, a verification or a reset: the store passes the
  // entry by under the next of its names and names it at warning level, and
  // nothing of alice's is left behind. The entry is never followed (the
  // link's target stays whole). One under a trash name (`trash`) outlives
  // the reset as it was, and the trash the reset used is gone; one under the
  // note's name is in the store, which the reset removes, and a file there
  // is taken for a damaged note, which the enrolment's own note replaces.
  void ownNameHeldByOthers(const std::string& name, bool trash) {
    startMoh();
    ASSERT_TRUE(inside("mkdir -p /etc/keep && echo precious > /etc/keep/file"));
    enum Kind { Directory, Directories, File, Link, Fifo };
    const struct {
      const char* what;
      Kind kind;
      const char* make;  // shell commands, the entry's path in $P
    } kinds[] = {
        {"a directory", Directory, "mkdir \"$P\" \"$P/1\" && echo keep > \"$P/keep\""},
        {"a directory of directories", Directories,
         "mkdir -p \"$P/photos/2020\" \"$P/notes\" && echo keep > \"$P/photos/2020/keep\""},
        {"a file", File, "echo keep > \"$P\""},
        {"a symbolic link", Link, "ln -s /etc/keep \"$P\""},
        {"a fifo", Fifo, "mkfifo \"$P\""},
    };
    const std::string path = "/etc/" + name;
    const std::string upper = m_service->etcPath(name);
    auto asMade = [&](Kind kind) {
      struct stat st;
      if (lstat(upper.c_str(), &st) != 0) return false;
      switch (kind) {
        case Directory:
          return S_ISDIR(st.st_mode) && kotest::readFileText(upper + "/keep") == "keep\n" &&
                 std::filesystem::is_directory(upper + "/1");
        case Directories:
          return S_ISDIR(st.st_mode) && entriesOf(upper) == std::vector<std::string>{"notes", "photos"} &&
                 entriesOf(upper + "/photos") == std::vector<std::string>{"2020"} &&
                 entriesOf(upper + "/notes").empty() &&
                 kotest::readFileText(upper + "/photos/2020/keep") == "keep\n";
        case File: return S_ISREG(st.st_mode) && kotest::readFileText(upper) == "keep\n";
        case Link: return S_ISLNK(st.st_mode) && std::filesystem::read_symlink(upper) == "/etc/keep";
        case Fifo: return S_ISFIFO(st.st_mode);
      }
      return false;
    };
    for (const auto& k : kinds) {
      SCOPED_TRACE(name + " held by " + k.what);
      ASSERT_TRUE(inside("mkdir -p /etc/korvane/ko210/storage && P='" + path + "' && " + k.make));
      ASSERT_EQ(enrol("alice", "thumb", "print:1*48"), 0) << recentActivity();
      EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"});
      EXPECT_EQ(verifyCode("alice", "none print:1"), 0) << recentActivity();
      EXPECT_EQ(kotest::readFileText(storagePath("alice/0")).size(), kRecordSize);
      if (!trash && k.kind == File) {
        EXPECT_FALSE(std::filesystem::exists(upper)) << "the note was left";
        EXPECT_GE(warnings(path + " is no note of templates"), 1u) << recentActivity();
      } else {
        EXPECT_TRUE(asMade(k.kind)) << recentActivity();
      }
      if (!trash && k.kind != File) {
        EXPECT_GE(warnings(path + " is no note of templates (it is "), 1u) << recentActivity();
      }

      const size_t from = m_client->signals().size();
      expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
      EXPECT_GE(m_client->waitForSignal("resetStatus", 0, kSignalMs, from), 0) << recentActivity();
      EXPECT_EQ(signalsOf("resetStatus", from).size(), 1u);
      EXPECT_TRUE(names("alice").empty());
      if (trash) {
        EXPECT_TRUE(asMade(k.kind)) << recentActivity();
        EXPECT_GE(warnings(path + " is no trash of the store"), 1u) << recentActivity();
      } else {
        EXPECT_FALSE(std::filesystem::exists(upper));
      }
      for (const char* used : {"korvane/ko210/.storage.reset", "korvane/ko210/storage/.storage.reset"}) {
        for (const std::string& n : {std::string(used), std::string(used) + ".1"})
          if (n != name) {
            EXPECT_FALSE(std::filesystem::exists(m_service->etcPath(n))) << n;
          }
      }
      EXPECT_EQ(kotest::readFileText(m_service->etcPath("keep/file")), "precious\n");
      ASSERT_TRUE(inside("rm -rf '" + path + "'"));
    }
  }

  std::vector<std::string> records() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(templateDir(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The store's template files (lost+found aside).
  std::vector<std::string> templateFiles() {
    std::vector<std::string> out;
    for (const std::string& name : records())
      if (name.size() == 8 && name.find_first_not_of("0123456789") == std::string::npos) out.push_back(name);
    return out;
  }

  // The template store taken away and put back, in the service's namespace.
  const std::string kTakeAway = "mv /etc/kofingers /etc/kofingers-aside";
  const std::string kPutBack = "rm -rf /etc/kofingers && mv /etc/kofingers-aside /etc/kofingers";

  // A row of absentTemplateStore: what stands in the template store's place
  // while it is away, whether dave's record names a template beside
  // alice's, what stands at alice's record, and the mend.
  enum class Away { Missing, Empty, LostAndFound };
  enum class Damage { Whole, CutShort, ADirectory, ALink };
  enum class Mend { PutBack, RemoveDamaged, Reset };
  struct AbsentRow {
    const char* what;
    Away shape;
    bool dave;
    Damage damage;
    Mend mend;
  };

  // With alice's finger enrolled at template 0 (dave's, when a row wants it,
  // at 1), each row takes the template store away, with the note of an
  // enrolment killed after it wrote template 5: the list, the enrolment's
  // start, the deletions and the renaming answer DEV_STORAGE_ERROR, a
  // verification ends with code 2, no file changes, and the warning tells
  // how many records name templates and whether the store is missing or
  // lists none. The mend: once the store is back alice lists and matches,
  // the noted template goes, carol enrols under a fresh index, and neither
  // matches with the other's finger (carol is deleted again for the next
  // row); or a reset, which removes every record, after which bob's
  // enrolment fills the store anew.
  //
  // Alice's record may be one that cannot be read (cut to 170 bytes, whose
  // index would read 0, a directory or a link in its place): what it named
  // is not known, so it counts as a record naming a template, also when it
  // is the only one, and the warning names it. Once the store is back it
  // names nothing: alice lists no finger, the noted template stays (no
  // template is taken for a leftover beside it), and carol, enrolled under
  // a fresh index, does not match with alice's finger; once her record is
  // whole again alice lists and matches. Or the damaged record is removed
  // while the store is away: no record names a template then, the store is
  // an empty one, and carol, enrolling into it, does not match with
  // alice's finger either.
  void absentTemplateStore(const std::vector<AbsentRow>& rows) {
    const std::string note = storagePath(".enrolling");
    // Alice's record, and where its whole copy waits while it is damaged.
    const std::string record = "/etc/korvane/ko210/storage/alice/0";
    const std::string saved = "/etc/korvane/ko210/alice-0";
    for (const AbsentRow& row : rows) {
      SCOPED_TRACE(row.what);
      if (row.dave && indexOf("dave") < 0) {
        ASSERT_EQ(enrol("dave", "thumb", "print:2*48"), 0) << recentActivity();
        ASSERT_EQ(indexOf("dave"), 1);
      }
      const std::vector<std::string> kept = row.dave ? std::vector<std::string>{"00000000", "00000001"}
                                                     : std::vector<std::string>{"00000000"};
      ASSERT_EQ(indexOf("alice"), 0);
      ASSERT_EQ(templateFiles(), kept);
      const bool damaged = row.damage != Damage::Whole;
      const std::string damage[] = {"true", "cp " + record + " " + saved + " && truncate -s 170 " + record,
                                    "mv " + record + " " + saved + " && mkdir " + record,
                                    "mv " + record + " " + saved + " && ln -s " + saved + " " + record};
      ASSERT_TRUE(inside(damage[static_cast<int>(row.damage)]));

      // What the warning says: how many readable records name templates,
      // and the damaged record, named, that may.
      const std::string store = row.shape == Away::Missing ? "template store is missing while "
                                                           : "template store lists no template while ";
      const int readable = (row.dave ? 1 : 0) + (damaged ? 0 : 1);
      std::vector<std::string> said;
      if (readable > 0) said.push_back(store + std::to_string(readable) + " finger records name templates in it");
      if (damaged) {
        said.push_back((readable > 0 ? std::string() : store) +
                       "1 finger record files that cannot be read may name templates in it" +
                       (readable > 0 ? " as well (" : " (") + record + ")");
        if (readable == 0) said.push_back("those files are removed or mended, or the device is reset");
      }
      auto warned = [&] {
        size_t n = 0;
        for (const std::string& line : loggedWarnings(said.front())) {
          bool all = true;
          for (const std::string& part : said) all = all && line.find(part) != std::string::npos;
          n += all ? 1 : 0;
        }
        return n;
      };
      const size_t warnedBefore = warned();
      const char* const away[] = {"", " && mkdir /etc/kofingers", " && mkdir -p /etc/kofingers/lost+found"};
      ASSERT_TRUE(inside("cp /etc/kofingers/00000000 /etc/kofingers/00000005 && "
                         "echo 5 > /etc/korvane/ko210/storage/.enrolling && " +
                         kTakeAway + away[static_cast<int>(row.shape)]));
      const auto before = filesUnder(m_service->etcDir());
      const std::vector<std::string> held = entriesOf(templateDir());

      expectError(m_client->call("listfingers", args("alice")), "DEV_STORAGE_ERROR", "listfingers alice");
      expectError(m_client->call("listfingers", args("carol")), "DEV_STORAGE_ERROR", "listfingers carol");
      ASSERT_TRUE(m_service->setTouches("print:3*48"));
      expectError(m_client->start("enroll", args("carol", "thumb")), "DEV_STORAGE_ERROR", "enroll carol");
      expectError(m_client->call("deleteFingerByName", args("alice", "thumb")), "DEV_STORAGE_ERROR",
                  "delete alice's");
      if (row.dave) {
        expectError(m_client->call("deleteAllFeatureByUserId", args("dave")), "DEV_STORAGE_ERROR", "delete dave's");
      }
      expectError(m_client->call("renamefingerName", g_variant_new("(sss)", "alice", "thumb", "index")),
                  "DEV_STORAGE_ERROR", "rename alice's");
      EXPECT_EQ(texts(verify("alice", -1, "none print:1")), std::vector<std::string>{"2 {\"subcode\": 1}"})
          << recentActivity();
      EXPECT_TRUE(filesUnder(m_service->etcDir()) == before) << "files changed\n" << recentActivity();
      EXPECT_EQ(std::filesystem::exists(templateDir()), row.shape != Away::Missing);
      EXPECT_EQ(entriesOf(templateDir()), held);
      EXPECT_TRUE(m_client->waitFor([&] { return warned() > warnedBefore; }, 5000))
          << "no warning: " << said.back() << "\n" << recentActivity();

      if (row.mend == Mend::Reset) {
        const size_t from = m_client->signals().size();
        expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
        ASSERT_GE(m_client->waitForSignal("resetStatus", 0, kSignalMs, from), 0) << recentActivity();
        EXPECT_TRUE(names("alice").empty()) << recentActivity();
        EXPECT_TRUE(names("dave").empty());
        EXPECT_FALSE(std::filesystem::exists(note));
        ASSERT_EQ(enrol("bob", "thumb", "print:4*48"), 0) << recentActivity();
        EXPECT_EQ(indexOf("bob"), 0);
        EXPECT_EQ(templateFiles(), std::vector<std::string>{"00000000"});
        EXPECT_NE(verifyCode("bob", "none print:1"), 0) << "alice's finger opened bob's account\n"
                                                        << recentActivity();
        EXPECT_EQ(verifyCode("bob", "none print:4"), 0) << recentActivity();
        continue;
      }
      // Alice's finger as before the row: listed and matching, the noted
      // template gone.
      auto aliceAsBefore = [&](const std::vector<std::string>& templatesNow) {
        EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"}) << recentActivity();
        EXPECT_FALSE(std::filesystem::exists(note));
        EXPECT_EQ(templateFiles(), templatesNow);
        EXPECT_EQ(verifyCode("alice", "none print:1"), 0) << recentActivity();
      };
      if (row.mend == Mend::RemoveDamaged) {
        // No record names a template now: the store is an empty one.
        ASSERT_TRUE(inside("rm -r " + record));
        EXPECT_TRUE(names("alice").empty()) << recentActivity();
        ASSERT_EQ(enrol("carol", "thumb", "print:3*48"), 0) << recentActivity();
        EXPECT_EQ(indexOf("carol"), 0);
        EXPECT_NE(verifyCode("carol", "none print:1"), 0) << "alice's finger opened carol's account\n"
                                                          << recentActivity();
        EXPECT_EQ(verifyCode("carol", "none print:3"), 0) << recentActivity();
        // As before for the next row: carol goes with the store made
        // meanwhile, and the old store comes back without the noted
        // template (its note was settled on the new store) and alice's
        // record whole.
        expectOk(m_client->call("deleteAllFeatureByUserId", args("carol")), "delete carol's");
        ASSERT_TRUE(inside("rm /etc/kofingers-aside/00000005 && " + kPutBack + " && mv " + saved + " " + record));
        aliceAsBefore(kept);
        continue;
      }
      ASSERT_TRUE(inside(kPutBack));
      if (damaged) {
        EXPECT_TRUE(names("alice").empty()) << recentActivity();
        EXPECT_TRUE(std::filesystem::exists(note))
            << "a noted template was settled beside a record that cannot be read";
      } else {
        // The note was kept while the store was away: its template goes now.
        aliceAsBefore(kept);
      }
      ASSERT_EQ(enrol("carol", "thumb", "print:3*48"), 0) << recentActivity();
      EXPECT_EQ(indexOf("carol"), row.dave ? 2 : 1);
      EXPECT_NE(verifyCode("carol", "none print:1"), 0) << "alice's finger opened carol's account\n"
                                                        << recentActivity();
      if (damaged) {
        ASSERT_TRUE(inside("rm -r " + record + " && mv " + saved + " " + record));
        std::vector<std::string> now = kept;
        now.push_back(row.dave ? "00000002" : "00000001");
        aliceAsBefore(now);
      }
      EXPECT_NE(verifyCode("alice", "none print:3"), 0) << "carol's finger opened alice's account\n"
                                                        << recentActivity();
      if (row.dave) {
        EXPECT_EQ(names("dave"), std::vector<std::string>{"thumb"});
      }
      expectOk(m_client->call("deleteAllFeatureByUserId", args("carol")), "delete carol's");
      EXPECT_EQ(templateFiles(), kept);
    }
  }
};

TEST_P(MatchOnHostEndToEnd, EnrolListVerifyDeleteAndReset) {
  startMoh();

  ASSERT_EQ(enrol("u", "f", "print:1*48"), 0) << recentActivity();
  std::vector<int> progress;
  for (const StatusSignal& s : signalsOf("enrollStatusChanged"))
    if (s.code == 2) progress.push_back(std::stoi(s.msg.substr(s.msg.find(':') + 1)));
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Sixteen touches step by 100/16; the last one, which the module answers
  // with the enrolment's completion, still counts as a good touch: 100
  // before the final signal.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[progress.size() - 2], 93);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(names("u"), std::vector<std::string>{"f"});

  auto v = verify("u", 0, "none print:1");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().code, 0) << recentActivity();
  v = verify("u", -1, "none print:2");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().code, 1) << recentActivity();

  expectOk(m_client->call("deleteFingerByName", args("u", "f")), "deleteFingerByName");
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names("u").empty());

  ASSERT_EQ(enrol("u", "g", "print:3*48"), 0) << recentActivity();
  EXPECT_EQ(records().size(), 1u);
  size_t from = m_client->signals().size();
  expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
  ASSERT_GE(m_client->waitForSignal("resetStatus", 0, kSignalMs, from), 0);
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names("u").empty());
}

// The deletion of the last finger removes only what the template store
// wrote: the file system's lost+found with a file it recovered and a file
// of another name in /etc/kofingers stay as they were, and the directory
// with them; no template is left. The next enrolment writes into that
// directory and matches, and the next last deletion, and a reset, keep
// them again.
TEST_P(MatchOnHostEndToEnd, TheLastDeletionKeepsWhatIsNotTheStores) {
  startMoh();
  ASSERT_EQ(enrol("alice", "a1", "print:1*48"), 0) << recentActivity();
  ASSERT_TRUE(inside("mkdir -p '/etc/kofingers/lost+found/#12' && echo recovered > '/etc/kofingers/lost+found/#12/file'"
                     " && echo 'ask before removing' > /etc/kofingers/admin-notes.txt"));
  ASSERT_EQ(records(), (std::vector<std::string>{"00000000", "admin-notes.txt", "lost+found"}));
  auto foreignKept = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(records(), (std::vector<std::string>{"admin-notes.txt", "lost+found"})) << recentActivity();
    EXPECT_EQ(kotest::readFileText(templateDir() + "/lost+found/#12/file"), "recovered\n");
    EXPECT_EQ(kotest::readFileText(templateDir() + "/admin-notes.txt"), "ask before removing\n");
  };

  expectOk(m_client->call("deleteFingerByName", args("alice", "a1")), "deleteFingerByName");
  EXPECT_TRUE(names("alice").empty());
  foreignKept("the first deletion");

  ASSERT_EQ(enrol("alice", "a2", "print:2*48"), 0) << recentActivity();
  EXPECT_EQ(names("alice"), std::vector<std::string>{"a2"});
  EXPECT_EQ(records(), (std::vector<std::string>{"00000000", "admin-notes.txt", "lost+found"}));
  EXPECT_EQ(verifyCode("alice", "none print:2"), 0) << recentActivity();
  expectOk(m_client->call("deleteFingerByName", args("alice", "a2")), "deleteFingerByName");
  EXPECT_TRUE(names("alice").empty());
  foreignKept("the second deletion");

  ASSERT_EQ(enrol("bob", "b1", "print:3*48"), 0) << recentActivity();
  const size_t from = m_client->signals().size();
  expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
  ASSERT_GE(m_client->waitForSignal("resetStatus", 0, kSignalMs, from), 0) << recentActivity();
  EXPECT_TRUE(names("bob").empty());
  foreignKept("the reset");
}

// One damaged template record does not lock its user out: a record cut to
// 100 bytes and one with a flipped ciphertext byte are passed over (each
// named in the log), the user's intact finger still matches, the damaged
// fingers stay listed, their files are left as they are, and the service
// keeps answering.
TEST_P(MatchOnHostEndToEnd, DamagedTemplateRecordsArePassedOver) {
  startMoh();
  ASSERT_EQ(enrol("u", "a", "print:1*48"), 0) << recentActivity();
  ASSERT_EQ(enrol("u", "b", "print:2*48"), 0) << recentActivity();
  ASSERT_EQ(enrol("u", "c", "print:3*48"), 0) << recentActivity();
  ASSERT_EQ(records(), (std::vector<std::string>{"00000000", "00000001", "00000002"}));

  std::string truncated, flipped;
  restartAfter([&] {
    std::filesystem::resize_file(templateFile(0), 100);
    std::string bytes = kotest::readFileText(templateFile(2));
    ASSERT_GT(bytes.size(), 1000u);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
    std::ofstream(templateFile(2), std::ios::binary | std::ios::trunc) << bytes;
    truncated = kotest::readFileText(templateFile(0));
    flipped = bytes;
  });

  EXPECT_EQ(names("u"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(verifyCode("u", "none print:2"), 0) << recentActivity();
  EXPECT_EQ(verifyCode("u", "none print:1"), 1) << recentActivity();
  EXPECT_EQ(verifyCode("u", "none print:3"), 1) << recentActivity();
  EXPECT_EQ(names("u"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_GE(warnings("template record 00000000 passed over"), 1u) << recentActivity();
  EXPECT_GE(warnings("template record 00000002 passed over"), 1u) << recentActivity();
  EXPECT_EQ(warnings("template record 00000001 passed over"), 0u);
  EXPECT_EQ(kotest::readFileText(templateFile(0)), truncated);
  EXPECT_EQ(kotest::readFileText(templateFile(2)), flipped);
}

// The template store on a hostile disk: a store replaced by a symbolic link
// is refused (nothing is written through it); a store holding a directory
// under a record's name is reset as far as it can be.
TEST_P(MatchOnHostEndToEnd, SymlinkedStoreIsRefusedAndResetGoesPastWhatItCannotRemove) {
  startMoh([](E2eService& service) {
    std::filesystem::create_directories(service.etcPath("elsewhere"));
    std::filesystem::create_directory_symlink("/etc/elsewhere", service.etcPath("kofingers"));
  });
  ASSERT_TRUE(m_service->setTouches("print:1*48"));
  expectError(m_client->start("enroll", args("u", "f")), "PERMISSION_INVALID", "enroll through a linked store");
  expectError(m_client->call("listfingers", args("u")), "PERMISSION_INVALID", "listfingers");
  EXPECT_EQ(verifyCode("u", "none print:1"), 2);
  EXPECT_TRUE(std::filesystem::is_empty(m_service->etcPath("elsewhere")));
  EXPECT_TRUE(std::filesystem::is_symlink(templateDir()));
  EXPECT_GE(warnings("is a symbolic link"), 1u) << recentActivity();

  // A directory named like a record: the two records after it still go, and
  // the reset says that something remained.
  restartAfter([&] {
    std::filesystem::remove(templateDir());
    std::filesystem::create_directories(templateFile(0));
  });
  ASSERT_EQ(enrol("u", "f", "print:1*48"), 0) << recentActivity();
  ASSERT_EQ(enrol("v", "g", "print:2*48"), 0) << recentActivity();
  ASSERT_EQ(records(), (std::vector<std::string>{"00000000", "00000001", "00000002"}));
  const size_t from = m_client->signals().size();
  expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
  ASSERT_GE(m_client->waitForSignal("resetStatus", 1, kSignalMs, from), 0) << recentActivity();
  EXPECT_EQ(records(), std::vector<std::string>{"00000000"});
  EXPECT_TRUE(std::filesystem::is_directory(templateFile(0)));
  EXPECT_TRUE(names("u").empty());
  EXPECT_TRUE(names("v").empty());
}

// A template store that the file system keeps read-only (as the shipped unit
// keeps a store directory put in place while the service runs) refuses an
// enrolment's template and the update of a template that matched: the
// enrolment fails, the verification ends with code 2, and the log names the
// cause of each at warning level, beside the code. Once the store is
// writable again both go through.
TEST_P(MatchOnHostEndToEnd, AReadOnlyTemplateStoreIsNamedAsTheCause) {
  startMoh();
  ASSERT_EQ(enrol("alice", "thumb", "print:1*48"), 0) << recentActivity();
  ASSERT_TRUE(inside("mount --bind /etc/kofingers /etc/kofingers && mount -o remount,bind,ro /etc/kofingers"));
  EXPECT_EQ(enrol("bob", "thumb", "print:2*48"), 1) << recentActivity();
  EXPECT_EQ(warnings("writing /etc/kofingers/00000001 failed: Read-only file system"), 1u) << recentActivity();
  EXPECT_EQ(warnings("template record 00000001 cannot be written (FILE_NOT_FOUND)"), 1u) << recentActivity();
  // The first match after the enrolment updates alice's template.
  EXPECT_EQ(verifyCode("alice", "none print:1"), 2) << recentActivity();
  EXPECT_EQ(warnings("writing /etc/kofingers/00000000 failed: Read-only file system"), 1u) << recentActivity();
  EXPECT_EQ(warnings("template record 00000000 cannot be updated (FILE_NOT_FOUND)"), 1u) << recentActivity();
  ASSERT_TRUE(inside("umount /etc/kofingers"));
  EXPECT_EQ(enrol("bob", "thumb", "print:2*48"), 0) << recentActivity();
  EXPECT_EQ(verifyCode("bob", "none print:2"), 0) << recentActivity();
  EXPECT_EQ(verifyCode("alice", "none print:1"), 0) << recentActivity();
}

// A crash after a template was written and before its host record was leaves
// a template that no record names: the next reconciliation removes it, and
// no template that a record names. A host record file that is no record (1
// GiB here) may once have named it: while there is one, nothing is removed.
// A removal of the template that fails (strace fails its unlink) keeps it
// noted, and the next reconciliation after the failure removes it.
TEST_P(MatchOnHostEndToEnd, TheTemplateOfAnInterruptedEnrolmentIsRemovedOnTheNextReconciliation) {
  startMoh();
  ASSERT_EQ(enrol("u", "f", "print:1*48"), 0) << recentActivity();
  ASSERT_EQ(enrol("v", "g", "print:2*48"), 0) << recentActivity();
  const std::string damaged = m_service->etcPath("korvane/ko210/storage/w/0");
  restartAfter([&] {
    // The crash: the template of an enrolment at index 5 (a copy of a valid
    // one) and its note, no record. Template 6, which no record names
    // either, is not known to be a leftover (its records may be away): it
    // stays.
    std::filesystem::copy_file(templateFile(0), templateFile(5));
    std::filesystem::copy_file(templateFile(0), templateFile(6));
    std::ofstream(m_service->etcPath("korvane/ko210/storage/.enrolling")) << "5\n";
    std::filesystem::create_directories(m_service->etcPath("korvane/ko210/storage/w"));
    std::ofstream(damaged).close();
    std::filesystem::resize_file(damaged, uintmax_t{1} << 30);
  });
  // A record that cannot be read holds the removal back.
  ASSERT_EQ(records(), (std::vector<std::string>{"00000000", "00000001", "00000005", "00000006"}));
  EXPECT_EQ(names("v"), std::vector<std::string>{"g"});
  EXPECT_EQ(records(), (std::vector<std::string>{"00000000", "00000001", "00000005", "00000006"}));
  restartAfter([&] { std::filesystem::remove(damaged); });
  const std::string note = storagePath(".enrolling");
  if (straceRuns()) {
    underFault(kMohModule, {"-e", "trace=unlink", "-e", "inject=unlink:error=EIO", "-P", "/etc/kofingers/00000005"},
               [&] {
                 EXPECT_EQ(names("v"), std::vector<std::string>{"g"});
                 EXPECT_GE(warnings("noted template 5 is named by no finger record"), 1u) << recentActivity();
                 EXPECT_EQ(records(), (std::vector<std::string>{"00000000", "00000001", "00000005", "00000006"}));
                 EXPECT_EQ(kotest::readFileText(note), "5\n") << "a template that stayed is noted no more";
               });
  }
  EXPECT_EQ(names("v"), std::vector<std::string>{"g"});
  EXPECT_EQ(records(), (std::vector<std::string>{"00000000", "00000001", "00000006"})) << recentActivity();
  EXPECT_GE(warnings("noted template 5 is named by no finger record"), 1u) << recentActivity();
  EXPECT_FALSE(std::filesystem::exists(m_service->etcPath("korvane/ko210/storage/.enrolling")));
  EXPECT_EQ(names("u"), std::vector<std::string>{"f"});
  EXPECT_EQ(verifyCode("u", "none print:1"), 0) << recentActivity();
  EXPECT_EQ(verifyCode("v", "none print:2"), 0) << recentActivity();
  // The next enrolment notes its index and clears the note once stored.
  ASSERT_EQ(enrol("x", "h", "print:3*48"), 0) << recentActivity();
  EXPECT_EQ(records(), (std::vector<std::string>{"00000000", "00000001", "00000002", "00000006"}));
  EXPECT_FALSE(std::filesystem::exists(m_service->etcPath("korvane/ko210/storage/.enrolling")));
}

// The store's own names held by something else (see ownNameHeldByOthers):
// the note of templates in the store's root, and the reset's trash beside
// the root and in it.
TEST_P(MatchOnHostEndToEnd, WhatHoldsTheNotesNameRefusesNoEnrolment) {
  ownNameHeldByOthers("korvane/ko210/storage/.enrolling", false);
}
TEST_P(MatchOnHostEndToEnd, WhatHoldsTheTrashsNameBesideTheStoreRefusesNoReset) {
  ownNameHeldByOthers("korvane/ko210/.storage.reset", true);
}
TEST_P(MatchOnHostEndToEnd, WhatHoldsTheTrashsNameInTheStoreRefusesNoReset) {
  ownNameHeldByOthers("korvane/ko210/storage/.storage.reset", true);
}

// What a kill or a failure between a template and its records leaves, on
// this road: the template of a finger that its records no longer name
// (alice's, index 0), noted where it is read next. The next start and one
// call remove it, and no other template; nobody's touch opens alice's
// account, and the fingers that stay (bob's, index 1) match as before.
// strace kills the service at a chosen call of a deletion or a reset that
// removed the records and not yet the templates: at the removal of alice's
// template, or (a reset) right after the store was set aside, at its first
// look into the store set aside, before the note is back in view: it is
// then in that store alone.
TEST_P(MatchOnHostEndToEnd, RemovalsKilledBeforeTheirTemplatesLeaveNoneBehind) {
  if (!straceRuns()) GTEST_SKIP() << "strace does not run here";
  const std::vector<std::string> atAlicesTemplate = {"-e", "trace=unlink,unlinkat", "-e",
                                                     "inject=unlink,unlinkat:signal=KILL", "-P",
                                                     "/etc/kofingers/00000000"};
  const struct {
    const char* what;
    const char* method;
    std::function<GVariant*()> arguments;
    std::vector<std::string> kill;
    const char* note;  // where the note is before the call, below /etc
    const char* noted;
    bool bobStays;
  } cases[] = {
      {"a deletion of alice's finger", "deleteFingerByName", [] { return args("alice", "a"); }, atAlicesTemplate,
       "korvane/ko210/storage/.enrolling", "0\n", true},
      {"a deletion of alice's fingers", "deleteAllFeatureByUserId", [] { return args("alice"); }, atAlicesTemplate,
       "korvane/ko210/storage/.enrolling", "0\n", true},
      {"a reset, at the first template", "resetDevice", [] { return g_variant_new("(i)", 0); }, atAlicesTemplate,
       "korvane/ko210/storage/.enrolling", "0\n1\n", false},
      {"a reset, right after the store is set aside",
       "resetDevice",
       [] { return g_variant_new("(i)", 0); },
       {"-e", "trace=openat", "-e", "inject=openat:signal=KILL", "-P", kTrash},
       "korvane/ko210/.storage.reset/1/.enrolling",
       "0\n1\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startMoh();
    ASSERT_EQ(enrol("alice", "a", "print:1*48"), 0) << recentActivity();
    ASSERT_EQ(enrol("bob", "b", "print:2*48"), 0) << recentActivity();
    ASSERT_EQ(records(), (std::vector<std::string>{"00000000", "00000001"}));
    underFault(kMohModule, c.kill, [&] {
      const uint32_t first = m_bus.ownerPid(kName);
      m_client->callAsync(c.method, c.arguments());
      ASSERT_TRUE(m_client->waitFor([&] { return m_bus.ownerPid(kName) != first; }, kSignalMs))
          << "not killed\n" << recentActivity();
    });
    // Killed with alice's records gone and her template there, noted.
    EXPECT_FALSE(std::filesystem::exists(storagePath("alice/0")));
    EXPECT_TRUE(std::filesystem::exists(templateFile(0)));
    EXPECT_EQ(kotest::readFileText(m_service->etcPath(c.note)), c.noted);

    EXPECT_TRUE(names("alice").empty());
    EXPECT_EQ(records(), c.bobStays ? std::vector<std::string>{"00000001"} : std::vector<std::string>{})
        << recentActivity();
    EXPECT_FALSE(std::filesystem::exists(storagePath(".enrolling")));
    EXPECT_GE(warnings("noted template 0 is named by no finger record"), 1u) << recentActivity();
    for (const char* who : {"print:1", "print:2"}) EXPECT_EQ(verifyCode("alice", std::string("none ") + who), 2);
    if (c.bobStays) {
      EXPECT_EQ(names("bob"), std::vector<std::string>{"b"});
      EXPECT_EQ(verifyCode("bob", "none print:2"), 0) << recentActivity();
    } else {
      EXPECT_TRUE(names("bob").empty());
      EXPECT_TRUE(m_client->waitFor([&] { return !std::filesystem::exists(trashPath()); }, kSignalMs))
          << "what the reset left stays\n" << recentActivity();
    }
  }
}

// A deletion notes the templates of the fingers it deletes before their
// records go, and a reconciliation meanwhile (a list of another user, on the
// main loop, while the deletion runs on a thread of its own) must not take
// the record that is about to go for one that names its template: it would
// drop the template from the note. Here the deletion is held in that window,
// its note in place and alice's record still there, by strace, which delays
// the flush that puts the note on disk (the deletion holds no lock of the
// store then); dave's list is sent meanwhile, and the removal of alice's
// template fails (strace fails its unlink). The note names the template as
// long as alice's record is there, and after it: the first reconciliation
// after the failure removes it. A machine too slow to list within the delay
// only makes the check weaker.
TEST_P(MatchOnHostEndToEnd, AListDuringADeletionLeavesItsTemplatesNoted) {
  if (!straceRuns()) GTEST_SKIP() << "strace does not run here";
  startMoh();
  ASSERT_EQ(enrol("alice", "a", "print:1*48"), 0) << recentActivity();
  ASSERT_EQ(enrol("dave", "d", "print:2*48"), 0) << recentActivity();
  ASSERT_EQ(records(), (std::vector<std::string>{"00000000", "00000001"}));
  const std::string note = storagePath(".enrolling");
  const std::string record = storagePath("alice/0");
  const std::vector<std::string> fault = {"-e", "trace=fsync,unlink", "-e", "inject=fsync:delay_enter=3000000",
                                          "-e", "inject=unlink:error=EIO", "-P", "/etc/korvane/ko210/storage",
                                          "-P", "/etc/kofingers/00000000"};
  underFault(kMohModule, fault, [&] {
    auto deletion = m_client->callAsync("deleteFingerByName", args("alice", "a"));
    ASSERT_TRUE(m_client->waitFor([&] { return kotest::readFileText(note) == "0\n"; }, kSignalMs))
        << "the deletion noted nothing\n" << recentActivity();
    auto list = m_client->callAsync("listfingers", args("dave"));
    bool dropped = false;
    m_client->waitFor(
        [&] {
          const bool there = std::filesystem::exists(record);
          dropped = dropped || (there && kotest::readFileText(note) != "0\n");
          return deletion->done && list->done;
        },
        kSignalMs);
    EXPECT_FALSE(dropped) << "the note dropped alice's template while her record was there\n" << recentActivity();
    ASSERT_TRUE(deletion->done && list->done) << recentActivity();
    EXPECT_FALSE(deletion->ok) << "the template's removal failed";
    EXPECT_TRUE(list->ok) << list->message;
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_EQ(records(), (std::vector<std::string>{"00000000", "00000001"}));
    EXPECT_EQ(kotest::readFileText(note), "0\n") << "alice's template is noted no more";
  });
  EXPECT_EQ(names("dave"), std::vector<std::string>{"d"});
  EXPECT_EQ(records(), std::vector<std::string>{"00000001"}) << recentActivity();
  EXPECT_FALSE(std::filesystem::exists(note));
  EXPECT_TRUE(names("alice").empty());
  EXPECT_EQ(verifyCode("alice", "none print:1"), 2) << recentActivity();
  EXPECT_EQ(verifyCode("dave", "none print:2"), 0) << recentActivity();
}

// A reset that keeps templates keeps them noted: its deletion of the
// templates fails (strace fails the unlink of alice's, index 0), or its
// records cannot be known to be set aside (strace fails the flush of the
// directory the store was renamed out of), so that the templates are kept
// whole. The reset answers an error, alice's and bob's records are out of
// view, and the note in view names every template the reset found; the first
// reconciliation after the failure removes what is left, and nobody's touch
// opens alice's account.
TEST_P(MatchOnHostEndToEnd, AResetThatKeepsTemplatesKeepsThemNoted) {
  if (!straceRuns()) GTEST_SKIP() << "strace does not run here";
  const struct {
    const char* what;
    std::vector<std::string> fault;
    std::vector<std::string> kept;  // the templates the reset leaves
  } cases[] = {
      {"the deletion of a template fails",
       {"-e", "trace=unlink", "-e", "inject=unlink:error=EIO", "-P", "/etc/kofingers/00000000"},
       {"00000000"}},
      {"the store set aside is not known to be on disk",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1", "-P", "/etc/korvane/ko210"},
       {"00000000", "00000001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startMoh();
    ASSERT_EQ(enrol("alice", "a", "print:1*48"), 0) << recentActivity();
    ASSERT_EQ(enrol("bob", "b", "print:2*48"), 0) << recentActivity();
    underFault(kMohModule, c.fault, [&] {
      const size_t from = m_client->signals().size();
      expectOk(m_client->start("resetDevice", g_variant_new("(i)", 0)), "resetDevice");
      ASSERT_TRUE(m_client->waitFor([&] { return !signalsOf("resetStatus", from).empty(); }, kSignalMs))
          << recentActivity();
      EXPECT_NE(signalsOf("resetStatus", from).front().code, 0) << recentActivity();
      // Before any call: a reconciliation would act on the note.
      EXPECT_EQ(records(), c.kept) << recentActivity();
      EXPECT_EQ(kotest::readFileText(storagePath(".enrolling")), "0\n1\n") << "the kept templates are noted no more";
      EXPECT_FALSE(std::filesystem::exists(storagePath("alice")));
      EXPECT_FALSE(std::filesystem::exists(storagePath("bob")));
    });
    EXPECT_TRUE(names("alice").empty());
    EXPECT_TRUE(records().empty()) << recentActivity();
    EXPECT_FALSE(std::filesystem::exists(storagePath(".enrolling")));
    EXPECT_GE(warnings("noted template 0 is named by no finger record"), 1u) << recentActivity();
    for (const char* who : {"print:1", "print:2"}) EXPECT_EQ(verifyCode("alice", std::string("none ") + who), 2);
  }
}

// An enrolment that ends with its template written and no record: killed
// between the two (strace kills the service as it makes mallory's record
// directory), or answering an error (strace fails the flush of the template
// directory, so the template is in place but not known to be on disk; or it
// fails the record's directory and then the removal of the template that
// could not be kept; or every flush of the record's directory, so that the
// record written and then removed again is not known to be gone, and the
// template it named is kept). Its index stays noted; the next start and one
// call remove the template, and nobody's touch matches it.
TEST_P(MatchOnHostEndToEnd, AnEnrolmentThatEndsWithoutItsRecordLeavesNoTemplate) {
  if (!straceRuns()) GTEST_SKIP() << "strace does not run here";
  const struct {
    const char* what;
    std::vector<std::string> fault;
    bool killed;
  } cases[] = {
      {"killed before its record", {"-e", "trace=mkdirat", "-e", "inject=mkdirat:signal=KILL", "-P", "mallory"}, true},
      {"the template's directory not flushed",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO", "-P", "/etc/kofingers"},
       false},
      {"no record and the template not removed",
       {"-e", "trace=mkdirat,unlink", "-e", "inject=mkdirat:error=ENOSPC", "-e", "inject=unlink:error=EIO", "-P",
        "mallory", "-P", "/etc/kofingers/00000001"},
       false},
      {"the record's directory never flushed",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO", "-P", "/etc/korvane/ko210/storage/mallory"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startMoh();
    ASSERT_EQ(enrol("alice", "a", "print:1*48"), 0) << recentActivity();
    underFault(kMohModule, c.fault, [&] {
      if (!c.killed) {
        EXPECT_EQ(enrol("mallory", "m", "print:3*48"), 1) << recentActivity();
        return;
      }
      const uint32_t first = m_bus.ownerPid(kName);
      ASSERT_TRUE(m_service->setTouches("print:3*48"));
      expectOk(m_client->start("enroll", args("mallory", "m")), "enroll");
      ASSERT_TRUE(m_client->waitFor([&] { return m_bus.ownerPid(kName) != first; }, kSignalMs))
          << "not killed\n" << recentActivity();
    });
    EXPECT_EQ(records(), (std::vector<std::string>{"00000000", "00000001"}));
    EXPECT_FALSE(std::filesystem::exists(storagePath("mallory/0")));
    EXPECT_EQ(kotest::readFileText(storagePath(".enrolling")), "1\n");

    EXPECT_EQ(names("alice"), std::vector<std::string>{"a"});
    EXPECT_EQ(records(), std::vector<std::string>{"00000000"}) << recentActivity();
    EXPECT_FALSE(std::filesystem::exists(storagePath(".enrolling")));
    EXPECT_TRUE(names("mallory").empty());
    EXPECT_EQ(verifyCode("mallory", "none print:3"), 2);
    EXPECT_EQ(verifyCode("alice", "none print:3"), 1) << recentActivity();
    EXPECT_EQ(verifyCode("alice", "none print:1"), 0) << recentActivity();
  }
}

// A reset killed halfway on the match-on-host road (see resetKilledHalfway):
// the templates in /etc/kofingers are the fingers, person K touches with
// synthetic finger K.
TEST_P(MatchOnHostEndToEnd, ResetKilledHalfwayLetsNoFingerMatchAsAnotherUsers) {
  const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
  resetKilledHalfway({kotest::deviceConfigJson({kMohType}, key, key), kMohModule,
                      [](int who) { return "print:" + std::to_string(who) + "*48"; },
                      [](int who, int64_t) { return "none print:" + std::to_string(who); }});
}

// The module's placement codes keep the operations going on this road: a
// finger not fully on the sensor is a notice of the enrolment and a wait of
// the verification, "lift the finger" a silent wait of both.
TEST_P(MatchOnHostEndToEnd, PlacementCodesKeepEnrolmentAndVerificationGoing) {
  startMoh();
  ASSERT_EQ(enrol("u", "f", "print:1 partial lift print:1*48"), 0) << recentActivity();
  std::vector<std::string> notices;
  for (const StatusSignal& s : signalsOf("enrollStatusChanged"))
    if (s.code == 3) notices.push_back(s.msg);
  EXPECT_EQ(notices, std::vector<std::string>{"{\"subcode\": 5}"});
  EXPECT_EQ(names("u"), std::vector<std::string>{"f"});

  EXPECT_EQ(texts(verify("u", 0, "none partial lift none print:1")), std::vector<std::string>{"0 "})
      << recentActivity();
}

// A module whose images are not of its sensor's size (another sensor's
// images, cut to what one reply frame carries where they are larger): they
// are bad images, which the operations report, a verification counting them
// against its tries. Garbled images of the right size get the algorithm's
// verdict. Every operation ends in bounded time and the service stays
// usable.
TEST_P(MatchOnHostEndToEnd, ImagesOfAnotherSizeAreBadImages) {
  startMoh();
  ASSERT_EQ(enrol("u", "f", "print:1*48"), 0) << recentActivity();

  const struct {
    const char* what;
    std::vector<std::string> settings;
  } cases[] = {
      {"640 x 480", {"moh.raw_width = 640", "moh.raw_height = 480"}},
      {"1024 x 1024", {"moh.raw_width = 1024", "moh.raw_height = 1024"}},
      {"57 x 46", {"moh.raw_width = 57", "moh.raw_height = 46"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(m_service->setSettings(mohSettings(c.settings)));
    // Two tries: three bad images, then the verification fails (code 1).
    // (An image before the first "no finger" is dropped: the finger may have
    // rested on the sensor since the start.)
    EXPECT_EQ(texts(verify("u", 2, "none print:1*3")),
              (std::vector<std::string>{"3 {\"subcode\": 1}", "3 {\"subcode\": 1}", "3 {\"subcode\": 1}", "1 "}))
        << recentActivity();

    // An enrolment reports each bad image and waits for a good one.
    const size_t from = m_client->signals().size();
    ASSERT_TRUE(m_service->setTouches("print:2*3"));
    expectOk(m_client->start("enroll", args("u", "g")), "enroll");
    ASSERT_TRUE(m_client->waitFor([&] { return signalsOf("enrollStatusChanged", from).size() >= 3; }, kSignalMs))
        << recentActivity();
    expectOk(m_client->call("stopEnroll", nullptr), "stopEnroll");
    ASSERT_GE(m_client->waitForSignal("enrollStatusChanged", 1, kSignalMs, from), 0) << recentActivity();
    EXPECT_EQ(texts(signalsOf("enrollStatusChanged", from)),
              (std::vector<std::string>{"3 {\"subcode\": 2}", "3 {\"subcode\": 2}", "3 {\"subcode\": 2}",
                                        "1 {\"subcode\": 1}"}));
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(names("u"), std::vector<std::string>{"f"});
  }

  // Garbled images of the right size: the algorithm's verdict (bad images
  // or no match), ending in bounded time.
  ASSERT_TRUE(m_service->setSettings(mohSettings({"fault.garbled_image = 1"})));
  const std::vector<std::string> garbled = texts(verify("u", 1, "none print:1*2"));
  ASSERT_FALSE(garbled.empty()) << recentActivity();
  EXPECT_EQ(garbled.back(), "1 ") << recentActivity();
  for (size_t i = 0; i + 1 < garbled.size(); ++i) EXPECT_EQ(garbled[i], "3 {\"subcode\": 1}");

  // Right images again: the finger matches.
  ASSERT_TRUE(m_service->setSettings(mohSettings()));
  EXPECT_EQ(texts(verify("u", 0, "none print:1")), std::vector<std::string>{"0 "}) << recentActivity();
}

// What a kill leaves in the template store: an empty store directory (a
// reset killed before it removed it) lists nothing and takes the next
// enrolment; the temporary file of a template write killed before its
// rename (by the service before a restart, a process that no longer runs)
// goes at the next listing, and nothing else does: not a fresh one of a
// process that still runs (init here), whose write may be in flight.
TEST_P(MatchOnHostEndToEnd, LeftoversOfKilledResetsAndWritesAreCleanedUp) {
  startMoh([](E2eService& service) { std::filesystem::create_directories(service.etcPath("kofingers")); });
  EXPECT_TRUE(names("u").empty()) << recentActivity();
  ASSERT_EQ(enrol("u", "f", "print:1*48"), 0) << recentActivity();
  EXPECT_EQ(names("u"), std::vector<std::string>{"f"});
  EXPECT_EQ(records(), std::vector<std::string>{"00000000"});

  const std::string killed = ".00000001.tmp." + std::to_string(m_bus.ownerPid(kName)) + ".AbC123";
  restartAfter([&] {
    std::ofstream(templateDir() + "/" + killed) << "half a template";
    std::ofstream(templateDir() + "/.00000002.tmp.1.InFlt1") << "a write in flight";
    std::ofstream(templateDir() + "/.notes") << "not the store's";
  });
  EXPECT_EQ(names("u"), std::vector<std::string>{"f"});
  EXPECT_EQ(records(), (std::vector<std::string>{".00000002.tmp.1.InFlt1", ".notes", "00000000"}));
  EXPECT_EQ(verifyCode("u", "none print:1"), 0) << recentActivity();
}

// Template files that records name but that are no sound template files: one
// of 1 GiB (sparse here) and a link to another user's template. Both are
// passed over unread, with the warning damaged ones get: the link does not
// let the other user's finger match, the 1 GiB file is neither read nor
// deciphered (each verification ends in its usual time, and verifyStop ends
// one that goes on), and the user's sound finger still matches.
TEST_P(MatchOnHostEndToEnd, OversizedAndLinkedTemplateFilesArePassedOverUnread) {
  startMoh();
  ASSERT_EQ(enrol("u", "a", "print:1*48"), 0) << recentActivity();
  ASSERT_EQ(enrol("u", "b", "print:2*48"), 0) << recentActivity();
  ASSERT_EQ(enrol("u", "c", "print:3*48"), 0) << recentActivity();
  ASSERT_EQ(enrol("v", "d", "print:4*48"), 0) << recentActivity();
  ASSERT_EQ(records(), (std::vector<std::string>{"00000000", "00000001", "00000002", "00000003"}));
  restartAfter([&] {
    std::filesystem::remove(templateFile(0));
    const int fd = open(templateFile(0).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const char type2[4] = {2, 0, 0, 0};
    EXPECT_EQ(write(fd, type2, sizeof type2), 4);
    EXPECT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    close(fd);
    std::filesystem::remove(templateFile(1));
    std::filesystem::create_symlink("00000003", templateFile(1));
  });

  // The 1 GiB file is damaged by its size alone (read and deciphered, it
  // would fail the cipher's padding check after some 40 s at load).
  EXPECT_EQ(verifyCode("u", "none print:4"), 1) << recentActivity();
  EXPECT_GE(warnings("template record 00000000 passed over: it cannot be read (IN_DATA_INVALID)"), 1u)
      << recentActivity();
  EXPECT_GE(warnings("template record 00000001 passed over: it cannot be read (FILE_NOT_FOUND)"), 1u)
      << recentActivity();
  EXPECT_EQ(verifyCode("u", "none print:3"), 0) << recentActivity();
  EXPECT_EQ(verifyCode("v", "none print:4"), 0) << recentActivity();
  EXPECT_EQ(names("u"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(std::filesystem::is_symlink(templateFile(1)));
  EXPECT_EQ(std::filesystem::file_size(templateFile(0)), size_t{1} << 30);

  // A verification that goes on (bad images restart it without limit) reads
  // the templates at every image; verifyStop ends it promptly.
  const auto passedOver = [&] {
    const std::string log = m_service->log();
    size_t n = 0;
    for (size_t at = log.find("template record 00000000 passed over"); at != std::string::npos;
         at = log.find("template record 00000000 passed over", at + 1))
      ++n;
    return n;
  };
  const size_t before = passedOver();
  const size_t from = m_client->signals().size();
  ASSERT_TRUE(m_service->setTouches("blank*1000"));
  expectOk(m_client->start("verify", g_variant_new("(si)", "u", -1)), "verify");
  EXPECT_TRUE(m_client->waitFor([&] { return passedOver() >= before + 2; }, kSignalMs)) << recentActivity();
  expectOk(m_client->call("verifyStop", nullptr), "verifyStop");
  EXPECT_GE(m_client->waitForSignal("verifyStatusChanged", 2, 20000, from), 0) << recentActivity();
}

// The template store exists but cannot be read while alice lists her
// fingers and her finger and bob's are to be deleted (strace fails the opens
// of /etc/kofingers with EMFILE, as when the service has no descriptor left,
// or its directory reads with EIO): every call answers an error, never "no
// fingers", and no record and no template is removed. Once the store can be
// read again, alice lists and matches, and bob lists.
TEST_P(MatchOnHostEndToEnd, ATemplateStoreThatCannotBeReadLosesNothing) {
  if (!straceRuns()) GTEST_SKIP() << "strace does not run here";
  startMoh();
  ASSERT_EQ(enrol("alice", "thumb", "print:1*48"), 0) << recentActivity();
  ASSERT_EQ(enrol("bob", "zz", "print:2*48"), 0) << recentActivity();
  const struct {
    const char* what;
    std::vector<std::string> fault;
  } cases[] = {
      {"no descriptor to open it",
       {"-e", "trace=openat", "-e", "inject=openat:error=EMFILE", "-P", "/etc/kofingers"}},
      {"an I/O error reading it",
       {"-e", "trace=getdents64", "-e", "inject=getdents64:error=EIO", "-P", "/etc/kofingers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = filesUnder(m_service->etcDir());
    underFault(kMohModule, c.fault, [&] {
      expectError(m_client->call("listfingers", args("alice")), "FILE_NOT_FOUND", "listfingers");
      expectError(m_client->call("deleteFingerByName", args("bob", "zz")), "FILE_NOT_FOUND", "deleteFingerByName");
      expectError(m_client->call("deleteFingerByName", args("alice", "thumb")), "FILE_NOT_FOUND",
                  "deleteFingerByName");
      EXPECT_GE(warnings("template store /etc/kofingers cannot be listed"), 1u) << recentActivity();
    });
    EXPECT_TRUE(filesUnder(m_service->etcDir()) == before) << "files changed\n" << recentActivity();
    EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"}) << recentActivity();
    EXPECT_EQ(names("bob"), std::vector<std::string>{"zz"});
    EXPECT_EQ(verifyCode("alice", "none print:1"), 0) << recentActivity();
  }
}

// A template store that lists no template is not taken for an empty one
// while records name templates in it: it may be away with every template in
// it, whether its directory is missing (moved aside for a restore), empty (a
// mount point whose file system is not mounted yet; the directory the
// shipped tmpfiles entry makes at boot) or holding only a foreign entry (a
// fresh file system's lost+found). The service itself never leaves records
// naming templates of a store that lists none.
//
// First, no record names a template (an enrolment killed after it wrote the
// store's first template, and before its record): a store away as an empty
// directory is an empty store (the list answers no finger), but the note of
// the enrolment is kept for the store that comes back, whose template the
// next list then removes; a store holding only lost+found takes the first
// enrolment. Then the rows of absentTemplateStore with alice's record, and
// dave's beside it.
TEST_P(MatchOnHostEndToEnd, AnAbsentTemplateStoreIsNoEmptyOne) {
  startMoh();
  const std::string note = storagePath(".enrolling");
  ASSERT_EQ(enrol("mallory", "thumb", "print:3*48"), 0) << recentActivity();
  ASSERT_TRUE(inside("rm -r /etc/korvane/ko210/storage/mallory && echo 0 > /etc/korvane/ko210/storage/.enrolling && " +
                     kTakeAway + " && mkdir /etc/kofingers"));
  EXPECT_TRUE(names("alice").empty()) << recentActivity();
  EXPECT_EQ(kotest::readFileText(note), "0\n") << "the note was swept while the store was away";
  ASSERT_TRUE(inside(kPutBack));
  EXPECT_TRUE(names("alice").empty()) << recentActivity();
  EXPECT_FALSE(std::filesystem::exists(templateFile(0))) << "the noted template stays";
  EXPECT_FALSE(std::filesystem::exists(note));
  ASSERT_TRUE(inside("mkdir -p /etc/kofingers/lost+found"));
  ASSERT_EQ(enrol("alice", "thumb", "print:1*48"), 0) << recentActivity();
  ASSERT_EQ(indexOf("alice"), 0);

  absentTemplateStore({
      {"missing, alice's record", Away::Missing, false, Damage::Whole, Mend::PutBack},
      {"an empty directory, alice's record", Away::Empty, false, Damage::Whole, Mend::PutBack},
      {"only lost+found, alice's record", Away::LostAndFound, false, Damage::Whole, Mend::PutBack},
      {"missing, alice's and dave's records", Away::Missing, true, Damage::Whole, Mend::PutBack},
      {"an empty directory, alice's and dave's records", Away::Empty, true, Damage::Whole, Mend::PutBack},
      {"only lost+found, alice's and dave's records, reset", Away::LostAndFound, true, Damage::Whole, Mend::Reset},
  });
}

// The same with alice's record one that cannot be read, her only one or
// beside dave's whole record (see absentTemplateStore): a record file
// passed over may have named a template, so the store that lists none is
// not taken for an empty one beside it either. Taken for one, it would
// give carol template 0 in the store made meanwhile, and once the old store
// came back her record would name alice's template: alice's finger would
// open carol's account.
TEST_P(MatchOnHostEndToEnd, ARecordThatCannotBeReadKeepsAnAbsentTemplateStoreFromBeingEmpty) {
  startMoh();
  ASSERT_EQ(enrol("alice", "thumb", "print:1*48"), 0) << recentActivity();
  absentTemplateStore({
      {"missing, alice's record cut short", Away::Missing, false, Damage::CutShort, Mend::PutBack},
      {"an empty directory, alice's record cut short, removed", Away::Empty, false, Damage::CutShort,
       Mend::RemoveDamaged},
      {"missing, a directory at alice's record, removed", Away::Missing, false, Damage::ADirectory,
       Mend::RemoveDamaged},
      {"an empty directory, a link at alice's record", Away::Empty, false, Damage::ALink, Mend::PutBack},
      {"only lost+found, a directory at alice's record, dave's record", Away::LostAndFound, true,
       Damage::ADirectory, Mend::PutBack},
  });
}

// Deleting the store's last finger while its record cannot be removed (the
// removals in alice's directory fail with EIO): the call answers the error
// and the template stays with the record that names it. Deleted, it would
// take the store with it and leave a record naming a template of an absent
// store, which refuses every call until a reset. Once the fault is gone
// alice lists and matches her finger, and the deletion succeeds.
TEST_P(MatchOnHostEndToEnd, ATemplateGoesOnlyWithItsRecord) {
  if (!straceRuns()) GTEST_SKIP() << "strace does not run here";
  startMoh();
  ASSERT_EQ(enrol("alice", "thumb", "print:1*48"), 0) << recentActivity();
  underFault(kMohModule,
             {"-e", "trace=unlinkat", "-e", "inject=unlinkat:error=EIO", "-P", "/etc/korvane/ko210/storage/alice"},
             [&] {
               expectError(m_client->call("deleteFingerByName", args("alice", "thumb")), "UNKOWN",
                           "deleteFingerByName");
             });
  EXPECT_EQ(records(), std::vector<std::string>{"00000000"});
  EXPECT_EQ(names("alice"), std::vector<std::string>{"thumb"}) << recentActivity();
  EXPECT_EQ(verifyCode("alice", "none print:1"), 0) << recentActivity();
  expectOk(m_client->call("deleteFingerByName", args("alice", "thumb")), "deleteFingerByName");
  EXPECT_TRUE(names("alice").empty());
  EXPECT_TRUE(records().empty());
}

// A user directory of the host store that cannot be opened, on the
// match-on-host road (see unopenableUserDirectory).
TEST_P(MatchOnHostEndToEnd, AUserDirectoryThatCannotBeOpenedIsAnErrorNeverNoFingers) {
  const std::string key = kotest::sm2PublicKeyHex(kSimDefaultSm2Private);
  unopenableUserDirectory({kotest::deviceConfigJson({kMohType}, key, key), kMohModule,
                           [](int who) { return "print:" + std::to_string(who) + "*48"; },
                           [](int who, int64_t) { return "none print:" + std::to_string(who); }},
                          [&](int64_t) { return kMohModule; });
}

// What may stand in a user's place, on the match-on-host road (see
// entriesInAUsersPlace): the templates no record can be read for are never
// swept.
TEST_P(MatchOnHostEndToEnd, EntriesInAUsersPlaceLendNobodyAFinger) { entriesInAUsersPlace(hostRoad(), true); }

// Record files that are no whole record, on the match-on-host road (see
// recordsThatAreNoWholeRecord).
TEST_P(MatchOnHostEndToEnd, RecordsThatAreNoWholeRecordNameNoFinger) { recordsThatAreNoWholeRecord(hostRoad()); }

INSTANTIATE_TEST_SUITE_P(Links, MatchOnHostEndToEnd, ::testing::Values(E2eLink::Usb),
                         [](const ::testing::TestParamInfo<E2eLink>&) { return std::string("Usb"); });

}  // namespace
