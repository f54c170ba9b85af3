/*
 * Hex text of bytes, as the tests compare and print them.
 */
#ifndef KO_TESTS_SUPPORT_TESTHEX_H
#define KO_TESTS_SUPPORT_TESTHEX_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/* Hex text to bytes; blanks, ':' and '-' between digits are ignored. Odd digit
 * counts or other characters give no value. */
std::optional<std::vector<uint8_t>> hexBytes(std::string_view text);

/* "a0b1": two lowercase digits a byte, nothing between (the form of keys in
 * configuration files). */
std::string lowerHex(const uint8_t* data, size_t length);
inline std::string lowerHex(const std::vector<uint8_t>& bytes) { return lowerHex(bytes.data(), bytes.size()); }

/* "A0 B1": two uppercase digits a byte, one space between (the form of the
 * byte examples and of the simulators' request histories). */
std::string spacedHex(const uint8_t* data, size_t length);
inline std::string spacedHex(const std::vector<uint8_t>& bytes) { return spacedHex(bytes.data(), bytes.size()); }

#endif
