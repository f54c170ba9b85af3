/*
 * Formats a printf-style message, or a title with a lowercase hex dump, into a heap buffer of
 * COMMUTIL_LOG_BUFFER_SIZE bytes. Each message goes out as a single syslog line prefixed with
 * file, line and function. emit opens syslog, logs and closes again under one mutex, so each line
 * carries its own tag.
 */
#include "CommUtil_Log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "CommUtil_RetCode.h"

namespace {

// openlog/syslog/closelog use process-wide state: one line at a time, so a
// line never goes out under another thread's tag.
std::mutex g_syslogLock;

void emit(const char* tag, uint32_t level, const char* file, const char* function, uint32_t line,
          const char* message) {
  std::lock_guard<std::mutex> guard(g_syslogLock);
  openlog(tag ? tag : COMMUTIL_LOG_DEFAULT_TAG, LOG_PID | LOG_CONS, LOG_SYSLOG);
  // The message goes in as an argument, not as a format, so any % it contains prints literally.
  syslog(CommUtil_LogPriority(level), "%s:%d:%s: %s", file ? file : "", static_cast<int>(line),
         function ? function : "", message);
  closelog();
}

}  // namespace

// Levels 0..3 map to critical, error, warning and info; any higher level is logged as debug.
extern "C" int CommUtil_LogPriority(uint32_t level) {
  switch (level) {
    case 0:
      return LOG_CRIT;
    case 1:
      return LOG_ERR;
    case 2:
      return LOG_WARNING;
    case 3:
      return LOG_INFO;
    default:
      return LOG_DEBUG;
  }
}

extern "C" uint32_t CommUtil_RecLog(const char* tag, uint32_t level, const char* file, const char* function,
                                    uint32_t line, const char* format, ...) {
  char* buffer = static_cast<char*>(std::malloc(COMMUTIL_LOG_BUFFER_SIZE));
  // Without a buffer nothing is logged and a memory error is returned.
  if (buffer == nullptr) return COMMUTIL_ERR_MEMORY;
  // A null format logs an empty message.
  buffer[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    // vsnprintf cuts an over-long message at the buffer's end.
    std::vsnprintf(buffer, COMMUTIL_LOG_BUFFER_SIZE, format, args);
    va_end(args);
  }
  emit(tag, level, file, function, line, buffer);
  std::free(buffer);
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_RecData(const char* tag, uint32_t level, const char* file, const char* function,
                                     uint32_t line, const char* title, const unsigned char* data,
                                     uint64_t length) {
  char* buffer = static_cast<char*>(std::malloc(COMMUTIL_LOG_BUFFER_SIZE));
  if (buffer == nullptr) return COMMUTIL_ERR_MEMORY;
  int header = std::snprintf(buffer, COMMUTIL_LOG_BUFFER_SIZE, "DATA[ %s ] length [ %zd ]: ", title ? title : "",
                             static_cast<ssize_t>(length));
  // snprintf returns the length it wanted, so a header longer than the buffer is clamped to the
  // last byte before the terminator.
  size_t used = header < 0 ? 0 : static_cast<size_t>(header);
  if (used >= COMMUTIL_LOG_BUFFER_SIZE) used = COMMUTIL_LOG_BUFFER_SIZE - 1;
  static const char kDigits[] = "0123456789abcdef";
  if (data != nullptr) {
    // Two digits a byte; stop at the last whole byte that fits before the terminator.
    for (uint64_t i = 0; i < length && used + 2 < COMMUTIL_LOG_BUFFER_SIZE; ++i) {
      buffer[used++] = kDigits[data[i] >> 4];
      buffer[used++] = kDigits[data[i] & 0x0F];
    }
  }
  // The terminator always fits, because the loop stops while used + 2 is still below the size.
  buffer[used] = '\0';
  emit(tag, level, file, function, line, buffer);
  std::free(buffer);
  return COMMUTIL_OK;
}
