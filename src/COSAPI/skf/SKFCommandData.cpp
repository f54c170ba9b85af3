/*
 * Every writer goes through claim, which hands out the next slice of the one buffer and advances
 * m_size. A failed claim latches m_noMemory or m_overflow, and every later write then does
 * nothing. So a chain of writes needs only one status() check at the end.
 */
#include "SKFCommandData.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "COSCommon.h"

SKFCommandData::SKFCommandData(uint64_t capacity, bool wipe) : m_wipe(wipe) {
  // With capacity 0 there is no buffer. Any nonzero write then sets overflow, while writing
  // nothing keeps status at COS_OK.
  if (capacity == 0) return;
  m_data = new (std::nothrow) uint8_t[capacity];
  if (m_data) {
    m_capacity = capacity;
  } else {
    // The flag is latched: claim refuses every later request.
    m_noMemory = true;
  }
}

SKFCommandData::~SKFCommandData() {
  // The whole capacity is wiped, not only the m_size bytes written.
  if (m_data && m_wipe) OPENSSL_cleanse(m_data, m_capacity);
  delete[] m_data;
}

uint8_t* SKFCommandData::claim(uint64_t length) {
  if (m_noMemory || m_overflow) return nullptr;
  // The test is against the room left, so m_size + length is never formed. Example: capacity 10,
  // size 8, length 3 gives 3 > 2, which is overflow.
  if (length > m_capacity - m_size) {
    m_overflow = true;
    return nullptr;
  }
  uint8_t* at = m_data + m_size;
  m_size += length;
  return at;
}

SKFCommandData& SKFCommandData::u8(uint8_t value) {
  // On a failed claim the value is dropped silently; status() reports it later.
  if (uint8_t* p = claim(1)) p[0] = value;
  return *this;
}

SKFCommandData& SKFCommandData::be16(uint64_t value) {
  if (uint8_t* p = claim(2)) {
    // Only the low 16 bits are kept: be16(0x12345) writes 0x23 0x45.
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
  }
  return *this;
}

SKFCommandData& SKFCommandData::le16(uint64_t value) {
  if (uint8_t* p = claim(2)) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
  }
  return *this;
}

SKFCommandData& SKFCommandData::be32(uint64_t value) {
  if (uint8_t* p = claim(4)) {
    // At i = 0 the shift is 24, so the top byte of the low 32 bits goes first.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }
  return *this;
}

SKFCommandData& SKFCommandData::bytes(const uint8_t* bytes, uint64_t length) {
  // A zero-length write returns before claim and touches neither size nor flags.
  if (length == 0) return *this;
  if (uint8_t* p = claim(length)) {
    if (bytes) {
      std::memcpy(p, bytes, length);
    } else {
      std::memset(p, 0, length);
    }
  }
  return *this;
}

SKFCommandData& SKFCommandData::zeros(uint64_t length) { return bytes(nullptr, length); }

uint8_t* SKFCommandData::reserve(uint64_t length) {
  uint8_t* p = claim(length);
  // Reserved bytes are zeroed, so any the caller leaves unfilled go out as 0.
  if (p && length) std::memset(p, 0, length);
  return p;
}

uint32_t SKFCommandData::status() const {
  // A memory fault is reported ahead of an overflow.
  if (m_noMemory) return COS_ERR_HOST_MEMORY;
  if (m_overflow) return COS_ERR_ARGUMENTBAD;
  return COS_OK;
}
