/*
 * Minimal device management for a block store over BaseAPIEx_CCoreCryptStore. It advertises no
 * device-information bits and accepts only an empty request. Its initdevice only sets up the
 * transport's communication mutex from the device name.
 */
#include "DevAPI_CCoreBlockDisk.h"

#include "BaseAPIEx_CCoreCryptStore.h"
#include "COSCommon.h"

uint32_t DevAPI_CCoreBlockDisk::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

uint32_t DevAPI_CCoreBlockDisk::getDeviceInfo(void*, const void*, uint32_t mask, _COSAPI_DevInfo* info) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!info) return COS_ERR_ARGUMENTBAD;
  // Mask 0 succeeds without writing anything into the record.
  return mask ? COS_ERR_NOT_SUPPORTED : COS_OK;
}

uint32_t DevAPI_CCoreBlockDisk::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  return m_transport->initCommunicateMutex(devName, nameLength);
}
