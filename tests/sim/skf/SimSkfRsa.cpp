/*
 * Implements RSA for the simulated token on OpenSSL 3, keeping keys as big-endian byte strings in
 * SimRsaKey. Every operation rebuilds an EVP_PKEY from those parts with pkeyOf. It then runs one
 * sign, verify, encrypt or decrypt on a fresh context with PKCS #1 v1.5 padding. Generation goes
 * the other way, exporting each part at a fixed width, and SimRsaRaw skips keys and padding for
 * plain modular exponentiation on BIGNUMs.
 */
#include "SimSkfRsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Empty input gives a BIGNUM of zero; a null pointer means allocation failed.
Bn bn(const SimBytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr), BN_free); }

// Left-pads with zeros to width, so 0x010001 at width 4 gives 00 01 00 01. A value wider than
// width makes BN_bn2binpad fail and the result empty, which callers treat as failure.
SimBytes bytesOf(const BIGNUM* v, size_t width) {
  SimBytes out(width);
  if (BN_bn2binpad(v, out.data(), static_cast<int>(width)) < 0) return {};
  return out;
}

Pkey pkeyOf(const SimRsaKey& k) {
  Pkey none(nullptr, EVP_PKEY_free);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  // The builder only references pushed BIGNUMs until OSSL_PARAM_BLD_to_param runs, so keep holds
  // them alive to the end of the function.
  std::vector<Bn> keep;
  auto push = [&](const char* name, const SimBytes& v) {
    // Empty parts are skipped, so a key with only n and e yields just those two parameters.
    if (v.empty()) return true;
    keep.push_back(bn(v));
    return OSSL_PARAM_BLD_push_BN(bld.get(), name, keep.back().get()) == 1;
  };
  if (!bld || !push(OSSL_PKEY_PARAM_RSA_N, k.n) || !push(OSSL_PKEY_PARAM_RSA_E, k.e) ||
      !push(OSSL_PKEY_PARAM_RSA_D, k.d) || !push(OSSL_PKEY_PARAM_RSA_FACTOR1, k.p) ||
      !push(OSSL_PKEY_PARAM_RSA_FACTOR2, k.q) || !push(OSSL_PKEY_PARAM_RSA_EXPONENT1, k.dp) ||
      !push(OSSL_PKEY_PARAM_RSA_EXPONENT2, k.dq) || !push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.qinv))
    return none;
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  // An empty d selects a public key; otherwise the supplied parts are loaded as a key pair.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, k.d.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, params.get()) != 1)
    return none;
  return Pkey(key, EVP_PKEY_free);
}

/* The digest to sign: the data's hash, or the data itself. */
std::optional<SimBytes> digestOf(const char* hash, bool hashIt, const SimBytes& data) {
  // With hashIt false the data is passed on unchanged as the digest.
  if (!hashIt) return data;
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, hash, nullptr), EVP_MD_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!md || EVP_Digest(data.data(), data.size(), out, &n, md.get(), nullptr) != 1) return std::nullopt;
  return SimBytes(out, out + n);
}

PkeyCtx signCtx(EVP_PKEY* key, const char* hash, bool verify) {
  PkeyCtx c(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, hash, nullptr), EVP_MD_free);
  // Setting the signature digest makes OpenSSL encode the digest for that hash before padding, so
  // sign and verify must name the same hash.
  if (!c || !md || (verify ? EVP_PKEY_verify_init(c.get()) : EVP_PKEY_sign_init(c.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(c.get(), md.get()) != 1)
    return PkeyCtx(nullptr, EVP_PKEY_CTX_free);
  return c;
}

}  // namespace

size_t SimRsaKey::bits() const {
  Bn v = bn(n);
  // Counts significant bits of n, so leading zero bytes do not count, and an empty n gives 0.
  return v ? static_cast<size_t>(BN_num_bits(v.get())) : 0;
}

std::optional<SimRsaKey> SimRsaGenerate(unsigned bits) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)), EVP_PKEY_free);
  if (!key) return std::nullopt;
  SimRsaKey k;
  // Part widths: for 2048 bits, n and d take 256 bytes, p, q, dp, dq and qinv take 128 each, and e
  // takes 4.
  const size_t b = bits / 8, h = bits / 16;
  struct Part {
    const char* name;
    SimBytes* out;
    size_t width;
  } parts[] = {{OSSL_PKEY_PARAM_RSA_N, &k.n, b},           {OSSL_PKEY_PARAM_RSA_E, &k.e, 4},
               {OSSL_PKEY_PARAM_RSA_D, &k.d, b},           {OSSL_PKEY_PARAM_RSA_FACTOR1, &k.p, h},
               {OSSL_PKEY_PARAM_RSA_FACTOR2, &k.q, h},     {OSSL_PKEY_PARAM_RSA_EXPONENT1, &k.dp, h},
               {OSSL_PKEY_PARAM_RSA_EXPONENT2, &k.dq, h},  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &k.qinv, h}};
  for (const Part& part : parts) {
    BIGNUM* v = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), part.name, &v) != 1) return std::nullopt;
    *part.out = bytesOf(v, part.width);
    // Clears the value from memory before release, since most parts are private.
    BN_clear_free(v);
    // A part that does not fit its width fails the whole generation.
    if (part.out->empty()) return std::nullopt;
  }
  return k;
}

std::optional<SimBytes> SimRsaSign(const SimRsaKey& key, const char* hash, bool hashIt, const SimBytes& data) {
  std::optional<SimBytes> digest = digestOf(hash, hashIt, data);
  Pkey k = pkeyOf(key);
  if (!digest || !k) return std::nullopt;
  PkeyCtx c = signCtx(k.get(), hash, false);
  size_t n = 0;
  // The first call, with no output buffer, asks for the signature size; the second writes the
  // signature.
  if (!c || EVP_PKEY_sign(c.get(), nullptr, &n, digest->data(), digest->size()) != 1) return std::nullopt;
  SimBytes sig(n);
  if (EVP_PKEY_sign(c.get(), sig.data(), &n, digest->data(), digest->size()) != 1) return std::nullopt;
  sig.resize(n);
  return sig;
}

bool SimRsaVerify(const SimRsaKey& key, const char* hash, bool hashIt, const SimBytes& data, const SimBytes& sig) {
  std::optional<SimBytes> digest = digestOf(hash, hashIt, data);
  Pkey k = pkeyOf(key);
  if (!digest || !k) return false;
  PkeyCtx c = signCtx(k.get(), hash, true);
  // Any failure building the key or the context reads as a signature that does not verify.
  return c && EVP_PKEY_verify(c.get(), sig.data(), sig.size(), digest->data(), digest->size()) == 1;
}

std::optional<SimBytes> SimRsaWrap(const SimRsaKey& key, const SimBytes& plain) {
  Pkey k = pkeyOf(key);
  if (!k) return std::nullopt;
  PkeyCtx c(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr), EVP_PKEY_CTX_free);
  size_t n = 0;
  // Encryption uses n and e; a plaintext too long for the modulus with PKCS #1 padding makes
  // encrypt fail.
  if (!c || EVP_PKEY_encrypt_init(c.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(c.get(), nullptr, &n, plain.data(), plain.size()) != 1)
    return std::nullopt;
  SimBytes out(n);
  if (EVP_PKEY_encrypt(c.get(), out.data(), &n, plain.data(), plain.size()) != 1) return std::nullopt;
  out.resize(n);
  return out;
}

std::optional<SimBytes> SimRsaUnwrap(const SimRsaKey& key, const SimBytes& wrapped) {
  Pkey k = pkeyOf(key);
  if (!k) return std::nullopt;
  PkeyCtx c(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr), EVP_PKEY_CTX_free);
  size_t n = 0;
  // As in wrapping, a size query comes before the real decrypt; a padding mismatch makes it fail
  // and return nullopt.
  if (!c || EVP_PKEY_decrypt_init(c.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(c.get(), nullptr, &n, wrapped.data(), wrapped.size()) != 1)
    return std::nullopt;
  SimBytes out(n);
  if (EVP_PKEY_decrypt(c.get(), out.data(), &n, wrapped.data(), wrapped.size()) != 1) return std::nullopt;
  out.resize(n);
  return out;
}

std::optional<SimBytes> SimRsaRaw(const SimBytes& n, const SimBytes& exp, const SimBytes& in) {
  Bn m = bn(n), e = bn(exp), x = bn(in), r(BN_new(), BN_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  // A zero modulus and any input not below the modulus are refused. Example: n 33, exp 3, input 4
  // gives 64 mod 33 = 31, one byte 1F.
  if (!m || !e || !x || !r || !ctx || BN_is_zero(m.get()) || BN_cmp(x.get(), m.get()) >= 0 ||
      BN_mod_exp(r.get(), x.get(), e.get(), m.get(), ctx.get()) != 1)
    return std::nullopt;
  // The result is as wide as n as given, leading zero bytes of n included.
  SimBytes out = bytesOf(r.get(), n.size());
  if (out.empty()) return std::nullopt;
  return out;
}
