// zora_hash and the template checksum.
#include "zora_hash/zora_hash.h"

#include "g3_sys/g3_return_codes.h"

#include <cstring>

namespace {

// Hashes the record from byte G3_CHECKSUM_START to its end, then folds the 16-byte result into 8
// bytes by XORing its halves: out[0] = h[0] ^ h[8] up to out[7] = h[7] ^ h[15].
void checksum(const uint8_t* record, int32_t length, uint8_t out[G3_CHECKSUM_BYTES]) {
  uint8_t h[G3_HASH_BYTES];
  zora_hash(record + G3_CHECKSUM_START, length - G3_CHECKSUM_START, h);
  for (int i = 0; i < G3_CHECKSUM_BYTES; ++i) out[i] = h[i] ^ h[i + G3_CHECKSUM_BYTES];
}

}  // namespace

// Drawn once from a CSPRNG; part of the stored format, published in the
// source.
const uint8_t HASH_TBL[G3_HASH_BYTES] = {0xC8, 0x51, 0xE1, 0xED, 0xF5, 0x52, 0xFA, 0xDC,
                                         0x53, 0xD2, 0xDB, 0x22, 0xDA, 0x3C, 0xB7, 0x68};

void zora_hash_from(const uint8_t start[G3_HASH_BYTES], const uint8_t* data, int32_t length,
                    uint8_t out[G3_HASH_BYTES]) {
  std::memcpy(out, start, G3_HASH_BYTES);
  // Input bytes wrap round the 16 output positions, so with 20 bytes data[0] and data[16] both
  // land in out[0], data[3] and data[19] in out[3], and out[4..15] get one byte each.
  for (int32_t i = 0; i < length; ++i) out[i % G3_HASH_BYTES] ^= data[i];
}

extern "C" {

void zora_hash(const uint8_t* data, int32_t length, uint8_t out[G3_HASH_BYTES]) {
  zora_hash_from(HASH_TBL, data, length, out);
}

uint32_t hash_value(const uint8_t* data, int32_t length) {
  uint8_t h[G3_HASH_BYTES];
  zora_hash(data, length, h);
  uint32_t sum = 0;
  for (uint8_t b : h) sum += b;
  return sum;
}

int32_t g3_compress_enroll_feature_with_crc(const g3_enroll_features* set, uint8_t** out,
                                            uint32_t* length, const g3_option* option) {
  if (out == nullptr || length == nullptr) return G3_ERR_INVALID_INPUT;
  int32_t record_length = 0;
  const int32_t result = g3_compress_enroll_feature(set, out, &record_length, option);
  if (result != G3_OK) return result;
  // The checksum goes into bytes 4..11, before the covered range starting at byte 40, so storing
  // it leaves its own input unchanged and the check can recompute it from the stored record.
  checksum(*out, record_length, *out + G3_CHECKSUM_OFFSET);
  *length = static_cast<uint32_t>(record_length);
  return G3_OK;
}

int32_t check_g3_compressed_crc(const uint8_t* record, int32_t length) {
  // At least G3_CHECKSUM_START bytes keep the stored field at bytes 4..11 inside the record and
  // the hashed length at zero or more.
  if (record == nullptr || length < G3_CHECKSUM_START) return G3_ERR_CHECKSUM;
  static constexpr uint8_t kNone[G3_CHECKSUM_BYTES] = {};
  const uint8_t* stored = record + G3_CHECKSUM_OFFSET;
  if (std::memcmp(stored, kNone, G3_CHECKSUM_BYTES) == 0) return G3_OK;
  uint8_t expected[G3_CHECKSUM_BYTES];
  checksum(record, length, expected);
  return std::memcmp(stored, expected, G3_CHECKSUM_BYTES) == 0 ? G3_OK : G3_ERR_CHECKSUM;
}

}  // extern "C"
