// Session keys, cipher, digest, MAC and RSA over libusb to the simulated
// token: the byte layouts from its history, the cryptography checked with the
// test's own OpenSSL code.
#include <openssl/bn.h>

#include <cstring>

#include "SimSkfCrypto.h"
#include "SimSkfRsa.h"
#include "SimSm2.h"
#include "SkfSm2Reference.h"
#include "SkfTokenFixture.h"

namespace {

// The 16-byte SM4 key that plainKey sets and the import tests wrap.
const SimBytes kKey = SkfHex("0123456789ABCDEFFEDCBA9876543210");
const SimBytes kIv = SkfHex("00112233445566778899AABBCCDDEEFF");

// The seed shifts the pattern; several tests pass the length as seed so inputs of different
// lengths differ.
SimBytes pattern(size_t n, uint8_t seed = 1) {
  SimBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

// Copies n bytes starting at `at`; the caller keeps at + n within b.
SimBytes slice(const SimBytes& b, size_t at, size_t n) {
  return SimBytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

// A 16-bit value as big-endian hex in SimToHex's spaced form, for splicing handles into expected
// APDU strings.
std::string hex16(uint16_t v) {
  SimBytes b;
  SimPutBe16(b, v);
  return SimToHex(b);
}

class SkfCryptoBase : public SkfTokenFixture {
 protected:
  // A container is added before every test; the calls below all name app 1 and container 1.
  void SetUp() override {
    SkfTokenFixture::SetUp();
    addContainer(m_token);
  }
  /* A session key the token holds in plain (8C). */
  uint16_t plainKey(const SimBytes& key = kKey, uint32_t alg = 0x401) {
    uint16_t handle = 0;
    EXPECT_EQ(m_api->setSymmKey(m_handle, nullptr, 1, 1, alg, key.data(), key.size(), &handle), COS_OK);
    return handle;
  }
  // The data field of the last APDU: everything after the 4 header bytes and the 3-byte extended
  // Lc.
  SimBytes lastData() const { return slice(lastApdu(), 7, lastApdu().size() - 7); }
};

using SkfSessionKeys = SkfCryptoBase;

TEST_P(SkfSessionKeys, ImportLayouts) {
  // Layout 0: the container's RSA key unwraps a PKCS #1 v1.5 block.
  const SimRsaKey rsa = SimRsaGenerate(1024).value();
  // The container's signing key is replaced by one the test knows, so it can wrap the session key
  // to match.
  m_token.update([&](SimSkfToken& t) {
    t.state().app(1)->container(1)->rsaSign = rsa;
    return 0;
  });
  SimRsaKey pub;
  pub.n = rsa.n;
  pub.e = rsa.e;
  const SimBytes wrapped = SimRsaWrap(pub, kKey).value();
  ASSERT_EQ(wrapped.size(), 128u);
  uint16_t handle = 0;
  ASSERT_EQ(m_api->importSessionKey(m_handle, nullptr, 1, 1, 0x401, 0, 1024, wrapped.data(), wrapped.size(), &handle),
            COS_OK);
  // 0x8C = 140 data bytes: app 00 01, container 00 01, the alg 0x401 on four bytes, the block
  // length 0x80 on four bytes, then the 128-byte block.
  EXPECT_EQ(SimToHex(lastApdu()), "80 A0 00 00 00 00 8C 00 01 00 01 00 00 04 01 00 00 00 80 " + SimToHex(wrapped));
  SimBytes out(16);
  uint64_t outLen = out.size();
  const SimBytes plain = pattern(16);
  ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, handle, 0x401, nullptr, 0, 0, 0), COS_OK);
  ASSERT_EQ(m_api->encrypt(m_handle, nullptr, 1, 1, handle, plain.data(), plain.size(), out.data(), &outLen), COS_OK);
  // Deciphering the token's output under kKey shows the imported key is the one that was wrapped.
  EXPECT_EQ(SimSm4(SimSm4Mode::Ecb, false, kKey, {}, out).value(), plain);

  // A short reply leaves the caller's handle.
  m_token.cutNext(1);
  uint16_t kept = 0x7777;
  EXPECT_EQ(m_api->importSessionKey(m_handle, nullptr, 1, 1, 0x401, 0, 1024, wrapped.data(), wrapped.size(), &kept),
            COS_ERR_RECEIVE_DATA_INVALID);
  // With the next reply cut short, the call fails with COS_ERR_RECEIVE_DATA_INVALID and leaves the
  // caller's handle as it was.
  EXPECT_EQ(kept, 0x7777);
}

TEST_P(SkfSessionKeys, ImportLayoutOneRoundTrip) {
  // Layout 1: the container's SM2 key unwraps point ‖ hash ‖ cipher.
  const SimBytes priv(32, 0x11);
  m_token.update([&](SimSkfToken& t) {
    t.state().app(1)->container(1)->sm2Private = priv;
    return 0;
  });
  const SimBytes blob = SkfSm2Encrypt(SimSm2::publicKey(priv).value(), kKey);
  // 64 + 32 + 16 = 112: the point, the hash, and the 16-byte enciphered key.
  ASSERT_EQ(blob.size(), 64u + 32u + 16u);
  uint16_t handle = 0;
  ASSERT_EQ(m_api->importSessionKey(m_handle, nullptr, 1, 1, 0x402, 1, 256, blob.data(), blob.size(), &handle), COS_OK);
  const SimBytes plain = pattern(32);
  SimBytes out(32);
  uint64_t outLen = out.size();
  ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, handle, 0x402, kIv.data(), 16, 0, 0), COS_OK);
  ASSERT_EQ(m_api->encrypt(m_handle, nullptr, 1, 1, handle, plain.data(), plain.size(), out.data(), &outLen), COS_OK);
  // Only the first outLen bytes of output are deciphered with kIv under CBC.
  EXPECT_EQ(SimSm4(SimSm4Mode::Cbc, false, kKey, kIv, slice(out, 0, outLen)).value(), plain);
}

TEST_P(SkfSessionKeys, ImportLayoutOneBytes) {
  SimBytes blob = pattern(112);
  // The A0 handler is replaced so the reply is 00 09 whatever the blob holds; only the bytes sent
  // and the handle read back are checked.
  m_token.update([](SimSkfToken& t) {
    t.setHandler(0xA0, [](SimSkfToken&, const SimSkfApdu&) { return SimSkfAnswer{SkfHex("00 09"), 0x9000}; });
    return 0;
  });
  uint16_t handle = 0;
  ASSERT_EQ(m_api->importSessionKey(m_handle, nullptr, 1, 1, 0x401, 1, 256, blob.data(), blob.size(), &handle), COS_OK);
  EXPECT_EQ(handle, 9);
  const SimBytes apdu = lastApdu();
  // 0x84 = 132 data bytes. They are 8 bytes of app, container and alg, a 4-byte 0x78 (equal to the
  // 120 bytes after it), 4 bytes of bit length 256, the first 96 blob bytes, a 4-byte 16, and the
  // last 16 blob bytes.
  EXPECT_EQ(SimToHex(slice(apdu, 0, 7)), "80 A0 00 00 00 00 84");
  const SimBytes d = slice(apdu, 7, apdu.size() - 7);
  EXPECT_EQ(SimToHex(slice(d, 8, 8)), "00 00 00 78 00 00 01 00");
  EXPECT_EQ(slice(d, 16, 96), slice(blob, 0, 96));
  EXPECT_EQ(SimToHex(slice(d, 112, 4)), "00 00 00 10");
  EXPECT_EQ(slice(d, 116, 16), slice(blob, 96, 16));

  m_token.clearHistory();
  // 95 bytes are fewer than the 96 the first part takes, so the call is refused before anything is
  // sent.
  EXPECT_EQ(m_api->importSessionKey(m_handle, nullptr, 1, 1, 0x401, 1, 256, blob.data(), 95, &handle),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
}

TEST_P(SkfSessionKeys, KeyCommandsBytes) {
  uint16_t handle = 0;
  ASSERT_EQ(m_api->setSymmKey(m_handle, nullptr, 1, 1, 0x401, kKey.data(), 16, &handle), COS_OK);
  // 0x18 = 24 data bytes: 2 app + 2 container + 4 alg + 16 key. The trailing Le 00 02 asks for the
  // two-byte handle.
  EXPECT_EQ(SimToHex(slice(lastApdu(), 0, 7)), "80 8C 00 00 00 00 18");
  EXPECT_EQ(SimToHex(slice(lastApdu(), lastApdu().size() - 2, 2)), "00 02");
  ASSERT_EQ(m_api->importSymmKey(m_handle, nullptr, 1, 1, 0x401, kKey.data(), 16, &handle), COS_OK);
  // importSymmKey sends 28 data bytes, four more than setSymmKey for the same key.
  EXPECT_EQ(SimToHex(slice(lastApdu(), 0, 7)), "80 A2 00 00 00 00 1C");

  // encryptInit: the cipher-parameter record.
  ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, handle, 0x402, kIv.data(), 16, 5, 0), COS_OK);
  // 0x24 = 36 data bytes: app, container and handle (6), alg 0x402 (4), IV length 00 10, the 16 IV
  // bytes, then 00 00 00 01 for the padding argument 5 and 00 00 00 00 for the last argument 0.
  EXPECT_EQ(SimToHex(lastApdu()), "80 A4 00 00 00 00 24 00 01 00 01 " + hex16(handle) + " 00 00 04 02 00 10 " + SimToHex(kIv) + " 00 00 00 01 00 00 00 00");
  m_token.clearHistory();
  // A null IV with length 16 under CBC is refused before anything is sent.
  EXPECT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, handle, 0x402, nullptr, 16, 1, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
  m_api->encryptInit(m_handle, nullptr, 1, 1, handle, 0x401, nullptr, 0, 1, 0);
  // ECB with a null IV sends IV length 00 00 at data offset 10 and no IV bytes, 20 data bytes in
  // all.
  EXPECT_EQ(SimToHex(slice(lastData(), 10, 2)), "00 00");
  EXPECT_EQ(lastData().size(), 6u + 4 + 2 + 8);

  // encrypt carries Le 00 00, decrypt none; Final without input is the key reference alone.
  SimBytes out(64);
  uint64_t outLen = out.size();
  const SimBytes in = pattern(16);
  m_api->encrypt(m_handle, nullptr, 1, 1, handle, in.data(), in.size(), out.data(), &outLen);
  // 7 header + 6 key reference + 16 data + the Le 00 00.
  EXPECT_EQ(lastApdu().size(), 7u + 6 + 16 + 2);
  EXPECT_EQ(SimToHex(slice(lastApdu(), lastApdu().size() - 2, 2)), "00 00");
  outLen = out.size();
  m_api->decrypt(m_handle, nullptr, 1, 1, handle, in.data(), in.size(), out.data(), &outLen);
  EXPECT_EQ(lastApdu().size(), 7u + 6 + 16);
  outLen = out.size();
  // Final with no input sends only the six bytes of app, container and handle.
  m_api->encryptFinal(m_handle, nullptr, 1, 1, handle, nullptr, 0, out.data(), &outLen);
  EXPECT_EQ(SimToHex(slice(lastApdu(), 0, 7)), "80 AA 00 00 00 00 06");

  ASSERT_EQ(m_api->destroySessionKey(m_handle, nullptr, 1, 1, handle), COS_OK);
  EXPECT_EQ(SimToHex(lastApdu()), "80 C4 00 00 00 00 06 00 01 00 01 " + hex16(handle) + " 00 00");
  // After the first destroy the token no longer knows the handle.
  EXPECT_EQ(m_api->destroySessionKey(m_handle, nullptr, 1, 1, handle), COS_ERR_SYM_KEY_NOT_FOUND);

  // A one-byte key-handle reply.
  m_token.cutNext(1);
  uint16_t kept = 0x4242;
  // One byte is too short for the handle, so kept stays 0x4242.
  EXPECT_EQ(m_api->setSymmKey(m_handle, nullptr, 1, 1, 0x401, kKey.data(), 16, &kept), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(kept, 0x4242);
}

// Each case enciphers one plaintext three ways, checked against OpenSSL SM4 with the same padding
// flag: one shot, Init + two Updates + Final, and a one-shot decrypt back. Lengths 21 and 37 are
// not block multiples, so only the padded cases use them.
TEST_P(SkfSessionKeys, Sm4EqualsOpenSsl) {
  struct Case {
    uint32_t alg;
    SimSm4Mode mode;
    uint32_t padding;
    size_t len;
  } cases[] = {{0x401, SimSm4Mode::Ecb, 0, 32}, {0x401, SimSm4Mode::Ecb, 1, 21},
               {0x402, SimSm4Mode::Cbc, 0, 48}, {0x402, SimSm4Mode::Cbc, 1, 37}};
  for (const Case& c : cases) {
    // Each case sets its own key under its own alg.
    const uint16_t handle = plainKey(kKey, c.alg);
    const SimBytes plain = pattern(c.len, static_cast<uint8_t>(c.len));
    const SimBytes expected = SimSm4(c.mode, true, kKey, kIv, plain, c.padding != 0).value();
    const uint8_t* iv = c.mode == SimSm4Mode::Ecb ? nullptr : kIv.data();
    const uint64_t ivLen = iv ? 16 : 0;

    // One shot.
    SimBytes out(96);
    uint64_t outLen = out.size();
    ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, handle, c.alg, iv, ivLen, c.padding, 0), COS_OK);
    ASSERT_EQ(m_api->encrypt(m_handle, nullptr, 1, 1, handle, plain.data(), plain.size(), out.data(), &outLen), COS_OK);
    EXPECT_EQ(slice(out, 0, outLen), expected) << std::hex << c.alg << " " << c.padding;

    // Init, Update (two parts), Final.
    SimBytes joined;
    ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, handle, c.alg, iv, ivLen, c.padding, 0), COS_OK);
    for (size_t at : {size_t{0}, size_t{16}}) {
      outLen = out.size();
      // First part 16 bytes, second the rest: 16 of 32, 5 of 21, 32 of 48, and 21 of 37.
      const size_t n = at == 0 ? 16 : plain.size() - 16;
      ASSERT_EQ(m_api->encryptUpdate(m_handle, nullptr, 1, 1, handle, plain.data() + at, n, out.data(), &outLen),
                COS_OK);
      joined.insert(joined.end(), out.begin(), out.begin() + static_cast<long>(outLen));
    }
    outLen = out.size();
    ASSERT_EQ(m_api->encryptFinal(m_handle, nullptr, 1, 1, handle, nullptr, 0, out.data(), &outLen), COS_OK);
    // Final's output is appended too; only the concatenation is compared with OpenSSL.
    joined.insert(joined.end(), out.begin(), out.begin() + static_cast<long>(outLen));
    EXPECT_EQ(joined, expected) << std::hex << c.alg << " " << c.padding;

    // And back.
    outLen = out.size();
    ASSERT_EQ(m_api->decryptInit(m_handle, nullptr, 1, 1, handle, c.alg, iv, ivLen, c.padding, 0), COS_OK);
    ASSERT_EQ(m_api->decrypt(m_handle, nullptr, 1, 1, handle, expected.data(), expected.size(), out.data(), &outLen),
              COS_OK);
    EXPECT_EQ(slice(out, 0, outLen), plain);
  }
}

using SkfDigestMac = SkfCryptoBase;

TEST_P(SkfDigestMac, DigestBytesAndResults) {
  ASSERT_EQ(m_api->digestInit(m_handle, nullptr, 4, 0, nullptr, 0, nullptr, 0), COS_OK);
  // Alg 4 goes out as P2 03 with an empty data field when no identity is given.
  EXPECT_EQ(SimToHex(lastApdu()), "80 B4 00 03 00 00 00");
  m_token.clearHistory();
  // Id 3 is refused before anything is sent.
  EXPECT_EQ(m_api->digestInit(m_handle, nullptr, 3, 0, nullptr, 0, nullptr, 0), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());

  struct Case {
    uint32_t alg;
    const char* name;
  } cases[] = {{1, "SM3"}, {2, "SHA1"}, {4, "SHA256"}};
  const SimBytes data = pattern(300);
  // Each hash id is checked on 300 bytes, once in one shot and once as 100 bytes by Update plus
  // 200 bytes by Final.
  for (const Case& c : cases) {
    SimBytes out(64);
    uint64_t outLen = out.size();
    ASSERT_EQ(m_api->digestInit(m_handle, nullptr, c.alg, 0, nullptr, 0, nullptr, 0), COS_OK);
    ASSERT_EQ(m_api->digest(m_handle, nullptr, c.alg, data.data(), data.size(), out.data(), &outLen), COS_OK);
    EXPECT_EQ(SimToHex(slice(lastApdu(), 0, 4)), "80 B6 00 00");
    EXPECT_EQ(slice(out, 0, outLen), SimDigest(c.name, data)) << c.name;

    ASSERT_EQ(m_api->digestInit(m_handle, nullptr, c.alg, 0, nullptr, 0, nullptr, 0), COS_OK);
    ASSERT_EQ(m_api->digestUpdate(m_handle, nullptr, data.data(), 100), COS_OK);
    outLen = out.size();
    ASSERT_EQ(m_api->digestFinal(m_handle, nullptr, c.alg, data.data() + 100, 200, out.data(), &outLen), COS_OK);
    EXPECT_EQ(slice(out, 0, outLen), SimDigest(c.name, data)) << c.name;
  }

  // A length without data: refused on the vendor-class USB links; five zero
  // bytes as the last part on the HID, serial and radio links.
  ASSERT_EQ(m_api->digestInit(m_handle, nullptr, 1, 0, nullptr, 0, nullptr, 0), COS_OK);
  m_token.clearHistory();
  SimBytes out(32);
  uint64_t outLen = out.size();
  // A null pointer with length 5 as the last part.
  const uint32_t rc = m_api->digestFinal(m_handle, nullptr, 1, nullptr, 5, out.data(), &outLen);
  if (onBindingLink()) {
    ASSERT_EQ(rc, COS_OK);
    EXPECT_EQ(SimToHex(lastApdu()), "80 BA 00 00 00 00 05 00 00 00 00 00");
    EXPECT_EQ(slice(out, 0, outLen), SimDigest("SM3", SimBytes(5, 0)));
  } else {
    EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);
    EXPECT_TRUE(m_token.history().empty());
  }
}

TEST_P(SkfDigestMac, Sm3WithSignerIdentity) {
  const SimBytes publicKey = SkfHex(
      "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
      "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
  const SimBytes id = SkfHex("31323334353637383132333435363738");
  ASSERT_EQ(m_api->digestInit(m_handle, nullptr, 1, 256, publicKey.data(), 64, id.data(), 16), COS_OK);
  // 0x58 = 88 data bytes: 00 00 01 00 for 256 bits, the 64-byte public key, 00 00 00 10 for the ID
  // length, then the 16-byte ID.
  EXPECT_EQ(SimToHex(slice(lastApdu(), 0, 7)), "80 B4 00 01 00 00 58");
  EXPECT_EQ(lastData(), [&] {
    SimBytes d = SkfHex("00 00 01 00");
    d.insert(d.end(), publicKey.begin(), publicKey.end());
    SimBytes n = SkfHex("00 00 00 10");
    d.insert(d.end(), n.begin(), n.end());
    d.insert(d.end(), id.begin(), id.end());
    return d;
  }());
  const SimBytes message = SkfHex("6D65737361676520646967657374");
  SimBytes out(32);
  uint64_t outLen = out.size();
  ASSERT_EQ(m_api->digest(m_handle, nullptr, 1, message.data(), message.size(), out.data(), &outLen), COS_OK);
  // Z = SM3(ENTL ‖ ID ‖ a ‖ b ‖ xG ‖ yG ‖ xA ‖ yA), computed here.
  SimBytes zIn = SkfHex("00 80");
  zIn.insert(zIn.end(), id.begin(), id.end());
  const SimBytes curve = SkfHex(
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
      "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
      "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
      "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
  zIn.insert(zIn.end(), curve.begin(), curve.end());
  zIn.insert(zIn.end(), publicKey.begin(), publicKey.end());
  SimBytes zm = SimDigest("SM3", zIn);
  zm.insert(zm.end(), message.begin(), message.end());
  // The token's digest must equal SM3 over Z followed by the message.
  EXPECT_EQ(slice(out, 0, outLen), SimDigest("SM3", zm));

  // An ID without a public key: no identity.
  ASSERT_EQ(m_api->digestInit(m_handle, nullptr, 1, 256, nullptr, 64, id.data(), 16), COS_OK);
  // Without a public key, P2 stays 01 but the data field is empty.
  EXPECT_EQ(SimToHex(lastApdu()), "80 B4 00 01 00 00 00");
}

TEST_P(SkfDigestMac, Mac) {
  const uint16_t handle = plainKey();
  const SimBytes data = pattern(40);
  // Alg 0x410 with padding 1 and a 16-byte IV over a plain key.
  ASSERT_EQ(m_api->macInit(m_handle, nullptr, 1, 1, handle, 0x410, kIv.data(), 16, 1, 0), COS_OK);
  SimBytes out(16);
  uint64_t outLen = out.size();
  ASSERT_EQ(m_api->mac(m_handle, nullptr, 1, 1, handle, data.data(), data.size(), out.data(), &outLen), COS_OK);
  // Le 00 10 asks for one 16-byte block.
  EXPECT_EQ(SimToHex(slice(lastApdu(), lastApdu().size() - 2, 2)), "00 10");
  SimBytes padded = data;
  padded.push_back(0x80);
  // 40 bytes + 0x80 = 41, zero-filled to 48: three blocks.
  padded.resize(48, 0);
  const SimBytes cipher = SimSm4(SimSm4Mode::Cbc, true, kKey, kIv, padded).value();
  // The MAC is the last CBC block, ciphertext bytes 32 to 47.
  EXPECT_EQ(slice(out, 0, outLen), slice(cipher, 32, 16));

  // A null IV with ivLen 16: the length goes out, no IV bytes, no refusal.
  ASSERT_NE(m_api->macInit(m_handle, nullptr, 1, 1, handle, 0x410, nullptr, 16, 1, 0), COS_ERR_ARGUMENTBAD);
  // 20 data bytes: the IV length 00 10 goes out at offset 10 but no IV bytes follow it.
  EXPECT_EQ(lastData().size(), 6u + 4 + 2 + 8);
  EXPECT_EQ(SimToHex(slice(lastData(), 10, 2)), "00 10");
}

using SkfRsa = SkfCryptoBase;

/* The blob's key as OpenSSL parts. */
SimRsaKey keyOfBlob(const _COSAPI_SKF_RSAPRIVATEKEYBLOB& blob) {
  // b is the modulus and private-exponent size, h the size of each CRT part; for 1024 bits, 128
  // and 64. The public exponent always takes four bytes.
  const size_t b = blob.BitLen / 8, h = blob.BitLen / 16;
  auto part = [](const uint8_t* p, size_t n) { return SimBytes(p, p + n); };
  return SimRsaKey{part(blob.Modulus, b),        part(blob.PublicExponent, 4), part(blob.PrivateExponent, b),
                   part(blob.Prime1, h),         part(blob.Prime2, h),         part(blob.Prime1Exponent, h),
                   part(blob.Prime2Exponent, h), part(blob.Coefficient, h)};
}

TEST_P(SkfRsa, GenExtRsaKey) {
  for (uint16_t bits : {uint16_t{1024}, uint16_t{2048}}) {
    _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0, sizeof blob);
    ASSERT_EQ(m_api->genExtRSAKey(m_handle, nullptr, bits, &blob), COS_OK);
    if (bits == 1024) {
      // For 1024 bits the data field is 04 00.
      EXPECT_EQ(SimToHex(lastApdu()), "80 52 00 00 00 00 02 04 00 04 84");
    }
    EXPECT_EQ(blob.AlgID, 0x00010000u);
    EXPECT_EQ(blob.BitLen, bits);
    const SimRsaKey key = keyOfBlob(blob);
    // n = p × q, and a signature made with the key verifies.
    BIGNUM *p = BN_bin2bn(key.p.data(), static_cast<int>(key.p.size()), nullptr),
           *q = BN_bin2bn(key.q.data(), static_cast<int>(key.q.size()), nullptr),
           *n = BN_bin2bn(key.n.data(), static_cast<int>(key.n.size()), nullptr), *pq = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    ASSERT_EQ(BN_mul(pq, p, q, ctx), 1);
    // n = p × q shows the primes in the blob belong to its modulus.
    EXPECT_EQ(BN_cmp(pq, n), 0);
    BN_free(p), BN_free(q), BN_free(n), BN_free(pq), BN_CTX_free(ctx);
    const SimBytes message = pattern(50);
    const SimBytes sig = SimRsaSign(key, "SHA256", true, message).value();
    SimRsaKey pub;
    pub.n = key.n;
    pub.e = key.e;
    EXPECT_TRUE(SimRsaVerify(pub, "SHA256", true, message, sig));

    // The private operation with that blob equals OpenSSL's.
    if (bits == 1024) {
      m_token.clearHistory();
      SimBytes in = pattern(128, 0x11);
      in[0] = 0x01;  // below n
      SimBytes out(256);
      uint64_t outLen = out.size();
      ASSERT_EQ(m_api->extRSAPriKeyOperation(m_handle, nullptr, &blob, in.data(), in.size(), out.data(), &outLen),
                COS_OK);
      EXPECT_EQ(SimToHex(slice(lastApdu(), 0, 7)), "80 62 00 00 00 02 CC");
      SimBytes wire = SkfHex("00 00 04 00");
      // The key goes out as 00 00 04 00, then n, e, d, p, q, dp, dq and qinv in that order.
      for (const SimBytes* f : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv})
        wire.insert(wire.end(), f->begin(), f->end());
      EXPECT_EQ(slice(lastData(), 0, wire.size()), wire);
      // The token's result must equal raw in^d mod n computed here.
      EXPECT_EQ(slice(out, 0, outLen), SimRsaRaw(key.n, key.d, in).value());
    }
  }
}

TEST_P(SkfRsa, GenExtRsaKeyBounds) {
  _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
  std::memset(&blob, 0x5A, sizeof blob);
  m_token.update([](SimSkfToken& t) {
    // 579 bytes is one short of the 580 that a 1024-bit blob's parts add up to in keyOfBlob (128 +
    // 4 + 128 + 5 × 64).
    t.setHandler(0x52, [](SimSkfToken&, const SimSkfApdu&) { return SimSkfAnswer{SimBytes(579, 0x11), 0x9000}; });
    return 0;
  });
  EXPECT_EQ(m_api->genExtRSAKey(m_handle, nullptr, 1024, &blob), COS_ERR_RECEIVE_DATA_INVALID);
  const auto* raw = reinterpret_cast<const uint8_t*>(&blob);
  // The failed call leaves every byte of the caller's blob at 0x5A.
  EXPECT_EQ(SimBytes(raw, raw + sizeof blob), SimBytes(sizeof blob, 0x5A));
  m_token.clearHistory();
  // 2064 bits is refused both for generation and for the private operation, and neither reaches
  // the token.
  EXPECT_EQ(m_api->genExtRSAKey(m_handle, nullptr, 2064, &blob), COS_ERR_ARGUMENTBAD);
  blob.BitLen = 2064;
  SimBytes in(16), out(16);
  uint64_t outLen = out.size();
  EXPECT_EQ(m_api->extRSAPriKeyOperation(m_handle, nullptr, &blob, in.data(), in.size(), out.data(), &outLen),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
}

TEST_P(SkfRsa, SignAndVerify) {
  SimBytes pub(200);
  uint64_t pubLen = pub.size();
  ASSERT_EQ(m_api->genRSAKeyPair(m_handle, nullptr, 1, 1, 1024, pub.data(), &pubLen), COS_OK);
  // 132 = 128-byte modulus + 4-byte exponent, split below into n and e.
  ASSERT_EQ(pubLen, 132u);
  SimRsaKey key;
  key.n = slice(pub, 0, 128);
  key.e = slice(pub, 128, 4);
  const SimBytes data = pattern(77);
  SimBytes sig(128);
  uint64_t sigLen = sig.size();
  ASSERT_EQ(m_api->RSASignData(m_handle, nullptr, 1, 1, 0, 4, data.data(), data.size(), sig.data(), &sigLen), COS_OK);
  // Arguments 0 and 4 go out as P1 01 and P2 03; the signature is then checked here as SHA256 with
  // PKCS #1 padding.
  EXPECT_EQ(SimToHex(slice(lastApdu(), 0, 4)), "80 58 01 03");
  EXPECT_TRUE(SimRsaVerify(key, "SHA256", true, data, sig));

  ASSERT_EQ(m_api->RSAVerify(m_handle, nullptr, 0, 4, 1024, pub.data(), pubLen, data.data(), data.size(), sig.data(),
                             sig.size()),
            COS_OK);
  // Flipping one bit makes the token's verify fail with COS_ERR_ASYM_VERIFY_ERROR.
  sig[5] ^= 0x01;
  EXPECT_EQ(m_api->RSAVerify(m_handle, nullptr, 0, 4, 1024, pub.data(), pubLen, data.data(), data.size(), sig.data(),
                             sig.size()),
            COS_ERR_ASYM_VERIFY_ERROR);

  // P1 and P2, and the refusals.
  sigLen = sig.size();
  m_api->RSASignData(m_handle, nullptr, 1, 1, 7, 1, data.data(), data.size(), sig.data(), &sigLen);
  // Arguments 7 and 1 go out as P1 02 and P2 01.
  EXPECT_EQ(SimToHex(slice(lastApdu(), 0, 4)), "80 58 02 01");
  m_token.clearHistory();
  // Hash id 3 is refused, as is a 255-byte signature for a 2048-bit key; neither is sent.
  EXPECT_EQ(m_api->RSASignData(m_handle, nullptr, 1, 1, 0, 3, data.data(), data.size(), sig.data(), &sigLen),
            COS_ERR_ARGUMENTBAD);
  SimBytes sig256(256), pub256(260);
  EXPECT_EQ(m_api->RSAVerify(m_handle, nullptr, 0, 4, 2048, pub256.data(), pub256.size(), data.data(), data.size(),
                             sig256.data(), 255),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
  m_api->RSAVerify(m_handle, nullptr, 0, 4, 2048, pub256.data(), pub256.size(), data.data(), data.size(),
                   sig256.data(), 256);
  const SimBytes d = lastData();
  // The signature length 01 00 = 256 follows 4 bytes, the 260-byte key, 4 bytes and the 77 data
  // bytes.
  EXPECT_EQ(SimToHex(slice(d, 4 + 260 + 4 + data.size(), 2)), "01 00");
}

TEST_P(SkfRsa, ExportSessionKey) {
  const SimRsaKey mine = SimRsaGenerate(1024).value();
  SimBytes pub = mine.n;
  pub.insert(pub.end(), mine.e.begin(), mine.e.end());
  SimBytes out(128);
  uint64_t outLen = out.size();
  uint16_t handle = 0;
  ASSERT_EQ(m_api->RSAExportSessionKey(m_handle, nullptr, 1, 1, 0x401, 1024, pub.data(), pub.size(), out.data(),
                                       &outLen, &handle),
            COS_OK);
  // The output is the session key wrapped under the test's own RSA key; unwrapping it gives 16
  // bytes.
  const SimBytes sessionKey = SimRsaUnwrap(mine, slice(out, 0, outLen)).value();
  ASSERT_EQ(sessionKey.size(), 16u);
  // Data the token enciphers under the handle deciphers with that key.
  const SimBytes plain = pattern(32);
  SimBytes cipher(32);
  uint64_t cipherLen = cipher.size();
  ASSERT_EQ(m_api->encryptInit(m_handle, nullptr, 1, 1, handle, 0x401, nullptr, 0, 0, 0), COS_OK);
  ASSERT_EQ(m_api->encrypt(m_handle, nullptr, 1, 1, handle, plain.data(), plain.size(), cipher.data(), &cipherLen),
            COS_OK);
  EXPECT_EQ(SimSm4(SimSm4Mode::Ecb, false, sessionKey, {}, cipher).value(), plain);

  // Too small: BUFFER_TOO_SMALL, and the handle is already the new one.
  uint16_t next = 0;
  // One byte short of the 128-byte wrapped key.
  outLen = 127;
  EXPECT_EQ(m_api->RSAExportSessionKey(m_handle, nullptr, 1, 1, 0x401, 1024, pub.data(), pub.size(), out.data(),
                                       &outLen, &next),
            COS_ERR_BUFFER_TOO_SMALL);
  // The token made the key before the size check, so a new handle is written even though the call
  // reports BUFFER_TOO_SMALL.
  EXPECT_NE(next, 0);
  EXPECT_NE(next, handle);
  // A one-byte reply: nothing written.
  m_token.update([](SimSkfToken& t) {
    // A one-byte reply is too short, so the call writes neither the handle nor the output.
    t.setHandler(0x5A, [](SimSkfToken&, const SimSkfApdu&) { return SimSkfAnswer{SkfHex("07"), 0x9000}; });
    return 0;
  });
  uint16_t kept = 0x6666;
  outLen = out.size();
  EXPECT_EQ(m_api->RSAExportSessionKey(m_handle, nullptr, 1, 1, 0x401, 1024, pub.data(), pub.size(), out.data(),
                                       &outLen, &kept),
            COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(kept, 0x6666);

  outLen = out.size();
  m_api->RSAExportSessionKeyEx(m_handle, nullptr, 1, 1, handle, 2048, pub.data(), pub.size(), out.data(), &outLen);
  // 2048 bits asks Le 01 00 = 256 = 2048 / 8.
  EXPECT_EQ(SimToHex(slice(lastApdu(), lastApdu().size() - 2, 2)), "01 00");
}

TEST_P(SkfRsa, ExportSessionKeyExAnswerLengthBound) {
  // Le = bits / 8 on two bytes: 65536, the longest answer, goes out as
  // 00 00 on every link; one bit length more is refused and nothing is sent.
  SimBytes pub(64, 0x33), out(16);
  for (const uint32_t bits : {524288u, 524295u}) {
    SCOPED_TRACE(bits);
    m_token.clearHistory();
    uint64_t outLen = out.size();
    m_api->RSAExportSessionKeyEx(m_handle, nullptr, 1, 1, 1, bits, pub.data(), pub.size(), out.data(), &outLen);
    // One command went out: 5C, extended Lc 4A (appId, containerId, keyHandle,
    // bits, the key), the data, Le 00 00.
    const std::vector<SimBytes> sent = apdus();
    ASSERT_EQ(sent.size(), 1u) << "the command was not sent";
    SimBytes bitsBe;
    SimPutBe16(bitsBe, bits >> 16);
    SimPutBe16(bitsBe, bits & 0xFFFF);
    // 0x4A = 74 = 2 + 2 + 2 + 4 + 64. Bits goes out big-endian on four bytes, and both 524288 and
    // 524295 divide by 8 to 65536, sent as Le 00 00.
    EXPECT_EQ(SimToHex(sent[0]),
              "80 5C 00 00 00 00 4A 00 01 00 01 00 01 " + SimToHex(bitsBe) + " " + SimToHex(pub) + " 00 00");
  }
  m_token.clearHistory();
  uint64_t outLen = out.size();
  // 524296 / 8 = 65537 does not fit the two-byte Le. It is refused with nothing sent and outLen
  // unchanged.
  EXPECT_EQ(m_api->RSAExportSessionKeyEx(m_handle, nullptr, 1, 1, 1, 524296, pub.data(), pub.size(), out.data(),
                                         &outLen),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(m_token.history().empty());
  EXPECT_EQ(outLen, out.size());
}

// Each of the three suites runs on the vendor-class USB links and on the binding links.
INSTANTIATE_TEST_SUITE_P(Links, SkfSessionKeys, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfSessionKeys, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Links, SkfDigestMac, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfDigestMac, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Links, SkfRsa, testing::ValuesIn(SkfUKeyLinks()), SkfLinkName);
INSTANTIATE_TEST_SUITE_P(Bindings, SkfRsa, testing::ValuesIn(SkfBindingLinks()), SkfLinkName);

}  // namespace
