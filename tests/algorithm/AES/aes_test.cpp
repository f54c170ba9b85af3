/*
 * Tests the AES implementation: its S-box, round-constant and T-tables against the field
 * arithmetic that defines them, FIPS-197 and SP 800-38A answers in both directions, and the
 * byte-row against the word key schedule. Further tests pin down behaviours outside the standard:
 * a trailing partial block stays plain, bad lengths or modes are no-ops, only the low byte of the
 * key length counts, the IV is not advanced and the counter wraps. Random buffers are also
 * cross-checked with OpenSSL. The encrypt and decrypt helpers copy the input, run the in-place
 * routine on the copy and return it.
 */
#include "AES/aes.h"
#include "AES/aes_tables.h"
#include "aes_vectors.h"
#include "g3_test_support.h"

#include <openssl/evp.h>

#include <random>

namespace {

using Bytes = std::vector<unsigned char>;
using aesvec::hex;

// Data is taken by value, so the caller's buffer is left intact while AESEncrypt overwrites the
// copy. key_length 0 means the key vector's size, and a non-zero value lets tests pass lengths
// that differ from the buffer. An empty IV is passed as nullptr.
Bytes encrypt(Bytes data, const Bytes& key, const Bytes& iv, int mode,
              uint32_t key_length = 0) {
  AESEncrypt(data.data(), key.data(), static_cast<int32_t>(data.size()),
             key_length ? key_length : static_cast<uint32_t>(key.size()),
             iv.empty() ? nullptr : iv.data(), mode);
  return data;
}

// Mirror of encrypt using AESDecrypt, with the same defaults for key length and IV.
Bytes decrypt(Bytes data, const Bytes& key, const Bytes& iv, int mode,
              uint32_t key_length = 0) {
  AESDecrypt(data.data(), key.data(), static_cast<int32_t>(data.size()),
             key_length ? key_length : static_cast<uint32_t>(key.size()),
             iv.empty() ? nullptr : iv.data(), static_cast<uint32_t>(mode));
  return data;
}

// Tables against their published values and definitions.
TEST(AesTables, MatchTheirDefinitions) {
  using namespace g3::aes;
  // Four rows of the S-box, 16 entries each; entry S[16*row + column] is compared.
  const Bytes row0 = hex("637c777bf26b6fc53001672bfed7ab76");
  const Bytes row1 = hex("ca82c97dfa5947f0add4a2af9ca472c0");
  const Bytes row8 = hex("cd0c13ec5f974417c4a77e3d645d1973");
  const Bytes rowf = hex("8ca1890dbfe6426841992d0fb054bb16");
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(S[i], row0[i]);
    EXPECT_EQ(S[0x10 + i], row1[i]);
    EXPECT_EQ(S[0x80 + i], row8[i]);
    EXPECT_EQ(S[0xf0 + i], rowf[i]);
  }
  // Two products in the AES field; the T-table checks below rely on Multiplication being this
  // product.
  EXPECT_EQ(Multiplication(0x57, 0x83), 0xc1);
  EXPECT_EQ(Multiplication(0x57, 0x13), 0xfe);
  // Each round constant is the previous one doubled in the field, so 0x80 is followed by the
  // reduced value 0x1b.
  const Bytes rcon = hex("01020408102040801b366cd8ab4d");
  for (int i = 0; i < 14; ++i) EXPECT_EQ(Rcon[i], rcon[i]);
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = S[x], v = InvS[x];
    // InvS undoes S for all 256 inputs.
    ASSERT_EQ(InvS[s], x);
    // T[k] is T[0] rotated by k bytes; T[0] = (2s, s, s, 3s), InvT[0] =
    // (14v, 9v, 13v, 11v), little-endian.
    ASSERT_EQ(T[0][x], word(Multiplication(s, 2), s, s, Multiplication(s, 3)));
    ASSERT_EQ(InvT[0][x], word(Multiplication(v, 14), Multiplication(v, 9), Multiplication(v, 13),
                               Multiplication(v, 11)));
    for (int k = 1; k < 4; ++k) {
      // Rotating by 8k bits gives the k-th table, so all four tables follow from T[0] and InvT[0].
      ASSERT_EQ(T[k][x], rotl32(T[0][x], 8 * k));
      ASSERT_EQ(InvT[k][x], rotl32(InvT[0][x], 8 * k));
    }
  }
  // InvMixColumns undoes MixColumns (the column of a T-table entry).
  for (int x = 0; x < 256; ++x)
    ASSERT_EQ(MatrixMultiplication32(T[0][x]), word(S[x], 0, 0, 0));
  EXPECT_EQ(NumRounds[0], 10);
  EXPECT_EQ(NumRounds[3], 12);
  EXPECT_EQ(NumRounds[6], 14);
}

// FIPS-197 vectors are single 16-byte blocks in ECB with no IV, for 16-, 24- and 32-byte keys.
TEST(AesKnownAnswers, Fips197BothDirections) {
  for (const auto& v : aesvec::kFips197) {
    SCOPED_TRACE(v.name);
    const Bytes key = hex(v.key);
    EXPECT_EQ(encrypt(hex(v.plaintext), key, {}, AES_MODE_ECB), hex(v.ciphertext));
    EXPECT_EQ(decrypt(hex(v.ciphertext), key, {}, AES_MODE_ECB), hex(v.plaintext));
  }
}

// CTR takes the initial counter block in the IV slot; the other modes take kIv, which ECB does not
// use.
TEST(AesKnownAnswers, Sp80038aEveryModeBothDirections) {
  for (const auto& v : aesvec::kSp80038a) {
    SCOPED_TRACE(v.name);
    const Bytes key = hex(v.key);
    const Bytes iv = hex(v.mode == AES_MODE_CTR ? aesvec::kCounter : aesvec::kIv);
    const Bytes plain = hex(aesvec::kPlaintext), cipher = hex(v.ciphertext);
    EXPECT_EQ(encrypt(plain, key, iv, v.mode), cipher);
    EXPECT_EQ(decrypt(cipher, key, iv, v.mode), plain);
  }
}

TEST(AesKeySchedule, RowAndWordFormsAgree) {
  const Bytes key = hex(aesvec::kKey256);
  uint32_t words[60] = {};
  uint8_t rows[60][4] = {};
  for (int decrypt_form : {0, 1}) {
    // 8 key words and 14 rounds give 4 × (14 + 1) = 60 schedule words, which fill both arrays
    // exactly; decrypt_form 1 asks for the inverse-cipher form.
    KeyExpan32(key.data(), 8, 14, words, decrypt_form);
    KeyExpan(key.data(), 8, 14, rows, decrypt_form);
    for (int i = 0; i < 60; ++i) {
      ASSERT_EQ(g3::aes::word(rows[i][0], rows[i][1], rows[i][2], rows[i][3]), words[i]);
      uint8_t row[4] = {rows[i][0], rows[i][1], rows[i][2], rows[i][3]};
      MatrixMultiplication(row);
      // MatrixMultiplication on four bytes has to match MatrixMultiplication32 on the packed word.
      ASSERT_EQ(g3::aes::word(row[0], row[1], row[2], row[3]), MatrixMultiplication32(words[i]));
    }
  }
  // FIPS-197 A.3: the last schedule word of the 256-bit example key.
  KeyExpan32(key.data(), 8, 14, words, 0);
  EXPECT_EQ(words[59], g3::aes::word(0x70, 0x6c, 0x63, 0x1e));
}

TEST(AesQuirks, LengthsKeysAndTheUnadvancedIv) {
  const Bytes key = hex(aesvec::kKey128);
  const Bytes iv = hex(aesvec::kIv);
  // A fixed seed keeps the random data the same from run to run.
  std::mt19937 rng(7113);
  const Bytes data = g3test::random_values<unsigned char>(rng, 40, 0, 255);

  // A 40-byte ECB buffer: bytes 0..31 change, 32..39 stay.
  const Bytes ecb = encrypt(data, key, {}, AES_MODE_ECB);
  // 40 bytes are two whole blocks plus 8 bytes; only the two blocks are enciphered and the 8-byte
  // tail comes back unchanged.
  EXPECT_NE(Bytes(ecb.begin(), ecb.begin() + 16), Bytes(data.begin(), data.begin() + 16));
  EXPECT_NE(Bytes(ecb.begin() + 16, ecb.begin() + 32), Bytes(data.begin() + 16, data.begin() + 32));
  EXPECT_EQ(Bytes(ecb.begin() + 32, ecb.end()), Bytes(data.begin() + 32, data.end()));
  EXPECT_EQ(decrypt(ecb, key, {}, AES_MODE_ECB), data);

  // Shorter than one block, unknown modes and key lengths 15 and 40: no-ops.
  const Bytes short_data(data.begin(), data.begin() + 15);
  // 15 bytes is less than one block, so modes 1 to 5 all leave the data untouched.
  for (int mode = 1; mode <= 5; ++mode) EXPECT_EQ(encrypt(short_data, key, iv, mode), short_data);
  // Modes 0, 6 and 7 lie outside 1..5 and change nothing.
  EXPECT_EQ(encrypt(data, key, iv, 0), data);
  EXPECT_EQ(encrypt(data, key, iv, 6), data);
  EXPECT_EQ(decrypt(data, key, iv, 7), data);
  const Bytes long_key(40, 0x5A);
  // Key lengths 15 and 40 are rejected without touching the data, whatever the key buffer holds.
  EXPECT_EQ(encrypt(data, long_key, iv, AES_MODE_ECB, 15), data);
  EXPECT_EQ(encrypt(data, long_key, iv, AES_MODE_ECB, 40), data);
  EXPECT_EQ(decrypt(data, long_key, iv, AES_MODE_CBC, 40), data);

  // Only the low byte of the key length counts: 280 acts as 24.
  const Bytes key24 = hex(aesvec::kKey192);
  // 280 is 0x118, whose low byte 0x18 is 24, so both calls use the 192-bit schedule.
  EXPECT_EQ(encrypt(data, key24, iv, AES_MODE_CBC, 280), encrypt(data, key24, iv, AES_MODE_CBC, 24));

  // The IV is never advanced: a second run gives the same bytes.
  for (int mode : {AES_MODE_CBC, AES_MODE_CFB, AES_MODE_CTR, AES_MODE_OFB}) {
    // The copy shows the caller's IV bytes stay as they were; since the second run repeats the
    // first, chaining across calls is left to the caller.
    Bytes iv_copy = iv;
    const Bytes first = encrypt(data, key, iv_copy, mode);
    EXPECT_EQ(iv_copy, iv);
    EXPECT_EQ(encrypt(data, key, iv_copy, mode), first) << "mode " << mode;
  }
}

TEST(AesQuirks, CounterWrapsFromAllOnesToZero) {
  uint8_t counter[16];
  std::fill(counter, counter + 16, 0xFF);
  // The counter is big-endian: the last byte is the least significant and carries into the byte
  // before it.
  ArrayIncrement(counter);
  EXPECT_EQ(Bytes(counter, counter + 16), Bytes(16, 0));
  uint8_t carry[16] = {};
  carry[14] = 0x01;
  carry[15] = 0xFF;
  ArrayIncrement(carry);
  EXPECT_EQ(carry[14], 0x02);
  EXPECT_EQ(carry[15], 0x00);

  // CTR from sixteen 0xFF bytes: the second block uses the all-zero counter.
  const Bytes key = hex(aesvec::kKey128);
  const Bytes zeros(32, 0);
  // With zero plaintext the ciphertext is the keystream: block one enciphers the all-0xFF counter,
  // block two the wrapped all-zero counter.
  const Bytes stream = encrypt(zeros, key, Bytes(16, 0xFF), AES_MODE_CTR);
  EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), encrypt(Bytes(16, 0), key, {}, AES_MODE_ECB));
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 16),
            encrypt(Bytes(16, 0xFF), key, {}, AES_MODE_ECB));
}

// Every key length from 16 to 39 in every mode has to change 53 bytes of data and restore them.
TEST(AesQuirks, NonStandardKeyLengthsDecipherWhatTheyEncipher) {
  std::mt19937 rng(71132);
  const Bytes key = g3test::random_values<unsigned char>(rng, 39, 0, 255);
  const Bytes iv = g3test::random_values<unsigned char>(rng, 16, 0, 255);
  const Bytes data = g3test::random_values<unsigned char>(rng, 53, 0, 255);
  for (uint32_t length = 16; length <= 39; ++length)
    for (int mode = 1; mode <= 5; ++mode) {
      SCOPED_TRACE("key length " + std::to_string(length) + " mode " + std::to_string(mode));
      const Bytes cipher = encrypt(data, key, iv, mode, length);
      EXPECT_NE(cipher, data);
      EXPECT_EQ(decrypt(cipher, key, iv, mode, length), data);
    }
  // Lengths 17..19 use four key words like 16; 20 uses a fifth.
  EXPECT_EQ(encrypt(data, key, iv, AES_MODE_ECB, 19), encrypt(data, key, iv, AES_MODE_ECB, 16));
  EXPECT_NE(encrypt(data, key, iv, AES_MODE_ECB, 20), encrypt(data, key, iv, AES_MODE_ECB, 16));
}

// Rows follow modes 1 to 5 (ECB, CBC, OFB, CFB128, CTR); any key size other than 16 or 24 selects
// the 256-bit cipher.
const EVP_CIPHER* openssl_cipher(int mode, size_t key_size) {
  const int k = key_size == 16 ? 0 : key_size == 24 ? 1 : 2;
  const EVP_CIPHER* const ciphers[5][3] = {
      {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()},
      {EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()},
      {EVP_aes_128_ofb(), EVP_aes_192_ofb(), EVP_aes_256_ofb()},
      {EVP_aes_128_cfb128(), EVP_aes_192_cfb128(), EVP_aes_256_cfb128()},
      {EVP_aes_128_ctr(), EVP_aes_192_ctr(), EVP_aes_256_ctr()}};
  return ciphers[mode - 1][k];
}

Bytes openssl(const Bytes& data, const Bytes& key, const Bytes& iv, int mode, bool enc) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The extra 16 bytes leave room for whatever the final call writes; the vector is trimmed to n +
  // tail at the end.
  Bytes out(data.size() + 16);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx, openssl_cipher(mode, key.size()), nullptr, key.data(),
                              mode == AES_MODE_ECB ? nullptr : iv.data(), enc ? 1 : 0),
            1);
  // Padding is off, so whole-block input gives output of the same length and the final call adds
  // nothing.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// Whole blocks agree with OpenSSL; a trailing partial block stays plain.
TEST(AesCrossCheck, AgreesWithOpenSslOnRandomBuffers) {
  std::mt19937 rng(711333);
  for (size_t key_size : {16u, 24u, 32u})
    for (int mode = 1; mode <= 5; ++mode)
      for (int round = 0; round < 8; ++round) {
        // Between 1 and 8 whole blocks, plus 0 to 15 extra bytes on odd rounds: for example 3
        // blocks and 5 extra bytes give 53.
        const size_t length = 16 * (1 + rng() % 8) + (round % 2 ? rng() % 16 : 0);
        const Bytes key = g3test::random_values<unsigned char>(rng, key_size, 0, 255);
        const Bytes iv = g3test::random_values<unsigned char>(rng, 16, 0, 255);
        const Bytes data = g3test::random_values<unsigned char>(rng, length, 0, 255);
        // Clearing the low four bits rounds down to whole blocks: 53 becomes 48.
        const size_t whole = length & ~size_t{15};
        const Bytes blocks(data.begin(), data.begin() + whole);
        const Bytes tail(data.begin() + whole, data.end());
        SCOPED_TRACE("key " + std::to_string(key_size) + " mode " + std::to_string(mode) +
                     " length " + std::to_string(length));
        Bytes expected = openssl(blocks, key, iv, mode, true);
        // The tail is appended plain because the implementation leaves a partial block untouched,
        // whereas OpenSSL would encipher it in the stream modes.
        expected.insert(expected.end(), tail.begin(), tail.end());
        const Bytes cipher = encrypt(data, key, iv, mode);
        EXPECT_EQ(cipher, expected);
        // Only the enciphered whole blocks go to OpenSSL for deciphering; the plain tail is
        // appended afterwards.
        Bytes plain = openssl(Bytes(cipher.begin(), cipher.begin() + whole), key, iv, mode, false);
        plain.insert(plain.end(), tail.begin(), tail.end());
        EXPECT_EQ(decrypt(cipher, key, iv, mode), plain);
        EXPECT_EQ(plain, data);
      }
}

TEST(AesWrappers, CbcWithTheFixedIv) {
  const Bytes key = hex(aesvec::kKey256);
  std::mt19937 rng(71134);
  const Bytes data = g3test::random_values<unsigned char>(rng, 70, 0, 255);
  Bytes buffer = data;
  EXPECT_EQ(aes_cipher_buffer(buffer.data(), key.data(), 32, static_cast<int32_t>(buffer.size())), 1);
  // aes_cipher_buffer must equal CBC under AES_BUFFER_IV; 70 bytes give four blocks plus a 6-byte
  // tail left plain.
  EXPECT_EQ(buffer, encrypt(data, key, Bytes(AES_BUFFER_IV, AES_BUFFER_IV + 16), AES_MODE_CBC));
  EXPECT_EQ(aes_decipher_buffer(buffer.data(), key.data(), 32, static_cast<int32_t>(buffer.size())),
            1);
  EXPECT_EQ(buffer, data);
  // With key length 15 the buffer comes back unchanged.
  EXPECT_EQ(aes_cipher_buffer(buffer.data(), key.data(), 15, 70), 1);
  EXPECT_EQ(buffer, data);
}

}  // namespace
