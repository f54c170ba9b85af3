/*
 * Tests the symmetric cipher wrappers (SM4, AES, triple DES) and the DES retail MAC. Every cipher
 * is wrapped into one Call type, so that ECB functions (no IV) and IV-mode functions can share
 * tables and the run helper. run sizes the output, calls through the Call and trims the result to
 * the reported length. Known answers fix each mode. SM4 CBC is rebuilt block by block from ECB to
 * show chaining and padding. The remaining tests pin the room-query, argument and final-step error
 * codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "CommUtil_Cipher.h"
#include "CommUtil_RetCode.h"
#include "crypto_test_util.h"

using namespace crypto_test;

namespace {

// A cipher call with the IV bound in (or absent), so ECB and IV modes share
// one table.
using Call = std::function<uint32_t(const Bytes& key, const Bytes& iv, const unsigned char* in, uint64_t inLength,
                                    unsigned char* out, uint64_t* outLength, uint32_t padding, uint32_t encrypt)>;

// Adapts an ECB function to Call by ignoring the IV argument.
Call ecb(uint32_t (*f)(const unsigned char*, const unsigned char*, uint64_t, unsigned char*, uint64_t*, uint32_t,
                       uint32_t)) {
  return [f](const Bytes& key, const Bytes&, const unsigned char* in, uint64_t n, unsigned char* out, uint64_t* outLength,
             uint32_t padding, uint32_t encrypt) { return f(key.data(), in, n, out, outLength, padding, encrypt); };
}

// Adapts an IV-mode function. An empty IV becomes a null pointer, which lets tests exercise the
// null-IV path through the same helper.
Call withIv(uint32_t (*f)(const unsigned char*, const unsigned char*, const unsigned char*, uint64_t, unsigned char*,
                          uint64_t*, uint32_t, uint32_t)) {
  return [f](const Bytes& key, const Bytes& iv, const unsigned char* in, uint64_t n, unsigned char* out,
             uint64_t* outLength, uint32_t padding, uint32_t encrypt) {
    return f(key.data(), iv.empty() ? nullptr : iv.data(), in, n, out, outLength, padding, encrypt);
  };
}

// Allows the input size plus 32 bytes, enough for one added padding block. On success the buffer
// is cut to the reported length, and on any failure it is emptied. The caller reads the code
// through the pointer.
Bytes run(const Call& call, const Bytes& key, const Bytes& iv, const Bytes& in, uint32_t padding, uint32_t encrypt,
          uint32_t* code) {
  // Arguments after the input are padding (0 or 1) and direction (1 encrypts, 0 decrypts).
  Bytes out(in.size() + 32);
  uint64_t length = out.size();
  *code = call(key, iv, in.data(), in.size(), out.data(), &length, padding, encrypt);
  out.resize(*code == COMMUTIL_OK ? length : 0);
  return out;
}

// Known answers from the public standards: SM4 (GB/T 32907 example), AES
// (FIPS-197 appendix C, SP 800-38A F.1 and F.2), triple DES (SP 800-67).
TEST(CommUtilCipher, KnownAnswers) {
  const Bytes nist128 = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes nist256 = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes nistIv = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes nistPlain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  struct {
    const char* name;
    Call call;
    Bytes key, iv, plain;
    const char* cipher;
  } cases[] = {
      {"sm4 ecb", ecb(CommUtil_sm4_ecb), fromHex("0123456789abcdeffedcba9876543210"), {},
       fromHex("0123456789abcdeffedcba9876543210"), "681edf34d206965e86b3e94f536e4246"},
      {"aes128 ecb fips197", ecb(CommUtil_aes128_ecb), fromHex("000102030405060708090a0b0c0d0e0f"), {},
       fromHex("00112233445566778899aabbccddeeff"), "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"aes256 ecb fips197", ecb(CommUtil_aes256_ecb),
       fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), {},
       fromHex("00112233445566778899aabbccddeeff"), "8ea2b7ca516745bfeafc49904b496089"},
      {"aes256 ecb 38a", ecb(CommUtil_aes256_ecb), nist256, {}, nistPlain,
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"},
      {"aes128 cbc 38a", withIv(CommUtil_aes128_cbc), nist128, nistIv, nistPlain,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
      {"aes256 cbc 38a", withIv(CommUtil_aes256_cbc), nist256, nistIv, nistPlain,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
      {"3des ecb 800-67", ecb(CommUtil_3des_ede3_ecb),
       fromHex("0123456789abcdef23456789abcdef01456789abcdef0123"), {}, fromText("The qufck brown fox jump"),
       "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
  };
  for (const auto& c : cases) {
    uint32_t code;
    // Encrypts without padding, as the known answers are whole blocks.
    Bytes ct = run(c.call, c.key, c.iv, c.plain, 0, 1, &code);
    ASSERT_EQ(code, COMMUTIL_OK) << c.name;
    EXPECT_EQ(toHex(ct), c.cipher) << c.name;
    // Decrypting the ciphertext must restore the plaintext exactly.
    Bytes back = run(c.call, c.key, c.iv, ct, 0, 0, &code);
    ASSERT_EQ(code, COMMUTIL_OK) << c.name;
    EXPECT_EQ(back, c.plain) << c.name;
  }
}

// CBC chains through the ECB known answer: C1 = E(P1 ^ IV), C2 = E(P2 ^ C1),
// and padding adds a full block of 0x10 to whole-block input.
TEST(CommUtilCipher, Sm4CbcChainsAndPads) {
  const Bytes key = fromHex("0123456789abcdeffedcba9876543210");
  const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  Bytes plain(32);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7 + 3);

  uint32_t code;
  // With padding on, 32 bytes of whole-block input grow to 48: a full extra block is added.
  Bytes padded = run(withIv(CommUtil_sm4_cbc), key, iv, plain, 1, 1, &code);
  ASSERT_EQ(code, COMMUTIL_OK);
  ASSERT_EQ(padded.size(), 48u);
  Bytes bare = run(withIv(CommUtil_sm4_cbc), key, iv, plain, 0, 1, &code);
  ASSERT_EQ(code, COMMUTIL_OK);
  ASSERT_EQ(bare.size(), 32u);
  // Padding only appends, so the first 32 bytes match the unpadded encryption.
  EXPECT_TRUE(std::equal(bare.begin(), bare.end(), padded.begin()));

  // Rebuilds CBC by hand over three blocks, the last being the 16 bytes of 0x10 padding. Each
  // block is XORed with the previous ciphertext block (the IV for the first) and encrypted with
  // ECB.
  Bytes chain = iv;
  Bytes blocks = plain;
  blocks.insert(blocks.end(), 16, 0x10);
  for (size_t b = 0; b < 3; ++b) {
    Bytes x(16);
    for (size_t i = 0; i < 16; ++i) x[i] = blocks[16 * b + i] ^ chain[i];
    chain = run(ecb(CommUtil_sm4_ecb), key, {}, x, 0, 1, &code);
    ASSERT_EQ(code, COMMUTIL_OK);
    EXPECT_TRUE(std::equal(chain.begin(), chain.end(), padded.begin() + 16 * b)) << "block " << b;
  }
  // Decrypting with padding on strips the pad block and returns the 32 original bytes.
  EXPECT_EQ(run(withIv(CommUtil_sm4_cbc), key, iv, padded, 1, 0, &code), plain);
  EXPECT_EQ(code, COMMUTIL_OK);
}

TEST(CommUtilCipher, StreamModesRoundTripAnyLength) {
  const Bytes key = fromHex("0123456789abcdeffedcba9876543210");
  const Bytes iv = fromHex("00112233445566778899aabbccddeeff");
  const Bytes plain = fromText("hello");
  // For OFB and CFB, the ciphertext length equals the input length (5 bytes) whether or not
  // padding is requested.
  for (Call call : {withIv(CommUtil_sm4_ofb), withIv(CommUtil_sm4_cfb)}) {
    for (uint32_t padding : {0u, 1u}) {
      uint32_t code;
      Bytes ct = run(call, key, iv, plain, padding, 1, &code);
      ASSERT_EQ(code, COMMUTIL_OK);
      EXPECT_EQ(ct.size(), 5u);
      EXPECT_NE(ct, plain);
      EXPECT_EQ(run(call, key, iv, ct, padding, 0, &code), plain);
    }
  }
  // OFB and CFB agree on the first block: both encrypt the IV once.
  uint32_t code;
  EXPECT_EQ(run(withIv(CommUtil_sm4_ofb), key, iv, plain, 0, 1, &code),
            run(withIv(CommUtil_sm4_cfb), key, iv, plain, 0, 1, &code));
}

TEST(CommUtilCipher, TripleDesCbcNullIvIsZeros) {
  const Bytes key = fromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
  const Bytes plain = fromText("The qufck brown fox jump");
  uint32_t code;
  // Triple DES uses an 8-byte block, so 24 bytes of input with padding grow to 32.
  Bytes withZeros = run(withIv(CommUtil_3des_ede3_cbc), key, Bytes(8, 0), plain, 1, 1, &code);
  ASSERT_EQ(code, COMMUTIL_OK);
  EXPECT_EQ(withZeros.size(), 32u);
  // An empty IV reaches the function as null, and the result matches the all-zero IV.
  EXPECT_EQ(run(withIv(CommUtil_3des_ede3_cbc), key, {}, plain, 1, 1, &code), withZeros);
  // The first CBC block under a zero IV is the ECB block.
  Bytes ecbBlock = run(ecb(CommUtil_3des_ede3_ecb), key, {}, Bytes(plain.begin(), plain.begin() + 8), 0, 1, &code);
  EXPECT_TRUE(std::equal(ecbBlock.begin(), ecbBlock.end(), withZeros.begin()));
}

TEST(CommUtilCipher, ArgumentsRoomAndFinalStep) {
  const Bytes key(32, 0x42);
  const Bytes iv(16, 0x24);
  const Bytes block32(32, 0xAB);
  Bytes out(64);
  uint64_t length;

  // Room: the needed length is reported and nothing is written.
  length = 47;
  std::fill(out.begin(), out.end(), 0xEE);
  // 32 bytes with padding need 48, so a room of 47 fails. The needed length is reported, and the
  // 0xEE fill shows nothing was written.
  EXPECT_EQ(CommUtil_sm4_cbc(key.data(), iv.data(), block32.data(), 32, out.data(), &length, 1, 1),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 48u);
  EXPECT_EQ(out[0], 0xEE);
  length = 31;
  // Decrypting 32 bytes without padding needs exactly 32.
  EXPECT_EQ(CommUtil_aes256_ecb(key.data(), block32.data(), 32, out.data(), &length, 0, 0),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 32u);
  length = 23;
  // 20 bytes with 8-byte-block padding round up to 24.
  EXPECT_EQ(CommUtil_3des_ede3_ecb(key.data(), block32.data(), 20, out.data(), &length, 1, 1),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 24u);
  // Retrying with the reported length succeeds, so the reported value can be used directly as the
  // room.
  EXPECT_EQ(CommUtil_3des_ede3_ecb(key.data(), block32.data(), 20, out.data(), &length, 1, 1), COMMUTIL_OK);
  EXPECT_EQ(length, 24u);

  struct {
    const char* name;
    // The lambdas capture nothing, so they convert to this plain function pointer type.
    uint32_t (*call)(uint64_t* length, Bytes& out);
    uint32_t code;
  } cases[] = {
      {"null key",
       [](uint64_t* l, Bytes& o) { return CommUtil_sm4_ecb(nullptr, o.data(), 16, o.data(), l, 0, 1); },
       COMMUTIL_ERR_ARGUMENT},
      {"null iv",
       [](uint64_t* l, Bytes& o) { return CommUtil_sm4_cbc(o.data(), nullptr, o.data(), 16, o.data(), l, 0, 1); },
       COMMUTIL_ERR_ARGUMENT},
      {"null input",
       [](uint64_t* l, Bytes& o) { return CommUtil_aes128_ecb(o.data(), nullptr, 16, o.data(), l, 0, 1); },
       COMMUTIL_ERR_ARGUMENT},
      {"null output",
       [](uint64_t* l, Bytes& o) { return CommUtil_aes128_ecb(o.data(), o.data(), 16, nullptr, l, 0, 1); },
       COMMUTIL_ERR_ARGUMENT},
      {"null length",
       [](uint64_t*, Bytes& o) { return CommUtil_aes128_ecb(o.data(), o.data(), 16, o.data(), nullptr, 0, 1); },
       COMMUTIL_ERR_ARGUMENT},
      {"zero length",
       [](uint64_t* l, Bytes& o) { return CommUtil_sm4_ofb(o.data(), o.data(), o.data(), 0, o.data(), l, 0, 1); },
       COMMUTIL_ERR_ARGUMENT},
      {"above INT_MAX",
       [](uint64_t* l, Bytes& o) {
         // A length of 2^31, one past INT_MAX, is expected to be refused as an argument error.
         return CommUtil_sm4_ecb(o.data(), o.data(), 0x80000000ull, o.data(), l, 0, 1);
       },
       COMMUTIL_ERR_ARGUMENT},
      {"partial block without padding",
       [](uint64_t* l, Bytes& o) { return CommUtil_sm4_cbc(o.data(), o.data(), o.data(), 20, o.data(), l, 0, 0); },
       COMMUTIL_ERR_CRYPTO_FINAL},
      {"bad padding",
       [](uint64_t* l, Bytes& o) {
         // Encrypts one zero block without padding under the scratch key. Decrypting it with
         // padding on then finds a last byte of 0x00, which is not a valid pad length.
         Bytes zero(16, 0), ct(32);
         uint64_t n = ct.size();
         // A block that decrypts to a last byte 0x00.
         CommUtil_aes256_ecb(o.data(), zero.data(), 16, ct.data(), &n, 0, 1);
         return CommUtil_aes256_ecb(o.data(), ct.data(), 16, o.data(), l, 1, 0);
       },
       COMMUTIL_ERR_CRYPTO_FINAL},
  };
  for (const auto& c : cases) {
    // A fresh 0x11-filled scratch buffer per case serves as key, IV and data alike.
    Bytes scratch(64, 0x11);
    length = 64;
    EXPECT_EQ(c.call(&length, scratch), c.code) << c.name;
  }
}

// ISO 9797-1 MAC algorithm 3 with K = 0123456789ABCDEF, K' = FEDCBA9876543210
// over "Now is the time for all " (the standard's example data).
TEST(CommUtilCipher, RetailMac) {
  // A 24-byte key laid out as K, K', K.
  const Bytes key = fromHex("0123456789abcdeffedcba98765432100123456789abcdef");
  const Bytes iv(8, 0);
  const Bytes data = fromText("Now is the time for all ");
  Bytes mac(8);
  uint64_t length = 8;
  // 24 bytes of data make exactly three 8-byte blocks.
  ASSERT_EQ(CommUtil_2des_mac8(key.data(), iv.data(), data.data(), data.size(), mac.data(), &length), COMMUTIL_OK);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(toHex(mac), "a1c72e74ea3fa9b6");

  length = 7;
  EXPECT_EQ(CommUtil_2des_mac8(key.data(), iv.data(), data.data(), data.size(), mac.data(), &length),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 8u);
  length = 8;
  // 20 bytes is not a multiple of 8. The MAC adds no padding, so this fails at the final step.
  EXPECT_EQ(CommUtil_2des_mac8(key.data(), iv.data(), data.data(), 20, mac.data(), &length),
            COMMUTIL_ERR_CRYPTO_FINAL);
  // A null IV is refused here, unlike triple-DES CBC, which treats it as zeros.
  EXPECT_EQ(CommUtil_2des_mac8(key.data(), nullptr, data.data(), 24, mac.data(), &length), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_2des_mac8(key.data(), iv.data(), data.data(), 0, mac.data(), &length), COMMUTIL_ERR_ARGUMENT);
}

}  // namespace
