// Return codes of the fingerprint algorithm. Small non-negative values are
// results, negative values from -1000 down are failures.
#pragma once

#include <cstdint>

// The result codes are part of the public interface.
#include "g3_algorithm.h"

// Log levels of the algorithm.
enum : uint32_t {
  G3_LOG_TRACE = 3,
  G3_LOG_INFO = 4,
  G3_LOG_ERROR = 6,
};
