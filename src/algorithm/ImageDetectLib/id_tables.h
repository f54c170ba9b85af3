// Tables the detection library shares with the algorithm's toolbox under its
// own names: one table, two names.
#pragma once

#include "g3_table/g3_log_2e16.h"

#include <cstdint>

// round(65536 x log10 k) for k = 1..128, entry 0 = 0.
inline constexpr const int32_t (&IDLOG_2e16)[129] = LOG_2e16;
