/*
 * Turns raw big-endian curve data into OpenSSL objects and back. It maps X || Y coordinates to and
 * from EC_POINT, reads 32-byte scalars into range-checked BIGNUMs, and imports both into EVP_PKEY
 * keys through OSSL_PARAM. makePrivateKey checks the scalar, derives X || Y via publicFromPrivate
 * and hands both to fromData. makePublicKey first proves the point lies on the curve, then imports
 * the same bytes. derToRs and halvesToDer convert between DER ECDSA-Sig-Value and fixed r || s
 * halves, and the Curve constants choose curve and key type.
 */
#include "alg_ec_key.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>

namespace commutil_ec {

using namespace commutil_crypto;

// Each entry pairs a curve id with the import group name and a key type. kSm2Ecdsa and kSm2 differ
// only in key type, so the same curve yields either an EC key or an SM2 key.
const Curve kSecp256k1 = {NID_secp256k1, "secp256k1", "EC"};
const Curve kPrime256v1 = {NID_X9_62_prime256v1, "prime256v1", "EC"};
const Curve kSm2Ecdsa = {NID_sm2, "SM2", "EC"};
const Curve kSm2 = {NID_sm2, "SM2", "SM2"};

Ptr<EC_GROUP> makeGroup(const Curve& curve) { return Ptr<EC_GROUP>(EC_GROUP_new_by_curve_name(curve.nid)); }

uint32_t pointFromXY(const EC_GROUP* group, const unsigned char xy[64], Ptr<EC_POINT>& point) {
  unsigned char octets[65];
  // 0x04 marks the uncompressed SEC1 form, turning the 64 coordinate bytes into the 65-byte octet
  // string the library parses.
  octets[0] = 0x04;
  std::memcpy(octets + 1, xy, 64);
  point.reset(EC_POINT_new(group));
  if (!point) return COMMUTIL_ERR_MEMORY;
  // oct2point rejects coordinates that do not satisfy the curve equation, which surfaces as
  // COMMUTIL_ERR_CRYPTO_UPDATE.
  if (EC_POINT_oct2point(group, point.get(), octets, sizeof(octets), nullptr) != 1) return COMMUTIL_ERR_CRYPTO_UPDATE;
  return COMMUTIL_OK;
}

uint32_t pointToXY(const EC_GROUP* group, const EC_POINT* point, unsigned char xy[64]) {
  unsigned char octets[65];
  // Only a full 65-byte encoding is accepted. The point at infinity encodes as a single byte and
  // so fails here.
  if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, octets, sizeof(octets), nullptr) !=
      sizeof(octets))
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  // The 0x04 prefix is dropped, leaving X || Y.
  std::memcpy(xy, octets + 1, 64);
  return COMMUTIL_OK;
}

namespace {

/* d as a number if 1 <= d <= n - 1 - margin; else null. The number is a
 * secure one, so that the key parameters built from it are cleansed when they
 * are freed. */
Ptr<BIGNUM> scalarInRange(const EC_GROUP* group, const unsigned char d[32], unsigned margin) {
  Ptr<BIGNUM> value(BN_secure_new());
  // limit starts as a copy of the order n because the group's own order must not be modified.
  Ptr<BIGNUM> limit(BN_dup(EC_GROUP_get0_order(group)));
  if (!value || !limit || BN_bin2bn(d, 32, value.get()) == nullptr) return nullptr;
  // BN_bin2bn reads d big-endian. For example, margin 1 gives limit n - 2, so d = n - 1 is
  // rejected while d = n - 2 passes.
  if (BN_sub_word(limit.get(), 1 + margin) != 1) return nullptr;
  if (BN_is_zero(value.get()) || BN_cmp(value.get(), limit.get()) > 0) return nullptr;
  return value;
}

uint32_t fromData(const Curve& curve, const BIGNUM* d, const unsigned char* publicOctets, size_t publicLength,
                  Ptr<EVP_PKEY>& key) {
  // The builder gathers the group name, the 65-byte public octets and, only when d is given, the
  // private scalar.
  Ptr<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder) return COMMUTIL_ERR_MEMORY;
  if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.groupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicOctets, publicLength) != 1 ||
      (d != nullptr && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d) != 1))
    return COMMUTIL_ERR_CRYPTO_INIT;
  // params is freed on every path after the import attempt, since the imported key keeps its own
  // copy of the data.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder.get());
  if (params == nullptr) return COMMUTIL_ERR_MEMORY;
  uint32_t rc = COMMUTIL_OK;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, curve.keyType, nullptr));
  EVP_PKEY* made = nullptr;
  // The selection follows d: with a scalar a full key pair is imported, and without one only the
  // public key.
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &made, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1)
    rc = COMMUTIL_ERR_CRYPTO_INIT;
  OSSL_PARAM_free(params);
  // made stays null on failure, so key is reset to empty rather than keeping an earlier value.
  key.reset(made);
  return rc;
}

}  // namespace

uint32_t publicFromPrivate(const EC_GROUP* group, const unsigned char d[32], unsigned char xy[64]) {
  // With margin 0, any d in 1..n-1 is accepted.
  Ptr<BIGNUM> scalar = scalarInRange(group, d, 0);
  if (!scalar) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<EC_POINT> point(EC_POINT_new(group));
  if (!point) return COMMUTIL_ERR_MEMORY;
  // Passing only the first scalar makes EC_POINT_mul compute d times the group generator.
  if (EC_POINT_mul(group, point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  return pointToXY(group, point.get(), xy);
}

uint32_t makePrivateKey(const Curve& curve, const unsigned char d[32], Ptr<EVP_PKEY>& key) {
  Ptr<EC_GROUP> group = makeGroup(curve);
  if (!group) return COMMUTIL_ERR_CRYPTO_INIT;
  // An SM2 key needs 1 + d to be invertible modulo n.
  Ptr<BIGNUM> scalar = scalarInRange(group.get(), d, std::strcmp(curve.keyType, "SM2") == 0 ? 1 : 0);
  if (!scalar) return COMMUTIL_ERR_CRYPTO_INIT;
  unsigned char octets[65];
  octets[0] = 0x04;
  // The public key is derived from d rather than supplied, so the imported pair always matches.
  // publicFromPrivate repeats the range check with margin 0, which the stricter check above
  // already implies.
  uint32_t rc = publicFromPrivate(group.get(), d, octets + 1);
  if (rc != COMMUTIL_OK) return rc;
  return fromData(curve, scalar.get(), octets, sizeof(octets), key);
}

uint32_t makePublicKey(const Curve& curve, const unsigned char xy[64], Ptr<EVP_PKEY>& key) {
  Ptr<EC_GROUP> group = makeGroup(curve);
  if (!group) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<EC_POINT> point;
  // The point built here only validates the coordinates. It is then discarded, and the same bytes
  // are imported with a 0x04 prefix.
  if (pointFromXY(group.get(), xy, point) != COMMUTIL_OK) return COMMUTIL_ERR_CRYPTO_INIT;
  unsigned char octets[65];
  octets[0] = 0x04;
  std::memcpy(octets + 1, xy, 64);
  return fromData(curve, nullptr, octets, sizeof(octets), key);
}

bool derToRs(const unsigned char* der, size_t derLength, unsigned char rs[64]) {
  const unsigned char* p = der;
  // d2i advances p, leaving the caller's der pointer untouched.
  Ptr<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLength)));
  if (!sig) return false;
  const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
  // BN_bn2binpad returns -1 when a value needs more than 32 bytes, so an oversized r or s fails.
  // Shorter values are left-padded with zeros.
  return BN_bn2binpad(r, rs, 32) == 32 && BN_bn2binpad(s, rs + 32, 32) == 32;
}

bool halvesToDer(const unsigned char* sig, uint64_t halfLength, unsigned char** der, size_t* derLength) {
  Ptr<ECDSA_SIG> value(ECDSA_SIG_new());
  // Each half is read big-endian. For a 64-byte signature halfLength is 32, so r is bytes 0..31
  // and s is bytes 32..63.
  BIGNUM* r = BN_bin2bn(sig, static_cast<int>(halfLength), nullptr);
  BIGNUM* s = BN_bin2bn(sig + halfLength, static_cast<int>(halfLength), nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only on success, so they are freed here on every
  // failure path.
  if (!value || r == nullptr || s == nullptr || ECDSA_SIG_set0(value.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  *der = nullptr;
  int length = i2d_ECDSA_SIG(value.get(), der);
  if (length <= 0) return false;
  *derLength = static_cast<size_t>(length);
  return true;
}

}  // namespace commutil_ec
