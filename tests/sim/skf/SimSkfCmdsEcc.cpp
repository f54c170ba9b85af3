// SM2 commands of the simulated token: 70-88. Keys are 256 bits: a public key
// is X ‖ Y (64 bytes, no length of its own), a private key 32 bytes, a
// signature r ‖ s. The caller's ciphertexts arrive as C1 ‖ C3 ‖ BE32 |C2| ‖
// C2; ciphertext answers are BE32 256 ‖ C1 ‖ C3 ‖ BE32 |C2| ‖ C2.
#include "SimSkfCrypto.h"
#include "SimSkfToken.h"
#include "SimSm2.h"

namespace {

constexpr uint32_t kBits = 256;
constexpr size_t kPoint = 64;
constexpr size_t kScalar = 32;
constexpr uint32_t kSm4Ecb = 0x401;

/* Reads the command data front to back; every read fails past the end. */
class Cursor {
 public:
  explicit Cursor(const SimBytes& d) : m_d(d) {}
  std::optional<SimBytes> take(size_t n) {
    if (!m_ok || n > m_d.size() - m_at) return fail<SimBytes>();
    SimBytes out(m_d.begin() + static_cast<long>(m_at), m_d.begin() + static_cast<long>(m_at + n));
    m_at += n;
    return out;
  }
  std::optional<uint32_t> be32() {
    auto b = take(4);
    if (!b) return std::nullopt;
    return static_cast<uint32_t>((*b)[0]) << 24 | static_cast<uint32_t>((*b)[1]) << 16 |
           static_cast<uint32_t>((*b)[2]) << 8 | (*b)[3];
  }
  std::optional<uint16_t> be16() {
    auto b = take(2);
    if (!b) return std::nullopt;
    return SimGetBe16(b->data());
  }
  /* A BE32 length and that many bytes. */
  std::optional<SimBytes> block() {
    auto n = be32();
    return n ? take(*n) : std::nullopt;
  }
  SimBytes rest() { return take(m_d.size() - m_at).value_or(SimBytes{}); }
  bool ok() const { return m_ok; }
  bool atEnd() const { return m_ok && m_at == m_d.size(); }

 private:
  template <class T>
  std::optional<T> fail() {
    m_ok = false;
    return std::nullopt;
  }
  const SimBytes& m_d;
  size_t m_at = 0;
  bool m_ok = true;
};

void putBe32(SimBytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

SimSkfAnswer ok(SimBytes data) { return SimSkfAnswer{std::move(data), 0x9000}; }

uint32_t be32At(const SimBytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

void setBe32(SimBytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

/* The answer `r` (BE32 bits at 0 and a point after it when hasBits; a BE32
 * length at lengthAt when given), overstated as the test asked: the bits by 4
 * with one byte more in the point and the last byte dropped, or the length
 * by 1. Either way the answer declares one byte more than it carries. */
SimSkfAnswer declared(SimSkfToken& t, SimBytes r, bool hasBits, std::optional<size_t> lengthAt) {
  const SimSkfOverstate f = t.takeOverstate();
  if (f == SimSkfOverstate::Bits && hasBits && r.size() >= 4 + be32At(r, 0) / 4) {
    const uint32_t bits = be32At(r, 0);
    setBe32(r, 0, bits + 4);
    r.insert(r.begin() + 4 + bits / 4, 0x00);
    r.pop_back();
  } else if (f == SimSkfOverstate::Length && lengthAt) {
    setBe32(r, *lengthAt, be32At(r, *lengthAt) + 1);
  }
  return ok(std::move(r));
}

/* Where L sits in a ciphertext answer. */
constexpr size_t kCipherLengthAt = 4 + kPoint + 32;

/* appId ‖ contId at the cursor. */
SimSkfContainer* containerAt(SimSkfToken& t, Cursor& c) {
  auto app = c.be16();
  auto cont = c.be16();
  if (!app || !cont) return nullptr;
  SimSkfApp* a = t.state().app(*app);
  return a ? a->container(*cont) : nullptr;
}

/* C1 ‖ C3 ‖ BE32 |C2| ‖ C2 at the cursor, as C1 ‖ C3 ‖ C2. */
std::optional<SimBytes> wireCipherAt(Cursor& c) {
  auto head = c.take(kPoint + 32);
  auto c2 = head ? c.block() : std::nullopt;
  if (!c2) return std::nullopt;
  head->insert(head->end(), c2->begin(), c2->end());
  return head;
}

/* The ciphertext answer of C1 ‖ C3 ‖ C2. */
SimBytes cipherAnswer(const SimBytes& c1c3c2) {
  SimBytes r;
  putBe32(r, kBits);
  r.insert(r.end(), c1c3c2.begin(), c1c3c2.begin() + kPoint + 32);
  putBe32(r, static_cast<uint32_t>(c1c3c2.size() - kPoint - 32));
  r.insert(r.end(), c1c3c2.begin() + kPoint + 32, c1c3c2.end());
  return r;
}

/* The signature answer BE32 256 ‖ r ‖ s. */
SimBytes signatureAnswer(const SimBytes& rs) {
  SimBytes r;
  putBe32(r, kBits);
  r.insert(r.end(), rs.begin(), rs.end());
  return r;
}

/* 70: appId contId BE32 bits; a new pair in the container; X ‖ Y. */
SimSkfAnswer genKeyPair(SimSkfToken& t, const SimSkfApdu& a) {
  Cursor c(a.data);
  SimSkfContainer* cont = containerAt(t, c);
  auto bits = c.be32();
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (!cont) return SimSkfStatus(0x6A91);
  if (*bits != kBits) return SimSkfStatus(0x6A80);
  cont->sm2Private = SimSm2::generatePrivate();
  cont->kind = 2;
  cont->signBits = kBits;
  return ok(SimSm2::publicKey(cont->sm2Private).value());
}

/* 72: appId contId version symAlg bits wrap pubKeyBits pubKey encLen enc.
 * The wrap deciphers under the container's key to the 16-byte SM4 key;
 * enc deciphers (SM4-ECB, symAlg 0x401 only) to the private key, its last
 * 32 bytes (a 64-byte record is the key right-aligned); the private key
 * must give pubKey. The pair replaces the container's. */
SimSkfAnswer importKeyPair(SimSkfToken& t, const SimSkfApdu& a) {
  Cursor c(a.data);
  SimSkfContainer* cont = containerAt(t, c);
  c.be32();  // version: any
  auto symAlg = c.be32();
  auto bits = c.be32();
  auto wrap = wireCipherAt(c);
  auto pubBits = c.be32();
  auto pub = c.take(kPoint);
  auto enc = c.block();
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (!cont) return SimSkfStatus(0x6A91);
  if (cont->sm2Private.empty()) return SimSkfStatus(0x6A95);
  if (*bits != kBits || *pubBits != kBits) return SimSkfStatus(0x6A80);
  if (*symAlg != kSm4Ecb) return SimSkfStatus(0x6A99);
  auto key = SimSm2::decrypt(cont->sm2Private, *wrap);
  if (!key || key->size() != 16) return SimSkfStatus(0x6A9B);
  auto plain = SimSm4(SimSm4Mode::Ecb, false, *key, {}, *enc);
  if (!plain || plain->size() < kScalar) return SimSkfStatus(0x6A9B);
  SimBytes priv(plain->end() - kScalar, plain->end());
  auto derived = SimSm2::publicKey(priv);
  if (!derived || *derived != *pub) return SimSkfStatus(0x6A80);
  cont->sm2Private = priv;
  cont->kind = 2;
  cont->signBits = kBits;
  return SimSkfStatus(0x9000);
}

/* e of a signature: signType 1 SM3(Z(id, key) ‖ M), signType 2 the 32 data
 * bytes themselves. */
std::optional<SimBytes> digestOf(uint8_t signType, const SimBytes& id, const SimBytes& publicKey,
                                 const SimBytes& data) {
  if (signType == 2) return data.size() == 32 ? std::optional<SimBytes>(data) : std::nullopt;
  if (signType != 1) return std::nullopt;
  SimBytes m = SimSm2::z(id, publicKey);
  if (m.empty()) return std::nullopt;
  m.insert(m.end(), data.begin(), data.end());
  return SimDigest("SM3", m);
}

/* 74: P1 signType; appId contId [BE32 idLen id] data; BE32 256 ‖ r ‖ s. */
SimSkfAnswer signData(SimSkfToken& t, const SimSkfApdu& a) {
  Cursor c(a.data);
  SimSkfContainer* cont = containerAt(t, c);
  SimBytes id;
  if (a.p1 == 1) id = c.block().value_or(SimBytes{});
  SimBytes data = c.rest();
  if (!c.ok()) return SimSkfStatus(0x6700);
  if (!cont) return SimSkfStatus(0x6A91);
  if (cont->sm2Private.empty()) return SimSkfStatus(0x6A95);
  if (a.p1 != 1 && a.p1 != 2) return SimSkfStatus(0x6A86);
  auto e = digestOf(a.p1, id, SimSm2::publicKey(cont->sm2Private).value(), data);
  if (!e) return SimSkfStatus(0x6A80);
  auto rs = SimSm2::signDigest(cont->sm2Private, *e);
  if (!rs) return SimSkfStatus(0x6A9C);
  return declared(t, signatureAnswer(*rs), true, std::nullopt);
}

/* 76: BE32 bits ‖ X ‖ Y ‖ BE32 dataLen ‖ data ‖ r ‖ s; the data is e (as
 * signType 2). A mismatch answers 6A98. */
SimSkfAnswer verify(SimSkfToken&, const SimSkfApdu& a) {
  Cursor c(a.data);
  auto bits = c.be32();
  auto pub = c.take(kPoint);
  auto data = c.block();
  auto sig = c.take(kPoint);
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (*bits != kBits) return SimSkfStatus(0x6A80);
  return SimSm2::verifyDigest(*pub, *data, *sig) ? SimSkfStatus(0x9000) : SimSkfStatus(0x6A98);
}

/* 88: P1 keySpec (any); appId contId; BE32 bits ‖ X ‖ Y for an SM2
 * container, BE32 bits ‖ n ‖ e for an RSA one. */
SimSkfAnswer exportPublicKey(SimSkfToken& t, const SimSkfApdu& a) {
  Cursor c(a.data);
  SimSkfContainer* cont = containerAt(t, c);
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (!cont) return SimSkfStatus(0x6A91);
  SimBytes r;
  if (!cont->sm2Private.empty()) {
    putBe32(r, kBits);
    SimBytes xy = SimSm2::publicKey(cont->sm2Private).value();
    r.insert(r.end(), xy.begin(), xy.end());
  } else if (cont->rsaSign) {
    putBe32(r, static_cast<uint32_t>(cont->rsaSign->n.size() * 8));
    r.insert(r.end(), cont->rsaSign->n.begin(), cont->rsaSign->n.end());
    r.insert(r.end(), cont->rsaSign->e.begin(), cont->rsaSign->e.end());
  } else {
    return SimSkfStatus(0x6A95);
  }
  return declared(t, r, true, std::nullopt);
}

/* 78: appId contId BE32 alg ‖ X ‖ Y ‖ BE32 word: a new SM4 key under a new
 * handle, answered enciphered under X ‖ Y, then BE16 handle.
 * 80: appId contId BE16 handle BE32 bits ‖ X ‖ Y: that handle's key. */
SimSkfAnswer exportSessionKey(SimSkfToken& t, const SimSkfApdu& a) {
  const bool ex = a.ins == 0x80;
  Cursor c(a.data);
  SimSkfContainer* cont = containerAt(t, c);
  std::optional<uint16_t> handle;
  std::optional<uint32_t> alg, bits;
  if (ex) {
    handle = c.be16();
    bits = c.be32();
  } else {
    alg = c.be32();
  }
  auto pub = c.take(kPoint);
  if (!ex) c.be32();  // the word: any
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (!cont) return SimSkfStatus(0x6A91);
  if (ex && *bits != kBits) return SimSkfStatus(0x6A80);
  SimBytes key;
  if (ex) {
    auto it = t.state().sessionKeys.find(*handle);
    if (it == t.state().sessionKeys.end()) return SimSkfStatus(0x6A8C);
    key = it->second.key;
  } else {
    if (*alg != 0x401 && *alg != 0x402 && *alg != 0x404 && *alg != 0x408) return SimSkfStatus(0x6A99);
    key = SimRandom(16);
  }
  auto cipher = SimSm2::encrypt(*pub, key);
  if (!cipher) return SimSkfStatus(0x6A9A);
  SimBytes r = cipherAnswer(*cipher);
  if (!ex) SimPutBe16(r, t.state().addSessionKey(key, *alg));
  return declared(t, r, true, kCipherLengthAt);
}

/* 7A: BE32 bits ‖ X ‖ Y ‖ BE32 len ‖ plain; the ciphertext answer. */
SimSkfAnswer extEncrypt(SimSkfToken& t, const SimSkfApdu& a) {
  Cursor c(a.data);
  auto bits = c.be32();
  auto pub = c.take(kPoint);
  auto plain = c.block();
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (*bits != kBits) return SimSkfStatus(0x6A80);
  auto cipher = SimSm2::encrypt(*pub, *plain);
  if (!cipher) return SimSkfStatus(0x6A9A);
  return declared(t, cipherAnswer(*cipher), true, kCipherLengthAt);
}

/* 7C: BE32 bits ‖ d ‖ the ciphertext on the wire; BE32 len ‖ plain. */
SimSkfAnswer extDecrypt(SimSkfToken& t, const SimSkfApdu& a) {
  Cursor c(a.data);
  auto bits = c.be32();
  auto priv = c.take(kScalar);
  auto cipher = wireCipherAt(c);
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (*bits != kBits) return SimSkfStatus(0x6A80);
  auto plain = SimSm2::decrypt(*priv, *cipher);
  if (!plain) return SimSkfStatus(0x6A9B);
  SimBytes r;
  putBe32(r, static_cast<uint32_t>(plain->size()));
  r.insert(r.end(), plain->begin(), plain->end());
  return declared(t, r, false, size_t{0});
}

/* 7E: BE32 bits ‖ d ‖ BE32 len ‖ e (32 bytes); r ‖ s. */
SimSkfAnswer extSign(SimSkfToken&, const SimSkfApdu& a) {
  Cursor c(a.data);
  auto bits = c.be32();
  auto priv = c.take(kScalar);
  auto e = c.block();
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (*bits != kBits) return SimSkfStatus(0x6A80);
  auto rs = SimSm2::signDigest(*priv, *e);
  if (!rs) return SimSkfStatus(0x6A9C);
  return ok(*rs);
}

/* The answer of 82 and 84: BE32 256 ‖ temporary X ‖ Y ‖ BE32 handle. */
SimBytes agreementAnswer(const SimBytes& tempPublic, uint32_t handle) {
  SimBytes r;
  putBe32(r, kBits);
  r.insert(r.end(), tempPublic.begin(), tempPublic.end());
  putBe32(r, handle);
  return r;
}

/* 82 (initiator): appId contId BE32 alg BE32 idLen id. A temporary key and
 * the own id are kept with the container until its 86. */
SimSkfAnswer agreementData(SimSkfToken& t, const SimSkfApdu& a) {
  Cursor c(a.data);
  SimSkfContainer* cont = containerAt(t, c);
  auto alg = c.be32();
  auto id = c.block();
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (!cont) return SimSkfStatus(0x6A91);
  if (cont->sm2Private.empty()) return SimSkfStatus(0x6A95);
  if (*alg != kSm4Ecb && *alg != 0x402) return SimSkfStatus(0x6A99);
  SimSkfAgreement ag;
  ag.tempPrivate = SimSm2::generatePrivate();
  ag.id = *id;
  ag.alg = *alg;
  ag.handle = t.state().nextAgreementHandle++;
  cont->agreement = ag;
  return declared(t, agreementAnswer(SimSm2::publicKey(ag.tempPrivate).value(), ag.handle), true, std::nullopt);
}

/* The peer's BE32 bits ‖ X ‖ Y, BE32 tempBits ‖ X ‖ Y at the cursor. */
bool peerKeysAt(Cursor& c, SimBytes* pub, SimBytes* tempPub) {
  auto bits = c.be32();
  auto p = c.take(kPoint);
  auto tempBits = c.be32();
  auto tp = c.take(kPoint);
  if (!tp || *bits != kBits || *tempBits != kBits) return false;
  *pub = *p;
  *tempPub = *tp;
  return true;
}

/* 84 (responder): appId contId alg, the sponsor's keys, BE32 idLen id (own),
 * BE32 len sponsorId. The derived SM4 key is stored under a new handle. */
SimSkfAnswer agreementDataAndKey(SimSkfToken& t, const SimSkfApdu& a) {
  Cursor c(a.data);
  SimSkfContainer* cont = containerAt(t, c);
  auto alg = c.be32();
  SimBytes sponsorPub, sponsorTemp;
  const bool keys = peerKeysAt(c, &sponsorPub, &sponsorTemp);
  auto id = c.block();
  auto sponsorId = c.block();
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (!keys) return SimSkfStatus(0x6A80);
  if (!cont) return SimSkfStatus(0x6A91);
  if (cont->sm2Private.empty()) return SimSkfStatus(0x6A95);
  if (*alg != kSm4Ecb && *alg != 0x402) return SimSkfStatus(0x6A99);
  const SimBytes temp = SimSm2::generatePrivate();
  const SimBytes zA = SimSm2::z(*sponsorId, sponsorPub);
  const SimBytes zB = SimSm2::z(*id, SimSm2::publicKey(cont->sm2Private).value());
  auto key = SimSm2::agree(cont->sm2Private, temp, sponsorPub, sponsorTemp, zA, zB, 16);
  if (!key) return SimSkfStatus(0x6B01);
  const uint16_t handle = t.state().addSessionKey(*key, *alg);
  return declared(t, agreementAnswer(SimSm2::publicKey(temp).value(), handle), true, std::nullopt);
}

/* 86 (initiator): appId contId alg, the responder's keys, BE32 len peerId.
 * The agreement is the container's (82); the derived key is stored under a
 * new handle, answered 00 00 ‖ BE16 handle. */
SimSkfAnswer keyWithEcc(SimSkfToken& t, const SimSkfApdu& a) {
  Cursor c(a.data);
  SimSkfContainer* cont = containerAt(t, c);
  c.be32();  // alg: the agreement's
  SimBytes peerPub, peerTemp;
  const bool keys = peerKeysAt(c, &peerPub, &peerTemp);
  auto peerId = c.block();
  if (!c.atEnd()) return SimSkfStatus(0x6700);
  if (!keys) return SimSkfStatus(0x6A80);
  if (!cont) return SimSkfStatus(0x6A91);
  if (!cont->agreement || cont->sm2Private.empty()) return SimSkfStatus(0x6B01);
  const SimSkfAgreement ag = *cont->agreement;
  cont->agreement.reset();
  const SimBytes zA = SimSm2::z(ag.id, SimSm2::publicKey(cont->sm2Private).value());
  const SimBytes zB = SimSm2::z(*peerId, peerPub);
  auto key = SimSm2::agree(cont->sm2Private, ag.tempPrivate, peerPub, peerTemp, zA, zB, 16);
  if (!key) return SimSkfStatus(0x6B01);
  SimBytes r = {0x00, 0x00};
  SimPutBe16(r, t.state().addSessionKey(*key, ag.alg));
  return ok(r);
}

}  // namespace

void SimSkfRegisterEccCommands(SimSkfToken& token) {
  token.setHandler(0x70, genKeyPair);
  token.setHandler(0x72, importKeyPair);
  token.setHandler(0x74, signData);
  token.setHandler(0x76, verify);
  token.setHandler(0x78, exportSessionKey);
  token.setHandler(0x80, exportSessionKey);
  token.setHandler(0x7A, extEncrypt);
  token.setHandler(0x7C, extDecrypt);
  token.setHandler(0x7E, extSign);
  token.setHandler(0x82, agreementData);
  token.setHandler(0x84, agreementDataAndKey);
  token.setHandler(0x86, keyWithEcc);
  token.setHandler(0x88, exportPublicKey);
}
