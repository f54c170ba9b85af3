// The smart-token engine's reply parsing: one operation, chosen by the first
// input byte, with every exchange answered from the input (each chunk is the
// token's answer, data ‖ SW1 SW2, inside the vendor link's wrapper).
#include <cstdint>
#include <cstring>

#include "BaseAPIEx_WBFKey.h"
#include "COSAPI_Records.h"
#include "FuzzSupport.h"
#include "SKFAPI_SKFUKey.h"

namespace {

std::vector<uint8_t> wrapped(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> w = {0x4B, 0x52, 0x56, 0x4E, 0xC0, static_cast<uint8_t>(payload.size() >> 8),
                            static_cast<uint8_t>(payload.size())};
  w.insert(w.end(), payload.begin(), payload.end());
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzQuietLog();
  FuzzInput in(data, size);
  const uint8_t op = in.byte();
  const uint64_t room = in.u16();
  static BaseAPIEx_WBFKey link;
  static SKFAPI_SKFUKey api(&link);
  kosim::ScriptedTransport& dev = kofuzz::device();
  dev.clear();
  for (size_t i = 0; i < 4 && !in.empty(); ++i) dev.expectAny().reply(wrapped(in.chunk()));
  void* h = dev.handle();

  static uint8_t out[8192];
  uint64_t outLen = room % (sizeof out + 1);
  uint8_t* o = (op & 0x80) ? nullptr : out;
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t pub[132] = {0x80};
  uint16_t handle = 0;
  uint32_t bits = 0, word = 0;
  uint8_t isEcc = 0;
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  blob.BitLen = 1024;
  switch (op & 0x7F) {
    case 0: api.genExtRSAKey(h, nullptr, (op & 1) ? 2048 : 1024, &blob); break;
    case 1: api.RSAExportSessionKey(h, nullptr, 1, 1, 0x401, 1024, pub, sizeof pub, o, &outLen, &handle); break;
    case 2: api.importSessionKey(h, nullptr, 1, 1, 0x401, 0, 1024, key, sizeof key, &handle); break;
    case 3: api.importSymmKey(h, nullptr, 1, 1, 0x401, key, sizeof key, &handle); break;
    case 4: api.setSymmKey(h, nullptr, 1, 1, 0x401, key, sizeof key, &handle); break;
    case 5: api.digest(h, nullptr, 1, key, sizeof key, o, &outLen); break;
    case 6: api.mac(h, nullptr, 1, 1, 1, key, sizeof key, o, &outLen); break;
    case 7: api.extRSAPriKeyOperation(h, nullptr, &blob, key, sizeof key, o, &outLen); break;
    case 8: api.RSASignData(h, nullptr, 1, 1, 0, 4, key, sizeof key, o, &outLen); break;
    case 9: api.encrypt(h, nullptr, 1, 1, 1, key, sizeof key, o, &outLen); break;
    case 10: api.decryptFinal(h, nullptr, 1, 1, 1, nullptr, 0, o, &outLen); break;
    case 11: api.macFinal(h, nullptr, 1, 1, 1, nullptr, 0, o, &outLen); break;
    case 13: api.eccExportSessionKey(h, nullptr, 1, 1, 0x401, pub, 64, 0, &bits, o, &outLen, &handle); break;
    case 14: api.eccExportSessionKeyEx(h, nullptr, 1, 1, 1, 256, pub, 64, &bits, o, &outLen); break;
    case 15: api.extECCEncrypt(h, nullptr, 256, pub, 64, key, sizeof key, &bits, o, &outLen); break;
    case 16: api.exportPublicKey(h, nullptr, 1, 1, 1, &isEcc, &bits, o, &outLen); break;
    case 17: api.eccSignData(h, nullptr, 1, 1, 1, key, sizeof key, key, sizeof key, &bits, o, &outLen); break;
    case 18: api.generateAgreementDataWithECC(h, nullptr, 1, 1, 0x401, key, sizeof key, &bits, o, &outLen, &word); break;
    case 19:
      api.generateAgreementDataAndKeyWithECC(h, nullptr, 1, 1, 0x401, 256, pub, 64, 256, pub, 64, key, sizeof key, key,
                                             sizeof key, &bits, o, &outLen, &handle);
      break;
    case 20: api.generateKeyWithECC(h, nullptr, 1, 1, 0x401, 256, pub, 64, 256, pub, 64, key, sizeof key, &handle); break;
    case 21: api.extECCDecrypt(h, nullptr, 256, key, sizeof key, pub, 100, o, &outLen); break;
    case 22: api.extECCSign(h, nullptr, 256, key, sizeof key, key, sizeof key, o, &outLen); break;
    case 23: api.genECCKeyPair(h, nullptr, 1, 1, 256, o, &outLen); break;
    default: api.sendCommand(h, nullptr, key, sizeof key, o, &outLen); break;
  }
  return 0;
}
