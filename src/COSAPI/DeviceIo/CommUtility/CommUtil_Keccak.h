/*
 * Keccak sponge (the padding of the original Keccak submission, first padding
 * byte 0x01, not the FIPS 202 SHA-3 padding) over Keccak-f[1600], and the
 * one-shot Keccak-256 used for account hashes.
 */
#ifndef COMMUTIL_KECCAK_H
#define COMMUTIL_KECCAK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sponge state: 25 little-endian 64-bit lanes, the lane being collected, the
 * next byte position in it (0..7), the next lane to absorb into and the
 * capacity in lanes (8, 12 or 16). */
typedef struct sha3_context {
  uint64_t saved;
  union {
    uint64_t s[25];
    uint8_t sb[25 * 8];
  } u;
  unsigned byteIndex;
  unsigned wordIndex;
  unsigned capacityWords;
} sha3_context;

/* Start a sponge with a digest of 32, 48 or 64 bytes. */
void sha3_Init256(sha3_context* state);
void sha3_Init384(sha3_context* state);
void sha3_Init512(sha3_context* state);
/* Absorb `count` bytes. */
void sha3_Update(sha3_context* state, const void* bytes, uint64_t count);
/* Pad, permute and return the state's bytes; the digest is the first 32, 48
 * or 64 of them. The pointer stays valid as long as the state. */
const uint8_t* sha3_Finalize(sha3_context* state);

/*
 * Keccak-256 of the input into 32 bytes. Null input or length pointer, or a
 * zero length: 0x80000002. A null output answers 32 in *outputLength; a room
 * below 32 answers 0x8000000B with 32. On success *outputLength is 32.
 */
uint32_t CommUtil_sha3(const unsigned char* input, uint64_t inputLength, unsigned char* output,
                       uint64_t* outputLength);

#ifdef __cplusplus
}
#endif

#endif
