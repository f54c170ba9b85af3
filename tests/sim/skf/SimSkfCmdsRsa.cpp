// RSA commands of the simulated token: 52-62. Public keys travel as
// n (bits/8) ‖ e (4), the form 54 answers.
#include "SimSkfCrypto.h"
#include "SimSkfRsa.h"
#include "SimSkfToken.h"

namespace {

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

SimBytes cat(std::initializer_list<const SimBytes*> parts) {
  SimBytes out;
  for (const SimBytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

SimSkfContainer* containerOf(SimSkfToken& t, const SimBytes& d) {
  if (d.size() < 4) return nullptr;
  SimSkfApp* app = t.state().app(SimGetBe16(&d[0]));
  return app ? app->container(SimGetBe16(&d[2])) : nullptr;
}

/* A public key n ‖ e of `bits` at d[at..]; advances `at`. */
std::optional<SimRsaKey> publicKeyAt(const SimBytes& d, size_t& at, uint32_t bits) {
  const size_t b = bits / 8;
  if (b == 0 || d.size() < at + b + 4) return std::nullopt;
  SimRsaKey k;
  k.n.assign(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + b));
  k.e.assign(d.begin() + static_cast<long>(at + b), d.begin() + static_cast<long>(at + b + 4));
  at += b + 4;
  return k;
}

/* 52: BE16 bits; the whole key n ‖ e ‖ d ‖ p ‖ q ‖ dp ‖ dq ‖ qinv. */
SimSkfAnswer genExtRsaKey(SimSkfToken&, const SimSkfApdu& a) {
  if (a.data.size() != 2) return SimSkfStatus(0x6700);
  const unsigned bits = SimGetBe16(a.data.data());
  if (bits != 1024 && bits != 2048) return SimSkfStatus(0x6A80);
  std::optional<SimRsaKey> k = SimRsaGenerate(bits);
  if (!k) return SimSkfStatus(0x6F00);
  return SimSkfAnswer{cat({&k->n, &k->e, &k->d, &k->p, &k->q, &k->dp, &k->dq, &k->qinv}), 0x9000};
}

/* 54: appId contId BE16 bits; a new signing pair in the container; n ‖ e. */
SimSkfAnswer genRsaKeyPair(SimSkfToken& t, const SimSkfApdu& a) {
  if (a.data.size() != 6) return SimSkfStatus(0x6700);
  SimSkfContainer* c = containerOf(t, a.data);
  if (!c) return SimSkfStatus(0x6A91);
  const unsigned bits = SimGetBe16(&a.data[4]);
  if (bits != 1024 && bits != 2048) return SimSkfStatus(0x6A80);
  std::optional<SimRsaKey> k = SimRsaGenerate(bits);
  if (!k) return SimSkfStatus(0x6F00);
  c->rsaSign = *k;
  c->kind = 1;
  c->signBits = bits;
  return SimSkfAnswer{cat({&k->n, &k->e}), 0x9000};
}

/* 56: appId contId symAlg(4) wrappedLen(4) wrapped keyBits(4) encLen(4)
 * enc: the session key unwrapped with the container's signing key, the
 * private-key record deciphered with it (SM4-ECB); kept as the exchange
 * pair's size. */
SimSkfAnswer importRsaKeyPair(SimSkfToken& t, const SimSkfApdu& a) {
  const SimBytes& d = a.data;
  if (d.size() < 12) return SimSkfStatus(0x6700);
  SimSkfContainer* c = containerOf(t, d);
  if (!c) return SimSkfStatus(0x6A91);
  if (!c->rsaSign) return SimSkfStatus(0x6A95);
  if (be32(&d[4]) != 0x401) return SimSkfStatus(0x6A99);
  const size_t wrappedLen = be32(&d[8]);
  if (d.size() < 12 + wrappedLen + 8) return SimSkfStatus(0x6700);
  const size_t at = 12 + wrappedLen;
  const uint32_t keyBits = be32(&d[at]);
  if (d.size() != at + 8 + be32(&d[at + 4])) return SimSkfStatus(0x6700);
  std::optional<SimBytes> session =
      SimRsaUnwrap(*c->rsaSign, SimBytes(d.begin() + 12, d.begin() + static_cast<long>(at)));
  if (!session || session->size() != 16) return SimSkfStatus(0x6A9B);
  if (!SimSm4(SimSm4Mode::Ecb, false, *session, {}, SimBytes(d.begin() + static_cast<long>(at + 8), d.end())))
    return SimSkfStatus(0x6A80);
  c->exchangeBits = keyBits;
  return SimSkfStatus(0x9000);
}

const char* hashName(uint8_t id) {
  switch (id) {
    case 1: return "SM3";
    case 2: return "SHA1";
    case 3: return "SHA256";
    default: return nullptr;
  }
}

/* 58: P1 01 hash the data, 02 the data is the digest; P2 the hash. */
SimSkfAnswer signData(SimSkfToken& t, const SimSkfApdu& a) {
  SimSkfContainer* c = containerOf(t, a.data);
  if (!c) return SimSkfStatus(0x6A91);
  if (!c->rsaSign) return SimSkfStatus(0x6A95);
  const char* hash = hashName(a.p2);
  if (!hash || (a.p1 != 1 && a.p1 != 2)) return SimSkfStatus(0x6A86);
  std::optional<SimBytes> sig = SimRsaSign(*c->rsaSign, hash, a.p1 == 1, SimBytes(a.data.begin() + 4, a.data.end()));
  if (!sig) return SimSkfStatus(0x6A9C);
  return SimSkfAnswer{*sig, 0x9000};
}

/* 5E: bits(4) ‖ n ‖ e ‖ dataLen(4) ‖ data ‖ sigLen(2) ‖ signature. */
SimSkfAnswer verify(SimSkfToken&, const SimSkfApdu& a) {
  const SimBytes& d = a.data;
  const char* hash = hashName(a.p2);
  if (!hash || (a.p1 != 1 && a.p1 != 2)) return SimSkfStatus(0x6A86);
  if (d.size() < 4) return SimSkfStatus(0x6700);
  size_t at = 4;
  std::optional<SimRsaKey> key = publicKeyAt(d, at, be32(&d[0]));
  if (!key || d.size() < at + 4) return SimSkfStatus(0x6700);
  const size_t dataLen = be32(&d[at]);
  if (d.size() < at + 4 + dataLen + 2) return SimSkfStatus(0x6700);
  SimBytes data(d.begin() + static_cast<long>(at + 4), d.begin() + static_cast<long>(at + 4 + dataLen));
  at += 4 + dataLen;
  if (d.size() != at + 2 + SimGetBe16(&d[at])) return SimSkfStatus(0x6700);
  SimBytes sig(d.begin() + static_cast<long>(at + 2), d.end());
  return SimRsaVerify(*key, hash, a.p1 == 1, data, sig) ? SimSkfStatus(0x9000) : SimSkfStatus(0x6A98);
}

/* 5A: appId contId alg(4) bits(4) n ‖ e: a new SM4 key, its handle ‖ the key
 * wrapped (PKCS #1 v1.5) under the caller's key. 5C: appId contId handle
 * bits(4) n ‖ e: that handle's key wrapped. */
SimSkfAnswer exportSessionKey(SimSkfToken& t, const SimSkfApdu& a) {
  const SimBytes& d = a.data;
  const bool ex = a.ins == 0x5C;
  const size_t head = ex ? 10 : 12;
  if (d.size() < head) return SimSkfStatus(0x6700);
  if (!containerOf(t, d)) return SimSkfStatus(0x6A91);
  size_t at = head;
  std::optional<SimRsaKey> key = publicKeyAt(d, at, be32(&d[head - 4]));
  if (!key || at != d.size()) return SimSkfStatus(0x6700);
  uint16_t handle = 0;
  SimBytes plain;
  if (ex) {
    handle = SimGetBe16(&d[4]);
    auto it = t.state().sessionKeys.find(handle);
    if (it == t.state().sessionKeys.end()) return SimSkfStatus(0x6A8C);
    plain = it->second.key;
  } else {
    const uint32_t alg = be32(&d[4]);
    if (alg != 0x401 && alg != 0x402 && alg != 0x404 && alg != 0x408) return SimSkfStatus(0x6A99);
    plain = SimRandom(16);
    handle = t.state().addSessionKey(plain, alg);
  }
  std::optional<SimBytes> wrapped = SimRsaWrap(*key, plain);
  if (!wrapped) return SimSkfStatus(0x6A9A);
  SimBytes r;
  if (!ex) SimPutBe16(r, handle);
  r.insert(r.end(), wrapped->begin(), wrapped->end());
  return SimSkfAnswer{r, 0x9000};
}

/* 60: bits(4) ‖ n ‖ e ‖ inLen(4) ‖ in: in^e mod n. */
SimSkfAnswer publicOperation(SimSkfToken&, const SimSkfApdu& a) {
  const SimBytes& d = a.data;
  if (d.size() < 4) return SimSkfStatus(0x6700);
  size_t at = 4;
  std::optional<SimRsaKey> key = publicKeyAt(d, at, be32(&d[0]));
  if (!key || d.size() < at + 4 || d.size() != at + 4 + be32(&d[at])) return SimSkfStatus(0x6700);
  std::optional<SimBytes> out = SimRsaRaw(key->n, key->e, SimBytes(d.begin() + static_cast<long>(at + 4), d.end()));
  if (!out) return SimSkfStatus(0x6A9A);
  return SimSkfAnswer{*out, 0x9000};
}

/* 62: bits(4) ‖ n ‖ e ‖ d ‖ p ‖ q ‖ dp ‖ dq ‖ qinv ‖ inLen(4) ‖ in: in^d mod n. */
SimSkfAnswer privateOperation(SimSkfToken&, const SimSkfApdu& a) {
  const SimBytes& d = a.data;
  if (d.size() < 4) return SimSkfStatus(0x6700);
  const size_t b = be32(&d[0]) / 8, h = be32(&d[0]) / 16;
  const size_t keyEnd = 4 + 2 * b + 4 + 5 * h;
  if (b == 0 || d.size() < keyEnd + 4 || d.size() != keyEnd + 4 + be32(&d[keyEnd])) return SimSkfStatus(0x6700);
  SimBytes n(d.begin() + 4, d.begin() + 4 + static_cast<long>(b));
  SimBytes priv(d.begin() + 8 + static_cast<long>(b), d.begin() + 8 + static_cast<long>(2 * b));
  std::optional<SimBytes> out = SimRsaRaw(n, priv, SimBytes(d.begin() + static_cast<long>(keyEnd + 4), d.end()));
  if (!out) return SimSkfStatus(0x6A9B);
  return SimSkfAnswer{*out, 0x9000};
}

}  // namespace

void SimSkfRegisterRsaCommands(SimSkfToken& token) {
  token.setHandler(0x52, genExtRsaKey);
  token.setHandler(0x54, genRsaKeyPair);
  token.setHandler(0x56, importRsaKeyPair);
  token.setHandler(0x58, signData);
  token.setHandler(0x5E, verify);
  token.setHandler(0x5A, exportSessionKey);
  token.setHandler(0x5C, exportSessionKey);
  token.setHandler(0x60, publicOperation);
  token.setHandler(0x62, privateOperation);
}
