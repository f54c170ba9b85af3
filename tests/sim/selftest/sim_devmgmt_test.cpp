// The simulated module's device-management vocabulary: replies, the
// SM2-wrapped session key and the module signature (checked against the
// library's SM2 utilities, so both sides agree on the byte forms), and the
// fault switches.
#include <gtest/gtest.h>

#include "CommUtil.h"
#include "SimBytes.h"
#include "SimCommands.h"
#include "SimFpModule.h"
#include "SimModuleFrame.h"
#include "SimSm2.h"

namespace {
// Parses spaced hex text and unwraps the result with value(), so every literal in these tests has
// to be well-formed hex.
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

// A reply as the tests see it. present stays false when the module sends no frame or an empty
// body; status is the body's first byte and data is the rest.
struct Answer {
  bool present = false;
  bool enciphered = false;
  uint8_t status = 0;
  SimBytes data;
};

/* Sends one command to the module, enciphered under `key` when given. */
Answer ask(SimFpModule& m, uint8_t command, const SimBytes& data = {}, const SimSessionKey* key = nullptr) {
  // The request body is the command byte followed by its data. A null key builds a plain frame and
  // a key builds an enciphered one, and the reply is parsed under that same key.
  auto reply = m.onFrame(*SimModuleFrame::build(SimConcat({command}, data), key), nullptr);
  Answer a;
  if (!reply) return a;
  auto parsed = SimModuleFrame::parse(*reply, key);
  // A parse error fails the current test, but the body is still examined afterwards.
  EXPECT_EQ(parsed.error, SimModuleFrame::Error::None);
  if (parsed.body.empty()) return a;
  a.present = true;
  a.enciphered = parsed.enciphered;
  a.status = parsed.body[0];
  a.data.assign(parsed.body.begin() + 1, parsed.body.end());
  return a;
}

// Wraps a session key the way a host would: SM2-encrypts it with the library under the module's
// 64-byte public key.
SimBytes wrapKey(const SimBytes& publicKey, const SimBytes& key) {
  uint64_t n = 0;
  // The first call passes a null output buffer so the library only reports the ciphertext length
  // in n. The second call fills a buffer of exactly that length.
  EXPECT_EQ(CommUtil_sm2_encrypt(publicKey.data(), 64, key.data(), key.size(), nullptr, &n), 0u);
  SimBytes out(n);
  EXPECT_EQ(CommUtil_sm2_encrypt(publicKey.data(), 64, key.data(), key.size(), out.data(), &n), 0u);
  return out;
}

class SimDeviceManagement : public testing::Test {
 protected:
  // Each test builds a fresh module from this fixed configuration, so a session key or a fault
  // that has fired never carries over into the next test.
  SimDeviceManagement() : m_module(config()) {}
  static SimModuleConfig config() {
    SimModuleConfig c;
    // These values are what the 0xA1 reply is checked against: the four version bytes, then 07 and
    // 09, then the 13 serial characters.
    c.version = hex("02 00 00 0B");
    c.value1 = 7;
    c.value2 = 9;
    c.serial = "SN-0123456789";
    c.sessionIv = hex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    return c;
  }
  // Derives the public key from the module's configured SM2 private key. B5 unwraps under this key
  // pair and B4's signatures verify against it.
  SimBytes publicKey() { return *SimSm2::publicKey(m_module.config().sm2Private); }

  SimFpModule m_module;
};
}  // namespace

TEST_F(SimDeviceManagement, InformationCommandsAnswerTheirConfiguredBytes) {
  Answer a1 = ask(m_module, 0xA1);
  ASSERT_TRUE(a1.present);
  // The 38-byte reply holds the version and the two values at offsets 0..5, then the serial at
  // offsets 6..18.
  ASSERT_EQ(a1.data.size(), 38u);
  EXPECT_EQ(SimBytes(a1.data.begin(), a1.data.begin() + 6), hex("02 00 00 0B 07 09"));
  EXPECT_EQ(std::string(a1.data.begin() + 6, a1.data.begin() + 19), "SN-0123456789");

  Answer a7 = ask(m_module, 0xA7);
  ASSERT_EQ(a7.data.size(), 64u);
  EXPECT_EQ(a7.data[0], 0x01);
  EXPECT_EQ(a7.data[1], 0x02);
  const SimBytes text = ask(m_module, 0xA9).data;
  EXPECT_EQ(std::string(text.begin(), text.end()), "KO SIMULATED MODULE");
  EXPECT_EQ(ask(m_module, 0xB7).data, SimBytes{6});
  EXPECT_EQ(ask(m_module, 0xFC).data, m_module.config().dataBlock);
  EXPECT_EQ(ask(m_module, 0xB1).data, m_module.config().sessionIv);
  // Data where none belongs is refused.
  EXPECT_EQ(ask(m_module, 0xA1, {0x00}).status, kSimStatusBadCommand);
}

TEST_F(SimDeviceManagement, WrappedKeyKeysTheChannelAndAFreshHandshakeReplacesIt) {
  const SimBytes key1 = hex("00112233445566778899AABBCCDDEEFF");
  Answer b5 = ask(m_module, 0xB5, wrapKey(publicKey(), key1));
  ASSERT_TRUE(b5.present);
  EXPECT_EQ(b5.status, kSimStatusOk);
  EXPECT_FALSE(b5.enciphered);  // the request was plain, so is its answer
  ASSERT_NE(m_module.sessionKey(), nullptr);
  EXPECT_EQ(m_module.sessionKey()->key, key1);

  // The host's side of the channel: the key just sent, paired with the module's configured IV.
  SimSessionKey session{key1, m_module.config().sessionIv};
  Answer a1 = ask(m_module, 0xA1, {}, &session);
  EXPECT_TRUE(a1.enciphered);
  EXPECT_EQ(a1.data.size(), 38u);
  // Plain requests are still answered in plain.
  EXPECT_FALSE(ask(m_module, 0xB1).enciphered);

  const SimBytes key2 = hex("FFEEDDCCBBAA99887766554433221100");
  EXPECT_EQ(ask(m_module, 0xB5, wrapKey(publicKey(), key2)).status, kSimStatusOk);
  SimSessionKey session2{key2, m_module.config().sessionIv};
  EXPECT_EQ(ask(m_module, 0xB7, {}, &session2).data, SimBytes{6});
  // After the second handshake only key2 deciphers, so a request enciphered under key1 is refused.
  EXPECT_EQ(ask(m_module, 0xB7, {}, &session).status, kSimStatusBadCommand);  // stale key
}

TEST_F(SimDeviceManagement, WrappedKeyRefusals) {
  const SimBytes key = hex("00112233445566778899AABBCCDDEEFF");
  SimBytes wrapped = wrapKey(publicKey(), key);
  SimBytes damaged = wrapped;
  // Flipping one bit in the wrapped key breaks the library's C3 integrity check, so decryption
  // fails and the key is refused.
  damaged[70] ^= 0x01;  // inside C3
  EXPECT_EQ(ask(m_module, 0xB5, damaged).status, kSimStatusBadCommand);
  EXPECT_EQ(ask(m_module, 0xB5, SimBytes(96, 0)).status, kSimStatusBadCommand);
  // A key of another length than 16 is not a session key.
  EXPECT_EQ(ask(m_module, 0xB5, wrapKey(publicKey(), SimBytes(20, 0x11))).status, kSimStatusBadCommand);
  // A fault count of 1 spoils only the next B5 decryption. The refused handshake installs no
  // session key, and the same wrapped key is accepted on the following try.
  m_module.update([](SimFpModule& m) { m.config().faults.badCiphertext = 1; });
  EXPECT_EQ(ask(m_module, 0xB5, wrapped).status, kSimStatusBadCommand);
  EXPECT_EQ(m_module.sessionKey(), nullptr);
  EXPECT_EQ(ask(m_module, 0xB5, wrapped).status, kSimStatusOk);  // the fault fired once
}

TEST_F(SimDeviceManagement, SignatureVerifiesUnderThePublicKeyUnlessTheWrongKeyFaultIsOn) {
  SimBytes challenge(32);
  // The challenge bytes are 1, 6, 11, ..., so the challenge is the same on every run.
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i * 5 + 1);
  SimBytes pub = publicKey();

  Answer b4 = ask(m_module, 0xB4, challenge);
  ASSERT_EQ(b4.status, kSimStatusOk);
  ASSERT_EQ(b4.data.size(), 64u);
  // A zero return from the library's verify means the 64-byte signature checks out over the
  // 32-byte challenge under the public key.
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(pub.data(), 64, challenge.data(), 32, b4.data.data(), 64), 0u);

  // With this fault the module still answers Ok, but the signature it sends no longer verifies.
  m_module.update([](SimFpModule& m) { m.config().faults.wrongSigningKey = 1; });
  Answer bad = ask(m_module, 0xB4, challenge);
  ASSERT_EQ(bad.status, kSimStatusOk);
  EXPECT_NE(CommUtil_sm2_verify_signature_core(pub.data(), 64, challenge.data(), 32, bad.data.data(), 64), 0u);

  // A challenge one byte shorter than the 32 bytes above is refused.
  EXPECT_EQ(ask(m_module, 0xB4, SimBytes(31, 1)).status, kSimStatusBadCommand);
}

TEST_F(SimDeviceManagement, ReplyFaultsAndGuards) {
  // Each fault set to 1 alters a single reply, so the second A1 and the second B7 come back whole.
  m_module.update([](SimFpModule& m) {
    m.config().faults.truncatedA1 = 1;
    m.config().faults.emptyB7 = 1;
  });
  EXPECT_EQ(ask(m_module, 0xA1).data.size(), 37u);
  EXPECT_EQ(ask(m_module, 0xA1).data.size(), 38u);
  EXPECT_TRUE(ask(m_module, 0xB7).data.empty());
  EXPECT_EQ(ask(m_module, 0xB7).data.size(), 1u);

  // FD accepts only the loader guard bytes and FE only the erase guard; a zeroed guard or a
  // missing guard is refused.
  EXPECT_EQ(ask(m_module, 0xFD, kSimLoaderGuard).status, kSimStatusOk);
  EXPECT_EQ(ask(m_module, 0xFD, hex("00 00 00 00")).status, kSimStatusBadCommand);
  EXPECT_EQ(ask(m_module, 0xFE, SimEraseGuard()).status, kSimStatusOk);
  EXPECT_EQ(ask(m_module, 0xFE).status, kSimStatusBadCommand);
  EXPECT_EQ(ask(m_module, 0xB2).status, kSimStatusOk);
}

TEST(SimDeviceManagementConfig, KeysParse) {
  SimModuleConfig c;
  std::string error;
  // Keys are section.name strings. product_id accepts a 0x-prefixed number, and data_block accepts
  // spaced hex.
  EXPECT_TRUE(c.setArgument("info.product_id=0x0A0B", &error)) << error;
  EXPECT_EQ(c.productId, 0x0A0B);
  EXPECT_TRUE(c.setArgument("info.data_block=01 02", &error)) << error;
  EXPECT_EQ(c.dataBlock, hex("01 02"));
  // A negative fault count parses and is stored as given.
  EXPECT_TRUE(c.setArgument("fault.wrong_signing_key=-1", &error)) << error;
  EXPECT_EQ(c.faults.wrongSigningKey, -1);
  EXPECT_FALSE(c.setArgument("sm2.private=0102", &error));
  EXPECT_FALSE(c.setArgument("info.enroll_count=300", &error));
}
