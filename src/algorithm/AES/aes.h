// The algorithm's own AES (FIPS-197) with the T-table round function and
// the ECB, CBC, OFB, CFB and CTR modes over a buffer enciphered in place.
//
// Key length: only its low byte counts; 16..39 bytes are accepted (Nk =
// length / 4 words, 10, 12 or 14 rounds for 16..23, 24..31, 32..39), any
// other length leaves the data unchanged. The data length is rounded down to
// whole 16-byte blocks; trailing bytes stay as they were. The IV is read,
// never advanced. Modes: 1 ECB, 2 CBC, 3 OFB, 4 CFB, 5 CTR; other numbers
// do nothing.
//
// The table-driven rounds take data-dependent table lookups, so their timing
// depends on the key and data through the cache. The algorithm's keys are
// local values of its envelopes; this is accepted.
#pragma once

#include <cstdint>

enum : int32_t {
  AES_MODE_ECB = 1,
  AES_MODE_CBC = 2,
  AES_MODE_OFB = 3,
  AES_MODE_CFB = 4,
  AES_MODE_CTR = 5,
};

extern "C" {

void AESEncrypt(uint8_t* data, const uint8_t* key, int32_t length, uint32_t key_length,
                const uint8_t iv[16], int32_t mode);
void AESDecrypt(uint8_t* data, const uint8_t* key, int32_t length, uint32_t key_length,
                const uint8_t iv[16], uint32_t mode);

// CBC with the wrappers' fixed IV (AES_BUFFER_IV); both return 1. Nothing in
// the library or the service calls them: a fixed IV gives equal ciphertexts
// for equal plaintexts under one key.
int32_t aes_cipher_buffer(uint8_t* data, const uint8_t* key, uint32_t key_length, int32_t length);
int32_t aes_decipher_buffer(uint8_t* data, const uint8_t* key, uint32_t key_length, int32_t length);

// Expands Nk key words into 4 (rounds + 1) little-endian schedule words;
// `decrypt` turns the middle round keys into the equivalent inverse cipher's.
void KeyExpan32(const uint8_t* key, int32_t nk, int32_t rounds, uint32_t* schedule, int decrypt);
// The same schedule as rows of four bytes.
void KeyExpan(const uint8_t* key, int32_t nk, int32_t rounds, uint8_t (*schedule)[4], int decrypt);
// InvMixColumns of one schedule word / one 4-byte row.
uint32_t MatrixMultiplication32(uint32_t column);
void MatrixMultiplication(uint8_t row[4]);
// Product in GF(2^8) with the AES polynomial.
uint8_t Multiplication(uint8_t a, uint8_t b);
// One 16-byte block in place.
void RijndaelCipher(uint8_t block[16], const uint32_t* schedule, int32_t rounds);
void RijndaelDecipher(uint8_t block[16], const uint32_t* schedule, int32_t rounds);
// Big-endian increment of a 16-byte counter; all 0xFF wraps to all zero.
void ArrayIncrement(uint8_t counter[16]);
}

// The wrappers' IV: a fixed value of this library, "G3-AES-BUFFER-IV".
extern const uint8_t AES_BUFFER_IV[16];
