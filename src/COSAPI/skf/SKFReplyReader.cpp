/*
 * Reads a reply through a cursor m_at that only moves forward. Every read goes through bytes or
 * skip, and each tests the request against remaining() before copying or moving, so a failed read
 * leaves the cursor in place. Fixed-width reads build big-endian numbers from a local copy, and
 * the output is written only on success. The reader does not free the bytes; it only wipes them
 * when asked.
 */
#include "SKFReplyReader.h"

#include <openssl/crypto.h>

#include <cstring>

#include "COSCommon.h"

SKFReplyReader::SKFReplyReader(uint8_t* data, uint64_t length, bool wipe)
    : m_data(data), m_length(data ? length : 0), m_wipe(wipe) {}

SKFReplyReader::~SKFReplyReader() {
  // The whole reply is wiped, including any bytes never read.
  if (m_wipe && m_data && m_length) OPENSSL_cleanse(m_data, m_length);
}

uint32_t SKFReplyReader::bytes(uint8_t* out, uint64_t length) {
  // remaining() is m_length - m_at, which m_at never exceeds, so this comparison cannot wrap.
  if (length > remaining()) return COS_ERR_RECEIVE_DATA_INVALID;
  if (length) std::memcpy(out, m_data + m_at, length);
  m_at += length;
  return COS_OK;
}

uint32_t SKFReplyReader::skip(uint64_t length) {
  if (length > remaining()) return COS_ERR_RECEIVE_DATA_INVALID;
  m_at += length;
  return COS_OK;
}

uint32_t SKFReplyReader::u8(uint8_t* value) { return bytes(value, 1); }

uint32_t SKFReplyReader::be16(uint16_t* value) {
  uint8_t b[2];
  uint32_t rc = bytes(b, 2);
  // Example: bytes 0x01 0x02 give 258; on failure *value keeps its old content.
  if (rc == COS_OK) *value = static_cast<uint16_t>(b[0] << 8 | b[1]);
  return rc;
}

uint32_t SKFReplyReader::be32(uint32_t* value) {
  uint8_t b[4];
  uint32_t rc = bytes(b, 4);
  if (rc == COS_OK) {
    *value = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
             static_cast<uint32_t>(b[2]) << 8 | b[3];
  }
  return rc;
}

uint32_t SKFReplyReader::expectExactly(uint64_t length) const {
  // Both expect checks test the whole reply length, not what is left, so earlier reads do not
  // change their answer.
  return m_length == length ? COS_OK : COS_ERR_RECEIVE_DATA_INVALID;
}

uint32_t SKFReplyReader::expectAtLeast(uint64_t length) const {
  return m_length >= length ? COS_OK : COS_ERR_RECEIVE_DATA_INVALID;
}
