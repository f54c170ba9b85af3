/*
 * Wraps OpenSSL EVP ciphers behind C functions that share one calling shape: key, optional IV,
 * input, output and an in/out output length, plus padding and direction flags. Each AES,
 * triple-DES and SM4 entry point picks its EVP_CIPHER and hands off to runCipher. Most IV modes
 * first pass through runIvCipher, which rejects a null IV. runCipher checks the arguments,
 * computes the worst-case output size, then runs one init, update and final on a fresh context.
 * The MAC function uses singleDes for a CBC pass and then a decrypt and an encrypt of the last
 * block.
 */
#include "CommUtil_Cipher.h"

#include <openssl/evp.h>

#include <cstring>

#include "CommUtil_CryptoInner.h"

using namespace commutil_crypto;

namespace {

/* Runs the whole input through one cipher context. The caller has checked the
 * pointers it requires; iv may be null for ECB. */
uint32_t runCipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                   const unsigned char* input, uint64_t inputLength, unsigned char* output, uint64_t* outputLength,
                   uint32_t padding, uint32_t encrypt) {
  // Empty input is rejected, and the length must pass fitsInt because it is later cast to the int
  // that EVP_CipherUpdate takes.
  if (key == nullptr || input == nullptr || output == nullptr || outputLength == nullptr || inputLength == 0 ||
      !fitsInt(inputLength))
    return COMMUTIL_ERR_ARGUMENT;
  // A null cipher object is reported as an initialisation failure, not as an argument error.
  if (cipher == nullptr) return COMMUTIL_ERR_CRYPTO_INIT;

  // Any nonzero encrypt means encryption, and any nonzero padding turns OpenSSL's block padding
  // on.
  const int enc = encrypt != 0 ? 1 : 0;
  const uint64_t block = static_cast<uint64_t>(EVP_CIPHER_get_block_size(cipher));
  uint64_t needed = inputLength;
  // Padded encryption always adds between 1 and block bytes: with AES's 16-byte block, 20 input
  // bytes need 32 and 32 input bytes need 48. Decryption, unpadded modes and stream modes with a
  // block size of 1 need no more than the input length.
  if (enc == 1 && padding != 0 && block > 1) needed = inputLength + block - inputLength % block;
  if (needed > static_cast<uint64_t>(INT_MAX)) return COMMUTIL_ERR_ARGUMENT;
  // When the buffer is short, the needed size is written back so the caller can retry with a
  // larger buffer.
  if (*outputLength < needed) {
    *outputLength = needed;
    return COMMUTIL_ERR_BUFFER_TOO_SMALL;
  }

  Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return COMMUTIL_ERR_CRYPTO_INIT;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, enc) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), padding != 0 ? 1 : 0) != 1) return COMMUTIL_ERR_CRYPTO_INIT;

  int updated = 0;
  if (EVP_CipherUpdate(ctx.get(), output, &updated, input, static_cast<int>(inputLength)) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  int finished = 0;
  // With padding off, the final step fails on input that is not a whole number of blocks, and
  // padded decryption fails there on bad padding; both give CRYPTO_FINAL. The returned length is
  // the sum of both steps, which for padded decryption is less than the input length.
  if (EVP_CipherFinal_ex(ctx.get(), output + updated, &finished) != 1) return COMMUTIL_ERR_CRYPTO_FINAL;
  *outputLength = static_cast<uint64_t>(updated) + static_cast<uint64_t>(finished);
  return COMMUTIL_OK;
}

uint32_t runIvCipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                     const unsigned char* input, uint64_t inputLength, unsigned char* output,
                     uint64_t* outputLength, uint32_t padding, uint32_t encrypt) {
  if (iv == nullptr) return COMMUTIL_ERR_ARGUMENT;
  return runCipher(cipher, key, iv, input, inputLength, output, outputLength, padding, encrypt);
}

}  // namespace

extern "C" uint32_t CommUtil_aes256_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                                        unsigned char* output, uint64_t* outputLength, uint32_t padding,
                                        uint32_t encrypt) {
  return runCipher(EVP_aes_256_ecb(), key, nullptr, input, inputLength, output, outputLength, padding, encrypt);
}

extern "C" uint32_t CommUtil_aes256_cbc(const unsigned char* key, const unsigned char* iv,
                                        const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                        uint64_t* outputLength, uint32_t padding, uint32_t encrypt) {
  return runIvCipher(EVP_aes_256_cbc(), key, iv, input, inputLength, output, outputLength, padding, encrypt);
}

extern "C" uint32_t CommUtil_aes128_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                                        unsigned char* output, uint64_t* outputLength, uint32_t padding,
                                        uint32_t encrypt) {
  return runCipher(EVP_aes_128_ecb(), key, nullptr, input, inputLength, output, outputLength, padding, encrypt);
}

extern "C" uint32_t CommUtil_aes128_cbc(const unsigned char* key, const unsigned char* iv,
                                        const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                        uint64_t* outputLength, uint32_t padding, uint32_t encrypt) {
  return runIvCipher(EVP_aes_128_cbc(), key, iv, input, inputLength, output, outputLength, padding, encrypt);
}

extern "C" uint32_t CommUtil_3des_ede3_ecb(const unsigned char* key, const unsigned char* input,
                                           uint64_t inputLength, unsigned char* output, uint64_t* outputLength,
                                           uint32_t padding, uint32_t encrypt) {
  return runCipher(EVP_des_ede3_ecb(), key, nullptr, input, inputLength, output, outputLength, padding, encrypt);
}

extern "C" uint32_t CommUtil_3des_ede3_cbc(const unsigned char* key, const unsigned char* iv,
                                           const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                           uint64_t* outputLength, uint32_t padding, uint32_t encrypt) {
  // A null IV for triple-DES CBC is replaced by eight zero bytes instead of being rejected as in
  // the other CBC functions.
  static const unsigned char zeroIv[8] = {0};
  return runCipher(EVP_des_ede3_cbc(), key, iv != nullptr ? iv : zeroIv, input, inputLength, output, outputLength,
                   padding, encrypt);
}

extern "C" uint32_t CommUtil_sm4_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                                     unsigned char* output, uint64_t* outputLength, uint32_t padding,
                                     uint32_t encrypt) {
  return runCipher(EVP_sm4_ecb(), key, nullptr, input, inputLength, output, outputLength, padding, encrypt);
}

extern "C" uint32_t CommUtil_sm4_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                                     uint64_t inputLength, unsigned char* output, uint64_t* outputLength,
                                     uint32_t padding, uint32_t encrypt) {
  return runIvCipher(EVP_sm4_cbc(), key, iv, input, inputLength, output, outputLength, padding, encrypt);
}

extern "C" uint32_t CommUtil_sm4_ofb(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                                     uint64_t inputLength, unsigned char* output, uint64_t* outputLength,
                                     uint32_t padding, uint32_t encrypt) {
  return runIvCipher(EVP_sm4_ofb(), key, iv, input, inputLength, output, outputLength, padding, encrypt);
}

extern "C" uint32_t CommUtil_sm4_cfb(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                                     uint64_t inputLength, unsigned char* output, uint64_t* outputLength,
                                     uint32_t padding, uint32_t encrypt) {
  return runIvCipher(EVP_sm4_cfb128(), key, iv, input, inputLength, output, outputLength, padding, encrypt);
}

namespace {

/* Single DES with key K as triple DES with K || K || K: the same bytes,
 * available in the default provider. */
uint32_t singleDes(const EVP_CIPHER* cipher, const unsigned char* k, const unsigned char* iv,
                   const unsigned char* input, uint64_t inputLength, unsigned char* output, int encrypt) {
  // Repeating the 8-byte key three times makes encrypt-decrypt-encrypt reduce to single DES under
  // that key.
  SecureBuffer key(24);
  if (!key.ok()) return COMMUTIL_ERR_MEMORY;
  for (int i = 0; i < 3; ++i) std::memcpy(key.data() + 8 * i, k, 8);
  Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return COMMUTIL_ERR_CRYPTO_INIT;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  // Padding is off, so callers must pass whole 8-byte blocks; the output length is not returned
  // and equals the input length.
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  int updated = 0;
  if (EVP_CipherUpdate(ctx.get(), output, &updated, input, static_cast<int>(inputLength)) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  int finished = 0;
  if (EVP_CipherFinal_ex(ctx.get(), output + updated, &finished) != 1) return COMMUTIL_ERR_CRYPTO_FINAL;
  return COMMUTIL_OK;
}

}  // namespace

extern "C" uint32_t CommUtil_2des_mac8(const unsigned char* key, const unsigned char* iv, const unsigned char* data,
                                       uint64_t dataLength, unsigned char* output, uint64_t* outputLength) {
  // key is read at offsets 0, 8 and 16, so it must hold 24 bytes; iv is used as an 8-byte CBC
  // starting value.
  if (key == nullptr || iv == nullptr || data == nullptr || output == nullptr || outputLength == nullptr ||
      dataLength == 0 || !fitsInt(dataLength))
    return COMMUTIL_ERR_ARGUMENT;
  if (*outputLength < 8) {
    *outputLength = 8;
    return COMMUTIL_ERR_BUFFER_TOO_SMALL;
  }
  // The size check runs first, so a short output buffer is reported even for data that is not a
  // multiple of 8. Data with a partial block then gives CRYPTO_FINAL, because no padding is added.
  if (dataLength % 8 != 0) return COMMUTIL_ERR_CRYPTO_FINAL;

  SecureBuffer chained(dataLength);
  if (!chained.ok()) return COMMUTIL_ERR_MEMORY;
  // A CBC pass over all the data under the first key leaves the chained value in the last
  // ciphertext block; for 24 bytes of data that block starts at offset 16.
  uint32_t rc = singleDes(EVP_des_ede3_cbc(), key, iv, data, dataLength, chained.data(), 1);
  if (rc != COMMUTIL_OK) return rc;
  unsigned char step[8];
  // The chained block is decrypted under the second key, then encrypted under the third key to
  // give the 8-byte MAC.
  rc = singleDes(EVP_des_ede3_ecb(), key + 8, nullptr, chained.data() + dataLength - 8, 8, step, 0);
  if (rc == COMMUTIL_OK) {
    unsigned char mac[8];
    rc = singleDes(EVP_des_ede3_ecb(), key + 16, nullptr, step, 8, mac, 1);
    if (rc == COMMUTIL_OK) {
      std::memcpy(output, mac, 8);
      *outputLength = 8;
    }
    // The intermediate blocks are wiped before returning, whether or not the steps succeeded.
    OPENSSL_cleanse(mac, sizeof(mac));
  }
  OPENSSL_cleanse(step, sizeof(step));
  return rc;
}
