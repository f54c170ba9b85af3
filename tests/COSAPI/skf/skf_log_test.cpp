// No PIN or key byte reaches the log, as text or as hex, whatever the
// operations log on their way (good calls and refusals alike).
#include <algorithm>
#include <cctype>

#include "CapturingLogSink.h"
#include "CommUtil_Log.h"
#include "SimSkfCrypto.h"
#include "SkfTokenFixture.h"

namespace {

using SkfLog = SkfTokenFixture;

/* Ways a secret could show: as text, and as hex in either case, with or
 * without blanks. */
std::vector<std::string> renderings(const SimBytes& secret) {
  // SimToHex gives upper-case hex with blanks; for example {0xAB, 0x01} yields "AB 01", "ab 01",
  // "AB01" and "ab01", beside the raw bytes.
  std::string upper = SimToHex(secret);
  std::string lower = upper;
  // Casting to unsigned char keeps tolower defined for bytes above 0x7F.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto compact = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  return {std::string(secret.begin(), secret.end()), upper, lower, compact(upper), compact(lower)};
}

TEST_P(SkfLog, NoSecretInAnyLine) {
  // A probe line proves the capturing sink is linked, else the scan below would pass on an empty
  // log; the log is then cleared so the probe is not scanned.
  COMMUTIL_LOG(nullptr, 3, "sink check %d", 42);
  ASSERT_FALSE(CapturedLogLines().empty()) << "the capturing sink is not linked in";
  ClearCapturedLog();

  const SimBytes pin = {'7', '3', '9', '1', '5', '8'};
  const SimBytes wrongPin = {'4', '8', '2', '0', '6', '4'};
  const SimBytes newKey = SkfHex("5A17C3E9B2D4F60811A2B3C4D5E6F708");
  const SimBytes deviceKey = SkfHex("00112233445566778899AABBCCDDEEFF");
  // The user PIN of application 1 gets the key derived from pin, so the first verify succeeds.
  m_token.update([&](SimSkfToken& t) {
    t.state().app(1)->user.key = SimSkfPinKey(pin);
    return 0;
  });

  // Device authentication takes the token's random, zero-padded to 16 bytes and SM4-ECB enciphered
  // under deviceKey, which must be the token's device key for COS_OK.
  SimBytes challenge(8);
  ASSERT_EQ(m_api->genRandom(m_handle, nullptr, challenge.data(), 8), COS_OK);
  challenge.resize(16, 0);
  SimBytes auth = SimSm4(SimSm4Mode::Ecb, true, deviceKey, {}, challenge).value();
  EXPECT_EQ(m_api->devAuth(m_handle, nullptr, 0x401, auth.data(), auth.size()), COS_OK);
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, pin.data(), pin.size()), COS_OK);
  // The refusals, a wrong PIN and an unknown application 2, are logged too and are scanned as
  // well.
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 1, 1, wrongPin.data(), wrongPin.size()), COS_ERR_DEV_PIN_VERIFY_FAIL);
  EXPECT_EQ(m_api->verifyPin(m_handle, nullptr, 2, 1, pin.data(), pin.size()), COS_ERR_ARGUMENTBAD);
  // From here newKey is the device key, which the MAC call and the protected key change below rely
  // on.
  EXPECT_EQ(m_api->changeDevAuthKey_Plain(m_handle, nullptr, newKey.data(), newKey.size()), COS_OK);
  // Forces status 6A80 on the next command so the failing path of the same call is logged.
  m_token.failNext(0x6A80);
  EXPECT_NE(m_api->changeDevAuthKey_Plain(m_handle, nullptr, newKey.data(), newKey.size()), COS_OK);
  SimBytes mac(4);
  uint64_t macLen = 4;
  const SimBytes command = SkfHex("84 12 00 00 00 00 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
  EXPECT_EQ(m_api->doCmdMAC(m_handle, nullptr, 0x401, newKey.data(), newKey.size(), command.data(), command.size(),
                            mac.data(), &macLen),
            COS_OK);

  // The protected changes: the PINs and keys travel enciphered.
  const SimBytes newPin = {'2', '6', '8', '0', '4', '2'};
  const SimBytes adminPin = {'a', 'd', 'm', 'i', 'n', '1', '2', '3'};
  const SimBytes nextKey = SkfHex("C3D2E1F00F1E2D3C4B5A697887A6B5C4");
  // unlockPin is given adminPin and pin, then the last changePin, with a wrong old PIN, must be
  // refused.
  EXPECT_EQ(m_api->changePin(m_handle, nullptr, 1, 1, pin.data(), pin.size(), newPin.data(), newPin.size()), COS_OK);
  EXPECT_EQ(m_api->unlockPin(m_handle, nullptr, 1, adminPin.data(), adminPin.size(), pin.data(), pin.size()), COS_OK);
  EXPECT_EQ(m_api->changeDevAuthKey(m_handle, nullptr, 0x401, newKey.data(), 16, nextKey.data(), 16), COS_OK);
  EXPECT_EQ(m_api->changePin(m_handle, nullptr, 1, 1, wrongPin.data(), wrongPin.size(), newPin.data(), newPin.size()),
            COS_ERR_DEV_PIN_VERIFY_FAIL);

  // The derived PIN keys are listed too, since a leak could show the derived key rather than the
  // PIN.
  std::vector<std::vector<std::string>> secrets = {
      renderings(pin),      renderings(wrongPin), renderings(newKey),           renderings(deviceKey),
      renderings(newPin),   renderings(adminPin), renderings(nextKey),          renderings(SimSkfPinKey(pin)),
      renderings(SimSkfPinKey(adminPin))};
  // Every form of every secret is searched for in every captured line; a hit prints the offending
  // line.
  for (const std::string& line : CapturedLogLines())
    for (const auto& forms : secrets)
      for (const std::string& form : forms) EXPECT_EQ(line.find(form), std::string::npos) << line;
}

TEST_P(SkfLog, NoKeyMaterialInAnyLine) {
  ClearCapturedLog();
  // Adds a container so the key calls below have one to act on.
  SkfTokenFixture::addContainer(m_token);
  const SimBytes symmetric = SkfHex("6B1F9A0C3E7D25B8F4016CA9D37E52B0");
  const SimBytes priKey = SkfHex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
  const SimBytes enveloped = SkfHex("A7C1E93B5D2F084C6E1A9B3D5F7E2C4A8B6D0F1E3C5A7B9D2E4F6A8C0B1D3E5F");
  uint16_t handle = 0;
  EXPECT_EQ(m_api->importSymmKey(m_handle, nullptr, 1, 1, 0x401, symmetric.data(), 16, &handle), COS_OK);
  EXPECT_EQ(m_api->setSymmKey(m_handle, nullptr, 1, 1, 0x401, symmetric.data(), 16, &handle), COS_OK);
  // The same forced failure as above, here on setSymmKey's error path.
  m_token.failNext(0x6A80);
  EXPECT_NE(m_api->setSymmKey(m_handle, nullptr, 1, 1, 0x401, symmetric.data(), 16, &handle), COS_OK);
  const SimBytes e(32, 0x42), cipher(120, 0x24);
  SimBytes out(256);
  uint64_t outLen = out.size();
  (void)m_api->extECCSign(m_handle, nullptr, 256, priKey.data(), 32, e.data(), 32, out.data(), &outLen);
  outLen = out.size();
  (void)m_api->extECCDecrypt(m_handle, nullptr, 256, priKey.data(), 32, cipher.data(), cipher.size(), out.data(),
                             &outLen);
  (void)m_api->importECCKeyPair(m_handle, nullptr, 1, 1, 1, 0x401, 256, cipher.data(), cipher.size(), 256,
                                cipher.data(), 64, enveloped.data(), enveloped.size());
  (void)m_api->importRSAKeyPair(m_handle, nullptr, 1, 1, 0x401, cipher.data(), 16, 1024, enveloped.data(), 32);
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
  // genExtRSAKey fills blob, whose private parts the operation below then uses.
  ASSERT_EQ(m_api->genExtRSAKey(m_handle, nullptr, 1024, &blob), COS_OK);
  outLen = out.size();
  SimBytes in(128, 0x01);
  EXPECT_EQ(m_api->extRSAPriKeyOperation(m_handle, nullptr, &blob, in.data(), in.size(), out.data(), &outLen), COS_OK);

  // Only the first 16 bytes of the private exponent and of Prime1 are searched for.
  std::vector<std::vector<std::string>> secrets = {
      renderings(symmetric), renderings(priKey), renderings(enveloped),
      renderings(SimBytes(blob.PrivateExponent, blob.PrivateExponent + 16)),
      renderings(SimBytes(blob.Prime1, blob.Prime1 + 16))};
  for (const std::string& line : CapturedLogLines())
    for (const auto& forms : secrets)
      for (const std::string& form : forms) EXPECT_EQ(line.find(form), std::string::npos) << line;
}

// Instantiated over links and bindings like the other suites.
INSTANTIATE_TEST_SUITE_P(Links, SkfLog, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfLog, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

}  // namespace
