/*
 * The tests' own SM2 on OpenSSL 3's EVP interface, apart from the library
 * and from the simulated token: key pairs, encryption and decryption in the
 * C1 ‖ C3 ‖ C2 form, signatures over a message with a signer id (SM3 with
 * Z) and over a 32-byte e used unchanged.
 *
 * Byte forms: private key 32 bytes, public key X ‖ Y (64), signature r ‖ s (64).
 */
#ifndef KO_TESTS_SKF_SM2REFERENCE_H
#define KO_TESTS_SKF_SM2REFERENCE_H

#include "SimBytes.h"

struct SkfSm2Pair {
  SimBytes privateKey;
  SimBytes publicKey;
};

/* A new key pair (empty fields on failure). */
SkfSm2Pair SkfSm2Generate();
/* C1 ‖ C3 ‖ C2 of `plain` under X ‖ Y (empty on failure). */
SimBytes SkfSm2Encrypt(const SimBytes& publicKey, const SimBytes& plain);
/* The plaintext of C1 ‖ C3 ‖ C2 (empty on failure). */
SimBytes SkfSm2Decrypt(const SkfSm2Pair& pair, const SimBytes& ciphertext);
/* r ‖ s over `digest` taken as e (empty on failure). */
SimBytes SkfSm2SignDigest(const SkfSm2Pair& pair, const SimBytes& digest);
bool SkfSm2VerifyDigest(const SimBytes& publicKey, const SimBytes& digest, const SimBytes& signature);
/* A signature over `message` with SM3 and the signer id `id`. */
bool SkfSm2VerifyMessage(const SimBytes& publicKey, const SimBytes& id, const SimBytes& message,
                         const SimBytes& signature);

#endif
