/*
 * Internal key and signature helpers of the elliptic-curve wrappers (C++ only).
 *
 * Keys arrive as raw big-endian bytes and become library keys afresh on each
 * call; nothing is cached.
 */
#ifndef ALG_EC_KEY_H
#define ALG_EC_KEY_H

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>

#include "CommUtil_CryptoInner.h"

namespace commutil_ec {

using commutil_crypto::Ptr;

/* A named curve: the library's curve id, the group name of key import and the
 * key type ("EC" for ECDSA, "SM2" for SM2 keys). */
struct Curve {
  int nid;
  const char* groupName;
  const char* keyType;
};

extern const Curve kSecp256k1;
extern const Curve kPrime256v1;
extern const Curve kSm2Ecdsa;  // the SM2 curve with plain ECDSA
extern const Curve kSm2;       // the SM2 curve with SM2 keys

/* Group of the curve, or null when it cannot be made. */
Ptr<EC_GROUP> makeGroup(const Curve& curve);

/* Point from 64 bytes X || Y; COMMUTIL_ERR_CRYPTO_UPDATE when it is not a
 * point of the curve, COMMUTIL_ERR_MEMORY / COMMUTIL_ERR_CRYPTO_INIT when
 * library objects cannot be made. */
uint32_t pointFromXY(const EC_GROUP* group, const unsigned char xy[64], Ptr<EC_POINT>& point);

/* X || Y of a point (not the point at infinity); 0 or a failure code. */
uint32_t pointToXY(const EC_GROUP* group, const EC_POINT* point, unsigned char xy[64]);

/* Public key d*G as X || Y. d must lie in 1..n-1. */
uint32_t publicFromPrivate(const EC_GROUP* group, const unsigned char d[32], unsigned char xy[64]);

/* Key pair from the 32-byte scalar d (its public key derived); d outside
 * 1..n-1 (1..n-2 for SM2 keys) gives COMMUTIL_ERR_CRYPTO_INIT. */
uint32_t makePrivateKey(const Curve& curve, const unsigned char d[32], Ptr<EVP_PKEY>& key);

/* Public key from X || Y; a point off the curve gives COMMUTIL_ERR_CRYPTO_INIT. */
uint32_t makePublicKey(const Curve& curve, const unsigned char xy[64], Ptr<EVP_PKEY>& key);

/* DER ECDSA-Sig-Value to r || s (32 bytes each, left-padded); false when the
 * DER is malformed or a half is longer than 32 bytes. */
bool derToRs(const unsigned char* der, size_t derLength, unsigned char rs[64]);

/* r || s given as two halves of equal length to DER (allocated with
 * OPENSSL_malloc, freed by the caller); false on failure. */
bool halvesToDer(const unsigned char* sig, uint64_t halfLength, unsigned char** der, size_t* derLength);

}  // namespace commutil_ec

#endif
