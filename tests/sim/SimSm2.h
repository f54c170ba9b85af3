/*
 * SM2 as the simulated module uses it, straight on OpenSSL's EVP interface:
 * the public key of a private scalar, decryption of the raw C1 || C3 || C2
 * form, and signing of a 32-byte value taken as the digest e unchanged.
 * Written apart from the library's own SM2 wrappers on purpose.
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
};

#endif
