/*
 * Answers the module's APDUs through a SimHidDevice. handler() routes each joined message into
 * answer, which logs the APDU and returns reply data followed by a big-endian status word. All of
 * this runs under m_mutex, so apdus() and inLoader() can be read from another thread.
 */
#include "SimHidLockModule.h"

const SimBytes& SimHidLockModule::loaderGuard() {
  static const SimBytes guard = {0x4C, 0x44, 0x52, 0x21};
  return guard;
}

SimHidDevice::Handler SimHidLockModule::handler() {
  // The lambda keeps only this, so the module must outlive the device that calls it.
  return [this](const SimBytes& m) { return answer(m); };
}

std::vector<SimBytes> SimHidLockModule::apdus() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_apdus;
}

bool SimHidLockModule::inLoader() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_inLoader;
}

std::optional<SimBytes> SimHidLockModule::answer(const SimBytes& apdu) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_apdus.push_back(apdu);
  auto status = [](SimBytes data, uint16_t sw) {
    SimPutBe16(data, sw);
    return data;
  };
  // An APDU shorter than four bytes, or of another class, gets a bare status word and is not
  // dispatched.
  if (apdu.size() < 4 || apdu[0] != 0x80) return status({}, 0x6E00);
  switch (apdu[1]) {
    case 0xFB:
      if (!textOverride.empty()) return status(textOverride, 0x9000);
      return status(SimBytes(text.begin(), text.end()), 0x9000);
    case 0xFE: {
      SimBytes expected = {0x80, 0xFE, 0x00, 0x00, 0x04};
      expected.insert(expected.end(), loaderGuard().begin(), loaderGuard().end());
      // Only the exact nine bytes, the header with length 4 followed by the guard, enter the
      // loader; any other bytes leave m_inLoader unchanged.
      if (apdu != expected) return status({}, 0x6A80);
      m_inLoader = true;
      return status({}, 0x9000);
    }
    case 0x1A:
      return status({}, eraseStatus);
    default:
      return status({}, 0x6D00);
  }
}
