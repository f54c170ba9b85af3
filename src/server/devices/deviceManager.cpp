#include "deviceManager.h"

#include <system_error>
#include <vector>

#include "COSCommon.h"
#include "CommUtil_Log.h"
#include "deviceConfig.h"
#include "fingerDevice.h"
#include "fingerStorage.h"

namespace {
constexpr const char* LOG_TAG = "kobio";
constexpr uint32_t LOG_LEVEL = 4;
#define DM_LOG(...) COMMUTIL_LOG(LOG_TAG, LOG_LEVEL, __VA_ARGS__)
}  // namespace

deviceManager::deviceManager() : deviceManager(deviceConfig::getInstance()) {}

deviceManager::deviceManager(deviceConfig* config) : deviceManager(config, fingerStorage::DEFAULT_ROOT) {}

deviceManager::deviceManager(deviceConfig* config, const char* storageRoot)
    : m_config(config), m_storage_root(storageRoot != nullptr ? storageRoot : fingerStorage::DEFAULT_ROOT) {
  // What a reset cut short left goes now; what cannot be removed, and
  // anything else under the trash's names, the removal names at warning
  // level, at every start.
  if (!fingerStorage(m_storage_root).hasSetAside()) return;
  // A note of templates that a reset cut short left in the store it set
  // aside comes back into view before any call reconciles the templates
  // (the removal below, which keeps it too, may come later than a call).
  const uint32_t kept = fingerStorage(m_storage_root).keepSetAsideNotes();
  if (kept != COS_OK) DM_LOG("keepSetAsideNotes return %s", COSCommon_GetCOSReturnString(kept));
  try {
    m_sweeper = std::thread([this] {
      const uint32_t rc = fingerStorage(m_storage_root).removeSetAside([this] { return m_stopping.load(); });
      DM_LOG("removal of what a reset cut short left: %s", COSCommon_GetCOSReturnString(rc));
    });
  } catch (const std::system_error&) {
    DM_LOG("no thread for the removal of what a reset cut short left: the next reset removes it");
  }
}

deviceManager::~deviceManager() {
  // First the stop request: a reset's removal that the device's shutdown
  // waits for may wait for this one.
  m_stopping = true;
  disconnect();
  if (m_sweeper.joinable()) m_sweeper.join();
}

uint32_t deviceManager::disconnect() {
  std::lock_guard<std::mutex> lock(m_mutex);
  disconnectLocked();
  return COS_OK;
}

void deviceManager::disconnectLocked() {
  std::shared_ptr<fingerDevice> device = std::move(m_device);
  m_device.reset();
  m_connected = 0;
  m_checked = 0;
  // A thread may still hold the device: end what runs on it so that it is not
  // left waiting for an operation nobody can stop any more.
  if (device) device->shutdown();
}

uint32_t deviceManager::connect() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return connectLocked();
}

uint32_t deviceManager::connectLocked() {
  DM_LOG("enter function %s", __func__);
  const uint64_t number = ++m_checks;
  uint32_t ret = COS_OK;

  if (m_connected && m_device != nullptr) {
    // Taken before the check: a link failure that an operation meets while
    // the check runs is not vouched for by it.
    const uint64_t faults = m_device->linkFaults();
    ret = m_device->connect(0);
    if (ret == COS_OK) {
      m_checked = number;
      m_checked_faults = faults;
      DM_LOG("leave function %s, return code 0x%x", __func__, ret);
      return ret;
    }
    disconnectLocked();
  }

  std::vector<_COSAPI_ENUM_ELEMENT> candidates(FINGER_DEVICE_ENUM_CAPACITY);
  uint64_t count = candidates.size();
  ret = fingerDevice::enumDevice(m_config, candidates.data(), &count);
  DM_LOG("enumDevice return %s", COSCommon_GetCOSReturnString(ret));
  if (ret == COS_OK && count == 0) ret = COS_ERR_ENUM_FAIL;
  if (ret != COS_OK) {
    disconnectLocked();
    DM_LOG("leave function %s, return code 0x%x", __func__, ret);
    return ret;
  }

  // The first candidate, in enumeration order, that connects. A candidate
  // whose device type offers no fingerprint operations the service can use
  // (none, or an image-only sensor's; one device may be listed under several
  // types) is passed over for the next one; any other failure ends the
  // attempt with its code.
  for (uint64_t i = 0; i < count; ++i) {
    m_device = std::make_shared<fingerDevice>(&candidates[i], m_config, m_storage_root.c_str());
    const uint64_t faults = m_device->linkFaults();
    ret = m_device->connect(1);
    DM_LOG("connect return %s", COSCommon_GetCOSReturnString(ret));
    if (ret == COS_OK) {
      m_connected = 1;
      m_checked = number;
      m_checked_faults = faults;
      break;
    }
    disconnectLocked();
    if (ret != COS_ERR_NOT_SUPPORTED) break;
    DM_LOG("candidate %zd (type %d) has no fingerprint operations the service can use, trying the next",
           static_cast<size_t>(i),
           static_cast<int>(candidates[i].cosType));
  }
  DM_LOG("leave function %s, return code 0x%x", __func__, ret);
  return ret;
}

uint32_t deviceManager::getDevice(fingerDevice** out) {
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  *out = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  uint32_t ret = connectLocked();
  if (ret == COS_OK) *out = m_device.get();
  return ret;
}

uint32_t deviceManager::getDevice(std::shared_ptr<fingerDevice>* out) {
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  out->reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  uint32_t ret = connectLocked();
  if (ret == COS_OK) *out = m_device;
  return ret;
}

uint32_t deviceManager::getDevice(std::shared_ptr<fingerDevice>* out, uint64_t ticket) {
  if (out == nullptr) return COS_ERR_ARGUMENTBAD;
  out->reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (checkServes(ticket)) {
    DM_LOG("device checked after the call came (check %zd): no new check", static_cast<size_t>(m_checked));
    *out = m_device;
    return COS_OK;
  }
  uint32_t ret = connectLocked();
  if (ret == COS_OK) *out = m_device;
  return ret;
}

bool deviceManager::checkServes(uint64_t ticket) const {
  if (!m_connected || m_device == nullptr || m_checked < ticket) return false;
  // Asked of the object, not of the device: no exchange.
  if (!m_device->isConnected() || m_device->linkFaults() != m_checked_faults) {
    DM_LOG("device lost since check %zd: checking it again", static_cast<size_t>(m_checked));
    return false;
  }
  return true;
}
