/*
 * Plain ECDSA on curves whose library key type offers no ECDSA (the SM2
 * curve: its keys are SM2 keys). The only place that uses the library's
 * deprecated EC_KEY interface. Internal (C++ only).
 */
#ifndef ALG_EC_LEGACY_H
#define ALG_EC_LEGACY_H

#include <cstddef>
#include <cstdint>

namespace commutil_ec {

/* One ECDSA signature of the digest (used unchanged, truncated by the library
 * to the order's length) as r || s. d must lie in 1..n-1 (else
 * COMMUTIL_ERR_CRYPTO_INIT); a failed signing gives COMMUTIL_ERR_CRYPTO_UPDATE. */
uint32_t legacyEcdsaSign(int nid, const unsigned char d[32], const unsigned char* digest, size_t digestLength,
                         unsigned char rs[64]);

/* true when r || s verifies under the public key X || Y. */
bool legacyEcdsaVerify(int nid, const unsigned char xy[64], const unsigned char* digest, size_t digestLength,
                       const unsigned char rs[64]);

}  // namespace commutil_ec

#endif
