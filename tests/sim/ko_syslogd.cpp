/*
 * ko_syslogd: a log daemon's socket for a demo or a script.
 *
 *   ko_syslogd SOCKET LOGFILE
 *
 * Binds the datagram socket SOCKET and appends every message sent to it to
 * LOGFILE, one line each, until SIGTERM or SIGINT; then removes SOCKET. A
 * mount namespace that binds SOCKET onto /dev/log gives its programs a
 * syslog as a real system's log daemon would.
 */
#include <csignal>
#include <cstdio>
#include <string>

#include "SimSyslogReceiver.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ko_syslogd SOCKET LOGFILE\n");
    return 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before the receiver's thread starts, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  SimSyslogReceiver receiver;
  std::string error;
  if (!receiver.start(argv[1], argv[2], &error)) {
    std::fprintf(stderr, "ko_syslogd: %s\n", error.c_str());
    return 1;
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  receiver.stop();
  return 0;
}
