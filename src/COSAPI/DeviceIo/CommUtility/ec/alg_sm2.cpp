/*
 * SM2 entry points over raw bytes. They cover key generation, signing and verifying a message with
 * a user id, signing and verifying a precomputed 32-byte digest, and encryption and decryption.
 * Keys are 32-byte big-endian private scalars and 64-byte X || Y public points, turned into
 * library keys by makePrivateKey and makePublicKey with the SM2 key type. Signatures leave as a
 * 64-byte r || s converted from the library's DER, and arrive as equal halves converted back to
 * DER. Ciphertexts use the layout C1 (64 bytes) || C3 (32 bytes) || C2, converted to and from the
 * library's DER ciphertext structure.
 */
#include "alg_sm2.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include <cstring>

#include "alg_ec_key.h"
#include "alg_sm2_asn1.h"

using namespace commutil_crypto;
using namespace commutil_ec;

namespace {

// Owns buffers allocated by OPENSSL_malloc or by i2d calls.
struct DerFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using Der = std::unique_ptr<unsigned char, DerFree>;

// Deleter for a parsed or built SM2_Inner_Ciphertext.
struct CiphertextFree {
  void operator()(SM2_Inner_Ciphertext* p) const { SM2_Inner_Ciphertext_free(p); }
};

/* The key context of a digest-sign or digest-verify run with the user id set.
 * The digest context does not own it: it must outlive the digest context. */
uint32_t idContext(EVP_PKEY* key, const unsigned char* id, uint64_t idLength, Ptr<EVP_PKEY_CTX>& ctx) {
  // A null or empty id falls back to COMMUTIL_SM2_DEFAULT_ID. Its sizeof includes the NUL, hence
  // the minus one.
  if (id == nullptr || idLength == 0) {
    id = reinterpret_cast<const unsigned char*>(COMMUTIL_SM2_DEFAULT_ID);
    idLength = sizeof(COMMUTIL_SM2_DEFAULT_ID) - 1;
  }
  ctx.reset(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  // The id is set on the key context, where the library mixes it into the Z value hashed ahead of
  // the message.
  if (EVP_PKEY_CTX_set1_id(ctx.get(), id, static_cast<int>(idLength)) <= 0) return COMMUTIL_ERR_CRYPTO_INIT;
  return COMMUTIL_OK;
}

/* Two halves of equal length; an odd length cannot be one. */
bool splitSignature(const unsigned char* signature, uint64_t signatureLength, unsigned char** der,
                    size_t* derLength) {
  // For example, a 64-byte signature splits into a 32-byte r and a 32-byte s, while 63 bytes
  // fails.
  if (signatureLength % 2 != 0) return false;
  return halvesToDer(signature, signatureLength / 2, der, derLength);
}

}  // namespace

extern "C" uint32_t CommUtil_sm2_genkey(unsigned char* publicKey, uint64_t* publicLength, unsigned char* privateKey,
                                        uint64_t* privateLength) {
  if (publicKey == nullptr || publicLength == nullptr || privateKey == nullptr || privateLength == nullptr)
    return COMMUTIL_ERR_ARGUMENT;
  // A short buffer gets its needed size written back, and the private length is examined only once
  // the public buffer fits. For example, *publicLength 40 becomes 64 with
  // COMMUTIL_ERR_BUFFER_TOO_SMALL.
  if (*publicLength < 64) {
    *publicLength = 64;
    return COMMUTIL_ERR_BUFFER_TOO_SMALL;
  }
  if (*privateLength < 32) {
    *privateLength = 32;
    return COMMUTIL_ERR_BUFFER_TOO_SMALL;
  }
  Ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  if (!key) return COMMUTIL_ERR_CRYPTO_INIT;
  BIGNUM* d = nullptr;
  // The library allocates d, and scalar owns it from the next line.
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<BIGNUM> scalar(d);
  unsigned char octets[65];
  size_t octetLength = 0;
  // The public key must come back as the 65-byte uncompressed form; any other length or prefix is
  // refused.
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, octets, sizeof(octets), &octetLength) !=
          1 ||
      octetLength != sizeof(octets) || octets[0] != 0x04)
    return COMMUTIL_ERR_CRYPTO_INIT;
  // SecureBuffer holds the left-padded 32-byte scalar before it is copied to the caller.
  SecureBuffer raw(32);
  if (!raw.ok()) return COMMUTIL_ERR_MEMORY;
  if (BN_bn2binpad(scalar.get(), raw.data(), 32) != 32) return COMMUTIL_ERR_CRYPTO_INIT;
  std::memcpy(publicKey, octets + 1, 64);
  *publicLength = 64;
  std::memcpy(privateKey, raw.data(), 32);
  *privateLength = 32;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_sm2_signature(const unsigned char* privateKey, uint64_t privateLength,
                                           const unsigned char* id, uint64_t idLength, const unsigned char* message,
                                           uint64_t messageLength, unsigned char* signature,
                                           uint64_t* signatureLength) {
  // A null id with a nonzero length is refused, while a null id with zero length uses the default
  // id.
  if (privateKey == nullptr || privateLength != 32 || message == nullptr || messageLength == 0 ||
      signatureLength == nullptr || !fitsInt(messageLength) || !fitsInt(idLength) || (id == nullptr && idLength != 0))
    return COMMUTIL_ERR_ARGUMENT;
  Room room = checkRoom(signature, signatureLength, 64);
  if (room != Room::Fits) return roomCode(room);

  Ptr<EVP_PKEY> key;
  uint32_t rc = makePrivateKey(kSm2, privateKey, key);
  if (rc != COMMUTIL_OK) return rc;
  // pctx is declared before mctx so that it is destroyed after mctx, as idContext requires.
  Ptr<EVP_PKEY_CTX> pctx;
  rc = idContext(key.get(), id, idLength, pctx);
  if (rc != COMMUTIL_OK) return rc;
  Ptr<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
  if (!mctx) return COMMUTIL_ERR_MEMORY;
  // Installing the id-bearing context before the init makes DigestSignInit use it, so the id
  // enters the SM3 computation.
  EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx.get());
  if (EVP_DigestSignInit(mctx.get(), nullptr, EVP_sm3(), nullptr, key.get()) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  if (EVP_DigestSignUpdate(mctx.get(), message, static_cast<size_t>(messageLength)) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  size_t derLength = 0;
  // The first call reports the maximum DER length. The second writes the signature and stores its
  // actual, possibly shorter, length.
  if (EVP_DigestSignFinal(mctx.get(), nullptr, &derLength) != 1) return COMMUTIL_ERR_CRYPTO_FINAL;
  Der der(static_cast<unsigned char*>(OPENSSL_malloc(derLength)));
  if (!der) return COMMUTIL_ERR_MEMORY;
  if (EVP_DigestSignFinal(mctx.get(), der.get(), &derLength) != 1) return COMMUTIL_ERR_CRYPTO_FINAL;
  unsigned char rs[64];
  // The DER r and s become a fixed 64-byte r || s, each half left-padded.
  if (!derToRs(der.get(), derLength, rs)) return COMMUTIL_ERR_CRYPTO_FINAL;
  std::memcpy(signature, rs, 64);
  *signatureLength = 64;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_sm2_verify_signature(const unsigned char* publicKey, uint64_t publicLength,
                                                  const unsigned char* id, uint64_t idLength,
                                                  const unsigned char* message, uint64_t messageLength,
                                                  const unsigned char* signature, uint64_t signatureLength) {
  if (publicKey == nullptr || publicLength != 64 || message == nullptr || messageLength == 0 ||
      signature == nullptr || signatureLength == 0 || !fitsInt(messageLength) || !fitsInt(idLength) ||
      !fitsInt(signatureLength) || (id == nullptr && idLength != 0))
    return COMMUTIL_ERR_ARGUMENT;
  unsigned char* derRaw = nullptr;
  size_t derLength = 0;
  // The signature is split and DER-encoded before any key work. An odd-length or unencodable
  // signature gives COMMUTIL_ERR_CRYPTO_FINAL.
  if (!splitSignature(signature, signatureLength, &derRaw, &derLength)) return COMMUTIL_ERR_CRYPTO_FINAL;
  Der der(derRaw);

  Ptr<EVP_PKEY> key;
  uint32_t rc = makePublicKey(kSm2, publicKey, key);
  if (rc != COMMUTIL_OK) return rc;
  Ptr<EVP_PKEY_CTX> pctx;
  rc = idContext(key.get(), id, idLength, pctx);
  if (rc != COMMUTIL_OK) return rc;
  Ptr<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
  if (!mctx) return COMMUTIL_ERR_MEMORY;
  EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx.get());
  if (EVP_DigestVerifyInit(mctx.get(), nullptr, EVP_sm3(), nullptr, key.get()) != 1)
    return COMMUTIL_ERR_CRYPTO_INIT;
  if (EVP_DigestVerifyUpdate(mctx.get(), message, static_cast<size_t>(messageLength)) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  // Only a verdict of 1 is success, and the error queue is cleared so that a rejection leaves
  // nothing behind.
  const int verdict = EVP_DigestVerifyFinal(mctx.get(), der.get(), derLength);
  ERR_clear_error();
  return verdict == 1 ? COMMUTIL_OK : COMMUTIL_ERR_CRYPTO_FINAL;
}

extern "C" uint32_t CommUtil_sm2_signature_core(const unsigned char* privateKey, uint64_t privateLength,
                                                const unsigned char* digest, uint64_t digestLength,
                                                unsigned char* signature, uint64_t* signatureLength) {
  if (privateKey == nullptr || privateLength != 32 || digest == nullptr || digestLength != 32 ||
      signatureLength == nullptr)
    return COMMUTIL_ERR_ARGUMENT;
  Room room = checkRoom(signature, signatureLength, 64);
  if (room != Room::Fits) return roomCode(room);

  Ptr<EVP_PKEY> key;
  uint32_t rc = makePrivateKey(kSm2, privateKey, key);
  if (rc != COMMUTIL_OK) return rc;
  // This is a plain key context with no id, so the 32-byte digest is signed as given and any Z
  // value must already be folded into it.
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  if (EVP_PKEY_sign_init(ctx.get()) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  size_t derLength = 0;
  // Same two-call pattern: size the DER first, then sign into an allocation of that size.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &derLength, digest, 32) != 1) return COMMUTIL_ERR_CRYPTO_UPDATE;
  Der der(static_cast<unsigned char*>(OPENSSL_malloc(derLength)));
  if (!der) return COMMUTIL_ERR_MEMORY;
  if (EVP_PKEY_sign(ctx.get(), der.get(), &derLength, digest, 32) != 1) return COMMUTIL_ERR_CRYPTO_UPDATE;
  unsigned char rs[64];
  if (!derToRs(der.get(), derLength, rs)) return COMMUTIL_ERR_CRYPTO_FINAL;
  std::memcpy(signature, rs, 64);
  *signatureLength = 64;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_sm2_verify_signature_core(const unsigned char* publicKey, uint64_t publicLength,
                                                       const unsigned char* digest, uint64_t digestLength,
                                                       const unsigned char* signature, uint64_t signatureLength) {
  if (publicKey == nullptr || publicLength != 64 || digest == nullptr || digestLength != 32 ||
      signature == nullptr || signatureLength == 0 || !fitsInt(signatureLength))
    return COMMUTIL_ERR_ARGUMENT;
  unsigned char* derRaw = nullptr;
  size_t derLength = 0;
  // Here a bad split reports COMMUTIL_ERR_CRYPTO_UPDATE, as does a failed verification.
  if (!splitSignature(signature, signatureLength, &derRaw, &derLength)) return COMMUTIL_ERR_CRYPTO_UPDATE;
  Der der(derRaw);

  Ptr<EVP_PKEY> key;
  uint32_t rc = makePublicKey(kSm2, publicKey, key);
  if (rc != COMMUTIL_OK) return rc;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  if (EVP_PKEY_verify_init(ctx.get()) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  const int verdict = EVP_PKEY_verify(ctx.get(), der.get(), derLength, digest, 32);
  ERR_clear_error();
  return verdict == 1 ? COMMUTIL_OK : COMMUTIL_ERR_CRYPTO_UPDATE;
}

extern "C" uint32_t CommUtil_sm2_encrypt(const unsigned char* publicKey, uint64_t publicLength,
                                         const unsigned char* data, uint64_t dataLength, unsigned char* output,
                                         uint64_t* outputLength) {
  // The INT_MAX bound keeps dataLength + 96 within an int.
  if (publicKey == nullptr || publicLength != 64 || data == nullptr || dataLength == 0 || outputLength == nullptr ||
      dataLength > static_cast<uint64_t>(INT_MAX) - 96)
    return COMMUTIL_ERR_ARGUMENT;
  // The output is 96 bytes longer than the data: 64 for C1, 32 for C3, then C2 with the data's
  // length.
  Room room = checkRoom(output, outputLength, dataLength + 96);
  if (room != Room::Fits) return roomCode(room);

  Ptr<EVP_PKEY> key;
  uint32_t rc = makePublicKey(kSm2, publicKey, key);
  if (rc != COMMUTIL_OK) return rc;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  size_t derLength = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &derLength, data, static_cast<size_t>(dataLength)) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  Der der(static_cast<unsigned char*>(OPENSSL_malloc(derLength)));
  if (!der) return COMMUTIL_ERR_MEMORY;
  if (EVP_PKEY_encrypt(ctx.get(), der.get(), &derLength, data, static_cast<size_t>(dataLength)) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;

  const unsigned char* p = der.get();
  // The library's DER ciphertext is parsed back into its C1 coordinates, C3 and C2.
  std::unique_ptr<SM2_Inner_Ciphertext, CiphertextFree> parsed(
      d2i_SM2_Inner_Ciphertext(nullptr, &p, static_cast<long>(derLength)));
  if (!parsed) return COMMUTIL_ERR_MEMORY;
  // C3 must be 32 bytes and C2 as long as the input. Any other shape, like a parse failure,
  // returns COMMUTIL_ERR_MEMORY.
  if (ASN1_STRING_length(parsed->C3) != 32 ||
      static_cast<uint64_t>(ASN1_STRING_length(parsed->C2)) != dataLength)
    return COMMUTIL_ERR_MEMORY;
  unsigned char c1[64];
  // Each C1 coordinate is left-padded to 32 bytes, and one needing more fails.
  if (BN_bn2binpad(parsed->C1x, c1, 32) != 32 || BN_bn2binpad(parsed->C1y, c1 + 32, 32) != 32)
    return COMMUTIL_ERR_MEMORY;
  // For example, 10 bytes of data give 106 bytes of output: C1 at 0..63, C3 at 64..95 and C2 at
  // 96..105.
  std::memcpy(output, c1, 64);
  std::memcpy(output + 64, ASN1_STRING_get0_data(parsed->C3), 32);
  std::memcpy(output + 96, ASN1_STRING_get0_data(parsed->C2), static_cast<size_t>(dataLength));
  *outputLength = dataLength + 96;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_sm2_decrypt(const unsigned char* privateKey, uint64_t privateLength,
                                         const unsigned char* ciphertext, uint64_t ciphertextLength,
                                         unsigned char* output, uint64_t* outputLength) {
  if (privateKey == nullptr || privateLength != 32 || ciphertext == nullptr || ciphertextLength < 96 ||
      outputLength == nullptr || !fitsInt(ciphertextLength))
    return COMMUTIL_ERR_ARGUMENT;
  // Lengths below 96 were rejected, so this subtraction cannot wrap; for example, 106 bytes give
  // plainLength 10.
  const uint64_t plainLength = ciphertextLength - 96;
  Room room = checkRoom(output, outputLength, plainLength);
  if (room != Room::Fits) return roomCode(room);

  std::unique_ptr<SM2_Inner_Ciphertext, CiphertextFree> value(SM2_Inner_Ciphertext_new());
  if (!value) return COMMUTIL_ERR_MEMORY;
  // The structure's existing C1x and C1y are freed before being replaced with the coordinates read
  // from the input.
  BN_free(value->C1x);
  BN_free(value->C1y);
  value->C1x = BN_bin2bn(ciphertext, 32, nullptr);
  value->C1y = BN_bin2bn(ciphertext + 32, 32, nullptr);
  // C3 takes bytes 64..95 and C2 the rest, rebuilding the DER structure the library decrypts.
  if (value->C1x == nullptr || value->C1y == nullptr || value->C3 == nullptr || value->C2 == nullptr ||
      ASN1_OCTET_STRING_set(value->C3, ciphertext + 64, 32) != 1 ||
      ASN1_OCTET_STRING_set(value->C2, ciphertext + 96, static_cast<int>(plainLength)) != 1)
    return COMMUTIL_ERR_MEMORY;
  unsigned char* derRaw = nullptr;
  // With derRaw null, i2d allocates the DER, which der owns from the next line.
  const int derLength = i2d_SM2_Inner_Ciphertext(value.get(), &derRaw);
  if (derLength <= 0) return COMMUTIL_ERR_MEMORY;
  Der der(derRaw);

  Ptr<EVP_PKEY> key;
  uint32_t rc = makePrivateKey(kSm2, privateKey, key);
  if (rc != COMMUTIL_OK) return rc;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  size_t plainRoom = 0;
  // The first call reports an upper bound for the plaintext. Failure counts as a decryption
  // failure, and the error queue is cleared.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &plainRoom, der.get(), static_cast<size_t>(derLength)) != 1) {
    ERR_clear_error();
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  }
  // The plaintext goes into a SecureBuffer sized by that bound before it is copied out.
  SecureBuffer plain(plainRoom);
  if (!plain.ok()) return COMMUTIL_ERR_MEMORY;
  size_t written = plain.size();
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &written, der.get(), static_cast<size_t>(derLength)) != 1 ||
      written != plainLength) {
    ERR_clear_error();
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  }
  std::memcpy(output, plain.data(), written);
  *outputLength = written;
  return COMMUTIL_OK;
}
