/*
 * Ed25519 key derivation, signing and verification through OpenSSL's EVP interface, with raw
 * 32-byte keys and 64-byte signatures. Each call builds a fresh EVP_PKEY from the raw bytes, owned
 * by Ptr, so nothing carries over between calls. Signing is one-shot: EVP_DigestSign runs once to
 * learn the length and once to sign, because Ed25519 takes no separate update steps.
 */
#include <openssl/err.h>

#include <cstring>

#include "alg_ec.h"
#include "alg_ec_key.h"

using namespace commutil_crypto;

extern "C" uint32_t CommUtil_Inner_ed_private2public(const unsigned char* privateKey, uint64_t privateLength,
                                                     unsigned char* publicKey, uint64_t* publicLength) {
  if (privateKey == nullptr || privateLength != 32 || publicLength == nullptr) return COMMUTIL_ERR_ARGUMENT;
  Room room = checkRoom(publicKey, publicLength, 32);
  if (room != Room::Fits) return roomCode(room);
  // Building the key from the raw private bytes lets the library derive the public half, which is
  // then read back in raw form.
  Ptr<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey, 32));
  if (!key) return COMMUTIL_ERR_CRYPTO_INIT;
  unsigned char raw[32];
  size_t rawLength = sizeof(raw);
  // rawLength is checked as well as the return value, so only a full 32-byte key is copied out.
  if (EVP_PKEY_get_raw_public_key(key.get(), raw, &rawLength) != 1 || rawLength != 32)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  std::memcpy(publicKey, raw, 32);
  *publicLength = 32;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_ed_signature(const unsigned char* privateKey, uint64_t privateLength,
                                                const unsigned char* message, uint64_t messageLength,
                                                unsigned char* signature, uint64_t* signatureLength) {
  if (privateKey == nullptr || privateLength != 32 || message == nullptr || messageLength == 0 ||
      signatureLength == nullptr || !fitsInt(messageLength))
    return COMMUTIL_ERR_ARGUMENT;
  Ptr<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey, 32));
  if (!key) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  // No digest is named because Ed25519 hashes internally, so the digest argument stays null.
  if (EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1)
    return COMMUTIL_ERR_CRYPTO_INIT;
  size_t needed = 0;
  // The size query runs before the room check so that checkRoom gets the library's own length,
  // which must be 64.
  if (EVP_DigestSign(ctx.get(), nullptr, &needed, message, static_cast<size_t>(messageLength)) != 1 || needed != 64)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  Room room = checkRoom(signature, signatureLength, needed);
  if (room != Room::Fits) return roomCode(room);
  unsigned char raw[64];
  size_t rawLength = sizeof(raw);
  // The second call signs the same message into a stack buffer. The result is copied out only
  // after its length is confirmed as 64.
  if (EVP_DigestSign(ctx.get(), raw, &rawLength, message, static_cast<size_t>(messageLength)) != 1 ||
      rawLength != 64)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  std::memcpy(signature, raw, 64);
  *signatureLength = 64;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_ed_verify_signature(const unsigned char* publicKey, uint64_t publicLength,
                                                       const unsigned char* message, uint64_t messageLength,
                                                       const unsigned char* signature, uint64_t signatureLength) {
  // Verification takes messages of exactly 32 bytes and signatures of exactly 64.
  if (publicKey == nullptr || publicLength != 32 || message == nullptr || messageLength != 32 ||
      signature == nullptr || signatureLength != 64)
    return COMMUTIL_ERR_ARGUMENT;
  Ptr<EVP_PKEY> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, 32));
  if (!key) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1)
    return COMMUTIL_ERR_CRYPTO_INIT;
  const int verdict = EVP_DigestVerify(ctx.get(), signature, 64, message, 32);
  // A failed verification leaves entries on the thread's error queue. Clearing it keeps them from
  // surfacing in later, unrelated calls.
  ERR_clear_error();
  // A mismatch reports COMMUTIL_ERR_CRYPTO_UPDATE.
  return verdict == 1 ? COMMUTIL_OK : COMMUTIL_ERR_CRYPTO_UPDATE;
}
