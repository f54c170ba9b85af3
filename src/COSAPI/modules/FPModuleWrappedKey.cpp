/*
 * Builds the SM2-wrapped form of a session key under the configured module public key and owns the
 * resulting bytes, which clear wipes with OPENSSL_cleanse before freeing. wrap empties the object
 * first, so any failure leaves it empty. It asks the encryption routine for the needed size with a
 * null output, allocates that many bytes, then encrypts into them.
 */
#include "FPModuleWrappedKey.h"

#include <openssl/crypto.h>

#include <new>

#include "COSCommon.h"
#include "CommUtil.h"
#include "CommUtil_Log.h"
#include "FPModulePublicKey.h"

FPModuleWrappedKey::~FPModuleWrappedKey() { clear(); }

void FPModuleWrappedKey::clear() {
  if (m_data != nullptr) OPENSSL_cleanse(m_data, m_length);
  delete[] m_data;
  m_data = nullptr;
  m_length = 0;
}

uint32_t FPModuleWrappedKey::wrap(const uint8_t* key, uint64_t length) {
  clear();
  uint8_t publicKey[FPModulePublicKey::kLength];
  if (!FPModulePublicKey::get(publicKey)) {
    COMMUTIL_LOG(nullptr, 1, "no module public key is configured: the session key cannot be wrapped");
    return COS_ERR_CRYPTO_FAIL;
  }
  uint64_t needed = 0;
  uint32_t util = CommUtil_sm2_encrypt(publicKey, sizeof publicKey, key, length, nullptr, &needed);
  if (util != 0) return COSCommon_CommUtilRetConvert(util);
  m_data = new (std::nothrow) uint8_t[needed];
  if (m_data == nullptr) return COS_ERR_HOST_MEMORY;
  m_length = needed;
  util = CommUtil_sm2_encrypt(publicKey, sizeof publicKey, key, length, m_data, &m_length);
  // The second call may have changed m_length, so the allocated size is restored to let clear wipe
  // the whole buffer.
  if (util != 0) {
    m_length = needed;
    clear();
    return COSCommon_CommUtilRetConvert(util);
  }
  return COS_OK;
}
