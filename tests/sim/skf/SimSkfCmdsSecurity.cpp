// Security commands of the simulated token: challenge (50), device
// authentication (10), device key (12) and PIN verification (18).
#include "SimSkfCrypto.h"
#include "SimSkfToken.h"

namespace {

/* 50: Le random bytes (Le 00 00: none); the first 8 become the challenge. */
SimSkfAnswer getChallenge(SimSkfToken& t, const SimSkfApdu& a) {
  SimBytes random = SimRandom(a.le);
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

SimSkfAnswer deviceKey(SimSkfToken& t, const SimSkfApdu& a) {
  if (a.cla == 0x80) return changeDeviceKeyPlain(t, a);
  return SimSkfStatus(0x6E00);
}

}  // namespace

void SimSkfRegisterSecurityCommands(SimSkfToken& token) {
  token.setHandler(0x50, getChallenge);
  token.setHandler(0x10, deviceAuth);
  token.setHandler(0x12, deviceKey);
  token.setHandler(0x18, verifyPin);
}
