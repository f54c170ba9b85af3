// Known answers of the PIN and device-key operations: the exact commands for
// a token whose random numbers the test fixes, against values recomputed
// here with OpenSSL's EVP interface; and the token's refusal of a tampered
// command MAC.
#include <openssl/evp.h>

#include "SkfTokenFixture.h"

namespace {

using SkfKnownAnswers = SkfTokenFixture;

// Copies the characters only, without a terminating zero.
SimBytes bytesOf(const std::string& s) { return SimBytes(s.begin(), s.end()); }

// Trims the buffer to the digest's real length; it uses EXPECT, not ASSERT, since gtest ASSERTs
// need a void function.
SimBytes evpSha1(const SimBytes& in) {
  SimBytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sha1(), nullptr), 1);
  out.resize(n);
  return out;
}

// Padding is off, so the input must be whole 16-byte blocks; the buffer's extra block is headroom,
// cut back to the n + m bytes written.
SimBytes evpSm4Ecb(const SimBytes& key, const SimBytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  SimBytes out(in.size() + 16);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Stores the bytes in the token's state as its fixed random; the lambda's return value is unused
// here.
void fixRandom(SimSkfToken& token, const char* hex) {
  token.update([&](SimSkfToken& t) {
    t.state().fixedRandom = SkfHex(hex);
    return 0;
  });
}

// Recomputes the PIN key (the SHA-1 of the PIN zero-padded to 16 bytes, cut to 16) and the
// cryptogram over a block holding the fixed random.
TEST_P(SkfKnownAnswers, VerifyPin) {
  SimBytes block = bytesOf("123456");
  block.resize(16, 0);
  SimBytes pinKey = evpSha1(block);
  pinKey.resize(16);
  // Checking the key first places a derivation mismatch here, not in the command below.
  ASSERT_EQ(pinKey, SkfHex("f41b44dbecccaccfbb4ccf6a7fc4921c"));
  const SimBytes cryptogram = evpSm4Ecb(pinKey, SkfHex("08 00 0102030405060708 80 0000000000"));
  ASSERT_EQ(cryptogram, SkfHex("0566e5eb3b4a1e76864236fb8bef7594"));

  fixRandom(m_token, "0102030405060708");
  const SimBytes pin = bytesOf("123456");
  (void)m_api->verifyPin(m_handle, nullptr, 1, 0x0102, pin.data(), pin.size());  // no application 0102
  // Only the commands matter, so the refused call is fine; the second command carries 0102 and the
  // cryptogram above.
  const auto sent = apdus();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], SkfHex("80 50 00 00 00 00 08"));
  EXPECT_EQ(sent[1], SkfHex("80 18 00 01 00 00 12 0102 0566e5eb3b4a1e76864236fb8bef7594"));

  // A PIN padded with zeros to 8 bytes has the same key: both verify.
  const SimBytes padded = SkfHex("31 32 33 34 35 36 00 00");
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, pin.data(), pin.size()), COS_OK);
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, padded.data(), padded.size()), COS_OK);
}

TEST_P(SkfKnownAnswers, ChangePin) {
  // Fixing the random fixes every byte of the expected command, so any change in how the PINs or
  // the random enter it shows.
  fixRandom(m_token, "1122334455667788");
  const SimBytes oldPin = bytesOf("123456"), newPin = bytesOf("654321");
  ASSERT_EQ(m_api->changePin(m_handle, nullptr, 1, 0x0001, oldPin.data(), oldPin.size(), newPin.data(), newPin.size()),
            COS_OK);
  EXPECT_EQ(lastApdu(), SkfHex("84 16 00 01 00 00 26 0001 "
                               "38ef6eb58d692d0857ae130047961dc82565c780aa0547b851404e88983c1497 d5983ed0"));
  // Proves the token applied the change.
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, newPin.data(), newPin.size()), COS_OK);
}

TEST_P(SkfKnownAnswers, ChangeDevAuthKey) {
  const SimBytes current = SkfHex("000102030405060708090a0b0c0d0e0f");
  const SimBytes next = SkfHex("101112131415161718191a1b1c1d1e1f");
  m_token.update([&](SimSkfToken& t) {
    t.state().deviceKey = current;
    return 0;
  });
  // This ciphertext must appear verbatim in the expected command below.
  ASSERT_EQ(evpSm4Ecb(current, next), SkfHex("a73851aa4341e968c71dd8a3a0c8497c"));
  fixRandom(m_token, "a1a2a3a4a5a6a7a8");
  ASSERT_EQ(m_api->changeDevAuthKey(m_handle, nullptr, 0x401, current.data(), 16, next.data(), 16), COS_OK);
  EXPECT_EQ(lastApdu(), SkfHex("84 12 00 00 00 00 14 a73851aa4341e968c71dd8a3a0c8497c f3a4230d"));
  // update returns the lambda's result, here the stored device key.
  EXPECT_EQ(m_token.update([](SimSkfToken& t) { return t.state().deviceKey; }), next);
}

TEST_P(SkfKnownAnswers, TamperedMacIsRefusedByTheToken) {
  const SimBytes key = SkfHex("00112233445566778899AABBCCDDEEFF");
  m_token.update([](SimSkfToken& t) {
    t.state().flipIncomingMac = true;
    return 0;
  });
  // The old and new keys are the same, so the device key stays put and the retry can authenticate
  // with it.
  EXPECT_EQ(m_api->changeDevAuthKey(m_handle, nullptr, 0x401, key.data(), 16, key.data(), 16), COS_ERR_SM_OBJ_ERROR);
  EXPECT_EQ(SimToHex(m_token.history().back().response), "69 88");
  // The next, untampered command goes through.
  EXPECT_EQ(m_api->changeDevAuthKey(m_handle, nullptr, 0x401, key.data(), 16, key.data(), 16), COS_OK);
}

// Each test runs once per link and once per binding, named by SkfLinkName.
INSTANTIATE_TEST_SUITE_P(Links, SkfKnownAnswers, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfKnownAnswers, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

}  // namespace
