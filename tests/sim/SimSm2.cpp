/*
 * Wraps OpenSSL's SM2 support with keys as raw 32-byte scalars and 64-byte X||Y public points,
 * turned into EVP_PKEY objects through parameter builders. Ciphertexts cross the interface as C1
 * x, C1 y, hash and data concatenated, while OpenSSL speaks DER, so encrypt parses and decrypt
 * rebuilds the DER sequence with the small DER helpers. z and agree work on curve points directly,
 * with SM3 as the hash and the KDF. Failures return nullopt, empty bytes or false, and RAII
 * deleters free every OpenSSL object.
 */
#include "SimSm2.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>

namespace {
// The deleter lets std::unique_ptr call each OpenSSL free function; BN_clear_free also wipes the
// scalar.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// An empty result signals failure, and z and agree check for it.
SimBytes sm3(const SimBytes& in) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  MdCtx c(EVP_MD_CTX_new());
  if (!c || EVP_DigestInit_ex(c.get(), EVP_sm3(), nullptr) != 1 ||
      EVP_DigestUpdate(c.get(), in.data(), in.size()) != 1 || EVP_DigestFinal_ex(c.get(), md, &n) != 1)
    return {};
  return SimBytes(md, md + n);
}

/* The point X || Y on the curve, or null. */
Point pointOf(const EC_GROUP* g, const SimBytes& xy) {
  // Exactly 64 bytes are required. The 0x04 prefix makes an uncompressed encoding, and oct2point
  // rejects points off the curve.
  if (xy.size() != 64) return nullptr;
  SimBytes oct = {0x04};
  oct.insert(oct.end(), xy.begin(), xy.end());
  Point p(EC_POINT_new(g));
  if (!p || EC_POINT_oct2point(g, p.get(), oct.data(), oct.size(), nullptr) != 1) return nullptr;
  return p;
}

// The key holds only the public point; encrypt and verifyDigest use it.
Pkey publicOnly(const SimBytes& xy) {
  if (xy.size() != 64) return nullptr;
  SimBytes oct = {0x04};
  oct.insert(oct.end(), xy.begin(), xy.end());
  ParamBld b(OSSL_PARAM_BLD_new());
  if (!b || !OSSL_PARAM_BLD_push_utf8_string(b.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(b.get(), OSSL_PKEY_PARAM_PUB_KEY, oct.data(), oct.size()))
    return nullptr;
  Params p(OSSL_PARAM_BLD_to_param(b.get()));
  PkeyCtx c(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  if (!p || !c || EVP_PKEY_fromdata_init(c.get()) != 1 ||
      EVP_PKEY_fromdata(c.get(), &key, EVP_PKEY_PUBLIC_KEY, p.get()) != 1)
    return nullptr;
  return Pkey(key);
}

/* x' = 2^127 + (x mod 2^127) of a point's x coordinate. */
Bn xBar(const EC_GROUP* g, const EC_POINT* p, BN_CTX* ctx) {
  Bn x(BN_new());
  if (!x || EC_POINT_get_affine_coordinates(g, p, x.get(), nullptr, ctx) != 1 || BN_mask_bits(x.get(), 127) != 1 ||
      BN_set_bit(x.get(), 127) != 1)
    return nullptr;
  return x;
}

/* 0x04 || X || Y of the scalar's point. */
std::optional<SimBytes> uncompressedPoint(const SimBytes& d) {
  // The scalar must lie in [1, n-1]. Zero or values at or above the group order are refused, and
  // generatePrivate relies on that.
  if (d.size() != 32) return std::nullopt;
  Group g(EC_GROUP_new_by_curve_name(NID_sm2));
  Bn k(BN_bin2bn(d.data(), 32, nullptr));
  if (!g || !k || BN_is_zero(k.get()) || BN_cmp(k.get(), EC_GROUP_get0_order(g.get())) >= 0) return std::nullopt;
  Point p(EC_POINT_new(g.get()));
  if (!p || !EC_POINT_mul(g.get(), p.get(), k.get(), nullptr, nullptr, nullptr)) return std::nullopt;
  SimBytes out(65);
  // An uncompressed point is 65 bytes: 1 + 32 + 32.
  if (EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) != 65)
    return std::nullopt;
  return out;
}

Pkey keyPair(const SimBytes& d) {
  // The scalar is validated and its public point derived first, because a KEYPAIR import is given
  // both.
  auto pub = uncompressedPoint(d);
  if (!pub) return nullptr;
  Bn k(BN_bin2bn(d.data(), 32, nullptr));
  ParamBld b(OSSL_PARAM_BLD_new());
  if (!b || !OSSL_PARAM_BLD_push_utf8_string(b.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
      !OSSL_PARAM_BLD_push_BN(b.get(), OSSL_PKEY_PARAM_PRIV_KEY, k.get()) ||
      !OSSL_PARAM_BLD_push_octet_string(b.get(), OSSL_PKEY_PARAM_PUB_KEY, pub->data(), pub->size()))
    return nullptr;
  Params p(OSSL_PARAM_BLD_to_param(b.get()));
  PkeyCtx c(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  if (!p || !c || EVP_PKEY_fromdata_init(c.get()) != 1 ||
      EVP_PKEY_fromdata(c.get(), &key, EVP_PKEY_KEYPAIR, p.get()) != 1)
    return nullptr;
  return Pkey(key);
}

/* DER pieces of the ciphertext structure SEQUENCE { INTEGER x, INTEGER y,
 * OCTET STRING hash, OCTET STRING data }. */
void derLength(SimBytes& out, size_t n) {
  // Examples: 100 gives 64; 200 gives 81 C8; 300 gives 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    SimPutBe16(out, n);
  }
}
void derInteger(SimBytes& out, const uint8_t* p, size_t n) {
  // Leading zero bytes are stripped, keeping at least one, and 0x00 is prepended when the high bit
  // is set so the INTEGER stays positive. Example: 32 bytes starting 9A give 33 content bytes.
  while (n > 1 && p[0] == 0) {
    ++p;
    --n;
  }
  SimBytes v(p, p + n);
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  out.push_back(0x02);
  derLength(out, v.size());
  out.insert(out.end(), v.begin(), v.end());
}
void derOctets(SimBytes& out, const uint8_t* p, size_t n) {
  out.push_back(0x04);
  derLength(out, n);
  out.insert(out.end(), p, p + n);
}
/* One DER element at `at` with its tag: its contents; `at` moves past it. */
std::optional<SimBytes> derTake(const SimBytes& der, size_t& at, uint8_t tag) {
  // Short-form lengths and one- or two-byte long forms are accepted. The length is compared with
  // the bytes remaining, not added to at, so it cannot wrap.
  if (at + 2 > der.size() || der[at] != tag) return std::nullopt;
  size_t len = der[at + 1];
  at += 2;
  if (len & 0x80) {
    const size_t bytes = len & 0x7F;
    if (bytes == 0 || bytes > 2 || at + bytes > der.size()) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < bytes; ++i) len = len << 8 | der[at++];
  }
  if (len > der.size() - at) return std::nullopt;
  SimBytes out(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + len));
  at += len;
  return out;
}

/* A DER integer's value as 32 bytes. */
std::optional<SimBytes> coordinate(SimBytes v) {
  while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
  if (v.size() > 32) return std::nullopt;
  v.insert(v.begin(), 32 - v.size(), 0);
  return v;
}
}  // namespace

std::optional<SimBytes> SimSm2::publicKey(const SimBytes& privateKey) {
  auto p = uncompressedPoint(privateKey);
  if (!p) return std::nullopt;
  // The 0x04 prefix is dropped, leaving X||Y.
  return SimBytes(p->begin() + 1, p->end());
}

std::optional<SimBytes> SimSm2::decrypt(const SimBytes& privateKey, const SimBytes& ciphertext) {
  // The input needs more than 96 bytes (x, y and hash of 32 each, plus at least one data byte).
  // The 60000 cap keeps every DER length below 65536, within derLength's two-byte form.
  if (ciphertext.size() <= 96 || ciphertext.size() > 60000) return std::nullopt;
  SimBytes body;
  derInteger(body, ciphertext.data(), 32);
  derInteger(body, ciphertext.data() + 32, 32);
  derOctets(body, ciphertext.data() + 64, 32);
  derOctets(body, ciphertext.data() + 96, ciphertext.size() - 96);
  SimBytes der{0x30};
  derLength(der, body.size());
  der.insert(der.end(), body.begin(), body.end());

  Pkey key = keyPair(privateKey);
  if (!key) return std::nullopt;
  PkeyCtx c(EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t n = 0;
  // The first call only reports the output size and the second decrypts; resize keeps just the
  // bytes written.
  if (!c || EVP_PKEY_decrypt_init(c.get()) != 1 ||
      EVP_PKEY_decrypt(c.get(), nullptr, &n, der.data(), der.size()) != 1)
    return std::nullopt;
  SimBytes out(n);
  if (EVP_PKEY_decrypt(c.get(), out.data(), &n, der.data(), der.size()) != 1) return std::nullopt;
  out.resize(n);
  return out;
}

std::optional<SimBytes> SimSm2::signDigest(const SimBytes& privateKey, const SimBytes& digest) {
  // The 32 bytes are signed as given, so the caller computes the digest beforehand.
  if (digest.size() != 32) return std::nullopt;
  Pkey key = keyPair(privateKey);
  if (!key) return std::nullopt;
  PkeyCtx c(EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t n = 0;
  if (!c || EVP_PKEY_sign_init(c.get()) != 1 || EVP_PKEY_sign(c.get(), nullptr, &n, digest.data(), 32) != 1)
    return std::nullopt;
  SimBytes der(n);
  if (EVP_PKEY_sign(c.get(), der.data(), &n, digest.data(), 32) != 1) return std::nullopt;
  // OpenSSL returns a DER signature, which is unpacked into r||s with each half left-padded to 32
  // bytes.
  const unsigned char* p = der.data();
  Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)));
  if (!sig) return std::nullopt;
  SimBytes out(64);
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32) != 32)
    return std::nullopt;
  return out;
}

// The loop draws again until RAND_bytes succeeds and publicKey accepts the scalar as lying in [1,
// n-1].
SimBytes SimSm2::generatePrivate() {
  for (;;) {
    SimBytes d(32);
    if (RAND_bytes(d.data(), 32) == 1 && publicKey(d)) return d;
  }
}

std::optional<SimBytes> SimSm2::encrypt(const SimBytes& publicKey, const SimBytes& plain) {
  if (plain.empty()) return std::nullopt;
  Pkey key = publicOnly(publicKey);
  if (!key) return std::nullopt;
  PkeyCtx c(EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t n = 0;
  if (!c || EVP_PKEY_encrypt_init(c.get()) != 1 ||
      EVP_PKEY_encrypt(c.get(), nullptr, &n, plain.data(), plain.size()) != 1)
    return std::nullopt;
  SimBytes der(n);
  if (EVP_PKEY_encrypt(c.get(), der.data(), &n, plain.data(), plain.size()) != 1) return std::nullopt;
  der.resize(n);
  size_t at = 0;
  // The outer SEQUENCE is parsed first, then its contents from offset 0 in the order x, y, hash,
  // data; each element is read only if the previous one was.
  auto seq = derTake(der, at, 0x30);
  if (!seq) return std::nullopt;
  at = 0;
  auto x = derTake(*seq, at, 0x02);
  auto y = x ? derTake(*seq, at, 0x02) : std::nullopt;
  auto hash = y ? derTake(*seq, at, 0x04) : std::nullopt;
  auto cipher = hash ? derTake(*seq, at, 0x04) : std::nullopt;
  if (!cipher) return std::nullopt;
  auto out = coordinate(*x);
  auto yy = coordinate(*y);
  if (!out || !yy || hash->size() != 32) return std::nullopt;
  // The output order is x||y||hash||data, the same layout decrypt expects.
  for (const SimBytes* part : {&*yy, &*hash, &*cipher}) out->insert(out->end(), part->begin(), part->end());
  return out;
}

bool SimSm2::verifyDigest(const SimBytes& publicKey, const SimBytes& digest, const SimBytes& signature) {
  if (digest.size() != 32 || signature.size() != 64) return false;
  Pkey key = publicOnly(publicKey);
  // r and s pass to sig only when ECDSA_SIG_set0 succeeds, so the failure path frees them here.
  Sig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!key || !sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  // The signature is re-encoded as DER because EVP_PKEY_verify takes DER. OpenSSL allocates der,
  // and it is freed with OPENSSL_free.
  const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
  if (derLen <= 0) return false;
  PkeyCtx c(EVP_PKEY_CTX_new(key.get(), nullptr));
  const bool ok = c && EVP_PKEY_verify_init(c.get()) == 1 &&
                  EVP_PKEY_verify(c.get(), der, static_cast<size_t>(derLen), digest.data(), 32) == 1;
  OPENSSL_free(der);
  return ok;
}

SimBytes SimSm2::z(const SimBytes& id, const SimBytes& publicKey) {
  // ENTL is the ID length in bits as a BE16: 8191 bytes give 65528, which fits, while 8192 would
  // give 65536, which does not.
  if (id.size() >= 8192 || publicKey.size() != 64) return {};
  Group g(EC_GROUP_new_by_curve_name(NID_sm2));
  Bn a(BN_new()), b(BN_new()), p(BN_new()), gx(BN_new()), gy(BN_new());
  if (!g || !a || !b || !p || !gx || !gy || EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), nullptr) != 1 ||
      EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), gx.get(), gy.get(), nullptr) != 1)
    return {};
  SimBytes in;
  // The hash input is ENTL||ID||a||b||xG||yG||xA||yA, with each curve value padded to 32 bytes.
  SimPutBe16(in, id.size() * 8);
  in.insert(in.end(), id.begin(), id.end());
  for (const BIGNUM* v : {a.get(), b.get(), gx.get(), gy.get()}) {
    SimBytes part(32);
    if (BN_bn2binpad(v, part.data(), 32) != 32) return {};
    in.insert(in.end(), part.begin(), part.end());
  }
  in.insert(in.end(), publicKey.begin(), publicKey.end());
  return sm3(in);
}

std::optional<SimBytes> SimSm2::agree(const SimBytes& privateKey, const SimBytes& tempPrivate,
                                      const SimBytes& peerPublic, const SimBytes& peerTempPublic,
                                      const SimBytes& zInitiator, const SimBytes& zResponder, size_t keyLen) {
  if (privateKey.size() != 32 || tempPrivate.size() != 32 || zInitiator.size() != 32 || zResponder.size() != 32)
    return std::nullopt;
  Group g(EC_GROUP_new_by_curve_name(NID_sm2));
  BnCtx ctx(BN_CTX_new());
  if (!g || !ctx) return std::nullopt;
  const BIGNUM* n = EC_GROUP_get0_order(g.get());
  // pointOf checks the length and that each point is on the curve, so a bad peer key fails here.
  Point peer = pointOf(g.get(), peerPublic);
  Point peerTemp = pointOf(g.get(), peerTempPublic);
  Point ownTemp(EC_POINT_new(g.get()));
  Bn d(BN_bin2bn(privateKey.data(), 32, nullptr));
  Bn r(BN_bin2bn(tempPrivate.data(), 32, nullptr));
  Bn t(BN_new());
  if (!peer || !peerTemp || !ownTemp || !d || !r || !t ||
      EC_POINT_mul(g.get(), ownTemp.get(), r.get(), nullptr, nullptr, ctx.get()) != 1)
    return std::nullopt;
  Bn ownBar = xBar(g.get(), ownTemp.get(), ctx.get());
  Bn peerBar = xBar(g.get(), peerTemp.get(), ctx.get());
  // t = (d + x'(R)·r) mod n, where R = [r]G is this side's temporary point.
  if (!ownBar || !peerBar || BN_mod_mul(t.get(), ownBar.get(), r.get(), n, ctx.get()) != 1 ||
      BN_mod_add(t.get(), t.get(), d.get(), n, ctx.get()) != 1)
    return std::nullopt;
  // V = [t](P' + [x'(R')]R'); the cofactor of the curve is 1.
  Point sum(EC_POINT_new(g.get()));
  Point v(EC_POINT_new(g.get()));
  // sum = [x'(R')]R' + P' and V = [t]sum; a point at infinity is rejected.
  if (!sum || !v || EC_POINT_mul(g.get(), sum.get(), nullptr, peerTemp.get(), peerBar.get(), ctx.get()) != 1 ||
      EC_POINT_add(g.get(), sum.get(), sum.get(), peer.get(), ctx.get()) != 1 ||
      EC_POINT_mul(g.get(), v.get(), nullptr, sum.get(), t.get(), ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(g.get(), v.get()))
    return std::nullopt;
  SimBytes oct(65);
  if (EC_POINT_point2oct(g.get(), v.get(), POINT_CONVERSION_UNCOMPRESSED, oct.data(), oct.size(), ctx.get()) != 65)
    return std::nullopt;
  // Dropping the 0x04 prefix leaves xV||yV, and ZA then ZB are appended as the KDF input.
  SimBytes shared(oct.begin() + 1, oct.end());
  shared.insert(shared.end(), zInitiator.begin(), zInitiator.end());
  shared.insert(shared.end(), zResponder.begin(), zResponder.end());
  SimBytes key;
  // The KDF hashes the input with a BE32 counter that starts at 1. Example: keyLen 16 uses one
  // 32-byte block, truncated; keyLen 48 uses two blocks, cut to 48; keyLen 0 returns empty.
  for (uint32_t counter = 1; key.size() < keyLen; ++counter) {
    SimBytes block = shared;
    for (int i = 3; i >= 0; --i) block.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    SimBytes h = sm3(block);
    if (h.empty()) return std::nullopt;
    key.insert(key.end(), h.begin(), h.end());
  }
  key.resize(keyLen);
  return key;
}
