// Label, device information, PIN state, and the PIN and device-key changes
// under secure messaging, over libusb to the simulated token.
#include <cstring>

#include "SimSkfCrypto.h"
#include "SkfTokenFixture.h"

namespace {

using SkfDevice = SkfTokenFixture;

// Copies the characters without a terminator, so a PIN's length is its character count: "123456"
// gives 6 bytes.
SimBytes bytesOf(const std::string& s) { return SimBytes(s.begin(), s.end()); }

// Sets a 32-byte label, checks how it is framed, and reads it back through getDevInfo. The framing
// is 80 02 00 00, a three-byte length 00 00 20 (32), then the label. A 33-byte label and a null
// label are then both refused without reaching the token.
TEST_P(SkfDevice, SetLabel) {
  const SimBytes label(32, 'L');
  ASSERT_EQ(m_api->setLabel(m_handle, nullptr, label.data(), label.size()), COS_OK);
  EXPECT_EQ(SimToHex(lastApdu()), "80 02 00 00 00 00 20 " + SimToHex(label));
  _COSAPI_SKF_DevInfo info{};
  ASSERT_EQ(m_api->getDevInfo(m_handle, nullptr, &info), COS_OK);
  EXPECT_EQ(std::memcmp(info.label, label.data(), 32), 0);

  // Clearing here makes the emptiness check below cover only the two refused calls.
  m_token.clearHistory();
  const SimBytes tooLong(33, 'L');
  EXPECT_EQ(m_api->setLabel(m_handle, nullptr, tooLong.data(), tooLong.size()), COS_ERR_DATA_LEN_ERROR);
  EXPECT_EQ(m_api->setLabel(m_handle, nullptr, nullptr, 4), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
}

// The reply record is copied byte for byte into the structure. The four free-space bytes at 220 to
// 223 stay in the token's order (00 00 10 00), so no field is byte-swapped.
TEST_P(SkfDevice, GetDevInfoFieldByField) {
  SimBytes record = SimSkfDefaultDevInfo();
  // Free space 00 00 10 00 as the token sends it.
  record[220] = 0x00, record[221] = 0x00, record[222] = 0x10, record[223] = 0x00;
  m_token.update([&](SimSkfToken& t) {
    t.state().devInfo = record;
    return 0;
  });
  _COSAPI_SKF_DevInfo info;
  // Filling with 0xCC makes any byte the call leaves unwritten differ from the record.
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(m_api->getDevInfo(m_handle, nullptr, &info), COS_OK);
  EXPECT_EQ(SimToHex(lastApdu()), "80 04 00 00 00 00 00");
  // Viewing the structure as bytes lets the 234-byte reply be compared with it at the same
  // offsets.
  const auto* raw = reinterpret_cast<const uint8_t*>(&info);
  // Every field holds the reply's bytes at the same offset, unconverted.
  EXPECT_EQ(SimBytes(raw, raw + 234), record);
  EXPECT_EQ(SimToHex(raw + 220, 4), "00 00 10 00");
  EXPECT_STREQ(info.serialNumber, "SKF-SIM-0001");
  EXPECT_STREQ(info.manufacturer, "Korvane Sim");

  // A longer reply gives its first 234 bytes; a shorter one leaves the record.
  m_token.extendNext(6);
  // extendNext(6) makes a 240-byte reply. Refilling with 0xCC shows that all 234 bytes are written
  // again from it rather than left over.
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(m_api->getDevInfo(m_handle, nullptr, &info), COS_OK);
  EXPECT_EQ(SimBytes(raw, raw + 234), record);
  // cutNext(1) leaves 233 bytes, one short of the record. The whole structure, not just its first
  // 234 bytes, must keep the 0x5A fill.
  std::memset(&info, 0x5A, sizeof info);
  m_token.cutNext(1);
  EXPECT_EQ(m_api->getDevInfo(m_handle, nullptr, &info), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(SimBytes(raw, raw + sizeof info), SimBytes(sizeof info, 0x5A));
  EXPECT_EQ(m_api->getDevInfo(m_handle, nullptr, nullptr), COS_ERR_ARGUMENTBAD);
}

// The reply has one byte per field: 6 tries allowed and 6 remaining before any wrong PIN.
TEST_P(SkfDevice, GetPinInfo) {
  _COSAPI_SKF_PinInfo info{};
  ASSERT_EQ(m_api->getPinInfo(m_handle, nullptr, 1, 1, &info), COS_OK);
  EXPECT_EQ(SimToHex(lastApdu()), "80 14 00 01 00 00 02 00 01 00 03");
  EXPECT_EQ(info.maxRetries, 6);
  EXPECT_EQ(info.remainingRetries, 6);
  EXPECT_EQ(info.extra, 0);

  // One wrong PIN costs one try, so remaining drops from 6 to 5 while the maximum stays.
  const SimBytes wrong = bytesOf("000000");
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, wrong.data(), wrong.size()), COS_ERR_DEV_PIN_VERIFY_FAIL);
  ASSERT_EQ(m_api->getPinInfo(m_handle, nullptr, 1, 1, &info), COS_OK);
  EXPECT_EQ(info.remainingRetries, 5);

  // A reply of 4 bytes, or 2, leaves the record as it was.
  for (auto fault : {+1, -1}) {
    _COSAPI_SKF_PinInfo kept = {0x77, 0x77, 0x77};
    if (fault > 0) m_token.extendNext(1); else m_token.cutNext(1);
    EXPECT_EQ(m_api->getPinInfo(m_handle, nullptr, 1, 1, &kept), COS_ERR_RECEIVE_DATA_INVALID);
    EXPECT_EQ(kept.maxRetries, 0x77);
    EXPECT_EQ(kept.remainingRetries, 0x77);
    EXPECT_EQ(kept.extra, 0x77);
  }
  m_token.clearHistory();
  // Passing 2 where 1 is accepted is refused before anything is sent.
  EXPECT_EQ(m_api->getPinInfo(m_handle, nullptr, 2, 1, &info), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
}

// verifyPin sets the application's verified flag in the token. The 80 1C command, with data 00 01,
// clears it again.
TEST_P(SkfDevice, ClearSecureState) {
  const SimBytes pin = bytesOf("123456");
  ASSERT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, pin.data(), pin.size()), COS_OK);
  EXPECT_TRUE(m_token.update([](SimSkfToken& t) { return t.state().app(1)->userVerified; }));
  ASSERT_EQ(m_api->clearSecureState(m_handle, nullptr, 1), COS_OK);
  EXPECT_EQ(SimToHex(lastApdu()), "80 1C 00 00 00 00 02 00 01");
  EXPECT_FALSE(m_token.update([](SimSkfToken& t) { return t.state().app(1)->userVerified; }));
}

// A PIN change takes two exchanges: an 8-byte challenge (80 50) and then 84 16 with 0x26 = 38 data
// bytes. Those are 00 01, the 32-byte PIN block deciphered in the next test, and four more bytes,
// so 7 + 38 = 45.
TEST_P(SkfDevice, ChangePin) {
  const SimBytes oldPin = bytesOf("123456"), newPin = bytesOf("654321");
  ASSERT_EQ(m_api->changePin(m_handle, nullptr, 1, 1, oldPin.data(), oldPin.size(), newPin.data(), newPin.size()),
            COS_OK);
  auto h = m_token.history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(SimToHex(h[0].apdu), "80 50 00 00 00 00 08");
  ASSERT_EQ(h[1].apdu.size(), 7u + 38u);
  EXPECT_EQ(SimToHex(SimBytes(h[1].apdu.begin(), h[1].apdu.begin() + 9)), "84 16 00 01 00 00 26 00 01");
  EXPECT_EQ(SimToHex(h[1].response), "90 00");  // the token accepted the MAC

  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, newPin.data(), newPin.size()), COS_OK);
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, oldPin.data(), oldPin.size()), COS_ERR_DEV_PIN_VERIFY_FAIL);
}

// The cases must run in this order, because each old PIN is the new PIN set by the case before it.
// The block is 10 00, the new PIN, zeros up to byte 18, 80, then zeros to 32, enciphered with
// SM4-ECB under the old PIN's key. For example, "987654" gives 8 bytes, 10 zeros, 80 at offset 18
// and 13 zeros.
TEST_P(SkfDevice, PinBlocksDecipherUnderTheOldPinKey) {
  struct Case {
    std::string oldPin, newPin;
  } cases[] = {{"123456", "987654"}, {"987654", ""}, {"", "0123456789abcdef"}};
  for (const Case& c : cases) {
    m_token.clearHistory();
    const SimBytes oldPin = bytesOf(c.oldPin), newPin = bytesOf(c.newPin);
    // unlockPin refuses a null pointer with length 0, so an empty PIN is passed as a valid pointer
    // with length 0.
    const uint8_t none = 0;
    ASSERT_EQ(m_api->changePin(m_handle, nullptr, 1, 1, oldPin.empty() ? &none : oldPin.data(), oldPin.size(),
                               newPin.empty() ? &none : newPin.data(), newPin.size()),
              COS_OK)
        << c.newPin;
    const SimBytes apdu = lastApdu();
    SimBytes plain =
        SimSm4(SimSm4Mode::Ecb, false, SimSkfPinKey(oldPin), {}, SimBytes(apdu.begin() + 9, apdu.begin() + 41))
            .value();
    SimBytes expected = {0x10, 0x00};
    expected.insert(expected.end(), newPin.begin(), newPin.end());
    expected.resize(18, 0);
    expected.push_back(0x80);
    expected.resize(32, 0);
    EXPECT_EQ(plain, expected) << c.newPin;
  }
}

// A 16-character PIN is accepted in the test above, but 17 characters are refused as either PIN.
// So is any application number other than 1, and so is a null new PIN for unlockPin. None of these
// sends anything.
TEST_P(SkfDevice, PinChangesRefusedBeforeAnyExchange) {
  const SimBytes pin = bytesOf("123456"), pin17(17, '7');
  EXPECT_EQ(m_api->changePin(m_handle, nullptr, 2, 1, pin.data(), pin.size(), pin.data(), pin.size()),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->changePin(m_handle, nullptr, 1, 1, pin.data(), pin.size(), pin17.data(), pin17.size()),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->changePin(m_handle, nullptr, 1, 1, pin17.data(), pin17.size(), pin.data(), pin.size()),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->unlockPin(m_handle, nullptr, 1, pin.data(), pin.size(), nullptr, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_api->unlockPin(m_handle, nullptr, 1, pin17.data(), pin17.size(), pin.data(), pin.size()),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());

  // A refused challenge: nothing further is sent.
  m_token.failNext(0x6A80);
  // The token's refusal of the challenge becomes COS_ERR_IN_DATA_INVALID, and the 84 command is
  // never built.
  EXPECT_EQ(m_api->changePin(m_handle, nullptr, 1, 1, pin.data(), pin.size(), pin.data(), pin.size()),
            COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(apdus().size(), 1u);
}

// With 6 tries allowed, the sixth wrong PIN locks it. Unlocking then takes the challenge and an 84
// 1A command with 0x26 = 38 data bytes, the same size as a PIN change.
TEST_P(SkfDevice, UnlockPin) {
  const SimBytes wrong = bytesOf("000000"), admin = bytesOf("admin123"), fresh = bytesOf("246810");
  uint32_t rc = COS_OK;
  for (int i = 0; i < 6; ++i) rc = m_api->verifyPin(m_handle, nullptr, 1, 1, wrong.data(), wrong.size());
  ASSERT_EQ(rc, COS_ERR_DEV_PIN_LOCKED);
  m_token.clearHistory();
  ASSERT_EQ(m_api->unlockPin(m_handle, nullptr, 1, admin.data(), admin.size(), fresh.data(), fresh.size()), COS_OK);
  EXPECT_EQ(SimToHex(lastApduPart(0, 7)), "84 1A 00 00 00 00 26");
  EXPECT_EQ(apdus().size(), 2u);
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, fresh.data(), fresh.size()), COS_OK);

  // A wrong administrator PIN is the token's verdict: it counts down.
  EXPECT_EQ(m_api->unlockPin(m_handle, nullptr, 1, wrong.data(), wrong.size(), fresh.data(), fresh.size()),
            COS_ERR_DEV_PIN_VERIFY_FAIL);
}

// The device-key change follows the same shape: challenge, then 84 12 with 0x14 = 20 data bytes.
// Bytes 7 to 22 are the new key enciphered with SM4-ECB under the current key, followed by four
// more bytes.
TEST_P(SkfDevice, ChangeDevAuthKey) {
  const SimBytes current = SkfHex("00112233445566778899AABBCCDDEEFF");
  const SimBytes next = SkfHex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
  ASSERT_EQ(m_api->changeDevAuthKey(m_handle, nullptr, 0x401, current.data(), 16, next.data(), 16), COS_OK);
  auto h = m_token.history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(SimToHex(h[0].apdu), "80 50 00 00 00 00 08");
  ASSERT_EQ(h[1].apdu.size(), 7u + 20u);
  EXPECT_EQ(SimToHex(SimBytes(h[1].apdu.begin(), h[1].apdu.begin() + 7)), "84 12 00 00 00 00 14");
  EXPECT_EQ(SimBytes(h[1].apdu.begin() + 7, h[1].apdu.begin() + 23),
            SimSm4(SimSm4Mode::Ecb, true, current, {}, next).value());

  // devAuth: the new key is accepted, the old one refused.
  auto auth = [&](const SimBytes& key) {
    // genRandom gets a fresh 8-byte challenge. It is zero-padded to 16 bytes and enciphered under
    // the candidate key, which devAuth then sends.
    SimBytes challenge(8);
    EXPECT_EQ(m_api->genRandom(m_handle, nullptr, challenge.data(), 8), COS_OK);
    challenge.resize(16, 0);
    SimBytes data = SimSm4(SimSm4Mode::Ecb, true, key, {}, challenge).value();
    return m_api->devAuth(m_handle, nullptr, 0x401, data.data(), data.size());
  };
  EXPECT_EQ(auth(next), COS_OK);
  EXPECT_NE(auth(current), COS_OK);
}

// No case sends even the challenge, so every check runs before the first exchange. SM1 is refused
// as unsupported even with an empty new key, so the algorithm is checked before the key lengths. A
// 15-byte new key fails as COS_ERR_CRYPTO_FAIL, while a 15-byte current key fails as
// COS_ERR_ARGUMENTBAD.
TEST_P(SkfDevice, ChangeDevAuthKeyRefusals) {
  const SimBytes key(16, 0x33);
  struct Case {
    const char* what;
    uint32_t alg;
    uint64_t currentLen;
    uint64_t newLen;
    uint32_t want;
  } cases[] = {
      {"SM1", 0x101, 16, 16, COS_ERR_NOT_SUPPORTED},
      {"SM4-CBC without IV", 0x402, 16, 16, COS_ERR_ARGUMENTBAD},
      {"no family", 0x800, 16, 16, COS_ERR_ARGUMENTBAD},
      {"new key of 15 bytes", 0x401, 16, 15, COS_ERR_CRYPTO_FAIL},
      {"current key of 15 bytes", 0x401, 15, 16, COS_ERR_ARGUMENTBAD},
      {"empty new key", 0x401, 16, 0, COS_ERR_ARGUMENTBAD},
      {"SM1 with an empty new key", 0x101, 16, 0, COS_ERR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    m_token.clearHistory();
    EXPECT_EQ(m_api->changeDevAuthKey(m_handle, nullptr, c.alg, key.data(), c.currentLen, key.data(), c.newLen),
              c.want)
        << c.what;
    EXPECT_TRUE(m_token.history().empty()) << c.what;  // not even the challenge
  }
}

// The library still enciphers and MACs under the key it is given. The token answers 69 88, which
// becomes COS_ERR_SM_OBJ_ERROR.
TEST_P(SkfDevice, RefusedMacIsTheTokensVerdict) {
  // The token's device key changes behind the library's back: its MAC check fails.
  m_token.update([](SimSkfToken& t) {
    t.state().deviceKey = SkfHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    return 0;
  });
  const SimBytes current = SkfHex("00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(m_api->changeDevAuthKey(m_handle, nullptr, 0x401, current.data(), 16, current.data(), 16),
            COS_ERR_SM_OBJ_ERROR);
  EXPECT_EQ(SimToHex(m_token.history().back().response), "69 88");
}

// Each test runs once per link value and once per binding value.
INSTANTIATE_TEST_SUITE_P(Links, SkfDevice, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfDevice, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

}  // namespace
