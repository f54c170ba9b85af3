#include "SimSm4Cbc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

// The simulated devices do their crypto on emulation threads (umockdev's ioctl
// worker, pty readers) that may still be winding down when a test program
// exits. OpenSSL's exit handler frees every thread's state and can race with
// such a thread freeing its own; the simulators keep OpenSSL from installing
// it. This runs before main, ahead of any other OpenSSL call.
[[maybe_unused]] const int kNoExitCleanup = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

std::optional<SimBytes> run(bool enc, const SimBytes& key, const SimBytes& iv, const SimBytes& in) {
  if (key.size() != 16 || iv.size() != 16) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  SimBytes out(in.size() + 16);
  int n = 0, tail = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data(), enc ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n + tail));
  return out;
}
}  // namespace

std::optional<SimBytes> SimSm4Cbc::encrypt(const SimBytes& key, const SimBytes& iv, const SimBytes& plain) {
  return run(true, key, iv, plain);
}

std::optional<SimBytes> SimSm4Cbc::decrypt(const SimBytes& key, const SimBytes& iv, const SimBytes& cipher) {
  if (cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
  return run(false, key, iv, cipher);
}
