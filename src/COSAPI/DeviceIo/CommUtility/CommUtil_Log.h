/*
 * Logging to syslog.
 *
 * Every line of the system goes through CommUtil_RecLog: one syslog line
 * "file:line:function: message" under the caller's identity tag ("korvane"
 * when the tag is null). Levels 0..5 map to the priorities CRIT, ERR,
 * WARNING, INFO, DEBUG, DEBUG; any other level logs at DEBUG.
 *
 * A message longer than the 1 MiB message buffer is cut at the buffer's end.
 * Lines are serialised within the process, so a line always carries the tag
 * its caller gave.
 */
#ifndef COMMUTIL_LOG_H
#define COMMUTIL_LOG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the message buffer, terminator included. */
#define COMMUTIL_LOG_BUFFER_SIZE (1024u * 1024u)
#define COMMUTIL_LOG_DEFAULT_TAG "korvane"

/* Priority that a level maps to. */
int CommUtil_LogPriority(uint32_t level);

uint32_t CommUtil_RecLog(const char* tag, uint32_t level, const char* file, const char* function,
                         uint32_t line, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

/* Logs "DATA[ title ] length [ n ]: " followed by the data as lowercase hex.
 * A dump that does not fit the buffer is cut at a whole byte. */
uint32_t CommUtil_RecData(const char* tag, uint32_t level, const char* file, const char* function,
                          uint32_t line, const char* title, const unsigned char* data, uint64_t length);

#ifdef __cplusplus
}
#endif

/* Convenience forms that fill in the caller's position. */
#define COMMUTIL_LOG(tag, level, ...) \
  CommUtil_RecLog((tag), (level), __FILE__, __func__, (uint32_t)__LINE__, __VA_ARGS__)
#define COMMUTIL_LOG_DATA(tag, level, title, data, length) \
  CommUtil_RecData((tag), (level), __FILE__, __func__, (uint32_t)__LINE__, (title), (data), (length))

#endif
