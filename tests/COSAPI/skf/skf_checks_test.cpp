// The smart-token object's checks and encryptCmd: no device exchange, so no
// transport is needed; and the refusals a command makes before it reaches
// its link, against a link that would accept anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "COSCommon.h"
#include "CmdSet_UKeyEx.h"
#include "SKFAPI_SKFUKey.h"
#include "SKFTokenEngine.h"
#include "SimBytes.h"
#include "SimSkfCrypto.h"

namespace {

// Block and key lengths per algorithm id. Ids 1, 2 and 4 (the ones checkHashAlg accepts) have a
// block length of 32, 20 and 32 but no key length. Each family 0x100, 0x200 or 0x400 with a single
// mode bit from 0x01 to 0x10 gives 16 and 16; 0x403, 0x420 and 0x801 fall outside that and are
// refused.
TEST(SkfChecks, AlgorithmLengths) {
  // A null transport is enough, because these checks never exchange with a device.
  SKFAPI_SKFUKey api(nullptr);
  struct Case {
    uint32_t alg;
    uint32_t blockRc;
    uint64_t block;
    uint32_t keyRc;
    uint64_t key;
  };
  std::vector<Case> cases = {
      {1, COS_OK, 32, COS_ERR_ARGUMENTBAD, 0},   {4, COS_OK, 32, COS_ERR_ARGUMENTBAD, 0},
      {2, COS_OK, 20, COS_ERR_ARGUMENTBAD, 0},   {3, COS_ERR_ARGUMENTBAD, 0, COS_ERR_ARGUMENTBAD, 0},
      {0x403, COS_ERR_ARGUMENTBAD, 0, COS_ERR_ARGUMENTBAD, 0},
      {0x103, COS_ERR_ARGUMENTBAD, 0, COS_ERR_ARGUMENTBAD, 0},
      {0x420, COS_ERR_ARGUMENTBAD, 0, COS_ERR_ARGUMENTBAD, 0},
      {0x800 | 0x01, COS_ERR_ARGUMENTBAD, 0, COS_ERR_ARGUMENTBAD, 0},
  };
  // Adds 15 ids built as family | mode, each with 16-byte block and key.
  for (uint32_t family : {0x100u, 0x200u, 0x400u})
    for (uint32_t mode : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u}) cases.push_back({family | mode, COS_OK, 16, COS_OK, 16});
  for (const Case& c : cases) {
    // The 0xDEAD sentinels show that a refusal leaves the out value unwritten.
    uint64_t block = 0xDEAD, key = 0xDEAD;
    EXPECT_EQ(api.getAlgBlockLen(c.alg, &block), c.blockRc) << std::hex << c.alg;
    EXPECT_EQ(block, c.blockRc == COS_OK ? c.block : 0xDEAD) << std::hex << c.alg;
    EXPECT_EQ(api.getAlgKeyLen(c.alg, &key), c.keyRc) << std::hex << c.alg;
    EXPECT_EQ(key, c.keyRc == COS_OK ? c.key : 0xDEAD) << std::hex << c.alg;
    // A null out pointer is refused even for ids that are otherwise valid.
    EXPECT_EQ(api.getAlgBlockLen(c.alg, nullptr), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(api.getAlgKeyLen(c.alg, nullptr), COS_ERR_ARGUMENTBAD);
  }
}

TEST(SkfChecks, TypeChecks) {
  SKFAPI_SKFUKey api(nullptr);
  // Values 0 to 5 cover each accepted value and some above it. Sign types 1 and 2, PIN and padding
  // types 0 and 1, and hash ids 1, 2 and 4 are accepted.
  for (uint8_t v = 0; v < 6; ++v) {
    EXPECT_EQ(api.checkSignType(v), v == 1 || v == 2 ? COS_OK : COS_ERR_ARGUMENTBAD) << int(v);
    EXPECT_EQ(api.checkPinType(v), v <= 1 ? COS_OK : COS_ERR_ARGUMENTBAD) << int(v);
    EXPECT_EQ(api.checkPaddingType(v), v <= 1 ? COS_OK : COS_ERR_ARGUMENTBAD) << int(v);
    EXPECT_EQ(api.checkHashAlg(v), v == 1 || v == 2 || v == 4 ? COS_OK : COS_ERR_ARGUMENTBAD) << int(v);
  }
}

const SimBytes kKey = SimFromHex("0123456789ABCDEFFEDCBA9876543210").value();
const SimBytes kIv = SimFromHex("000102030405060708090A0B0C0D0E0F").value();

SimBytes pattern(size_t n) {
  SimBytes b(n);
  // The bytes are distinct (0x30, 0x31, ...), so a byte in the wrong place shows in the
  // ciphertext.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x30 + i);
  return b;
}

/* The padded block: length low byte first, data, 80, zeros to 16. */
SimBytes padded(const SimBytes& data, size_t total) {
  // total is the rounded-up size; the zero fill supplies every byte after 0x80.
  SimBytes b(total, 0);
  b[0] = static_cast<uint8_t>(data.size());
  b[1] = static_cast<uint8_t>(data.size() >> 8);
  std::copy(data.begin(), data.end(), b.begin() + 2);
  // Needs total ≥ data.size() + 3, which each case's need meets.
  b[2 + data.size()] = 0x80;
  return b;
}

// The needed size is 2 length bytes + data + the 0x80 byte, rounded up to 16. For example, 14 → 17
// → 32, 13 → 16 → 16, 0 → 3 → 16, and 30 → 33 → 48.
TEST(SkfEncryptCmd, PaddedSizesAndCiphertext) {
  SKFAPI_SKFUKey api(nullptr);
  struct Case {
    size_t dataLen;
    uint64_t need;
  } cases[] = {{14, 32}, {8, 16}, {13, 16}, {0, 16}, {30, 48}};
  for (const Case& c : cases) {
    SimBytes data = pattern(c.dataLen);
    uint64_t len = 0;
    // A null output only asks for the length and still returns COS_OK.
    ASSERT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, data.data(), data.size(), nullptr,
                             &len, false),
              COS_OK);
    EXPECT_EQ(len, c.need) << c.dataLen;
    // Five spare bytes show that len comes back as the exact padded size, not the buffer size.
    SimBytes out(len + 5, 0xEE);
    len = out.size();
    ASSERT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, data.data(), data.size(),
                             out.data(), &len, false),
              COS_OK);
    ASSERT_EQ(len, c.need);
    out.resize(len);
    // 0x401 is compared against ECB with no IV; none was passed.
    EXPECT_EQ(out, SimSm4(SimSm4Mode::Ecb, true, kKey, {}, padded(data, c.need)).value()) << c.dataLen;
  }
}

// With noPad true, the data keeps its size through SM4. CFB and OFB also take 15 and 7 bytes,
// while ECB and CBC get whole 16-byte blocks.
TEST(SkfEncryptCmd, UnpaddedModesEqualPlainSm4) {
  SKFAPI_SKFUKey api(nullptr);
  struct Case {
    uint32_t alg;
    SimSm4Mode mode;
    size_t dataLen;
  } cases[] = {{0x401, SimSm4Mode::Ecb, 16}, {0x402, SimSm4Mode::Cbc, 32}, {0x404, SimSm4Mode::Cfb, 16},
               {0x408, SimSm4Mode::Ofb, 16},  {0x404, SimSm4Mode::Cfb, 15}, {0x408, SimSm4Mode::Ofb, 7}};
  for (const Case& c : cases) {
    SimBytes data = pattern(c.dataLen);
    SimBytes out(64);
    uint64_t len = out.size();
    ASSERT_EQ(api.encryptCmd(nullptr, nullptr, c.alg, kKey.data(), 16, kIv.data(), 16, data.data(), data.size(),
                             out.data(), &len, true),
              COS_OK)
        << std::hex << c.alg;
    out.resize(len);
    EXPECT_EQ(out, SimSm4(c.mode, true, kKey, kIv, data).value()) << std::hex << c.alg << " " << c.dataLen;
  }
}

// Each case changes one thing from a valid call and names it in `what`. The codes separate
// unsupported padding (0x410, SM1), malformed input (unknown id, missing or short key or IV) and
// an unpadded ECB length that is not a block multiple.
TEST(SkfEncryptCmd, Refusals) {
  SKFAPI_SKFUKey api(nullptr);
  const SimBytes data = pattern(16);
  const SimBytes shortKey(kKey.begin(), kKey.begin() + 15);
  struct Case {
    const char* what;
    uint32_t alg;
    const uint8_t* key;
    uint64_t keyLen;
    const uint8_t* iv;
    uint64_t ivLen;
    uint64_t dataLen;
    bool noPad;
    uint32_t want;
  } cases[] = {
      {"15 bytes without padding under ECB", 0x401, kKey.data(), 16, nullptr, 0, 15, true, COS_ERR_CRYPTO_FAIL},
      {"padding with an id the cipher lacks", 0x410, kKey.data(), 16, nullptr, 0, 8, false, COS_ERR_NOT_SUPPORTED},
      {"SM1 with padding", 0x101, kKey.data(), 16, nullptr, 0, 8, false, COS_ERR_NOT_SUPPORTED},
      {"unknown id with padding", 0x403, kKey.data(), 16, nullptr, 0, 8, false, COS_ERR_ARGUMENTBAD},
      {"CBC without IV", 0x402, kKey.data(), 16, nullptr, 0, 16, true, COS_ERR_ARGUMENTBAD},
      {"key shorter than 16", 0x401, shortKey.data(), 15, nullptr, 0, 16, true, COS_ERR_ARGUMENTBAD},
      {"IV shorter than 16", 0x402, kKey.data(), 16, kIv.data(), 8, 16, true, COS_ERR_ARGUMENTBAD},
      {"null key", 0x401, nullptr, 16, nullptr, 0, 16, true, COS_ERR_ARGUMENTBAD},
  };
  for (const Case& c : cases) {
    SimBytes out(64, 0xEE);
    uint64_t len = out.size();
    EXPECT_EQ(api.encryptCmd(nullptr, nullptr, c.alg, c.key, c.keyLen, c.iv, c.ivLen, data.data(), c.dataLen,
                             out.data(), &len, c.noPad),
              c.want)
        << c.what;
  }

  // A padded size that would overflow, and a null length.
  uint64_t len = 0;
  // UINT64_MAX - 1 plus the three added padding bytes would wrap, so the length is refused rather
  // than coming back small.
  EXPECT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, data.data(), UINT64_MAX - 1,
                           nullptr, &len, false),
            COS_ERR_ARGUMENTBAD);
  // With both outputs null there is nowhere to put the length.
  EXPECT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, data.data(), 8, nullptr, nullptr,
                           false),
            COS_ERR_ARGUMENTBAD);

  // Too small an output: the needed length comes back, nothing is written.
  SimBytes out(15, 0xEE);
  len = out.size();
  // 8 bytes pad to 16. A 15-byte buffer gets COS_ERR_BUFFER_TOO_SMALL with len set to 16, and its
  // bytes stay 0xEE.
  EXPECT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, data.data(), 8, out.data(), &len,
                           false),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(out, SimBytes(15, 0xEE));
}

/* A link that answers every APDU with 9000 and no data, whatever its
 * lengths, and keeps count of what reaches it. */
class AcceptingLink : public SKFTokenEngine {
 public:
  // Counts exchangeApdu calls, so a test can show that a refusal came before the link.
  int exchanges = 0;
  // Le of the last request, to check how long an answer a command asked for.
  uint64_t lastLe = 0;

 protected:
  // Reports a transport as present, so commands go on to build and send their APDU.
  bool transportPresent() const override { return true; }
  // Requests are built in the CmdSet_UKeyEx format.
  std::unique_ptr<CmdSet_Apdu> newApduSet() const override { return std::make_unique<CmdSet_UKeyEx>(); }
  uint32_t exchangeApdu(void*, const void*, const CmdSet_Apdu& request, CmdSet_Apdu& reply) override {
    ++exchanges;
    lastLe = request.m_le;
    reply.m_status = 0x9000;
    // Empty reply data with status 9000; the code from storing it becomes the exchange's result.
    return reply.storeReplyData(nullptr, 0);
  }
  // Raw exchanges are refused; only APDU exchanges get an answer.
  uint32_t exchangeRaw(void*, const void*, const CmdSet_BinStream&, CmdSet_BinStream&) override {
    return COS_ERR_NOT_SUPPORTED;
  }
};

TEST(SkfRsaExport, AnswerBeyondOneLeIsRefusedByTheCommand) {
  // The wrapped key of RSAExportSessionKeyEx is bits / 8 bytes; 65536 is the
  // most one Le asks for. One bit length more is refused by the command
  // itself: the link never sees the request.
  AcceptingLink link;
  SimBytes pub(64, 0x33), out(16);
  uint64_t outLen = out.size();
  // 524296 / 8 = 65537, one past the largest Le. The command refuses it, the link is never called,
  // and outLen is untouched.
  EXPECT_EQ(link.RSAExportSessionKeyEx(nullptr, nullptr, 1, 1, 1, 524296, pub.data(), pub.size(), out.data(),
                                       &outLen),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(link.exchanges, 0);
  EXPECT_EQ(outLen, out.size());
  EXPECT_EQ(link.RSAExportSessionKeyEx(nullptr, nullptr, 1, 1, 1, 524295, pub.data(), pub.size(), out.data(),
                                       &outLen),
            COS_OK);
  EXPECT_EQ(link.exchanges, 1);
  // 524295 / 8 rounds down to 65536, so exactly one request went out with Le 65536.
  EXPECT_EQ(link.lastLe, 65536u);
}

}  // namespace
