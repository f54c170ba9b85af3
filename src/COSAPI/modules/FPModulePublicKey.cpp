/*
 * Holds the fingerprint modules' SM2 public key as process-wide state: a flag and a 64-byte
 * buffer, both guarded by one mutex. set checks the length and that the bytes form a point of the
 * SM2 curve before it takes the lock, so a rejected key never disturbs the stored one; only then
 * does it copy under the lock. get copies out under the same lock, and the C entry point forwards
 * to set unchanged.
 */
#include "FPModulePublicKey.h"

#include <cstring>
#include <mutex>

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "COSCommon.h"

namespace {
std::mutex g_mutex;
bool g_set = false;
uint8_t g_key[FPModulePublicKey::kLength];

/* True when X || Y is a point of the SM2 curve. */
bool onCurve(const uint8_t* key) {
  // Prefixing 0x04 turns X || Y into the 65-byte uncompressed point encoding that
  // EC_POINT_oct2point parses. If the group or the point cannot be allocated, the result is false.
  uint8_t encoded[1 + FPModulePublicKey::kLength];
  encoded[0] = 0x04;
  std::memcpy(encoded + 1, key, FPModulePublicKey::kLength);
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  EC_POINT* point = group ? EC_POINT_new(group) : nullptr;
  bool ok = point && EC_POINT_oct2point(group, point, encoded, sizeof encoded, nullptr) == 1 &&
            EC_POINT_is_on_curve(group, point, nullptr) == 1;
  // Both free calls accept null, so this one cleanup covers every earlier failure.
  EC_POINT_free(point);
  EC_GROUP_free(group);
  return ok;
}
}  // namespace

uint32_t FPModulePublicKey::set(const uint8_t* key, uint64_t length) {
  // A null key removes the key whatever the length, and length 0 removes it whatever the pointer.
  // Only the flag is cleared, and get then reports no key.
  if (key == nullptr || length == 0) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_set = false;
    return COS_OK;
  }
  if (length != kLength) return COS_ERR_ARGUMENTBAD;
  if (!onCurve(key)) return COS_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> g(g_mutex);
  std::memcpy(g_key, key, kLength);
  g_set = true;
  return COS_OK;
}

bool FPModulePublicKey::get(uint8_t* out) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!g_set || out == nullptr) return false;
  std::memcpy(out, g_key, kLength);
  return true;
}

extern "C" uint32_t COSAPI_SetFPModulePublicKey(const uint8_t* key, uint64_t length) {
  return FPModulePublicKey::set(key, length);
}
