/*
 * Replaces the library's log and data-dump entry points so that each call appends one formatted
 * line to a process-wide list, guarded by a mutex, which tests read with CapturedLogLines and
 * empty with ClearCapturedLog.
 */
#include "CapturingLogSink.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "CommUtil_Log.h"
#include "CommUtil_RetCode.h"

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;

void keep(std::string line) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_lines.push_back(std::move(line));
}
}  // namespace

std::vector<std::string> CapturedLogLines() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_lines;
}

void ClearCapturedLog() {
  std::lock_guard<std::mutex> g(g_mutex);
  g_lines.clear();
}

extern "C" int CommUtil_LogPriority(uint32_t level) {
  // Levels 0 to 5 index the table, and any higher level gives 7; for example, level 3 returns 6.
  static const int kPriorities[] = {2, 3, 4, 6, 7, 7};
  return level < 6 ? kPriorities[level] : 7;
}

extern "C" uint32_t CommUtil_RecLog(const char*, uint32_t, const char* file, const char* function, uint32_t line,
                                    const char* format, ...) {
  if (format == nullptr) return COMMUTIL_OK;
  char text[8192];
  va_list args;
  va_start(args, format);
  // Text longer than 8191 characters is cut short, and vsnprintf still ends the buffer with a
  // terminator.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A null file or function becomes empty, giving lines such as "a.c:12:f: text".
  keep(std::string(file ? file : "") + ":" + std::to_string(line) + ":" + (function ? function : "") + ": " + text);
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_RecData(const char*, uint32_t, const char*, const char*, uint32_t, const char* title,
                                     const unsigned char* data, uint64_t length) {
  std::string line = std::string("DATA[ ") + (title ? title : "") + " ] length [ " + std::to_string(length) + " ]: ";
  static const char kDigits[] = "0123456789abcdef";
  // Each byte becomes two lower-case digits, high nibble first, so 0xA7 gives "a7". Null data
  // leaves only the header.
  for (uint64_t i = 0; data && i < length; ++i) {
    line.push_back(kDigits[data[i] >> 4]);
    line.push_back(kDigits[data[i] & 15]);
  }
  keep(std::move(line));
  return COMMUTIL_OK;
}
