/*
 * A log daemon's socket for the processes under test: a datagram socket
 * bound at a path (the mount namespace of the service puts it at /dev/log)
 * whose messages are appended to a file, one line each, as they arrive.
 *
 * Without such a socket every syslog() call of a program that opens the log
 * with LOG_CONS writes to the console instead, which is slow enough to
 * dominate what a test or a benchmark sees. A message is written as it was
 * received ("<PRI>timestamp tag[pid]: text"); a trailing newline or NUL is
 * dropped. The receiving thread waits at most 200 ms between two checks of
 * the stop request.
 */
#ifndef KO_SIM_SYSLOG_RECEIVER_H
#define KO_SIM_SYSLOG_RECEIVER_H

#include <atomic>
#include <string>
#include <thread>

class SimSyslogReceiver {
 public:
  SimSyslogReceiver() = default;
  ~SimSyslogReceiver() { stop(); }
  SimSyslogReceiver(const SimSyslogReceiver&) = delete;
  SimSyslogReceiver& operator=(const SimSyslogReceiver&) = delete;

  /* Binds `socketPath` (which must not exist) and appends every message to
   * `logPath` (created when missing). False with a reason on failure. */
  bool start(const std::string& socketPath, const std::string& logPath, std::string* error);
  /* Ends the thread, closes the socket and removes its path. */
  void stop();
  bool running() const { return m_thread.joinable(); }

 private:
  void serve();

  int m_socket = -1;
  int m_log = -1;
  std::string m_socketPath;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

#endif
