/*
 * Handles the USB multi-card reader without sending anything. It advertises only the version bit,
 * answers a version request with zeros, and sets up the transport's lock. The parser and the
 * feature record are allocated without throwing, held in raw pointers and freed in the destructor.
 */
#include "DevAPI_HIDMultiCard.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "COSCommon.h"
#include "COSFeature.h"
#include "RecvParser_SKF.h"

namespace {

constexpr uint32_t kSupported = COSAPI_DEVINFO_VERSION;

}  // namespace

DevAPI_HIDMultiCard::DevAPI_HIDMultiCard(BaseAPIEx_HIDKey* transport)
    : m_transport(transport),
      m_parser(new (std::nothrow) RecvParser_SKF),
      m_feature(new (std::nothrow) COSFeature_USBMultiCard) {}

DevAPI_HIDMultiCard::~DevAPI_HIDMultiCard() {
  delete m_feature;
  delete m_parser;
}

uint32_t DevAPI_HIDMultiCard::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = kSupported;
  return COS_OK;
}

uint32_t DevAPI_HIDMultiCard::getDeviceInfo(void*, const void*, uint32_t mask, _COSAPI_DevInfo* info) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!info) return COS_ERR_ARGUMENTBAD;
  // Any bit beyond the version bit fails before the record is touched; mask 0 succeeds with
  // nothing written.
  if (mask & ~kSupported) return COS_ERR_NOT_SUPPORTED;
  if (mask & COSAPI_DEVINFO_VERSION) std::memset(info->version, 0, sizeof info->version);
  return COS_OK;
}

uint32_t DevAPI_HIDMultiCard::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  return m_transport->initCommunicateMutex(devName, nameLength);
}
