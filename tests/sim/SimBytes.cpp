#include "SimBytes.h"

#include <cerrno>
#include <cstdlib>

#include "TestHex.h"

namespace {
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<SimBytes> SimFromHex(std::string_view text) {
  SimBytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-' || c == '\t' || c == '\n') {
      if (high >= 0) return std::nullopt;  // a separator inside a byte
      continue;
    }
    int v = nibble(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::string SimToHex(const uint8_t* data, size_t length) { return spacedHex(data, length); }

bool SimParseDecimal(const std::string& text, unsigned long lo, unsigned long hi, unsigned long* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (errno || v < lo || v > hi) return false;
  *out = v;
  return true;
}
