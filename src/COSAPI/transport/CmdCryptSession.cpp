/*
 * Stores the key and IV in the own record. inForce is pointed at that record only after a
 * non-empty key has been accepted.
 */
#include "CmdCryptSession.h"

#include "COSCommon.h"

uint32_t CmdCryptSession::setIV(const uint8_t* iv, uint64_t length, uint32_t algorithm, uint32_t mode) {
  uint32_t rc = m_record.setIV(iv, length);
  if (rc != COS_OK) {
    return rc;
  }
  m_record.m_algorithm = algorithm;
  m_record.m_mode = mode;
  return COS_OK;
}

uint32_t CmdCryptSession::setKey(const uint8_t* key, uint64_t length, uint32_t algorithm, uint32_t mode) {
  // An empty key only drops what is in force; the stored key, IV, algorithm and mode stay as they
  // were.
  if (length == 0) {
    m_inForce = nullptr;
    return COS_OK;
  }
  uint32_t rc = m_record.setKey(key, length);
  if (rc != COS_OK) {
    return rc;
  }
  m_record.m_algorithm = algorithm;
  m_record.m_mode = mode;
  m_inForce = &m_record;
  return COS_OK;
}
