// Security commands of the simulated token: challenge (50), device
// authentication (10), device key (12, plain with CLA 80, protected with CLA
// 84), PIN verification (18), PIN change (84 16) and PIN unlock (84 1A).
#include <algorithm>

#include "SimSkfCrypto.h"
#include "SimSkfToken.h"

namespace {

/* 50: Le random bytes (Le 00 00: none); the first 8 become the challenge. */
SimSkfAnswer getChallenge(SimSkfToken& t, const SimSkfApdu& a) {
  SimBytes random = SimRandom(a.le);
  if (t.state().fixedRandom) {
    // The test's bytes, repeated to the length asked for.
    const SimBytes& fixed = *t.state().fixedRandom;
    for (size_t i = 0; i < random.size() && !fixed.empty(); ++i) random[i] = fixed[i % fixed.size()];
  }
  if (random.size() >= 8) {
    t.state().challenge = SimBytes(random.begin(), random.begin() + 8);
  } else {
    t.state().challenge.reset();
  }
  return SimSkfAnswer{random, 0x9000};
}

/* 10: authData = SM4-ECB(device key, challenge ‖ 8 zero bytes); P2 0 (SM4)
 * only. */
SimSkfAnswer deviceAuth(SimSkfToken& t, const SimSkfApdu& a) {
  std::optional<SimBytes> challenge = t.takeChallenge();
  if (a.p2 != 0) return SimSkfStatus(0x6A81);
  if (a.data.size() != 16) return SimSkfStatus(0x6700);
  if (!challenge) return SimSkfStatus(0x6988);
  SimBytes block = *challenge;
  block.resize(16, 0);
  std::optional<SimBytes> expected = SimSm4(SimSm4Mode::Ecb, true, t.state().deviceKey, {}, block);
  return expected && *expected == a.data ? SimSkfStatus(0x9000) : SimSkfStatus(0x6300);
}

/* 12 with CLA 80: the new device key in plain. */
SimSkfAnswer changeDeviceKeyPlain(SimSkfToken& t, const SimSkfApdu& a) {
  if (a.data.size() != 16) return SimSkfStatus(0x6700);
  t.state().deviceKey = a.data;
  return SimSkfStatus(0x9000);
}

/* 18: appId (2) ‖ SM4-ECB(PIN key, 08 00 ‖ challenge ‖ 80 ‖ 00×5). A wrong
 * PIN counts down (63Cx), a blocked one answers 6983. */
SimSkfAnswer verifyPin(SimSkfToken& t, const SimSkfApdu& a) {
  std::optional<SimBytes> challenge = t.takeChallenge();
  if (a.p2 > 1) return SimSkfStatus(0x6A86);
  if (a.data.size() != 18) return SimSkfStatus(0x6700);
  SimSkfApp* app = t.state().app(SimGetBe16(a.data.data()));
  if (!app) return SimSkfStatus(0x6A8B);
  SimSkfPin& pin = a.p2 == 0 ? app->admin : app->user;
  bool& verified = a.p2 == 0 ? app->adminVerified : app->userVerified;
  if (pin.remaining == 0) return SimSkfStatus(0x6983);
  if (!challenge) return SimSkfStatus(0x6988);
  std::optional<SimBytes> plain =
      SimSm4(SimSm4Mode::Ecb, false, pin.key, {}, SimBytes(a.data.begin() + 2, a.data.end()));
  SimBytes expected = {0x08, 0x00};
  expected.insert(expected.end(), challenge->begin(), challenge->end());
  expected.push_back(0x80);
  expected.resize(16, 0);
  if (plain && *plain == expected) {
    pin.remaining = pin.maxRetries;
    verified = true;
    return SimSkfStatus(0x9000);
  }
  verified = false;
  if (--pin.remaining == 0) return SimSkfStatus(0x6983);
  return SimSkfStatus(static_cast<uint16_t>(0x63C0 | (pin.remaining & 0x0F)));
}

/* The MAC the token expects: SM4-CBC over CLA|04 INS P1 P2 00 Lc (counting the
 * MAC), the data without the MAC, 80 and zeros to the block, IV challenge ‖
 * 00×8; the first 4 bytes of the last block. */
SimBytes macOf(const SimBytes& key, const SimBytes& challenge, const SimSkfApdu& a) {
  SimBytes input = {static_cast<uint8_t>(a.cla | 0x04), a.ins, a.p1, a.p2, 0x00};
  SimPutBe16(input, a.data.size());
  input.insert(input.end(), a.data.begin(), a.data.end() - 4);
  input.push_back(0x80);
  while (input.size() % 16) input.push_back(0x00);
  SimBytes iv = challenge;
  iv.resize(16, 0);
  std::optional<SimBytes> cipher = SimSm4(SimSm4Mode::Cbc, true, key, iv, input);
  if (!cipher) return {};
  return SimBytes(cipher->end() - 16, cipher->end() - 12);
}

bool macGood(SimSkfToken& t, const SimBytes& key, const std::optional<SimBytes>& challenge, const SimSkfApdu& a) {
  SimBytes received(a.data.end() - 4, a.data.end());
  if (t.state().flipIncomingMac) {
    received[0] ^= 0x01;
    t.state().flipIncomingMac = false;
  }
  return challenge && received == macOf(key, *challenge, a);
}

/* 84 12: SM4-ECB of the new key under the current one, MAC under the current
 * key; a wrong MAC answers 6988. */
SimSkfAnswer changeDeviceKey(SimSkfToken& t, const SimSkfApdu& a) {
  std::optional<SimBytes> challenge = t.takeChallenge();
  if (a.data.size() != 16 + 4) return SimSkfStatus(0x6700);
  if (!challenge) return SimSkfStatus(0x6988);
  if (a.p2 != 0) return SimSkfStatus(0x6A81);
  if (!macGood(t, t.state().deviceKey, challenge, a)) return SimSkfStatus(0x6988);
  std::optional<SimBytes> key =
      SimSm4(SimSm4Mode::Ecb, false, t.state().deviceKey, {}, SimBytes(a.data.begin(), a.data.begin() + 16));
  if (!key) return SimSkfStatus(0x6A80);
  t.state().deviceKey = *key;
  return SimSkfStatus(0x9000);
}

/* 84 16 / 84 1A: appId ‖ SM4-ECB(key, 10 00 ‖ PIN block ‖ 80 ‖ 00×13) ‖ MAC.
 * The key is that of the old PIN (16) or of the administrator PIN (1A); a
 * wrong one shows as a wrong MAC and counts that PIN down. */
SimSkfAnswer changePin(SimSkfToken& t, const SimSkfApdu& a) {
  std::optional<SimBytes> challenge = t.takeChallenge();
  if (a.data.size() != 2 + 32 + 4) return SimSkfStatus(0x6700);
  if (!challenge) return SimSkfStatus(0x6988);
  const bool unlock = a.ins == 0x1A;
  if (!unlock && a.p2 > 1) return SimSkfStatus(0x6A86);
  SimSkfApp* app = t.state().app(SimGetBe16(a.data.data()));
  if (!app) return SimSkfStatus(0x6A8B);
  SimSkfPin& keyPin = unlock || a.p2 == 0 ? app->admin : app->user;
  SimSkfPin& target = unlock || a.p2 == 1 ? app->user : app->admin;
  if (keyPin.remaining == 0) return SimSkfStatus(0x6983);
  if (!macGood(t, keyPin.key, challenge, a)) {
    if (--keyPin.remaining == 0) return SimSkfStatus(0x6983);
    return SimSkfStatus(static_cast<uint16_t>(0x63C0 | (keyPin.remaining & 0x0F)));
  }
  keyPin.remaining = keyPin.maxRetries;
  std::optional<SimBytes> plain =
      SimSm4(SimSm4Mode::Ecb, false, keyPin.key, {}, SimBytes(a.data.begin() + 2, a.data.begin() + 34));
  if (!plain || (*plain)[0] != 0x10 || (*plain)[1] != 0x00 || (*plain)[18] != 0x80 ||
      std::any_of(plain->begin() + 19, plain->end(), [](uint8_t b) { return b != 0; }))
    return SimSkfStatus(0x6A80);
  SimBytes block(plain->begin() + 2, plain->begin() + 18);
  SimBytes key = SimDigest("SHA1", block);
  key.resize(16);
  target.key = key;
  target.remaining = target.maxRetries;
  return SimSkfStatus(0x9000);
}

SimSkfAnswer deviceKey(SimSkfToken& t, const SimSkfApdu& a) {
  return a.cla == 0x80 ? changeDeviceKeyPlain(t, a) : changeDeviceKey(t, a);
}

SimSkfAnswer securePin(SimSkfToken& t, const SimSkfApdu& a) {
  if (a.cla != 0x84) return SimSkfStatus(0x6E00);
  return changePin(t, a);
}

}  // namespace

void SimSkfRegisterSecurityCommands(SimSkfToken& token) {
  token.setHandler(0x50, getChallenge);
  token.setHandler(0x10, deviceAuth);
  token.setHandler(0x12, deviceKey);
  token.setHandler(0x18, verifyPin);
  token.setHandler(0x16, securePin);
  token.setHandler(0x1A, securePin);
}
