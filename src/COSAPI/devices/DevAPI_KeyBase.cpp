/*
 * Holds the checks the key device classes share. checkObject tests the transport and the reply
 * parser. checkInfoRequest adds the record and mask tests that each getDeviceInfo runs before it
 * sends anything.
 */
#include "DevAPI_KeyBase.h"

#include <new>

#include "BaseAPIEx.h"
#include "COSCommon.h"

DevAPI_KeyBase::DevAPI_KeyBase(BaseAPIEx* link, uint32_t supportedMask)
    : m_parser(new (std::nothrow) RecvParser_SKF()), m_link(link), m_supported(supportedMask) {}

DevAPI_KeyBase::~DevAPI_KeyBase() = default;

uint32_t DevAPI_KeyBase::getSupportedDevInfo(uint32_t* maskOut) {
  if (maskOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *maskOut = m_supported;
  return COS_OK;
}

uint32_t DevAPI_KeyBase::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (m_link == nullptr) return COS_ERR_BASEAPI_INVALID;
  return m_link->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_KeyBase::checkObject() const {
  if (m_link == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  return COS_OK;
}

uint32_t DevAPI_KeyBase::checkInfoRequest(uint32_t mask, const _COSAPI_DevInfo* info) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (info == nullptr) return COS_ERR_ARGUMENTBAD;
  uint32_t supported = 0;
  // The mask comes through the virtual getSupportedDevInfo, so a subclass that overrides it is
  // checked against its own mask. For example, supported 0x10 with mask 0x11 gives NOT_SUPPORTED.
  rc = getSupportedDevInfo(&supported);
  if (rc != COS_OK) return rc;
  return (mask & ~supported) != 0 ? COS_ERR_NOT_SUPPORTED : COS_OK;
}
