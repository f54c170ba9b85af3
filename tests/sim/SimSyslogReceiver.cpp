/*
 * Drains a Unix datagram socket into an append-only log file on its own thread. start opens the
 * log, binds the socket and launches serve; stop, also run on any start failure, raises m_stop,
 * joins the thread, then closes both descriptors and unlinks the path.
 */
#include "SimSyslogReceiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The largest message a sender can hand over in one datagram is bounded by
// its socket buffer; this takes every message glibc's syslog() sends.
constexpr size_t kMaxMessage = 1 << 20;
// Also bounds how long stop() waits on the join.
constexpr int kStopCheckMs = 200;

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool SimSyslogReceiver::start(const std::string& socketPath, const std::string& logPath, std::string* error) {
  // The message is built before stop() can change errno.
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    stop();
    return false;
  };
  if (running()) return fail("already running");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return fail("socket path " + socketPath);
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

  m_log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (m_log < 0) return fail("open " + logPath);
  m_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_socket < 0) return fail("socket");
  if (bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail("bind " + socketPath);
  // Set only after bind succeeds, so stop() unlinks no path it did not create.
  m_socketPath = socketPath;
  // Anyone may log, as on a real system (the service may drop privileges).
  chmod(socketPath.c_str(), 0666);
  // A prior stop() left the flag set; uncleared, serve would return at once.
  m_stop = false;
  m_thread = std::thread([this] { serve(); });
  return true;
}

void SimSyslogReceiver::stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_socket >= 0) close(m_socket);
  if (m_log >= 0) close(m_log);
  if (!m_socketPath.empty()) unlink(m_socketPath.c_str());
  m_socket = m_log = -1;
  m_socketPath.clear();
}

void SimSyslogReceiver::serve() {
  // One spare byte keeps room for the added newline; longer datagrams are cut to kMaxMessage by
  // recv.
  std::vector<char> buffer(kMaxMessage + 1);
  while (!m_stop) {
    pollfd p{m_socket, POLLIN, 0};
    int ready = poll(&p, 1, kStopCheckMs);
    // Errors end the thread quietly; running() stays true until stop() joins it.
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    ssize_t n = recv(m_socket, buffer.data(), kMaxMessage, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;
    }
    // Trailing newlines and NULs go and one newline is added, so an empty datagram still gives an
    // empty line.
    size_t length = static_cast<size_t>(n);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\0')) --length;
    buffer[length++] = '\n';
    if (!writeAll(m_log, buffer.data(), length)) return;
  }
}
