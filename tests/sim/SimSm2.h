/*
 * SM2 as the simulated devices use it, straight on OpenSSL's EVP interface:
 * key generation, the public key of a private scalar, encryption and
 * decryption in the raw C1 || C3 || C2 form, signing and verifying a 32-byte
 * value taken as the digest e unchanged, the signer's Z value and the key
 * agreement. Written apart from the library's own SM2 wrappers on purpose.
 *
 * Byte forms: private key 32 bytes; public key 64 bytes X || Y; signature
 * 64 bytes r || s.
 */
#ifndef KO_SIM_SM2_H
#define KO_SIM_SM2_H

#include <optional>

#include "SimBytes.h"

class SimSm2 {
 public:
  /* X || Y of d·G; empty for a scalar that is not a valid private key. */
  static std::optional<SimBytes> publicKey(const SimBytes& privateKey);
  /* The plaintext of C1 || C3 || C2 (at least 97 bytes); empty when the
   * ciphertext does not decrypt (wrong key, changed hash, bad point). */
  static std::optional<SimBytes> decrypt(const SimBytes& privateKey, const SimBytes& ciphertext);
  /* r || s over the 32 bytes used unchanged as e; empty on any other length. */
  static std::optional<SimBytes> signDigest(const SimBytes& privateKey, const SimBytes& digest);

  /* A new private scalar in [1, n - 1]. */
  static SimBytes generatePrivate();
  /* C1 || C3 || C2 of `plain` (not empty) under X || Y. */
  static std::optional<SimBytes> encrypt(const SimBytes& publicKey, const SimBytes& plain);
  /* r || s over the 32 bytes used unchanged as e. */
  static bool verifyDigest(const SimBytes& publicKey, const SimBytes& digest, const SimBytes& signature);
  /* Z = SM3(ENTL || id || a || b || xG || yG || xA || yA); empty for an id
   * of 8192 bytes or more or a malformed key. */
  static SimBytes z(const SimBytes& id, const SimBytes& publicKey);
  /* The SM2 key agreement, either side: t = (d + x'(R)·r) mod n,
   * K = KDF(x || y of [t](P' + x'(R')·R'), zInitiator || zResponder) of
   * `keyLen` bytes, the KDF built from SM3 with a 32-bit big-endian counter
   * from 1. d, r are this side's private and temporary private keys; P', R'
   * the peer's public and temporary public keys. Empty on a bad point. */
  static std::optional<SimBytes> agree(const SimBytes& privateKey, const SimBytes& tempPrivate,
                                       const SimBytes& peerPublic, const SimBytes& peerTempPublic,
                                       const SimBytes& zInitiator, const SimBytes& zResponder, size_t keyLen);
};

#endif
