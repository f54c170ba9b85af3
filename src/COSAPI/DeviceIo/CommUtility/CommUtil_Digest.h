/*
 * One-shot digests, HMAC, PBKDF2, BLAKE2b and Base64.
 *
 * Output convention: a null output answers the needed length in *length and
 * 0; a *length below the needed length answers 0x8000000B with the needed
 * length in *length and writes nothing; else the result is written and
 * *length set to its size. Input lengths above INT_MAX are refused with
 * 0x80000002.
 */
#ifndef COMMUTIL_DIGEST_H
#define COMMUTIL_DIGEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Digests: SHA-1 (20 bytes), SHA-256 (32), SHA-512 (64), RIPEMD-160 (20),
 * SM3 (32). The input may be empty (a null input is allowed with length 0).
 * Null length pointer, or null input with a nonzero length: 0x80000002.
 * Library failures: set-up 0x8000000C, update 0x8000000E, final 0x8000000D.
 */
uint32_t CommUtil_sha1(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                       uint64_t* outputLength);
uint32_t CommUtil_sha256(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                         uint64_t* outputLength);
uint32_t CommUtil_sha512(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                         uint64_t* outputLength);
uint32_t CommUtil_ripemd160(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                            uint64_t* outputLength);
uint32_t CommUtil_sm3(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                      uint64_t* outputLength);

/*
 * HMAC with SHA-1 (20 bytes), SHA-256 (32), SHA-512 (64). A null data
 * pointer, a zero data length or a null length pointer: 0x80000002. The key
 * (which may be empty) is judged by the library: a refusal gives 0x8000000C.
 * Failures: set-up 0x8000000C, update 0x8000000E, final 0x8000000D.
 * These functions have the shape of CommUtil_PRF and serve PBKDF2.
 */
uint32_t CommUtil_hmac_sha1(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                            uint64_t dataLength, unsigned char* output, uint64_t* outputLength);
uint32_t CommUtil_hmac_sha256(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                              uint64_t dataLength, unsigned char* output, uint64_t* outputLength);
uint32_t CommUtil_hmac_sha512(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                              uint64_t dataLength, unsigned char* output, uint64_t* outputLength);

/* Pseudo-random function of PBKDF2: the HMAC shape above. */
typedef uint32_t (*CommUtil_PRF)(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                                 uint64_t dataLength, unsigned char* output, uint64_t* outputLength);

/*
 * PBKDF2 (RFC 8018) over `prf`, whose output is `prfLength` (h) bytes. The
 * derived key is L = (keyBits - 1) / 8 + 1 bytes. Blocks T1, T2, ... up to
 * ceil(L / h) are written one after another, cut at *outputLength; the first
 * L bytes are the key and *outputLength is not changed.
 * Every pointer and number must be nonzero except the salt (null with length
 * 0 is allowed): else 0x80000002. *outputLength below L: 0x8000000B with L.
 * A nonzero code of the PRF ends the derivation with that code.
 */
uint32_t CommUtil_pbkdf2(CommUtil_PRF prf, uint32_t prfLength, const unsigned char* password,
                         uint64_t passwordLength, const unsigned char* salt, uint64_t saltLength,
                         uint32_t iterations, uint32_t keyBits, unsigned char* output, uint64_t* outputLength);

/*
 * Unkeyed BLAKE2b of `digestLength` bytes (1..64, else 0x80000002). A null or
 * empty input: 0x80000002. The digest is written to `output` when it is not
 * null (it must hold digestLength bytes).
 */
uint32_t CommUtil_blake2b(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                          uint32_t digestLength);

/*
 * Base64 (RFC 4648 alphabet, "=" padding) as one unbroken line followed by a
 * NUL: the length counts the NUL, 4 * ceil(n / 3) + 1 for n bytes, and is set
 * in *outputLength on success, on a size query and on 0x8000000B.
 * Null pointers or a zero length: 0x80000002.
 */
uint32_t CommUtil_EncodeBase64(const unsigned char* data, uint64_t dataLength, char* output,
                               uint64_t* outputLength);

/*
 * Decodes Base64 text of `textLength` characters; line breaks and white space
 * are skipped. A character outside the alphabet, or text that does not end on
 * a whole group, gives 0x8000000E. The decoded length is reported in every
 * answer (query, 0x8000000B, success). Null pointers or a zero length:
 * 0x80000002.
 */
uint32_t CommUtil_DecodeBase64(const char* text, uint64_t textLength, unsigned char* output,
                               uint64_t* outputLength);

#ifdef __cplusplus
}
#endif

#endif
