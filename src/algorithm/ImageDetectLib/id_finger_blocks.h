// Internal parts of the neural finger-block detector.
#pragma once

#include <cstdint>

namespace idlib {

// The hole rule over a block grid of across x down flags (non-zero = finger,
// row by row): interior non-finger blocks with 8 finger neighbours, and
// those with 7 whose first non-zero neighbour count (top-left, top,
// top-right, left, right, bottom-left, bottom, bottom-right) is 7 or an
// already filled hole, are filled. `filled` (across x down) gets 1 for each
// filled block, 0 elsewhere. false without scratch memory (nothing written).
bool fill_block_holes(const uint8_t* finger, int32_t across, int32_t down, uint8_t* filled);

}  // namespace idlib
