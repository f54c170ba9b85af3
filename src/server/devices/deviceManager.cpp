#include "deviceManager.h"

#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "deviceConfig.h"
#include "fingerDevice.h"

namespace {
constexpr const char* LOG_TAG = "kobio";
constexpr uint32_t LOG_LEVEL = 4;
#define DM_LOG(...) COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, __VA_ARGS__)
}  // namespace

deviceManager::deviceManager() : deviceManager(deviceConfig::getInstance()) {}

deviceManager::deviceManager(deviceConfig* config) : m_config(config) {}

deviceManager::~deviceManager() { disconnect(); }

uint32_t deviceManager::disconnect() {
  delete m_device;
  m_device = nullptr;
  m_connected = 0;
  return COS_OK;
}

uint32_t deviceManager::connect() {
  DM_LOG("enter function %s", __func__);
  uint32_t ret = COS_OK;

  if (m_connected && m_device != nullptr) {
    ret = m_device->connect(0);
    if (ret == COS_OK) {
      DM_LOG("leave function %s, return code 0x%x", __func__, ret);
      return ret;
    }
    disconnect();
  }

  std::vector<_COSAPI_ENUM_ELEMENT> candidates(FINGER_DEVICE_ENUM_CAPACITY);
  uint64_t count = candidates.size();
  ret = fingerDevice::enumDevice(m_config, candidates.data(), &count);
  DM_LOG("enumDevice return %s", COSCommon_GetCOSReturnString(ret));
  if (ret == COS_OK && count == 0) ret = COS_ERR_ENUM_FAIL;
  if (ret != COS_OK) {
    disconnect();
    DM_LOG("leave function %s, return code 0x%x", __func__, ret);
    return ret;
  }

  m_device = new fingerDevice(&candidates[0], m_config);
  ret = m_device->connect(1);
  DM_LOG("connect return %s", COSCommon_GetCOSReturnString(ret));
  if (ret == COS_OK)
    m_connected = 1;
  else
    disconnect();
  DM_LOG("leave function %s, return code 0x%x", __func__, ret);
  return ret;
}

uint32_t deviceManager::getDevice(fingerDevice** out) {
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  *out = nullptr;
  uint32_t ret = connect();
  if (ret == COS_OK) *out = m_device;
  return ret;
}
