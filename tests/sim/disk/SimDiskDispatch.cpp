#include "SimDiskDispatch.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, SimDiskDispatch*>& registry() {
  static std::map<std::string, SimDiskDispatch*> r;
  return r;
}

uint32_t enumNone(void*, char* list, uint32_t* length, uint32_t* count) {
  if (length == nullptr || count == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  *count = 0;
  if (list != nullptr && *length >= 1) list[0] = '\0';
  *length = 1;
  return DEVIO_OK;
}

uint32_t connectDisk(const char* path, const _deviceContext*, void** handle) {
  if (path == nullptr || handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  std::lock_guard<std::mutex> guard(registryMutex());
  auto it = registry().find(path);
  if (it == registry().end()) return DEVIO_ERR_CONNECT_FAIL;
  *handle = it->second;
  return DEVIO_OK;
}

uint32_t disconnectDisk(void*, const _deviceContext*) { return DEVIO_OK; }

uint32_t sendDisk(void* handle, const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                  uint8_t* reply, uint32_t* replyLength) {
  if (handle == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  return static_cast<SimDiskDispatch*>(handle)->onSendCmd(context, command, commandLength, reply, replyLength);
}

}  // namespace

SimDiskDispatch::SimDiskDispatch(SimScsiTarget* target, uint32_t code)
    : m_target(target), m_code(code), m_path("simdiskdispatch:" + std::to_string(code)) {
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    registry()[m_path] = this;
  }
  const _DEV_FUNCLIST list = {enumNone, connectDisk, disconnectDisk, sendDisk, nullptr};
  m_registerStatus = DeviceIo_AddUserDeviceType(static_cast<_DEV_DEVTYPE>(m_code), &list);
}

SimDiskDispatch::~SimDiskDispatch() {
  if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
  DeviceIo_DeleteUserDeviceType(static_cast<_DEV_DEVTYPE>(m_code));
  std::lock_guard<std::mutex> guard(registryMutex());
  registry().erase(m_path);
}

uint32_t SimDiskDispatch::connect() {
  _DEV_ENUM_ELEMENT record{};
  record.devType = static_cast<_DEV_DEVTYPE>(m_code);
  std::strncpy(record.path, m_path.c_str(), sizeof record.path - 1);
  return DeviceIo_Connect_Ex(&record, nullptr, &m_handle);
}

uint32_t SimDiskDispatch::onSendCmd(const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                                    uint8_t* reply, uint32_t* replyLength) {
  if (context == nullptr || (context->mode != 1 && context->mode != 2)) return DEVIO_ERR_CALL_NOT_SUPPORTED;
  if (command == nullptr || commandLength == 0 || commandLength < 1u + command[0]) return DEVIO_ERR_ARGUMENTBAD;
  const SimBytes cdb(command + 1, command + 1 + command[0]);
  if (context->mode == 1) {
    const SimBytes data(command + 1 + command[0], command + commandLength);
    return m_target->write(cdb, data).ok ? DEVIO_OK : DEVIO_ERR_COMMUNICATE_FAIL;
  }
  if (reply == nullptr || replyLength == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  const SimScsiOutcome out = m_target->read(cdb, *replyLength);
  if (!out.ok || out.dataIn.size() > *replyLength) return DEVIO_ERR_COMMUNICATE_FAIL;
  if (!out.dataIn.empty()) std::memcpy(reply, out.dataIn.data(), out.dataIn.size());
  *replyLength = static_cast<uint32_t>(out.dataIn.size());
  return DEVIO_OK;
}
