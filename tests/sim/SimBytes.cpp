/*
 * Hex conversion goes to the shared test hex helpers. SimParseDecimal checks for digits before
 * strtoul, so signs, blanks and empty text fail instead of being accepted.
 */
#include "SimBytes.h"

#include <cerrno>
#include <cstdlib>

#include "TestHex.h"

std::optional<SimBytes> SimFromHex(std::string_view text) { return hexBytes(text); }

std::string SimToHex(const uint8_t* data, size_t length) { return spacedHex(data, length); }

bool SimParseDecimal(const std::string& text, unsigned long lo, unsigned long hi, unsigned long* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  // strtoul sets errno (ERANGE) on overflow; out is written only after every check passes.
  if (errno || v < lo || v > hi) return false;
  *out = v;
  return true;
}
