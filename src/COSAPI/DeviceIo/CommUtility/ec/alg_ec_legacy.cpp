/*
 * Plain ECDSA over a curve chosen by id through the EC_KEY interface, with deprecation warnings
 * suppressed for this file. Each call builds a throwaway EC_KEY and loads either the raw
 * big-endian private scalar or the X || Y public point. It then signs or verifies a
 * caller-supplied digest, exchanging signatures as a fixed 64-byte r || s.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "alg_ec_legacy.h"

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>

#include "alg_ec_key.h"

namespace commutil_ec {

namespace {

// Deleter that lets std::unique_ptr free an EC_KEY.
struct KeyFree {
  void operator()(EC_KEY* p) const { EC_KEY_free(p); }
};
using Key = std::unique_ptr<EC_KEY, KeyFree>;

}  // namespace

uint32_t legacyEcdsaSign(int nid, const unsigned char d[32], const unsigned char* digest, size_t digestLength,
                         unsigned char rs[64]) {
  Key key(EC_KEY_new_by_curve_name(nid));
  if (!key) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<BIGNUM> scalar(BN_secure_new());
  if (!scalar || BN_bin2bn(d, 32, scalar.get()) == nullptr) return COMMUTIL_ERR_MEMORY;
  const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(key.get()));
  // The range is 1..n-1: a zero scalar, or one not below the order n, fails before the key is set.
  if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), n) >= 0) return COMMUTIL_ERR_CRYPTO_INIT;
  if (EC_KEY_set_private_key(key.get(), scalar.get()) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<ECDSA_SIG> sig(ECDSA_do_sign(digest, static_cast<int>(digestLength), key.get()));
  if (!sig) {
    // The error queue is cleared so that a failed signing leaves nothing behind for later calls.
    ERR_clear_error();
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  }
  // r and s are left-padded to 32 bytes each, and a value that would need more fails.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + 32, 32) != 32)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  return COMMUTIL_OK;
}

bool legacyEcdsaVerify(int nid, const unsigned char xy[64], const unsigned char* digest, size_t digestLength,
                       const unsigned char rs[64]) {
  Key key(EC_KEY_new_by_curve_name(nid));
  if (!key) return false;
  Ptr<EC_POINT> point;
  // Off-curve coordinates or a rejected public key give false after the error queue is cleared.
  if (pointFromXY(EC_KEY_get0_group(key.get()), xy, point) != COMMUTIL_OK ||
      EC_KEY_set_public_key(key.get(), point.get()) != 1) {
    ERR_clear_error();
    return false;
  }
  Ptr<ECDSA_SIG> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(rs, 32, nullptr);
  BIGNUM* s = BN_bin2bn(rs + 32, 32, nullptr);
  // ECDSA_SIG_set0 owns r and s only once it succeeds, hence the frees on this path.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  // Only a verdict of 1 counts as valid; both 0 (mismatch) and -1 (error) return false.
  const int verdict = ECDSA_do_verify(digest, static_cast<int>(digestLength), sig.get(), key.get());
  ERR_clear_error();
  return verdict == 1;
}

}  // namespace commutil_ec
