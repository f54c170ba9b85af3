/*
 * Tests the SM2 wrappers. Keys are raw: a 64-byte public x||y and a 32-byte private d. The tests
 * cover key generation, signing and verifying with a user id (a null id means a default one), the
 * core forms that take a ready 32-byte e, encryption with ciphertext laid out as C1 || C3 || C2,
 * and argument and size errors. Small helpers wrap key generation, signing and verifying with
 * checks. digestE recomputes e from the curve's parameters through CommUtil_sm3 so the core forms
 * can be compared with the message forms. A fixture with a temporary directory swaps PEM keys and
 * DER signatures with the openssl command-line tool to show the signatures are interchangeable.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CommUtil_Digest.h"
#include "CommUtil_RetCode.h"
#include "alg_sm2.h"
#include "crypto_test_util.h"

using namespace crypto_test;

namespace {

struct KeyPair {
  // The public key has no 0x04 prefix; writeKeys adds it when building a library key.
  Bytes pub = Bytes(64), priv = Bytes(32);
};

KeyPair newKey() {
  KeyPair k;
  uint64_t pubLength = 64, privLength = 32;
  EXPECT_EQ(CommUtil_sm2_genkey(k.pub.data(), &pubLength, k.priv.data(), &privLength), COMMUTIL_OK);
  EXPECT_EQ(pubLength, 64u);
  EXPECT_EQ(privLength, 32u);
  return k;
}

Bytes sign(const KeyPair& k, const Bytes& id, const Bytes& message) {
  Bytes sig(64);
  uint64_t length = 64;
  // An empty id is passed as a null pointer, so tests that use {} go through the wrapper's
  // default-id path.
  EXPECT_EQ(CommUtil_sm2_signature(k.priv.data(), 32, id.empty() ? nullptr : id.data(), id.size(), message.data(),
                                   message.size(), sig.data(), &length),
            COMMUTIL_OK);
  EXPECT_EQ(length, 64u);
  return sig;
}

uint32_t verify(const KeyPair& k, const Bytes& id, const Bytes& message, const Bytes& sig) {
  // Returns the code instead of checking it, so tests can expect specific failures.
  return CommUtil_sm2_verify_signature(k.pub.data(), 64, id.empty() ? nullptr : id.data(), id.size(), message.data(),
                                       message.size(), sig.data(), sig.size());
}

// e = SM3(Z || M) with Z = SM3(ENTL || id || a || b || xG || yG || xA || yA),
// computed from the curve's published parameters.
Bytes digestE(const Bytes& pub, const Bytes& id, const Bytes& message) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
  EC_GROUP_get_curve(group, p, a, b, nullptr);
  EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr);
  // ENTL is the id length in bits as two big-endian bytes. For example, the 8-byte "device-7"
  // gives 64, or 0x00 0x40.
  Bytes z = {static_cast<unsigned char>((id.size() * 8) >> 8), static_cast<unsigned char>(id.size() * 8)};
  z.insert(z.end(), id.begin(), id.end());
  // a, b, xG and yG are each padded to 32 bytes; p is fetched only because EC_GROUP_get_curve asks
  // for it and is not part of Z.
  for (BIGNUM* v : {a, b, x, y}) {
    unsigned char buf[32];
    BN_bn2binpad(v, buf, 32);
    z.insert(z.end(), buf, buf + 32);
  }
  z.insert(z.end(), pub.begin(), pub.end());
  BN_free(p);
  BN_free(a);
  BN_free(b);
  BN_free(x);
  BN_free(y);
  EC_GROUP_free(group);
  Bytes zHash(32), e(32);
  uint64_t length = 32;
  EXPECT_EQ(CommUtil_sm3(z.data(), z.size(), zHash.data(), &length), COMMUTIL_OK);
  // The message is appended to Z's hash, so e = SM3(Z || M).
  zHash.insert(zHash.end(), message.begin(), message.end());
  length = 32;
  EXPECT_EQ(CommUtil_sm3(zHash.data(), zHash.size(), e.data(), &length), COMMUTIL_OK);
  return e;
}

// The id a null id stands for, as the checks at the start of SignVerifyWithIds show.
const Bytes kDefaultId = fromText("1234567812345678");

TEST(CommUtilSm2, SignVerifyWithIds) {
  KeyPair k = newKey();
  const Bytes message = fromText("message digest");
  const Bytes alice = fromText("ALICE123@YAHOO.COM");

  Bytes byDefault = sign(k, {}, message);
  EXPECT_EQ(verify(k, {}, message, byDefault), COMMUTIL_OK);
  // A signature made with no id verifies under this explicit id, and the reverse holds too.
  EXPECT_EQ(verify(k, kDefaultId, message, byDefault), COMMUTIL_OK);
  Bytes byExplicit = sign(k, kDefaultId, message);
  EXPECT_EQ(verify(k, {}, message, byExplicit), COMMUTIL_OK);
  EXPECT_NE(byDefault, byExplicit);  // fresh k each time

  Bytes byAlice = sign(k, alice, message);
  EXPECT_EQ(verify(k, alice, message, byAlice), COMMUTIL_OK);
  // The message-form verifier reports every mismatch, whether of id, message, signature or key, as
  // COMMUTIL_ERR_CRYPTO_FINAL.
  EXPECT_EQ(verify(k, {}, message, byAlice), COMMUTIL_ERR_CRYPTO_FINAL);
  EXPECT_EQ(verify(k, alice, fromText("message digesT"), byAlice), COMMUTIL_ERR_CRYPTO_FINAL);
  Bytes flipped = byAlice;
  // Byte 40 lies in s, the second 32-byte half.
  flipped[40] ^= 1;
  EXPECT_EQ(verify(k, alice, message, flipped), COMMUTIL_ERR_CRYPTO_FINAL);
  KeyPair other = newKey();
  EXPECT_EQ(verify(other, alice, message, byAlice), COMMUTIL_ERR_CRYPTO_FINAL);
}

// The computed-value forms take e unchanged: a message signature verifies as
// e = SM3(Z || M), and a signature of e verifies as a message signature.
TEST(CommUtilSm2, CoreFormsUseTheValueUnchanged) {
  KeyPair k = newKey();
  const Bytes message = fromText("encryption standard");
  const Bytes id = fromText("device-7");
  const Bytes e = digestE(k.pub, id, message);

  Bytes sig = sign(k, id, message);
  // The core verifier accepts a message-form signature under the independently computed e, so the
  // message form signs exactly SM3(Z || M).
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 32, sig.data(), 64), COMMUTIL_OK);

  Bytes coreSig(64);
  uint64_t length = 64;
  ASSERT_EQ(CommUtil_sm2_signature_core(k.priv.data(), 32, e.data(), 32, coreSig.data(), &length), COMMUTIL_OK);
  EXPECT_EQ(verify(k, id, message, coreSig), COMMUTIL_OK);
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 32, coreSig.data(), 64), COMMUTIL_OK);

  Bytes otherE = e;
  // Through the core verifier, a changed e fails with COMMUTIL_ERR_CRYPTO_UPDATE, not the message
  // form's CRYPTO_FINAL.
  otherE[0] ^= 0x80;
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(k.pub.data(), 64, otherE.data(), 32, coreSig.data(), 64),
            COMMUTIL_ERR_CRYPTO_UPDATE);
  // A signature of the wrong length is split in halves all the same.
  Bytes longer = coreSig;
  // A zero byte before each half makes two 33-byte halves whose values r and s are unchanged, so
  // the 66-byte form still verifies.
  longer.insert(longer.begin() + 32, 0x00);
  longer.insert(longer.begin(), 0x00);
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 32, longer.data(), 66), COMMUTIL_OK);
  // At 63 or 62 bytes the halves no longer split at the original r/s boundary, so verification
  // fails.
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 32, coreSig.data(), 63),
            COMMUTIL_ERR_CRYPTO_UPDATE);
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 32, coreSig.data(), 62),
            COMMUTIL_ERR_CRYPTO_UPDATE);
}

// Known answer: ciphertext of "The floofy bunnies hop at midnight" under a
// published SM2 test key, rewritten from DER into C1 || C3 || C2.
TEST(CommUtilSm2, DecryptKnownAnswer) {
  // The ciphertext is 130 bytes: a 64-byte C1, a 32-byte C3 and a 34-byte C2.
  const Bytes d = fromHex("d09156733017bdad809fd9bbd8c693f60230593169b6f94aaf1c8ee138cc99b5");
  const Bytes ct = fromHex(
      "466be2ef5c11782ec77864a0055417f407a5afc11d653c6bce69e417bb1d05b6"
      "62b572e21ff0ddf5c726bd3f9ff2eae56e6294713a607e9b9525628965f62cc8"
      "3c1b5713b5db2728eb7bf775e44f4689fc32668bdc564f52ea45b09e8df2a5f4"
      "084a9d0cc2997092b7d3c404fce95956eb604d732b2307a8e5b8900ed6608ca5b197");
  unsigned char out[64];
  uint64_t length = 0;
  // The size query gives 130 - 64 - 32 = 34 bytes of plaintext.
  ASSERT_EQ(CommUtil_sm2_decrypt(d.data(), 32, ct.data(), ct.size(), nullptr, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 34u);
  length = sizeof(out);
  ASSERT_EQ(CommUtil_sm2_decrypt(d.data(), 32, ct.data(), ct.size(), out, &length), COMMUTIL_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "The floofy bunnies hop at midnight");
}

TEST(CommUtilSm2, EncryptDecryptRoundTripAndTamper) {
  KeyPair k = newKey();
  Bytes plain(16);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(0xA0 + i);
  uint64_t length = 0;
  ASSERT_EQ(CommUtil_sm2_encrypt(k.pub.data(), 64, plain.data(), 16, nullptr, &length), COMMUTIL_OK);
  // 112 = 64 (C1) + 32 (C3) + 16 (C2).
  EXPECT_EQ(length, 112u);
  Bytes ct(112);
  // One byte short is refused, and length is set to the needed 112.
  length = 111;
  EXPECT_EQ(CommUtil_sm2_encrypt(k.pub.data(), 64, plain.data(), 16, ct.data(), &length),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 112u);
  ASSERT_EQ(CommUtil_sm2_encrypt(k.pub.data(), 64, plain.data(), 16, ct.data(), &length), COMMUTIL_OK);
  ASSERT_EQ(length, 112u);

  Bytes back(16);
  // A 15-byte room for 16 bytes of plaintext is refused, and length is set to 16.
  length = 15;
  EXPECT_EQ(CommUtil_sm2_decrypt(k.priv.data(), 32, ct.data(), 112, back.data(), &length),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 16u);
  ASSERT_EQ(CommUtil_sm2_decrypt(k.priv.data(), 32, ct.data(), 112, back.data(), &length), COMMUTIL_OK);
  EXPECT_EQ(back, plain);

  // Offset 70 lies in C3 (bytes 64–95) and offset 100 in C2 (bytes 96–111); both fail with
  // COMMUTIL_ERR_CRYPTO_UPDATE.
  for (size_t at : {70u, 100u}) {  // C3 and C2
    Bytes tampered = ct;
    tampered[at] ^= 0x01;
    length = 16;
    EXPECT_EQ(CommUtil_sm2_decrypt(k.priv.data(), 32, tampered.data(), 112, back.data(), &length),
              COMMUTIL_ERR_CRYPTO_UPDATE)
        << at;
  }
  Bytes offCurve = ct;
  // Byte 63 is the last byte of C1's y coordinate.
  offCurve[63] ^= 0x01;  // C1 no longer on the curve
  length = 16;
  EXPECT_EQ(CommUtil_sm2_decrypt(k.priv.data(), 32, offCurve.data(), 112, back.data(), &length),
            COMMUTIL_ERR_CRYPTO_UPDATE);
  KeyPair other = newKey();
  // length still holds 16 from the line above; the wrong key also fails with CRYPTO_UPDATE.
  EXPECT_EQ(CommUtil_sm2_decrypt(other.priv.data(), 32, ct.data(), 112, back.data(), &length),
            COMMUTIL_ERR_CRYPTO_UPDATE);
}

TEST(CommUtilSm2, ArgumentsAndSizes) {
  KeyPair k = newKey();
  const Bytes msg = fromText("abc");
  Bytes e(32, 0x5A), out(256), sig(64, 1);
  uint64_t length;

  // Key generation: both rooms are checked before anything is written.
  unsigned char pub[64], priv[32];
  uint64_t pubLength = 63, privLength = 32;
  EXPECT_EQ(CommUtil_sm2_genkey(pub, &pubLength, priv, &privLength), COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(pubLength, 64u);
  privLength = 31;
  // With pubLength already set to 64, the private room of 31 is now the one refused.
  EXPECT_EQ(CommUtil_sm2_genkey(pub, &pubLength, priv, &privLength), COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(privLength, 32u);
  // The room is large enough, so the null pointer itself is the argument error.
  EXPECT_EQ(CommUtil_sm2_genkey(nullptr, &pubLength, priv, &privLength), COMMUTIL_ERR_ARGUMENT);

  // Size queries.
  length = 0;
  // Unlike the RSA signer, a null signature output here is a size query that returns 64.
  EXPECT_EQ(CommUtil_sm2_signature(k.priv.data(), 32, nullptr, 0, msg.data(), 3, nullptr, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 64u);
  length = 0;
  EXPECT_EQ(CommUtil_sm2_signature_core(k.priv.data(), 32, e.data(), 32, nullptr, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 64u);
  length = 63;
  EXPECT_EQ(CommUtil_sm2_signature_core(k.priv.data(), 32, e.data(), 32, out.data(), &length),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 64u);

  const Bytes zero(64, 0);
  // Each call runs as the array is built. Where a case writes &(length = ...), the room is reset
  // so it does not depend on earlier calls. A zero key or an off-curve public key has a valid
  // length, so it fails later with CRYPTO_INIT. 95 bytes cannot hold C1 and C3 (96).
  struct {
    const char* name;
    uint32_t code;
    uint32_t expected;
  } cases[] = {
      {"sign key length", CommUtil_sm2_signature(k.priv.data(), 31, nullptr, 0, msg.data(), 3, out.data(), &length),
       COMMUTIL_ERR_ARGUMENT},
      {"sign empty message", CommUtil_sm2_signature(k.priv.data(), 32, nullptr, 0, msg.data(), 0, out.data(), &length),
       COMMUTIL_ERR_ARGUMENT},
      {"sign zero key", CommUtil_sm2_signature(zero.data(), 32, nullptr, 0, msg.data(), 3, out.data(), &(length = 64)),
       COMMUTIL_ERR_CRYPTO_INIT},
      {"verify key length", CommUtil_sm2_verify_signature(k.pub.data(), 65, nullptr, 0, msg.data(), 3, sig.data(), 64),
       COMMUTIL_ERR_ARGUMENT},
      {"verify null message", CommUtil_sm2_verify_signature(k.pub.data(), 64, nullptr, 0, nullptr, 3, sig.data(), 64),
       COMMUTIL_ERR_ARGUMENT},
      {"verify off-curve key",
       CommUtil_sm2_verify_signature(zero.data(), 64, nullptr, 0, msg.data(), 3, sig.data(), 64),
       COMMUTIL_ERR_CRYPTO_INIT},
      {"core digest length", CommUtil_sm2_signature_core(k.priv.data(), 32, e.data(), 31, out.data(), &length),
       COMMUTIL_ERR_ARGUMENT},
      {"core verify digest length", CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 33, sig.data(), 64),
       COMMUTIL_ERR_ARGUMENT},
      {"core verify key length", CommUtil_sm2_verify_signature_core(k.pub.data(), 32, e.data(), 32, sig.data(), 64),
       COMMUTIL_ERR_ARGUMENT},
      {"encrypt empty", CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), 0, out.data(), &(length = 256)),
       COMMUTIL_ERR_ARGUMENT},
      {"encrypt key length", CommUtil_sm2_encrypt(k.pub.data(), 32, msg.data(), 3, out.data(), &(length = 256)),
       COMMUTIL_ERR_ARGUMENT},
      {"decrypt 95 bytes", CommUtil_sm2_decrypt(k.priv.data(), 32, out.data(), 95, out.data(), &(length = 256)),
       COMMUTIL_ERR_ARGUMENT},
      {"decrypt key length", CommUtil_sm2_decrypt(k.priv.data(), 64, out.data(), 112, out.data(), &(length = 256)),
       COMMUTIL_ERR_ARGUMENT},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, c.expected) << c.name;
}

class Sm2CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX with a unique name and creates the directory.
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/sm2cli.XXXXXX";
    char* made = mkdtemp(pattern.data());
    ASSERT_NE(made, nullptr);
    m_dir = made;
  }
  // Removes the directory and the files the tests wrote into it.
  void TearDown() override { runBounded("rm -rf '" + m_dir + "'"); }

  // Writes the key pair as PEM files for the command-line tool.
  void writeKeys(const KeyPair& k) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* d = BN_bin2bn(k.priv.data(), 32, nullptr);
    // 0x04 marks an uncompressed point, followed by the 64-byte x||y.
    unsigned char octets[65] = {0x04};
    std::memcpy(octets + 1, k.pub.data(), 64);
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, octets, sizeof(octets));
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    // EVP_PKEY_KEYPAIR keeps both halves, so both the public and the private PEM can be written.
    ASSERT_EQ(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params), 1);
    BIO* pub = BIO_new_file((m_dir + "/pub.pem").c_str(), "w");
    BIO* priv = BIO_new_file((m_dir + "/priv.pem").c_str(), "w");
    ASSERT_EQ(PEM_write_bio_PUBKEY(pub, key), 1);
    ASSERT_EQ(PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    BIO_free(pub);
    BIO_free(priv);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    BN_free(d);
    OSSL_PARAM_BLD_free(bld);
  }

  int cliVerify(const Bytes& derSig, const std::string& id) {
    writeFile(m_dir + "/sig.der", derSig);
    // With -rawin and -digest sm3, the tool computes Z from distid and hashes the message itself.
    // Exit status 0 means the signature verified.
    return runBounded("openssl pkeyutl -verify -pubin -inkey '" + m_dir + "/pub.pem' -rawin -digest sm3 -in '" +
                      m_dir + "/msg' -sigfile '" + m_dir + "/sig.der' -pkeyopt distid:" + id);
  }

  static Bytes toDer(const Bytes& rs) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // r is the first 32 bytes and s the last 32; set0 hands both BIGNUMs to sig.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // i2d allocates der, which is released with OPENSSL_free.
    int n = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
  }

  static Bytes fromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    // If parsing fails, rs stays 64 zero bytes and will not verify.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes rs(64);
    if (sig != nullptr) {
      BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32);
      BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32);
    }
    ECDSA_SIG_free(sig);
    return rs;
  }

  std::string m_dir;
};

TEST_F(Sm2CommandLine, SignaturesInterchangeWithTheTool) {
  // Skips rather than fails when the tool is not installed.
  if (runBounded("openssl version") != 0) GTEST_SKIP() << "openssl command-line tool missing";
  KeyPair k = newKey();
  // writeKeys uses ASSERT, which only returns from the helper, so its failure has to be passed on
  // here.
  ASSERT_NO_FATAL_FAILURE(writeKeys(k));
  const Bytes message = fromText("command line cross-check");
  writeFile(m_dir + "/msg", message);

  EXPECT_EQ(cliVerify(toDer(sign(k, {}, message)), "1234567812345678"), 0);
  Bytes custom = sign(k, fromText("BOB@EXAMPLE"), message);
  EXPECT_EQ(cliVerify(toDer(custom), "BOB@EXAMPLE"), 0);
  // The tool rejects the signature under an id other than the one it was made with.
  EXPECT_NE(cliVerify(toDer(custom), "1234567812345678"), 0);

  ASSERT_EQ(runBounded("openssl pkeyutl -sign -inkey '" + m_dir + "/priv.pem' -rawin -digest sm3 -in '" + m_dir +
                       "/msg' -out '" + m_dir + "/tool.der' -pkeyopt distid:CAROL"),
            0);
  // The tool writes DER, converted back to the raw 64-byte r||s.
  Bytes toolSig = fromDer(readFile(m_dir + "/tool.der"));
  EXPECT_EQ(verify(k, fromText("CAROL"), message, toolSig), COMMUTIL_OK);
  // The tool's CAROL signature fails under the default id.
  EXPECT_EQ(verify(k, {}, message, toolSig), COMMUTIL_ERR_CRYPTO_FINAL);
}

}  // namespace
