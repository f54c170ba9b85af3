/*
 * Byte-level helpers with C linkage: an endianness probe, in-place reversal, XOR of equal-length
 * buffers, conversion between hex text and bytes, and removal of blanks. The two conversions share
 * a query-then-fill pattern: a null output returns only the needed size, and a short output gives
 * BUFFER_TOO_SMALL.
 */
#include "CommUtil_Bytes.h"

#include <cstring>

#include "CommUtil_RetCode.h"

extern "C" int CommUtil_IsLittleEndian(void) {
  // Copying the first stored byte of the value 1 shows the byte order: that byte is 1 only when
  // the low byte is stored first.
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1 ? 1 : 0;
}

extern "C" void CommUtil_ReverseData(unsigned char* buffer, uint64_t length) {
  if (buffer == nullptr || length < 2) return;
  // j starts at the last index and the two indexes meet in the middle, so an odd length leaves the
  // middle byte in place. Lengths 0 and 1 return before length - 1 could underflow.
  for (uint64_t i = 0, j = length - 1; i < j; ++i, --j) {
    unsigned char t = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = t;
  }
}

extern "C" uint32_t CommUtil_XorData(const unsigned char* a, uint64_t aLength, const unsigned char* b,
                                     uint64_t bLength, unsigned char* out, uint64_t* outLength) {
  if (a == nullptr || b == nullptr || out == nullptr || outLength == nullptr) return COMMUTIL_ERR_ARGUMENT;
  if (aLength != bLength || *outLength < aLength) return COMMUTIL_ERR_ARGUMENT;
  for (uint64_t i = 0; i < aLength; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
  *outLength = aLength;
  return COMMUTIL_OK;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" uint32_t CommUtil_String2Hex(const char* text, unsigned char* out, uint64_t* length) {
  if (text == nullptr || length == nullptr) return COMMUTIL_ERR_ARGUMENT;
  size_t textLength = std::strlen(text);
  // Empty or odd-length text is rejected even for a size query; for "0aFF" the needed size is 2.
  if (textLength == 0 || textLength % 2 != 0) return COMMUTIL_ERR_ARGUMENT;
  uint64_t needed = textLength / 2;
  if (out == nullptr) {
    *length = needed;
    return COMMUTIL_OK;
  }
  if (*length < needed) return COMMUTIL_ERR_BUFFER_TOO_SMALL;
  // Digits are checked while converting, so a bad pair returns ARGUMENT after the earlier bytes
  // were already written, and *length stays unchanged.
  for (uint64_t i = 0; i < needed; ++i) {
    int high = hexValue(text[2 * i]);
    int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return COMMUTIL_ERR_ARGUMENT;
    out[i] = static_cast<unsigned char>((high << 4) | low);
  }
  *length = needed;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Hex2String(const unsigned char* data, uint64_t length, char* out, uint64_t* outLength,
                                        uint32_t upper) {
  if (data == nullptr || length == 0 || outLength == nullptr) return COMMUTIL_ERR_ARGUMENT;
  // This bound keeps 2 * length + 1 from overflowing; for example 3 bytes need 7 characters,
  // terminator included.
  if (length > (UINT64_MAX - 1) / 2) return COMMUTIL_ERR_ARGUMENT;
  uint64_t needed = 2 * length + 1;
  if (out == nullptr) {
    *outLength = needed;
    return COMMUTIL_OK;
  }
  if (*outLength < needed) return COMMUTIL_ERR_BUFFER_TOO_SMALL;
  const char* digits = (upper & 0xFFu) == 1 ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint64_t i = 0; i < length; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0F];
  }
  out[2 * length] = '\0';
  *outLength = needed;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_TrimString(char* text) {
  if (text == nullptr || text[0] == '\0') return COMMUTIL_ERR_ARGUMENT;
  char* write = text;
  for (const char* read = text; *read != '\0'; ++read) {
    // Only the space character is dropped, while tabs and other whitespace stay; empty text was
    // already rejected.
    if (*read != ' ') *write++ = *read;
  }
  *write = '\0';
  return COMMUTIL_OK;
}
