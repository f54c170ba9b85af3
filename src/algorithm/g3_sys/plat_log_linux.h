// The algorithm's log sink. Lines go to standard output unless a test or a
// port redirects them.
#pragma once

#include "g3_algorithm.h"

#include <cstdint>
#include <cstdio>

// Lowest level that output_log prints; starts at 4.
extern "C" uint32_t g_log_level;

extern "C" {
// Logs the change at level 6, then sets the level.
void set_debug_level(uint32_t level);
}

// Where output_log writes; NULL restores standard output. Returns the
// previous stream (NULL when it was standard output).
FILE* output_log_set_stream(FILE* stream);

// When a hook is installed, output_log hands it each line (level, tag and the
// exact text, line end included) instead of printing. NULL removes it.
using OutputLogHook = void (*)(uint32_t level, const char* tag, const char* line, void* context);
void output_log_set_hook(OutputLogHook hook, void* context);
