/*
 * Wraps OpenSSL 3's EVP interface for the simulated token: SM4 encryption and decryption in ECB,
 * CBC, CFB and OFB, digests fetched by name, and random bytes. Each call fetches its algorithm
 * afresh and holds every OpenSSL object in a unique_ptr, so each early return frees them. Failure
 * comes back as nullopt or an empty result rather than an exception.
 */
#include "SimSkfCrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {
const char* cipherName(SimSm4Mode mode) {
  switch (mode) {
    case SimSm4Mode::Ecb: return "SM4-ECB";
    case SimSm4Mode::Cbc: return "SM4-CBC";
    case SimSm4Mode::Cfb: return "SM4-CFB";
    case SimSm4Mode::Ofb: return "SM4-OFB";
  }
  // Only reached for a value outside the four enumerators; it keeps the function from ending
  // without a return.
  return "SM4-ECB";
}
}  // namespace

std::optional<SimBytes> SimSm4(SimSm4Mode mode, bool encrypt, const SimBytes& key, const SimBytes& iv,
                               const SimBytes& in, bool pkcs7) {
  if (key.size() != 16 || (mode != SimSm4Mode::Ecb && iv.size() != 16)) return std::nullopt;
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, cipherName(mode), nullptr),
                                                                  EVP_CIPHER_free);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!cipher || !ctx) return std::nullopt;
  // The 32 spare bytes cover the extra block PKCS #7 adds on encryption; decryption never yields
  // more than the input.
  SimBytes out(in.size() + 32);
  int n = 0, tail = 0;
  const bool ok =
      EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), mode == SimSm4Mode::Ecb ? nullptr : iv.data(),
                         encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) == 1;
  // Final fails on decryption with bad padding, or without padding when ECB or CBC input is not
  // whole 16-byte blocks.
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

SimBytes SimDigest(const char* name, const SimBytes& in) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> type(EVP_MD_fetch(nullptr, name, nullptr), EVP_MD_free);
  // An unknown digest name gives an empty result.
  if (!type || EVP_Digest(in.data(), in.size(), md, &n, type.get(), nullptr) != 1) return {};
  return SimBytes(md, md + n);
}

SimBytes SimRandom(size_t n) {
  SimBytes out(n);
  // If the generator fails every byte becomes 5A, so callers still get exactly n bytes.
  if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1) out.assign(n, 0x5A);
  return out;
}
