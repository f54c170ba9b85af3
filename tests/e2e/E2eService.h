/*
 * The service binary, unchanged, with a simulated fingerprint module on an
 * emulated USB bus or behind an emulated serial port, in a private mount
 * namespace whose /etc is an overlay and whose /dev/log is a log daemon's
 * socket (ServiceRoot).
 *
 * The process tree is: ko_fpsim (the simulator, under umockdev-wrapper) ->
 * unshare (private mount namespace) -> sh (mounts the overlay) -> the
 * service. The service's libusb and its serial-port discovery see the
 * simulated module and nothing else; files put under etcDir() appear under
 * /etc for it, and what it writes there lands in etcDir().
 *
 * The simulator's settings are "key = value" lines (tests/sim/README.md);
 * setTouches() rewrites the touch script and setSettings() the settings, and
 * both return once the simulator confirms that its module serves them (each
 * load carries a new generation that ko_fpsim echoes, --reloaded), so that
 * the next request meets the new behaviour, never the old one.
 * Every wait has a deadline; the processes are killed by their pids when the
 * object goes away.
 */
#ifndef E2E_SERVICE_H
#define E2E_SERVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "E2eClient.h"
#include "ServiceHarness.h"

namespace kotest {

/* Empty when ko_fpsim and umockdev-wrapper can run here, else the reason. */
std::string simulatorUnavailable();
/* Empty when an end-to-end test can run here (the service harness and the
 * simulator), else the reason to skip it. */
std::string e2eUnavailable();

/* 128 lowercase hex digits: the public key X||Y of an SM2 private key given
 * in hex (the simulated module signs with kSimDefaultSm2Private unless told
 * otherwise). */
std::string sm2PublicKeyHex(const char* privateHex);

/* The simulated USB module of the end-to-end tests: its product id, which
 * the service serves as device type kE2eModuleType, and its settings (that
 * product id, then `extra`). */
constexpr uint16_t kE2eModulePid = 0x0F09;
constexpr uint32_t kE2eModuleType = 56;
std::vector<std::string> e2eModuleSettings(const std::vector<std::string>& extra = {});

/* The device configuration of a usb service for the simulated module:
 * `types` are the accepted device types, the keys are 128 hex digits (empty:
 * left out). */
std::string deviceConfigJson(const std::vector<uint32_t>& types, const std::string& verifyKey,
                             const std::string& moduleKey);
/* The device configuration of a service for one serial module on one of
 * `paths` at `baudrate`: match-on-card ("uart_moc", device type 20) unless
 * `hwType` names another kind ("uart_moh": device type 52). */
std::string serialDeviceConfigJson(const std::vector<std::string>& paths, uint32_t baudrate,
                                   const std::string& verifyKey, const std::string& moduleKey,
                                   const std::string& hwType = "uart_moc");

/* Runs `script` (sh -c) in the mount namespace of the process `pid`, where
 * /etc is that service's own, for at most `timeoutMs`: true when it ended
 * with status 0. Its output and errors go to *output when given. */
bool runInMountNamespace(uint32_t pid, const std::string& script, uint64_t timeoutMs, std::string* output = nullptr);

/* Where the simulated module sits. */
enum class E2eLink { Usb, Serial };
/* The emulated tty of the serial module: /dev/<kE2eSerialPort>. */
constexpr const char* kE2eSerialPort = "ttyUSB0";

class E2eService {
 public:
  E2eService();
  ~E2eService() = default;
  E2eService(const E2eService&) = delete;
  E2eService& operator=(const E2eService&) = delete;

  /* The overlay's upper directory: "<etcDir>/korvane/ko210/..." is
   * "/etc/korvane/ko210/..." for the service. */
  const std::string& etcDir() const { return m_etc; }
  /* Writes the service's configuration file (or removes it for an empty
   * text). Before start() or between calls: it is read on first use. */
  bool writeDeviceConfig(const std::string& json);

  /* Adds the serial port /dev/<name> with nothing attached, as the /dev/ttyS0
   * of most machines, to the simulator of the next start() (and of every
   * later one). */
  void addIdleSerialPort(const std::string& name) { m_idlePorts.push_back(name); }

  /* Starts the simulator with `simSettings` ("key = value" lines, before any
   * touch script) and the service under it, on `bus`; the module is on
   * `link` (on the serial link behind /dev/<kE2eSerialPort>). */
  bool start(const PrivateSystemBus& bus, const std::string& fpsim, const std::string& service,
             const std::vector<std::string>& simSettings, E2eLink link = E2eLink::Usb);

  /* As start(), but the service's first run is made under `wrapper` (a
   * command that runs the program given as its last argument, such as
   * strace injecting a fault that kills it). When that run has ended, the
   * service is started again, plainly, in the same namespace and with the
   * same module (its fingers stay), once allowRestart() is called. */
  bool startWrapped(const PrivateSystemBus& bus, const std::string& fpsim, const std::string& service,
                    const std::vector<std::string>& simSettings, E2eLink link,
                    const std::vector<std::string>& wrapper);
  /* Before start(): the service's own process (not the simulator, unshare
   * or sh) gets `library` first in LD_PRELOAD, ahead of umockdev's preload
   * library (which calls the C library directly, so that a library after it
   * would never see the calls), and the "NAME=value" entries of
   * `environment`. */
  void setServicePreload(const std::string& library, const std::vector<std::string>& environment);

  /* Lets the second run of startWrapped() begin: false when no run waits
   * for it within kRestartMs. */
  bool allowRestart();
  static constexpr uint64_t kRestartMs = 30000;

  /* Replaces the module's pending touches by `script` (slots stay) and
   * waits until the module serves it; false when it does not within the
   * deadline (or refuses the script). */
  bool setTouches(const std::string& script);
  /* Replaces the simulator's settings (those start() was given) and waits
   * in the same way; the pending touches are dropped. */
  bool setSettings(const std::vector<std::string>& simSettings);
  /* Loads the settings with `once` added for this load only (a setting
   * applied at a reload, such as finger.refill) and waits in the same way;
   * the pending touches are dropped. */
  bool loadOnce(const std::vector<std::string>& once);
  /* How long setTouches() and setSettings() wait for the confirmation. */
  static constexpr uint64_t kReloadMs = 20000;

  /* Waits for the service (and so the simulator) to end; the status is the
   * service's exit status as the simulator passes it on. */
  bool waitExit(uint64_t timeoutMs, int* status) { return m_sim.waitExit(timeoutMs, status); }
  bool running() const { return m_sim.running(); }
  /* Calls stopService through `client` and waits up to kStopMs for the
   * service to end: empty when it answered and exited with status 0, else
   * what went wrong, with the service's output. */
  std::string stop(E2eClient& client);
  static constexpr uint64_t kStopMs = kServiceEndMs;
  /* Process id of the simulator (the service's parent chain). */
  pid_t simulatorPid() const { return m_sim.pid(); }

  /* Output of the simulator and of the service. */
  std::string output() const { return readFileText(m_dir.path() + "/service.out"); }
  /* What the service sent to syslog, one line per message. */
  std::string log() const { return m_root.log(); }
  /* One line per request the module received (see ko_fpsim). */
  std::string history() const { return readFileText(historyPath()); }
  std::string historyPath() const { return m_dir.path() + "/history"; }
  /* One line per exchange with a USB module: "dev=N start_us=T0 end_us=T1"
   * (see ko_fpsim). */
  std::string exchanges() const { return readFileText(exchangesPath()); }
  std::string exchangesPath() const { return m_dir.path() + "/exchanges"; }
  /* The simulator's confirmation of the settings its module serves. */
  std::string reloadedPath() const { return m_dir.path() + "/reloaded"; }
  /* Path of a file under /etc as the service sees it, in the overlay. */
  std::string etcPath(const std::string& relative) const { return m_etc + "/" + relative; }

 private:
  /* Writes the settings, `once`, a new generation and `script`. */
  bool writeSimConfig(const std::string& script, const std::vector<std::string>& once = {});
  /* Loads the simulator's settings anew with `script` (and `once`) and
   * waits for its confirmation. */
  bool reload(const std::string& script, const std::vector<std::string>& once = {});
  /* Starts the simulator and, under it, `run` (shell commands run after the
   * mounts, with the service as $0 and `runArgs` as $1...). */
  bool launch(const PrivateSystemBus& bus, const std::string& fpsim, const std::string& service,
              const std::vector<std::string>& simSettings, E2eLink link, const std::string& run,
              const std::vector<std::string>& runArgs);
  /* The pipe on which the second run of startWrapped() waits. */
  std::string restartPipe() const { return m_dir.path() + "/restart"; }

  /* Shell commands run right before the service starts (setServicePreload). */
  std::string m_serviceSetup;
  TempDir m_dir;
  ServiceRoot m_root;
  std::string m_etc;
  std::vector<std::string> m_settings;
  std::vector<std::string> m_idlePorts;
  uint64_t m_generation = 0;
  ChildProcess m_sim;
};

}  // namespace kotest

#endif
