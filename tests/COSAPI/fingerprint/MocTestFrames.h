// Small helpers of the match-on-card tests: module frames made with the
// simulator's own codec, hex bytes and index records.
#ifndef KO_TESTS_MOCTESTFRAMES_H
#define KO_TESTS_MOCTESTFRAMES_H

#include <cstdint>
#include <vector>

#include "COSAPI_Records.h"
#include "SimBytes.h"
#include "SimModuleFrame.h"

namespace moctest {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const char* text) { return SimFromHex(text).value(); }

/* The module frame of a body: the command or return byte, then the data. */
inline Bytes frame(uint8_t first, const Bytes& data) {
  return *SimModuleFrame::build(SimConcat({first}, data));
}

inline _COSAPI_FPRecord index(uint64_t slot) { return _COSAPI_FPRecord{COSAPI_FP_INDEX, slot, 0}; }

}  // namespace moctest

#endif
