/*
 * Runs the real service binary against a private system bus.
 *
 * PrivateSystemBus starts a dbus-daemon with a deny-by-default system policy
 * that includes the shipped policy of the service, as a machine's system bus
 * does. ServiceProcess starts the binary, unchanged, in a private mount
 * namespace whose /etc is an overlay: files placed under etcDir() appear under
 * /etc for the service, and whatever it writes there lands in etcDir() too.
 *
 * Every wait has a deadline; every process a test starts is killed by its pid
 * when the object goes away. Both need root (the shipped policy lets only root
 * own the name; the namespace needs CAP_SYS_ADMIN): harnessUnavailable() says
 * why a test must be skipped.
 */
#ifndef SERVICEHARNESS_H
#define SERVICEHARNESS_H

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SimSyslogReceiver.h"

namespace kotest {

/* Empty when the harness can run here, else the reason to skip. */
std::string harnessUnavailable();

/* How long a test waits for a service it stopped to end. The process's end
 * unmounts its namespace's overlays, and each unmount waits for a grace
 * period of the kernel's read-copy-update, which waits for every CPU: on a
 * loaded virtual machine one CPU held in the kernel (its memory being
 * grown, say) has kept that wait, and so the service's end, for more than
 * 20 s. The service itself ends within a second. */
constexpr uint64_t kServiceEndMs = 90000;

/* A directory removed with its contents when the object goes away. */
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

/* What every thread of a running process waits in, one line each (name,
 * state, kernel wait channel, system call): what a process that does not
 * end shows of itself before it is killed. */
std::string threadStates(pid_t pid);

/* A child process, killed (SIGKILL) and reaped at destruction if still running. */
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /* Starts argv[0] (searched in PATH) with the environment of this process
   * plus `extraEnv` ("NAME=value"). Standard output and error go to the given
   * files (empty: /dev/null). `fd3` >= 0 becomes the child's descriptor 3. */
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
             const std::string& stdoutFile, const std::string& stderrFile, int fd3 = -1);
  /* Waits up to timeoutMs for the child to end; true with its wait status. */
  bool waitExit(uint64_t timeoutMs, int* status);
  /* Sends a signal if the child runs. */
  void signal(int sig);
  pid_t pid() const { return m_pid; }
  bool running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

/* Runs a command to its end (killed at the deadline); returns false on time-out. */
bool runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                uint64_t timeoutMs, int* status, std::string* out, std::string* err);

std::string readFileText(const std::string& path);

/* The machine as the service sees it from its private mount namespace, kept
 * under one directory:
 * - /etc is an overlay on the machine's /etc whose upper directory is
 *   etcDir() (it holds korvane/ko210/): files put there appear under /etc,
 *   and what the service writes there lands there;
 * - /dev is an overlay on the machine's /dev (its submounts bound again)
 *   whose "log" is the socket of a SimSyslogReceiver: every syslog line of
 *   the service is appended to logPath(), as a system's log daemon would
 *   keep it, and none goes to the console.
 * The machine's own /etc and /dev are not changed. */
class ServiceRoot {
 public:
  /* Makes the directories under `dir` and starts the log receiver. */
  bool prepare(const std::string& dir, std::string* error = nullptr);
  const std::string& etcDir() const { return m_etc; }
  std::string logPath() const { return m_dir + "/syslog"; }
  std::string log() const { return readFileText(logPath()); }
  /* Shell commands that mount both overlays, to run in the fresh namespace
   * (as root) before the service is started; they end in "&& ". */
  std::string mountCommands() const;

 private:
  std::string m_dir;
  std::string m_etc;
  SimSyslogReceiver m_syslog;
};

class PrivateSystemBus {
 public:
  PrivateSystemBus() = default;
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  /* Starts the daemon with `policyFile` in its included policy directory and
   * connects this process to it. */
  bool start(const std::string& policyFile, std::string* error);
  const std::string& address() const { return m_address; }
  /* "DBUS_SYSTEM_BUS_ADDRESS=..." for children. */
  std::string envEntry() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + m_address; }
  /* This process's connection to the bus (as root). */
  GDBusConnection* connection() const { return m_connection; }

  /* Waits until `name` has an owner (true) or the deadline passes. */
  bool waitForName(const char* name, uint64_t timeoutMs);
  bool nameHasOwner(const char* name);
  /* Process id of the owner of `name`, 0 when none. */
  uint32_t ownerPid(const char* name);

 private:
  TempDir m_dir;
  ChildProcess m_daemon;
  std::string m_address;
  GDBusConnection* m_connection = nullptr;
};

class ServiceProcess {
 public:
  ServiceProcess() = default;
  ~ServiceProcess() = default;
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  /* Directory that overlays /etc for the service (already holds
   * korvane/ko210/). */
  const std::string& etcDir() const { return m_etc; }
  /* Starts `binary` on `bus`. With `traceFile` set and strace present, the
   * service runs under strace, which writes the file calls to that file. */
  bool start(const PrivateSystemBus& bus, const std::string& binary, const std::string& traceFile = "");
  bool waitExit(uint64_t timeoutMs, int* status) { return m_process.waitExit(timeoutMs, status); }
  void signal(int sig) { m_process.signal(sig); }
  pid_t pid() const { return m_process.pid(); }
  std::string output() const { return readFileText(m_dir.path() + "/service.out"); }
  /* What the service sent to syslog. */
  std::string log() const { return m_root.log(); }

 private:
  TempDir m_dir;
  ServiceRoot m_root;
  std::string m_etc;
  ChildProcess m_process;
};

}  // namespace kotest

#endif
