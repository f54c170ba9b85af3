// Random numbers, device authentication, PIN verification, command MACs and
// the status-word mapping, over libusb to the simulated token.
#include <cstring>

#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"
#include "SimSkfCrypto.h"
#include "SkfTokenFixture.h"

namespace {

using SkfSecureMessaging = SkfTokenFixture;

SimBytes bytesOf(const std::string& s) { return SimBytes(s.begin(), s.end()); }

/* The challenge the token handed out in its n-th answer. */
SimBytes challengeOf(const SimSkfRecord& r) { return SimBytes(r.response.begin(), r.response.begin() + 8); }

TEST_P(SkfSecureMessaging, GenRandomWireForm) {
  SimBytes out(8, 0xEE);
  ASSERT_EQ(m_api->genRandom(m_handle, nullptr, out.data(), 8), COS_OK);
  auto h = m_token.history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(SimToHex(h[0].apdu), "80 50 00 00 00 00 08");
  EXPECT_EQ(out, SimBytes(h[0].response.begin(), h[0].response.end() - 2));
  EXPECT_EQ(h[0].wire, wireOf(h[0].apdu));

  // Le 0: the command goes out with 00 00, nothing is copied.
  m_token.clearHistory();
  SimBytes none(4, 0xEE);
  EXPECT_EQ(m_api->genRandom(m_handle, nullptr, none.data(), 0), COS_OK);
  EXPECT_EQ(SimToHex(lastApdu()), "80 50 00 00 00 00 00");
  EXPECT_EQ(none, SimBytes(4, 0xEE));

  // A reply shorter than asked leaves out untouched; a null out is refused.
  m_token.cutNext(1);
  EXPECT_EQ(m_api->genRandom(m_handle, nullptr, out.data(), 8), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(m_api->genRandom(m_handle, nullptr, nullptr, 8), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(apdus().size(), 2u);
}

TEST_P(SkfSecureMessaging, VerifyPin) {
  const SimBytes pin = bytesOf("123456");
  ASSERT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, pin.data(), pin.size()), COS_OK);
  auto h = m_token.history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(SimToHex(h[0].apdu), "80 50 00 00 00 00 08");
  ASSERT_EQ(h[1].apdu.size(), 7u + 18u);
  EXPECT_EQ(SimToHex(SimBytes(h[1].apdu.begin(), h[1].apdu.begin() + 9)), "80 18 00 01 00 00 12 00 01");
  // The cryptogram, deciphered with the test's own key: 08 00 ‖ challenge ‖ 80 ‖ 00×5.
  SimBytes plain = SimSm4(SimSm4Mode::Ecb, false, SimSkfPinKey(pin), {},
                          SimBytes(h[1].apdu.begin() + 9, h[1].apdu.end()))
                       .value();
  SimBytes expected = {0x08, 0x00};
  const SimBytes challenge = challengeOf(h[0]);
  expected.insert(expected.end(), challenge.begin(), challenge.end());
  expected.push_back(0x80);
  expected.resize(16, 0);
  EXPECT_EQ(plain, expected);

  // Wrong PINs count down to the lock; the right PIN is then refused as locked.
  const SimBytes wrong = bytesOf("654321");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, wrong.data(), wrong.size()), COS_ERR_DEV_PIN_VERIFY_FAIL) << i;
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, wrong.data(), wrong.size()), COS_ERR_DEV_PIN_LOCKED);
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, pin.data(), pin.size()), COS_ERR_DEV_PIN_LOCKED);
}

TEST_P(SkfSecureMessaging, VerifyPinRefusalsSendNothing) {
  const SimBytes pin17(17, '1');
  const SimBytes pin = bytesOf("123456");
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 2, 1, pin.data(), pin.size()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, pin17.data(), pin17.size()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, nullptr, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());

  // A challenge the token refuses ends the call: no PIN command follows.
  m_token.failNext(0x6A80);
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, pin.data(), pin.size()), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(apdus().size(), 1u);
}

TEST_P(SkfSecureMessaging, EmptyAndLongestPin) {
  // An empty PIN's key is SHA-1 of 16 zero bytes; a 16-byte PIN fills the block.
  const SimBytes key = [] {
    SimBytes d = SimDigest("SHA1", SimBytes(16, 0));
    d.resize(16);
    return d;
  }();
  const SimBytes pin16 = bytesOf("0123456789abcdef");
  m_token.update([&](SimSkfToken& t) {
    t.state().app(1)->user.key = key;
    t.state().app(1)->admin.key = SimSkfPinKey(pin16);
    return 0;
  });
  const uint8_t empty[1] = {0};
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, empty, 0), COS_OK);
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 0, 1, pin16.data(), pin16.size()), COS_OK);
}

TEST_P(SkfSecureMessaging, DevAuth) {
  const SimBytes deviceKey = SkfHex("00112233445566778899AABBCCDDEEFF");
  auto authData = [&](const SimBytes& key) {
    SimBytes challenge(8);
    EXPECT_EQ(m_api->genRandom(m_handle, nullptr, challenge.data(), 8), COS_OK);
    challenge.resize(16, 0);
    return SimSm4(SimSm4Mode::Ecb, true, key, {}, challenge).value();
  };
  SimBytes good = authData(deviceKey);
  EXPECT_EQ(m_api->devAuth(m_handle, nullptr, 0x401, good.data(), good.size()), COS_OK);
  EXPECT_EQ(SimToHex(lastApduPart(0, 7)), "80 10 00 00 00 00 10");
  SimBytes bad = authData(SkfHex("FFEEDDCCBBAA99887766554433221100"));
  EXPECT_EQ(m_api->devAuth(m_handle, nullptr, 0x401, bad.data(), bad.size()), COS_ERR_DEV_PIN_VERIFY_FAIL);

  // P2 from the algorithm family.
  struct Case {
    uint32_t alg;
    uint8_t p2;
  } cases[] = {{0x101, 2}, {0x401, 0}, {0x201, 1}, {0x502, 2}, {0x608, 0}};
  for (const Case& c : cases) {
    m_api->devAuth(m_handle, nullptr, c.alg, good.data(), good.size());
    ASSERT_GE(lastApdu().size(), 4u);
    EXPECT_EQ(lastApdu()[3], c.p2) << std::hex << c.alg;
  }
  m_token.clearHistory();
  EXPECT_EQ(m_api->devAuth(m_handle, nullptr, 0x800, good.data(), good.size()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->devAuth(m_handle, nullptr, 0x001, good.data(), good.size()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->devAuth(m_handle, nullptr, 0x401, nullptr, 16), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
}

TEST_P(SkfSecureMessaging, ChangeDevAuthKeyPlain) {
  const SimBytes key = SkfHex("FFEEDDCCBBAA99887766554433221100");
  ASSERT_EQ(m_api->changeDevAuthKey_Plain(m_handle, nullptr, key.data(), key.size()), COS_OK);
  EXPECT_EQ(SimToHex(lastApdu()), "80 12 00 00 00 00 10 " + SimToHex(key));
  EXPECT_EQ(m_token.update([](SimSkfToken& t) { return t.state().deviceKey; }), key);

  // Lc above 65,535 cannot be expressed: refused before the USB device sees it.
  m_token.clearHistory();
  const SimBytes huge(65536, 0x11);
  EXPECT_EQ(m_api->changeDevAuthKey_Plain(m_handle, nullptr, huge.data(), huge.size()), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->changeDevAuthKey_Plain(m_handle, nullptr, nullptr, 16), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
}

/* A command of Lc data bytes (case 3, or case 4 with Le 00 10), serialised
 * without its MAC. */
SimBytes protectedCommand(size_t lc, uint8_t cla = 0x84, bool le = false) {
  SimBytes c = {cla, 0x16, 0x00, 0x01, 0x00};
  SimPutBe16(c, lc);
  for (size_t i = 0; i < lc; ++i) c.push_back(static_cast<uint8_t>(0xC0 + i));
  if (le) SimPutBe16(c, 0x10);
  return c;
}

/* The token's view of the MAC: SM4-CBC over 84 INS P1 P2 00 (Lc+4) data 80
 * 00.. in `blocks` blocks, with IV challenge ‖ 00×8; the first 4 bytes of the
 * last block. */
SimBytes expectedMac(const SimBytes& key, const SimBytes& challenge, const SimBytes& command, size_t blocks) {
  const size_t lc = SimGetBe16(&command[5]);
  SimBytes input = {0x84, command[1], command[2], command[3], 0x00};
  SimPutBe16(input, lc + 4);
  input.insert(input.end(), command.begin() + 7, command.begin() + 7 + static_cast<long>(lc));
  input.push_back(0x80);
  EXPECT_LE(input.size(), 16 * blocks);
  input.resize(16 * blocks, 0x00);
  SimBytes iv = challenge;
  iv.resize(16, 0);
  SimBytes cipher = SimSm4(SimSm4Mode::Cbc, true, key, iv, input).value();
  return SimBytes(cipher.end() - 16, cipher.end() - 12);
}

TEST_P(SkfSecureMessaging, DoCmdMac) {
  const SimBytes key = SkfHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
  // The input holds the whole command, so it has |C| / 16 + 1 blocks: Le
  // bytes count there although they are not part of it. CLA enters with the
  // secure-messaging bit set.
  struct Case {
    const char* what;
    uint8_t cla;
    size_t lc;
    bool le;
    size_t blocks;
  } cases[] = {
      {"Lc 8", 0x84, 8, false, 1},        {"Lc 9", 0x84, 9, false, 2},
      {"Lc 36", 0x84, 0x24, false, 3},    {"CLA 80", 0x80, 8, false, 1},
      {"Lc 8 and Le", 0x84, 8, true, 2},  {"Lc 6 and Le", 0x84, 6, true, 1},
  };
  for (const Case& c : cases) {
    m_token.clearHistory();
    const SimBytes command = protectedCommand(c.lc, c.cla, c.le);
    SimBytes mac(4, 0xEE);
    uint64_t macLen = mac.size();
    ASSERT_EQ(m_api->doCmdMAC(m_handle, nullptr, 0x401, key.data(), key.size(), command.data(), command.size(),
                              mac.data(), &macLen),
              COS_OK)
        << c.what;
    EXPECT_EQ(macLen, 4u);
    auto h = m_token.history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(SimToHex(h[0].apdu), "80 50 00 00 00 00 08");
    EXPECT_EQ(mac, expectedMac(key, challengeOf(h[0]), command, c.blocks)) << c.what;
  }
}

TEST_P(SkfSecureMessaging, DoCmdMacRefusals) {
  const SimBytes key = SkfHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
  const SimBytes command = protectedCommand(8);
  SimBytes mac(4);
  uint64_t macLen = 0;

  // A null MAC answers the length; a short one asks for 4; neither exchanges.
  EXPECT_EQ(m_api->doCmdMAC(m_handle, nullptr, 0x401, key.data(), 16, command.data(), command.size(), nullptr,
                            &macLen),
            COS_OK);
  EXPECT_EQ(macLen, 4u);
  macLen = 3;
  EXPECT_EQ(m_api->doCmdMAC(m_handle, nullptr, 0x401, key.data(), 16, command.data(), command.size(), mac.data(),
                            &macLen),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(macLen, 4u);

  // A command shorter than its Lc says, or than a header, and a short key.
  struct Case {
    const char* what;
    const uint8_t* key;
    uint64_t keyLen;
    uint64_t commandLen;
  } cases[] = {
      {"one data byte missing", key.data(), 16, command.size() - 1},
      {"no Lc", key.data(), 16, 6},
      {"key of 15 bytes", key.data(), 15, command.size()},
      {"null key", nullptr, 16, command.size()},
  };
  for (const Case& c : cases) {
    macLen = 4;
    EXPECT_EQ(m_api->doCmdMAC(m_handle, nullptr, 0x401, c.key, c.keyLen, command.data(), c.commandLen, mac.data(),
                              &macLen),
              COS_ERR_ARGUMENTBAD)
        << c.what;
  }
  macLen = 4;
  EXPECT_EQ(m_api->doCmdMAC(m_handle, nullptr, 0x403, key.data(), 16, command.data(), command.size(), mac.data(),
                            &macLen),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());

  // SM1: the challenge is fetched, then the algorithm is refused.
  macLen = 4;
  EXPECT_EQ(m_api->doCmdMAC(m_handle, nullptr, 0x101, key.data(), 16, command.data(), command.size(), mac.data(),
                            &macLen),
            COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(apdus().size(), 1u);
}

TEST_P(SkfSecureMessaging, StatusWordsMapToLibraryCodes) {
  const SimBytes data(16, 0x42);
  struct Case {
    uint16_t sw;
    uint32_t want;
  } cases[] = {
      {0x6A8D, COS_ERR_IN_DATA_INVALID},  {0x6E00, COS_ERR_COMMAND_INVALID},
      {0x9001, COS_ERR_UNKOWN},           {0x6B01, COS_ERR_KEYAGREE_DATA_GEN_ERROR},
      {0x6983, COS_ERR_DEV_PIN_LOCKED},   {0x6FE1, COS_OK},
      {0x63C2, COS_ERR_DEV_PIN_VERIFY_FAIL}, {0x6988, COS_ERR_SM_OBJ_ERROR},
  };
  for (const Case& c : cases) {
    m_token.failNext(c.sw);
    EXPECT_EQ(m_api->devAuth(m_handle, nullptr, 0x401, data.data(), data.size()), c.want) << std::hex << c.sw;
  }
  // The not-found code through the link, and a reply too short for a status word.
  m_token.failNext(0x6A82);
  EXPECT_EQ(m_api->devAuth(m_handle, nullptr, 0x401, data.data(), data.size()), COS_ERR_FILE_NOT_FOUND);
  m_token.rawNext({0x90});
  EXPECT_EQ(m_api->devAuth(m_handle, nullptr, 0x401, data.data(), data.size()), COS_ERR_RECEIVE_DATA_INVALID);
}

TEST_P(SkfSecureMessaging, SendCommandPassesBytesThrough) {
  const size_t overhead = rawOverhead();

  // A refusal alone comes back as bytes, with 0.
  const SimBytes select = rawOf(SkfHex("80 50 00 00 00 00 08"));
  m_token.failNext(0x6A82);
  SimBytes out(300, 0xEE);
  uint64_t outLen = out.size();
  ASSERT_EQ(m_api->sendCommand(m_handle, nullptr, select.data(), select.size(), out.data(), &outLen), COS_OK);
  ASSERT_EQ(outLen, 2 + overhead);
  EXPECT_EQ(SimBytes(out.begin(), out.begin() + static_cast<long>(outLen)), rawOf(SkfHex("6A 82")));

  // 256 data bytes and 90 00.
  const SimBytes random256 = rawOf(SkfHex("80 50 00 00 00 01 00"));
  outLen = out.size();
  ASSERT_EQ(m_api->sendCommand(m_handle, nullptr, random256.data(), random256.size(), out.data(), &outLen), COS_OK);
  EXPECT_EQ(outLen, 258 + overhead);
  EXPECT_EQ(SimBytes(out.begin(), out.begin() + static_cast<long>(outLen)),
            rawOf(m_token.history().back().response));

  // One byte too small: BUFFER_TOO_SMALL and the length as it was.
  outLen = 257 + overhead;
  EXPECT_EQ(m_api->sendCommand(m_handle, nullptr, random256.data(), random256.size(), out.data(), &outLen),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(outLen, 257 + overhead);

  // A size query: the length, and the command ran on the token.
  m_token.clearHistory();
  outLen = 0;
  ASSERT_EQ(m_api->sendCommand(m_handle, nullptr, random256.data(), random256.size(), nullptr, &outLen), COS_OK);
  EXPECT_EQ(outLen, 258 + overhead);
  ASSERT_EQ(apdus().size(), 1u);
  EXPECT_EQ(SimToHex(apdus()[0]), "80 50 00 00 00 01 00");

  m_token.clearHistory();
  EXPECT_EQ(m_api->sendCommand(m_handle, nullptr, nullptr, 0, out.data(), &outLen), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->sendCommand(m_handle, nullptr, select.data(), select.size(), out.data(), nullptr),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
}

INSTANTIATE_TEST_SUITE_P(Links, SkfSecureMessaging, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfSecureMessaging, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

}  // namespace
