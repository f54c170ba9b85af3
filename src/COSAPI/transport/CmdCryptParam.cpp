/*
 * Keeps the key and IV in fixed buffers of kMaxKeyLength bytes made by the constructor. Both
 * setters copy through one bounded helper that also wipes the unused tail. Every owned buffer is
 * wiped before it is freed.
 */
#include "CmdCryptParam.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "COSCommon.h"

namespace {

void wipeAndFree(uint8_t* p, uint64_t size) {
  if (p != nullptr) {
    OPENSSL_cleanse(p, size);
    std::free(p);
  }
}

// Arguments are checked before the buffer, so a refused value leaves both the buffer and the
// stored length untouched. For example, storing 16 bytes copies them and then wipes bytes 16 to
// 127.
uint32_t storeBounded(uint8_t* buffer, uint64_t* storedLen, const uint8_t* bytes, uint64_t length) {
  if (length > CmdCryptParam::kMaxKeyLength || (length != 0 && bytes == nullptr)) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (buffer == nullptr) {
    return COS_ERR_HOST_MEMORY;
  }
  if (length != 0) {
    std::memmove(buffer, bytes, length);
  }
  OPENSSL_cleanse(buffer + length, CmdCryptParam::kMaxKeyLength - length);
  *storedLen = length;
  return COS_OK;
}

}  // namespace

// calloc may return null; the setters then answer HOST_MEMORY instead of writing.
CmdCryptParam::CmdCryptParam()
    : m_key(static_cast<uint8_t*>(std::calloc(kMaxKeyLength, 1))),
      m_iv(static_cast<uint8_t*>(std::calloc(kMaxKeyLength, 1))) {}

CmdCryptParam::~CmdCryptParam() {
  wipeAndFree(m_key, kMaxKeyLength);
  wipeAndFree(m_iv, kMaxKeyLength);
  wipeAndFree(m_extra1, m_extra1Len);
  wipeAndFree(m_extra2, m_extra2Len);
}

uint32_t CmdCryptParam::setKey(const uint8_t* key, uint64_t length) {
  return storeBounded(m_key, &m_keyLen, key, length);
}

uint32_t CmdCryptParam::setIV(const uint8_t* iv, uint64_t length) {
  return storeBounded(m_iv, &m_ivLen, iv, length);
}
