// Log lines of the algorithm-state layer and of the front. A message starts
// with its code: "99", the two-digit function id and the step ("01" entry,
// "FF" normal exit, "FE" failure exit, two digits in between), then "==>".
//
//   G3_API_LOG(G3_LOG_TRACE, G3_CODE("18", "FF") "%d", count);
//
// prints "[VidiZ3IdazividuDAV] [<function>:<line>] 9918FF==>..." when the
// level passes the filter.
#pragma once

#include "g3_sys/g3_return_codes.h"
#include "g3_sys/plat_log_linux.h"

#define G3_LOG_TAG "DUD-ADIRIZO"
#define G3_LOG_SOURCE_API "VidiZ3IdazividuDAV"
#define G3_LOG_SOURCE_FRONT "ZuvuZorerozedUDA"

// "99" + id + step + "==>", as one string literal.
#define G3_CODE(id, step) "99" id step "==>"

#define G3_API_LOG(level, ...) \
  output_log((level), G3_LOG_TAG, G3_LOG_SOURCE_API, __func__, __LINE__, __VA_ARGS__)
#define G3_FRONT_LOG(level, ...) \
  output_log((level), G3_LOG_TAG, G3_LOG_SOURCE_FRONT, __func__, __LINE__, __VA_ARGS__)
