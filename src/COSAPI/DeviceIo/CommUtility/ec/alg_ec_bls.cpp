/*
 * Wraps the blst library for BLS signatures over BLS12-381. Public keys are G1 points: 48 bytes
 * compressed, 96 uncompressed. Signatures are G2 points of 96 bytes compressed. Each entry point
 * validates fixed lengths and checks the output room with checkRoom before any cryptographic work.
 * It then decodes its inputs into blst points, computes, writes compressed bytes and returns a
 * status code. Signing and verification share one domain separation tag, so a signature verifies
 * only when both sides hash the message under the same tag. Private keys are read as 32-byte
 * little-endian scalars held by Scalar, which wipes them when it leaves scope.
 */
#include <blst.h>

#include <cstring>

#include "alg_ec.h"
#include "alg_ec_key.h"

using namespace commutil_crypto;

namespace {

// Domain separation tag used by hash-to-G2 in both signing and verification. Changing it makes
// every signature produced earlier fail to verify.
constexpr char kTag[] = "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_NUL_";
// sizeof counts the terminating NUL, which is not part of the tag, hence the minus one.
constexpr size_t kTagLength = sizeof(kTag) - 1;

const byte* tag() { return reinterpret_cast<const byte*>(kTag); }

/* The scalar of a 32-byte little-endian private key, cleansed on exit. */
class Scalar {
 public:
  explicit Scalar(const unsigned char* key) { blst_scalar_from_lendian(&m_value, key); }
  // OPENSSL_cleanse wipes the scalar so the key does not linger in stack memory after the call
  // returns.
  ~Scalar() { OPENSSL_cleanse(&m_value, sizeof(m_value)); }
  // Copying is deleted so that no second, unwiped copy of the scalar can exist.
  Scalar(const Scalar&) = delete;
  Scalar& operator=(const Scalar&) = delete;
  const blst_scalar* get() const { return &m_value; }

 private:
  blst_scalar m_value;
};

}  // namespace

extern "C" uint32_t CommUtil_Inner_blst_private2public(const unsigned char* privateKey, uint64_t privateLength,
                                                       unsigned char* publicKey, uint64_t* publicLength) {
  if (privateKey == nullptr || privateLength != 32 || publicLength == nullptr) return COMMUTIL_ERR_ARGUMENT;
  // The room check runs before the key is read, so an undersized buffer fails before the secret is
  // touched.
  Room room = checkRoom(publicKey, publicLength, 48);
  if (room != Room::Fits) return roomCode(room);
  Scalar sk(privateKey);
  blst_p1 pk;
  // pk = sk times the G1 generator; blst_p1_compress then writes its 48-byte form.
  blst_sk_to_pk_in_g1(&pk, sk.get());
  blst_p1_compress(publicKey, &pk);
  *publicLength = 48;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_blst_point2compress(const unsigned char* point, uint64_t pointLength,
                                                       unsigned char* compressed, uint64_t* compressedLength) {
  // The input is the 96-byte uncompressed G1 encoding (x || y), and the output is its 48-byte
  // compressed form.
  if (point == nullptr || pointLength != 96 || compressedLength == nullptr) return COMMUTIL_ERR_ARGUMENT;
  Room room = checkRoom(compressed, compressedLength, 48);
  if (room != Room::Fits) return roomCode(room);
  blst_p1_affine p;
  // Deserialization fails for bytes that do not encode a curve point, and that case reports
  // COMMUTIL_ERR_CRYPTO_INIT.
  if (blst_p1_deserialize(&p, point) != BLST_SUCCESS) return COMMUTIL_ERR_CRYPTO_INIT;
  blst_p1_affine_compress(compressed, &p);
  *compressedLength = 48;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_blst_compress2point(const unsigned char* compressed, uint64_t compressedLength,
                                                       unsigned char* point, uint64_t* pointLength) {
  if (compressed == nullptr || compressedLength != 48 || pointLength == nullptr) return COMMUTIL_ERR_ARGUMENT;
  Room room = checkRoom(point, pointLength, 96);
  if (room != Room::Fits) return roomCode(room);
  blst_p1_affine p;
  // Uncompression recovers y from x and the flag bits. A bad encoding fails with
  // COMMUTIL_ERR_CRYPTO_INIT before anything is written.
  if (blst_p1_uncompress(&p, compressed) != BLST_SUCCESS) return COMMUTIL_ERR_CRYPTO_INIT;
  blst_p1_affine_serialize(point, &p);
  *pointLength = 96;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_blst_point_add(const unsigned char* a, uint64_t aLength, const unsigned char* b,
                                                  uint64_t bLength, unsigned char* sum, uint64_t* sumLength) {
  if (a == nullptr || b == nullptr || aLength != 48 || bLength != 48 || sumLength == nullptr)
    return COMMUTIL_ERR_ARGUMENT;
  Room room = checkRoom(sum, sumLength, 48);
  if (room != Room::Fits) return roomCode(room);
  blst_p1_affine pa, pb;
  if (blst_p1_uncompress(&pa, a) != BLST_SUCCESS || blst_p1_uncompress(&pb, b) != BLST_SUCCESS)
    return COMMUTIL_ERR_CRYPTO_INIT;
  // Addition is done in projective coordinates, so both affine inputs are lifted first. The sum is
  // compressed directly from that form.
  blst_p1 ja, jb, total;
  blst_p1_from_affine(&ja, &pa);
  blst_p1_from_affine(&jb, &pb);
  blst_p1_add(&total, &ja, &jb);
  blst_p1_compress(sum, &total);
  *sumLength = 48;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_blst_point_is_infinity(const unsigned char* point, uint64_t pointLength) {
  if (point == nullptr || pointLength != 48) return COMMUTIL_ERR_ARGUMENT;
  blst_p1_affine p;
  if (blst_p1_uncompress(&p, point) != BLST_SUCCESS) return COMMUTIL_ERR_CRYPTO_INIT;
  // The result is 1 or 0 only for a decodable point. Any other value is a status code from the
  // checks above, so callers must compare against 1 and 0 exactly.
  return blst_p1_affine_is_inf(&p) ? 1u : 0u;
}

extern "C" uint32_t CommUtil_Inner_blst_signature(const unsigned char* privateKey, uint64_t privateLength,
                                                  const unsigned char* message, uint64_t messageLength,
                                                  unsigned char* signature, uint64_t* signatureLength) {
  // Empty messages are refused, as are lengths that fitsInt rejects, before the size_t cast below.
  if (privateKey == nullptr || privateLength != 32 || message == nullptr || messageLength == 0 ||
      signatureLength == nullptr || !fitsInt(messageLength))
    return COMMUTIL_ERR_ARGUMENT;
  Room room = checkRoom(signature, signatureLength, 96);
  if (room != Room::Fits) return roomCode(room);
  Scalar sk(privateKey);
  blst_p2 hash, sig;
  // The message is hashed to a G2 point under the shared tag with no augmentation. The signature
  // is that point multiplied by the secret scalar.
  blst_hash_to_g2(&hash, message, static_cast<size_t>(messageLength), tag(), kTagLength, nullptr, 0);
  blst_sign_pk_in_g1(&sig, &hash, sk.get());
  blst_p2_compress(signature, &sig);
  *signatureLength = 96;
  return COMMUTIL_OK;
}

extern "C" uint32_t CommUtil_Inner_blst_verify_signature(const unsigned char* publicKey, uint64_t publicLength,
                                                         const unsigned char* message, uint64_t messageLength,
                                                         const unsigned char* signature, uint64_t signatureLength) {
  if (publicKey == nullptr || publicLength != 48 || message == nullptr || messageLength == 0 ||
      signature == nullptr || signatureLength != 96 || !fitsInt(messageLength))
    return COMMUTIL_ERR_ARGUMENT;
  blst_p1_affine pk;
  blst_p2_affine sig;
  if (blst_p1_uncompress(&pk, publicKey) != BLST_SUCCESS || blst_p2_uncompress(&sig, signature) != BLST_SUCCESS)
    return COMMUTIL_ERR_CRYPTO_INIT;
  // The identity key would accept the identity signature for any message, and
  // points outside the prime-order subgroups break the scheme's assumptions.
  if (blst_p1_affine_is_inf(&pk) || blst_p2_affine_is_inf(&sig) || !blst_p1_affine_in_g1(&pk) ||
      !blst_p2_affine_in_g2(&sig))
    return COMMUTIL_ERR_CRYPTO_FINAL;
  // The true argument selects hash-to-curve rather than encode-to-curve, matching blst_hash_to_g2
  // in signing. The tag and the empty augmentation must match as well.
  const BLST_ERROR verdict = blst_core_verify_pk_in_g1(&pk, &sig, true, message, static_cast<size_t>(messageLength),
                                                       tag(), kTagLength, nullptr, 0);
  // Any verdict other than success, including a pairing mismatch, becomes
  // COMMUTIL_ERR_CRYPTO_FINAL.
  return verdict == BLST_SUCCESS ? COMMUTIL_OK : COMMUTIL_ERR_CRYPTO_FINAL;
}
