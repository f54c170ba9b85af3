/*
 * FPModulePublicKey: the fingerprint modules' SM2 public key, a process-wide
 * library setting.
 *
 * The device-management objects wrap session keys for the module under this
 * key and check the module's signatures with it. It is no secret, but it is
 * not built in either: the integrator sets it (COSAPI_SetFPModulePublicKey)
 * before connecting a module. While none is set, every operation that needs it
 * answers CRYPTO_FAIL and logs why.
 *
 * Form: 64 bytes X || Y on the SM2 curve. Any thread may set or read it.
 */
#ifndef COSAPI_MODULES_FPMODULEPUBLICKEY_H
#define COSAPI_MODULES_FPMODULEPUBLICKEY_H

#include <cstdint>

#ifdef __cplusplus
class FPModulePublicKey {
 public:
  static constexpr uint64_t kLength = 64;

  /* Replaces the key. A null key or length 0 removes it; any other length
   * than 64, or bytes that are no point of the SM2 curve, give ARGUMENTBAD and
   * keep the previous key. */
  static uint32_t set(const uint8_t* key, uint64_t length);
  /* Copies the key into `out` (64 bytes); false, and `out` untouched, while
   * none is set. */
  static bool get(uint8_t* out);
};

extern "C" {
#endif

/* Entry form of FPModulePublicKey::set. */
uint32_t COSAPI_SetFPModulePublicKey(const uint8_t* key, uint64_t length);

#ifdef __cplusplus
}
#endif

#endif
