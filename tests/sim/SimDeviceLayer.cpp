/*
 * Wraps a SimUserDevice whose command callback is this layer's serve(). serve() snapshots each
 * call into a Call, lets the handler answer, and appends the record under m_mutex. Handlers can
 * use put() to fill the caller's reply buffer.
 */
#include "SimDeviceLayer.h"

#include <cstring>

#include "SimUserDevice.h"

// The lambda captures this, so the layer must stay at one address, which the deleted copy
// operations help keep. m_device is built last, after m_handler, so the handler is already in
// place once the device exists.
SimDeviceLayer::SimDeviceLayer(uint32_t code, Handler handler)
    : m_code(code),
      m_handler(std::move(handler)),
      m_device(std::make_unique<SimUserDevice>(
          "simlayer", code,
          [this](const _deviceContext* context, const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                 uint32_t* replyLength) { return serve(context, command, commandLength, reply, replyLength); },
          true)) {}

// Defined here rather than in the header because destroying the unique_ptr needs SimUserDevice to
// be a complete type.
SimDeviceLayer::~SimDeviceLayer() = default;

uint32_t SimDeviceLayer::registerStatus() const { return m_device->registerStatus(); }

const std::string& SimDeviceLayer::path() const { return m_device->path(); }

_DEV_ENUM_ELEMENT SimDeviceLayer::element() const {
  _DEV_ENUM_ELEMENT e{};
  e.devType = static_cast<_DEV_DEVTYPE>(m_code);
  // e is zero-initialised and at most size-1 bytes are copied, so the path stays terminated; a
  // longer path is cut short.
  std::strncpy(e.path, path().c_str(), sizeof e.path - 1);
  return e;
}

uint32_t SimDeviceLayer::put(const SimBytes& bytes, uint8_t* reply, uint32_t* replyLength) {
  if (replyLength == nullptr) return DEVIO_OK;
  // Example: 5 bytes into a 3-byte buffer sets *replyLength to 5 and fails. A null reply with a
  // length pointer reports the size only.
  if (reply != nullptr && *replyLength < bytes.size()) {
    *replyLength = static_cast<uint32_t>(bytes.size());
    return DEVIO_ERR_BUFFER_TOO_SMALL;
  }
  if (reply != nullptr && !bytes.empty()) std::memcpy(reply, bytes.data(), bytes.size());
  *replyLength = static_cast<uint32_t>(bytes.size());
  return DEVIO_OK;
}

uint32_t SimDeviceLayer::serve(const _deviceContext* context, const uint8_t* command, uint32_t commandLength,
                               uint8_t* reply, uint32_t* replyLength) {
  // The context and command bytes are copied, so the record does not depend on the caller's memory
  // after the call returns.
  Call call;
  call.hasContext = context != nullptr;
  if (context != nullptr) call.context = *context;
  if (command != nullptr && commandLength != 0) call.written.assign(command, command + commandLength);
  call.hasReply = reply != nullptr && replyLength != nullptr;
  // Taken before the handler runs, because the handler may overwrite *replyLength.
  call.replyCapacity = replyLength != nullptr ? *replyLength : 0;
  call.result = m_handler ? m_handler(call, reply, replyLength) : DEVIO_ERR_CALL_NOT_SUPPORTED;
  if (call.result == DEVIO_OK && replyLength != nullptr) call.replyLength = *replyLength;
  // The lock covers only the append, so the handler runs unlocked.
  std::lock_guard<std::mutex> guard(m_mutex);
  m_calls.push_back(call);
  return call.result;
}

std::vector<SimDeviceLayer::Call> SimDeviceLayer::calls() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_calls;
}

void SimDeviceLayer::clearCalls() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_calls.clear();
}
