/*
 * Formats a printf-style message and either hands the finished line to the installed hook or
 * prints it to the chosen stream, or to standard output when no stream is set. Calls below
 * g_log_level are dropped first. The stream, the hook and its context are file-level state that
 * the setters change and every call reads. set_debug_level reports itself through output_log
 * before it changes the level, so the old level decides whether that report appears.
 */
#include "g3_sys/plat_log_linux.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The tag of the runtime's own messages; it is never printed.
constexpr const char* kRuntimeTag = "G3SYS";

FILE* g_stream = nullptr;
OutputLogHook g_hook = nullptr;
void* g_hook_context = nullptr;

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

uint32_t g_log_level = 4;

void output_log(uint32_t level, const char* tag, const char* file, const char* function,
                int32_t line, const char* format, ...) {
  if (format == nullptr) return;
  // Levels compare as plain numbers: with the starting level 4, levels 4 and above print and 0 to
  // 3 are dropped.
  if (level < g_log_level) return;

  char message[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf truncates a message longer than 1023 characters instead of overrunning the buffer.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);

  const char* prefix = level == 6 ? "ERROR !! " : "";
  if (g_hook != nullptr) {
    char text[1024 + 512];
    std::snprintf(text, sizeof text, "%s[%s] [%s:%d] %s \n", prefix, or_empty(file),
                  or_empty(function), line, message);
    g_hook(level, or_empty(tag), text, g_hook_context);
    return;
  }
  std::fprintf(g_stream != nullptr ? g_stream : stdout, "%s[%s] [%s:%d] %s \n", prefix,
               or_empty(file), or_empty(function), line, message);
}

void set_debug_level(uint32_t level) {
  output_log(6, kRuntimeTag, "", "", 0, "set_debug_level %d -> %d", static_cast<int>(g_log_level),
             static_cast<int>(level));
  g_log_level = level;
}

}  // extern "C"

FILE* output_log_set_stream(FILE* stream) {
  FILE* previous = g_stream;
  g_stream = stream;
  return previous;
}

void output_log_set_hook(OutputLogHook hook, void* context) {
  g_hook = hook;
  g_hook_context = context;
}
