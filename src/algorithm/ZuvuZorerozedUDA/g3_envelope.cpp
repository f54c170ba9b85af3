// The feature envelope, the easy-mode counter and the packing of templates
// and probes.
#include "ZuvuZorerozedUDA/g3_envelope.h"

#include "AES/aes.h"
#include "ZuvuZorerozedUDA/g3_key_material.h"
#include "ZuvuZorerozedUDA/g3_log.h"
#include "ZuvuZorerozedUDA/g3_state.h"
#include "g3_sys/KernelSysLib.h"
#include "zora_hash/zora_hash.h"

#include <cstring>

namespace {

// An envelope is 'D', then L as three big-endian bytes, then L enciphered bytes. Their plaintext
// is 'E' followed by the payload, so the envelope is always 5 bytes longer than the payload.
constexpr uint8_t kEnvelopeMagic = 'D';
constexpr uint8_t kPayloadMagic = 'E';
constexpr int32_t kHeader = 4;  // 'D' and the three L bytes

const uint8_t* envelope_key(int32_t key_selector) {
  const g3_key_set& keys = g3_current_keys();
  // Selector 0 picks the verify key and any other value picks the enroll key. Probes use 0 and
  // templates use 1.
  return key_selector != 0 ? keys.enroll : keys.verify;
}

void envelope_cipher(uint8_t* data, int32_t length, int32_t key_selector, bool encipher) {
  // The IV is all zero. In ECB mode each block is enciphered on its own.
  const uint8_t iv[16] = {};
  if (encipher)
    AESEncrypt(data, envelope_key(key_selector), length, G3_ENVELOPE_KEY_BYTES, iv, AES_MODE_ECB);
  else
    AESDecrypt(data, envelope_key(key_selector), length, G3_ENVELOPE_KEY_BYTES, iv, AES_MODE_ECB);
}

bool is_enroll_record(const uint8_t* record) {
  // The set count is read little-endian from bytes 2 and 3 and must pass g3_is_valid_enroll_size.
  // The byte-1 test requires bits 1 to 3 to equal 001: 0x02 and 0x03 pass, while 0x06 fails.
  const int32_t sets = record[2] | (record[3] << 8);
  return record[0] == 'E' && (record[1] & 0x0E) == 2 && g3_is_valid_enroll_size(sets) != 0;
}

}  // namespace

extern "C" {

// Works in place: the envelope is written back over buffer, so buffer must hold *length + 5 bytes.
// For a 300-byte payload, L is 301, the header bytes are 'D',0x00,0x01,0x2D, and *length becomes
// 305.
int32_t g3api_encrypt_feature(uint8_t* buffer, uint32_t* length, int32_t key_selector) {
  if (buffer == nullptr || length == nullptr) return G3_ERR_NULL_ARGUMENT;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("03", "01") "%u", *length);
  // L must fit its three bytes, and what is written must open again.
  if (*length < 1 || *length > static_cast<uint32_t>(G3_MAX_TEMPLATE_BYTES))
    return G3_ERR_BAD_LENGTH;
  const auto payload = static_cast<int32_t>(*length);
  // The work buffer is sized with the full overhead so the header, the magic byte and the payload
  // fit together before copying back.
  auto* work = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(payload) + G3_ENVELOPE_OVERHEAD));
  if (work == nullptr) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("03", "02") "%d Fail", G3_ERR_NO_MEMORY);
    return G3_ERR_NO_MEMORY;
  }
  const int32_t l = payload + 1;
  // The magic byte is enciphered along with the payload. Deciphering with the wrong key or damaged
  // data is then caught by the magic check in g3api_decrypt_feature.
  work[kHeader] = kPayloadMagic;
  std::memcpy(work + kHeader + 1, buffer, static_cast<size_t>(payload));
  // Only the magic byte and payload are enciphered; the header bytes written after it stay plain
  // so L can be read without the key.
  envelope_cipher(work + kHeader, l, key_selector, true);
  work[0] = kEnvelopeMagic;
  work[1] = static_cast<uint8_t>(l >> 16);
  work[2] = static_cast<uint8_t>(l >> 8);
  work[3] = static_cast<uint8_t>(l);
  *length = static_cast<uint32_t>(l + kHeader);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("03", "05") "%u", *length);
  std::memcpy(buffer, work, *length);
  KSFree(work);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("03", "FF"));
  return G3_OK;
}

// Works in place. L must equal *length - 4, and after deciphering the leading byte must be 'E'.
// The payload is then moved to the start of buffer. Input of 305 bytes with L = 301 yields 300
// bytes.
int32_t g3api_decrypt_feature(uint8_t* buffer, int32_t* length, int32_t key_selector) {
  if (buffer == nullptr || length == nullptr) return G3_ERR_NULL_ARGUMENT;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("04", "01") "%d", *length);
  if (*length < 1 || *length > G3_MAX_ENVELOPE_BYTES) return G3_ERR_BAD_LENGTH;
  int32_t result = G3_OK;
  int32_t l = 0;
  // A leading 'E' also passes this first test, but the header is still parsed as L from bytes 1 to
  // 3.
  if (buffer[0] != kEnvelopeMagic && buffer[0] != kPayloadMagic) {
    result = G3_ERR_BAD_FORMAT;
  } else if (*length < kHeader + 1 ||
             (l = (buffer[1] << 16) | (buffer[2] << 8) | buffer[3]) != *length - kHeader) {
    result = G3_ERR_BAD_FORMAT;
  } else {
    envelope_cipher(buffer + kHeader, l, key_selector, false);
    if (buffer[kHeader] != kPayloadMagic) result = G3_ERR_BAD_FORMAT;
  }
  if (result != G3_OK) {
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("04", "FE") "%d", result);
    return result;
  }
  // memmove is needed because the payload and its destination overlap within the same buffer.
  std::memmove(buffer, buffer + kHeader + 1, static_cast<size_t>(l - 1));
  *length = l - 1;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("04", "FF") "%d", *length);
  return G3_OK;
}

int32_t set_easy_mode_counter(uint8_t* record, uint8_t value) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("35", "01") "%d", value);
  if (record == nullptr) return G3_ERR_BAD_PARAMETER;
  // The counter is written only into records that pass the enroll-record check, so a probe record
  // or an enciphered envelope is refused.
  if (!is_enroll_record(record)) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("35", "FE") "%d", G3_ERR_BAD_FORMAT);
    return G3_ERR_BAD_FORMAT;
  }
  record[G3_EASY_MODE_OFFSET] = value;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("35", "FF"));
  return G3_OK;
}

int32_t get_easy_mode_counter(const uint8_t* record, uint8_t* value) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("36", "01"));
  if (record == nullptr || value == nullptr) return G3_ERR_BAD_PARAMETER;
  *value = record[G3_EASY_MODE_OFFSET];
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("36", "FF") "%d", *value);
  return G3_OK;
}

// Returns null for null data, a length below 1 or a failed allocation. The caller releases the
// copy with KSFree.
uint8_t* g3_clone_data(const uint8_t* data, int32_t length) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("40", "01"));
  if (data == nullptr || length < 1) return nullptr;
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("40", "02") "%d", length);
  auto* copy = static_cast<uint8_t*>(KSAlloc(static_cast<uint64_t>(length)));
  if (copy != nullptr) std::memcpy(copy, data, static_cast<size_t>(length));
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("40", "FF"));
  return copy;
}

// Compresses the template with its CRC, bounds the length, stamps the easy-mode counter, then
// envelopes the record in place with the enroll key. On success the caller owns *out and releases
// it with KSFree. On every failure, *out stays null.
int32_t g3_pack_enroll_template(const g3_enroll_features* set, uint8_t** out, uint32_t* length,
                                const uint8_t* easy_mode_count) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("43", "01"));
  if (set == nullptr || out == nullptr || length == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  *out = nullptr;
  uint8_t* record = nullptr;
  uint32_t record_length = 0;
  int32_t result = g3_compress_enroll_feature_with_crc(set, &record, &record_length, g_opt);
  if (result != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("43", "02") "%d, Fail", result);
    KSFree(record);
    return result;
  }
  if (record_length > static_cast<uint32_t>(G3_MAX_TEMPLATE_BYTES)) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("43", "03") "%u, Fail", record_length);
    KSFree(record);
    return G3_ERR_BAD_LENGTH;
  }
  // A null counter pointer stamps 0.
  if (set_easy_mode_counter(record, easy_mode_count != nullptr ? *easy_mode_count : 0) != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("43", "04") "%d, Fail", G3_ERR_BAD_FORMAT);
    KSFree(record);
    return G3_ERR_BAD_FORMAT;
  }
  // The record's buffer has 8 spare bytes: room for the envelope's 5.
  result = g3api_encrypt_feature(record, &record_length, 1);
  if (result != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("43", "05") "%d, Fail", result);
    KSFree(record);
    return result;
  }
  // The envelope's first 16 bytes: 'D', L and the start of the ciphertext.
  const uint8_t* b = record;
  G3_API_LOG(G3_LOG_ERROR, G3_CODE("43", "05a") "%d, %d, %d, %d", b[0], b[1], b[2], b[3]);
  G3_API_LOG(G3_LOG_ERROR, G3_CODE("43", "05b") "%d, %d, %d, %d", b[4], b[5], b[6], b[7]);
  G3_API_LOG(G3_LOG_ERROR, G3_CODE("43", "05c") "%d, %d, %d, %d", b[8], b[9], b[10], b[11]);
  G3_API_LOG(G3_LOG_ERROR, G3_CODE("43", "05d") "%d, %d, %d, %d", b[12], b[13], b[14], b[15]);
  // The unpack functions log the same hash of their input, so a packed template can be matched to
  // its later load in the logs.
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("43", "06") "%u",
             hash_value(record, static_cast<int32_t>(record_length)));
  *out = record;
  *length = record_length;
  return G3_OK;
}

// Works on a private copy, deciphered with the enroll key. It checks the header size, set count
// and CRC, then decompresses into a set sized for G3_MAX_ENROLL_SETS. Once that set is allocated
// it stays in *out even when later steps fail, so the caller frees it on any error, as
// g3api_verify_init does.
int32_t g3_unpack_enroll_template(g3_enroll_features** out, const uint8_t* data, int32_t length,
                                  uint8_t* easy_mode_count) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("41", "01") "%d", length);
  // Null arguments return G3_ERR_GENERAL here rather than G3_ERR_NULL_ARGUMENT.
  if (out == nullptr || data == nullptr) return G3_ERR_GENERAL;
  *out = nullptr;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  if (length < 1 || length > G3_MAX_ENVELOPE_BYTES) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("41", "04") "Fail %d", G3_ERR_BAD_LENGTH);
    return G3_ERR_BAD_LENGTH;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("41", "02") "%u", hash_value(data, length));
  uint8_t* copy = g3_clone_data(data, length);
  if (copy == nullptr) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("41", "03") "Fail %d", G3_ERR_NO_MEMORY);
    return G3_ERR_NO_MEMORY;
  }
  int32_t record_length = length;
  int32_t result = g3api_decrypt_feature(copy, &record_length, 1);
  if (result != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("41", "04") "Fail %d", result);
  } else if (record_length < G3_ENROLL_RECORD_HEADER ||
             g3_is_valid_enroll_size(copy[2] | (copy[3] << 8)) == 0) {
    result = G3_ERR_BAD_RECORD;
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("41", "05") "Fail %d", result);
  } else if ((*out = g3_alloc_enroll_feature(G3_MAX_ENROLL_SETS)) == nullptr) {
    result = G3_ERR_NO_MEMORY;
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("41", "06") "Fail %d", result);
  } else if (check_g3_compressed_crc(copy, record_length) != G3_OK) {
    result = G3_ERR_CHECKSUM;
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("41", "07") "Fail %d", result);
  } else {
    uint8_t easy = 0;
    // The counter is read from the deciphered copy and passed out before decompression, so it is
    // set even when decompression then fails.
    get_easy_mode_counter(copy, &easy);
    if (easy_mode_count != nullptr) *easy_mode_count = easy;
    G3_API_LOG(G3_LOG_TRACE, G3_CODE("41", "08") "%d", easy);
    result = g3_decompress_enroll_feature(*out, copy, record_length, g_opt);
    if (result != G3_OK) G3_API_LOG(G3_LOG_ERROR, G3_CODE("41", "10") "Fail %d", result);
  }
  KSFree(copy);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("41", "FF") "%d", result);
  return result;
}

// Deciphers a private copy with the verify key and decompresses it into a new feature set in *out.
// Any negative return from decompression is a failure. The caller frees *out whatever the result,
// as g3api_verify does.
int32_t g3_unpack_verify_template(g3_features** out, const uint8_t* data, int32_t length) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("42", "01") "%d", length);
  if (out == nullptr || data == nullptr) return G3_ERR_NULL_ARGUMENT;
  *out = nullptr;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  if (length < 1 || length > G3_MAX_ENVELOPE_BYTES) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("42", "04") "Fail %d", G3_ERR_BAD_LENGTH);
    return G3_ERR_BAD_LENGTH;
  }
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("42", "02") "%u", hash_value(data, length));
  uint8_t* copy = g3_clone_data(data, length);
  if (copy == nullptr) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("42", "03") "Fail %d", G3_ERR_NO_MEMORY);
    return G3_ERR_NO_MEMORY;
  }
  int32_t record_length = length;
  int32_t result = g3api_decrypt_feature(copy, &record_length, 0);
  if (result != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("42", "04") "Fail %d", result);
  } else if (g3_decompress_feature(out, copy, record_length, g_opt) < 0) {
    result = G3_ERR_DECOMPRESS;
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("42", "05") "Fail");
  } else {
    result = G3_OK;
  }
  KSFree(copy);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("42", "FF") "%d", result);
  return result;
}

// Packs a probe the same way pack_probe does, but returns a newly allocated buffer instead of
// copying into one. The caller owns *out and releases it with KSFree.
int32_t g3_pack_verify_template(const g3_features* set, uint8_t** out, int32_t* length) {
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("44", "01"));
  if (set == nullptr || out == nullptr || length == nullptr) return G3_ERR_NULL_ARGUMENT;
  if (g_opt == nullptr) return G3_ERR_WRONG_STATE;
  *out = nullptr;
  *length = 0;
  uint8_t* record = nullptr;
  int32_t record_length = 0;
  if (g3_compress_feature(set, &record, &record_length, g_opt) != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("44", "02") "Fail");
    KSFree(record);
    return G3_ERR_BAD_FORMAT;
  }
  if (record_length < 1 || record_length > G3_MAX_PROBE_BYTES) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("44", "03") "%d, Fail", record_length);
    KSFree(record);
    return G3_ERR_BAD_LENGTH;
  }
  // The record's buffer has 8 spare bytes: room for the envelope's 5.
  auto enveloped = static_cast<uint32_t>(record_length);
  // Every envelope failure here is reported as G3_ERR_NO_MEMORY.
  if (g3api_encrypt_feature(record, &enveloped, 0) != G3_OK) {
    G3_API_LOG(G3_LOG_ERROR, G3_CODE("44", "04") "Fail");
    KSFree(record);
    return G3_ERR_NO_MEMORY;
  }
  *out = record;
  *length = static_cast<int32_t>(enveloped);
  G3_API_LOG(G3_LOG_TRACE, G3_CODE("44", "FF"));
  return G3_OK;
}

}  // extern "C"
