/*
 * Registers a simulated device as a user device type and routes the dispatch's callbacks back to
 * it. A process-wide path-to-instance map under one mutex lets connectDevice turn a path into a
 * handle, and sendDevice forwards each request through that handle to send. Up to kListedDevices
 * listed instances each take a slot whose enumerator reports their path; the rest enumerate
 * nothing.
 */
#include "SimUserDevice.h"

#include <array>
#include <cstring>
#include <utility>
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

/* The listed devices, by the enumerator slot each holds (under registryMutex). */
SimUserDevice* g_listed[SimUserDevice::kListedDevices] = {};

/* The path of `device` (none for null) as an enumeration list. */
uint32_t enumList(const SimUserDevice* device, char* list, uint32_t* length, uint32_t* count) {
  if (length == nullptr || count == nullptr) return DEVIO_ERR_ARGUMENTBAD;
  const std::string path = device ? device->path() : std::string();
  // A listed path takes its own terminator plus a closing one: "x:231" (5 chars) needs 7; no
  // device gives a lone terminator.
  const uint32_t needed = device ? static_cast<uint32_t>(path.size()) + 2 : 1;
  *count = device ? 1 : 0;
  // A null list is a size query: length and count are set and the call succeeds.
  if (list != nullptr && *length < needed) {
    *length = needed;
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  if (list != nullptr) {
    std::memcpy(list, path.c_str(), path.size() + 1);
    list[needed - 1] = '\0';
  }
  *length = needed;
  return DEVIO_OK;
}

uint32_t enumNone(void*, char* list, uint32_t* length, uint32_t* count) {
  return enumList(nullptr, list, length, count);
}

// The enumerator's void* is not used here, so each slot gets its own instantiation reading that
// slot; kEnumSlots holds them for the constructor to pick.
template <size_t Slot>
uint32_t enumSlot(void*, char* list, uint32_t* length, uint32_t* count) {
  std::lock_guard<std::mutex> guard(registryMutex());
  return enumList(g_listed[Slot], list, length, count);
}

template <size_t... Slots>
constexpr std::array<DEV_ENUM_FUNC, sizeof...(Slots)> enumSlots(std::index_sequence<Slots...>) {
  return {&enumSlot<Slots>...};
}
constexpr auto kEnumSlots = enumSlots(std::make_index_sequence<SimUserDevice::kListedDevices>());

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

SimUserDevice::SimUserDevice(const std::string& prefix, uint32_t code, Send send, bool listed)
    : m_code(code), m_path(prefix + ":" + std::to_string(code)), m_send(std::move(send)) {
  DEV_ENUM_FUNC enumerate = enumNone;
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    // A later instance with the same path replaces this entry.
    registry()[m_path] = this;
    // Takes the first free slot; with all slots taken the device keeps enumNone.
    for (size_t slot = 0; listed && slot < kListedDevices; ++slot) {
      if (g_listed[slot] != nullptr) continue;
      g_listed[slot] = this;
      m_listSlot = static_cast<int>(slot);
      enumerate = kEnumSlots[slot];
      break;
    }
  }
  const _DEV_FUNCLIST list = {enumerate, connectDevice, disconnectDevice, sendDevice, nullptr};
  m_registerStatus = DeviceIo_AddUserDeviceType(static_cast<_DEV_DEVTYPE>(m_code), &list);
}

SimUserDevice::~SimUserDevice() {
  // Closes the kept handle before the type is removed; the map entry and slot go last, under the
  // lock.
  if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
  DeviceIo_DeleteUserDeviceType(static_cast<_DEV_DEVTYPE>(m_code));
  std::lock_guard<std::mutex> guard(registryMutex());
  registry().erase(m_path);
  if (m_listSlot >= 0) g_listed[m_listSlot] = nullptr;
}

uint32_t SimUserDevice::connect() {
  _DEV_ENUM_ELEMENT record{};
  record.devType = static_cast<_DEV_DEVTYPE>(m_code);
  // The zeroed record and the size - 1 limit keep the path terminated; a longer path is cut.
  std::strncpy(record.path, m_path.c_str(), sizeof record.path - 1);
  return DeviceIo_Connect_Ex(&record, nullptr, &m_handle);
}
