/*
 * DevAPI_FPDiskTestCOS: device management of a fingerprint disk that runs
 * its test firmware. It answers no device information (mask 0, every query
 * NOT_SUPPORTED); initdevice only takes the transport's lock
 * (initCommunicateMutex); clearCOS reboots the disk through the loader link
 * (a BaseAPIEx_SimpleDisk of its own on the same device): loader command C1
 * with 00 00 01 00, plain, no answer read.
 */
#ifndef COSAPI_DEVICES_DEVAPI_FPDISKTESTCOS_H
#define COSAPI_DEVICES_DEVAPI_FPDISKTESTCOS_H

#include <memory>

#include "DevAPI.h"

class BaseAPIEx_PloverKO;
class BaseAPIEx_SimpleDisk;

class DevAPI_FPDiskTestCOS : public DevAPI {
 public:
  explicit DevAPI_FPDiskTestCOS(BaseAPIEx_PloverKO* transport);
  ~DevAPI_FPDiskTestCOS() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t clearCOS(void* handle, const void* context) override;

  uint32_t reboot(void* handle, const void* context);

 private:
  BaseAPIEx_PloverKO* m_transport;
  std::unique_ptr<BaseAPIEx_SimpleDisk> m_loader;
};

#endif
