// E-wallet envelopes: the envelope parser on any deciphered block (the
// harness enciphers the input's blocks itself, so the length field and the
// padding inside are what varies), the framing on every set, and whole
// exchanges of the HID e-wallet link whose reports come from the input.
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "BaseAPIEx_HIDEWallet.h"
#include "CmdProtocal_HIDEWallet.h"
#include "CmdSet_UKey.h"
#include "FuzzSupport.h"
#include "ProtocalParam_HIDEWallet.h"

namespace {

const uint8_t kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
                          0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

const CmdCryptParam& walletKey() {
  static CmdCryptParam* record = [] {
    auto* r = new CmdCryptParam();
    r->setKey(kKey, sizeof kKey);
    r->setIV(kIv, sizeof kIv);
    r->m_algorithm = CmdCryptParam::ALG_AES256;
    r->m_mode = CmdCryptParam::MODE_CBC;
    r->m_channelId = 0xC1;
    return r;
  }();
  return *record;
}

/* AES-256-CBC without padding of whole 16-byte blocks (the tail is dropped). */
std::vector<uint8_t> encipher(std::vector<uint8_t> plain) {
  plain.resize(plain.size() / 16 * 16);
  std::vector<uint8_t> out(plain.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
      EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, out.data() + n, &m) != 1)
    __builtin_trap();
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();

  switch (mode & 3) {
    case 0: {  // envelope parser on an enciphered block of the input's plain bytes
      const std::vector<uint8_t> block = encipher(in.rest());
      uint64_t length = 0;
      if (CmdProtocal_HIDEWallet::decryptData(kKey, kIv, block.data(), block.size(), nullptr, &length) != 0) return 0;
      std::vector<uint8_t> payload(length);
      uint64_t n = payload.size();
      if (CmdProtocal_HIDEWallet::decryptData(kKey, kIv, block.data(), block.size(), payload.data(), &n) == 0 &&
          n > block.size())
        __builtin_trap();
      return 0;
    }
    case 1: {  // raw bytes as an envelope, and the framing on every set
      const std::vector<uint8_t> wire = in.rest();
      uint8_t out[4096];
      uint64_t n = sizeof out;
      CmdProtocal_HIDEWallet::decryptData(kKey, kIv, wire.data(), wire.size(), out, &n);
      CmdProtocal_HIDEWallet framing;
      ProtocalParam_HIDEWallet params;
      const CmdCryptParam* crypt = (mode & 4) ? &walletKey() : nullptr;
      for (size_t i = 0; i < kofuzz::replySetCount(); ++i) {
        auto set = kofuzz::makeReplySet(i);
        const uint64_t capacity = set->m_length;
        if (framing.unwrapCmd(crypt, &params, wire.data(), wire.size(), set.get()) == 0 && set->m_length > capacity)
          __builtin_trap();
      }
      return 0;
    }
    default: {  // an exchange: one command, every chunk one report read
      static BaseAPIEx_HIDEWallet link;
      kosim::ScriptedTransport& dev = kofuzz::device();
      dev.clear();
      dev.expectAny();
      int reads = 0;
      while (!in.empty() && reads < 16) {
        std::vector<uint8_t> report = in.chunk();
        // A refused channel makes the link write the command once more.
        if (report.size() > 4 && report[4] == BaseAPIEx_HIDEWallet::kChannelRefused) {
          dev.reply(report).expectAny();
        } else {
          dev.reply(report);
        }
        ++reads;
      }
      ProtocalParam_HIDEWallet params;
      params.m_extraRead = (mode >> 3) & 1;
      CmdSet_UKey request;
      request.compose(0x80, 0xFB, 0x00, 0x00, 0);
      auto reply = kofuzz::makeReplySet((mode & 0x10) ? 2 : 4);  // BINSTREAM or UKEY
      const CmdCryptParam* crypt = (mode & 4) ? &walletKey() : nullptr;
      link.sendCommand(dev.handle(), nullptr, crypt, nullptr, &params, &request, reply.get());
      return 0;
    }
  }
}
