/*
 * Holds a set's name and its optional reply buffer, which is always kReplyBufferSize bytes, so the
 * destructor wipes that full size before freeing it.
 */
#include "CmdSet.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "COSCommon.h"

CmdSet::CmdSet(const char* name) : m_name(name ? name : "") {}

CmdSet::~CmdSet() {
  if (m_inData != nullptr) {
    OPENSSL_cleanse(m_inData, kReplyBufferSize);
    std::free(m_inData);
  }
}

bool CmdSet::isNamed(const char* name) const {
  return name != nullptr && m_name == name;
}

uint32_t CmdSet::resetInData() {
  if (m_inData == nullptr) {
    m_inData = static_cast<uint8_t*>(std::malloc(kReplyBufferSize));
    if (m_inData == nullptr) {
      return COS_ERR_HOST_MEMORY;
    }
  }
  m_length = kReplyBufferSize;
  return COS_OK;
}

uint32_t CmdSet::storeReplyData(const uint8_t* data, uint64_t len) {
  if (m_inData == nullptr) {
    m_length = len;
    return COS_OK;
  }
  // The capacity is whatever m_length says, capped at the buffer size. After a 10-byte reply,
  // reusing the set without resetInData accepts at most 10 bytes.
  uint64_t capacity = m_length < kReplyBufferSize ? m_length : kReplyBufferSize;
  if (len > capacity) {
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  if (len != 0) {
    if (data == nullptr) {
      return COS_ERR_ARGUMENTBAD;
    }
    std::memcpy(m_inData, data, len);
  }
  m_length = len;
  return COS_OK;
}
