/*
 * Checks the digest, HMAC, PBKDF2, BLAKE2b and Base64 wrappers against published known answers.
 * Most of these functions share one calling convention: a null output asks for the size, a short
 * buffer fails with the needed size written back, and null or zero-length input is refused.
 * digestHex and encode turn one call into a string, so tables can compare results directly. The
 * Keccak sponge is also fed in pieces to show that splitting the input does not change the digest.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CommUtil_Digest.h"
#include "CommUtil_Keccak.h"
#include "CommUtil_RetCode.h"
#include "crypto_test_util.h"

using namespace crypto_test;

namespace {

using DigestFn = uint32_t (*)(const unsigned char*, uint64_t, unsigned char*, uint64_t*);
using MacFn = uint32_t (*)(const unsigned char*, uint64_t, const unsigned char*, uint64_t, unsigned char*, uint64_t*);

// An empty input is passed as a null pointer with length 0. The "error" result makes a failing
// call show up as a string mismatch.
std::string digestHex(DigestFn f, const Bytes& in) {
  unsigned char out[64];
  uint64_t length = sizeof(out);
  if (f(in.empty() ? nullptr : in.data(), in.size(), out, &length) != COMMUTIL_OK) return "error";
  return toHex(out, length);
}

// FIPS 180 examples, the RIPEMD-160 authors' examples, GB/T 32905 examples,
// the Keccak team's padding (checked against an independent model whose FIPS
// 202 variant agrees with SHA3-256).
TEST(CommUtilDigest, KnownAnswers) {
  const Bytes abc = fromText("abc");
  Bytes abcd16;
  // 16 copies of "abcd" give 64 bytes, exactly one SM3 block.
  for (int i = 0; i < 16; ++i) abcd16.insert(abcd16.end(), {'a', 'b', 'c', 'd'});
  // 136 bytes is the Keccak-256 rate, so block136 fills one block and pushes the padding into a
  // second. block200 spans two blocks.
  Bytes block136(136), block200(200);
  for (size_t i = 0; i < block136.size(); ++i) block136[i] = static_cast<unsigned char>(i);
  for (size_t i = 0; i < block200.size(); ++i) block200[i] = static_cast<unsigned char>(i * 3);
  struct {
    const char* name;
    DigestFn f;
    Bytes in;
    const char* hex;
  } cases[] = {
      {"sha1", CommUtil_sha1, abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256", CommUtil_sha256, abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256 empty", CommUtil_sha256, {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha512", CommUtil_sha512, abc,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f"},
      {"ripemd160", CommUtil_ripemd160, abc, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"sm3", CommUtil_sm3, abc, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {"sm3 64 bytes", CommUtil_sm3, abcd16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
      {"keccak256", CommUtil_sha3, abc, "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"keccak256 one full block", CommUtil_sha3, block136,
       "7ce759f1ab7f9ce437719970c26b0a66ff11fe3e38e17df89cf5d29c7d7f807e"},
      {"keccak256 two blocks", CommUtil_sha3, block200,
       "bb8bcfed3e242ca24bc7e7c038abde260420d64fe7412a398ea2d55a8dce8d52"},
  };
  for (const auto& c : cases) EXPECT_EQ(digestHex(c.f, c.in), c.hex) << c.name;
}

// Absorbing in pieces that straddle lanes and blocks gives the one-shot value.
TEST(CommUtilDigest, KeccakSpongeInPieces) {
  Bytes data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 3);
  // Piece sizes 1, 3 and 7 cross the 8-byte lanes. 8 is lane-aligned, 13 crosses blocks unevenly,
  // and 136 feeds whole blocks. std::min shortens the last piece.
  for (size_t step : {1u, 3u, 7u, 8u, 13u, 136u}) {
    sha3_context state;
    sha3_Init256(&state);
    for (size_t off = 0; off < data.size(); off += step)
      sha3_Update(&state, data.data() + off, std::min(step, data.size() - off));
    // sha3_Finalize returns a pointer to the 32-byte digest.
    EXPECT_EQ(toHex(sha3_Finalize(&state), 32), "bb8bcfed3e242ca24bc7e7c038abde260420d64fe7412a398ea2d55a8dce8d52")
        << step;
  }
  sha3_context state;
  sha3_Init256(&state);
  // Finalizing with nothing absorbed must give the empty-input Keccak-256 value.
  EXPECT_EQ(toHex(sha3_Finalize(&state), 32), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(CommUtilDigest, OutputConventionAndArguments) {
  const Bytes abc = fromText("abc");
  unsigned char out[64];
  struct {
    DigestFn f;
    uint64_t size;
  } fns[] = {{CommUtil_sha1, 20}, {CommUtil_sha256, 32}, {CommUtil_sha512, 64},
             {CommUtil_ripemd160, 20}, {CommUtil_sm3, 32}, {CommUtil_sha3, 32}};
  for (const auto& fn : fns) {
    uint64_t length = 0;
    // A null output with length 0 reports the digest size.
    EXPECT_EQ(fn.f(abc.data(), 3, nullptr, &length), COMMUTIL_OK);
    EXPECT_EQ(length, fn.size);
    length = fn.size - 1;
    std::memset(out, 0xEE, sizeof(out));
    // One byte short fails, the needed size is reported, and the 0xEE fill shows nothing was
    // written.
    EXPECT_EQ(fn.f(abc.data(), 3, out, &length), COMMUTIL_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, fn.size);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(fn.f(abc.data(), 3, out, nullptr), COMMUTIL_ERR_ARGUMENT);
    length = 64;
    EXPECT_EQ(fn.f(nullptr, 3, out, &length), COMMUTIL_ERR_ARGUMENT);
  }
  uint64_t length = 64;
  // The Keccak wrapper refuses zero length, even though SHA-256 of the empty input succeeds in the
  // known-answer table.
  EXPECT_EQ(CommUtil_sha3(abc.data(), 0, out, &length), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_sha256(abc.data(), 0x80000000ull, out, &length), COMMUTIL_ERR_ARGUMENT);
}

// RFC 4231 test cases 1 and 2; RFC 2202 test case 2 for SHA-1.
TEST(CommUtilHmac, KnownAnswersAndArguments) {
  const Bytes jefe = fromText("Jefe");
  const Bytes question = fromText("what do ya want for nothing?");
  const Bytes key0b(20, 0x0b);
  const Bytes hiThere = fromText("Hi There");
  struct {
    const char* name;
    MacFn f;
    Bytes key, data;
    const char* hex;
  } cases[] = {
      {"sha1", CommUtil_hmac_sha1, jefe, question, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"sha256 tc1", CommUtil_hmac_sha256, key0b, hiThere,
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"sha256 tc2", CommUtil_hmac_sha256, jefe, question,
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"sha512 tc2", CommUtil_hmac_sha512, jefe, question,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a"
       "6b4b636e070a38bce737"},
  };
  for (const auto& c : cases) {
    unsigned char out[64];
    uint64_t length = 0;
    // A size query comes first. The digest length in bytes must be half the expected hex length.
    ASSERT_EQ(c.f(c.key.data(), c.key.size(), c.data.data(), c.data.size(), nullptr, &length), COMMUTIL_OK);
    ASSERT_EQ(length * 2, std::strlen(c.hex)) << c.name;
    uint64_t needed = length;
    length = needed - 1;
    EXPECT_EQ(c.f(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out, &length),
              COMMUTIL_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, needed);
    length = sizeof(out);
    ASSERT_EQ(c.f(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out, &length), COMMUTIL_OK);
    EXPECT_EQ(toHex(out, length), c.hex) << c.name;
  }
  unsigned char out[64];
  uint64_t length = sizeof(out);
  // For HMAC, zero data length, null data and a null length pointer are all refused.
  EXPECT_EQ(CommUtil_hmac_sha256(jefe.data(), 4, question.data(), 0, out, &length), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_hmac_sha256(jefe.data(), 4, nullptr, 4, out, &length), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_hmac_sha256(jefe.data(), 4, question.data(), 4, out, nullptr), COMMUTIL_ERR_ARGUMENT);
}

// RFC 7914 section 11 (HMAC-SHA-256, one iteration, two blocks), RFC 6070
// (HMAC-SHA-1, 4096 iterations).
TEST(CommUtilPbkdf2, KnownAnswersAndBlocks) {
  const Bytes passwd = fromText("passwd"), password = fromText("password"), salt = fromText("salt");
  const std::string twoBlocks =
      "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
      "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783";
  unsigned char out[64];
  uint64_t length = 64;
  // Arguments are the PRF, its output size, password, salt, iteration count, key length in bits,
  // then output and length. 512 bits is 64 bytes, which takes two SHA-256 blocks.
  ASSERT_EQ(CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, passwd.data(), passwd.size(), salt.data(), salt.size(), 1, 512,
                            out, &length),
            COMMUTIL_OK);
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(toHex(out, 64), twoBlocks);

  // 256 bits: the first block only; the rest of the room stays untouched.
  std::memset(out, 0xEE, sizeof(out));
  // 256 bits take 32 bytes, the first block alone. The 0xEE at offset 32 shows nothing past it was
  // written.
  ASSERT_EQ(CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, passwd.data(), passwd.size(), salt.data(), salt.size(), 1, 256,
                            out, &length),
            COMMUTIL_OK);
  EXPECT_EQ(toHex(out, 32), twoBlocks.substr(0, 64));
  EXPECT_EQ(out[32], 0xEE);

  length = 20;
  // 160 bits are exactly one SHA-1 output.
  ASSERT_EQ(CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), password.size(), salt.data(), salt.size(), 4096,
                            160, out, &length),
            COMMUTIL_OK);
  EXPECT_EQ(toHex(out, 20), "4b007901b765489abead49d926f721d065a429c1");

  // 130 bits need 17 bytes.
  length = 16;
  // ceil(130 / 8) = 17 bytes, so a room of 16 fails and 17 is reported.
  EXPECT_EQ(CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), password.size(), salt.data(), salt.size(), 1, 130,
                            out, &length),
            COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 17u);

  length = 64;
  // No salt is allowed; a PRF failure ends the derivation with its code.
  EXPECT_EQ(CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), password.size(), nullptr, 0, 1, 160, out, &length),
            COMMUTIL_OK);
  // A PRF that fails makes the derivation return that same code.
  EXPECT_EQ(CommUtil_pbkdf2(
                [](const unsigned char*, uint64_t, const unsigned char*, uint64_t, unsigned char*, uint64_t*) {
                  return COMMUTIL_ERR_CRYPTO_FINAL;
                },
                20, password.data(), password.size(), salt.data(), salt.size(), 1, 160, out, &length),
            COMMUTIL_ERR_CRYPTO_FINAL);
  // A PRF that refuses overlapping input and output still serves.
  EXPECT_EQ(CommUtil_pbkdf2(
                [](const unsigned char* key, uint64_t keyLength, const unsigned char* data, uint64_t dataLength,
                   unsigned char* output, uint64_t* outputLength) {
                  if (data == output) return COMMUTIL_ERR_ARGUMENT;
                  return CommUtil_hmac_sha1(key, keyLength, data, dataLength, output, outputLength);
                },
                20, password.data(), password.size(), salt.data(), salt.size(), 4096, 160, out, &(length = 20)),
            COMMUTIL_OK);
  EXPECT_EQ(toHex(out, 20), "4b007901b765489abead49d926f721d065a429c1");
  // A null PRF, zero iterations or a zero key length are each refused.
  EXPECT_EQ(CommUtil_pbkdf2(nullptr, 20, password.data(), 8, salt.data(), 4, 1, 160, out, &length),
            COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 8, salt.data(), 4, 0, 160, out, &length),
            COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 8, salt.data(), 4, 1, 0, out, &length),
            COMMUTIL_ERR_ARGUMENT);
}

// RFC 7693 appendix A; shorter digests are BLAKE2b with that output length,
// not a prefix.
TEST(CommUtilBlake2b, KnownAnswersAndLengths) {
  const Bytes abc = fromText("abc");
  unsigned char out[64];
  // The output length is passed by value here, not through a pointer.
  ASSERT_EQ(CommUtil_blake2b(abc.data(), 3, out, 64), COMMUTIL_OK);
  EXPECT_EQ(toHex(out, 64),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8db"
            "f1925ab92386edd4009923");
  ASSERT_EQ(CommUtil_blake2b(abc.data(), 3, out, 32), COMMUTIL_OK);
  EXPECT_EQ(toHex(out, 32), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  ASSERT_EQ(CommUtil_blake2b(abc.data(), 3, out, 1), COMMUTIL_OK);
  EXPECT_EQ(toHex(out, 1), "6b");
  EXPECT_EQ(CommUtil_blake2b(abc.data(), 3, nullptr, 32), COMMUTIL_OK);
  // Output lengths outside 1..64 are refused.
  for (uint32_t bad : {0u, 65u, 1000u}) EXPECT_EQ(CommUtil_blake2b(abc.data(), 3, out, bad), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_blake2b(abc.data(), 0, out, 32), COMMUTIL_ERR_ARGUMENT);
  EXPECT_EQ(CommUtil_blake2b(nullptr, 3, out, 32), COMMUTIL_ERR_ARGUMENT);
}

// The room is 256 characters. On return, reported holds the length including the terminating NUL.
std::string encode(const Bytes& data, uint64_t* reported) {
  char text[256];
  *reported = sizeof(text);
  if (CommUtil_EncodeBase64(data.data(), data.size(), text, reported) != COMMUTIL_OK) return "error";
  return text;
}

// RFC 4648 section 10, one unbroken line with a counted terminator.
TEST(CommUtilBase64, EncodeDecode) {
  struct {
    const char* plain;
    const char* text;
  } cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    uint64_t reported = 0;
    EXPECT_EQ(encode(fromText(c.plain), &reported), c.text);
    // The reported length counts the terminator: "Zg==" reports 5.
    EXPECT_EQ(reported, std::strlen(c.text) + 1);
    unsigned char back[16];
    uint64_t length = sizeof(back);
    ASSERT_EQ(CommUtil_DecodeBase64(c.text, std::strlen(c.text), back, &length), COMMUTIL_OK) << c.text;
    EXPECT_EQ(Bytes(back, back + length), fromText(c.plain));
  }

  // Line rules: 48 bytes make exactly one coder line, 49 spill into a second;
  // neither keeps a line break.
  for (size_t n : {48u, 49u, 100u}) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 11);
    uint64_t reported = 0;
    std::string text = encode(data, &reported);
    // Four characters per started 3-byte group, plus the NUL. For n = 49, 4 * 17 + 1 = 69.
    EXPECT_EQ(reported, 4 * ((n + 2) / 3) + 1);
    EXPECT_EQ(text.size() + 1, reported);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Decoding ignores a line break after 64 characters.
    std::string broken = text.size() > 64 ? text.substr(0, 64) + "\n" + text.substr(64) : text;
    unsigned char back[128];
    uint64_t length = sizeof(back);
    ASSERT_EQ(CommUtil_DecodeBase64(broken.data(), broken.size(), back, &length), COMMUTIL_OK);
    EXPECT_EQ(Bytes(back, back + length), data);
  }

  uint64_t length = 0;
  const Bytes six = fromText("foobar");
  // 6 bytes encode to 8 characters plus the NUL, which gives 9.
  EXPECT_EQ(CommUtil_EncodeBase64(six.data(), 6, nullptr, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 9u);
  char small[8];
  length = sizeof(small);
  EXPECT_EQ(CommUtil_EncodeBase64(six.data(), 6, small, &length), COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(CommUtil_EncodeBase64(six.data(), 0, small, &length), COMMUTIL_ERR_ARGUMENT);

  unsigned char out[8];
  length = 0;
  // A null output reports the decoded size: 8 characters give 6 bytes.
  EXPECT_EQ(CommUtil_DecodeBase64("Zm9vYmFy", 8, nullptr, &length), COMMUTIL_OK);
  EXPECT_EQ(length, 6u);
  length = 5;
  EXPECT_EQ(CommUtil_DecodeBase64("Zm9vYmFy", 8, out, &length), COMMUTIL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 6u);
  length = sizeof(out);
  // A character outside the alphabet and a length that is not a multiple of 4 both fail as
  // CRYPTO_UPDATE, not as argument errors.
  EXPECT_EQ(CommUtil_DecodeBase64("Zm9v*mFy", 8, out, &length), COMMUTIL_ERR_CRYPTO_UPDATE);
  EXPECT_EQ(CommUtil_DecodeBase64("Zm9vYmF", 7, out, &length), COMMUTIL_ERR_CRYPTO_UPDATE);
  EXPECT_EQ(CommUtil_DecodeBase64(nullptr, 8, out, &length), COMMUTIL_ERR_ARGUMENT);
}

}  // namespace
