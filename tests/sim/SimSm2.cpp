#include "SimSm2.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>

namespace {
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

/* 0x04 || X || Y of the scalar's point. */
std::optional<SimBytes> uncompressedPoint(const SimBytes& d) {
  if (d.size() != 32) return std::nullopt;
  Group g(EC_GROUP_new_by_curve_name(NID_sm2));
  Bn k(BN_bin2bn(d.data(), 32, nullptr));
  if (!g || !k || BN_is_zero(k.get()) || BN_cmp(k.get(), EC_GROUP_get0_order(g.get())) >= 0) return std::nullopt;
  Point p(EC_POINT_new(g.get()));
  if (!p || !EC_POINT_mul(g.get(), p.get(), k.get(), nullptr, nullptr, nullptr)) return std::nullopt;
  SimBytes out(65);
  if (EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) != 65)
    return std::nullopt;
  return out;
}

Pkey keyPair(const SimBytes& d) {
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
}  // namespace

std::optional<SimBytes> SimSm2::publicKey(const SimBytes& privateKey) {
  auto p = uncompressedPoint(privateKey);
  if (!p) return std::nullopt;
  return SimBytes(p->begin() + 1, p->end());
}

std::optional<SimBytes> SimSm2::decrypt(const SimBytes& privateKey, const SimBytes& ciphertext) {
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
  if (!c || EVP_PKEY_decrypt_init(c.get()) != 1 ||
      EVP_PKEY_decrypt(c.get(), nullptr, &n, der.data(), der.size()) != 1)
    return std::nullopt;
  SimBytes out(n);
  if (EVP_PKEY_decrypt(c.get(), out.data(), &n, der.data(), der.size()) != 1) return std::nullopt;
  out.resize(n);
  return out;
}

std::optional<SimBytes> SimSm2::signDigest(const SimBytes& privateKey, const SimBytes& digest) {
  if (digest.size() != 32) return std::nullopt;
  Pkey key = keyPair(privateKey);
  if (!key) return std::nullopt;
  PkeyCtx c(EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t n = 0;
  if (!c || EVP_PKEY_sign_init(c.get()) != 1 || EVP_PKEY_sign(c.get(), nullptr, &n, digest.data(), 32) != 1)
    return std::nullopt;
  SimBytes der(n);
  if (EVP_PKEY_sign(c.get(), der.data(), &n, digest.data(), 32) != 1) return std::nullopt;
  const unsigned char* p = der.data();
  Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)));
  if (!sig) return std::nullopt;
  SimBytes out(64);
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32) != 32)
    return std::nullopt;
  return out;
}
