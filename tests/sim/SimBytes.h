/*
 * Byte helpers of the simulated devices: hex text in and out, big-endian
 * fields. Kept apart from the production helpers on purpose, so that the
 * simulators check the library instead of sharing its mistakes.
 */
#ifndef KO_SIM_BYTES_H
#define KO_SIM_BYTES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using SimBytes = std::vector<uint8_t>;

/* Hex text to bytes; blanks, ':' and '-' between digits are ignored. Odd digit
 * counts or other characters give no value. */
std::optional<SimBytes> SimFromHex(std::string_view text);
/* Upper-case hex digits separated by single blanks ("4B 52 56"). */
std::string SimToHex(const uint8_t* data, size_t length);
inline std::string SimToHex(const SimBytes& b) { return SimToHex(b.data(), b.size()); }

/* `head` followed by `tail`. Built at its final size: GCC 12 takes the
 * growth of a vector of a few bytes by insert() for a copy out of bounds. */
inline SimBytes SimConcat(std::initializer_list<uint8_t> head, const SimBytes& tail) {
  SimBytes out(head.size() + tail.size());
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(tail.begin(), tail.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return out;
}

inline void SimPutBe16(SimBytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}
inline uint16_t SimGetBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

/* A decimal number of digits only, within [lo, hi], into *out; false
 * otherwise (out untouched). */
bool SimParseDecimal(const std::string& text, unsigned long lo, unsigned long hi, unsigned long* out);

#endif
