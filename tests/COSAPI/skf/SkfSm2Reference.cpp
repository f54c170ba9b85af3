/*
 * Converts SM2 values between the fixed-width byte forms the tests use and the DER forms that
 * OpenSSL's EVP interface produces and accepts, so results can be checked against an
 * implementation apart from the library. Each public function builds an EVP_PKEY from raw bytes
 * through keyOf, runs one EVP operation, then repacks the result. DER is read with derTake and
 * coordinate into 32-byte fields, or written with derPut and derInteger. A failing EVP call gives
 * an empty result or false. Nothing is shared between calls, and each OpenSSL object is held by a
 * unique_ptr with its matching free function.
 */
#include "SkfSm2Reference.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace {

// A deleter that calls F, so each alias below owns one OpenSSL object type.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Free<ECDSA_SIG, ECDSA_SIG_free>>;
using Bn = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>>;

/* An SM2 key from X ‖ Y and, when given, the private scalar. */
Pkey keyOf(const SimBytes& publicKey, const SimBytes* privateKey) {
  // 0x04 marks an uncompressed point, turning the 64-byte X ‖ Y into the 65-byte public-key octet
  // string.
  SimBytes point = {0x04};
  point.insert(point.end(), publicKey.begin(), publicKey.end());
  std::unique_ptr<OSSL_PARAM_BLD, Free<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>> bld(OSSL_PARAM_BLD_new());
  // With no private scalar, d stays null. This skips pushing it and also selects a public-key-only
  // import below.
  Bn d(privateKey ? BN_bin2bn(privateKey->data(), static_cast<int>(privateKey->size()), nullptr) : nullptr);
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) ||
      (d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())))
    return nullptr;
  std::unique_ptr<OSSL_PARAM, Free<OSSL_PARAM, OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx make(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !make || EVP_PKEY_fromdata_init(make.get()) != 1 ||
      EVP_PKEY_fromdata(make.get(), &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return Pkey(key);
}

/* One DER element at `at`: its contents, `at` moved past it. */
SimBytes derTake(const SimBytes& der, size_t& at, uint8_t tag) {
  // Returns empty when the tag differs or the element runs past the end. That result can't be told
  // apart from an element that is really empty.
  if (at + 2 > der.size() || der[at] != tag) return {};
  size_t len = der[at + 1];
  at += 2;
  // In long form, the low seven bits count the length bytes that follow; for example, 81 90 gives
  // 144 content bytes.
  if (len & 0x80) {
    const size_t bytes = len & 0x7F;
    len = 0;
    for (size_t i = 0; i < bytes && at < der.size(); ++i) len = len << 8 | der[at++];
  }
  if (at + len > der.size()) return {};
  SimBytes out(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + len));
  at += len;
  return out;
}

void derPut(SimBytes& out, uint8_t tag, const SimBytes& value) {
  out.push_back(tag);
  // Short form is used below 0x80, 0x81 plus one byte up to 0xFF, and otherwise 0x82 plus two
  // bytes; for example, a 200-byte value gets 81 C8.
  if (value.size() >= 0x100) {
    out.push_back(0x82);
    SimPutBe16(out, value.size());
  } else if (value.size() >= 0x80) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.push_back(static_cast<uint8_t>(value.size()));
  }
  out.insert(out.end(), value.begin(), value.end());
}

/* A DER integer of 32 unsigned bytes. */
SimBytes derInteger(const uint8_t* p) {
  // Leading zeros are dropped only while the next byte's top bit is clear, so 00 00 7F.. becomes
  // 7F.. but 00 85.. stays. A remaining leading byte with its top bit set gets 00 prepended to
  // keep the integer positive.
  SimBytes v(p, p + 32);
  while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  return v;
}

/* A coordinate as 32 bytes. */
SimBytes coordinate(SimBytes v) {
  while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
  // A 33-byte 00 80.. integer loses its sign byte above, and a 31-byte one is left-padded here;
  // both end at 32 bytes. Empty input gives 32 zeros.
  v.insert(v.begin(), 32 - std::min<size_t>(32, v.size()), 0);
  return v;
}

SimBytes derSignature(const SimBytes& rs) {
  // Only a 64-byte r ‖ s is accepted. The empty result makes both verify functions return false.
  if (rs.size() != 64) return {};
  SimBytes body, der;
  derPut(body, 0x02, derInteger(rs.data()));
  derPut(body, 0x02, derInteger(rs.data() + 32));
  derPut(der, 0x30, body);
  return der;
}

}  // namespace

SkfSm2Pair SkfSm2Generate() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  SkfSm2Pair pair;
  BIGNUM* d = nullptr;
  SimBytes point(65);
  size_t n = 0;
  // Only a 65-byte uncompressed point passes. On failure, d, which may still be null, is cleared
  // and freed, and the empty pair is returned.
  if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1 ||
      EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &n) != 1 ||
      n != 65) {
    BN_clear_free(d);
    return pair;
  }
  // Left-padding keeps a scalar with leading zero bytes at 32 bytes. Dropping the point's 0x04
  // leaves X ‖ Y.
  pair.privateKey.resize(32);
  BN_bn2binpad(d, pair.privateKey.data(), 32);
  BN_clear_free(d);
  pair.publicKey.assign(point.begin() + 1, point.end());
  return pair;
}

SimBytes SkfSm2Encrypt(const SimBytes& publicKey, const SimBytes& plain) {
  Pkey key = keyOf(publicKey, nullptr);
  PkeyCtx enc(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  size_t n = 0;
  SimBytes der;
  // The first call, with null output, only reports an upper bound in n. The second call sets n to
  // the real length, which then trims der.
  if (!enc || EVP_PKEY_encrypt_init(enc.get()) != 1 ||
      EVP_PKEY_encrypt(enc.get(), nullptr, &n, plain.data(), plain.size()) != 1)
    return {};
  der.resize(n);
  if (EVP_PKEY_encrypt(enc.get(), der.data(), &n, plain.data(), plain.size()) != 1) return {};
  der.resize(n);
  size_t at = 0;
  // The ciphertext is SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }.
  // at restarts at 0 because the fields are read from the SEQUENCE's contents, not from der.
  SimBytes seq = derTake(der, at, 0x30);
  at = 0;
  SimBytes out = coordinate(derTake(seq, at, 0x02));
  SimBytes y = coordinate(derTake(seq, at, 0x02)), hash = derTake(seq, at, 0x04), cipher = derTake(seq, at, 0x04);
  // The output is x ‖ y ‖ hash ‖ cipher; for example, 10 plaintext bytes give 64 + 32 + 10 = 106
  // bytes.
  for (const SimBytes* part : {&y, &hash, &cipher}) out.insert(out.end(), part->begin(), part->end());
  return out;
}

SimBytes SkfSm2Decrypt(const SkfSm2Pair& pair, const SimBytes& ciphertext) {
  // x, y, hash and cipher start at offsets 0, 32, 64 and 96, so at least one cipher byte is
  // needed. Each part is rewrapped into the DER form OpenSSL decrypts.
  if (ciphertext.size() <= 96) return {};
  SimBytes body, der;
  derPut(body, 0x02, derInteger(ciphertext.data()));
  derPut(body, 0x02, derInteger(ciphertext.data() + 32));
  derPut(body, 0x04, SimBytes(ciphertext.begin() + 64, ciphertext.begin() + 96));
  derPut(body, 0x04, SimBytes(ciphertext.begin() + 96, ciphertext.end()));
  derPut(der, 0x30, body);
  Pkey key = keyOf(pair.publicKey, &pair.privateKey);
  PkeyCtx dec(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  size_t n = 0;
  if (!dec || EVP_PKEY_decrypt_init(dec.get()) != 1 ||
      EVP_PKEY_decrypt(dec.get(), nullptr, &n, der.data(), der.size()) != 1)
    return {};
  SimBytes out(n);
  if (EVP_PKEY_decrypt(dec.get(), out.data(), &n, der.data(), der.size()) != 1) return {};
  out.resize(n);
  return out;
}

SimBytes SkfSm2SignDigest(const SkfSm2Pair& pair, const SimBytes& digest) {
  Pkey key = keyOf(pair.publicKey, &pair.privateKey);
  PkeyCtx c(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  size_t n = 0;
  // The bytes are signed as given, so digest serves as e with no SM3 or signer-id step.
  if (!c || EVP_PKEY_sign_init(c.get()) != 1 ||
      EVP_PKEY_sign(c.get(), nullptr, &n, digest.data(), digest.size()) != 1)
    return {};
  SimBytes der(n);
  if (EVP_PKEY_sign(c.get(), der.data(), &n, digest.data(), digest.size()) != 1) return {};
  // der keeps its first size, but derTake reads the SEQUENCE by its own length, so bytes past n
  // are ignored.
  size_t at = 0;
  SimBytes seq = derTake(der, at, 0x30);
  at = 0;
  SimBytes out = coordinate(derTake(seq, at, 0x02));
  SimBytes s = coordinate(derTake(seq, at, 0x02));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

bool SkfSm2VerifyDigest(const SimBytes& publicKey, const SimBytes& digest, const SimBytes& signature) {
  Pkey key = keyOf(publicKey, nullptr);
  PkeyCtx c(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  const SimBytes der = derSignature(signature);
  return c && !der.empty() && EVP_PKEY_verify_init(c.get()) == 1 &&
         EVP_PKEY_verify(c.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

bool SkfSm2VerifyMessage(const SimBytes& publicKey, const SimBytes& id, const SimBytes& message,
                         const SimBytes& signature) {
  Pkey key = keyOf(publicKey, nullptr);
  PkeyCtx c(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  MdCtx md(EVP_MD_CTX_new());  // keeps, never frees, c
  const SimBytes der = derSignature(signature);
  // The id is set on c, and c is then attached to md so that EVP_DigestVerifyInit hashes Z with
  // that id, followed by the message, using SM3.
  if (!md || !c || der.empty() || EVP_PKEY_CTX_set1_id(c.get(), id.data(), id.size()) != 1) return false;
  EVP_MD_CTX_set_pkey_ctx(md.get(), c.get());
  return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(md.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}
