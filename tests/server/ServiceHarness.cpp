/*
 * Runs a service binary against a private D-Bus system bus inside its own mount namespace, and
 * supplies the process and file helpers the tests need for that. TempDir gives a scratch directory
 * that is removed on destruction. ChildProcess forks and execs with redirected standard streams
 * and an optional descriptor 3, and runCommand combines the two to capture a short command's
 * output. PrivateSystemBus writes a bus config that includes one policy file, starts dbus-daemon,
 * reads its address from descriptor 3 and connects with GDBus; its query methods rely on start
 * having succeeded. ServiceRoot lays out overlay directories for /etc and /dev, and ServiceProcess
 * prefixes its mount commands to a shell script run under unshare.
 */
#include "ServiceHarness.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/prctl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CommUtil_Time.h"

extern char** environ;

namespace kotest {

namespace {

// Polling interval for waitExit and for reading the bus address; waitForName polls at twice this,
// every 20 ms.
constexpr uint64_t kPollStepMs = 10;

std::string tmpRoot() {
  const char* dir = getenv("TMPDIR");
  // An unset or empty TMPDIR both fall back to /tmp.
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

bool commandWorks(const std::vector<std::string>& argv) {
  // True only if the command ran within 10 s and exited normally with status 0; death by a signal
  // or a timeout counts as failure.
  int status = 0;
  return runCommand(argv, {}, 10000, &status, nullptr, nullptr) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Tries the PATH entries left to right and returns the first executable candidate, or an empty
// string when none matches.
std::string findInPath(const char* name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

// Returns a reason to skip, or an empty string when every check passes; checks run in order and
// the first failure wins.
std::string harnessUnavailable() {
  if (geteuid() != 0) return "needs root (the shipped policy lets only root own the name)";
  if (findInPath("dbus-daemon").empty()) return "dbus-daemon not installed";
  // The probe actually creates a mount namespace, so an environment that forbids it fails here
  // rather than in a test.
  if (!commandWorks({"unshare", "--mount", "--propagation", "private", "true"})) {
    return "cannot create a mount namespace";
  }
  return "";
}

// A missing or unreadable file gives an empty string, because nothing is inserted from an unopened
// stream.
std::string readFileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDir::TempDir() {
  std::string pattern = tmpRoot() + "/kotest.XXXXXX";
  // mkdtemp fills in the XXXXXX in place; on failure m_path stays empty, which callers detect
  // through path().empty().
  if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

TempDir::~TempDir() {
  if (m_path.empty()) return;
  std::error_code ignored;
  // Removal errors are swallowed through the error_code overload, so the destructor never throws.
  std::filesystem::remove_all(m_path, ignored);
}

std::string threadStates(pid_t pid) {
  std::string states;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  // If the task directory cannot be opened, error is set and the loop runs zero times, which
  // yields the "no thread" message.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const std::string dir = task.path().string();
    auto first = [&](const char* file) {
      std::string text = readFileText(dir + "/" + file);
      return text.substr(0, text.find('\n'));
    };
    // The state is the field after the parenthesised name.
    std::string stat = first("stat");
    // rfind is used because the name may itself contain ')'; for "123 (a)b) S 1", close is 8 and
    // the state read at index 10 is 'S'.
    size_t close = stat.rfind(')');
    std::string state = close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
    states += task.path().filename().string() + " " + first("comm") + " " + state + " wchan=" + first("wchan") +
              " syscall=" + first("syscall") + "\n";
  }
  return states.empty() ? "no thread of " + std::to_string(pid) + " is left\n" : states;
}

ChildProcess::~ChildProcess() {
  // A child still tracked is killed and reaped so no zombie remains; after a successful waitExit,
  // m_pid is -1 and nothing is done.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         const std::string& stdoutFile, const std::string& stderrFile, int fd3) {
  // Refuses an empty argv and a second start while a child is still tracked.
  if (argv.empty() || m_pid > 0) return false;
  // Everything the child needs is prepared before fork: between fork and exec
  // only async-signal-safe calls are made.
  std::string program = argv[0].find('/') == std::string::npos ? findInPath(argv[0].c_str()) : argv[0];
  if (program.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // extraEnv replaces variables of the same name.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // The name keeps its '=', so "PATH=" does not match "PATHX=…". An entry without '=' gives npos
    // + 1 = 0, an empty name that matches any extraEnv entry, so such an entry is dropped whenever
    // extraEnv is non-empty.
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extraEnv) replaced = replaced || x.compare(0, name.size(), name) == 0;
    if (!replaced) envStrings.push_back(entry);
  }
  for (const std::string& e : extraEnv) envStrings.push_back(e);
  std::vector<char*> env;
  for (const std::string& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  int out = open(stdoutFile.empty() ? "/dev/null" : stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 0600);
  // When both streams name the same file, a duplicated descriptor shares one file offset, so
  // stdout and stderr interleave instead of overwriting each other.
  int err = stderrFile == stdoutFile && !stdoutFile.empty()
                ? fcntl(out, F_DUPFD_CLOEXEC, 0)
                : open(stderrFile.empty() ? "/dev/null" : stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                       0600);
  // Standard input comes from /dev/null so the child never reads the test's terminal.
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) {
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (in >= 0) close(in);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Every descriptor here carries O_CLOEXEC. When the caller's descriptor already is 3, dup2
    // would not clear the flag, so it is cleared directly; otherwise dup2 gives a copy on 3
    // without the flag.
    if (fd3 == 3) {
      if (fcntl(3, F_SETFD, 0) < 0) _exit(127);
    } else if (fd3 >= 0 && dup2(fd3, 3) < 0) {
      _exit(127);
    }
    // The dup2 copies lose close-on-exec, while the originals close at exec.
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    // A child never outlives the test that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execve(program.c_str(), args.data(), env.data());
    // 127 reports a failed exec, as a shell does for a command it cannot run.
    _exit(127);
  }
  // The parent closes its copies whether or not fork succeeded.
  close(out);
  close(err);
  close(in);
  if (pid < 0) return false;
  m_pid = pid;
  return true;
}

// Polls with WNOHANG rather than blocking so the timeout can be honoured; on timeout it returns
// false and leaves the child tracked, so the destructor will later kill it.
bool ChildProcess::waitExit(uint64_t timeoutMs, int* status) {
  if (m_pid <= 0) return false;
  Deadline deadline(timeoutMs);
  for (;;) {
    int s = 0;
    pid_t r = waitpid(m_pid, &s, WNOHANG);
    if (r == m_pid) {
      // Marking the child as reaped stops the destructor and signal from targeting a pid that may
      // have been reused.
      m_pid = -1;
      if (status != nullptr) *status = s;
      return true;
    }
    // waitpid returns 0 while the child runs; any error other than EINTR, such as ECHILD, ends the
    // wait.
    if (r < 0 && errno != EINTR) return false;
    if (deadline.expired()) return false;
    usleep(kPollStepMs * 1000);
  }
}

void ChildProcess::signal(int sig) {
  if (m_pid > 0) kill(m_pid, sig);
}

bool runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                uint64_t timeoutMs, int* status, std::string* out, std::string* err) {
  // child is declared after dir, so on return the child is killed and reaped before its output
  // directory is removed.
  TempDir dir;
  if (dir.path().empty()) return false;
  ChildProcess child;
  if (!child.start(argv, extraEnv, dir.path() + "/out", dir.path() + "/err")) return false;
  bool ended = child.waitExit(timeoutMs, status);
  // Output is read back even after a timeout, so callers see whatever the command wrote.
  if (out != nullptr) *out = readFileText(dir.path() + "/out");
  if (err != nullptr) *err = readFileText(dir.path() + "/err");
  return ended;
}

PrivateSystemBus::~PrivateSystemBus() {
  if (m_connection != nullptr) {
    // The connection is closed before the reference is dropped; the daemon itself is stopped by
    // its ChildProcess member after this body runs.
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
  }
}

bool PrivateSystemBus::start(const std::string& policyFile, std::string* error) {
  if (m_dir.path().empty()) {
    *error = "no temporary directory";
    return false;
  }
  std::string policyDir = m_dir.path() + "/policy";
  mkdir(policyDir.c_str(), 0700);
  {
    // The policy is copied under its base name; with no '/', npos + 1 = 0 keeps the whole name.
    std::ofstream policy(policyDir + "/" + policyFile.substr(policyFile.rfind('/') + 1));
    policy << readFileText(policyFile);
  }
  // A machine's system bus: deny by default, the services' own policies
  // included. The socket lies in /tmp so that every user can reach it.
  std::ofstream conf(m_dir.path() + "/bus.conf");
  conf << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>)" << policyDir
       << R"(</includedir>
</busconfig>
)";
  // Closing flushes the config before dbus-daemon reads it.
  conf.close();

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  bool started = m_daemon.start({"dbus-daemon", "--config-file=" + m_dir.path() + "/bus.conf", "--nofork",
                                 "--print-address=3"},
                                {}, "", m_dir.path() + "/daemon.err", pipeFds[1]);
  // The parent's write end is closed so that read returns 0 if the daemon exits without printing
  // an address.
  close(pipeFds[1]);
  if (!started) {
    close(pipeFds[0]);
    *error = "dbus-daemon did not start";
    return false;
  }
  // The address arrives as one line on descriptor 3.
  Deadline deadline(10000);
  std::string line;
  // Non-blocking reads let the deadline be checked between attempts; an empty pipe sleeps one poll
  // step.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  while (line.find('\n') == std::string::npos && !deadline.expired()) {
    char buffer[256];
    ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
    if (n > 0) {
      line.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else {
      usleep(kPollStepMs * 1000);
    }
  }
  close(pipeFds[0]);
  if (line.find('\n') == std::string::npos) {
    *error = "no bus address: " + readFileText(m_dir.path() + "/daemon.err");
    return false;
  }
  m_address = line.substr(0, line.find('\n'));

  GError* gerror = nullptr;
  // The flags make the client authenticate and register with the bus, so the connection can call
  // bus methods such as NameHasOwner.
  m_connection = g_dbus_connection_new_for_address_sync(
      m_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &gerror);
  if (m_connection == nullptr) {
    *error = std::string("cannot connect: ") + (gerror != nullptr ? gerror->message : "");
    g_clear_error(&gerror);
    return false;
  }
  return true;
}

bool PrivateSystemBus::nameHasOwner(const char* name) {
  GVariant* reply =
      g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // A failed call, for example after the 5 s timeout, reads as "not owned".
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool PrivateSystemBus::waitForName(const char* name, uint64_t timeoutMs) {
  Deadline deadline(timeoutMs);
  // The name is checked before the deadline, so a name that is already owned returns true even
  // with a zero timeout.
  while (!nameHasOwner(name)) {
    if (deadline.expired()) return false;
    usleep(2 * kPollStepMs * 1000);
  }
  return true;
}

uint32_t PrivateSystemBus::ownerPid(const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  // 0 stands for failure, for example when the name has no owner.
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}

bool ServiceRoot::prepare(const std::string& dir, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  if (dir.empty()) return fail("no directory");
  m_dir = dir;
  const std::string etc = dir + "/etc";
  // Parents come before children in this list; mkdir fails with EEXIST on an existing path, so dir
  // must not already contain these entries.
  for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{{etc, 0755},
                                                                               {etc + "/korvane", 0755},
                                                                               {etc + "/korvane/ko210", 0700},
                                                                               {dir + "/work", 0700},
                                                                               {dir + "/dev", 0755},
                                                                               {dir + "/dev/upper", 0755},
                                                                               {dir + "/dev/work", 0700},
                                                                               {dir + "/dev/merged", 0755}}) {
    if (mkdir(path.c_str(), mode) != 0) return fail("mkdir " + path + ": " + std::strerror(errno));
  }
  // The place the socket is bound onto inside the overlay.
  int placeholder = open((dir + "/dev/upper/log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (placeholder < 0) return fail("cannot make the /dev/log mount point");
  close(placeholder);
  std::string why;
  // m_etc is set only after every step has succeeded.
  if (!m_syslog.start(dir + "/log.sock", logPath(), &why)) return fail(why);
  m_etc = etc;
  return true;
}

std::string ServiceRoot::mountCommands() const {
  const std::string dev = m_dir + "/dev";
  // A socket reached through an overlay is not the bound one, so the real
  // socket is bound onto the overlay's placeholder. The submounts of /dev
  // (pts, shm, ...) are bound into the overlay before it covers /dev.
  return "mount -t overlay overlay -o lowerdir=/etc,upperdir=" + m_etc + ",workdir=" + m_dir + "/work /etc && " +
         "mount -t overlay overlay -o lowerdir=/dev,upperdir=" + dev + "/upper,workdir=" + dev + "/work " + dev +
         "/merged && for m in $(awk '$5 ~ \"^/dev/[^/]+$\" {print $5}' /proc/self/mountinfo | sort -u); do " +
         "mount --rbind \"$m\" \"" + dev + "/merged${m#/dev}\" || exit 1; done && mount --bind " + m_dir +
         "/log.sock " + dev + "/merged/log && mount --rbind " + dev + "/merged /dev && ";
}

bool ServiceProcess::start(const PrivateSystemBus& bus, const std::string& binary, const std::string& traceFile) {
  // prepare is given no error pointer, so the failure reason is dropped.
  if (m_dir.path().empty() || !m_root.prepare(m_dir.path())) return false;
  m_etc = m_root.etcDir();
  // With sh -c, the first argument after the script becomes $0 (the binary) and the next becomes
  // $1 (the trace file).
  std::string run = "exec \"$0\"";
  std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c", "", binary};
  std::vector<std::string> env = {bus.envEntry()};
  if (!traceFile.empty() && !findInPath("strace").empty()) {
    run = "exec strace -f -qq -e trace=%file -o \"$1\" \"$0\"";
    argv.push_back(traceFile);
    // The leak checker of a sanitizer build cannot run under ptrace.
    const char* asan = getenv("ASAN_OPTIONS");
    // Existing options are kept and detect_leaks is appended last, so it takes precedence.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
  }
  // Slot 6 is the empty script placeholder in argv, filled once the mount commands are known.
  argv[6] = m_root.mountCommands() + run;
  // Both streams go to service.out through one shared descriptor.
  return m_process.start(argv, env, m_dir.path() + "/service.out", m_dir.path() + "/service.out");
}

}  // namespace kotest
