/*
 * Emulates the bridge's USB side: requestLength tells SimUsbDevice where each request ends in the
 * byte stream, and answer, reached through the handler, turns a request into at most one read
 * reply. Tests script sensor bytes, statuses, the interrupt level and a one-shot cut, and read
 * back line states and logs, all under the mutex that answer holds.
 */
#include "SimSpiBridge.h"

// Any byte other than A1, A2, A3 is a one-byte request. A1 00 02 xx yy gives 3 + 2 = 5; A2 and A3
// are always 3 bytes, their length being a count to read.
size_t SimSpiBridge::requestLength(const SimBytes& s) {
  if (s.empty()) return 0;
  const uint8_t command = s[0];
  if (command != 0xA1 && command != 0xA2 && command != 0xA3) return 1;
  if (s.size() < 3) return 0;
  const size_t n = command == 0xA1 ? 3 + SimGetBe16(&s[1]) : 3;
  return s.size() >= n ? n : 0;
}

SimUsbDevice::Framer SimSpiBridge::framer() const { return &SimSpiBridge::requestLength; }

SimUsbDevice::Handler SimSpiBridge::handler() {
  return [this](const SimBytes& request) { return answer(request); };
}

SimUsbAnswer SimSpiBridge::answer(const SimBytes& r) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_requests.push_back(r);
  switch (r[0]) {
    case 0x91:
    case 0x92:
      m_reset = r[0] == 0x92;
      // No reads are returned, and neither a queued status nor the status-only flag is used up.
      return {};
    case 0x93:
    case 0x94:
      m_select = r[0] == 0x94;
      return {};
    default:
      break;
  }
  // Each replying request, unknown ones included, takes the next queued status, or 0 once the
  // queue is empty.
  uint8_t status = 0;
  if (!m_status.empty()) {
    status = m_status.front();
    m_status.pop_front();
  }
  SimBytes reply{status};
  const bool cut = m_statusOnly;
  m_statusOnly = false;
  switch (r[0]) {
    case 0xA1:
      m_written.insert(m_written.end(), r.begin() + 3, r.end());
      break;
    case 0xA2:
      // Sensor bytes are consumed even when the reply is cut below.
      for (size_t i = 0, n = SimGetBe16(&r[1]); i < n; ++i) {
        uint8_t b = 0;
        if (!m_sensor.empty()) {
          b = m_sensor.front();
          m_sensor.pop_front();
        }
        reply.push_back(b);
      }
      break;
    case 0xA3:
      reply.push_back(m_intLevel);
      break;
    default:
      // Unknown commands report 1; a queued status is still used up.
      reply[0] = 1;
      break;
  }
  if (cut) reply.resize(1);
  SimUsbAnswer a;
  a.reads.push_back(reply);
  return a;
}

void SimSpiBridge::scriptRead(const SimBytes& bytes) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_sensor.insert(m_sensor.end(), bytes.begin(), bytes.end());
}
void SimSpiBridge::setIntLevel(uint8_t level) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_intLevel = level;
}
void SimSpiBridge::nextStatus(uint8_t status) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_status.push_back(status);
}
void SimSpiBridge::statusOnlyNext() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_statusOnly = true;
}
bool SimSpiBridge::resetHigh() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_reset;
}
bool SimSpiBridge::selectHigh() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_select;
}
SimBytes SimSpiBridge::written() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_written;
}
std::vector<SimBytes> SimSpiBridge::requests() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_requests;
}
void SimSpiBridge::clearHistory() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_requests.clear();
  m_written.clear();
}
