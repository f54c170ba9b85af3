// Keys and token cryptography on every link: command bytes and refusals,
// replies read by their declared lengths, round trips checked with the test's
// own OpenSSL code, and replies that declare more than they carry (the
// token's switches). The digest rules that differ between the vendor-class
// USB classes and the HID, serial and radio classes are pinned here too.
#include <openssl/bn.h>

#include <cstring>
#include <functional>

#include "BaseAPIEx_7315Tevrak.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "SKFAPI_7315Tevrak.h"
#include "SKFAPI_SKFKey.h"
#include "SKFAPI_SKFSerial.h"
#include "SKFAPI_SKFUKey.h"
#include "SKFAPI_SKFUartUKey.h"
#include "SimSkfCrypto.h"
#include "SimSkfRsa.h"
#include "SkfSm2Reference.h"
#include "SkfTokenFixture.h"

namespace {

// The commands carry these algorithm ids as 4-byte fields, as in 00 00 04 01 for kSm4Ecb.
constexpr uint32_t kSm4Ecb = 0x401;
constexpr uint32_t kSm4Cbc = 0x402;
// A 16-byte SM4 key and CBC IV, shared by the token calls and the test's own reference SM4
// computations.
const SimBytes kKey = SkfHex("0123456789ABCDEFFEDCBA9876543210");
const SimBytes kIv = SkfHex("00112233445566778899AABBCCDDEEFF");

// Produces seed, seed + 11, seed + 22 and so on, mod 256; different seeds keep the buffers apart.
SimBytes pattern(size_t n, uint8_t seed) {
  SimBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 11);
  return b;
}

// Compares every byte, padding included, so both blobs have to start from the same bytes, as the
// memset and default outputs arrange.
bool sameBlob(const _COSAPI_SKF_RSAPRIVATEKEYBLOB& a, const _COSAPI_SKF_RSAPRIVATEKEYBLOB& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Adds a second container, id 2 named peer, to application 1 alongside what addContainer sets up,
// so the agreement tests have two parties.
class SkfTokenKeys : public SkfTokenFixture {
 protected:
  void SetUp() override {
    SkfTokenFixture::SetUp();
    addContainer(m_token);
    m_token.update([](SimSkfToken& t) {
      SimSkfContainer c;
      c.id = 2;
      c.name = "peer";
      t.state().app(1)->containers.push_back(c);
      return 0;
    });
  }
  /* A new SM2 pair in `container` of application 1; its X ‖ Y. */
  SimBytes containerKey(uint16_t container) {
    SimBytes pub(64);
    uint64_t len = pub.size();
    // Generates a 256-bit SM2 pair on the token. The 64-byte result is X followed by Y, 32 bytes
    // each.
    EXPECT_EQ(m_api->genECCKeyPair(m_handle, nullptr, 1, container, 256, pub.data(), &len), COS_OK);
    EXPECT_EQ(len, 64u);
    return pub;
  }
  uint16_t plainKey() {
    uint16_t handle = 0;
    // Loads kKey in the clear as an SM4-ECB key of container 1 in application 1. The returned
    // handle names it in later cipher calls.
    EXPECT_EQ(m_api->setSymmKey(m_handle, nullptr, 1, 1, kSm4Ecb, kKey.data(), kKey.size(), &handle), COS_OK);
    return handle;
  }
};

/* ---- Command bytes and refusals ------------------------------------------------ */

TEST_P(SkfTokenKeys, CommandBytesAndRefusals) {
  // With an apdu, a case checks the whole command sent. With an empty apdu, it expects ARGUMENTBAD
  // and an empty history.
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    std::string apdu; /* empty: ARGUMENTBAD, nothing sent */
  };
  SimBytes out(64);
  uint64_t outLen = out.size();
  uint32_t bits = 0;
  uint16_t handle = 0;
  const SimBytes e = pattern(32, 0x01), huge(65530, 0x5A);
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
  // Zeroed so that every field is defined. BitLen 2049 is one past the 2048 accepted above.
  std::memset(&blob, 0, sizeof blob);
  blob.BitLen = 2049;
  // The macInit data field is 36 (0x24) bytes: application, container and key ids of 2 bytes each,
  // the 4-byte algorithm, a 2-byte IV length, the 16-byte IV, then padding 1 and feedback 0x80 as
  // 4-byte values. With a null IV the length still reads 00 10, but no IV bytes follow, giving 20
  // bytes. encryptInit sends padding 5 as 00 00 00 01. digestInit puts algorithms 1, 2 and 4 into
  // P2 as 01, 02 and 03.
  const Case cases[] = {
      {"macInit with an IV",
       [&] { return m_api->macInit(m_handle, nullptr, 1, 1, 3, kSm4Cbc, kIv.data(), 16, 1, 0x80); },
       "80 BC 00 00 00 00 24 00 01 00 01 00 03 00 00 04 02 00 10 " + SimToHex(kIv) + " 00 00 00 01 00 00 00 80"},
      {"macInit, null IV of length 16",
       [&] { return m_api->macInit(m_handle, nullptr, 1, 1, 3, kSm4Cbc, nullptr, 16, 0, 0); },
       "80 BC 00 00 00 00 14 00 01 00 01 00 03 00 00 04 02 00 10 00 00 00 00 00 00 00 00"},
      {"encryptInit without an IV",
       [&] { return m_api->encryptInit(m_handle, nullptr, 1, 1, 3, kSm4Ecb, nullptr, 0, 5, 0); },
       "80 A4 00 00 00 00 14 00 01 00 01 00 03 00 00 04 01 00 00 00 00 00 01 00 00 00 00"},
      {"digestInit SM3", [&] { return m_api->digestInit(m_handle, nullptr, 1, 0, nullptr, 0, nullptr, 0); },
       "80 B4 00 01 00 00 00"},
      {"digestInit SHA-1", [&] { return m_api->digestInit(m_handle, nullptr, 2, 0, nullptr, 0, nullptr, 0); },
       "80 B4 00 02 00 00 00"},
      {"digestInit SHA-256", [&] { return m_api->digestInit(m_handle, nullptr, 4, 0, nullptr, 0, nullptr, 0); },
       "80 B4 00 03 00 00 00"},
      {"genExtRSAKey 2048",
       [&] {
         // Makes the token refuse this command, so only the bytes sent matter here. After the bit
         // length 08 00, the command ends with Le 09 04, which is 2,308 bytes.
         m_token.failNext(0x6A80);
         return m_api->genExtRSAKey(m_handle, nullptr, 2048, &blob);
       },
       "80 52 00 00 00 00 02 08 00 09 04"},
      {"genRSAKeyPair 1 2 2048",
       [&] {
         // The data field is the application id, the container id and 2048 as 08 00, and the
         // command ends with Le 00 00.
         m_token.failNext(0x6A80);
         return m_api->genRSAKeyPair(m_handle, nullptr, 1, 2, 2048, out.data(), &outLen);
       },
       "80 54 00 00 00 00 06 00 01 00 02 08 00 00 00"},
      {"digestInit 3", [&] { return m_api->digestInit(m_handle, nullptr, 3, 0, nullptr, 0, nullptr, 0); }, ""},
      {"digestInit 0x101", [&] { return m_api->digestInit(m_handle, nullptr, 0x101, 0, nullptr, 0, nullptr, 0); },
       ""},
      {"eccSignData type 0",
       [&] {
         return m_api->eccSignData(m_handle, nullptr, 1, 1, 0, nullptr, 0, e.data(), e.size(), &bits, out.data(),
                                   &outLen);
       },
       ""},
      {"eccSignData type 1 without an id",
       [&] {
         // Type 1 takes an id, so a null one is refused.
         return m_api->eccSignData(m_handle, nullptr, 1, 1, 1, nullptr, 0, e.data(), e.size(), &bits, out.data(),
                                   &outLen);
       },
       ""},
      {"genExtRSAKey 2049", [&] { return m_api->genExtRSAKey(m_handle, nullptr, 2049, &blob); }, ""},
      {"extRSAPriKeyOperation, blob of 2049 bits",
       [&] { return m_api->extRSAPriKeyOperation(m_handle, nullptr, &blob, e.data(), e.size(), out.data(), &outLen); },
       ""},
      {"importRSAKeyPair, null wrapped key",
       [&] { return m_api->importRSAKeyPair(m_handle, nullptr, 1, 1, kSm4Ecb, nullptr, 16, 1024, e.data(), 32); }, ""},
      {"importRSAKeyPair, null private key",
       [&] { return m_api->importRSAKeyPair(m_handle, nullptr, 1, 1, kSm4Ecb, e.data(), 16, 1024, nullptr, 32); }, ""},
      {"importSessionKey, SM2 record short of point and hash",
       [&] { return m_api->importSessionKey(m_handle, nullptr, 1, 1, kSm4Ecb, 1, 256, e.data(), 95, &handle); }, ""},
      {"encrypt, data field of 65,536 bytes",
       [&] {
         // huge is 65,530 bytes. With the 6 bytes of ids, the data field would be 65,536, one more
         // than its length can state.
         return m_api->encrypt(m_handle, nullptr, 1, 1, 3, huge.data(), huge.size(), out.data(), &outLen);
       },
       ""},
      {"setSymmKey, data field of 65,536 bytes",
       [&] { return m_api->setSymmKey(m_handle, nullptr, 1, 1, kSm4Ecb, huge.data(), 65528, &handle); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case lets an empty history prove that a refused call sent nothing.
    m_token.clearHistory();
    const uint32_t rc = c.call();
    if (c.apdu.empty()) {
      EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);
      EXPECT_TRUE(m_token.history().empty());
    } else {
      EXPECT_EQ(SimToHex(lastApdu()), c.apdu);
    }
  }
}

TEST_P(SkfTokenKeys, RadioFrameBoundsCipherData) {
  const uint16_t handle = plainKey();
  // Starts the ECB encryption that the encrypt call below continues.
  ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, handle, kSm4Ecb, nullptr, 0, 0, 0), COS_OK);
  m_token.clearHistory();
  const SimBytes big(8192, 0x11);
  SimBytes out(8192);
  uint64_t outLen = out.size();
  const uint32_t rc = m_api->encrypt(m_handle, nullptr, 1, 1, handle, big.data(), big.size(), out.data(), &outLen);
  // The radio link refuses 8,192 bytes of data before sending anything and keeps outLen. The other
  // links return SM4-ECB of the data as the reference computes it.
  if (GetParam() == SkfLink::Radio) {
    EXPECT_EQ(rc, COS_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(m_token.history().empty());
    EXPECT_EQ(outLen, 8192u);
  } else {
    ASSERT_EQ(rc, COS_OK);
    EXPECT_EQ(SimBytes(out.begin(), out.begin() + static_cast<long>(outLen)),
              SimSm4(SimSm4Mode::Ecb, true, kKey, {}, big).value());
  }
}

/* ---- Replies read by their own lengths ------------------------------------------- */

TEST_P(SkfTokenKeys, RepliesReadByTheirOwnLengths) {
  // The default outputs are the marker values that any untouched output must still hold.
  const SkfOutputs mark;
  const SimBytes key = pattern(64, 0x10), e = pattern(32, 0x11), pri = pattern(32, 0x12);

  // A public key of neither shape: the bit length is written, nothing else.
  SkfOutputs o;
  // As ECC, 256 bits would need a 64-byte X‖Y. The 100 bytes here fit no shape, yet the 256 is
  // already written.
  answerWith(0x88, SkfCat({SkfBe32(256), pattern(100, 0x13)}));
  EXPECT_EQ(m_api->exportPublicKey(m_handle, nullptr, 1, 1, 1, &o.isEcc, &o.bits, o.buf.data(), &o.len),
            COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(o.bits, 256u);
  EXPECT_EQ(o.isEcc, mark.isEcc);
  EXPECT_EQ(o.len, mark.len);
  EXPECT_EQ(o.buf, mark.buf);
  // Three bytes: nothing read, nothing written.
  SkfOutputs three;
  // Three bytes are too short even for the 4-byte bit length.
  answerWith(0x88, SkfHex("00 00 01"));
  EXPECT_EQ(m_api->exportPublicKey(m_handle, nullptr, 1, 1, 1, &three.isEcc, &three.bits, three.buf.data(), &three.len),
            COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(three.bits, mark.bits);
  EXPECT_EQ(three.isEcc, mark.isEcc);
  // Too small a buffer: the kind and the bit length are written, the length is the caller's.
  SkfOutputs small;
  // 63 bytes of room for the 64-byte X‖Y of a 256-bit key.
  small.len = 63;
  answerWith(0x88, SkfCat({SkfBe32(256), key}));
  EXPECT_EQ(m_api->exportPublicKey(m_handle, nullptr, 1, 1, 1, &small.isEcc, &small.bits, small.buf.data(), &small.len),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.isEcc, 1);
  EXPECT_EQ(small.bits, 256u);
  EXPECT_EQ(small.len, 63u);

  // A reply that fits both shapes (m = 32: 8 bytes) counts as ECC.
  SkfOutputs tie;
  // At 32 bits, X and Y take 4 bytes each, so 8 bytes fit the ECC shape, and ECC wins the tie.
  answerWith(0x88, SkfCat({SkfBe32(32), pattern(8, 0x16)}));
  ASSERT_EQ(m_api->exportPublicKey(m_handle, nullptr, 1, 1, 1, &tie.isEcc, &tie.bits, tie.buf.data(), &tie.len), COS_OK);
  EXPECT_EQ(tie.isEcc, 1);
  EXPECT_EQ(tie.len, 8u);

  // A digest goes to the caller at the length the token sends.
  answerWith(0xBA, pattern(20, 0x17));
  SkfOutputs digest;
  // Algorithm 4 is SHA-256, yet the 20 bytes the token sends are passed on without being padded or
  // cut to 32.
  ASSERT_EQ(m_api->digestFinal(m_handle, nullptr, 4, e.data(), 4, digest.buf.data(), &digest.len), COS_OK);
  EXPECT_EQ(SkfSlice(digest.buf, 0, digest.len), pattern(20, 0x17));

  // A signature one byte too big for the buffer.
  SkfOutputs sig;
  sig.len = 63;
  // A 64-byte signature behind its 4-byte bit length, going into 63 bytes. bits is written, but
  // the buffer and the length are not.
  answerWith(0x74, SkfCat({SkfBe32(256), key}));
  EXPECT_EQ(m_api->eccSignData(m_handle, nullptr, 1, 1, 2, nullptr, 0, e.data(), e.size(), &sig.bits, sig.buf.data(),
                               &sig.len),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(sig.len, 63u);
  EXPECT_EQ(sig.bits, 256u);
  EXPECT_EQ(sig.buf, mark.buf);

  // The signature length of extECCSign is the caller's n / 4: 257 reads as
  // 256, and below 4 the signature is empty.
  answerWith(0x7E, SkfCat({key, pattern(8, 0x14)}));
  struct SignCase {
    uint32_t n;
    uint64_t len;
  } signCases[] = {{257, 64}, {256, 64}, {3, 0}};
  for (const SignCase& c : signCases) {
    SkfOutputs s;
    ASSERT_EQ(m_api->extECCSign(m_handle, nullptr, c.n, pri.data(), pri.size(), e.data(), e.size(), s.buf.data(),
                                &s.len),
              COS_OK)
        << c.n;
    EXPECT_EQ(s.len, c.len) << c.n;
    EXPECT_EQ(SkfSlice(s.buf, 0, c.len), SkfSlice(key, 0, c.len)) << c.n;
  }
  // extECCDecrypt with n below 4 sends no point bytes.
  answerWith(0x7C, SkfBe32(0));
  const SimBytes cipher = pattern(40, 0x15);
  SkfOutputs plain;
  ASSERT_EQ(m_api->extECCDecrypt(m_handle, nullptr, 3, pri.data(), pri.size(), cipher.data(), cipher.size(),
                                 plain.buf.data(), &plain.len),
            COS_OK);
  EXPECT_EQ(plain.len, 0u);
  // After n and the 32-byte private key, the 40-byte ciphertext goes out as its first 32 bytes,
  // then a 4-byte length of 8, then its last 8 bytes.
  EXPECT_EQ(lastCommandData(true), SkfCat({SkfBe32(3), pri, SkfSlice(cipher, 0, 32), SkfBe32(8), SkfSlice(cipher, 32, 8)}));

  // Agreement key ids keep the low 16 bits.
  SkfOutputs k1, k2;
  // The 4-byte reply 00 01 00 05 yields handle 5, because the high half 00 01 is dropped.
  answerWith(0x86, SkfHex("00 01 00 05"));
  ASSERT_EQ(m_api->generateKeyWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, 256, key.data(), 64, 256, key.data(), 64,
                                      e.data(), 16, &k1.handle),
            COS_OK);
  EXPECT_EQ(k1.handle, 5);
  // The reply is the bit length, the 64-byte temporary key and the same 4-byte id. The key lands
  // in the caller's buffer.
  answerWith(0x84, SkfCat({SkfBe32(256), key, SkfHex("00 01 00 05")}));
  ASSERT_EQ(m_api->generateAgreementDataAndKeyWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, 256, key.data(), 64, 256,
                                                      key.data(), 64, e.data(), 16, e.data(), 16, &k2.bits,
                                                      k2.buf.data(), &k2.len, &k2.handle),
            COS_OK);
  EXPECT_EQ(k2.handle, 5);
  EXPECT_EQ(SkfSlice(k2.buf, 0, k2.len), key);
}

/* ---- Round trips ------------------------------------------------------------------ */

TEST_P(SkfTokenKeys, EccSignatureVerifiesOnTheToken) {
  const SimBytes pub = containerKey(1);
  uint8_t isEcc = 0;
  uint32_t bits = 0;
  SimBytes exported(64);
  uint64_t len = exported.size();
  ASSERT_EQ(m_api->exportPublicKey(m_handle, nullptr, 1, 1, 1, &isEcc, &bits, exported.data(), &len), COS_OK);
  // The exported key must be the same 64 bytes that generation returned.
  EXPECT_EQ(exported, pub);

  const SimBytes e = pattern(32, 0x20);
  SimBytes sig(64);
  len = sig.size();
  // Type 2 goes through without an id, unlike the refused type 1 call above.
  ASSERT_EQ(m_api->eccSignData(m_handle, nullptr, 1, 1, 2, nullptr, 0, e.data(), e.size(), &bits, sig.data(), &len),
            COS_OK);
  ASSERT_EQ(len, 64u);
  EXPECT_EQ(m_api->eccVerify(m_handle, nullptr, 256, pub.data(), 64, e.data(), e.size(), sig.data(), 64), COS_OK);
  // Byte 40 lies in the second 32-byte half of the signature, and one flipped bit must make the
  // token's check fail.
  sig[40] ^= 0x08;
  EXPECT_EQ(m_api->eccVerify(m_handle, nullptr, 256, pub.data(), 64, e.data(), e.size(), sig.data(), 64),
            COS_ERR_ASYM_VERIFY_ERROR);
}

TEST_P(SkfTokenKeys, MacInPiecesEqualsOneShotAndOpenSsl) {
  const uint16_t handle = plainKey();
  const SimBytes data = pattern(45, 0x21);
  // Builds the reference: the 45 bytes, then 0x80 and zeros up to 48, CBC-encrypted under kKey and
  // kIv. The MAC is the last block, bytes 32 to 47.
  SimBytes padded = data;
  padded.push_back(0x80);
  padded.resize(48, 0);
  const SimBytes expected = SkfSlice(SimSm4(SimSm4Mode::Cbc, true, kKey, kIv, padded).value(), 32, 16);

  SimBytes one(16);
  uint64_t oneLen = one.size();
  // Algorithm 0x410 with padding 1. The one-shot MAC and the piecewise MAC must both equal the
  // reference.
  ASSERT_EQ(m_api->macInit(m_handle, nullptr, 1, 1, handle, 0x410, kIv.data(), 16, 1, 0), COS_OK);
  ASSERT_EQ(m_api->mac(m_handle, nullptr, 1, 1, handle, data.data(), data.size(), one.data(), &oneLen), COS_OK);
  EXPECT_EQ(SkfSlice(one, 0, oneLen), expected);

  ASSERT_EQ(m_api->macInit(m_handle, nullptr, 1, 1, handle, 0x410, kIv.data(), 16, 1, 0), COS_OK);
  // 20 + 20 + 5 = 45 bytes across three calls, with the last 5 passed to macFinal.
  ASSERT_EQ(m_api->macUpdate(m_handle, nullptr, 1, 1, handle, data.data(), 20), COS_OK);
  ASSERT_EQ(m_api->macUpdate(m_handle, nullptr, 1, 1, handle, data.data() + 20, 20), COS_OK);
  SimBytes pieces(16);
  uint64_t piecesLen = pieces.size();
  ASSERT_EQ(m_api->macFinal(m_handle, nullptr, 1, 1, handle, data.data() + 40, 5, pieces.data(), &piecesLen), COS_OK);
  EXPECT_EQ(SkfSlice(pieces, 0, piecesLen), expected);
}

TEST_P(SkfTokenKeys, DigestInPiecesEqualsOneShotAndOpenSsl) {
  struct Case {
    uint32_t alg;
    const char* name;
  } cases[] = {{1, "SM3"}, {2, "SHA1"}, {4, "SHA256"}};
  // 250 bytes: three updates of 70 at 0, 70 and 140, then the remaining 40 in digestFinal (210 +
  // 40 = 250).
  const SimBytes data = pattern(250, 0x22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBytes one(32), pieces(32);
    uint64_t oneLen = one.size(), piecesLen = pieces.size();
    ASSERT_EQ(m_api->digestInit(m_handle, nullptr, c.alg, 0, nullptr, 0, nullptr, 0), COS_OK);
    ASSERT_EQ(m_api->digest(m_handle, nullptr, c.alg, data.data(), data.size(), one.data(), &oneLen), COS_OK);
    EXPECT_EQ(SkfSlice(one, 0, oneLen), SimDigest(c.name, data));

    ASSERT_EQ(m_api->digestInit(m_handle, nullptr, c.alg, 0, nullptr, 0, nullptr, 0), COS_OK);
    for (size_t at : {size_t{0}, size_t{70}, size_t{140}})
      ASSERT_EQ(m_api->digestUpdate(m_handle, nullptr, data.data() + at, 70), COS_OK);
    ASSERT_EQ(m_api->digestFinal(m_handle, nullptr, c.alg, data.data() + 210, 40, pieces.data(), &piecesLen), COS_OK);
    EXPECT_EQ(SkfSlice(pieces, 0, piecesLen), SkfSlice(one, 0, oneLen));
  }
}

TEST_P(SkfTokenKeys, KeyAgreementBetweenTwoContainers) {
  const SimBytes pubA = containerKey(1), pubB = containerKey(2);
  // The ids are 16 and 10 bytes long, so the two length fields in the commands differ.
  const SimBytes idA = pattern(16, 0x0A), idB = pattern(10, 0x0B);

  // Container 1 sponsors, container 2 responds.
  uint32_t tempBitsA = 0, agreement = 0, tempBitsB = 0;
  SimBytes tempA(64), tempB(64);
  uint64_t tempALen = tempA.size(), tempBLen = tempB.size();
  ASSERT_EQ(m_api->generateAgreementDataWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, idA.data(), idA.size(), &tempBitsA,
                                                tempA.data(), &tempALen, &agreement),
            COS_OK);
  // The sponsor's data is app 1, container 1, algorithm 0x401, then a 4-byte length of 16 and idA.
  EXPECT_EQ(lastCommandData(true), SkfCat({SkfHex("00 01 00 01 00 00 04 01"), SkfBe32(16), idA}));
  uint16_t keyB = 0, keyA = 0;
  ASSERT_EQ(m_api->generateAgreementDataAndKeyWithECC(m_handle, nullptr, 1, 2, kSm4Ecb, 256, pubA.data(), 64, 256,
                                                      tempA.data(), 64, idB.data(), idB.size(), idA.data(), idA.size(),
                                                      &tempBitsB, tempB.data(), &tempBLen, &keyB),
            COS_OK);
  // For the responder, each key goes behind a 4-byte bit length (256) and each id behind a 4-byte
  // byte length: pubA, tempA, idB (10), then idA (16).
  EXPECT_EQ(lastCommandData(true), SkfCat({SkfHex("00 01 00 02 00 00 04 01"), SkfBe32(256), pubA, SkfBe32(256), tempA, SkfBe32(10),
                                    idB, SkfBe32(16), idA}));
  ASSERT_EQ(m_api->generateKeyWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, 256, pubB.data(), 64, 256, tempB.data(), 64,
                                      idB.data(), idB.size(), &keyA),
            COS_OK);
  // The sponsor finishes with the responder's public and temporary keys and only the responder's
  // id; its own id went with the first call.
  EXPECT_EQ(lastCommandData(true), SkfCat({SkfHex("00 01 00 01 00 00 04 01"), SkfBe32(256), pubB, SkfBe32(256), tempB, SkfBe32(10),
                                    idB}));
  // Le 00 04 asks for the 4-byte reply whose low half is the key id.
  EXPECT_EQ(SimToHex(SkfSlice(lastApdu(), lastApdu().size() - 2, 2)), "00 04");
  // Each container gets its own handle, yet the cross decryption below shows that both hold the
  // same key.
  EXPECT_NE(keyA, keyB);

  const SimBytes plain = pattern(48, 0x23);
  SimBytes cipher(48), back(48);
  uint64_t cipherLen = cipher.size(), backLen = back.size();
  ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, keyA, kSm4Ecb, nullptr, 0, 0, 0), COS_OK);
  ASSERT_EQ(m_api->encrypt(m_handle, nullptr, 1, 1, keyA, plain.data(), plain.size(), cipher.data(), &cipherLen),
            COS_OK);
  ASSERT_EQ(m_api->decryptInit(m_handle, nullptr, 1, 2, keyB, kSm4Ecb, nullptr, 0, 0, 0), COS_OK);
  // Decrypting in container 2 recovers what container 1 encrypted, so both sides derived the same
  // session key.
  ASSERT_EQ(m_api->decrypt(m_handle, nullptr, 1, 2, keyB, cipher.data(), cipherLen, back.data(), &backLen), COS_OK);
  EXPECT_NE(cipher, plain);
  EXPECT_EQ(SkfSlice(back, 0, backLen), plain);
}

TEST_P(SkfTokenKeys, RsaBlobCarriesTheKeyBothWays) {
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  ASSERT_EQ(m_api->genExtRSAKey(m_handle, nullptr, 1024, &blob), COS_OK);
  // For 1024 bits, the modulus fills the first 128 bytes and each prime fills 64. The two primes
  // multiplied must give the modulus.
  BIGNUM* n = BN_bin2bn(blob.Modulus, 128, nullptr);
  BIGNUM* p = BN_bin2bn(blob.Prime1, 64, nullptr);
  BIGNUM* q = BN_bin2bn(blob.Prime2, 64, nullptr);
  BIGNUM* pq = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_EQ(BN_mul(pq, p, q, ctx), 1);
  EXPECT_EQ(BN_cmp(pq, n), 0);
  BN_free(n), BN_free(p), BN_free(q), BN_free(pq), BN_CTX_free(ctx);

  // With the token's raw RSA, the public operation undoes the private one:
  // the blob went out in the order in which it came in.
  SimBytes x = pattern(128, 0x24);
  // A zero top byte keeps x below any 1024-bit modulus, so raw RSA returns it exactly.
  x[0] = 0x00;
  SimBytes y(128);
  uint64_t yLen = y.size();
  ASSERT_EQ(m_api->extRSAPriKeyOperation(m_handle, nullptr, &blob, x.data(), x.size(), y.data(), &yLen), COS_OK);
  ASSERT_EQ(yLen, 128u);
  EXPECT_NE(y, x);
  // Public key input: the 128-byte modulus followed by the 4-byte public exponent.
  const SimBytes pub = SkfCat({SimBytes(blob.Modulus, blob.Modulus + 128), SimBytes(blob.PublicExponent, blob.PublicExponent + 4)});
  SimBytes back(128);
  uint64_t backLen = back.size();
  ASSERT_EQ(m_api->extRSAPubKeyOperation(m_handle, nullptr, 1024, pub.data(), pub.size(), y.data(), yLen, back.data(),
                                         &backLen),
            COS_OK);
  EXPECT_EQ(SkfSlice(back, 0, backLen), x);
}

/* ---- Replies that declare more than they carry ------------------------------------- */

TEST_P(SkfTokenKeys, DeclaredLengthsBeyondTheReply) {
  // Container 1's public key wraps kKey for importSessionKey. Container 2 also gets a pair for the
  // agreement call that runs in it.
  const SimBytes containerPub = containerKey(1);
  containerKey(2);
  const uint16_t session = plainKey();
  // The host pair is made in the test's own code. hostCipher is 20 bytes encrypted to it, for
  // extECCDecrypt.
  const SkfSm2Pair host = SkfSm2Generate();
  const SimBytes hostCipher = SkfSm2Encrypt(host.publicKey, pattern(20, 0x30));
  const SimBytes wrapped = SkfSm2Encrypt(containerPub, kKey);
  const SimRsaKey rsa = SimRsaGenerate(1024).value();
  const SimBytes rsaPub = SkfCat({rsa.n, rsa.e});
  const SimBytes e = pattern(32, 0x31), id = pattern(16, 0x32), temp = SkfSm2Generate().publicKey;
  constexpr uint32_t kMark = 0xDEADBEEF;
  // 256 + 4. With the Bits switch, the call writes the stated bit length before it finds the data
  // short, so 260 is what lands in bits.
  constexpr uint32_t kBitsPlus4 = 260;

  // Each helper returns a function that arms one fault on the token, for the next reply only.
  const auto overstate = [this](SimSkfOverstate f) { return [this, f] { m_token.overstateNext(f); }; };
  const auto cut = [this](size_t n) { return [this, n] { m_token.cutNext(n); }; };
  // A raw reply of three data bytes and status 90 00, too short for even one 4-byte field.
  const auto three = [this] { m_token.rawNext(SkfHex("00 00 01 90 00")); };
  const auto exportKey = [&](SkfOutputs& o) {
    return m_api->eccExportSessionKey(m_handle, nullptr, 1, 1, kSm4Ecb, host.publicKey.data(), 64, 0, &o.bits,
                                      o.buf.data(), &o.len, &o.handle);
  };
  const auto exportKeyEx = [&](SkfOutputs& o) {
    return m_api->eccExportSessionKeyEx(m_handle, nullptr, 1, 1, session, 256, host.publicKey.data(), 64, &o.bits,
                                        o.buf.data(), &o.len);
  };
  const auto encryptExt = [&](SkfOutputs& o) {
    return m_api->extECCEncrypt(m_handle, nullptr, 256, host.publicKey.data(), 64, e.data(), 16, &o.bits,
                                o.buf.data(), &o.len);
  };
  const auto publicKey = [&](SkfOutputs& o) {
    return m_api->exportPublicKey(m_handle, nullptr, 1, 1, 1, &o.isEcc, &o.bits, o.buf.data(), &o.len);
  };
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::function<uint32_t(SkfOutputs&)> call;
    uint32_t bits; /* kMark: left as it was */
  };
  const Case cases[] = {
      {"eccExportSessionKey, L", overstate(SimSkfOverstate::Length), exportKey, 256},
      {"eccExportSessionKey, m", overstate(SimSkfOverstate::Bits), exportKey, kBitsPlus4},
      {"eccExportSessionKey, key id", cut(1), exportKey, 256},
      {"eccExportSessionKey, 3 bytes", three, exportKey, kMark},
      {"eccExportSessionKeyEx, L", overstate(SimSkfOverstate::Length), exportKeyEx, 256},
      {"eccExportSessionKeyEx, m", overstate(SimSkfOverstate::Bits), exportKeyEx, kBitsPlus4},
      {"eccExportSessionKeyEx, 3 bytes", three, exportKeyEx, kMark},
      {"extECCEncrypt, L", overstate(SimSkfOverstate::Length), encryptExt, 256},
      {"extECCEncrypt, m", overstate(SimSkfOverstate::Bits), encryptExt, kBitsPlus4},
      {"extECCEncrypt, 3 bytes", three, encryptExt, kMark},
      {"exportPublicKey, m", overstate(SimSkfOverstate::Bits), publicKey, kBitsPlus4},
      {"exportPublicKey, 3 bytes", three, publicKey, kMark},
      {"eccSignData, m", overstate(SimSkfOverstate::Bits),
       [&](SkfOutputs& o) {
         return m_api->eccSignData(m_handle, nullptr, 1, 1, 2, nullptr, 0, e.data(), e.size(), &o.bits, o.buf.data(),
                                   &o.len);
       },
       kBitsPlus4},
      {"extECCDecrypt, L", overstate(SimSkfOverstate::Length),
       [&](SkfOutputs& o) {
         return m_api->extECCDecrypt(m_handle, nullptr, 256, host.privateKey.data(), 32, hostCipher.data(),
                                     hostCipher.size(), o.buf.data(), &o.len);
       },
       kMark},
      {"generateAgreementDataWithECC, m", overstate(SimSkfOverstate::Bits),
       [&](SkfOutputs& o) {
         return m_api->generateAgreementDataWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, id.data(), id.size(), &o.bits,
                                                    o.buf.data(), &o.len, &o.word);
       },
       kBitsPlus4},
      {"generateAgreementDataAndKeyWithECC, m", overstate(SimSkfOverstate::Bits),
       [&](SkfOutputs& o) {
         return m_api->generateAgreementDataAndKeyWithECC(m_handle, nullptr, 1, 2, kSm4Ecb, 256, containerPub.data(),
                                                          64, 256, temp.data(), 64, id.data(), id.size(), id.data(),
                                                          id.size(), &o.bits, o.buf.data(), &o.len, &o.handle);
       },
       kBitsPlus4},
      {"generateKeyWithECC, key id",
       [&] {
         // Runs a sponsor step first, so container 1 has agreement data for generateKeyWithECC,
         // then shortens that later reply by one byte.
         uint32_t bits = 0, agreement = 0;
         SimBytes key(64);
         uint64_t keyLen = key.size();
         ASSERT_EQ(m_api->generateAgreementDataWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, id.data(), id.size(), &bits,
                                                       key.data(), &keyLen, &agreement),
                   COS_OK);
         m_token.cutNext(1);
       },
       [&](SkfOutputs& o) {
         return m_api->generateKeyWithECC(m_handle, nullptr, 1, 1, kSm4Ecb, 256, containerPub.data(), 64, 256,
                                          temp.data(), 64, id.data(), id.size(), &o.handle);
       },
       kMark},
      {"importSessionKey, key id", cut(1),
       [&](SkfOutputs& o) {
         return m_api->importSessionKey(m_handle, nullptr, 1, 1, kSm4Ecb, 1, 256, wrapped.data(), wrapped.size(),
                                        &o.handle);
       },
       kMark},
      {"importSymmKey, key id", cut(1),
       [&](SkfOutputs& o) {
         return m_api->importSymmKey(m_handle, nullptr, 1, 1, kSm4Ecb, kKey.data(), kKey.size(), &o.handle);
       },
       kMark},
      {"setSymmKey, key id", cut(1),
       [&](SkfOutputs& o) { return m_api->setSymmKey(m_handle, nullptr, 1, 1, kSm4Ecb, kKey.data(), kKey.size(), &o.handle); },
       kMark},
      {"RSAExportSessionKey, key id", cut(2 + 128 - 1),
       [&](SkfOutputs& o) {
         // The cut is 2 + 128 − 1 = 129 bytes, sized from the 128-byte block of a 1024-bit RSA
         // key.
         return m_api->RSAExportSessionKey(m_handle, nullptr, 1, 1, kSm4Ecb, 1024, rsaPub.data(), rsaPub.size(),
                                           o.buf.data(), &o.len, &o.handle);
       },
       kMark},
      {"genExtRSAKey, the key", cut(1),
       [&](SkfOutputs& o) { return m_api->genExtRSAKey(m_handle, nullptr, 1024, &o.blob); }, kMark},
  };
  const SkfOutputs mark;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Arms the case's fault just before its call.
    c.fault();
    SkfOutputs o;
    EXPECT_EQ(c.call(o), COS_ERR_RECEIVE_DATA_INVALID);
    // bits is the only output a failing call may write. Every other output, the blob included,
    // must equal the fresh defaults.
    EXPECT_EQ(o.bits, c.bits);
    EXPECT_EQ(o.buf, mark.buf);
    EXPECT_EQ(o.len, mark.len);
    EXPECT_EQ(o.handle, mark.handle);
    EXPECT_EQ(o.word, mark.word);
    EXPECT_EQ(o.isEcc, mark.isEcc);
    EXPECT_TRUE(sameBlob(o.blob, mark.blob));
  }
  // The switches hold for one reply only: the next call is whole.
  SkfOutputs whole;
  // The switches lapse after one reply, so this export succeeds in full.
  ASSERT_EQ(exportKey(whole), COS_OK);
  // 64 + 32 + 16 = 112 bytes: the SM2 ciphertext of a 16-byte key, which the host's private key
  // opens back to 16 bytes.
  EXPECT_EQ(whole.len, 64u + 32 + 16);
  EXPECT_EQ(SkfSm2Decrypt(host, SkfSlice(whole.buf, 0, whole.len)).size(), 16u);
}

/* ---- Digest rules of the class families --------------------------------------------- */

/* A class whose block-length table knows no algorithm. */
template <class Api>
class NoBlockLength : public Api {
 public:
  using Api::Api;
  // Always fails, so any digest path that looks up a block length is refused.
  uint32_t getAlgBlockLen(uint32_t, uint64_t*) override { return COS_ERR_ARGUMENTBAD; }
};

TEST_P(SkfTokenKeys, DigestLeavesTheBlockLengthAloneOnTheBindings) {
  // Builds the link's own API class over the fixture's transport, with the lookup disabled. The
  // cast picks the base type each class is constructed from.
  std::unique_ptr<SKFAPI> api;
  switch (GetParam()) {
    case SkfLink::UKey:
      api = std::make_unique<NoBlockLength<SKFAPI_SKFUKey>>(static_cast<BaseAPIEx_WBFKey*>(transport()));
      break;
    case SkfLink::UartUKey:
      api = std::make_unique<NoBlockLength<SKFAPI_SKFUartUKey>>(static_cast<BaseAPIEx_WBFKey*>(transport()));
      break;
    case SkfLink::Hid:
    case SkfLink::HidMos:
      api = std::make_unique<NoBlockLength<SKFAPI_SKFKey>>(static_cast<BaseAPIEx_HIDKey*>(transport()));
      break;
    case SkfLink::Serial:
    case SkfLink::SerialKeyed:
      api = std::make_unique<NoBlockLength<SKFAPI_SKFSerial>>(static_cast<BaseAPIEx_SerialFPModule*>(transport()));
      break;
    case SkfLink::Radio:
      api = std::make_unique<NoBlockLength<SKFAPI_7315Tevrak>>(static_cast<BaseAPIEx_7315Tevrak*>(transport()));
      break;
  }
  const SimBytes data = pattern(40, 0x40);
  SimBytes out(32);
  uint64_t outLen = out.size();
  ASSERT_EQ(api->digestInit(m_handle, nullptr, 4, 0, nullptr, 0, nullptr, 0), COS_OK);
  m_token.clearHistory();
  const uint32_t rc = api->digest(m_handle, nullptr, 4, data.data(), data.size(), out.data(), &outLen);
  // Binding links hash without asking for a block length and match SHA-256 of the data. The other
  // links refuse before sending and keep outLen at 32.
  if (onBindingLink()) {
    ASSERT_EQ(rc, COS_OK);
    EXPECT_EQ(SkfSlice(out, 0, outLen), SimDigest("SHA256", data));
  } else {
    EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);
    EXPECT_TRUE(m_token.history().empty());
    EXPECT_EQ(outLen, 32u);
  }
}

// Runs every test here once for each link in SkfUKeyLinks and once for each in SkfBindingLinks,
// named by SkfLinkName.
INSTANTIATE_TEST_SUITE_P(Links, SkfTokenKeys, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfTokenKeys, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

}  // namespace
