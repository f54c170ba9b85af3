// Little-endian fields of the matcher's stored records.
#pragma once

#include <cstdint>

namespace g3_record_bytes {

// Writes the low byte first. put32 writes the low half and then the high half, so 0x01020304 is
// stored as 04 03 02 01.
inline void put16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, int32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
// The int16 cast sign-extends, so the bytes FF FF read as -1.
inline int16_t get16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
// The value is assembled unsigned so that shifting into the top bit is well defined.
inline int32_t get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace g3_record_bytes
