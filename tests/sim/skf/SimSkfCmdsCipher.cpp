// Session keys, cipher, digest and MAC of the simulated token: A0, A2, 8C,
// A4-B2, C4 (keys and cipher), B4-BA (digest), BC-C2 (MAC).
#include <openssl/evp.h>

#include "SimSkfCrypto.h"
#include "SimSkfRsa.h"
#include "SimSm2.h"
#include "SimSkfToken.h"

namespace {

// Big-endian 32-bit value from four bytes; callers check the length first.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

/* The container an import header or key reference names. */
SimSkfContainer* containerOf(SimSkfToken& t, const SimSkfApdu& a) {
  // Data starts with the application id (BE16) and container id (BE16); with fewer than 4 bytes no
  // container is named.
  if (a.data.size() < 4) return nullptr;
  SimSkfApp* app = t.state().app(SimGetBe16(&a.data[0]));
  return app ? app->container(SimGetBe16(&a.data[2])) : nullptr;
}

// Returns a new handle as two big-endian bytes with status 9000.
SimSkfAnswer handleAnswer(uint16_t handle) {
  SimBytes r;
  SimPutBe16(r, handle);
  return SimSkfAnswer{r, 0x9000};
}

// SM4 identifiers accepted at import; sm4Cipher maps 0x401 to ECB, 0x402 to CBC, 0x404 to CFB and
// 0x408 to OFB and has no case for 0x410, so cipherInit answers 6A99 for it.
bool sm4Alg(uint32_t alg) { return alg == 0x401 || alg == 0x402 || alg == 0x404 || alg == 0x408 || alg == 0x410; }

/* A0: import header, then (RSA container) BE32 length ‖ PKCS #1 v1.5 block,
 * or (SM2 container) BE32 total ‖ BE32 bits ‖ point ‖ hash ‖ BE32 length ‖
 * cipher. */
SimSkfAnswer importSessionKey(SimSkfToken& t, const SimSkfApdu& a) {
  const SimBytes& d = a.data;
  if (d.size() < 12) return SimSkfStatus(0x6700);
  SimSkfContainer* c = containerOf(t, a);
  if (!c) return SimSkfStatus(0x6A91);
  const uint32_t alg = be32(&d[4]);
  if (!sm4Alg(alg)) return SimSkfStatus(0x6A99);
  std::optional<SimBytes> key;
  // The container's kind decides the format: an SM2 private key first, then an RSA signing key; a
  // container with neither answers 6A95.
  if (!c->sm2Private.empty()) {
    if (d.size() < 16) return SimSkfStatus(0x6700);
    // Point length in bytes is bits/4, X and Y together: 256 bits gives 64 bytes, so cipherAt is
    // 16+64+32+4 = 116, and a 16-byte cipher makes 132 bytes with a total word of 120.
    const size_t point = be32(&d[12]) / 4;
    if (d.size() < 16 + point + 32 + 4 || be32(&d[8]) != d.size() - 12) return SimSkfStatus(0x6700);
    const size_t cipherAt = 16 + point + 32 + 4;
    if (be32(&d[cipherAt - 4]) != d.size() - cipherAt) return SimSkfStatus(0x6700);
    // Drops the inner length word, joining point, hash and cipher as C1 ‖ C3 ‖ C2 for
    // SimSm2::decrypt.
    SimBytes c1c3c2(d.begin() + 16, d.begin() + static_cast<long>(cipherAt - 4));
    c1c3c2.insert(c1c3c2.end(), d.begin() + static_cast<long>(cipherAt), d.end());
    key = SimSm2::decrypt(c->sm2Private, c1c3c2);
  } else if (c->rsaSign) {
    if (be32(&d[8]) != d.size() - 12) return SimSkfStatus(0x6700);
    key = SimRsaUnwrap(*c->rsaSign, SimBytes(d.begin() + 12, d.end()));
  } else {
    return SimSkfStatus(0x6A95);
  }
  // Only a 16-byte SM4 key is taken; a failed unwrap or any other length answers 6A9B.
  if (!key || key->size() != 16) return SimSkfStatus(0x6A9B);
  return handleAnswer(t.state().addSessionKey(*key, alg));
}

/* A2: header ‖ BE32 length ‖ key; 8C: header ‖ key. */
SimSkfAnswer importSymmKey(SimSkfToken& t, const SimSkfApdu& a) {
  const SimBytes& d = a.data;
  // A2 puts the key at 12 after a length word that must read 16; 8C puts it at 8. Data must be
  // exactly the header plus 16 bytes.
  const size_t at = a.ins == 0xA2 ? 12 : 8;
  if (d.size() != at + 16 || (a.ins == 0xA2 && be32(&d[8]) != 16)) return SimSkfStatus(0x6700);
  if (!containerOf(t, a)) return SimSkfStatus(0x6A91);
  const uint32_t alg = be32(&d[4]);
  if (!sm4Alg(alg)) return SimSkfStatus(0x6A99);
  return handleAnswer(t.state().addSessionKey(SimBytes(d.begin() + static_cast<long>(at), d.end()), alg));
}

SimSkfSessionKey* keyOf(SimSkfToken& t, const SimSkfApdu& a) {
  if (a.data.size() < 6) return nullptr;
  // The key reference's bytes 4-5 hold the session-key handle, after application and container
  // ids.
  auto it = t.state().sessionKeys.find(SimGetBe16(&a.data[4]));
  return it == t.state().sessionKeys.end() ? nullptr : &it->second;
}

const EVP_CIPHER* sm4Cipher(uint32_t alg) {
  switch (alg) {
    case 0x401: return EVP_sm4_ecb();
    case 0x402: return EVP_sm4_cbc();
    case 0x404: return EVP_sm4_cfb128();
    case 0x408: return EVP_sm4_ofb();
    default: return nullptr;
  }
}

/* The cipher-parameter record after the key reference: alg, IV length, IV,
 * padding, feedback bits. */
struct CipherParams {
  uint32_t alg = 0;
  SimBytes iv;
  bool padding = false;
  uint32_t feedback = 0;
};
std::optional<CipherParams> paramsOf(const SimBytes& d) {
  // Layout: bytes 0-5 key reference, 6-9 alg, 10-11 IV length, the IV, then a 4-byte padding flag
  // and 4-byte feedback bits; the size must be exactly 20 + IV length, 36 for a 16-byte IV.
  if (d.size() < 6 + 6) return std::nullopt;
  CipherParams p;
  p.alg = be32(&d[6]);
  const size_t ivLen = SimGetBe16(&d[10]);
  if (d.size() != 12 + ivLen + 8) return std::nullopt;
  p.iv.assign(d.begin() + 12, d.begin() + 12 + static_cast<long>(ivLen));
  p.padding = be32(&d[12 + ivLen]) != 0;
  p.feedback = be32(&d[16 + ivLen]);
  return p;
}

/* A4 / AC: the handle's cipher starts; SM4 only, CFB and OFB with 128
 * feedback bits, the padding flag meaning PKCS #7. */
SimSkfAnswer cipherInit(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfSessionKey* key = keyOf(t, a);
  if (!key) return SimSkfStatus(0x6A8C);
  std::optional<CipherParams> p = paramsOf(a.data);
  if (!p) return SimSkfStatus(0x6700);
  const EVP_CIPHER* cipher = sm4Cipher(p->alg);
  if (!cipher) return SimSkfStatus(0x6A99);
  if ((p->alg == 0x404 || p->alg == 0x408) && p->feedback != 128) return SimSkfStatus(0x6A80);
  // ECB skips the IV length check; the other modes need a 16-byte IV.
  if (p->alg != 0x401 && p->iv.size() != 16) return SimSkfStatus(0x6A80);
  std::shared_ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key->key.data(), p->iv.empty() ? nullptr : p->iv.data(),
                        a.ins == 0xA4 ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), p->padding ? 1 : 0) != 1)
    return SimSkfStatus(0x6F00);
  // Replaces any cipher already running under this handle.
  key->cipher = ctx;
  return SimSkfStatus(0x9000);
}

/* A6-AA, AE-B2: one-shot (A6, AE), Update (A8, B0) and Final (AA, B2). */
SimSkfAnswer cipherData(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfSessionKey* key = keyOf(t, a);
  if (!key) return SimSkfStatus(0x6A8C);
  if (!key->cipher) return SimSkfStatus(0x6985);
  const bool update = a.ins == 0xA8 || a.ins == 0xB0;
  // A6-AA encrypt and AE-B2 decrypt; the direction must match the one set at init, else 6985.
  const bool encrypting = a.ins <= 0xAA;
  if (EVP_CIPHER_CTX_is_encrypting(key->cipher.get()) != (encrypting ? 1 : 0)) return SimSkfStatus(0x6985);
  // The first six data bytes are the key reference (keyOf has checked there are six); the rest is
  // the payload.
  SimBytes in(a.data.begin() + 6, a.data.end());
  // 32 spare bytes hold the block Update may release and the padding block Final may add.
  SimBytes out(in.size() + 32);
  int n = 0, tail = 0;
  bool ok = EVP_CipherUpdate(key->cipher.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) == 1;
  if (ok && !update) ok = EVP_CipherFinal_ex(key->cipher.get(), out.data() + n, &tail) == 1;
  // One-shot and Final end the cipher even when they fail, so the next use needs a new init.
  if (!update) key->cipher.reset();
  if (!ok) return SimSkfStatus(0x6A80);
  out.resize(static_cast<size_t>(n + tail));
  return SimSkfAnswer{out, 0x9000};
}

SimSkfAnswer destroySessionKey(SimSkfToken& t, const SimSkfApdu& a) {
  // Data must be exactly the 6-byte key reference; erase returns 0 for an unknown handle, which
  // answers 6A8C.
  if (a.data.size() != 6 || !t.state().sessionKeys.erase(SimGetBe16(&a.data[4]))) return SimSkfStatus(0x6A8C);
  return SimSkfStatus(0x9000);
}

/* ---- Digest ---- */

const char* hashName(uint8_t id) {
  switch (id) {
    case 1: return "SM3";
    case 2: return "SHA1";
    case 3: return "SHA256";
    default: return nullptr;
  }
}

/* Z of SM2 for a signer: SM3(ENTL ‖ ID ‖ a ‖ b ‖ xG ‖ yG ‖ xA ‖ yA). */
SimBytes sm2Z(const SimBytes& id, const SimBytes& publicKey) {
  static const SimBytes curve = SimFromHex(
                                    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
                                    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
                                    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
                                    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0")
                                    .value();
  SimBytes in;
  // ENTL is the ID length in bits as BE16: a 16-byte ID gives 128.
  SimPutBe16(in, id.size() * 8);
  in.insert(in.end(), id.begin(), id.end());
  in.insert(in.end(), curve.begin(), curve.end());
  in.insert(in.end(), publicKey.begin(), publicKey.end());
  return SimDigest("SM3", in);
}

/* B4: P2 the hash; data empty or BE32 bits ‖ X ‖ Y ‖ BE32 idLen ‖ ID (SM3
 * only: the digest starts from Z). */
SimSkfAnswer digestInit(SimSkfToken& t, const SimSkfApdu& a) {
  const char* name = hashName(a.p2);
  if (!name) return SimSkfStatus(0x6A9D);
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name, nullptr), EVP_MD_free);
  std::shared_ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1) return SimSkfStatus(0x6F00);
  if (!a.data.empty()) {
    const SimBytes& d = a.data;
    // The Z prefix is allowed only for SM3 (P2 1) and needs at least the bits word, a 64-byte key
    // and the ID-length word.
    if (a.p2 != 1 || d.size() < 4 + 64 + 4) return SimSkfStatus(0x6A80);
    const size_t keyLen = be32(&d[0]) / 4;
    // Key length is bits/4 as in A0; the data must be exactly 4 + key + 4 + ID length bytes.
    if (d.size() < 4 + keyLen + 4 || d.size() != 4 + keyLen + 4 + be32(&d[4 + keyLen])) return SimSkfStatus(0x6700);
    SimBytes z = sm2Z(SimBytes(d.begin() + 8 + static_cast<long>(keyLen), d.end()),
                      SimBytes(d.begin() + 4, d.begin() + 4 + static_cast<long>(keyLen)));
    EVP_DigestUpdate(ctx.get(), z.data(), z.size());
  }
  // One digest per token state: a new B4 replaces any digest in progress.
  t.state().digest = ctx;
  return SimSkfStatus(0x9000);
}

/* B6 one-shot, B8 Update, BA Final. */
SimSkfAnswer digestData(SimSkfToken& t, const SimSkfApdu& a) {
  std::shared_ptr<EVP_MD_CTX> ctx = t.state().digest;
  if (!ctx) return SimSkfStatus(0x6985);
  // B6 and BA hash their data too before finishing, so a Final can carry the last part.
  EVP_DigestUpdate(ctx.get(), a.data.data(), a.data.size());
  if (a.ins == 0xB8) return SimSkfStatus(0x9000);
  // Cleared before finishing, so a failed Final also ends the digest.
  t.state().digest.reset();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &n) != 1) return SimSkfStatus(0x6F00);
  return SimSkfAnswer{SimBytes(out, out + n), 0x9000};
}

/* ---- MAC ---- */

SimSkfAnswer macInit(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfSessionKey* key = keyOf(t, a);
  if (!key) return SimSkfStatus(0x6A8C);
  std::optional<CipherParams> p = paramsOf(a.data);
  if (!p) return SimSkfStatus(0x6700);
  // MAC needs a 16-byte IV; the alg and feedback fields are parsed but not checked here.
  if (p->iv.size() != 16) return SimSkfStatus(0x6A80);
  key->macActive = true;
  key->macIv = p->iv;
  key->macPad = p->padding;
  key->macData.clear();
  return SimSkfStatus(0x9000);
}

/* BE one-shot, C0 Update, C2 Final: SM4-CBC under the key and IV, the
 * padding flag meaning 80 and zeros; the answer is the last block. */
SimSkfAnswer macData(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfSessionKey* key = keyOf(t, a);
  if (!key) return SimSkfStatus(0x6A8C);
  if (!key->macActive) return SimSkfStatus(0x6985);
  // Payload after the 6-byte key reference is collected until the one-shot or Final.
  key->macData.insert(key->macData.end(), a.data.begin() + 6, a.data.end());
  if (a.ins == 0xC0) return SimSkfStatus(0x9000);
  key->macActive = false;
  SimBytes input = key->macData;
  if (key->macPad) {
    input.push_back(0x80);
    while (input.size() % 16) input.push_back(0x00);
  }
  // Without padding, empty or unaligned input answers 6700.
  if (input.empty() || input.size() % 16) return SimSkfStatus(0x6700);
  std::optional<SimBytes> c = SimSm4(SimSm4Mode::Cbc, true, key->key, key->macIv, input);
  if (!c) return SimSkfStatus(0x6F00);
  // The last CBC block is the MAC.
  return SimSkfAnswer{SimBytes(c->end() - 16, c->end()), 0x9000};
}

}  // namespace

uint16_t SimSkfState::addSessionKey(SimBytes key, uint32_t alg) {
  // Starts at nextKeyHandle and skips 0 and handles in use; the 16-bit counter wraps past 65535
  // back to 0, which is then skipped.
  uint16_t handle = nextKeyHandle;
  while (sessionKeys.count(handle) || handle == 0) ++handle;
  nextKeyHandle = static_cast<uint16_t>(handle + 1);
  SimSkfSessionKey k;
  k.key = std::move(key);
  k.alg = alg;
  sessionKeys[handle] = k;
  return handle;
}

// Maps each INS to its handler; handlers shared by several INS branch on a.ins.
void SimSkfRegisterCipherCommands(SimSkfToken& token) {
  token.setHandler(0xA0, importSessionKey);
  token.setHandler(0xA2, importSymmKey);
  token.setHandler(0x8C, importSymmKey);
  for (uint8_t ins : {0xA4, 0xAC}) token.setHandler(ins, cipherInit);
  for (uint8_t ins : {0xA6, 0xA8, 0xAA, 0xAE, 0xB0, 0xB2}) token.setHandler(ins, cipherData);
  token.setHandler(0xC4, destroySessionKey);
  token.setHandler(0xB4, digestInit);
  for (uint8_t ins : {0xB6, 0xB8, 0xBA}) token.setHandler(ins, digestData);
  token.setHandler(0xBC, macInit);
  for (uint8_t ins : {0xBE, 0xC0, 0xC2}) token.setHandler(ins, macData);
}
