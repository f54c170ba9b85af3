// The 16-byte XOR fold `zora_hash` and the 8-byte template checksum built
// from it. The checksum is an integrity aid against accidental damage, not a
// secret and not an authenticator: anyone can recompute it, and eight zero
// bytes switch the test off.
#pragma once

#include "g3_lib/g3_features.h"

#include <cstdint>

constexpr int32_t G3_HASH_BYTES = 16;
// First byte of an 'E' record covered by the checksum.
constexpr int32_t G3_CHECKSUM_START = 40;
constexpr int32_t G3_CHECKSUM_OFFSET = 4;
constexpr int32_t G3_CHECKSUM_BYTES = 8;

extern "C" {
// The fold's start table, a fixed constant of the stored format.
extern const uint8_t HASH_TBL[G3_HASH_BYTES];

// out := HASH_TBL, then out[i mod 16] ^= data[i] for every byte; a length of
// 0 or less leaves the table.
void zora_hash(const uint8_t* data, int32_t length, uint8_t out[G3_HASH_BYTES]);
// Sum of the 16 bytes of zora_hash (0..4080), for log lines.
uint32_t hash_value(const uint8_t* data, int32_t length);

// Compresses the enrolled set into a new 'E' record (see
// g3_compress_enroll_feature) and stores the checksum of bytes 40.. in bytes
// 4..11.
int32_t g3_compress_enroll_feature_with_crc(const g3_enroll_features* set, uint8_t** out,
                                            uint32_t* length, const g3_option* option);
// 0 when bytes 4..11 are all zero (no checksum) or match the record's bytes
// 40..length-1; G3_ERR_CHECKSUM (-1025) otherwise, also for a NULL record or
// one shorter than 40 bytes.
int32_t check_g3_compressed_crc(const uint8_t* record, int32_t length);
}

// zora_hash over an explicit start table.
void zora_hash_from(const uint8_t start[G3_HASH_BYTES], const uint8_t* data, int32_t length,
                    uint8_t out[G3_HASH_BYTES]);
