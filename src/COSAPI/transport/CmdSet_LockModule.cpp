/*
 * Keeps a lock-module package (type, fixed-size address, code and a private copy of its data) and
 * wipes that copy when it is replaced or destroyed.
 */
#include "CmdSet_LockModule.h"

#include <cstring>

#include <openssl/crypto.h>

#include "COSCommon.h"

CmdSet_LockModule::~CmdSet_LockModule() {
  if (!m_data.empty()) OPENSSL_cleanse(m_data.data(), m_data.size());
}

uint32_t CmdSet_LockModule::compose_package(_PackageType type, const uint8_t* address, uint8_t code,
                                            const uint8_t* data, uint64_t length) {
  if (address == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  m_packageType = type;
  std::memcpy(m_address, address, sizeof(m_address));
  m_code = code;
  if (!m_data.empty()) OPENSSL_cleanse(m_data.data(), m_data.size());
  m_data.clear();
  // Null data or a zero length leaves the data empty rather than giving an error.
  if (data != nullptr && length != 0) {
    m_data.assign(data, data + length);
  }
  return COS_OK;
}
