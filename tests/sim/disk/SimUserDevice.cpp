#include "SimUserDevice.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, SimUserDevice*>& registry() {
  static std::map<std::string, SimUserDevice*> r;
  return r;
}

uint32_t enumNone(void*, char* list, uint32_t* length, uint32_t* count) {
  if (length == nullptr || count == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  *count = 0;
  if (list != nullptr && *length >= 1) list[0] = '\0';
  *length = 1;
  return DEVIO_OK;
}

uint32_t connectDevice(const char* path, const _deviceContext*, void** handle) {
  if (path == nullptr || handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> guard(registryMutex());
  auto it = registry().find(path);
  if (it == registry().end()) return DEVIO_ERR_CONNECT_FAIL;
  *handle = it->second;
  return DEVIO_OK;
}

uint32_t disconnectDevice(void*, const _deviceContext*) { return DEVIO_OK; }

uint32_t sendDevice(void* handle, const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                    uint8_t* reply, uint32_t* replyLength) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  return static_cast<SimUserDevice*>(handle)->send(context, command, commandLength, reply, replyLength);
}

}  // namespace

SimUserDevice::SimUserDevice(const std::string& prefix, uint32_t code, Send send)
    : m_code(code), m_path(prefix + ":" + std::to_string(code)), m_send(std::move(send)) {
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    registry()[m_path] = this;
  }
  const _DEV_FUNCLIST list = {enumNone, connectDevice, disconnectDevice, sendDevice, nullptr};
  m_registerStatus = DeviceIo_AddUserDeviceType(static_cast<_DEV_DEVTYPE>(m_code), &list);
}

SimUserDevice::~SimUserDevice() {
  if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
  DeviceIo_DeleteUserDeviceType(static_cast<_DEV_DEVTYPE>(m_code));
  std::lock_guard<std::mutex> guard(registryMutex());
  registry().erase(m_path);
}

uint32_t SimUserDevice::connect() {
  _DEV_ENUM_ELEMENT record{};
  record.devType = static_cast<_DEV_DEVTYPE>(m_code);
  std::strncpy(record.path, m_path.c_str(), sizeof record.path - 1);
  return DeviceIo_Connect_Ex(&record, nullptr, &m_handle);
}
