/*
 * Manages a fingerprint disk running test firmware. It reports no device information, sets up the
 * transport's lock on initdevice, and clears the COS by rebooting through a loader link of its
 * own. The loader is allocated without throwing, so a failed allocation only shows later, as
 * BASEAPI_INVALID from reboot.
 */
#include "DevAPI_FPDiskTestCOS.h"

#include <new>

#include "BaseAPIEx_PloverKO.h"
#include "BaseAPIEx_SimpleDisk.h"
#include "CmdSet_Yaxt.h"
#include "COSCommon.h"

namespace {
constexpr uint8_t kCmdReboot = 0xC1;
constexpr uint8_t kRebootParams[4] = {0x00, 0x00, 0x01, 0x00};
}  // namespace

// The transport is borrowed and never freed here; the loader is owned and may be null.
DevAPI_FPDiskTestCOS::DevAPI_FPDiskTestCOS(BaseAPIEx_PloverKO* transport)
    : m_transport(transport), m_loader(new (std::nothrow) BaseAPIEx_SimpleDisk()) {}

DevAPI_FPDiskTestCOS::~DevAPI_FPDiskTestCOS() = default;

uint32_t DevAPI_FPDiskTestCOS::getSupportedDevInfo(uint32_t* maskOut) {
  if (maskOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

uint32_t DevAPI_FPDiskTestCOS::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_FPDiskTestCOS::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  return m_transport->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_FPDiskTestCOS::clearCOS(void* handle, const void* context) { return reboot(handle, context); }

uint32_t DevAPI_FPDiskTestCOS::reboot(void* handle, const void* context) {
  if (!m_loader) return COS_ERR_BASEAPI_INVALID;
  CmdSet_Yaxt request;
  // The request carries the four fixed parameter bytes and no data, and a compose failure is
  // returned before anything is sent.
  uint32_t rc = request.compose(kCmdReboot, kRebootParams, sizeof kRebootParams, nullptr, 0);
  if (rc != COS_OK) return rc;
  CmdControlParam control;
  control.m_keepPolling = 1;
  ProtocalParam_SimpleDisk params(0);
  return m_loader->sendOutput(handle, static_cast<const _cosDeviceContext*>(context), nullptr, &control, &params,
                              &request);
}
