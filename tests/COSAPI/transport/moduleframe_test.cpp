#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "CmdCryptParam.h"
#include "CmdProtocal.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "CmdSet_Simplest.h"
#include "COSCommon.h"
#include "ModuleFrame.h"
#include "TestWireData.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bit-by-bit CRC-16/KERMIT, independent of the table the framing uses.
uint16_t kermit(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return crc;
}

// SM4-CBC with PKCS#7 straight from OpenSSL.
Bytes sm4(const uint8_t* key, const uint8_t* iv, const Bytes& in, bool enc) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int a = 0, b = 0;
  EXPECT_EQ(EVP_CipherInit_ex(c, EVP_sm4_cbc(), nullptr, key, iv, enc ? 1 : 0), 1);
  EXPECT_EQ(EVP_CipherUpdate(c, out.data(), &a, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(c, out.data() + a, &b), 1);
  EVP_CIPHER_CTX_free(c);
  out.resize(a + b);
  return out;
}

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

struct Keyed {
  CmdCryptParam rec;
  Keyed() {
    EXPECT_EQ(rec.setKey(kKey, 16), 0u);
    EXPECT_EQ(rec.setIV(kIv, 16), 0u);
  }
};

Bytes wrap(const CmdCryptParam* crypt, const CmdSet& set, uint32_t* rc = nullptr) {
  uint64_t len = 0;
  uint32_t r = ModuleFrame::wrap(crypt, &set, nullptr, &len);
  if (rc) *rc = r;
  if (r != 0) return {};
  Bytes out(len);
  r = ModuleFrame::wrap(crypt, &set, out.data(), &len);
  if (rc) *rc = r;
  out.resize(len);
  return out;
}

// A plain reply frame around a body, with a correct CRC.
Bytes frameOf(const Bytes& body, uint8_t flag = 0) {
  Bytes f = body;
  f.insert(f.begin(), {0xEF, 0x01, 0xFF, 0xFF, 0x00, flag, static_cast<uint8_t>(body.size() >> 8),
                       static_cast<uint8_t>(body.size() & 0xFF)});
  uint16_t crc = kermit(body.data(), body.size());
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  return f;
}

TEST(ModuleFrame, CrcCheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(CmdProtocal::crc16_calc(reinterpret_cast<const uint8_t*>(check), 9), 0x2189);
  EXPECT_EQ(CmdProtocal::crc16_calc(nullptr, 0), 0);
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
  EXPECT_EQ(CmdProtocal::crc16_calc(all.data(), all.size()), kermit(all.data(), all.size()));
}

// The CRC takes several bytes a step: every length around the step size,
// every start alignment and frame-sized buffers agree with the bitwise form.
TEST(ModuleFrame, CrcMatchesTheBitwiseFormOnRandomBuffers) {
  std::mt19937 rng(20261213);
  Bytes buffer(16384 + 64);
  for (auto& b : buffer) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length <= 40; ++length)
      ASSERT_EQ(CmdProtocal::crc16_calc(buffer.data() + offset, length), kermit(buffer.data() + offset, length))
          << "offset " << offset << " length " << length;
  }
  for (size_t length : {255u, 1024u, 1031u, 16384u, 16384u + 63u}) {
    size_t offset = rng() % 8;
    length = std::min(length, buffer.size() - offset);
    EXPECT_EQ(CmdProtocal::crc16_calc(buffer.data() + offset, length), kermit(buffer.data() + offset, length))
        << "length " << length;
  }
  // A run of 0xFF, where every slice is reached with its largest index.
  Bytes ones(4099, 0xFF);
  EXPECT_EQ(CmdProtocal::crc16_calc(ones.data(), ones.size()), kermit(ones.data(), ones.size()));
}

TEST(ModuleFrame, PlainFramesAreExact) {
  CmdSet_SModule a;
  a.compose(0x01, nullptr, 0);
  EXPECT_EQ(wrap(nullptr, a), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01, 0x11, 0x89}));
  a.compose(0xA1, nullptr, 0);
  EXPECT_EQ(wrap(nullptr, a), wireData("module/a1_frame"));
  const uint8_t data[2] = {0x12, 0x34};
  a.compose(0x00, data, 2);
  EXPECT_EQ(wrap(nullptr, a), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x00, 0x12, 0x34, 0xD1, 0x86}));
}

TEST(ModuleFrame, EncipheredBodyIsSm4CbcUnderTheRecord) {
  Keyed k;
  CmdSet_SModule a;
  a.compose(0x01, nullptr, 0);
  Bytes f = wrap(&k.rec, a);
  ASSERT_EQ(f.size(), 8u + 16 + 2);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x10}));
  Bytes body(f.begin() + 8, f.begin() + 24);
  EXPECT_EQ(body, sm4(kKey, kIv, Bytes{0x01}, true));
  uint16_t crc = kermit(body.data(), body.size());
  EXPECT_EQ(f[24], crc >> 8);
  EXPECT_EQ(f[25], crc & 0xFF);

  // 16 plain bytes take a whole block of padding; every frame starts from the same IV.
  Bytes data(15, 0x5C);
  a.compose(0x40, data.data(), data.size());
  Bytes g = wrap(&k.rec, a);
  EXPECT_EQ(g[6], 0x00);
  EXPECT_EQ(g[7], 0x20);
  EXPECT_EQ(wrap(&k.rec, a), g);
}

TEST(ModuleFrame, OutputRules) {
  CmdSet_SModule a;
  a.compose(0x01, nullptr, 0);
  uint64_t len = 0;
  ASSERT_EQ(ModuleFrame::wrap(nullptr, &a, nullptr, &len), 0u);
  EXPECT_EQ(len, 11u);
  uint8_t out[11];
  len = 10;
  EXPECT_EQ(ModuleFrame::wrap(nullptr, &a, out, &len), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(ModuleFrame::wrap(nullptr, &a, out, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(ModuleFrame::wrap(nullptr, nullptr, out, &len), COS_ERR_ARGUMENTBAD);

  // Data length without data (set directly: compose would refuse it).
  a.m_dataLen = 4;
  len = sizeof(out);
  EXPECT_EQ(ModuleFrame::wrap(nullptr, &a, out, &len), COS_ERR_ARGUMENTBAD);

  // Bodies that N cannot express are refused, not cut.
  Bytes big(65535, 1);
  a.compose(0x01, big.data(), 65534);  // body 65535 bytes: the largest plain body
  ASSERT_EQ(ModuleFrame::wrap(nullptr, &a, nullptr, &len), 0u);
  EXPECT_EQ(len, 65545u);
  a.compose(0x01, big.data(), 65535);
  EXPECT_EQ(ModuleFrame::wrap(nullptr, &a, nullptr, &len), COS_ERR_ARGUMENTBAD);
  Keyed k;
  a.compose(0x01, big.data(), 65519);  // pads to 65536
  EXPECT_EQ(ModuleFrame::wrap(&k.rec, &a, nullptr, &len), COS_ERR_ARGUMENTBAD);
  a.compose(0x01, big.data(), 65518);  // pads to 65520
  ASSERT_EQ(ModuleFrame::wrap(&k.rec, &a, nullptr, &len), 0u);
  EXPECT_EQ(len, 65530u);

  // A record whose key is shorter than the 16 bytes SM4 takes.
  CmdCryptParam shortKey;
  shortKey.setKey(kKey, 8);
  shortKey.setIV(kIv, 16);
  a.compose(0x01, nullptr, 0);
  EXPECT_EQ(ModuleFrame::wrap(&shortKey, &a, nullptr, &len), COS_ERR_ARGUMENTBAD);
}

TEST(ModuleFrame, RepliesRoundTripPlainAndEnciphered) {
  Keyed k;
  for (uint64_t n : {0u, 1u, 14u, 15u, 16u, 1000u, 65518u}) {
    Bytes data(n);
    for (uint64_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 31);
    const CmdCryptParam* const records[] = {nullptr, &k.rec};
    for (const CmdCryptParam* crypt : records) {
      CmdSet_SModule req;
      req.compose(0xE4, n ? data.data() : nullptr, n);
      Bytes f = wrap(crypt, req);
      CmdSet_SModule reply;
      ASSERT_EQ(reply.resetInData(), 0u);
      ASSERT_EQ(ModuleFrame::unwrap(crypt, f.data(), f.size(), &reply), 0u) << n;
      EXPECT_EQ(reply.m_returnByte, 0xE4);
      ASSERT_EQ(reply.m_length, n);
      EXPECT_EQ(0, n ? std::memcmp(reply.m_inData, data.data(), n) : 0);
    }
  }
  // A plain reply is accepted while a key is in force.
  CmdSet_SModule reply;
  reply.resetInData();
  Bytes plain = frameOf({0x00, 0x42});
  ASSERT_EQ(ModuleFrame::unwrap(&k.rec, plain.data(), plain.size(), &reply), 0u);
  EXPECT_EQ(reply.m_returnByte, 0x00);
  EXPECT_EQ(reply.m_length, 1u);
  EXPECT_EQ(reply.m_inData[0], 0x42);
}

// The CRC is the last two bytes received: a reply longer than its frame fails
// the check. Links whose reads run past the frame take it after the body.
TEST(ModuleFrame, CrcIsReadFromTheEndOfTheReply) {
  const Bytes frame = frameOf({0xF1, 0x42});
  Bytes padded = frame;
  padded.resize(padded.size() + 5, 0xEE);
  Bytes crcMoved = frame;  // two stray bytes between the body and its CRC
  crcMoved.insert(crcMoved.end() - 2, {0x00, 0x00});
  const struct {
    const char* what;
    Bytes reply;
    ModuleFrame::CrcAt at;
    uint32_t rc;
  } cases[] = {
      {"exact frame, end", frame, ModuleFrame::CrcAt::End, 0},
      {"exact frame, after the body", frame, ModuleFrame::CrcAt::AfterBody, 0},
      {"bytes after the frame, end", padded, ModuleFrame::CrcAt::End, COS_ERR_RECEIVE_DATA_INVALID},
      {"bytes after the frame, after the body", padded, ModuleFrame::CrcAt::AfterBody, 0},
      {"CRC at the end of a longer reply", crcMoved, ModuleFrame::CrcAt::End, 0},
      {"CRC at the end of a longer reply, after the body", crcMoved, ModuleFrame::CrcAt::AfterBody, COS_ERR_RECEIVE_DATA_INVALID},
  };
  for (const auto& c : cases) {
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), 0u);
    EXPECT_EQ(ModuleFrame::parse(nullptr, c.reply.data(), c.reply.size(), &reply, c.at), c.rc) << c.what;
    if (c.rc != 0) continue;
    EXPECT_EQ(reply.m_returnByte, 0xF1) << c.what;
    ASSERT_EQ(reply.m_length, 1u) << c.what;
    EXPECT_EQ(reply.m_inData[0], 0x42) << c.what;
  }
  // unwrap, as the links other than those call it, and the caller-built form.
  CmdSet_SModule reply;
  reply.resetInData();
  EXPECT_EQ(ModuleFrame::unwrap(nullptr, padded.data(), padded.size(), &reply), COS_ERR_RECEIVE_DATA_INVALID);
  CmdSet_SModuleBin bin;
  bin.resetInData();
  EXPECT_EQ(ModuleFrame::unwrap(nullptr, padded.data(), padded.size(), &bin), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(ModuleFrame::unwrap(nullptr, frame.data(), frame.size(), &bin), 0u);
}

// Every malformed reply is refused with its code, and none is read past its
// end: each case is copied into a buffer of exactly its size so that the
// address sanitizer sees any overread.
TEST(ModuleFrame, MalformedRepliesAreRefused) {
  Keyed k;
  Bytes good = frameOf({0x00, 0x11, 0x22});
  Bytes badCrc = good;
  badCrc.back() ^= 0x01;
  Bytes overrun = good;
  overrun[7] = 0x04;  // announces one byte more than there is
  Bytes hugeN = good;
  hugeN[6] = 0xFF;
  hugeN[7] = 0xFF;
  Bytes emptyBody = frameOf({});
  emptyBody.push_back(0);  // 11 bytes, N = 0
  Bytes flagged = frameOf({0x00, 0x11, 0x22}, 0x01);
  Bytes notBlocks = frameOf(Bytes(17, 0x33), 0x01);
  // Enciphered body whose padding is wrong: a block of zeros enciphered
  // without padding deciphers to a last byte of 0x00.
  Bytes wrongPad;
  {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(c, EVP_sm4_cbc(), nullptr, kKey, kIv, 1);
    EVP_CIPHER_CTX_set_padding(c, 0);
    Bytes zeros(16, 0x00), out(32);
    int a = 0, b = 0;
    EVP_CipherUpdate(c, out.data(), &a, zeros.data(), 16);
    EVP_CipherFinal_ex(c, out.data() + a, &b);
    EVP_CIPHER_CTX_free(c);
    out.resize(a + b);
    wrongPad = frameOf(out, 0x01);
  }
  // A body that deciphers to nothing: exactly one block of padding.
  Bytes decipheredEmpty = frameOf(sm4(kKey, kIv, Bytes(), true), 0x01);

  struct Case {
    const char* what;
    Bytes frame;
    const CmdCryptParam* crypt;
    uint32_t rc;
  };
  const Case cases[] = {
      {"empty", {}, nullptr, COS_ERR_RECEIVE_DATA_INVALID},
      {"ten bytes", Bytes(good.begin(), good.begin() + 10), nullptr, COS_ERR_RECEIVE_DATA_INVALID},
      {"bad crc", badCrc, nullptr, COS_ERR_RECEIVE_DATA_INVALID},
      {"length overrun", overrun, nullptr, COS_ERR_RECEIVE_DATA_INVALID},
      {"length 65535", hugeN, nullptr, COS_ERR_RECEIVE_DATA_INVALID},
      {"empty body", emptyBody, nullptr, COS_ERR_RECEIVE_DATA_INVALID},
      {"flag without key", flagged, nullptr, COS_ERR_ARGUMENTBAD},
      {"not whole blocks", notBlocks, &k.rec, COS_ERR_CRYPTO_FAIL},
      {"wrong padding", wrongPad, &k.rec, COS_ERR_CRYPTO_FAIL},
      {"deciphers to nothing", decipheredEmpty, &k.rec, COS_ERR_RECEIVE_DATA_INVALID},
  };
  for (const Case& c : cases) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.frame.size() ? c.frame.size() : 1]);
    if (!c.frame.empty()) std::memcpy(exact.get(), c.frame.data(), c.frame.size());
    CmdSet_SModule reply;
    reply.resetInData();
    reply.m_returnByte = 0x99;
    EXPECT_EQ(ModuleFrame::unwrap(c.crypt, exact.get(), c.frame.size(), &reply), c.rc) << c.what;
    EXPECT_EQ(reply.m_length, 102400u) << c.what;
    EXPECT_EQ(reply.m_returnByte, 0x99) << c.what;
  }

  CmdSet_SModule reply;
  reply.resetInData();
  EXPECT_EQ(ModuleFrame::unwrap(nullptr, nullptr, 11, &reply), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(ModuleFrame::unwrap(nullptr, good.data(), good.size(), nullptr), COS_ERR_ARGUMENTBAD);
  // Sync bytes and byte 4 are not examined.
  Bytes odd = good;
  odd[0] = 0x00;
  odd[4] = 0x7F;
  EXPECT_EQ(ModuleFrame::unwrap(nullptr, odd.data(), odd.size(), &reply), 0u);
  // Reply data beyond the set's capacity.
  reply.resetInData();
  reply.m_length = 1;
  EXPECT_EQ(ModuleFrame::unwrap(nullptr, good.data(), good.size(), &reply), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.m_length, 1u);
}

TEST(ModuleFrame, CallerBuiltFrames) {
  // Header as the caller wrote it (N not filled in), CRC over bytes 8.. appended.
  Bytes mine = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01};
  CmdSet_SModuleBin req;
  ASSERT_EQ(req.compose(mine.data(), mine.size()), 0u);
  Bytes f = wrap(nullptr, req);
  Bytes expected = mine;
  expected.push_back(0x11);
  expected.push_back(0x89);
  EXPECT_EQ(f, expected);
  Keyed k;
  EXPECT_EQ(wrap(&k.rec, req), expected);  // never enciphered

  uint32_t rc = 0;
  req.compose(mine.data(), 8);
  wrap(nullptr, req, &rc);
  EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);

  // Reply: the frame less its CRC, undeciphered.
  Bytes reply = frameOf({0x00, 0xAB}, 0x01);
  CmdSet_SModuleBin r;
  r.resetInData();
  ASSERT_EQ(ModuleFrame::unwrap(nullptr, reply.data(), reply.size(), &r), 0u);
  ASSERT_EQ(r.m_length, 10u);
  EXPECT_EQ(0, std::memcmp(r.m_inData, reply.data(), 10));

  Bytes tooShort = Bytes(reply.begin(), reply.begin() + 10);
  r.resetInData();
  EXPECT_EQ(ModuleFrame::unwrap(nullptr, tooShort.data(), tooShort.size(), &r), COS_ERR_ARGUMENTBAD);
  Bytes bad = reply;
  bad[9] ^= 0xFF;
  EXPECT_EQ(ModuleFrame::unwrap(nullptr, bad.data(), bad.size(), &r), COS_ERR_RECEIVE_DATA_INVALID);
  Bytes overrun = reply;
  overrun[7] = 0x03;
  EXPECT_EQ(ModuleFrame::unwrap(nullptr, overrun.data(), overrun.size(), &r), COS_ERR_RECEIVE_DATA_INVALID);
}

// Mutated and cut frames, plain and enciphered, each in a heap buffer of its
// exact size: unwrap answers one of its codes and never reads past the data
// (the address sanitizer watches). Fixed seed, bounded count.
TEST(ModuleFrame, MutatedRepliesNeverOverread) {
  Keyed k;
  std::mt19937 rng(0x5EED);
  const CmdCryptParam* const records[] = {nullptr, &k.rec};
  const uint32_t allowed[] = {0, COS_ERR_ARGUMENTBAD, COS_ERR_BUFFER_TOO_SMALL, COS_ERR_RECEIVE_DATA_INVALID, COS_ERR_CRYPTO_FAIL};
  for (int round = 0; round < 2000; ++round) {
    const CmdCryptParam* crypt = records[round & 1];
    Bytes data(rng() % 64);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    CmdSet_SModule req;
    req.compose(static_cast<uint8_t>(rng()), data.empty() ? nullptr : data.data(), data.size());
    Bytes f = wrap(crypt, req);
    ASSERT_FALSE(f.empty());
    switch (rng() % 4) {
      case 0: f.resize(rng() % (f.size() + 1)); break;                              // cut
      case 1: f[rng() % f.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;  // flip
      case 2:
        f[6] = static_cast<uint8_t>(rng());
        f[7] = static_cast<uint8_t>(rng());
        break;                       // lie about N
      default: f[5] ^= 0x01; break;  // flip the cipher flag
    }
    std::unique_ptr<uint8_t[]> exact(new uint8_t[f.empty() ? 1 : f.size()]);
    if (!f.empty()) std::memcpy(exact.get(), f.data(), f.size());
    CmdSet_SModule reply;
    reply.resetInData();
    uint32_t rc = ModuleFrame::unwrap(crypt, exact.get(), f.size(), &reply);
    EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), rc), std::end(allowed)) << std::hex << rc;
    if (rc == 0) {
      EXPECT_LT(reply.m_length, f.size());
    }
    CmdSet_SModuleBin bin;
    bin.resetInData();
    rc = ModuleFrame::unwrap(crypt, exact.get(), f.size(), &bin);
    EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), rc), std::end(allowed)) << std::hex << rc;
    if (rc == 0) {
      EXPECT_LE(bin.m_length, f.size() - 2);
    }
  }
}

// A link framing that carries the module frame and raw bytes, to show the
// dispatch by name that every framing follows.
class TestFraming : public CmdProtocal {
 public:
  uint32_t wrapCmd(const CmdCryptParam* crypt, const ProtocalParam*, const CmdSet* request, uint8_t* out,
                   uint64_t* outLength) override {
    static const char* const names[] = {CmdSet_SModule::NAME, CmdSet_BinStream::NAME, CmdSet_SModuleBin::NAME};
    if (request == nullptr) return COS_ERR_ARGUMENTBAD;
    switch (findCmdSet(request, names, 3)) {
      case 0:
      case 2: return ModuleFrame::wrap(crypt, request, out, outLength);
      case 1: {
        auto* s = dynamic_cast<const CmdSet_BinStream*>(request);
        if (s == nullptr) return COS_ERR_ARGUMENTBAD;
        return deliverFrame(s->m_data, s->m_dataLen, out, outLength);
      }
      default: return COS_ERR_CMDSET_NOT_SUPPORT;
    }
  }
  uint32_t unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam*, const uint8_t* in, uint64_t inLength,
                     CmdSet* reply) override {
    return ModuleFrame::unwrap(crypt, in, inLength, reply);
  }
};

TEST(ModuleFrame, DispatchByName) {
  TestFraming framing;
  EXPECT_STREQ(framing.getName(), "");
  uint64_t len = 0;
  EXPECT_EQ(framing.getSyncByteLen(&len), 0x8000000Cu);
  EXPECT_EQ(framing.checkSyncBytes(nullptr, 0), 0x8000000Cu);
  EXPECT_EQ(framing.checkSyncByte(0xEF, 0), 0x8000000Cu);

  CmdSet_Simplest other;
  other.compose(0x01);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &other, nullptr, &len), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, nullptr, nullptr, &len), COS_ERR_ARGUMENTBAD);
  Bytes f = frameOf({0x00});
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, f.data(), f.size(), &other), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, f.data(), f.size(), nullptr), COS_ERR_ARGUMENTBAD);

  // A base set carrying a module-frame name is not a module-frame set.
  class Impostor : public CmdSet {
   public:
    Impostor() : CmdSet("CMDSET_SMODULE") {}
  } impostor;
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &impostor, nullptr, &len), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, f.data(), f.size(), &impostor), COS_ERR_ARGUMENTBAD);

  CmdSet_SModule s;
  s.compose(0xA1, nullptr, 0);
  ASSERT_EQ(framing.wrapCmd(nullptr, nullptr, &s, nullptr, &len), 0u);
  EXPECT_EQ(len, 11u);
}

}  // namespace
