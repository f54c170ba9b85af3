/*
 * Checks the BLS12-381 wrappers in alg_ec.h through three small helpers. publicOf, sign and verify
 * fix the curve constant and the key, point and signature sizes, so each test only supplies bytes.
 * Keys cross the interface little-endian, so the tests reverse big-endian hex first. The signature
 * is rebuilt with blst directly to pin down the hashing tag and the byte order the wrapper uses.
 * Other tests cover point encodings, point addition, rejection of infinity and non-subgroup
 * points, and the length-query and argument-error conventions.
 */
#include <blst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "CommUtil_RetCode.h"
#include "alg_ec.h"
#include "crypto_test_util.h"

using namespace crypto_test;

namespace {

// Curve selector passed as the first argument of every `_ex` call in this file.
constexpr uint32_t kBls = COMMUTIL_EC_BLS12381;

// Private keys cross the interface as little-endian scalars.
Bytes littleEndian(const std::string& bigEndianHex) {
  // The hex is written most-significant byte first, and reversing it gives the little-endian
  // scalar the wrapper reads.
  Bytes b = fromHex(bigEndianHex);
  std::reverse(b.begin(), b.end());
  return b;
}

// Returns the 48-byte compressed G1 public key. EXPECT rather than ASSERT lets a failure be
// recorded while still returning a buffer for the caller to compare.
Bytes publicOf(const Bytes& sk) {
  Bytes pk(48);
  // The length is in/out: it carries the buffer's room in and the number of bytes written back
  // out.
  uint64_t length = 48;
  EXPECT_EQ(CommUtil_ec_private2public_ex(kBls, sk.data(), 32, pk.data(), &length), COMMUTIL_OK);
  EXPECT_EQ(length, 48u);
  return pk;
}

// Returns the 96-byte compressed G2 signature. The `nullptr, 0` pair leaves the optional argument
// empty.
Bytes sign(const Bytes& sk, const Bytes& msg) {
  Bytes sig(96);
  uint64_t length = 96;
  EXPECT_EQ(CommUtil_ec_signature_ex(kBls, sk.data(), 32, nullptr, 0, msg.data(), msg.size(), sig.data(), &length),
            COMMUTIL_OK);
  EXPECT_EQ(length, 96u);
  return sig;
}

// The return code is passed through unchanged, so tests can tell a failed check (CRYPTO_FINAL)
// apart from an undecodable input (CRYPTO_INIT).
uint32_t verify(const Bytes& pk, const Bytes& msg, const Bytes& sig) {
  return CommUtil_ec_verify_signature_ex(kBls, pk.data(), pk.size(), msg.data(), msg.size(), sig.data(), sig.size());
}

// Public key of the published consensus test suite's signing case c82df61aa3ee60fb (whose key
// derivation does not depend on the ciphersuite tag).
TEST(CommUtilBls, PublicKeyKnownAnswer) {
  const Bytes sk = littleEndian("263dbd792f5b1be47ed85f8938c0f29586af0d3ac7b977f21c278fe1462040e3");
  EXPECT_EQ(toHex(publicOf(sk)),
            "a491d1b0ecd9bb917989f0e74f0dea0422eac4a873e5e2644f368dffb9a6e20fd6e10c1b77654d067c0618f6e5a7f79a");
}

TEST(CommUtilBls, SignVerify) {
  const Bytes sk = littleEndian("263dbd792f5b1be47ed85f8938c0f29586af0d3ac7b977f21c278fe1462040e3");
  const Bytes pk = publicOf(sk);
  const Bytes msg = fromText("enroll:finger=right-index");
  const Bytes sig = sign(sk, msg);
  // Signing the same message twice must give identical bytes, because BLS signing uses no
  // randomness.
  EXPECT_EQ(sign(sk, msg), sig);  // deterministic
  EXPECT_EQ(verify(pk, msg, sig), COMMUTIL_OK);
  // A changed message makes the pairing check fail with CRYPTO_FINAL, not with an argument error.
  EXPECT_EQ(verify(pk, fromText("enroll:finger=left-index"), sig), COMMUTIL_ERR_CRYPTO_FINAL);
  // The key of a different scalar (32 bytes of 0x01) fails the check in the same way.
  EXPECT_EQ(verify(publicOf(Bytes(32, 0x01)), msg, sig), COMMUTIL_ERR_CRYPTO_FINAL);

  // The same signature computed with the library directly under the basic
  // scheme's tag: the wrapper hashes with that tag and reads the key
  // little-endian.
  static const char tag[] = "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_NUL_";
  blst_scalar scalar;
  // The same hex is read here big-endian. That matches the wrapper only because littleEndian
  // reversed it before the call.
  blst_scalar_from_bendian(&scalar, fromHex("263dbd792f5b1be47ed85f8938c0f29586af0d3ac7b977f21c278fe1462040e3").data());
  blst_p2 hash, expected;
  // sizeof(tag) - 1 drops the string's terminating NUL from the tag.
  blst_hash_to_g2(&hash, msg.data(), msg.size(), reinterpret_cast<const byte*>(tag), sizeof(tag) - 1, nullptr, 0);
  // This is the variant with public keys in G1 and signatures in G2, the layout the wrapper's
  // 48/96-byte sizes imply.
  blst_sign_pk_in_g1(&expected, &hash, &scalar);
  unsigned char bytes[96];
  blst_p2_compress(bytes, &expected);
  EXPECT_EQ(Bytes(bytes, bytes + 96), sig);
}

// The identity key accepts the identity signature for every message in a bare
// pairing check; points outside the subgroup break the scheme. Both refused.
TEST(CommUtilBls, VerifyRefusesInfinityAndForeignPoints) {
  Bytes infinityKey(48, 0), infinitySig(96, 0);
  // In the compressed serialization, 0xC0 sets both the compression flag and the infinity flag.
  // With all other bytes zero, this encodes the point at infinity.
  infinityKey[0] = 0xC0;
  infinitySig[0] = 0xC0;
  const Bytes msg = fromText("any message");
  EXPECT_EQ(verify(infinityKey, msg, infinitySig), COMMUTIL_ERR_CRYPTO_FINAL);

  // A curve point outside G1: the first x whose compressed form decodes but
  // fails the subgroup check.
  Bytes foreign;
  // Scans x = 1..999, stored big-endian in the last two bytes with only the compression flag set.
  // It keeps the first candidate that blst decodes as a curve point but that fails the G1 subgroup
  // test.
  for (unsigned x = 1; x < 1000 && foreign.empty(); ++x) {
    Bytes c(48, 0);
    c[0] = 0x80;
    c[46] = static_cast<unsigned char>(x >> 8);
    c[47] = static_cast<unsigned char>(x);
    blst_p1_affine p;
    if (blst_p1_uncompress(&p, c.data()) == BLST_SUCCESS && !blst_p1_affine_in_g1(&p)) foreign = c;
  }
  // ASSERT stops the test if no such x turns up in the range, since the check below would be
  // meaningless.
  ASSERT_FALSE(foreign.empty());
  const Bytes sk(32, 0x05);
  // The signature itself is valid for another key, so a pass here could only come from the foreign
  // key being accepted.
  EXPECT_EQ(verify(foreign, msg, sign(sk, msg)), COMMUTIL_ERR_CRYPTO_FINAL);
  // Garbage that is no point at all fails to decode.
  Bytes garbage(48, 0xFF);
  // All-0xFF bytes do not decode at all, so the failure is reported as CRYPTO_INIT rather than as
  // a failed check.
  EXPECT_EQ(verify(garbage, msg, sign(sk, msg)), COMMUTIL_ERR_CRYPTO_INIT);
}

TEST(CommUtilBls, PointForms) {
  const Bytes pk = publicOf(Bytes(32, 0x07));
  unsigned char full[96], back[48];
  uint64_t length = 96;
  // Expands the 48-byte compressed key to the 96-byte uncompressed form, and the call below
  // compresses it back for a round-trip comparison.
  ASSERT_EQ(CommUtil_ec_compress2point_ex(kBls, pk.data(), 48, full, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 96u);
  length = 48;
  ASSERT_EQ(CommUtil_ec_point2compress_ex(kBls, full, 96, back, &length), COMMUTIL_OK);
  EXPECT_EQ(Bytes(back, back + 48), pk);

  Bytes infinity(48, 0);
  infinity[0] = 0xC0;
  // This function returns 1 or 0 as a truth value. On a bad length it returns an error code
  // instead, so a caller must compare against 1 rather than test for non-zero.
  EXPECT_EQ(CommUtil_ec_point_is_infinity_ex(kBls, infinity.data(), 48), 1u);
  EXPECT_EQ(CommUtil_ec_point_is_infinity_ex(kBls, pk.data(), 48), 0u);
  EXPECT_EQ(CommUtil_ec_point_is_infinity_ex(kBls, pk.data(), 47), COMMUTIL_ERR_ARGUMENT);

  // pk(a) + pk(b) = pk(a + b): scalars 2 and 3 give the key of 5.
  Bytes two(32, 0), three(32, 0), five(32, 0);
  // Scalars are little-endian, so a single low byte of 2 with zeros after it is the integer 2.
  two[0] = 2;
  three[0] = 3;
  five[0] = 5;
  unsigned char sum[48];
  length = 48;
  ASSERT_EQ(CommUtil_ec_point_add_ex(kBls, publicOf(two).data(), 48, publicOf(three).data(), 48, sum, &length),
            COMMUTIL_OK);
  EXPECT_EQ(Bytes(sum, sum + 48), publicOf(five));

  // Each case's call runs during array initialisation. `&(length = n)` resets the shared length
  // inline. A braced list evaluates left to right, so `lengthAfter` reads the length after that
  // case's call. Queries with null output report the full size, and a short buffer reports the
  // needed size. Argument errors leave the given length unchanged.
  struct {
    const char* name;
    uint32_t code, expected;
    uint64_t lengthAfter, expectedLength;
  } cases[] = {
      {"compress2point query", CommUtil_ec_compress2point_ex(kBls, pk.data(), 48, nullptr, &(length = 0)), COMMUTIL_OK,
       length, 96},
      {"point2compress short", CommUtil_ec_point2compress_ex(kBls, full, 96, back, &(length = 47)),
       COMMUTIL_ERR_BUFFER_TOO_SMALL, length, 48},
      {"signature query", CommUtil_ec_signature_ex(kBls, two.data(), 32, nullptr, 0, pk.data(), 1, nullptr, &(length = 0)),
       COMMUTIL_OK, length, 96},
      {"47-byte point", CommUtil_ec_compress2point_ex(kBls, pk.data(), 47, full, &(length = 96)),
       COMMUTIL_ERR_ARGUMENT, length, 96},
      {"95-byte point", CommUtil_ec_point2compress_ex(kBls, full, 95, back, &(length = 48)), COMMUTIL_ERR_ARGUMENT,
       length, 48},
      {"31-byte key", CommUtil_ec_private2public_ex(kBls, two.data(), 31, back, &(length = 48)),
       COMMUTIL_ERR_ARGUMENT, length, 48},
      {"empty message", CommUtil_ec_signature_ex(kBls, two.data(), 32, nullptr, 0, pk.data(), 0, full, &(length = 96)),
       COMMUTIL_ERR_ARGUMENT, length, 96},
      {"95-byte signature", CommUtil_ec_verify_signature_ex(kBls, pk.data(), 48, pk.data(), 4, full, 95),
       COMMUTIL_ERR_ARGUMENT, 0, 0},
      {"undecodable point", CommUtil_ec_compress2point_ex(kBls, Bytes(48, 0xFF).data(), 48, full, &(length = 96)),
       COMMUTIL_ERR_CRYPTO_INIT, length, 96},
  };
  // Streams the case name with each failure, because all results were computed before the loop.
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, c.expected) << c.name;
    EXPECT_EQ(c.lengthAfter, c.expectedLength) << c.name;
  }
}

}  // namespace
