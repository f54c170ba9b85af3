// The smart-token engine's reply parsing: one operation, chosen by the first
// input byte, on a binding whose every exchange is answered by the next chunk
// of the input (the token's answer, data ‖ SW1 SW2, unwrapped as every link
// unwraps it); a raw exchange gets the whole chunk. The top bit of the room
// word gives the binding the digest rules of the HID, serial and radio
// classes instead of those of the vendor-class USB classes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "COSAPI_Records.h"
#include "COSCommon.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKeyEx.h"
#include "FuzzInput.h"
#include "SKFTokenEngine.h"

namespace {

// A token engine with no transport: each request is answered by the next chunk of the fuzz input,
// and the engine's own parsing then works on that answer.
class FuzzBinding : public SKFTokenEngine {
 public:
  // Points at the current run's input for the length of one call; each exchange consumes one chunk
  // of it.
  FuzzInput* input = nullptr;
  bool bindingRules = false;

 protected:
  // Set from the room word's top bit: true gives DigestRules{false, true}, false the
  // default-constructed rules.
  DigestRules digestRules() const override { return bindingRules ? DigestRules{false, true} : DigestRules{}; }
  bool transportPresent() const override { return true; }
  std::unique_ptr<CmdSet_Apdu> newApduSet() const override {
    return std::unique_ptr<CmdSet_Apdu>(new (std::nothrow) CmdSet_UKeyEx);
  }
  // The request is sized first with a null buffer, so a request that cannot be serialized fails
  // before any input is consumed. The answer's last two bytes become the status word and the rest
  // is the data; for example {0xAA, 0x90, 0x00} gives m_status 0x9000 and one data byte. Answers
  // shorter than two bytes are rejected as invalid.
  uint32_t exchangeApdu(void*, const void*, const CmdSet_Apdu& request, CmdSet_Apdu& reply) override {
    uint64_t needed = 0;
    uint32_t rc = request.serialize(nullptr, &needed);
    if (rc != COS_OK) return rc;
    const std::vector<uint8_t> answer = input->chunk();
    if (answer.size() < 2) return COS_ERR_RECEIVE_DATA_INVALID;
    reply.m_status = static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
    return deliver(answer.data(), answer.size() - 2, reply);
  }
  // A raw exchange takes the whole chunk as data, with no status word split off.
  uint32_t exchangeRaw(void*, const void*, const CmdSet_BinStream&, CmdSet_BinStream& reply) override {
    const std::vector<uint8_t> answer = input->chunk();
    return deliver(answer.data(), answer.size(), reply);
  }

 private:
  // With a reply buffer, more than m_length bytes fails with COS_ERR_BUFFER_TOO_SMALL and leaves
  // m_length unchanged; otherwise the bytes are copied. Without a buffer, only the length is
  // recorded. Either way a success sets m_length to n.
  static uint32_t deliver(const uint8_t* data, uint64_t n, CmdSet& reply) {
    if (reply.m_inData) {
      if (n > reply.m_length) return COS_ERR_BUFFER_TOO_SMALL;
      if (n) std::memcpy(reply.m_inData, data, n);
    }
    reply.m_length = n;
    return COS_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzQuietLog();
  FuzzInput in(data, size);
  const uint8_t op = in.byte();
  const uint64_t room = in.u16();
  // Static, so it outlives each run; input and bindingRules are set afresh on every call.
  static FuzzBinding api;
  api.input = &in;
  api.bindingRules = (room & 0x8000) != 0;
  void* h = nullptr;

  static uint8_t out[8192];
  // Taken modulo 8193, so it runs from 0 to the full 8192-byte buffer; room 0x8005 (32773) gives
  // 1, with the top bit still choosing the digest rules.
  uint64_t outLen = room % (sizeof out + 1);
  // With op's bit 7 set, calls that take o get a null output buffer; the case is still chosen by
  // the low seven bits.
  uint8_t* o = (op & 0x80) ? nullptr : out;
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t pub[132] = {0x80};
  const uint8_t name[] = {'F', '1'};
  const uint8_t pin[] = {'1', '2', '3', '4', '5', '6'};
  const uint8_t mac[] = {0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  uint16_t handle = 0;
  uint32_t bits = 0, word = 0;
  uint8_t isEcc = 0;
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  blob.BitLen = 1024;
  _COSAPI_SKF_DevInfo devInfo;
  _COSAPI_SKF_PinInfo pinInfo;
  _COSAPI_SKF_AppOpenInfo appInfo;
  _COSAPI_SKF_FileInfo fileInfo;
  _COSAPI_SKF_ContainerInfo containerInfo;
  // readFile is always given the whole buffer, independent of outLen.
  uint64_t readLen = sizeof out;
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
    case 12: api.sendCommand(h, nullptr, key, sizeof key, o, &outLen); break;
    // Device, PINs and secure messaging.
    case 13: api.getDevInfo(h, nullptr, &devInfo); break;
    // Always gets the real buffer, asking for 0 to 299 bytes.
    case 14: api.genRandom(h, nullptr, out, room % 300); break;
    case 15: api.devAuth(h, nullptr, 0x401, key, sizeof key); break;
    case 16: api.doCmdMAC(h, nullptr, 0x401, key, sizeof key, mac, sizeof mac, o, &outLen); break;
    case 17: api.verifyPin(h, nullptr, 1, 1, pin, sizeof pin); break;
    case 18: api.changePin(h, nullptr, 1, 1, pin, sizeof pin, pin, sizeof pin); break;
    case 19: api.unlockPin(h, nullptr, 1, pin, sizeof pin, pin, sizeof pin); break;
    case 20: api.changeDevAuthKey(h, nullptr, 0x401, key, sizeof key, key, sizeof key); break;
    case 21: api.getPinInfo(h, nullptr, 1, 1, &pinInfo); break;
    // Applications, files, containers and certificates.
    case 22: api.enumApplication(h, nullptr, o, &outLen); break;
    case 23: api.openApplication(h, nullptr, name, sizeof name, &appInfo); break;
    case 24: api.enumFiles(h, nullptr, 1, o, &outLen); break;
    case 25: api.getFileInfo(h, nullptr, 1, name, sizeof name, &fileInfo); break;
    // Offset 0 to 0x1FFF and requested length 0 to 8192, both taken from the same room word, into
    // the 8192-byte buffer.
    case 26: api.readFile(h, nullptr, 1, room % 0x2000, room % (sizeof out + 1), name, sizeof name, out, &readLen); break;
    case 27: api.writeFile(h, nullptr, 1, room % 0x2000, name, sizeof name, out, room % (sizeof out + 1)); break;
    case 28: api.createContainer(h, nullptr, 1, name, sizeof name, &handle); break;
    case 29: api.openContainer(h, nullptr, 1, name, sizeof name, &handle); break;
    case 30: api.enumContainer(h, nullptr, 1, o, &outLen); break;
    case 31: api.getContainerInfo(h, nullptr, 1, name, sizeof name, &containerInfo); break;
    case 32: api.exportCertificate(h, nullptr, 1, 1, 1, o, &outLen); break;
    // Keys and ECC.
    case 33: api.eccExportSessionKey(h, nullptr, 1, 1, 0x401, pub, 64, 0, &bits, o, &outLen, &handle); break;
    case 34: api.eccExportSessionKeyEx(h, nullptr, 1, 1, 1, 256, pub, 64, &bits, o, &outLen); break;
    case 35: api.extECCEncrypt(h, nullptr, 256, pub, 64, key, sizeof key, &bits, o, &outLen); break;
    case 36: api.exportPublicKey(h, nullptr, 1, 1, 1, &isEcc, &bits, o, &outLen); break;
    case 37: api.eccSignData(h, nullptr, 1, 1, 1, key, sizeof key, key, sizeof key, &bits, o, &outLen); break;
    case 38: api.generateAgreementDataWithECC(h, nullptr, 1, 1, 0x401, key, sizeof key, &bits, o, &outLen, &word); break;
    case 39:
      api.generateAgreementDataAndKeyWithECC(h, nullptr, 1, 1, 0x401, 256, pub, 64, 256, pub, 64, key, sizeof key, key,
                                             sizeof key, &bits, o, &outLen, &handle);
      break;
    case 40: api.generateKeyWithECC(h, nullptr, 1, 1, 0x401, 256, pub, 64, 256, pub, 64, key, sizeof key, &handle); break;
    case 41: api.extECCDecrypt(h, nullptr, 256, key, sizeof key, pub, 100, o, &outLen); break;
    case 42: api.extECCSign(h, nullptr, 256, key, sizeof key, key, sizeof key, o, &outLen); break;
    case 43: api.genECCKeyPair(h, nullptr, 1, 1, 256, o, &outLen); break;
    // Session keys, digests and RSA with the caller's keys.
    case 44: api.digestFinal(h, nullptr, 1, nullptr, room % 64, o, &outLen); break;
    case 45: api.importSessionKey(h, nullptr, 1, 1, 0x401, 1, 256, pub, sizeof pub, &handle); break;
    case 46: api.genRSAKeyPair(h, nullptr, 1, 1, 1024, o, &outLen); break;
    case 47: api.RSAExportSessionKeyEx(h, nullptr, 1, 1, 1, 1024, pub, sizeof pub, o, &outLen); break;
    case 48: api.extRSAPubKeyOperation(h, nullptr, 1024, pub, sizeof pub, key, sizeof key, o, &outLen); break;
    case 49: api.decryptUpdate(h, nullptr, 1, 1, 1, key, sizeof key, o, &outLen); break;
    case 50: api.eccVerify(h, nullptr, 256, pub, 64, key, sizeof key, pub, 64); break;
    case 51:
      api.importECCKeyPair(h, nullptr, 1, 1, 1, 0x401, 256, pub, sizeof pub, 256, pub, 64, key, sizeof key);
      break;
    case 52: api.digestInit(h, nullptr, 1, 256, pub, 64, key, sizeof key); break;
    // op values 53 to 127 (after masking) send an empty command.
    default: api.sendCommand(h, nullptr, key, 0, o, &outLen); break;
  }
  // The pointer is cleared because the static binding outlives in, which is destroyed on return.
  api.input = nullptr;
  return 0;
}
