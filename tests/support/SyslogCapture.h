// Every log line of the test process, as the library hands it to syslog.
// Defines syslog itself: include it in one source file of a test binary.
#ifndef KO_TESTS_SYSLOGCAPTURE_H
#define KO_TESTS_SYSLOGCAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace syslogcapture {

inline std::mutex& lock() {
  static std::mutex m;
  return m;
}
inline std::string& lines() {
  static std::string s;
  return s;
}
/* The lines logged at warning priority. */
inline std::string& warningLines() {
  static std::string s;
  return s;
}
/* Every line with its priority (LOG_ERR, LOG_DEBUG, ...). */
inline std::vector<std::pair<int, std::string>>& entries() {
  static std::vector<std::pair<int, std::string>> e;
  return e;
}
inline void clear() {
  std::lock_guard<std::mutex> guard(lock());
  lines().clear();
  warningLines().clear();
  entries().clear();
}
/* What was logged since the last clear(). */
inline std::string text() {
  std::lock_guard<std::mutex> guard(lock());
  return lines();
}
/* The lines logged at warning priority since the last clear() that hold
 * `fragment`. */
inline std::vector<std::string> warnings(const std::string& fragment) {
  std::lock_guard<std::mutex> guard(lock());
  std::vector<std::string> found;
  std::istringstream in(warningLines());
  for (std::string line; std::getline(in, line);)
    if (line.find(fragment) != std::string::npos) found.push_back(line);
  return found;
}

/* The priorities of the lines logged since the last clear() that hold
 * `fragment`, in their order. */
inline std::vector<int> priorities(const std::string& fragment) {
  std::lock_guard<std::mutex> guard(lock());
  std::vector<int> found;
  for (const auto& [priority, line] : entries())
    if (line.find(fragment) != std::string::npos) found.push_back(priority);
  return found;
}

}  // namespace syslogcapture

extern "C" void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[4096];
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(syslogcapture::lock());
  syslogcapture::lines() += line;
  syslogcapture::lines() += '\n';
  syslogcapture::entries().emplace_back(priority & 7, line);
  if ((priority & 7) == 4) {  // warning
    syslogcapture::warningLines() += line;
    syslogcapture::warningLines() += '\n';
  }
}

#endif
