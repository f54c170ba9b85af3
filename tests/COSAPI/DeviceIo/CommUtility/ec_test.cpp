/*
 * Exercises the CommUtil elliptic-curve helpers through their numeric curve selector: key
 * derivation, group order, point compression and addition, signing, verification and public-key
 * recovery. Known points and keys check results against fixed hex strings. Round trips check the
 * functions against each other: compress then decompress, sign then verify, sign then recover. The
 * functions share a size-in, size-out convention: the caller passes the buffer capacity in a
 * uint64_t and gets back the length used, so publicOf and sign trim their vectors to it. Several
 * tests probe that convention directly with a null output or a short capacity. SelectorTable pins
 * the code each function returns for selectors that do no work.
 */
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <set>

#include "CommUtil_Digest.h"
#include "CommUtil_RetCode.h"
#include "alg_ec.h"
#include "crypto_test_util.h"

using namespace crypto_test;

namespace {

// secp256k1 generator G and 2G (SEC 2), P-256 test key of RFC 6979 A.2.5.
const char* kG1x = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const char* kG1y = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
const char* k2Gx = "c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
const char* k2Gy = "1ae168fea63dc339a3c58419466ceaeef7f632653266d0e1236431a950cfe52a";
const char* kP256d = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char* kP256Q =
    "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

// Builds a 32-byte big-endian scalar whose value sits in the last byte, e.g. scalar(5) is 31 zero
// bytes then 0x05; the cast keeps only the low 8 bits of larger values.
Bytes scalar(unsigned value) {
  Bytes d(32, 0);
  d[31] = static_cast<unsigned char>(value);
  return d;
}

// Derives the public key into a 64-byte buffer and cuts it to the reported length; a failure is
// only a non-fatal expectation, so the caller still gets a vector and fails later on the
// comparison.
Bytes publicOf(uint32_t curve, const Bytes& d) {
  Bytes pub(64);
  uint64_t length = pub.size();
  EXPECT_EQ(CommUtil_ec_private2public_ex(curve, d.data(), d.size(), pub.data(), &length), COMMUTIL_OK);
  pub.resize(length);
  return pub;
}

// Passes pub only when one is given, so callers can reach both the key-checked and the unchecked
// signing paths; the 96-byte buffer is larger than the 64-byte r||s the tests expect and is cut to
// the reported length.
Bytes sign(uint32_t curve, const Bytes& d, const Bytes& digest, const Bytes* pub = nullptr) {
  Bytes sig(96);
  uint64_t length = sig.size();
  EXPECT_EQ(CommUtil_ec_signature_ex(curve, d.data(), d.size(), pub ? pub->data() : nullptr, pub ? pub->size() : 0,
                                     digest.data(), digest.size(), sig.data(), &length),
            COMMUTIL_OK);
  sig.resize(length);
  return sig;
}

TEST(CommUtilEc, PublicKeysAndOrders) {
  // Keys come back as X||Y, 32 bytes each, so 1*G must equal G itself and 2*G the known doubled
  // point.
  EXPECT_EQ(toHex(publicOf(0, scalar(1))), std::string(kG1x) + kG1y);
  EXPECT_EQ(toHex(publicOf(0, scalar(2))), std::string(k2Gx) + k2Gy);
  EXPECT_EQ(toHex(publicOf(0x100, scalar(2))), std::string(k2Gx) + k2Gy);  // only the low byte counts
  EXPECT_EQ(toHex(publicOf(1, fromHex(kP256d))), kP256Q);

  // The order is asked for twice: a null output first reports only the needed length, 32, then a
  // real buffer receives the value.
  struct {
    uint32_t curve;
    const char* order;
  } orders[] = {{0, "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"},
                {1, "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"},
                {3, "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123"}};
  for (const auto& o : orders) {
    unsigned char out[32];
    uint64_t length = 0;
    ASSERT_EQ(CommUtil_ec_get_order_ex(o.curve, nullptr, &length), COMMUTIL_OK);
    EXPECT_EQ(length, 32u);
    ASSERT_EQ(CommUtil_ec_get_order_ex(o.curve, out, &length), COMMUTIL_OK);
    EXPECT_EQ(toHex(out, 32), o.order);
  }
  // A scalar of zero or at least the order is no key.
  unsigned char out[64];
  uint64_t length = 64;
  // Zero and the order itself are both refused with the init error, so private scalars must lie in
  // 1..n-1.
  EXPECT_EQ(CommUtil_ec_private2public_ex(0, scalar(0).data(), 32, out, &length), COMMUTIL_ERR_CRYPTO_INIT);
  const Bytes n = fromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  EXPECT_EQ(CommUtil_ec_private2public_ex(0, n.data(), 32, out, &length), COMMUTIL_ERR_CRYPTO_INIT);
}

TEST(CommUtilEc, CompressionAdditionAndInfinity) {
  // Compressing G gives 33 bytes: a prefix chosen by Y's parity, then X.
  const Bytes g = fromHex(std::string(kG1x) + kG1y);
  unsigned char compressed[33], point[64];
  uint64_t length = sizeof(compressed);
  ASSERT_EQ(CommUtil_ec_point2compress_ex(0, g.data(), 64, compressed, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 33u);
  EXPECT_EQ(toHex(compressed, 33), std::string("02") + kG1x);  // Y of G is even
  length = sizeof(point);
  ASSERT_EQ(CommUtil_ec_compress2point_ex(0, compressed, 33, point, &length), COMMUTIL_OK);
  EXPECT_EQ(Bytes(point, point + 64), g);

  // Odd Y on P-256 and the SM2 curve round-trip too.
  for (uint32_t curve : {1u, 3u}) {
    // The multiples 1G to 4G give a mix of even and odd Y, so both prefixes get hit; the expected
    // prefix comes from the low bit of p[63], the last byte of Y.
    for (unsigned k = 1; k <= 4; ++k) {
      Bytes p = publicOf(curve, scalar(k));
      length = sizeof(compressed);
      ASSERT_EQ(CommUtil_ec_point2compress_ex(curve, p.data(), 64, compressed, &length), COMMUTIL_OK);
      EXPECT_EQ(compressed[0], (p[63] & 1) ? 0x03 : 0x02);
      length = sizeof(point);
      ASSERT_EQ(CommUtil_ec_compress2point_ex(curve, compressed, 33, point, &length), COMMUTIL_OK);
      EXPECT_EQ(Bytes(point, point + 64), p);
    }
  }

  // Flipping Y's lowest bit takes the point off the curve. Compression and the infinity check both
  // refuse it with the update error, while a valid G answers 0, meaning not infinity.
  Bytes offCurve = g;
  offCurve[63] ^= 1;
  length = sizeof(compressed);
  EXPECT_EQ(CommUtil_ec_point2compress_ex(0, offCurve.data(), 64, compressed, &length), COMMUTIL_ERR_CRYPTO_UPDATE);
  EXPECT_EQ(CommUtil_ec_point_is_infinity_ex(0, offCurve.data(), 64), COMMUTIL_ERR_CRYPTO_UPDATE);
  EXPECT_EQ(CommUtil_ec_point_is_infinity_ex(0, g.data(), 64), 0u);
  // x = 5 is no X coordinate on secp256k1 (5^3 + 7 = 132 is not a square).
  Bytes noPoint(33, 0);
  noPoint[0] = 0x02;
  noPoint[32] = 5;
  length = sizeof(point);
  EXPECT_EQ(CommUtil_ec_compress2point_ex(0, noPoint.data(), 33, point, &length), COMMUTIL_ERR_CRYPTO_UPDATE);
  // The same bytes under prefix 0x04 are refused as well.
  noPoint[0] = 0x04;
  EXPECT_EQ(CommUtil_ec_compress2point_ex(0, noPoint.data(), 33, point, &length), COMMUTIL_ERR_CRYPTO_UPDATE);

  // G + G = 2G; G + (-G) is the point at infinity: nothing written, length 0.
  unsigned char sum[64];
  length = sizeof(sum);
  ASSERT_EQ(CommUtil_ec_point_add_ex(0, g.data(), 64, g.data(), 64, sum, &length), COMMUTIL_OK);
  EXPECT_EQ(toHex(sum, 64), std::string(k2Gx) + k2Gy);
  // minusG keeps X and takes Y' = p - y. The loop subtracts from the last byte upward with a
  // borrow, adding 256 to a negative byte: for the last byte, 0x2f - 0xb8 = -137 becomes 119 with
  // borrow 1.
  Bytes minusG = g;
  const Bytes p = fromHex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f");
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int v = p[i] - g[32 + i] - borrow;
    borrow = v < 0;
    minusG[32 + i] = static_cast<unsigned char>(v + (borrow ? 256 : 0));
  }
  // Prefilling with 0xEE shows that the infinity result writes no bytes and only sets length to 0.
  std::memset(sum, 0xEE, sizeof(sum));
  length = sizeof(sum);
  ASSERT_EQ(CommUtil_ec_point_add_ex(0, g.data(), 64, minusG.data(), 64, sum, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(sum[0], 0xEE);
}

TEST(CommUtilEc, EcdsaSignaturesAreCanonicalLowS) {
  const Bytes digest = fromHex("af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf");
  for (uint32_t curve : {0u, 1u, 3u}) {
    unsigned char order[32];
    uint64_t length = 32;
    ASSERT_EQ(CommUtil_ec_get_order_ex(curve, order, &length), COMMUTIL_OK);
    // half = n >> 1: each byte shifts right and takes the low bit of the byte before it as its top
    // bit, e.g. {0x03, 0x01} becomes {0x01, 0x80}.
    Bytes half(order, order + 32);
    for (int i = 31; i >= 0; --i)  // n / 2, from the low byte up so half[i - 1] is still unshifted
      half[i] = static_cast<unsigned char>((half[i] >> 1) | (i > 0 ? (half[i - 1] & 1) << 7 : 0));
    const Bytes d = fromHex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    const Bytes pub = publicOf(curve, d);
    std::set<Bytes> seen;
    // Sixteen signatures over the same key and digest alternate between passing the public key and
    // passing none. Each must be 64 bytes with s no greater than n/2, and all must differ, which a
    // fixed nonce would break.
    for (int i = 0; i < 16; ++i) {
      Bytes sig = sign(curve, d, digest, i % 2 ? &pub : nullptr);
      ASSERT_EQ(sig.size(), 64u);
      // The top byte of r and of s must stay below 0x80, and the library's own canonical check
      // must agree.
      EXPECT_LT(sig[0], 0x80);
      EXPECT_LT(sig[32], 0x80);
      EXPECT_EQ(CommUtil_Inner_ec_is_canonical(sig.data()), 1);
      EXPECT_LE(Bytes(sig.begin() + 32, sig.end()), half) << "s above n/2";
      seen.insert(sig);
      // Curve 3 is verified through the inner routine keyed by the SM2 NID, because the public
      // selector refuses it, as the end of this test shows.
      if (curve != 3) {
        EXPECT_EQ(CommUtil_ec_verify_signature_ex(curve, pub.data(), 64, digest.data(), 32, sig.data(), 64),
                  COMMUTIL_OK);
      } else {
        EXPECT_EQ(CommUtil_Inner_ec_verify_signature(NID_sm2, pub.data(), 64, digest.data(), 32, sig.data(), 64),
                  COMMUTIL_OK);
      }
    }
    EXPECT_EQ(seen.size(), 16u) << "signatures repeat";
  }
  // The SM2 curve signs with ECDSA but its selector does not verify.
  const Bytes d(32, 0x11);
  const Bytes pub = publicOf(3, d);
  Bytes sig = sign(3, d, digest);
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(3, pub.data(), 64, digest.data(), 32, sig.data(), 64),
            COMMUTIL_ERR_ARGUMENT);
}

// RFC 6979 A.2.5 (P-256, SHA-256, "sample"): a high-S signature that
// verifies, and fails for another digest or key.
TEST(CommUtilEc, EcdsaVerifyKnownSignature) {
  const Bytes q = fromHex(kP256Q);
  const Bytes digest = fromHex("af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf");
  const Bytes sig = fromHex(
      "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
      "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  // Changing one digest bit, or checking on curve 0 with G as the key, gives the update error
  // rather than an argument error.
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(1, q.data(), 64, digest.data(), 32, sig.data(), 64), COMMUTIL_OK);
  Bytes other = digest;
  other[0] ^= 1;
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(1, q.data(), 64, other.data(), 32, sig.data(), 64),
            COMMUTIL_ERR_CRYPTO_UPDATE);
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(0, fromHex(std::string(kG1x) + kG1y).data(), 64, digest.data(), 32,
                                            sig.data(), 64),
            COMMUTIL_ERR_CRYPTO_UPDATE);
  // Recovery finds the RFC's key from its signature.
  bool found = false;
  // Recovery ids 0 and 1 choose between the two candidate R points for r; only one has to give q,
  // so the loop just records whether either did.
  for (uint32_t id : {0u, 1u}) {
    unsigned char out[64];
    uint64_t length = 64;
    if (CommUtil_ec_recover_public_ex(1, id, digest.data(), 32, sig.data(), 64, out, &length) == COMMUTIL_OK &&
        Bytes(out, out + 64) == q)
      found = true;
  }
  EXPECT_TRUE(found);
}

TEST(CommUtilEc, RecoveryReturnsTheSigner) {
  for (uint32_t curve : {0u, 1u}) {
    for (int trial = 0; trial < 4; ++trial) {
      Bytes d(32), digest(32);
      for (int i = 0; i < 32; ++i) {
        // Keys and digests come from byte formulas that vary with curve and trial, e.g. curve 0
        // trial 0 gives d = 1, 14, 27, ...; the cast wraps values above 255.
        d[i] = static_cast<unsigned char>(i * 13 + trial * 7 + curve + 1);
        digest[i] = static_cast<unsigned char>(i * 5 + trial);
      }
      const Bytes pub = publicOf(curve, d);
      const Bytes sig = sign(curve, d, digest);
      // Exactly one of the two recovery ids must return the signer's key.
      int matches = 0;
      for (uint32_t id : {0u, 1u}) {
        unsigned char out[64];
        uint64_t length = 64;
        uint32_t rc = CommUtil_ec_recover_public_ex(curve, id, digest.data(), 32, sig.data(), 64, out, &length);
        if (rc == COMMUTIL_OK && Bytes(out, out + 64) == pub) ++matches;
      }
      EXPECT_EQ(matches, 1) << "curve " << curve << " trial " << trial;
    }
  }
}

TEST(CommUtilEc, EcdsaKeyCheckAndArguments) {
  const Bytes d(32, 0x22);
  const Bytes digest(32, 0x33);
  const Bytes pub = publicOf(0, d);
  Bytes sig(64);
  uint64_t length = 64;
  Bytes wrong = publicOf(0, Bytes(32, 0x23));
  // A public key that belongs to another private key fails with the init error. A non-null key
  // with length 0 is an argument error.
  EXPECT_EQ(CommUtil_ec_signature_ex(0, d.data(), 32, wrong.data(), 64, digest.data(), 32, sig.data(), &length),
            COMMUTIL_ERR_CRYPTO_INIT);
  EXPECT_EQ(CommUtil_ec_signature_ex(0, d.data(), 32, pub.data(), 0, digest.data(), 32, sig.data(), &length),
            COMMUTIL_ERR_ARGUMENT);
  // Digests of any nonzero length are signed (the library truncates them).
  const Bytes longDigest(64, 0x44);
  // On curve 1 a 64-byte digest is accepted, but a zero-length one is refused.
  EXPECT_EQ(CommUtil_ec_signature_ex(1, d.data(), 32, nullptr, 0, longDigest.data(), 64, sig.data(), &length),
            COMMUTIL_OK);
  EXPECT_EQ(CommUtil_ec_signature_ex(1, d.data(), 32, nullptr, 0, longDigest.data(), 0, sig.data(), &length),
            COMMUTIL_ERR_ARGUMENT);
  length = 0;
  // A null signature buffer asks only for the size, 64. A capacity of 63 fails but still reports
  // the 64 that is needed.
  EXPECT_EQ(CommUtil_ec_signature_ex(0, d.data(), 32, nullptr, 0, digest.data(), 32, nullptr, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 64u);
  length = 63;
  EXPECT_EQ(CommUtil_ec_signature_ex(0, d.data(), 32, nullptr, 0, digest.data(), 32, sig.data(), &length),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 64u);
  // Verification needs exactly a 32-byte digest and a 64-byte signature, and shorter inputs are
  // argument errors.
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(0, pub.data(), 64, digest.data(), 31, sig.data(), 64),
            COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(0, pub.data(), 64, digest.data(), 32, sig.data(), 63),
            COMMUTIL_ERR_ARGUMENT);
  unsigned char out[64];
  length = 64;
  // Recovery id 2 lies outside 0..1.
  EXPECT_EQ(CommUtil_ec_recover_public_ex(0, 2, digest.data(), 32, sig.data(), 64, out, &length),
            COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_ec_recover_public_ex(0, 0, digest.data(), 31, sig.data(), 64, out, &length),
            COMMUTIL_ERR_ARGUMENT);
  // r = 5 is no X coordinate: R cannot be made.
  Bytes badR(64, 0);
  badR[31] = 5;
  // s is set to 1, so only r can cause the failure.
  badR[63] = 1;
  EXPECT_EQ(CommUtil_ec_recover_public_ex(0, 0, digest.data(), 32, badR.data(), 64, out, &length),
            COMMUTIL_ERR_CRYPTO_INIT);
}

// RFC 8032 section 7.1, tests 2 and 3.
TEST(CommUtilEc, Ed25519) {
  struct {
    const char *sk, *pk, *msg, *sig;
  } cases[] = {
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    const Bytes sk = fromHex(c.sk);
    // Selector 2 takes the 32-byte secret as the private key and signs the message bytes
    // themselves, so both the key and the signature must match the vectors exactly.
    EXPECT_EQ(toHex(publicOf(2, sk)), c.pk);
    EXPECT_EQ(toHex(sign(2, sk, fromHex(c.msg))), c.sig);
  }
  // Verification takes 32-byte messages.
  const Bytes sk = fromHex(cases[0].sk);
  const Bytes pk = fromHex(cases[0].pk);
  const Bytes msg(32, 0x5C);
  Bytes sig = sign(2, sk, msg);
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(2, pk.data(), 32, msg.data(), 32, sig.data(), 64), COMMUTIL_OK);
  // One flipped signature bit fails with the update error; a 31-byte message is an argument error.
  sig[10] ^= 1;
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(2, pk.data(), 32, msg.data(), 32, sig.data(), 64),
            COMMUTIL_ERR_CRYPTO_UPDATE);
  EXPECT_EQ(CommUtil_ec_verify_signature_ex(2, pk.data(), 32, msg.data(), 31, sig.data(), 64), COMMUTIL_ERR_ARGUMENT);
  uint64_t length = 0;
  // The size query with a 5-byte message still reports 64, so message length does not affect
  // sizing.
  EXPECT_EQ(CommUtil_ec_signature_ex(2, sk.data(), 32, nullptr, 0, msg.data(), 5, nullptr, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 64u);
}

// What each selector does for each function: the work, or the answer without
// work.
TEST(CommUtilEc, SelectorTable) {
  const Bytes d(32, 0x07);
  const Bytes digest(32, 0x09);
  Bytes buf(128, 0);
  // Calls function fn under curve and uses the zeroed buf as every input and output; only the
  // returned code is compared.
  auto call = [&](int fn, uint32_t curve) -> uint32_t {
    uint64_t length = buf.size();
    switch (fn) {
      case 0:
        return CommUtil_ec_point2compress_ex(curve, buf.data(), 64, buf.data(), &length);
      case 1:
        return CommUtil_ec_compress2point_ex(curve, buf.data(), 33, buf.data(), &length);
      case 2:
        return CommUtil_ec_point_add_ex(curve, buf.data(), 64, buf.data(), 64, buf.data(), &length);
      case 3:
        return CommUtil_ec_point_is_infinity_ex(curve, buf.data(), 64);
      case 4:
        return CommUtil_ec_get_order_ex(curve, nullptr, &length);
      case 5:
        return CommUtil_ec_recover_public_ex(curve, 0, digest.data(), 32, buf.data(), 64, nullptr, &length);
      case 6:
        return CommUtil_ec_private2public_ex(curve, d.data(), 32, nullptr, &length);
      case 7:
        return CommUtil_ec_signature_ex(curve, d.data(), 32, nullptr, 0, digest.data(), 32, nullptr, &length);
      default:
        return CommUtil_ec_verify_signature_ex(curve, buf.data(), 64, digest.data(), 32, buf.data(), 64);
    }
  };
  const uint32_t A = COMMUTIL_ERR_ARGUMENT, U = COMMUTIL_ERR_UNSUPPORTED, G = COMMUTIL_ERR_GENERAL, OK = COMMUTIL_OK;
  // Rows: functions; columns: selectors 2, 5, 6, 255. (Selectors 0, 1, 3
  // and 4 do the work and are covered above and in the BLS tests.)
  const uint32_t expected[9][4] = {
      {U, U, A, A},  // point2compress
      {U, U, A, A},  // compress2point
      {U, U, A, A},  // point_add
      {U, U, A, A},  // point_is_infinity
      {U, U, A, A},  // get_order
      {G, G, A, A},  // recover_public
      {OK, U, A, A},  // private2public: Ed25519 answers the size
      {OK, U, A, A},  // signature: Ed25519 answers the size
      {A, U, A, A},  // verify: Ed25519 wants a 32-byte key
  };
  const uint32_t selectors[4] = {2, 5, 6, 255};
  // Every function is tried with each of the four selectors, and the message names both on a
  // mismatch.
  for (int fn = 0; fn < 9; ++fn)
    for (int s = 0; s < 4; ++s) EXPECT_EQ(call(fn, selectors[s]), expected[fn][s]) << "fn " << fn << " sel " << selectors[s];
  EXPECT_EQ(call(5, 3), A);  // recovery on the SM2 curve
  EXPECT_EQ(call(5, 4), G);  // recovery on BLS
  EXPECT_EQ(call(4, 4), U);  // order of BLS
  // 0x201 reduces to selector 1 through its low byte, so the order size query succeeds.
  EXPECT_EQ(call(4, 0x201), OK);  // 0x201 is selector 1
}

}  // namespace
