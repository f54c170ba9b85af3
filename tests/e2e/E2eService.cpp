/*
 * Runs the service under the simulator in its own mount namespace and controls the simulator while
 * it runs. The constructor prepares a temporary directory and the /etc overlay in it. Device
 * configuration, preload setup and idle ports are set before start() or startWrapped(), both of
 * which go through launch(). Simulator settings live in sim.conf, which is rewritten whole with a
 * rising generation; reload() signals the simulator and polls the reloaded file until that
 * generation is echoed.
 */
#include "E2eService.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "SimModuleConfig.h"
#include "SimSm2.h"
#include "TestHex.h"

namespace kotest {

namespace {

constexpr const char* kConfigRelative = "korvane/ko210/com.korvane.ko210.devconf";

// A shell word that stands for `text` unchanged.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string simulatorUnavailable() {
  int status = 0;
  // The verdict rests on whether runCommand can run umockdev-wrapper with `true` within 10 s.
  if (!runCommand({"umockdev-wrapper", "true"}, {}, 10000, &status, nullptr, nullptr)) {
    return "umockdev-wrapper does not run";
  }
  return "";
}

std::string e2eUnavailable() {
  // The harness's reason takes precedence; the simulator is probed only when the harness is
  // usable.
  const std::string why = harnessUnavailable();
  return why.empty() ? simulatorUnavailable() : why;
}

bool runInMountNamespace(uint32_t pid, const std::string& script, uint64_t timeoutMs, std::string* output) {
  int status = -1;
  std::string out, err;
  const bool ran = runCommand({"nsenter", "--target", std::to_string(pid), "--mount", "--", "sh", "-c", script}, {},
                              timeoutMs, &status, &out, &err);
  if (output != nullptr) *output = out + err;
  // The output is stdout followed by stderr, not interleaved. Success needs a normal exit with
  // status 0, not just a command that started.
  return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string sm2PublicKeyHex(const char* privateHex) {
  auto key = SimFromHex(privateHex);
  if (!key) return "";
  auto pub = SimSm2::publicKey(*key);
  return pub ? lowerHex(*pub) : "";
}

std::vector<std::string> e2eModuleSettings(const std::vector<std::string>& extra) {
  char pid[32];
  // %04X gives four uppercase hex digits, so kE2eModulePid 0x0F09 becomes "usb.pid = 0F09", always
  // ahead of `extra`.
  snprintf(pid, sizeof(pid), "usb.pid = %04X", kE2eModulePid);
  std::vector<std::string> s = {pid};
  s.insert(s.end(), extra.begin(), extra.end());
  return s;
}

std::string deviceConfigJson(const std::vector<uint32_t>& types, const std::string& verifyKey,
                             const std::string& moduleKey) {
  std::string t = "{\"hw_type\": \"usb\", \"support_pids\": [513], \"usb_support_types\": [";
  for (size_t i = 0; i < types.size(); ++i) t += (i ? ", " : "") + std::to_string(types[i]);
  t += "], \"uart_baudrate\": 115200, \"uart_paths\": []";
  // An empty key leaves its field out entirely rather than writing an empty value.
  if (!verifyKey.empty()) t += ", \"device_verify_pubkey\": \"" + verifyKey + "\"";
  if (!moduleKey.empty()) t += ", \"module_pubkey\": \"" + moduleKey + "\"";
  return t + "}";
}

std::string serialDeviceConfigJson(const std::vector<std::string>& paths, uint32_t baudrate,
                                   const std::string& verifyKey, const std::string& moduleKey,
                                   const std::string& hwType) {
  std::string t = "{\"hw_type\": \"" + hwType + "\", \"support_pids\": [513], \"uart_baudrate\": " +
                  std::to_string(baudrate) + ", \"uart_paths\": [";
  // Each path is quoted as given, so {"/dev/ttyUSB0"} gives ["/dev/ttyUSB0"].
  for (size_t i = 0; i < paths.size(); ++i) t += std::string(i ? ", " : "") + "\"" + paths[i] + "\"";
  t += "]";
  if (!verifyKey.empty()) t += ", \"device_verify_pubkey\": \"" + verifyKey + "\"";
  if (!moduleKey.empty()) t += ", \"module_pubkey\": \"" + moduleKey + "\"";
  return t + "}";
}

E2eService::E2eService() {
  // m_etc stays empty if the directory or the root could not be prepared, and writeDeviceConfig
  // and launch then return false.
  if (!m_dir.path().empty() && m_root.prepare(m_dir.path())) m_etc = m_root.etcDir();
}

bool E2eService::writeDeviceConfig(const std::string& json) {
  if (m_etc.empty()) return false;
  std::string path = etcPath(kConfigRelative);
  // Removing a file that is already absent counts as success.
  if (json.empty()) return unlink(path.c_str()) == 0 || errno == ENOENT;
  std::ofstream out(path, std::ios::trunc);
  out << json;
  return static_cast<bool>(out);
}

bool E2eService::writeSimConfig(const std::string& script, const std::vector<std::string>& once) {
  // Written aside and renamed, so the simulator never reads half a file.
  std::string path = m_dir.path() + "/sim.conf";
  {
    std::ofstream out(path + ".new", std::ios::trunc);
    for (const std::string& line : m_settings) out << line << "\n";
    for (const std::string& line : once) out << line << "\n";
    // The generation rises on every write, even one that fails later, and it is what reload waits
    // to see echoed.
    out << "sim.generation = " << ++m_generation << "\n";
    if (!script.empty()) out << "touch.script = " << script << "\n";
    if (!out) return false;
  }
  // The stream closed at the end of the block above, so the rename moves a complete file.
  return rename((path + ".new").c_str(), path.c_str()) == 0;
}

bool E2eService::reload(const std::string& script, const std::vector<std::string>& once) {
  if (!m_sim.running() || !writeSimConfig(script, once)) return false;
  // After the third load, for example, the expected confirmation is "dev=0 generation=3\n".
  const std::string served = "dev=0 generation=" + std::to_string(m_generation) + "\n";
  // The signal follows the rename, so the simulator rereads a file that already carries the new
  // generation.
  m_sim.signal(SIGUSR1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReloadMs);
  for (;;) {
    const std::string confirmed = readFileText(reloadedPath());
    if (confirmed == served) return true;
    // A confirmation containing "refused", or a simulator that has ended, fails at once instead of
    // waiting out kReloadMs.
    if (confirmed.find("refused") != std::string::npos || !m_sim.running()) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string E2eService::stop(E2eClient& client) {
  std::string problems;
  auto r = client.call("stopService", nullptr);
  if (!r->ok) problems += "stopService: " + r->errorName + ": " + r->message + "\n";
  int status = -1;
  if (!waitExit(kStopMs, &status))
    problems += "the service did not end\n";
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    problems += "the service ended with wait status " + std::to_string(status) + "\n";
  // The service's output is attached only when something went wrong, so success yields an empty
  // string.
  return problems.empty() ? problems : problems + output();
}

bool E2eService::start(const PrivateSystemBus& bus, const std::string& fpsim, const std::string& service,
                       const std::vector<std::string>& simSettings, E2eLink link) {
  // The service path arrives as $0 of sh -c, and exec replaces the shell, so the service's exit
  // status is the shell's.
  return launch(bus, fpsim, service, simSettings, link, "exec \"$0\"", {});
}

bool E2eService::startWrapped(const PrivateSystemBus& bus, const std::string& fpsim, const std::string& service,
                              const std::vector<std::string>& simSettings, E2eLink link,
                              const std::vector<std::string>& wrapper) {
  unlink(restartPipe().c_str());
  // Any pipe left from an earlier run is removed first, because mkfifo fails on an existing path.
  if (mkfifo(restartPipe().c_str(), 0600) != 0) return false;
  // The second run waits for one byte on the pipe (allowRestart), at most
  // as long as the test could wait for it.
  const std::string run = "\"$@\" \"$0\"; timeout " + std::to_string(kRestartMs / 1000 + 30) + " head -c1 '" +
                          restartPipe() + "' >/dev/null && exec \"$0\"";
  return launch(bus, fpsim, service, simSettings, link, run, wrapper);
}

bool E2eService::allowRestart() {
  // The pipe has a reader once the first run has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestartMs);
  for (;;) {
    // Opening a FIFO for writing without blocking fails with ENXIO while no reader has it open,
    // which holds until the first run ends and head starts.
    int fd = open(restartPipe().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const bool written = write(fd, "g", 1) == 1;
      close(fd);
      return written;
    }
    if (errno != ENXIO || !m_sim.running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void E2eService::setServicePreload(const std::string& library, const std::vector<std::string>& environment) {
  // The library goes first, and ${LD_PRELOAD:+:$LD_PRELOAD} appends any earlier list after a colon
  // only when one was set. Each call replaces the previous setup.
  m_serviceSetup = "LD_PRELOAD=" + shellQuoted(library) + "${LD_PRELOAD:+:$LD_PRELOAD} && export LD_PRELOAD && ";
  for (const std::string& entry : environment) m_serviceSetup += "export " + shellQuoted(entry) + " && ";
}

bool E2eService::launch(const PrivateSystemBus& bus, const std::string& fpsim, const std::string& service,
                        const std::vector<std::string>& simSettings, E2eLink link, const std::string& run,
                        const std::vector<std::string>& runArgs) {
  // Refuses without an overlay or while a simulator still runs, so one object drives at most one
  // simulator at a time.
  if (m_etc.empty() || m_sim.running()) return false;
  m_settings = simSettings;
  if (!writeSimConfig("")) return false;
  std::string mount = m_root.mountCommands() + m_serviceSetup + run;
  std::vector<std::string> argv = {fpsim,          "--config",      m_dir.path() + "/sim.conf",
                                   "--history",    historyPath(),   "--exchanges",
                                   exchangesPath(), "--reloaded",   reloadedPath()};
  if (link == E2eLink::Serial) argv.insert(argv.end(), {"--serial", kE2eSerialPort});
  for (const std::string& port : m_idlePorts) argv.insert(argv.end(), {"--idle-port", port});
  // After "--" the simulator runs unshare, whose sh gets the mount script, then the service as $0
  // and runArgs as $1 onward.
  argv.insert(argv.end(), {"--", "unshare", "--mount", "--propagation", "private", "sh", "-c", mount, service});
  argv.insert(argv.end(), runArgs.begin(), runArgs.end());
  // The sanitizer runtime must accept the preload library that comes first.
  std::vector<std::string> env = {bus.envEntry(), "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  // Simulator and service share service.out for both stdout and stderr, and output() reads that
  // file.
  return m_sim.start(argv, env, m_dir.path() + "/service.out", m_dir.path() + "/service.out");
}

// The settings stay as they are; only the touch script changes.
bool E2eService::setTouches(const std::string& script) { return reload(script); }

bool E2eService::setSettings(const std::vector<std::string>& simSettings) {
  // The settings are stored before reloading, so later reloads, setTouches included, keep them.
  m_settings = simSettings;
  return reload("");
}

bool E2eService::loadOnce(const std::vector<std::string>& once) { return reload("", once); }

}  // namespace kotest
