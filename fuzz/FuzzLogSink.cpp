/*
 * The harnesses' log sink, linked in place of the library's syslog logger.
 *
 * The library logs on every refusal, and its logger takes a 1 MiB buffer per
 * line; under the sanitizers that cost dominates a harness that refuses most
 * inputs. This sink keeps what matters for finding faults: every line is
 * still formatted with its arguments (a bad format argument is still read
 * under the sanitizers) and every byte a data dump names is still read, up to
 * the amount the library's logger would print; the text is then dropped.
 */
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "CommUtil_Log.h"
#include "CommUtil_RetCode.h"

extern "C" int CommUtil_LogPriority(uint32_t level) {
  static const int kPriorities[] = {2, 3, 4, 6, 7, 7};  // CRIT ERR WARNING INFO DEBUG DEBUG
  return level < 6 ? kPriorities[level] : 7;
}

extern "C" uint32_t CommUtil_RecLog(const char*, uint32_t, const char*, const char*, uint32_t, const char* format,
                                    ...) {
  if (format == nullptr) return COMMUTIL_OK;
  char line[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_RecData(const char*, uint32_t, const char*, const char*, uint32_t, const char* title,
                                     const unsigned char* data, uint64_t length) {
  char line[256];
  std::snprintf(line, sizeof line, "DATA[ %s ] length [ %llu ]", title ? title : "",
                static_cast<unsigned long long>(length));
  // The library's logger dumps two hex digits a byte into its 1 MiB buffer.
  const uint64_t shown = length < COMMUTIL_LOG_BUFFER_SIZE / 2 ? length : COMMUTIL_LOG_BUFFER_SIZE / 2;
  volatile unsigned sum = 0;
  for (uint64_t i = 0; data != nullptr && i < shown; ++i) sum = sum + data[i];
  return COMMUTIL_OK;
}
