/*
 * Frames and checks lock packets and simulates the module behind them. build and parse share one
 * layout, with the sum16 checksum covering identifier, length and payload. onPacket parses a
 * request and dispatches it on its first payload byte to the handler table filled by the
 * constructor or setHandler. It then records the request and answers with an identifier-07 packet
 * holding the confirmation byte and any reply data.
 */
#include "SimLockModule.h"

namespace {
uint16_t sum16(const SimBytes& bytes, size_t from, size_t to) {
  unsigned s = 0;
  for (size_t i = from; i < to; ++i) s += bytes[i];
  // Sums bytes [from, to) and keeps the low 16 bits.
  return static_cast<uint16_t>(s & 0xFFFF);
}
}  // namespace

SimBytes SimLockPacket::build(const SimLockPacket& packet) {
  SimBytes out;
  out.reserve(11 + packet.payload.size());  // also spares GCC 12 a false array-bounds warning
  out.push_back(0xEF);
  out.push_back(0x01);
  out.insert(out.end(), packet.address, packet.address + 4);
  out.push_back(packet.identifier);
  // The length counts the two checksum bytes: a 3-byte payload gives length 5 and a 14-byte
  // packet.
  SimPutBe16(out, packet.payload.size() + 2);
  out.insert(out.end(), packet.payload.begin(), packet.payload.end());
  // The checksum runs from the identifier at index 6 through the end of the payload.
  SimPutBe16(out, sum16(out, 6, out.size()));
  return out;
}

SimLockPacket::Error SimLockPacket::parse(const SimBytes& bytes, SimLockPacket* packet) {
  if (bytes.size() < 11) return Error::TooShort;
  if (bytes[0] != 0xEF || bytes[1] != 0x01) return Error::BadSync;
  const size_t l = SimGetBe16(&bytes[7]);
  // Example: l = 5 needs 14 bytes; the sum of indexes 6 to 11 must match the checksum at indexes
  // 12 and 13.
  if (l < 2 || bytes.size() != l + 9) return Error::LengthMismatch;
  if (sum16(bytes, 6, 7 + l) != SimGetBe16(&bytes[7 + l])) return Error::BadSum;
  for (int i = 0; i < 4; ++i) packet->address[i] = bytes[2 + i];
  packet->identifier = bytes[6];
  packet->payload.assign(bytes.begin() + 9, bytes.begin() + 9 + static_cast<long>(l - 2));
  return Error::None;
}

SimLockModule::SimLockModule() {
  m_handlers[0x0E] = [](SimLockModule& m, const SimLockRequest& r) {
    SimLockReply reply;
    // Needs exactly two parameters starting with 04; the second is stored as the speed code.
    if (r.parameters.size() != 2 || r.parameters[0] != 0x04) {
      reply.confirmation = kBadPacket;
    } else {
      m.m_speedCode = r.parameters[1];
    }
    return reply;
  };
  m_handlers[0x1A] = [](SimLockModule&, const SimLockRequest& r) {
    SimLockReply reply;
    if (r.parameters != SimBytes{0x01}) reply.confirmation = kBadPacket;
    return reply;
  };
  m_handlers[0xFE] = [](SimLockModule&, const SimLockRequest& r) {
    SimLockReply reply;
    if (r.parameters.size() != 4) reply.confirmation = kBadPacket;
    return reply;
  };
}

std::optional<SimBytes> SimLockModule::onPacket(const SimBytes& bytes) {
  // The mutex is recursive because handlers run with the lock held and get the module, so they can
  // call its locked functions on the same thread.
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  SimLockRequest request;
  SimLockReply reply;
  if (SimLockPacket::parse(bytes, &request.packet) == SimLockPacket::Error::None &&
      request.packet.identifier == 0x01 && !request.packet.payload.empty()) {
    request.valid = true;
    request.instruction = request.packet.payload[0];
    request.parameters.assign(request.packet.payload.begin() + 1, request.packet.payload.end());
    auto it = m_handlers.find(request.instruction);
    if (it != m_handlers.end()) {
      reply = it->second(*this, request);
    } else {
      reply.confirmation = kBadPacket;
    }
  } else {
    // Bad framing, another identifier or an empty payload all get kBadPacket, and the request is
    // still logged with valid left false.
    reply.confirmation = kBadPacket;
  }
  m_history.push_back(request);
  // A handler that sets silent makes the module send nothing at all.
  if (reply.silent) return std::nullopt;
  SimLockPacket ack;
  ack.identifier = 0x07;
  // Room for the whole payload first: growing a one-byte vector by insert
  // trips a false array-bounds warning of GCC 12 at -O2.
  ack.payload.reserve(1 + reply.data.size());
  ack.payload.push_back(reply.confirmation);
  ack.payload.insert(ack.payload.end(), reply.data.begin(), reply.data.end());
  return SimLockPacket::build(ack);
}

void SimLockModule::setHandler(uint8_t instruction, Handler handler) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  // Adds a handler or replaces an existing one, built-in handlers included.
  m_handlers[instruction] = std::move(handler);
}

std::vector<SimLockRequest> SimLockModule::history() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_history;
}

uint8_t SimLockModule::speedCode() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_speedCode;
}
