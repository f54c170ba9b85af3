// Internal helpers of the fingerprint-presence tests.
#pragma once

#include <cstdint>

namespace idlib {

struct SwingLimits {
  int32_t low, high;
};

// Ridge swing limits of the raw presence probes from the Otsu class gap:
// gap / 2 and 3 / 2 of that when gap / 2 exceeds 17, else 18 and 27.
SwingLimits ridge_swing_limits(int32_t gap);

}  // namespace idlib
