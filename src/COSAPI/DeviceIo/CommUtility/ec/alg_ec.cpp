/*
 * Elliptic-curve operations on fixed-size big-endian byte forms: a 32-byte private key, a point as
 * X || Y in 64 bytes, a compressed point in 33, a signature as r || s in 64, an order in 32. Each
 * inner function takes an OpenSSL nid, checks its arguments and the output's room first, builds
 * the curve's group for the call, and writes output and length only once every step succeeded. The
 * _ex functions classify a selector's low byte and forward ECDSA curves to the inner functions,
 * Ed25519 and BLS to the ed and blst functions, and refuse the rest.
 */
#include "alg_ec.h"

#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <cstring>

#include "alg_ec_key.h"
#include "alg_ec_legacy.h"

using namespace commutil_crypto;
using namespace commutil_ec;

namespace {

// Upper bound on signing attempts in CommUtil_Inner_ec_signature; when every one yields an r || s
// that fails the canonical check, the call fails with COMMUTIL_ERR_CRYPTO_UPDATE.
constexpr int kMaxSigningRounds = 256;

/* The curve of an ECDSA nid, or null. */
const Curve* curveOf(int nid) {
  // Only these three nids have a Curve; any other nid makes the inner functions answer
  // COMMUTIL_ERR_UNSUPPORTED before any curve work.
  switch (nid) {
    case NID_secp256k1:
      return &kSecp256k1;
    case NID_X9_62_prime256v1:
      return &kPrime256v1;
    case NID_sm2:
      return &kSm2Ecdsa;
    default:
      return nullptr;
  }
}

/* Library curve id of an ECDSA selector (0, 1, 3), else 0. */
int nidOf(uint32_t selector) {
  // The _ex functions call this only after finding an ECDSA selector, so the 0 default is not
  // reached from them.
  switch (selector) {
    case COMMUTIL_EC_SECP256K1:
      return NID_secp256k1;
    case COMMUTIL_EC_PRIME256V1:
      return NID_X9_62_prime256v1;
    case COMMUTIL_EC_SM2:
      return NID_sm2;
    default:
      return 0;
  }
}

// Frees a DER buffer from OPENSSL_malloc with OPENSSL_free when its unique_ptr goes, on every
// return path of signOnce.
struct DerFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

/* One ECDSA signature of the digest as r || s. */
uint32_t signOnce(EVP_PKEY* key, const unsigned char* digest, uint64_t digestLength, unsigned char rs[64]) {
  // EVP_PKEY_sign runs twice: the first call, with no output buffer, sets derLength to the largest
  // DER signature the key can make; the second writes the signature and sets derLength to its
  // actual size, which derToRs then turns into r || s.
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) return COMMUTIL_ERR_MEMORY;
  if (EVP_PKEY_sign_init(ctx.get()) != 1) return COMMUTIL_ERR_CRYPTO_INIT;
  size_t derLength = 0;
  if (EVP_PKEY_sign(ctx.get(), nullptr, &derLength, digest, static_cast<size_t>(digestLength)) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  std::unique_ptr<unsigned char, DerFree> der(static_cast<unsigned char*>(OPENSSL_malloc(derLength)));
  if (!der) return COMMUTIL_ERR_MEMORY;
  if (EVP_PKEY_sign(ctx.get(), der.get(), &derLength, digest, static_cast<size_t>(digestLength)) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  if (!derToRs(der.get(), derLength, rs)) return COMMUTIL_ERR_CRYPTO_UPDATE;
  return COMMUTIL_OK;
}

/* 1 when the DER signature verifies under the key, else 0. */
bool verifyDer(EVP_PKEY* key, const unsigned char* der, size_t derLength, const unsigned char* digest,
               uint64_t digestLength) {
  // Any failure, from context creation to a signature that does not match, gives false;
  // ERR_clear_error empties this thread's OpenSSL error queue so a rejected signature leaves no
  // error behind for later calls.
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
  bool valid = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
               EVP_PKEY_verify(ctx.get(), der, derLength, digest, static_cast<size_t>(digestLength)) == 1;
  ERR_clear_error();
  return valid;
}

/* s := n - s when s > n/2. */
bool makeLowS(const EC_GROUP* group, unsigned char rs[64]) {
  // Halves the order by a right shift (the floor of n/2) and flips s only when it lies above that;
  // with a toy order n = 11 the half is 5, so s = 8 becomes 3 and s = 5 stays. (r, n - s) verifies
  // wherever (r, s) does, so the flip keeps the signature valid.
  const BIGNUM* n = EC_GROUP_get0_order(group);
  Ptr<BIGNUM> s(BN_bin2bn(rs + 32, 32, nullptr));
  Ptr<BIGNUM> half(BN_dup(n));
  if (!s || !half || BN_rshift1(half.get(), half.get()) != 1) return false;
  if (BN_cmp(s.get(), half.get()) > 0) {
    if (BN_sub(s.get(), n, s.get()) != 1) return false;
    // BN_bn2binpad writes the new s back over the old one, padded with leading zeros to exactly 32
    // bytes.
    if (BN_bn2binpad(s.get(), rs + 32, 32) != 32) return false;
  }
  return true;
}

}  // namespace

// Accepts r || s only when each half, read as a DER INTEGER, takes exactly 32 bytes: a first byte
// of 0x80 or more would need a 0x00 pad (33 bytes), and a zero first byte before one below 0x80
// would shrink to 31. A half starting 0x7F or 0x00 0x80 passes; one starting 0x80 or 0x00 0x7F
// fails.
extern "C" int CommUtil_Inner_ec_is_canonical(const unsigned char signature[64]) {
  const unsigned char* r = signature;
  const unsigned char* s = signature + 32;
  if (r[0] >= 0x80 || (r[0] == 0 && r[1] < 0x80)) return 0;
  if (s[0] >= 0x80 || (s[0] == 0 && s[1] < 0x80)) return 0;
  return 1;
}

extern "C" uint32_t CommUtil_Inner_ec_private2public(int nid, const unsigned char* privateKey,
                                                     uint64_t privateLength, unsigned char* publicKey,
                                                     uint64_t* publicLength) {
  if (privateKey == nullptr || privateLength != 32 || publicLength == nullptr) return COMMUTIL_ERR_ARGUMENT;
  const Curve* curve = curveOf(nid);
  if (curve == nullptr) return COMMUTIL_ERR_UNSUPPORTED;
  // Any verdict of checkRoom other than Room::Fits ends the call with roomCode's answer, before
  // the group is built.
  Room room = checkRoom(publicKey, publicLength, 64);
  if (room != Room::Fits) return roomCode(room);
  Ptr<EC_GROUP> group = makeGroup(*curve);
  if (!group) return COMMUTIL_ERR_CRYPTO_INIT;
  unsigned char xy[64];
  // The derived point goes to a local buffer first, so publicKey and publicLength change only on
  // success.
  uint32_t rc = publicFromPrivate(group.get(), privateKey, xy);
  if (rc != COMMUTIL_OK) return rc;
  std::memcpy(publicKey, xy, 64);
  *publicLength = 64;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_ec_point2compress(int nid, const unsigned char* point, uint64_t pointLength,
                                                     unsigned char* compressed, uint64_t* compressedLength) {
  // Turns X || Y into the 33-byte compressed form: a prefix of 0x02 or 0x03 for the parity of Y,
  // then X.
  if (point == nullptr || pointLength != 64 || compressedLength == nullptr) return COMMUTIL_ERR_ARGUMENT;
  const Curve* curve = curveOf(nid);
  if (curve == nullptr) return COMMUTIL_ERR_UNSUPPORTED;
  Room room = checkRoom(compressed, compressedLength, 33);
  if (room != Room::Fits) return roomCode(room);
  Ptr<EC_GROUP> group = makeGroup(*curve);
  if (!group) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<EC_POINT> p;
  uint32_t rc = pointFromXY(group.get(), point, p);
  if (rc != COMMUTIL_OK) return rc;
  unsigned char octets[33];
  // point2oct is given exactly 33 bytes of room, and any length other than 33 it answers counts as
  // failure.
  if (EC_POINT_point2oct(group.get(), p.get(), POINT_CONVERSION_COMPRESSED, octets, sizeof(octets), nullptr) != 33)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  std::memcpy(compressed, octets, 33);
  *compressedLength = 33;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_ec_compress2point(int nid, const unsigned char* compressed,
                                                     uint64_t compressedLength, unsigned char* point,
                                                     uint64_t* pointLength) {
  if (compressed == nullptr || compressedLength != 33 || pointLength == nullptr) return COMMUTIL_ERR_ARGUMENT;
  const Curve* curve = curveOf(nid);
  if (curve == nullptr) return COMMUTIL_ERR_UNSUPPORTED;
  Room room = checkRoom(point, pointLength, 64);
  if (room != Room::Fits) return roomCode(room);
  Ptr<EC_GROUP> group = makeGroup(*curve);
  if (!group) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<EC_POINT> p(EC_POINT_new(group.get()));
  if (!p) return COMMUTIL_ERR_MEMORY;
  // Only the two compressed prefixes are taken, so no other octet form reaches EC_POINT_oct2point;
  // a prefix or X that yields no curve point clears the error queue and answers
  // COMMUTIL_ERR_CRYPTO_UPDATE.
  if ((compressed[0] != 0x02 && compressed[0] != 0x03) ||
      EC_POINT_oct2point(group.get(), p.get(), compressed, 33, nullptr) != 1) {
    ERR_clear_error();
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  }
  unsigned char xy[64];
  uint32_t rc = pointToXY(group.get(), p.get(), xy);
  if (rc != COMMUTIL_OK) return rc;
  std::memcpy(point, xy, 64);
  *pointLength = 64;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_ec_point_add(int nid, const unsigned char* a, uint64_t aLength,
                                                const unsigned char* b, uint64_t bLength, unsigned char* sum,
                                                uint64_t* sumLength) {
  if (a == nullptr || b == nullptr || aLength != 64 || bLength != 64 || sumLength == nullptr)
    return COMMUTIL_ERR_ARGUMENT;
  const Curve* curve = curveOf(nid);
  if (curve == nullptr) return COMMUTIL_ERR_UNSUPPORTED;
  Room room = checkRoom(sum, sumLength, 64);
  if (room != Room::Fits) return roomCode(room);
  Ptr<EC_GROUP> group = makeGroup(*curve);
  if (!group) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<EC_POINT> pa, pb;
  // The second operand is decoded only when the first was, and either failure clears the OpenSSL
  // error queue before its code is returned.
  uint32_t rc = pointFromXY(group.get(), a, pa);
  if (rc == COMMUTIL_OK) rc = pointFromXY(group.get(), b, pb);
  if (rc != COMMUTIL_OK) {
    ERR_clear_error();
    return rc;
  }
  Ptr<EC_POINT> total(EC_POINT_new(group.get()));
  if (!total) return COMMUTIL_ERR_MEMORY;
  if (EC_POINT_add(group.get(), total.get(), pa.get(), pb.get(), nullptr) != 1) return COMMUTIL_ERR_CRYPTO_UPDATE;
  // A sum at infinity, as when b is the negation of a, has no X || Y form: the call answers
  // success with *sumLength set to 0 and writes nothing into sum.
  if (EC_POINT_is_at_infinity(group.get(), total.get()) == 1) {
    *sumLength = 0;
    return COMMUTIL_OK;
  }
  unsigned char xy[64];
  rc = pointToXY(group.get(), total.get(), xy);
  if (rc != COMMUTIL_OK) return rc;
  std::memcpy(sum, xy, 64);
  *sumLength = 64;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_ec_point_is_infinity(int nid, const unsigned char* point, uint64_t pointLength) {
  if (point == nullptr || pointLength != 64) return COMMUTIL_ERR_ARGUMENT;
  const Curve* curve = curveOf(nid);
  if (curve == nullptr) return COMMUTIL_ERR_UNSUPPORTED;
  Ptr<EC_GROUP> group = makeGroup(*curve);
  if (!group) return COMMUTIL_ERR_CRYPTO_INIT;
  Ptr<EC_POINT> p;
  uint32_t rc = pointFromXY(group.get(), point, p);
  if (rc != COMMUTIL_OK) {
    ERR_clear_error();
    return rc;
  }
  // Answers 1 or 0 on success, but a failure answers an error code that is also nonzero, so a
  // caller tells them apart by comparing with 1.
  return EC_POINT_is_at_infinity(group.get(), p.get()) == 1 ? 1u : 0u;
}

extern "C" uint32_t CommUtil_Inner_ec_get_order(int nid, unsigned char* order, uint64_t* orderLength) {
  if (orderLength == nullptr) return COMMUTIL_ERR_ARGUMENT;
  const Curve* curve = curveOf(nid);
  if (curve == nullptr) return COMMUTIL_ERR_UNSUPPORTED;
  Room room = checkRoom(order, orderLength, 32);
  if (room != Room::Fits) return roomCode(room);
  Ptr<EC_GROUP> group = makeGroup(*curve);
  if (!group) return COMMUTIL_ERR_CRYPTO_INIT;
  unsigned char bytes[32];
  // The order is written big-endian and padded with leading zeros to 32 bytes; an order that does
  // not fit makes BN_bn2binpad answer -1, taken as failure.
  if (BN_bn2binpad(EC_GROUP_get0_order(group.get()), bytes, 32) != 32) return COMMUTIL_ERR_CRYPTO_UPDATE;
  std::memcpy(order, bytes, 32);
  *orderLength = 32;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_ec_signature(int nid, const unsigned char* privateKey, uint64_t privateLength,
                                                const unsigned char* publicKey, uint64_t publicLength,
                                                const unsigned char* digest, uint64_t digestLength,
                                                unsigned char* signature, uint64_t* signatureLength) {
  // Checked before any work: a 32-byte private key, a non-empty digest, a publicKey that has a
  // nonzero length when given, and digest and public lengths that fitsInt accepts, since both are
  // later narrowed for OpenSSL and BIGNUM calls.
  if (privateKey == nullptr || privateLength != 32 || digest == nullptr || digestLength == 0 ||
      signatureLength == nullptr || (publicKey != nullptr && publicLength == 0) || !fitsInt(digestLength) ||
      !fitsInt(publicLength))
    return COMMUTIL_ERR_ARGUMENT;
  const Curve* curve = curveOf(nid);
  if (curve == nullptr) return COMMUTIL_ERR_UNSUPPORTED;
  Room room = checkRoom(signature, signatureLength, 64);
  if (room != Room::Fits) return roomCode(room);

  Ptr<EC_GROUP> group = makeGroup(*curve);
  if (!group) return COMMUTIL_ERR_CRYPTO_INIT;
  // The SM2 curve's keys offer no plain ECDSA through the key interface.
  const bool legacy = nid == NID_sm2;
  Ptr<EVP_PKEY> key;
  // For SM2 no EVP_PKEY is made: key stays empty, and signing and its check go through the legacy
  // functions.
  uint32_t rc = legacy ? COMMUTIL_OK : makePrivateKey(*curve, privateKey, key);
  if (rc != COMMUTIL_OK) return rc;

  // A given public key (X and Y as its two halves) must be this key's.
  if (publicKey != nullptr) {
    unsigned char derived[64];
    rc = publicFromPrivate(group.get(), privateKey, derived);
    if (rc != COMMUTIL_OK) return rc;
    // The halves are compared as numbers, not bytes, so leading zeros do not matter: a 66-byte key
    // whose 33-byte halves each start with 0x00 matches the same 64-byte X || Y. An odd length or
    // a mismatch answers COMMUTIL_ERR_CRYPTO_INIT.
    if (publicLength % 2 != 0) return COMMUTIL_ERR_CRYPTO_INIT;
    const uint64_t half = publicLength / 2;
    Ptr<BIGNUM> gx(BN_bin2bn(publicKey, static_cast<int>(half), nullptr));
    Ptr<BIGNUM> gy(BN_bin2bn(publicKey + half, static_cast<int>(half), nullptr));
    Ptr<BIGNUM> dx(BN_bin2bn(derived, 32, nullptr));
    Ptr<BIGNUM> dy(BN_bin2bn(derived + 32, 32, nullptr));
    if (!gx || !gy || !dx || !dy) return COMMUTIL_ERR_MEMORY;
    if (BN_cmp(gx.get(), dx.get()) != 0 || BN_cmp(gy.get(), dy.get()) != 0) return COMMUTIL_ERR_CRYPTO_INIT;
  }

  unsigned char rs[64];
  // Each round makes a fresh signature; a round that fails outright ends the call, while one whose
  // r || s is not canonical after the low-S step moves on to the next round.
  for (int round = 0; round < kMaxSigningRounds; ++round) {
    rc = legacy ? legacyEcdsaSign(nid, privateKey, digest, static_cast<size_t>(digestLength), rs)
                : signOnce(key.get(), digest, digestLength, rs);
    if (rc != COMMUTIL_OK) return rc;
    // With a public key given, each signature is verified before it is kept: the SM2 path against
    // the point derived again from the private key (already found equal to the given one), the
    // other path against key after turning r || s into DER. The check sees s before makeLowS may
    // flip it.
    if (publicKey != nullptr && legacy) {
      unsigned char derived[64];
      rc = publicFromPrivate(group.get(), privateKey, derived);
      if (rc != COMMUTIL_OK) return rc;
      if (!legacyEcdsaVerify(nid, derived, digest, static_cast<size_t>(digestLength), rs))
        return COMMUTIL_ERR_CRYPTO_UPDATE;
    } else if (publicKey != nullptr) {
      unsigned char* der = nullptr;
      size_t derLength = 0;
      // halvesToDer hands back a buffer that is freed before the result is looked at, so neither
      // outcome keeps it.
      if (!halvesToDer(rs, 32, &der, &derLength)) return COMMUTIL_ERR_MEMORY;
      const bool valid = verifyDer(key.get(), der, derLength, digest, digestLength);
      OPENSSL_free(der);
      if (!valid) return COMMUTIL_ERR_CRYPTO_UPDATE;
    }
    // The low-S step runs on every round, with or without a given key; only a result that then
    // passes the canonical check is copied out.
    if (!makeLowS(group.get(), rs)) return COMMUTIL_ERR_CRYPTO_UPDATE;
    if (CommUtil_Inner_ec_is_canonical(rs) == 1) {
      std::memcpy(signature, rs, 64);
      *signatureLength = 64;
      return COMMUTIL_OK;
    }
  }
  // Reached only after kMaxSigningRounds non-canonical signatures in a row.
  return COMMUTIL_ERR_CRYPTO_UPDATE;
}

extern "C" uint32_t CommUtil_Inner_ec_verify_signature(int nid, const unsigned char* publicKey,
                                                       uint64_t publicLength, const unsigned char* digest,
                                                       uint64_t digestLength, const unsigned char* signature,
                                                       uint64_t signatureLength) {
  // Unlike signing, verification takes exactly a 64-byte X || Y key, a 32-byte digest and a
  // 64-byte r || s.
  if (publicKey == nullptr || publicLength != 64 || digest == nullptr || digestLength != 32 || signature == nullptr ||
      signatureLength != 64)
    return COMMUTIL_ERR_ARGUMENT;
  const Curve* curve = curveOf(nid);
  if (curve == nullptr) return COMMUTIL_ERR_UNSUPPORTED;
  // A key that pointFromXY does not accept answers COMMUTIL_ERR_CRYPTO_INIT rather than a failed
  // verification. CommUtil_ec_verify_signature_ex refuses SM2 before dispatch, so only direct
  // callers reach this branch.
  if (nid == NID_sm2) {
    Ptr<EC_GROUP> group = makeGroup(*curve);
    if (!group) return COMMUTIL_ERR_CRYPTO_INIT;
    Ptr<EC_POINT> point;
    if (pointFromXY(group.get(), publicKey, point) != COMMUTIL_OK) return COMMUTIL_ERR_CRYPTO_INIT;
    return legacyEcdsaVerify(nid, publicKey, digest, 32, signature) ? COMMUTIL_OK : COMMUTIL_ERR_CRYPTO_UPDATE;
  }
  Ptr<EVP_PKEY> key;
  uint32_t rc = makePublicKey(*curve, publicKey, key);
  if (rc != COMMUTIL_OK) return rc;
  unsigned char* der = nullptr;
  size_t derLength = 0;
  // r || s is rebuilt as DER for EVP_PKEY_verify; a signature that does not verify answers
  // COMMUTIL_ERR_CRYPTO_UPDATE, while a key that cannot be built answers makePublicKey's code.
  if (!halvesToDer(signature, 32, &der, &derLength)) return COMMUTIL_ERR_MEMORY;
  const bool valid = verifyDer(key.get(), der, derLength, digest, digestLength);
  OPENSSL_free(der);
  return valid ? COMMUTIL_OK : COMMUTIL_ERR_CRYPTO_UPDATE;
}

extern "C" uint32_t CommUtil_Inner_ec_recover_public(int nid, uint32_t recoveryId, const unsigned char* digest,
                                                     uint64_t digestLength, const unsigned char* signature,
                                                     uint64_t signatureLength, unsigned char* publicKey,
                                                     uint64_t* publicLength) {
  // Only recovery ids 0 and 1 are taken: R is rebuilt with its X taken straight from r, so the
  // cases where X is r + n are not recovered.
  if (recoveryId > 1 || digest == nullptr || digestLength != 32 || signature == nullptr || signatureLength != 64 ||
      publicLength == nullptr)
    return COMMUTIL_ERR_ARGUMENT;
  const Curve* curve = curveOf(nid);
  if (curve == nullptr) return COMMUTIL_ERR_UNSUPPORTED;
  Room room = checkRoom(publicKey, publicLength, 64);
  if (room != Room::Fits) return roomCode(room);

  Ptr<EC_GROUP> group = makeGroup(*curve);
  Ptr<BN_CTX> bn(BN_CTX_new());
  if (!group || !bn) return COMMUTIL_ERR_CRYPTO_INIT;
  const BIGNUM* n = EC_GROUP_get0_order(group.get());

  // R from r with the Y parity of the recovery id.
  unsigned char compressed[33];
  // 0x02 + recoveryId gives 0x02 (even Y) for id 0 and 0x03 (odd Y) for id 1, followed by r as X;
  // an r that is no curve X fails decoding with COMMUTIL_ERR_CRYPTO_INIT.
  compressed[0] = static_cast<unsigned char>(0x02 + recoveryId);
  std::memcpy(compressed + 1, signature, 32);
  Ptr<EC_POINT> R(EC_POINT_new(group.get()));
  if (!R) return COMMUTIL_ERR_MEMORY;
  if (EC_POINT_oct2point(group.get(), R.get(), compressed, sizeof(compressed), bn.get()) != 1) {
    ERR_clear_error();
    return COMMUTIL_ERR_CRYPTO_INIT;
  }

  // Q = r^-1 (s R - e G) = (s r^-1) R + (-e r^-1) G.
  Ptr<BIGNUM> r(BN_bin2bn(signature, 32, nullptr));
  Ptr<BIGNUM> s(BN_bin2bn(signature + 32, 32, nullptr));
  Ptr<BIGNUM> e(BN_bin2bn(digest, 32, nullptr));
  Ptr<BIGNUM> zero(BN_new());
  Ptr<BIGNUM> rInverse(BN_new()), minusE(BN_new()), u1(BN_new()), u2(BN_new());
  if (!r || !s || !e || !zero || !rInverse || !minusE || !u1 || !u2) return COMMUTIL_ERR_MEMORY;
  BN_zero(zero.get());
  // r and s must lie in [1, n-1]; outside it r has no inverse mod n or the pair is no valid ECDSA
  // signature.
  if (BN_is_zero(r.get()) || BN_cmp(r.get(), n) >= 0 || BN_is_zero(s.get()) || BN_cmp(s.get(), n) >= 0)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  // minusE = (0 - e) mod n, which also reduces a digest larger than n; then u1 = -e r^-1 and u2 =
  // s r^-1, all mod n.
  if (BN_mod_inverse(rInverse.get(), r.get(), n, bn.get()) == nullptr ||
      BN_mod_sub(minusE.get(), zero.get(), e.get(), n, bn.get()) != 1 ||
      BN_mod_mul(u1.get(), minusE.get(), rInverse.get(), n, bn.get()) != 1 ||
      BN_mod_mul(u2.get(), s.get(), rInverse.get(), n, bn.get()) != 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  Ptr<EC_POINT> Q(EC_POINT_new(group.get()));
  if (!Q) return COMMUTIL_ERR_MEMORY;
  // EC_POINT_mul adds u1 times the generator to u2 times R, which is Q of the formula above; a Q
  // at infinity is no public key and fails.
  if (EC_POINT_mul(group.get(), Q.get(), u1.get(), R.get(), u2.get(), bn.get()) != 1 ||
      EC_POINT_is_at_infinity(group.get(), Q.get()) == 1)
    return COMMUTIL_ERR_CRYPTO_UPDATE;
  unsigned char xy[64];
  uint32_t rc = pointToXY(group.get(), Q.get(), xy);
  if (rc != COMMUTIL_OK) return rc;
  std::memcpy(publicKey, xy, 64);
  *publicLength = 64;
  return COMMUTIL_OK;
}

// Selector functions.

namespace {

// Reserved is refused by every dispatcher, and Invalid covers every low byte with no case.
enum class Kind { Ecdsa, Ed25519, Bls, Reserved, Invalid };

// Only the low byte decides, so higher bits are ignored: a selector with 0x100 added picks the
// same curve as without it.
Kind kindOf(uint32_t selector) {
  switch (selector & 0xFFu) {
    case COMMUTIL_EC_SECP256K1:
    case COMMUTIL_EC_PRIME256V1:
    case COMMUTIL_EC_SM2:
      return Kind::Ecdsa;
    case COMMUTIL_EC_ED25519:
      return Kind::Ed25519;
    case COMMUTIL_EC_BLS12381:
      return Kind::Bls;
    case COMMUTIL_EC_RESERVED:
      return Kind::Reserved;
    default:
      return Kind::Invalid;
  }
}

// Invalid selectors answer COMMUTIL_ERR_ARGUMENT; Reserved, and any other kind passed here, answer
// COMMUTIL_ERR_UNSUPPORTED.
uint32_t refusal(Kind kind) { return kind == Kind::Invalid ? COMMUTIL_ERR_ARGUMENT : COMMUTIL_ERR_UNSUPPORTED; }

}  // namespace

extern "C" uint32_t CommUtil_ec_private2public_ex(uint32_t curve, const unsigned char* privateKey,
                                                  uint64_t privateLength, unsigned char* publicKey,
                                                  uint64_t* publicLength) {
  // The dispatchers share one pattern: ECDSA curves go to the inner function under nidOf of the
  // low byte, Ed25519 and BLS to their own functions where the operation exists, and the rest to
  // refusal.
  switch (Kind kind = kindOf(curve)) {
    case Kind::Ecdsa:
      return CommUtil_Inner_ec_private2public(nidOf(curve & 0xFFu), privateKey, privateLength, publicKey,
                                              publicLength);
    case Kind::Ed25519:
      return CommUtil_Inner_ed_private2public(privateKey, privateLength, publicKey, publicLength);
    case Kind::Bls:
      return CommUtil_Inner_blst_private2public(privateKey, privateLength, publicKey, publicLength);
    default:
      return refusal(kind);
  }
}

extern "C" uint32_t CommUtil_ec_point2compress_ex(uint32_t curve, const unsigned char* point, uint64_t pointLength,
                                                  unsigned char* compressed, uint64_t* compressedLength) {
  // Ed25519 has no compression here and answers unsupported directly, the same code Reserved gets
  // from refusal.
  switch (Kind kind = kindOf(curve)) {
    case Kind::Ecdsa:
      return CommUtil_Inner_ec_point2compress(nidOf(curve & 0xFFu), point, pointLength, compressed,
                                              compressedLength);
    case Kind::Bls:
      return CommUtil_Inner_blst_point2compress(point, pointLength, compressed, compressedLength);
    case Kind::Ed25519:
      return COMMUTIL_ERR_UNSUPPORTED;
    default:
      return refusal(kind);
  }
}

extern "C" uint32_t CommUtil_ec_compress2point_ex(uint32_t curve, const unsigned char* compressed,
                                                  uint64_t compressedLength, unsigned char* point,
                                                  uint64_t* pointLength) {
  switch (Kind kind = kindOf(curve)) {
    case Kind::Ecdsa:
      return CommUtil_Inner_ec_compress2point(nidOf(curve & 0xFFu), compressed, compressedLength, point,
                                              pointLength);
    case Kind::Bls:
      return CommUtil_Inner_blst_compress2point(compressed, compressedLength, point, pointLength);
    case Kind::Ed25519:
      return COMMUTIL_ERR_UNSUPPORTED;
    default:
      return refusal(kind);
  }
}

extern "C" uint32_t CommUtil_ec_point_add_ex(uint32_t curve, const unsigned char* a, uint64_t aLength,
                                             const unsigned char* b, uint64_t bLength, unsigned char* sum,
                                             uint64_t* sumLength) {
  switch (Kind kind = kindOf(curve)) {
    case Kind::Ecdsa:
      return CommUtil_Inner_ec_point_add(nidOf(curve & 0xFFu), a, aLength, b, bLength, sum, sumLength);
    case Kind::Bls:
      return CommUtil_Inner_blst_point_add(a, aLength, b, bLength, sum, sumLength);
    case Kind::Ed25519:
      return COMMUTIL_ERR_UNSUPPORTED;
    default:
      return refusal(kind);
  }
}

extern "C" uint32_t CommUtil_ec_point_is_infinity_ex(uint32_t curve, const unsigned char* point,
                                                     uint64_t pointLength) {
  switch (Kind kind = kindOf(curve)) {
    case Kind::Ecdsa:
      return CommUtil_Inner_ec_point_is_infinity(nidOf(curve & 0xFFu), point, pointLength);
    case Kind::Bls:
      return CommUtil_Inner_blst_point_is_infinity(point, pointLength);
    case Kind::Ed25519:
      return COMMUTIL_ERR_UNSUPPORTED;
    default:
      return refusal(kind);
  }
}

extern "C" uint32_t CommUtil_ec_signature_ex(uint32_t curve, const unsigned char* privateKey, uint64_t privateLength,
                                             const unsigned char* publicKey, uint64_t publicLength,
                                             const unsigned char* digest, uint64_t digestLength,
                                             unsigned char* signature, uint64_t* signatureLength) {
  // Ed25519 and BLS sign without the optional public key; publicKey and publicLength reach only
  // the ECDSA path.
  switch (Kind kind = kindOf(curve)) {
    case Kind::Ecdsa:
      return CommUtil_Inner_ec_signature(nidOf(curve & 0xFFu), privateKey, privateLength, publicKey, publicLength,
                                         digest, digestLength, signature, signatureLength);
    case Kind::Ed25519:
      return CommUtil_Inner_ed_signature(privateKey, privateLength, digest, digestLength, signature,
                                         signatureLength);
    case Kind::Bls:
      return CommUtil_Inner_blst_signature(privateKey, privateLength, digest, digestLength, signature,
                                           signatureLength);
    default:
      return refusal(kind);
  }
}

extern "C" uint32_t CommUtil_ec_verify_signature_ex(uint32_t curve, const unsigned char* publicKey,
                                                    uint64_t publicLength, const unsigned char* digest,
                                                    uint64_t digestLength, const unsigned char* signature,
                                                    uint64_t signatureLength) {
  const uint32_t selector = curve & 0xFFu;
  // SM2 is refused as an argument error before dispatch, so the inner SM2 verification branch is
  // never reached from here.
  if (selector == COMMUTIL_EC_SM2) return COMMUTIL_ERR_ARGUMENT;
  switch (Kind kind = kindOf(curve)) {
    case Kind::Ecdsa:
      return CommUtil_Inner_ec_verify_signature(nidOf(selector), publicKey, publicLength, digest, digestLength,
                                                signature, signatureLength);
    case Kind::Ed25519:
      return CommUtil_Inner_ed_verify_signature(publicKey, publicLength, digest, digestLength, signature,
                                                signatureLength);
    case Kind::Bls:
      return CommUtil_Inner_blst_verify_signature(publicKey, publicLength, digest, digestLength, signature,
                                                  signatureLength);
    default:
      return refusal(kind);
  }
}

extern "C" uint32_t CommUtil_ec_recover_public_ex(uint32_t curve, uint32_t recoveryId, const unsigned char* digest,
                                                  uint64_t digestLength, const unsigned char* signature,
                                                  uint64_t signatureLength, unsigned char* publicKey,
                                                  uint64_t* publicLength) {
  const uint32_t selector = curve & 0xFFu;
  // Recovery serves only secp256k1 and prime256v1. SM2 and invalid selectors answer
  // COMMUTIL_ERR_ARGUMENT, while Ed25519, BLS and Reserved answer COMMUTIL_ERR_GENERAL rather than
  // the unsupported code the other dispatchers give.
  if (selector == COMMUTIL_EC_SECP256K1 || selector == COMMUTIL_EC_PRIME256V1)
    return CommUtil_Inner_ec_recover_public(nidOf(selector), recoveryId, digest, digestLength, signature,
                                            signatureLength, publicKey, publicLength);
  if (selector == COMMUTIL_EC_SM2 || kindOf(selector) == Kind::Invalid) return COMMUTIL_ERR_ARGUMENT;
  return COMMUTIL_ERR_GENERAL;
}

extern "C" uint32_t CommUtil_ec_get_order_ex(uint32_t curve, unsigned char* order, uint64_t* orderLength) {
  // Only the ECDSA curves have an order here; Ed25519 and BLS answer unsupported.
  switch (Kind kind = kindOf(curve)) {
    case Kind::Ecdsa:
      return CommUtil_Inner_ec_get_order(nidOf(curve & 0xFFu), order, orderLength);
    case Kind::Ed25519:
    case Kind::Bls:
      return COMMUTIL_ERR_UNSUPPORTED;
    default:
      return refusal(kind);
  }
}
