/*
 * Tests the CommUtil RSA wrappers, which take the modulus n and private exponent d as raw
 * big-endian byte strings, by checking their output against OpenSSL doing the same operations. A
 * fixture makes one 1024-bit key for the whole suite and shares it through a static pointer, and
 * the tests only read it. The tests cover PKCS#1 v1.5 SHA-256 signatures, raw and PKCS#1-padded
 * block encryption, size queries made with a null output, and argument and buffer-size errors. The
 * wrappers are never given a public exponent, and raw encryption is checked against m^65537 mod n.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "CommUtil_RetCode.h"
#include "CommUtil_Rsa.h"
#include "crypto_test_util.h"

using namespace crypto_test;

namespace {

// A generated key as raw n and d (k bytes each), with the library key kept
// for independent checks.
struct RsaKey {
  // Each is bits/8 bytes, with leading zeros from BN_bn2binpad, so a d that is numerically shorter
  // still fills all k bytes the wrappers expect.
  Bytes n, d;
  EVP_PKEY* pkey = nullptr;
  explicit RsaKey(unsigned bits) {
    // The key uses the library's default public exponent, 65537, which the RawBlocks test relies
    // on.
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    BIGNUM *bn = nullptr, *bd = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &bn);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &bd);
    n.resize(bits / 8);
    d.resize(bits / 8);
    BN_bn2binpad(bn, n.data(), static_cast<int>(n.size()));
    BN_bn2binpad(bd, d.data(), static_cast<int>(d.size()));
    BN_free(bn);
    // BN_clear_free wipes the private exponent's digits before releasing them.
    BN_clear_free(bd);
  }
  ~RsaKey() { EVP_PKEY_free(pkey); }
  // The destructor frees pkey, so a copy would free it a second time.
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;
};

class CommUtilRsa : public ::testing::Test {
 protected:
  // Shared by every CommUtilRsa test; it is deleted only after the last one runs.
  static void SetUpTestSuite() { s_key = new RsaKey(1024); }
  static void TearDownTestSuite() {
    delete s_key;
    s_key = nullptr;
  }
  static RsaKey* s_key;
};
RsaKey* CommUtilRsa::s_key = nullptr;

// PKCS#1 v1.5 signatures are deterministic: the wrapper's bytes equal the
// library's own signature with the full (CRT) key.
TEST_F(CommUtilRsa, SignatureMatchesLibraryAndVerifies) {
  const RsaKey& k = *s_key;
  const Bytes msg = fromText("attestation block");
  Bytes sig(128);
  // The length is in/out: the room in sig on entry, and the bytes written on return.
  uint64_t length = sig.size();
  ASSERT_EQ(CommUtil_rsa_private_sig(k.n.data(), 128, k.d.data(), 128, msg.data(), msg.size(), sig.data(), &length),
            COMMUTIL_OK);
  EXPECT_EQ(length, 128u);

  EVP_MD_CTX* mc = EVP_MD_CTX_new();
  unsigned char reference[128];
  size_t referenceLength = sizeof(reference);
  ASSERT_EQ(EVP_DigestSignInit_ex(mc, nullptr, "SHA256", nullptr, nullptr, k.pkey, nullptr), 1);
  ASSERT_EQ(EVP_DigestSign(mc, reference, &referenceLength, msg.data(), msg.size()), 1);
  EVP_MD_CTX_free(mc);
  EXPECT_EQ(sig, Bytes(reference, reference + referenceLength));

  EXPECT_EQ(CommUtil_rsa_public_verify(k.n.data(), 128, msg.data(), msg.size(), sig.data(), 128), COMMUTIL_OK);
  // Dropping the last message byte changes the SHA-256 digest; any mismatch is reported as
  // COMMUTIL_ERR_CRYPTO_UPDATE rather than as an argument error.
  EXPECT_EQ(CommUtil_rsa_public_verify(k.n.data(), 128, msg.data(), msg.size() - 1, sig.data(), 128),
            COMMUTIL_ERR_CRYPTO_UPDATE);
  sig[5] ^= 1;
  EXPECT_EQ(CommUtil_rsa_public_verify(k.n.data(), 128, msg.data(), msg.size(), sig.data(), 128),
            COMMUTIL_ERR_CRYPTO_UPDATE);
  // A 127-byte signature for a 128-byte modulus is rejected with the same verification code.
  EXPECT_EQ(CommUtil_rsa_public_verify(k.n.data(), 128, msg.data(), msg.size(), sig.data(), 127),
            COMMUTIL_ERR_CRYPTO_UPDATE);

  // With 127 bytes of room for a 128-byte signature, the signer refuses and writes the needed 128
  // back into length.
  length = 127;
  EXPECT_EQ(CommUtil_rsa_private_sig(k.n.data(), 128, k.d.data(), 128, msg.data(), msg.size(), sig.data(), &length),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 128u);
}

// A 3072-bit modulus: the signature is 384 bytes, longer than the 256 that a
// fixed buffer would hold.
TEST(CommUtilRsaLarge, SignatureAsLongAsTheModulus) {
  RsaKey k(3072);
  const Bytes msg = fromText("long modulus");
  // The 0xEE fill past byte 384 shows the signer writes exactly k bytes and nothing beyond them.
  Bytes sig(400, 0xEE);
  uint64_t length = sig.size();
  ASSERT_EQ(CommUtil_rsa_private_sig(k.n.data(), 384, k.d.data(), 384, msg.data(), msg.size(), sig.data(), &length),
            COMMUTIL_OK);
  EXPECT_EQ(length, 384u);
  EXPECT_EQ(sig[384], 0xEE);
  EXPECT_EQ(CommUtil_rsa_public_verify(k.n.data(), 384, msg.data(), msg.size(), sig.data(), 384), COMMUTIL_OK);
}

TEST_F(CommUtilRsa, RawBlocks) {
  const RsaKey& k = *s_key;
  // Two raw blocks, each below n (top byte 0).
  Bytes plain(256);
  // i % 128 == 0 zeroes bytes 0 and 128, the top byte of each block, so each block is an integer
  // below the 1024-bit n.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i % 128 == 0 ? 0 : i);
  Bytes ct(256);
  uint64_t length = 0;
  // A null output is a size query: 256 input bytes are two 128-byte blocks, so 256 bytes of
  // output.
  ASSERT_EQ(CommUtil_rsa_public_encrypt(k.n.data(), 128, plain.data(), 256, nullptr, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 256u);
  // length still holds 256 from the query and serves as the room.
  ASSERT_EQ(CommUtil_rsa_public_encrypt(k.n.data(), 128, plain.data(), 256, ct.data(), &length), COMMUTIL_OK);

  // Each block is m^65537 mod n.
  BN_CTX* bn = BN_CTX_new();
  BIGNUM* n = BN_bin2bn(k.n.data(), 128, nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  for (int b = 0; b < 2; ++b) {
    BIGNUM* m = BN_bin2bn(plain.data() + 128 * b, 128, nullptr);
    BIGNUM* c = BN_new();
    BN_mod_exp(c, m, e, n, bn);
    unsigned char expected[128];
    // Padding to 128 keeps any leading zero bytes, matching the fixed-width block in ct.
    BN_bn2binpad(c, expected, 128);
    EXPECT_EQ(Bytes(ct.begin() + 128 * b, ct.begin() + 128 * (b + 1)), Bytes(expected, expected + 128)) << b;
    BN_free(m);
    BN_free(c);
  }
  BN_free(n);
  BN_free(e);
  BN_CTX_free(bn);

  Bytes back(256);
  length = back.size();
  ASSERT_EQ(CommUtil_rsa_private_decrypt(k.n.data(), 128, k.d.data(), 128, ct.data(), 256, back.data(), &length),
            COMMUTIL_OK);
  EXPECT_EQ(length, 256u);
  EXPECT_EQ(back, plain);

  // A block not below n cannot be encrypted.
  Bytes high(128, 0xFF);
  // All 0xFF bytes exceed n, so encrypting this block fails with COMMUTIL_ERR_CRYPTO_UPDATE.
  length = 128;
  EXPECT_EQ(CommUtil_rsa_public_encrypt(k.n.data(), 128, high.data(), 128, ct.data(), &length),
            COMMUTIL_ERR_CRYPTO_UPDATE);
}

TEST_F(CommUtilRsa, Pkcs1Blocks) {
  const RsaKey& k = *s_key;
  struct {
    uint64_t in, out;
  } sizes[] = {{1, 128}, {117, 128}, {118, 256}, {234, 256}, {235, 384}};
  for (const auto& s : sizes) {
    Bytes plain(s.in);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 3 + 1);
    uint64_t length = 0;
    ASSERT_EQ(CommUtil_rsa_public_encrypt_padding(k.n.data(), 128, plain.data(), s.in, nullptr, &length),
              COMMUTIL_OK);
    EXPECT_EQ(length, s.out) << s.in;
    Bytes ct(length);
    ASSERT_EQ(CommUtil_rsa_public_encrypt_padding(k.n.data(), 128, plain.data(), s.in, ct.data(), &length),
              COMMUTIL_OK);
    uint64_t backLength = 0;
    // A null output returns the exact plaintext length, which only the padding inside the blocks
    // can give.
    ASSERT_EQ(CommUtil_rsa_private_decrypt_padding(k.n.data(), 128, k.d.data(), 128, ct.data(), ct.size(), nullptr,
                                                   &backLength),
              COMMUTIL_OK);
    EXPECT_EQ(backLength, s.in);
    if (s.in > 1) {
      // One byte short gives BUFFER_TOO_SMALL, and length is set to the true size.
      Bytes shortRoom(s.in - 1);
      uint64_t shortLength = shortRoom.size();
      EXPECT_EQ(CommUtil_rsa_private_decrypt_padding(k.n.data(), 128, k.d.data(), 128, ct.data(), ct.size(),
                                                     shortRoom.data(), &shortLength),
                COMMUTIL_ERR_BUFFER_TOO_SMALL);
      EXPECT_EQ(shortLength, s.in);
    }
    Bytes back(s.in);
    // backLength still holds s.in from the size query and serves as the room.
    ASSERT_EQ(CommUtil_rsa_private_decrypt_padding(k.n.data(), 128, k.d.data(), 128, ct.data(), ct.size(),
                                                   back.data(), &backLength),
              COMMUTIL_OK);
    EXPECT_EQ(back, plain) << s.in;
    // The library's own key decrypts the first block: standard PKCS#1.
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new(k.pkey, nullptr);
    unsigned char ref[128];
    size_t refLength = sizeof(ref);
    ASSERT_EQ(EVP_PKEY_decrypt_init(pc), 1);
    // Only the first 128-byte block goes to OpenSSL with its default padding. It yields the first
    // min(117, in) bytes, so the chunks are standard PKCS#1 and in order.
    ASSERT_EQ(EVP_PKEY_decrypt(pc, ref, &refLength, ct.data(), 128), 1);
    EXPECT_EQ(Bytes(ref, ref + refLength), Bytes(plain.begin(), plain.begin() + std::min<size_t>(117, s.in)));
    EVP_PKEY_CTX_free(pc);
  }
  // A block whose padding is wrong: a raw block with no PKCS#1 structure.
  Bytes raw(128, 0x11);
  // The zero top byte keeps the block below n, but the second byte, 0x11, is not the PKCS#1 type-2
  // marker, so unpadding fails.
  raw[0] = 0;
  Bytes ct(128), back(128);
  uint64_t length = 128;
  ASSERT_EQ(CommUtil_rsa_public_encrypt(k.n.data(), 128, raw.data(), 128, ct.data(), &length), COMMUTIL_OK);
  EXPECT_EQ(CommUtil_rsa_private_decrypt_padding(k.n.data(), 128, k.d.data(), 128, ct.data(), 128, back.data(),
                                                 &length),
            COMMUTIL_ERR_CRYPTO_UPDATE);
}

TEST_F(CommUtilRsa, Arguments) {
  const RsaKey& k = *s_key;
  // Every call below runs as the array is built and shares one length, and only its return code is
  // kept.
  Bytes in(512, 0x01), out(512);
  uint64_t length = out.size();
  struct {
    const char* name;
    uint32_t code;
  } cases[] = {
      {"raw 200 bytes", CommUtil_rsa_public_encrypt(k.n.data(), 128, in.data(), 200, out.data(), &length)},
      {"modulus 100 bytes", CommUtil_rsa_public_encrypt_padding(k.n.data(), 100, in.data(), 10, out.data(), &length)},
      {"modulus 0", CommUtil_rsa_public_verify(k.n.data(), 0, in.data(), 10, in.data(), 128)},
      {"exponent length", CommUtil_rsa_private_sig(k.n.data(), 128, k.d.data(), 127, in.data(), 3, out.data(), &length)},
      {"sign null output", CommUtil_rsa_private_sig(k.n.data(), 128, k.d.data(), 128, in.data(), 3, nullptr, &length)},
      {"sign empty message", CommUtil_rsa_private_sig(k.n.data(), 128, k.d.data(), 128, in.data(), 0, out.data(), &length)},
      {"decrypt partial block",
       CommUtil_rsa_private_decrypt(k.n.data(), 128, k.d.data(), 128, in.data(), 130, out.data(), &length)},
      {"decrypt null length", CommUtil_rsa_private_decrypt(k.n.data(), 128, k.d.data(), 128, in.data(), 128, out.data(), nullptr)},
      {"encrypt empty", CommUtil_rsa_public_encrypt_padding(k.n.data(), 128, in.data(), 0, out.data(), &length)},
      {"unknown padding", CommUtil_Inner_rsa_public_encrypt(k.n.data(), 128, in.data(), 128, out.data(), &length, 4)},
  };
  // Unlike encryption, signing treats a null output as an argument error, not a size query.
  // Padding code 4 is outside the codes the inner encrypt accepts.
  for (const auto& c : cases) EXPECT_EQ(c.code, COMMUTIL_ERR_ARGUMENT) << c.name;
  // 118 bytes need two padded blocks (256 bytes), one more than the 255 offered.
  length = 255;
  EXPECT_EQ(CommUtil_rsa_public_encrypt_padding(k.n.data(), 128, in.data(), 118, out.data(), &length),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 256u);
}

}  // namespace
