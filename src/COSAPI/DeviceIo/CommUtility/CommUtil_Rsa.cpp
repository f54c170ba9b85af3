/*
 * Builds an OpenSSL key on every call from the raw big-endian modulus, the optional private
 * exponent and the fixed public exponent 65537. That key then serves one of two kinds of work:
 * PKCS#1 v1.5 signing or verification over a SHA-256 digest of the message, or block-wise
 * encryption and decryption with or without PKCS#1 padding. The four public forms pass a fixed
 * padding type to the two Inner functions. Each function checks its arguments before touching the
 * library, and clears the OpenSSL error queue after a failed operation.
 */
#include "CommUtil_Rsa.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstring>

#include "CommUtil_CryptoInner.h"
#include "CommUtil_Digest.h"

using namespace commutil_crypto;

// Ties the public padding constants to OpenSSL's, so a caller's padding value is passed unchanged
// to EVP_PKEY_CTX_set_rsa_padding.
static_assert(COMMUTIL_RSA_PKCS1_PADDING == RSA_PKCS1_PADDING && COMMUTIL_RSA_NO_PADDING == RSA_NO_PADDING,
              "padding types are the library's");

namespace {

// k is in bytes, so 128 is a 1024-bit modulus and 256 a 2048-bit one; fitsInt guards the
// static_cast<int> of k used when the bytes are read.
bool validModulusLength(uint64_t k) { return k != 0 && k % 128 == 0 && fitsInt(k); }

/* RSA key of n, e = 65537 and, when given, d (k bytes each). */
uint32_t makeKey(const unsigned char* n, uint64_t k, const unsigned char* d, Ptr<EVP_PKEY>& key) {
  // BN_bin2bn reads the k bytes as a big-endian number, so leading zero bytes are allowed.
  Ptr<BIGNUM> bn(BN_bin2bn(n, static_cast<int>(k), nullptr));
  Ptr<BIGNUM> be(BN_new());
  // The secret d goes into a number from the secure heap; with no d, bd stays empty and only a
  // public key is built.
  Ptr<BIGNUM> bd(d != nullptr ? BN_secure_new() : nullptr);
  if (!bn || !be || (d != nullptr && !bd)) return COMMUTIL_ERR_MEMORY;
  // RSA_F4 is 65537, the public exponent every key here gets.
  if (BN_set_word(be.get(), RSA_F4) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  // Reads d into the number allocated above, rather than into a new one.
  if (d != nullptr && BN_bin2bn(d, static_cast<int>(k), bd.get()) == nullptr) return COMMUTIL_ERR_MEMORY;
  Ptr<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder) return COMMUTIL_ERR_MEMORY;
  if (OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) != 1 ||
      (d != nullptr && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, bd.get()) != 1))
    return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (!params) return COMMUTIL_ERR_MEMORY;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  // With d the selection is a key pair of n, e and d only; without d it is a public key.
  // ERR_clear_error drops the library's queued errors, so they do not linger in the thread for
  // later calls.
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &made, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    ERR_clear_error();
    return COMMUTIL_ERR_CRYPTO_INIT;
  }
  // The caller's key is set only on success.
  key.reset(made);
  return COMMUTIL_OK;
}

/* A context for PKCS#1 v1.5 signing or verification over a SHA-256 digest. */
uint32_t signatureContext(EVP_PKEY* key, bool signing, Ptr<EVP_PKEY_CTX>& ctx) {
  // With SHA-256 set as the signature digest, the library expects a 32-byte digest as input and
  // wraps it in its DigestInfo before the PKCS#1 padding.
  ctx.reset(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  if ((signing ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
    return COMMUTIL_ERR_CRYPTO_INIT;
  return COMMUTIL_OK;
}

uint32_t sha256(const unsigned char* message, uint64_t messageLength, unsigned char digest[32]) {
  uint64_t length = 32;
  // The 32-byte digest buffer is offered to CommUtil_sha256 as its room.
  return CommUtil_sha256(message, messageLength, digest, &length);
}

bool validPadding(int padding) { return padding == RSA_PKCS1_PADDING || padding == RSA_NO_PADDING; }

}  // namespace

extern "C" uint32_t CommUtil_rsa_private_sig(const unsigned char* modulus, uint64_t modulusLength,
                                             const unsigned char* privateExponent, uint64_t privateExponentLength,
                                             const unsigned char* message, uint64_t messageLength,
                                             unsigned char* signature, uint64_t* signatureLength) {
  // The private exponent must be exactly k bytes, the same as the modulus.
  if (modulus == nullptr || privateExponent == nullptr || message == nullptr || signature == nullptr ||
      signatureLength == nullptr || messageLength == 0 || !validModulusLength(modulusLength) ||
      privateExponentLength != modulusLength)
    return COMMUTIL_ERR_ARGUMENT;
  // Checked before any key is built. Example: k = 256 with room 100 writes 256 back and answers
  // COMMUTIL_ERR_BUFFER_TOO_SMALL.
  if (*signatureLength < modulusLength) {
    *signatureLength = modulusLength;
    return COMMUTIL_ERR_BUFFER_TOO_SMALL;
  }
  Ptr<EVP_PKEY> key;
  uint32_t rc = makeKey(modulus, modulusLength, privateExponent, key);
  if (rc != COMMUTIL_OK) return rc;
  unsigned char digest[32];
  rc = sha256(message, messageLength, digest);
  if (rc != COMMUTIL_OK) return rc;
  Ptr<EVP_PKEY_CTX> ctx;
  rc = signatureContext(key.get(), true, ctx);
  if (rc != COMMUTIL_OK) return rc;
  // The signature is as long as the modulus; sign into a buffer of that size.
  SecureBuffer buffer(modulusLength);
  if (!buffer.ok()) return COMMUTIL_ERR_MEMORY;
  size_t written = buffer.size();
  // A result of any length other than k is treated as a failed signature.
  if (EVP_PKEY_sign(ctx.get(), buffer.data(), &written, digest, sizeof(digest)) != 1 || written != modulusLength) {
    ERR_clear_error();
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  }
  // The caller's buffer is written only after a full k-byte signature exists.
  std::memcpy(signature, buffer.data(), written);
  *signatureLength = written;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_rsa_public_verify(const unsigned char* modulus, uint64_t modulusLength,
                                               const unsigned char* message, uint64_t messageLength,
                                               const unsigned char* signature, uint64_t signatureLength) {
  // The signature length is bounded only by fitsInt here; a length other than k is left to
  // EVP_PKEY_verify to reject.
  if (modulus == nullptr || message == nullptr || signature == nullptr || messageLength == 0 ||
      signatureLength == 0 || !validModulusLength(modulusLength) || !fitsInt(signatureLength))
    return COMMUTIL_ERR_ARGUMENT;
  Ptr<EVP_PKEY> key;
  uint32_t rc = makeKey(modulus, modulusLength, nullptr, key);
  if (rc != COMMUTIL_OK) return rc;
  unsigned char digest[32];
  rc = sha256(message, messageLength, digest);
  if (rc != COMMUTIL_OK) return rc;
  Ptr<EVP_PKEY_CTX> ctx;
  rc = signatureContext(key.get(), false, ctx);
  if (rc != COMMUTIL_OK) return rc;
  // EVP_PKEY_verify gives 1 for a match and 0 or a negative value otherwise; every result other
  // than 1 maps to COMMUTIL_ERR_CRYPTO_UPDATE.
  const int verdict = EVP_PKEY_verify(ctx.get(), signature, static_cast<size_t>(signatureLength), digest, 32);
  // Cleared on both outcomes, since a mismatch can also leave errors queued.
  ERR_clear_error();
  return verdict == 1 ? COMMUTIL_OK : COMMUTIL_ERR_CRYPTO_UPDATE;
}

extern "C" uint32_t CommUtil_Inner_rsa_public_encrypt(const unsigned char* modulus, uint64_t modulusLength,
                                                      const unsigned char* input, uint64_t inputLength,
                                                      unsigned char* output, uint64_t* outputLength, int padding) {
  // output is not required here: checkRoom below answers a null output with the needed length.
  if (modulus == nullptr || input == nullptr || outputLength == nullptr || inputLength == 0 ||
      !validModulusLength(modulusLength) || !validPadding(padding) || !fitsInt(inputLength))
    return COMMUTIL_ERR_ARGUMENT;
  const uint64_t k = modulusLength;
  // PKCS#1 v1.5 takes at least 11 bytes of padding per block. Example: k = 128 leaves 117 data
  // bytes.
  const uint64_t capacity = padding == RSA_PKCS1_PADDING ? k - 11 : k;
  if (padding == RSA_NO_PADDING && inputLength % k != 0) return COMMUTIL_ERR_ARGUMENT;
  // Ceiling division. Example: k = 256 with PKCS#1 gives capacity 245, so 500 input bytes make 3
  // blocks and 768 output bytes.
  const uint64_t blocks = (inputLength + capacity - 1) / capacity;
  const uint64_t needed = k * blocks;
  if (!fitsInt(needed)) return COMMUTIL_ERR_ARGUMENT;
  // The room is checked before the key is built, so a size query does no RSA work.
  Room room = checkRoom(output, outputLength, needed);
  if (room != Room::Fits) return roomCode(room);

  Ptr<EVP_PKEY> key;
  uint32_t rc = makeKey(modulus, k, nullptr, key);
  if (rc != COMMUTIL_OK) return rc;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1)
    return COMMUTIL_ERR_CRYPTO_INIT;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t offset = b * capacity;
    // Every block takes capacity bytes except the last, which takes the rest. Example: 500 - 490 =
    // 10 bytes.
    const uint64_t take = inputLength - offset < capacity ? inputLength - offset : capacity;
    // Passed in as the room of the block's output slot and set by the library to the bytes
    // written, which must come to exactly k.
    size_t written = static_cast<size_t>(k);
    // Each block is encrypted straight into the caller's output at b * k; a failure here leaves
    // earlier blocks written but *outputLength unchanged.
    if (EVP_PKEY_encrypt(ctx.get(), output + b * k, &written, input + offset, static_cast<size_t>(take)) != 1 ||
        written != k) {
      ERR_clear_error();
      return COMMUTIL_ERR_CRYPTO_UPDATE;
    }
  }
  *outputLength = needed;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_rsa_private_decrypt(const unsigned char* modulus, uint64_t modulusLength,
                                                       const unsigned char* privateExponent,
                                                       uint64_t privateExponentLength, const unsigned char* input,
                                                       uint64_t inputLength, unsigned char* output,
                                                       uint64_t* outputLength, int padding) {
  // Unlike encryption, decryption requires a non-null outputLength here and an input made of whole
  // k-byte blocks in both padding modes.
  if (modulus == nullptr || privateExponent == nullptr || input == nullptr || outputLength == nullptr ||
      inputLength == 0 || !validModulusLength(modulusLength) || privateExponentLength != modulusLength ||
      !validPadding(padding) || !fitsInt(inputLength) || inputLength % modulusLength != 0)
    return COMMUTIL_ERR_ARGUMENT;
  const uint64_t k = modulusLength;
  // Capacity is the most plaintext one block can yield: k - 11 with padding, all k bytes without.
  const uint64_t capacity = padding == RSA_PKCS1_PADDING ? k - 11 : k;
  const uint64_t blocks = inputLength / k;

  Ptr<EVP_PKEY> key;
  uint32_t rc = makeKey(modulus, k, privateExponent, key);
  if (rc != COMMUTIL_OK) return rc;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1)
    return COMMUTIL_ERR_CRYPTO_INIT;

  // Sized for the worst case of every block at capacity. Example: 3 blocks of k = 128 with PKCS#1
  // reserve 351 bytes.
  SecureBuffer plain(capacity * blocks);
  SecureBuffer block(k);
  if (!plain.ok() || !block.ok()) return COMMUTIL_ERR_MEMORY;
  uint64_t total = 0;
  for (uint64_t b = 0; b < blocks; ++b) {
    size_t written = block.size();
    if (EVP_PKEY_decrypt(ctx.get(), block.data(), &written, input + b * k, static_cast<size_t>(k)) != 1 ||
        written > capacity) {
      ERR_clear_error();
      return COMMUTIL_ERR_CRYPTO_UPDATE;
    }
    std::memcpy(plain.data() + total, block.data(), written);
    total += written;
  }
  // The room is known only after decryption, so a size query decrypts every block first; the
  // plaintext reaches the caller only from the secure buffer.
  Room room = checkRoom(output, outputLength, total);
  if (room != Room::Fits) return roomCode(room);
  std::memcpy(output, plain.data(), total);
  *outputLength = total;
  return COMMUTIL_OK;
}

// Raw blocks: the input length must be a multiple of k, and each block must be below n, or the
// encryption fails.
extern "C" uint32_t CommUtil_rsa_public_encrypt(const unsigned char* modulus, uint64_t modulusLength,
                                                const unsigned char* input, uint64_t inputLength,
                                                unsigned char* output, uint64_t* outputLength) {
  return CommUtil_Inner_rsa_public_encrypt(modulus, modulusLength, input, inputLength, output, outputLength,
                                           RSA_NO_PADDING);
}

extern "C" uint32_t CommUtil_rsa_public_encrypt_padding(const unsigned char* modulus, uint64_t modulusLength,
                                                        const unsigned char* input, uint64_t inputLength,
                                                        unsigned char* output, uint64_t* outputLength) {
  return CommUtil_Inner_rsa_public_encrypt(modulus, modulusLength, input, inputLength, output, outputLength,
                                           RSA_PKCS1_PADDING);
}

// Raw blocks: every k input bytes yield k output bytes, leading zeros included.
extern "C" uint32_t CommUtil_rsa_private_decrypt(const unsigned char* modulus, uint64_t modulusLength,
                                                 const unsigned char* privateExponent,
                                                 uint64_t privateExponentLength, const unsigned char* input,
                                                 uint64_t inputLength, unsigned char* output,
                                                 uint64_t* outputLength) {
  return CommUtil_Inner_rsa_private_decrypt(modulus, modulusLength, privateExponent, privateExponentLength, input,
                                            inputLength, output, outputLength, RSA_NO_PADDING);
}

// With padding, a block whose padding does not check out fails the whole call with
// COMMUTIL_ERR_CRYPTO_UPDATE.
extern "C" uint32_t CommUtil_rsa_private_decrypt_padding(const unsigned char* modulus, uint64_t modulusLength,
                                                         const unsigned char* privateExponent,
                                                         uint64_t privateExponentLength, const unsigned char* input,
                                                         uint64_t inputLength, unsigned char* output,
                                                         uint64_t* outputLength) {
  return CommUtil_Inner_rsa_private_decrypt(modulus, modulusLength, privateExponent, privateExponentLength, input,
                                            inputLength, output, outputLength, RSA_PKCS1_PADDING);
}
