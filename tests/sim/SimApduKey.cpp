/*
 * Simulated key that records each incoming APDU, parses it, finds a command for its INS in
 * m_table, optionally truncates the data by a per-INS limit, and returns the data followed by a
 * big-endian status word. The constructor's 0x30 and 0x38 lambdas capture this and share m_serial,
 * so a 0x38 changes what later 0x30 replies carry. One mutex guards the table, limits, serial and
 * history. Commands run while onApdu holds that non-recursive mutex, so a command must not call
 * on(), serial() or any other locking member.
 */
#include "SimApduKey.h"

#include <algorithm>
#include <cstring>

namespace {
// n consecutive byte values from first, wrapping modulo 256; range(0xA1, 8) gives A1 A2 .. A8.
SimBytes range(uint8_t first, size_t n) {
  SimBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}
}  // namespace

SimApduKey::SimApduKey() : m_serial{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88} {
  m_table[0x30] = [this](const SimSkfApdu&) {
    SimBytes record = range(0xE0, 25);
    // The default 8-byte serial lands on bytes 9 to 16 of the E0, E1, .. filler record.
    std::copy(m_serial.begin(), m_serial.end(), record.begin() + 9);
    return SimApduReply{record};
  };
  m_table[0x38] = [this](const SimSkfApdu& a) {
    // Any data length is stored as is; the reply has no data and the default 9000.
    m_serial = a.data;
    return SimApduReply{};
  };
  m_table[0x3A] = [](const SimSkfApdu&) { return SimApduReply{{0x01, 0x02, 0x03, 0x04}}; };
  m_table[0x39] = [](const SimSkfApdu&) { return SimApduReply{range(0xA1, 8)}; };
  m_table[0x77] = [](const SimSkfApdu&) {
    const char* text = "KO module key";
    return SimApduReply{SimBytes(text, text + std::strlen(text))};
  };
  m_table[0xFA] = [](const SimSkfApdu&) { return SimApduReply{range(0xC1, 8)}; };
}

SimBytes SimApduKey::onApdu(const SimBytes& bytes) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_apdus.push_back(bytes);
  // Stays 6700 when SimSkfParseApdu gives no value, yet the bytes were already added to the
  // history.
  SimApduReply reply{{}, 0x6700};
  if (auto apdu = SimSkfParseApdu(bytes)) {
    auto it = m_table.find(apdu->ins);
    reply = it == m_table.end() ? SimApduReply{{}, 0x6D00} : it->second(*apdu);
    auto limit = m_limits.find(apdu->ins);
    // Only data is cut, never the status word: a limit of 4 on 0x30 gives E0 E1 E2 E3 90 00.
    if (limit != m_limits.end() && reply.data.size() > limit->second) reply.data.resize(limit->second);
  }
  SimBytes out = reply.data;
  // Status word is appended high byte first, so 0x6D00 ends the reply with 6D 00.
  SimPutBe16(out, reply.sw);
  return out;
}

std::function<std::optional<SimBytes>(const SimBytes&)> SimApduKey::hidHandler() {
  // Captures this, so the key must outlive every copy of the handler; it always returns a value.
  return [this](const SimBytes& message) -> std::optional<SimBytes> { return onApdu(message); };
}

void SimApduKey::on(uint8_t ins, Command command) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_table[ins] = std::move(command);
}

void SimApduKey::answer(uint8_t ins, SimBytes data, uint16_t sw) {
  on(ins, [data = std::move(data), sw](const SimSkfApdu&) { return SimApduReply{data, sw}; });
}

void SimApduKey::limitReply(uint8_t ins, size_t n) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_limits[ins] = n;
}

SimBytes SimApduKey::serial() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_serial;
}

std::vector<SimBytes> SimApduKey::apdus() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_apdus;
}

void SimApduKey::clearApdus() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_apdus.clear();
}
