/*
 * Byte-buffer and hexadecimal-text helpers.
 */
#ifndef COMMUTIL_BYTES_H
#define COMMUTIL_BYTES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the host stores integers least significant byte first. */
int CommUtil_IsLittleEndian(void);

/* Reverses the bytes in place; a null buffer does nothing. */
void CommUtil_ReverseData(unsigned char* buffer, uint64_t length);

/* out[i] = a[i] ^ b[i]. Lengths must match and *outLength must hold aLength,
 * else 0x80000002 with nothing written. The output may be one of the inputs. */
uint32_t CommUtil_XorData(const unsigned char* a, uint64_t aLength, const unsigned char* b, uint64_t bLength,
                          unsigned char* out, uint64_t* outLength);

/* Even-length hex text (either case) to bytes. Null output: length query.
 * Short output: 0x8000000B with *length unchanged. */
uint32_t CommUtil_String2Hex(const char* text, unsigned char* out, uint64_t* length);

/* Bytes to hex text with its terminator (2 * length + 1 bytes), lowercase, or
 * uppercase when the low byte of `upper` is 1. Null output: length query. */
uint32_t CommUtil_Hex2String(const unsigned char* data, uint64_t length, char* out, uint64_t* outLength,
                             uint32_t upper);

/* Removes every blank (0x20) from the text in place. */
uint32_t CommUtil_TrimString(char* text);

#ifdef __cplusplus
}
#endif

#endif
