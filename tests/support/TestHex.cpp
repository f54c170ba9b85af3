/*
 * Converts between hex text and bytes: parsing pairs digits into bytes and rejects anything else,
 * and formatting writes two digits for each byte.
 */
#include "TestHex.h"

namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hexOf(const uint8_t* data, size_t length, const char* digits, bool spaced) {
  std::string out;
  out.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    if (spaced && i != 0) out.push_back(' ');
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> hexBytes(std::string_view text) {
  std::vector<uint8_t> out;
  // `high` holds the first digit of the byte being read, or -1 when none is pending.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-' || c == '\t' || c == '\n') {
      // "A 0" is rejected, because the separator splits a byte.
      if (high >= 0) return std::nullopt;  // a separator inside a byte
      continue;
    }
    const int v = nibble(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // An odd number of digits leaves a half byte pending, so "ABC" gives no value.
  if (high >= 0) return std::nullopt;
  return out;
}

std::string lowerHex(const uint8_t* data, size_t length) { return hexOf(data, length, "0123456789abcdef", false); }

std::string spacedHex(const uint8_t* data, size_t length) { return hexOf(data, length, "0123456789ABCDEF", true); }
