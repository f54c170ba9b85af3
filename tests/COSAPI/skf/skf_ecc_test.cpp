// SM2 key pairs, signatures, public keys, session-key export, SM2 with the
// caller's keys and key agreement over libusb to the simulated token: the
// byte layouts from its history, the cryptography checked with the test's own
// OpenSSL code, and every reply cut short of its own fields.
#include <functional>

#include "SimSkfCrypto.h"
#include "SkfSm2Reference.h"
#include "SkfTokenFixture.h"

namespace {

// This algorithm value appears as 00 00 04 01 in the command data checked below.
constexpr uint32_t kSm4Ecb = 0x401;

// Each byte is seed + 7·i mod 256: seed 0x10 gives 10 17 1E 25 and so on. Neighbouring bytes
// differ, so a slice taken from the wrong offset shows.
SimBytes pattern(size_t n, uint8_t seed) {
  SimBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// C1 is 64 bytes, C3 is 32 and C2 is 16.
const SimBytes kC1 = pattern(64, 0x10);
const SimBytes kC3 = pattern(32, 0x50);
const SimBytes kC2 = pattern(16, 0x90);
/* The ciphertext reply of the examples, without and with handle 7. */
const SimBytes kCipherReply = SkfCat({SkfBe32(256), kC1, kC3, SkfBe32(16), kC2});
// The handle is appended as the two bytes 00 07.
const SimBytes kCipherReplyHandle = SkfCat({kCipherReply, {0x00, 0x07}});
// This is what the library returns for either reply: the bit length and C2 length are dropped,
// leaving 64 + 32 + 16 = 112 bytes.
const SimBytes kC1C3C2 = SkfCat({kC1, kC3, kC2});

class SkfEccBase : public SkfTokenFixture {
 protected:
  void SetUp() override {
    SkfTokenFixture::SetUp();
    // Each test starts with a container on the token, which container 1 in the calls below refers
    // to.
    addContainer(m_token);
  }
  /* A new pair in container 1 of `api`; its X ‖ Y. */
  static SimBytes containerKey(SKFAPI& api, void* handle) {
    SimBytes pub(64);
    uint64_t len = pub.size();
    EXPECT_EQ(api.genECCKeyPair(handle, nullptr, 1, 1, 256, pub.data(), &len), COS_OK);
    EXPECT_EQ(len, 64u);
    return pub;
  }
};

/* ---- Byte layouts --------------------------------------------------------------- */

using SkfEccLayouts = SkfEccBase;

TEST_P(SkfEccLayouts, GenKeyPairTakesExactlyAPoint) {
  const SimBytes pub = containerKey(*m_api, m_handle);
  // The data is 00 01, 00 01 and the bit length 256 as 00 00 01 00.
  EXPECT_EQ(SimToHex(lastApdu()), "80 70 00 00 00 00 08 00 01 00 01 00 00 01 00 00 00");
  EXPECT_EQ(SimToHex(SkfSlice(m_token.history().back().response, 0, 64)), SimToHex(pub));

  // A 65-byte reply is refused even though the 128-byte buffer could hold it; the length and
  // buffer stay untouched.
  m_token.extendNext(1);
  SimBytes out(128, 0xEE);
  uint64_t len = out.size();
  EXPECT_EQ(m_api->genECCKeyPair(m_handle, nullptr, 1, 1, 256, out.data(), &len), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(len, 128u);
  EXPECT_EQ(out, SimBytes(128, 0xEE));
}

// The sign type goes in P1. Type 2 sends 0x24 = 36 bytes: four bytes of numbers and the 32-byte
// digest. Type 1 sends 0x38 = 56 bytes: the same four, the id length 00 00 00 10, the 16-byte id
// and the digest. Type 3 is refused unsent.
TEST_P(SkfEccLayouts, SignDataCommandBySignType) {
  containerKey(*m_api, m_handle);
  const SimBytes id = pattern(16, 0x31);
  const SimBytes e = pattern(32, 0x44);
  struct Case {
    uint8_t signType;
    uint32_t rc;
    std::string apdu; /* empty: nothing sent */
  } cases[] = {
      {2, COS_OK, "80 74 02 00 00 00 24 00 01 00 01 " + SimToHex(e) + " 00 00"},
      {1, COS_OK, "80 74 01 00 00 00 38 00 01 00 01 00 00 00 10 " + SimToHex(id) + " " + SimToHex(e) + " 00 00"},
      {3, COS_ERR_ARGUMENTBAD, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signType);
    m_token.clearHistory();
    uint32_t bits = 0;
    SimBytes sig(64);
    uint64_t len = sig.size();
    EXPECT_EQ(m_api->eccSignData(m_handle, nullptr, 1, 1, c.signType, id.data(), id.size(), e.data(), e.size(),
                                 &bits, sig.data(), &len),
              c.rc);
    if (c.apdu.empty()) {
      EXPECT_TRUE(m_token.history().empty());
      continue;
    }
    EXPECT_EQ(SimToHex(lastApdu()), c.apdu);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(len, 64u);
  }
}

TEST_P(SkfEccLayouts, ImportKeyPairPutsTheLengthBeforeC2) {
  // The token answers this instruction with no data, so only the command layout is under test.
  answerWith(0x72, {});
  const SimBytes wrap = pattern(112, 0x01), pub = pattern(64, 0x02), enc = pattern(64, 0x03);
  ASSERT_EQ(m_api->importECCKeyPair(m_handle, nullptr, 1, 1, 1, kSm4Ecb, 256, wrap.data(), wrap.size(), 256,
                                    pub.data(), pub.size(), enc.data(), enc.size()),
            COS_OK);
  // The length 0x010C = 268 is 16 + 96 + 4 + 16 + 4 + 64 + 4 + 64. That is the numbers 1, 1, 1,
  // 0x401 and 256, C1‖C3, C2's length and C2, then the bit length, the 64-byte public key, its
  // length and the 64 enveloped bytes.
  EXPECT_EQ(SimToHex(SkfSlice(lastApdu(), 0, 7)), "80 72 00 00 00 01 0C");
  EXPECT_EQ(lastCommandData(false), SkfCat({SkfHex("00 01 00 01 00 00 00 01 00 00 04 01 00 00 01 00"), SkfSlice(wrap, 0, 96),
                                     SkfBe32(16), SkfSlice(wrap, 96, 16), SkfBe32(256), pub, SkfBe32(64), enc}));

  // Exactly C1 and C3 (n / 4 + 32 = 96 bytes): L = 0 and no C2 bytes.
  ASSERT_EQ(m_api->importECCKeyPair(m_handle, nullptr, 1, 1, 1, kSm4Ecb, 256, wrap.data(), 96, 256, pub.data(),
                                    pub.size(), enc.data(), enc.size()),
            COS_OK);
  EXPECT_EQ(lastCommandData(false), SkfCat({SkfHex("00 01 00 01 00 00 00 01 00 00 04 01 00 00 01 00"), SkfSlice(wrap, 0, 96),
                                     SkfBe32(0), SkfBe32(256), pub, SkfBe32(64), enc}));

  // Too short for C1 and C3: refused before anything is built.
  m_token.clearHistory();
  // Below 96 bytes there is no whole C1‖C3 to split off, so nothing is sent.
  EXPECT_EQ(m_api->importECCKeyPair(m_handle, nullptr, 1, 1, 1, kSm4Ecb, 256, wrap.data(), 95, 256, pub.data(),
                                    pub.size(), enc.data(), enc.size()),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
}

TEST_P(SkfEccLayouts, ExtDecryptPutsTheLengthBeforeC2) {
  // The reply is a 4-byte length of 1 followed by one byte; the call returns only that byte.
  answerWith(0x7C, SkfHex("00 00 00 01 AA"));
  const SimBytes pri = pattern(32, 0x21), cipher = pattern(100, 0x22);
  SimBytes plain(8);
  uint64_t len = plain.size();
  ASSERT_EQ(m_api->extECCDecrypt(m_handle, nullptr, 256, pri.data(), pri.size(), cipher.data(), cipher.size(),
                                 plain.data(), &len),
            COS_OK);
  // The 100-byte ciphertext splits into 96 bytes of C1‖C3 and 4 bytes of C2, with the length 4
  // inserted between them.
  EXPECT_EQ(lastCommandData(true), SkfCat({SkfBe32(256), pri, SkfSlice(cipher, 0, 96), SkfBe32(4), SkfSlice(cipher, 96, 4)}));
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(plain[0], 0xAA);

  // Exactly C1 and C3 (n / 4 + 32 = 96 bytes): a C2 length of 0 and no C2 bytes.
  len = plain.size();
  ASSERT_EQ(m_api->extECCDecrypt(m_handle, nullptr, 256, pri.data(), pri.size(), cipher.data(), 96, plain.data(),
                                 &len),
            COS_OK);
  EXPECT_EQ(lastCommandData(true), SkfCat({SkfBe32(256), pri, SkfSlice(cipher, 0, 96), SkfBe32(0)}));

  m_token.clearHistory();
  EXPECT_EQ(m_api->extECCDecrypt(m_handle, nullptr, 256, pri.data(), pri.size(), cipher.data(), 95, plain.data(),
                                 &len),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
}

TEST_P(SkfEccLayouts, CipherReplySizeQueryAndShortBuffer) {
  // The reply is 120 bytes of ciphertext fields plus the two handle bytes 00 07.
  answerWith(0x78, kCipherReplyHandle);
  const SimBytes pub = pattern(64, 0x05);
  uint32_t bits = 0;
  uint64_t len = 0;
  uint16_t handle = 0;
  // A null output asks only for the size: 112, the concatenated C1‖C3‖C2. The bit length and
  // handle come back as well.
  ASSERT_EQ(m_api->eccExportSessionKey(m_handle, nullptr, 1, 1, kSm4Ecb, pub.data(), pub.size(), 0x11223344, &bits,
                                       nullptr, &len, &handle),
            COS_OK);
  // The last four data bytes are the 0x11223344 argument, big-endian.
  EXPECT_EQ(lastCommandData(true), SkfCat({SkfHex("00 01 00 01 00 00 04 01"), pub, SkfHex("11 22 33 44")}));
  EXPECT_EQ(len, 112u);
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(bits, 256u);

  // One byte short: the bit length and the handle are the token's, the
  // length is the caller's; the next call sends the command again.
  bits = 0;
  handle = 0;
  len = 111;
  // With 111 bytes against 112 needed, nothing is copied and the fill stays 0xEE.
  SimBytes out(111, 0xEE);
  EXPECT_EQ(m_api->eccExportSessionKey(m_handle, nullptr, 1, 1, kSm4Ecb, pub.data(), pub.size(), 0, &bits, out.data(),
                                       &len, &handle),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 111u);
  EXPECT_EQ(bits, 256u);
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(out, SimBytes(111, 0xEE));
  // The size query and the short call each sent the command, so a retry costs another exchange.
  EXPECT_EQ(m_token.history().size(), 2u);
}

TEST_P(SkfEccLayouts, ExportPublicKeyOfAnRsaContainer) {
  SimBytes rsa(260);
  uint64_t rsaLen = rsa.size();
  // 132 bytes for 1024 bits is 128 bytes of modulus and 4 bytes of exponent.
  ASSERT_EQ(m_api->genRSAKeyPair(m_handle, nullptr, 1, 1, 1024, rsa.data(), &rsaLen), COS_OK);
  ASSERT_EQ(rsaLen, 132u);
  uint8_t isEcc = 0x55;
  uint32_t bits = 0;
  SimBytes out(132);
  uint64_t len = out.size();
  ASSERT_EQ(m_api->exportPublicKey(m_handle, nullptr, 1, 1, 0x02, &isEcc, &bits, out.data(), &len), COS_OK);
  // Here P1 is 02, as passed in; the ECC cases below pass 1.
  EXPECT_EQ(SimToHex(lastApdu()), "80 88 02 00 00 00 04 00 01 00 01 00 00");
  EXPECT_EQ(isEcc, 0);
  EXPECT_EQ(bits, 1024u);
  EXPECT_EQ(out, SkfSlice(rsa, 0, 132));
}

/* ---- Replies: each whole, then one byte short of its own fields -------------- */

struct ReplyCase {
  const char* name;
  uint8_t ins;
  SimBytes reply;
  // Runs one library call on the given API and handle, writing into an SkfOutputs.
  std::function<uint32_t(SKFAPI&, void*, SkfOutputs&)> call;
  // An empty value skips the buffer and length checks, as for generateKeyWithECC, which returns
  // only a handle.
  SimBytes out;            /* into buf */
  uint32_t bits;           /* 0xDEADBEEF: not an output */
  uint32_t word;           /* agreement handle; 0x77777777: not an output */
  uint16_t handle;         /* 0x7777: not an output */
  uint8_t isEcc;           /* 0x55: not an output */
};

// Each case names the instruction whose reply is replaced, the reply itself, the call and the
// outputs it must produce. Outputs a call does not have must keep the marker values.
std::vector<ReplyCase> replyCases() {
  // These are static because the lambdas capture nothing and can only use locals with static
  // storage. key and sig are used only as values in the table, so they need not be static.
  static const SimBytes pub = pattern(64, 0x61), id = pattern(16, 0x62), data = pattern(32, 0x63);
  const SimBytes key = pattern(64, 0x64), sig = pattern(64, 0x65);
  // Both agreement calls read this reply. One takes the last four bytes as its word, 0x00010002.
  // The other takes the last two as its handle, 0x0002.
  const SimBytes agreement = SkfCat({SkfBe32(256), key, SkfHex("00 01 00 02")});
  return {
      {"genECCKeyPair", 0x70, key,
       [](SKFAPI& a, void* h, SkfOutputs& o) { return a.genECCKeyPair(h, nullptr, 1, 1, 256, o.buf.data(), &o.len); },
       key, 0xDEADBEEF, 0x77777777, 0x7777, 0x55},
      {"eccSignData", 0x74, SkfCat({SkfBe32(256), sig}),
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         return a.eccSignData(h, nullptr, 1, 1, 2, nullptr, 0, data.data(), data.size(), &o.bits, o.buf.data(), &o.len);
       },
       sig, 256, 0x77777777, 0x7777, 0x55},
      {"exportPublicKey ECC", 0x88, SkfCat({SkfBe32(256), key}),
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         return a.exportPublicKey(h, nullptr, 1, 1, 1, &o.isEcc, &o.bits, o.buf.data(), &o.len);
       },
       key, 256, 0x77777777, 0x7777, 1},
      {"exportPublicKey RSA", 0x88, SkfCat({SkfBe32(1024), pattern(132, 0x66)}),
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         return a.exportPublicKey(h, nullptr, 1, 1, 1, &o.isEcc, &o.bits, o.buf.data(), &o.len);
       },
       pattern(132, 0x66), 1024, 0x77777777, 0x7777, 0},
      {"eccExportSessionKey", 0x78, kCipherReplyHandle,
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         return a.eccExportSessionKey(h, nullptr, 1, 1, kSm4Ecb, pub.data(), pub.size(), 0, &o.bits, o.buf.data(),
                                      &o.len, &o.handle);
       },
       kC1C3C2, 256, 0x77777777, 7, 0x55},
      {"eccExportSessionKeyEx", 0x80, kCipherReply,
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         return a.eccExportSessionKeyEx(h, nullptr, 1, 1, 3, 256, pub.data(), pub.size(), &o.bits, o.buf.data(),
                                        &o.len);
       },
       kC1C3C2, 256, 0x77777777, 0x7777, 0x55},
      {"extECCEncrypt", 0x7A, kCipherReply,
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         return a.extECCEncrypt(h, nullptr, 256, pub.data(), pub.size(), data.data(), 16, &o.bits, o.buf.data(),
                                &o.len);
       },
       kC1C3C2, 256, 0x77777777, 0x7777, 0x55},
      {"extECCDecrypt", 0x7C, SkfCat({SkfBe32(5), pattern(5, 0x67)}),
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         const SimBytes cipher = pattern(100, 0x68);
         return a.extECCDecrypt(h, nullptr, 256, data.data(), data.size(), cipher.data(), cipher.size(), o.buf.data(),
                                &o.len);
       },
       pattern(5, 0x67), 0xDEADBEEF, 0x77777777, 0x7777, 0x55},
      {"extECCSign", 0x7E, sig,
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         return a.extECCSign(h, nullptr, 256, data.data(), data.size(), data.data(), data.size(), o.buf.data(), &o.len);
       },
       sig, 0xDEADBEEF, 0x77777777, 0x7777, 0x55},
      {"generateAgreementDataWithECC", 0x82, agreement,
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         return a.generateAgreementDataWithECC(h, nullptr, 1, 1, kSm4Ecb, id.data(), id.size(), &o.bits, o.buf.data(),
                                               &o.len, &o.word);
       },
       key, 256, 0x00010002, 0x7777, 0x55},
      {"generateAgreementDataAndKeyWithECC", 0x84, agreement,
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         return a.generateAgreementDataAndKeyWithECC(h, nullptr, 1, 1, kSm4Ecb, 256, pub.data(), pub.size(), 256,
                                                     pub.data(), pub.size(), id.data(), id.size(), id.data(),
                                                     id.size(), &o.bits, o.buf.data(), &o.len, &o.handle);
       },
       key, 256, 0x77777777, 0x0002, 0x55},
      {"generateKeyWithECC", 0x86, SkfHex("00 00 00 2A"),
       [](SKFAPI& a, void* h, SkfOutputs& o) {
         return a.generateKeyWithECC(h, nullptr, 1, 1, kSm4Ecb, 256, pub.data(), pub.size(), 256, pub.data(),
                                     pub.size(), id.data(), id.size(), &o.handle);
       },
       {}, 0xDEADBEEF, 0x77777777, 42, 0x55},
  };
}

using SkfEccReplies = SkfEccBase;

TEST_P(SkfEccReplies, WholeAndOneByteShort) {
  // A default SkfOutputs is the untouched reference for the cut calls.
  const SkfOutputs mark;
  for (const ReplyCase& c : replyCases()) {
    SCOPED_TRACE(c.name);
    // answerWith also applies to the cut call below, since cutNext shortens the next reply.
    answerWith(c.ins, c.reply);
    SkfOutputs o;
    ASSERT_EQ(c.call(*m_api, m_handle, o), COS_OK);
    if (!c.out.empty()) {
      EXPECT_EQ(o.len, c.out.size());
      EXPECT_EQ(SkfSlice(o.buf, 0, c.out.size()), c.out);
    }
    EXPECT_EQ(o.bits, c.bits);
    EXPECT_EQ(o.word, c.word);
    EXPECT_EQ(o.handle, c.handle);
    EXPECT_EQ(o.isEcc, c.isEcc);

    // Cut by one: only a bit length read before the cut may be written.
    m_token.cutNext(1);
    SkfOutputs cut;
    EXPECT_EQ(c.call(*m_api, m_handle, cut), COS_ERR_RECEIVE_DATA_INVALID);
    EXPECT_EQ(cut.buf, mark.buf);
    EXPECT_EQ(cut.len, mark.len);
    // The bit length sits at the front of the reply, so a call may already have stored it when it
    // finds the tail one byte short.
    EXPECT_TRUE(cut.bits == mark.bits || cut.bits == c.bits);
    EXPECT_EQ(cut.word, mark.word);
    EXPECT_EQ(cut.handle, mark.handle);
    EXPECT_EQ(cut.isEcc, mark.isEcc);
  }
}

TEST_P(SkfEccReplies, MalformedLengthsAreRefused) {
  // An export-public-key reply shorter than its bit length, and one that is
  // neither a point nor a modulus and exponent.
  SkfOutputs o;
  // Three bytes cannot hold the 4-byte bit length.
  answerWith(0x88, SkfHex("00 00 01"));
  EXPECT_EQ(m_api->exportPublicKey(m_handle, nullptr, 1, 1, 1, &o.isEcc, &o.bits, o.buf.data(), &o.len),
            COS_ERR_RECEIVE_DATA_INVALID);
  // 65 bytes is neither a 64-byte point nor the 132 bytes of an RSA-1024 key. The bit length is
  // stored before this is found, but the key-type flag is not.
  answerWith(0x88, SkfCat({SkfBe32(256), pattern(65, 1)}));
  EXPECT_EQ(m_api->exportPublicKey(m_handle, nullptr, 1, 1, 1, &o.isEcc, &o.bits, o.buf.data(), &o.len),
            COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(o.bits, 256u);
  EXPECT_EQ(o.isEcc, 0x55);
  // A C2 length far past the reply.
  answerWith(0x7A, SkfCat({SkfBe32(256), kC1, kC3, SkfBe32(0xFFFFFFF0), kC2}));
  const SimBytes pub = pattern(64, 2);
  EXPECT_EQ(m_api->extECCEncrypt(m_handle, nullptr, 256, pub.data(), pub.size(), pub.data(), 4, &o.bits, o.buf.data(),
                                 &o.len),
            COS_ERR_RECEIVE_DATA_INVALID);
  // No call on o has succeeded, so its length is still the 512 it started with.
  EXPECT_EQ(o.len, 512u);
}

/* ---- Cryptography, checked with the test's own OpenSSL code -------------------- */

using SkfEccCrypto = SkfEccBase;

// Sign type 1 hashes the id in with the message, so verifying under another id must fail. The
// exported key must equal the point given at generation, with the key-type flag set to 1.
TEST_P(SkfEccCrypto, SignatureWithIdVerifiesInOpenSsl) {
  const SimBytes pub = containerKey(*m_api, m_handle);
  const SimBytes id = pattern(16, 0x70);
  const SimBytes message = pattern(100, 0x71);
  uint32_t bits = 0;
  SimBytes sig(64);
  uint64_t len = sig.size();
  ASSERT_EQ(m_api->eccSignData(m_handle, nullptr, 1, 1, 1, id.data(), id.size(), message.data(), message.size(), &bits,
                               sig.data(), &len),
            COS_OK);
  EXPECT_TRUE(SkfSm2VerifyMessage(pub, id, message, sig));
  EXPECT_FALSE(SkfSm2VerifyMessage(pub, pattern(16, 0x72), message, sig));

  uint8_t isEcc = 0;
  SimBytes exported(64);
  len = exported.size();
  ASSERT_EQ(m_api->exportPublicKey(m_handle, nullptr, 1, 1, 1, &isEcc, &bits, exported.data(), &len), COS_OK);
  EXPECT_EQ(isEcc, 1);
  EXPECT_EQ(exported, pub);
}

TEST_P(SkfEccCrypto, VerifyAcceptsAnOpenSslSignature) {
  const SkfSm2Pair pair = SkfSm2Generate();
  const SimBytes e = pattern(32, 0x73);
  SimBytes sig = SkfSm2SignDigest(pair, e);
  ASSERT_EQ(sig.size(), 64u);
  ASSERT_EQ(m_api->eccVerify(m_handle, nullptr, 256, pair.publicKey.data(), 64, e.data(), e.size(), sig.data(), 64),
            COS_OK);
  // The token receives the bit length, public key, digest length 32, digest and signature in that
  // order.
  EXPECT_EQ(lastCommandData(false), SkfCat({SkfBe32(256), pair.publicKey, SkfBe32(32), e, sig}));
  // Flipping one bit of r must turn acceptance into COS_ERR_ASYM_VERIFY_ERROR.
  sig[10] ^= 0x01;
  EXPECT_EQ(m_api->eccVerify(m_handle, nullptr, 256, pair.publicKey.data(), 64, e.data(), e.size(), sig.data(), 64),
            COS_ERR_ASYM_VERIFY_ERROR);
}

// The 16-byte SM4 key is SM2-enciphered to the container's key. The 32-byte private key, with 32
// zero bytes in front, is enciphered under it. A signature that verifies under the imported public
// key shows the container now signs with the imported private key.
TEST_P(SkfEccCrypto, EnvelopedPairImportsAndSigns) {
  const SimBytes containerPub = containerKey(*m_api, m_handle);
  const SkfSm2Pair imported = SkfSm2Generate();
  const SimBytes key = pattern(16, 0x74);
  const SimBytes wrap = SkfSm2Encrypt(containerPub, key);
  const SimBytes enc = SimSm4(SimSm4Mode::Ecb, true, key, {}, SkfCat({SimBytes(32, 0), imported.privateKey})).value();
  ASSERT_EQ(m_api->importECCKeyPair(m_handle, nullptr, 1, 1, 1, kSm4Ecb, 256, wrap.data(), wrap.size(), 256,
                                    imported.publicKey.data(), 64, enc.data(), enc.size()),
            COS_OK);
  const SimBytes id = pattern(16, 0x75), message = pattern(40, 0x76);
  uint32_t bits = 0;
  SimBytes sig(64);
  uint64_t len = sig.size();
  ASSERT_EQ(m_api->eccSignData(m_handle, nullptr, 1, 1, 1, id.data(), id.size(), message.data(), message.size(), &bits,
                               sig.data(), &len),
            COS_OK);
  EXPECT_TRUE(SkfSm2VerifyMessage(imported.publicKey, id, message, sig));
}

TEST_P(SkfEccCrypto, ExportedSessionKeyDeciphersAndEnciphers) {
  const SkfSm2Pair pair = SkfSm2Generate();
  uint32_t bits = 0;
  uint16_t handle = 0;
  SimBytes cipher(256);
  uint64_t len = cipher.size();
  ASSERT_EQ(m_api->eccExportSessionKey(m_handle, nullptr, 1, 1, kSm4Ecb, pair.publicKey.data(), 64, 0, &bits,
                                       cipher.data(), &len, &handle),
            COS_OK);
  cipher.resize(len);
  // The wrapped key decrypts under the test's own SM2 code. It must be 16 bytes and must match
  // what the token enciphers with under the returned handle.
  const SimBytes key = SkfSm2Decrypt(pair, cipher);
  ASSERT_EQ(key.size(), 16u);

  const SimBytes plain = pattern(32, 0x77);
  SimBytes out(32);
  uint64_t outLen = out.size();
  ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, handle, kSm4Ecb, nullptr, 0, 0, 0), COS_OK);
  ASSERT_EQ(m_api->encrypt(m_handle, nullptr, 1, 1, handle, plain.data(), plain.size(), out.data(), &outLen), COS_OK);
  EXPECT_EQ(SimSm4(SimSm4Mode::Ecb, false, key, {}, out).value(), plain);

  SimBytes again(256);
  len = again.size();
  // Passing the handle re-exports the same session key to the same public key, under a new
  // ciphertext.
  ASSERT_EQ(m_api->eccExportSessionKeyEx(m_handle, nullptr, 1, 1, handle, 256, pair.publicKey.data(), 64, &bits,
                                         again.data(), &len),
            COS_OK);
  again.resize(len);
  EXPECT_EQ(SkfSm2Decrypt(pair, again), key);
}

TEST_P(SkfEccCrypto, ExternalKeysEncryptDecryptAndSign) {
  const SkfSm2Pair pair = SkfSm2Generate();
  const SimBytes plain = pattern(20, 0x78);
  uint32_t bits = 0;
  SimBytes cipher(256);
  uint64_t len = cipher.size();
  ASSERT_EQ(m_api->extECCEncrypt(m_handle, nullptr, 256, pair.publicKey.data(), 64, plain.data(), plain.size(), &bits,
                                 cipher.data(), &len),
            COS_OK);
  // SM2 ciphertext is 96 bytes of C1‖C3 plus one byte per plaintext byte: 20 gives 116.
  ASSERT_EQ(len, 96u + plain.size());
  cipher.resize(len);
  EXPECT_EQ(SkfSm2Decrypt(pair, cipher), plain);

  SimBytes back(64);
  uint64_t backLen = back.size();
  ASSERT_EQ(m_api->extECCDecrypt(m_handle, nullptr, 256, pair.privateKey.data(), 32, cipher.data(), cipher.size(),
                                 back.data(), &backLen),
            COS_OK);
  EXPECT_EQ(SkfSlice(back, 0, backLen), plain);

  const SimBytes e = pattern(32, 0x79);
  SimBytes sig(64);
  len = sig.size();
  ASSERT_EQ(m_api->extECCSign(m_handle, nullptr, 256, pair.privateKey.data(), 32, e.data(), e.size(), sig.data(), &len),
            COS_OK);
  EXPECT_TRUE(SkfSm2VerifyDigest(pair.publicKey, e, sig));
}

/* Two tokens on one bus: the vendor-class USB links only. */
using SkfEccTwoTokens = SkfEccBase;

// Key agreement runs in three steps: A makes a temporary key, B answers with its own temporary key
// and a key handle, and A derives its key from B's answers. Encrypting on A and decrypting on B
// shows both hold the same SM4 key.
TEST_P(SkfEccTwoTokens, KeyAgreementBetweenTwoTokens) {
  SimSkfToken peerToken;
  addContainer(peerToken);
  void* peerHandle = addPeer(peerToken, 8);
  ASSERT_NE(peerHandle, nullptr);
  BaseAPIEx_WBFKey peerLink;
  // The peer SKFAPI is built on its own link object, so each token is reached through its own
  // handle.
  std::unique_ptr<SKFAPI> peer = makeObject(&peerLink);

  const SimBytes pubA = containerKey(*m_api, m_handle);
  const SimBytes pubB = containerKey(*peer, peerHandle);
  const SimBytes idA = pattern(16, 0x0A), idB = pattern(12, 0x0B);

  // A (initiator): its temporary key.
  uint32_t tempBitsA = 0, agreement = 0;
  SimBytes tempA(64);
  uint64_t tempALen = tempA.size();
  ASSERT_EQ(m_api->generateAgreementDataWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, idA.data(), idA.size(), &tempBitsA,
                                                tempA.data(), &tempALen, &agreement),
            COS_OK);
  EXPECT_EQ(tempBitsA, 256u);
  EXPECT_EQ(tempALen, 64u);
  // B (responder): its temporary key and its half of the key.
  uint32_t tempBitsB = 0;
  uint16_t keyB = 0;
  SimBytes tempB(64);
  uint64_t tempBLen = tempB.size();
  ASSERT_EQ(peer->generateAgreementDataAndKeyWithECC(peerHandle, nullptr, 1, 1, kSm4Ecb, 256, pubA.data(), 64, 256,
                                                     tempA.data(), 64, idB.data(), idB.size(), idA.data(), idA.size(),
                                                     &tempBitsB, tempB.data(), &tempBLen, &keyB),
            COS_OK);
  // A: the key from B's answers.
  uint16_t keyA = 0;
  ASSERT_EQ(m_api->generateKeyWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, 256, pubB.data(), 64, 256, tempB.data(), 64,
                                      idB.data(), idB.size(), &keyA),
            COS_OK);
  EXPECT_EQ(SimToHex(SkfSlice(lastApdu(), lastApdu().size() - 2, 2)), "00 04");

  const SimBytes plain = pattern(48, 0x7A);
  SimBytes cipher(48), back(48);
  uint64_t cipherLen = cipher.size(), backLen = back.size();
  ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, keyA, kSm4Ecb, nullptr, 0, 0, 0), COS_OK);
  ASSERT_EQ(m_api->encrypt(m_handle, nullptr, 1, 1, keyA, plain.data(), plain.size(), cipher.data(), &cipherLen),
            COS_OK);
  ASSERT_EQ(peer->decryptInit(peerHandle, nullptr, 1, 1, keyB, kSm4Ecb, nullptr, 0, 0, 0), COS_OK);
  ASSERT_EQ(peer->decrypt(peerHandle, nullptr, 1, 1, keyB, cipher.data(), cipherLen, back.data(), &backLen), COS_OK);
  EXPECT_EQ(SkfSlice(back, 0, backLen), plain);
  // This rules out a pass where nothing was enciphered at all.
  EXPECT_NE(cipher, plain);

  // A wrong responder id on A's side gives another key.
  ASSERT_EQ(m_api->generateAgreementDataWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, idA.data(), idA.size(), &tempBitsA,
                                                tempA.data(), &tempALen, &agreement),
            COS_OK);
  ASSERT_EQ(peer->generateAgreementDataAndKeyWithECC(peerHandle, nullptr, 1, 1, kSm4Ecb, 256, pubA.data(), 64, 256,
                                                     tempA.data(), 64, idB.data(), idB.size(), idA.data(), idA.size(),
                                                     &tempBitsB, tempB.data(), &tempBLen, &keyB),
            COS_OK);
  // Passing A's id where B's is expected gives A a different key, so B's decryption no longer
  // gives back the plaintext.
  ASSERT_EQ(m_api->generateKeyWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, 256, pubB.data(), 64, 256, tempB.data(), 64,
                                      idA.data(), idA.size(), &keyA),
            COS_OK);
  cipherLen = cipher.size();
  backLen = back.size();
  ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, keyA, kSm4Ecb, nullptr, 0, 0, 0), COS_OK);
  ASSERT_EQ(m_api->encrypt(m_handle, nullptr, 1, 1, keyA, plain.data(), plain.size(), cipher.data(), &cipherLen),
            COS_OK);
  ASSERT_EQ(peer->decryptInit(peerHandle, nullptr, 1, 1, keyB, kSm4Ecb, nullptr, 0, 0, 0), COS_OK);
  ASSERT_EQ(peer->decrypt(peerHandle, nullptr, 1, 1, keyB, cipher.data(), cipherLen, back.data(), &backLen), COS_OK);
  EXPECT_NE(SkfSlice(back, 0, backLen), plain);
}

// Each suite runs on the link values and the binding values, except the two-token suite, which
// runs on the vendor-class USB links only.
INSTANTIATE_TEST_SUITE_P(Links, SkfEccLayouts, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfEccLayouts, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Links, SkfEccReplies, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfEccReplies, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Links, SkfEccCrypto, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfEccCrypto, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Links, SkfEccTwoTokens, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);

}  // namespace
