/*
 * DevAPI_CCoreBlockDisk: device management of the TF-card block store.
 *
 *   getSupportedDevInfo  mask 0 (null pointer: ARGUMENTBAD)
 *   getDeviceInfo        no transport: BASEAPI_INVALID; null record:
 *                        ARGUMENTBAD; mask 0: 0 (nothing filled), any
 *                        other: NOT_SUPPORTED
 *   initdevice           the transport's lock from the device name
 *
 * The transport is the device's shared one (not owned).
 */
#ifndef COSAPI_DEVICES_DEVAPI_CCOREBLOCKDISK_H
#define COSAPI_DEVICES_DEVAPI_CCOREBLOCKDISK_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_CCoreCryptStore;

class DevAPI_CCoreBlockDisk : public DevAPI {
 public:
  explicit DevAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore* transport) : m_transport(transport) {}

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;

  BaseAPIEx_CCoreCryptStore* transport() const { return m_transport; }

 private:
  BaseAPIEx_CCoreCryptStore* m_transport;
};

#endif
