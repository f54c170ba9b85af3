// The smart-token object's own checks: a missing transport or opened token
// answers before anything is sent.
#include "SkfTokenFixture.h"

namespace {

using SkfObject = SkfTokenFixture;

/* Every device operation built so far, each with good arguments. */
std::vector<uint32_t> runDeviceOperations(SKFAPI& api, void* handle) {
  // Each call gets plausible arguments, so any refusal comes from the object's own checks rather
  // than from argument validation.
  const SimBytes key(16, 0x11), pin = {'1', '2', '3', '4', '5', '6'};
  // Reused by both the MAC call and the pass-through call.
  const SimBytes command = SkfHex("84 16 00 01 00 00 08 01 02 03 04 05 06 07 08");
  uint8_t buffer[300];
  // length tells doCmdMAC how much room buffer has, and doCmdMAC may rewrite it.
  uint64_t length = sizeof buffer;
  std::vector<uint32_t> codes;
  codes.push_back(api.doCmdMAC(handle, nullptr, 0x401, key.data(), 16, command.data(), command.size(), buffer,
                               &length));
  // Authenticating with sixteen 0x11 bytes only has to get past the object's checks, since no
  // token is ever reached.
  codes.push_back(api.devAuth(handle, nullptr, 0x401, key.data(), 16));
  codes.push_back(api.changeDevAuthKey_Plain(handle, nullptr, key.data(), 16));
  // Asks for 8 random bytes into the same 300-byte buffer.
  codes.push_back(api.genRandom(handle, nullptr, buffer, 8));
  codes.push_back(api.verifyPin(handle, nullptr, 1, 1, pin.data(), pin.size()));
  // Reset because doCmdMAC may have changed it; sendCommand reads it as the room left in buffer.
  length = sizeof buffer;
  codes.push_back(api.sendCommand(handle, nullptr, command.data(), command.size(), buffer, &length));
  // The caller checks each code against one expected code.
  return codes;
}

/* Every device operation built so far, each with arguments that are bad as
 * well (null buffers and records, zero lengths, unknown types): the missing
 * transport or opened token must answer before any of them is looked at. */
std::vector<std::pair<const char*, uint32_t>> runWithBadArguments(SKFAPI& a, void* h) {
  // A typed null blob pointer, passed where the calls take a key blob.
  _COSAPI_SKF_RSAPRIVATEKEYBLOB* noBlob = nullptr;
  std::vector<std::pair<const char*, uint32_t>> r;
// Stringizes the call so each result is paired with its source text, which a failing expectation
// prints.
#define KO_SKF_CALL(expr) r.emplace_back(#expr, a.expr)
  KO_SKF_CALL(doCmdMAC(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(setLabel(h, nullptr, nullptr, 0));
  // Null output records: a passing test shows the object returns before these are used.
  KO_SKF_CALL(getDevInfo(h, nullptr, nullptr));
  KO_SKF_CALL(devAuth(h, nullptr, 0, nullptr, 0));
  KO_SKF_CALL(changeDevAuthKey(h, nullptr, 0, nullptr, 0, nullptr, 0));
  KO_SKF_CALL(changeDevAuthKey_Plain(h, nullptr, nullptr, 0));
  KO_SKF_CALL(genRandom(h, nullptr, nullptr, 0));
  // Application 9 and a null PIN of length 99 would each be refused if the arguments were
  // examined.
  KO_SKF_CALL(verifyPin(h, nullptr, 9, 0, nullptr, 99));
  KO_SKF_CALL(changePin(h, nullptr, 9, 0, nullptr, 99, nullptr, 99));
  KO_SKF_CALL(unlockPin(h, nullptr, 0, nullptr, 99, nullptr, 99));
  KO_SKF_CALL(getPinInfo(h, nullptr, 9, 0, nullptr));
  KO_SKF_CALL(clearSecureState(h, nullptr, 0));
  KO_SKF_CALL(createApplication(h, nullptr, nullptr));
  KO_SKF_CALL(enumApplication(h, nullptr, nullptr, nullptr));
  KO_SKF_CALL(deleteApplication(h, nullptr, nullptr, 0));
  KO_SKF_CALL(openApplication(h, nullptr, nullptr, 0, nullptr));
  KO_SKF_CALL(closeApplication(h, nullptr, 0));
  KO_SKF_CALL(createFile(h, nullptr, 0, nullptr));
  KO_SKF_CALL(deleteFile(h, nullptr, 0, nullptr, 0));
  KO_SKF_CALL(enumFiles(h, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(getFileInfo(h, nullptr, 0, nullptr, 0, nullptr));
  KO_SKF_CALL(readFile(h, nullptr, 0, 65000, 1000, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(writeFile(h, nullptr, 0, 65000, nullptr, 0, nullptr, 1000));
  KO_SKF_CALL(createContainer(h, nullptr, 0, nullptr, 0, nullptr));
  KO_SKF_CALL(openContainer(h, nullptr, 0, nullptr, 0, nullptr));
  KO_SKF_CALL(closeContainer(h, nullptr, 0, 0));
  KO_SKF_CALL(enumContainer(h, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(deleteContainer(h, nullptr, 0, nullptr, 0));
  KO_SKF_CALL(getContainerInfo(h, nullptr, 0, nullptr, 0, nullptr));
  KO_SKF_CALL(importCertificate(h, nullptr, 0, 0, 9, nullptr, 0));
  KO_SKF_CALL(exportCertificate(h, nullptr, 0, 0, 9, nullptr, nullptr));
  KO_SKF_CALL(importSessionKey(h, nullptr, 0, 0, 0, 9, 0, nullptr, 0, nullptr));
  KO_SKF_CALL(importSymmKey(h, nullptr, 0, 0, 0, nullptr, 0, nullptr));
  KO_SKF_CALL(setSymmKey(h, nullptr, 0, 0, 0, nullptr, 0, nullptr));
  KO_SKF_CALL(encryptInit(h, nullptr, 0, 0, 0, 0, nullptr, 99, 9, 0));
  KO_SKF_CALL(encrypt(h, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(encryptUpdate(h, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(encryptFinal(h, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(decryptInit(h, nullptr, 0, 0, 0, 0, nullptr, 99, 9, 0));
  KO_SKF_CALL(decrypt(h, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(decryptUpdate(h, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(decryptFinal(h, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(digestInit(h, nullptr, 0, 0, nullptr, 99, nullptr, 99));
  KO_SKF_CALL(digest(h, nullptr, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(digestUpdate(h, nullptr, nullptr, 99));
  KO_SKF_CALL(digestFinal(h, nullptr, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(macInit(h, nullptr, 0, 0, 0, 0, nullptr, 99, 9, 0));
  KO_SKF_CALL(mac(h, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(macUpdate(h, nullptr, 0, 0, 0, nullptr, 99));
  KO_SKF_CALL(macFinal(h, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(destroySessionKey(h, nullptr, 0, 0, 0));
  // 4096 asks for a key size along with no blob to fill.
  KO_SKF_CALL(genExtRSAKey(h, nullptr, 4096, noBlob));
  KO_SKF_CALL(genRSAKeyPair(h, nullptr, 0, 0, 4096, nullptr, nullptr));
  KO_SKF_CALL(importRSAKeyPair(h, nullptr, 0, 0, 0, nullptr, 99, 0, nullptr, 99));
  KO_SKF_CALL(RSASignData(h, nullptr, 0, 0, 9, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(RSAVerify(h, nullptr, 9, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  KO_SKF_CALL(RSAExportSessionKey(h, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr));
  KO_SKF_CALL(RSAExportSessionKeyEx(h, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(extRSAPubKeyOperation(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(extRSAPriKeyOperation(h, nullptr, noBlob, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(genECCKeyPair(h, nullptr, 0, 0, 9, nullptr, nullptr));
  KO_SKF_CALL(importECCKeyPair(h, nullptr, 0, 0, 0, 0, 9, nullptr, 99, 9, nullptr, 99, nullptr, 99));
  KO_SKF_CALL(eccSignData(h, nullptr, 0, 0, 9, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr));
  KO_SKF_CALL(eccVerify(h, nullptr, 9, nullptr, 0, nullptr, 0, nullptr, 0));
  KO_SKF_CALL(eccExportSessionKey(h, nullptr, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr));
  KO_SKF_CALL(eccExportSessionKeyEx(h, nullptr, 0, 0, 0, 9, nullptr, 0, nullptr, nullptr, nullptr));
  KO_SKF_CALL(extECCEncrypt(h, nullptr, 9, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr));
  KO_SKF_CALL(extECCDecrypt(h, nullptr, 9, nullptr, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(extECCSign(h, nullptr, 9, nullptr, 0, nullptr, 0, nullptr, nullptr));
  KO_SKF_CALL(generateAgreementDataWithECC(h, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
  KO_SKF_CALL(generateAgreementDataAndKeyWithECC(h, nullptr, 0, 0, 0, 9, nullptr, 0, 9, nullptr, 0, nullptr, 0, nullptr,
                                                 0, nullptr, nullptr, nullptr, nullptr));
  KO_SKF_CALL(generateKeyWithECC(h, nullptr, 0, 0, 0, 9, nullptr, 0, 9, nullptr, 0, nullptr, 0, nullptr));
  KO_SKF_CALL(exportPublicKey(h, nullptr, 0, 0, 9, nullptr, nullptr, nullptr, nullptr));
  // The raw pass-through is checked like the rest: no command may slip past the missing parts.
  KO_SKF_CALL(sendCommand(h, nullptr, nullptr, 0, nullptr, nullptr));
#undef KO_SKF_CALL
  // One entry per call, in order, each keeping its call text for the message.
  return r;
}

// Three incomplete objects are driven through every operation on the fixture's handle, first with
// good and then with bad arguments.
TEST_P(SkfObject, MissingPartsAnswerFirst) {
  // Each case owns its object through unique_ptr, so cases is walked by reference below.
  struct Case {
    const char* what;
    std::unique_ptr<SKFAPI> api;
    // want is the code every call on this object must return.
    uint32_t want;
  };
  // makeObject's second argument false leaves the token unopened; a missing transport answers
  // COS_ERR_BASEAPI_INVALID even when the token is missing too, so that check comes first, and
  // only with a transport does the missing token show as COS_ERR_RECVPARSER_INVALID.
  Case cases[] = {
      {"no transport", makeObject(nullptr), COS_ERR_BASEAPI_INVALID},
      {"no transport nor token", makeObject(nullptr, false), COS_ERR_BASEAPI_INVALID},
      {"no token", makeObject(transport(), false), COS_ERR_RECVPARSER_INVALID},
  };
  for (Case& c : cases) {
    // Both the well-formed and the malformed calls must return exactly the case's code; the call
    // text names any call that did not.
    for (uint32_t rc : runDeviceOperations(*c.api, m_handle)) EXPECT_EQ(rc, c.want) << c.what;
    for (const auto& [call, rc] : runWithBadArguments(*c.api, m_handle)) EXPECT_EQ(rc, c.want) << c.what << ": " << call;
  }
  // No command at all reached the simulated token across the three cases and all their calls.
  EXPECT_TRUE(m_token.history().empty());

  // The complete object on the same handle reaches the token.
  SimBytes random(8);
  // The same handle with the complete object does reach the token, so the refusals above came from
  // the incomplete objects, not from the handle.
  EXPECT_EQ(m_api->genRandom(m_handle, nullptr, random.data(), 8), COS_OK);
}

// Runs once per link and once per binding, with instances named by SkfLinkName.
INSTANTIATE_TEST_SUITE_P(Links, SkfObject, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfObject, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

}  // namespace
