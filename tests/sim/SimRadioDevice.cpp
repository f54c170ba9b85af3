/*
 * Simulates a device behind SimDeviceLayer that takes "SAFE" request frames and answers with
 * "EFAS" frames. A mode-1 call parses and records the written request, asks the handler for an
 * answer and queues the reply, with any configured fault frames in front of it. Each mode-2 call
 * hands out the oldest queued frame. One mutex guards the handler, the faults, the history and the
 * queue.
 */
#include "SimRadioDevice.h"

namespace {

// Sums the bytes up to end and returns the complement; with skipField set, the checksum bytes 10
// and 11 are left out.
uint16_t checksum(const SimBytes& bytes, size_t end, bool skipField) {
  uint32_t sum = 0;
  for (size_t i = 0; i < end && i < bytes.size(); ++i) {
    if (skipField && (i == 10 || i == 11)) continue;
    sum += bytes[i];
  }
  return static_cast<uint16_t>(~sum);
}

}  // namespace

SimRadioDevice::SimRadioDevice(uint32_t code, Handler handler)
    : m_handler(std::move(handler)),
      m_layer(std::make_unique<SimDeviceLayer>(
          code, [this](const SimDeviceLayer::Call& call, uint8_t* reply, uint32_t* replyLength) {
            return serve(call, reply, replyLength);
          })) {}

void SimRadioDevice::setHandler(Handler handler) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_handler = std::move(handler);
}

void SimRadioDevice::setFaults(const Faults& faults) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_faults = faults;
}

std::vector<SimRadioDevice::Request> SimRadioDevice::requests() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_requests;
}

void SimRadioDevice::clearHistory() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_requests.clear();
  m_queue.clear();
}

SimBytes SimRadioDevice::replyFrame(uint16_t tag, uint16_t status, const SimBytes& payload, bool badChecksum) {
  SimBytes f{'E', 'F', 'A', 'S'};
  SimPutBe16(f, tag);
  SimPutBe16(f, status);
  SimPutBe16(f, payload.size());
  f.push_back(0);
  f.push_back(0);
  f.insert(f.end(), payload.begin(), payload.end());
  // badChecksum adds one, so the stored value misses by exactly one.
  const uint16_t sum = static_cast<uint16_t>(checksum(f, f.size(), true) + (badChecksum ? 1 : 0));
  f[10] = static_cast<uint8_t>(sum >> 8);
  f[11] = static_cast<uint8_t>(sum);
  return f;
}

SimRadioDevice::Request SimRadioDevice::parseRequest(const SimBytes& frame) {
  Request r;
  r.frame = frame;
  if (frame.size() < 12 || frame.size() % kBlock != 0) return r;
  if (!(frame[0] == 'S' && frame[1] == 'A' && frame[2] == 'F' && frame[3] == 'E')) return r;
  r.tag = SimGetBe16(&frame[4]);
  // The command is read low byte first, unlike the tag and the length.
  r.command = static_cast<uint16_t>(frame[6] | (frame[7] << 8));
  const size_t p = SimGetBe16(&frame[8]);
  if (12 + p > frame.size()) return r;
  bool zeros = true;
  for (size_t i = 12 + p; i < frame.size(); ++i) zeros = zeros && frame[i] == 0;
  // Padding only up to the next block: a frame one block longer than needed is malformed.
  r.wellFormed = zeros && frame.size() - (12 + p) < kBlock;
  SimBytes zeroed = frame;
  zeroed[10] = zeroed[11] = 0;
  // The checksum covers the header and payload with its own field zeroed, but not the padding.
  r.checksumOk = checksum(zeroed, 12 + p, false) == SimGetBe16(&frame[10]);
  r.payload.assign(frame.begin() + 12, frame.begin() + static_cast<long>(12 + p));
  return r;
}

uint32_t SimRadioDevice::serve(const SimDeviceLayer::Call& call, uint8_t* reply, uint32_t* replyLength) {
  // The handler runs under this non-recursive mutex, so a handler must not call setHandler,
  // setFaults, requests or clearHistory.
  std::lock_guard<std::mutex> guard(m_mutex);
  if (call.context.mode == 1) {
    Request request = parseRequest(call.written);
    m_requests.push_back(request);
    // A malformed request, or one with a bad checksum, is still recorded and answered with status
    // 1 and no payload.
    Reply answer{1, {}};
    if (request.wellFormed && request.checksumOk) {
      answer = m_handler ? m_handler(request) : Reply{0, {0x90, 0x00}};
    }
    for (unsigned i = 0; i < m_faults.junkBefore; ++i) m_queue.push_back({0x01, 0x02, 0x03, static_cast<uint8_t>(i)});
    for (unsigned i = 0; i < m_faults.busyBefore; ++i) m_queue.push_back(replyFrame(request.tag, 4, {}));
    const uint16_t tag = m_faults.wrongTag ? static_cast<uint16_t>(request.tag ^ 0xFFFF) : request.tag;
    m_queue.push_back(replyFrame(tag, answer.status, answer.payload, m_faults.badChecksum));
    return DEVIO_OK;
  }
  if (call.context.mode == 2) {
    if (m_queue.empty()) return DEVIO_ERR_TIMEOUT;
    SimBytes next = m_queue.front();
    uint32_t rc = SimDeviceLayer::put(next, reply, replyLength);
    // A frame stays queued when put fails, so the next mode-2 call offers it again.
    if (rc == DEVIO_OK) m_queue.pop_front();
    return rc;
  }
  return DEVIO_ERR_CALL_NOT_SUPPORTED;
}
