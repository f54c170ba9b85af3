#include "TestHex.h"

namespace {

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

std::string lowerHex(const uint8_t* data, size_t length) { return hexOf(data, length, "0123456789abcdef", false); }

std::string spacedHex(const uint8_t* data, size_t length) { return hexOf(data, length, "0123456789ABCDEF", true); }
