/*
 * FPModuleWrappedKey: a session key SM2-encrypted to the fingerprint modules'
 * public key (FPModulePublicKey), in the C1 || C3 || C2 form the modules' B5
 * command carries (96 bytes more than the key).
 *
 * The bytes are wiped and freed with the object.
 */
#ifndef COSAPI_MODULES_FPMODULEWRAPPEDKEY_H
#define COSAPI_MODULES_FPMODULEWRAPPEDKEY_H

#include <cstdint>

class FPModuleWrappedKey {
 public:
  FPModuleWrappedKey() = default;
  ~FPModuleWrappedKey();
  FPModuleWrappedKey(const FPModuleWrappedKey&) = delete;
  FPModuleWrappedKey& operator=(const FPModuleWrappedKey&) = delete;

  /* Wraps `key`. CRYPTO_FAIL (and a log line) while no module public key is
   * set, HOST_MEMORY, or the converted code of the SM2 encryption. */
  uint32_t wrap(const uint8_t* key, uint64_t length);

  const uint8_t* data() const { return m_data; }
  uint64_t length() const { return m_length; }

 private:
  void clear();

  uint8_t* m_data = nullptr;
  uint64_t m_length = 0;
};

#endif
