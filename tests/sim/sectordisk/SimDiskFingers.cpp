/*
 * Runs the fingerprint side of the simulated disk as a small state machine. onCommand starts,
 * cancels or answers commands and records which operation is running. onPoll is called for each
 * read that has no reply waiting, and it moves that operation on by one scripted touch. Start
 * commands answer with reply false, so the disk keeps no reply packet and the host's reads fall
 * through to onPoll. The slot set, the verified set and the name area are shared between the two
 * methods.
 */
#include "SimDiskFingers.h"

namespace {
SimSectorAnswer status(uint8_t s, SimBytes payload = {}) {
  SimSectorAnswer a;
  a.status = s;
  a.payload = std::move(payload);
  return a;
}

// With reply false the disk drops any kept reply, so the next read polls the capture.
SimSectorAnswer noReply() {
  SimSectorAnswer a;
  a.reply = false;
  return a;
}

/* Status of a touch that places no usable finger. */
std::optional<uint8_t> placement(SimTouch::Kind kind) {
  // Finger, and any kind not listed here, gives no value, so onPoll goes on to count or match the
  // touch.
  switch (kind) {
    case SimTouch::Kind::Redundant: return SimDiskFingers::kRedundant;
    case SimTouch::Kind::None:
    case SimTouch::Kind::Lift: return SimDiskFingers::kNoFinger;
    case SimTouch::Kind::Partial: return SimDiskFingers::kPartial;
    case SimTouch::Kind::Bad:
    case SimTouch::Kind::Multi: return SimDiskFingers::kBadImage;
    default: return std::nullopt;
  }
}
}  // namespace

bool SimDiskFingers::addTouches(std::string_view script) {
  auto touches = SimParseTouchScript(script);
  if (!touches) return false;
  m_script.insert(m_script.end(), touches->begin(), touches->end());
  return true;
}

std::optional<SimSectorAnswer> SimDiskFingers::onCommand(uint8_t command, const SimBytes& payload) {
  switch (command) {
    case 0x01: {
      if (payload.size() > 1) return status(kBadData);
      // An explicit slot is used as given, even if it is already stored. With no data the loop
      // stops at the first free slot: with slots {0,1,3} stored it picks 2.
      int slot = payload.empty() ? -1 : payload[0];
      for (int s = 0; slot < 0 && s < 256; ++s)
        if (!m_slots.count(static_cast<uint8_t>(s))) slot = s;
      if (slot < 0) return status(0x08);  // full
      m_op = Op::Enrolling;
      m_command = command;
      m_target = static_cast<uint8_t>(slot);
      m_good = 0;
      return noReply();
    }
    case 0x02:
      m_op = Op::Verifying;
      m_command = command;
      m_verified.clear();
      return noReply();
    case 0x04:
      // A cancel with nothing running changes nothing; otherwise the next poll reports kCancelled
      // once and goes idle.
      if (m_op == Op::Enrolling || m_op == Op::Verifying) m_op = Op::Cancelled;
      return noReply();
    case 0x03:
      if (payload.empty()) m_slots.clear();
      else if (payload.size() == 1) m_slots.erase(payload[0]);
      else return status(kBadData);
      return status(kOk);
    case 0x05:
      return status(kOk, SimBytes(m_slots.begin(), m_slots.end()));
    case 0x07:
      ++m_calibrations;
      return status(kOk);
    case 0x51:
      if (payload.size() != 1) return status(kBadData);
      // The byte is divided by 16 to get the finger, so 0x30 asks about finger 3. Only matches
      // since the last 02 count, because 02 clears the set.
      return status(m_verified.count(static_cast<uint8_t>(payload[0] / 16)) ? kOk : kNotVerified);
    case 0x56:
    case 0x57: {
      if (payload.size() < 4) return status(kBadData);
      const size_t offset = SimGetBe16(&payload[0]);
      const size_t length = SimGetBe16(&payload[2]);
      // Each field is at most 0xFFFF, so the sum cannot wrap. Offset 6567 with length 33 ends at
      // 6600, the area's size, and is allowed.
      if (offset + length > m_names.size()) return status(kBadData);
      if (command == 0x56) {
        if (payload.size() != 4) return status(kBadData);
        return status(kOk, SimBytes(m_names.begin() + offset, m_names.begin() + offset + length));
      }
      if (payload.size() != 4 + length) return status(kBadData);
      std::copy(payload.begin() + 4, payload.end(), m_names.begin() + offset);
      return status(kOk);
    }
    default:
      return std::nullopt;
  }
}

std::optional<SimSectorReply> SimDiskFingers::onPoll() {
  if (m_op == Op::Cancelled) {
    m_op = Op::Idle;
    return SimSectorReply{m_command, kCancelled, {}};
  }
  // No value means the idle packet; the operation stays running until a touch arrives.
  if (m_op == Op::Idle || m_script.empty()) return std::nullopt;
  const SimTouch touch = m_script.front();
  m_script.pop_front();
  // Placement statuses leave the operation running, so the host can poll again.
  if (auto s = placement(touch.kind)) return SimSectorReply{m_command, *s, {}};
  if (m_op == Op::Enrolling) {
    // With three touches needed, the first two accepted touches answer kGoodTouch and the third
    // stores the target slot.
    if (++m_good < m_touches) return SimSectorReply{m_command, kGoodTouch, {}};
    m_slots.insert(m_target);
    m_op = Op::Idle;
    return SimSectorReply{m_command, kOk, {}};
  }
  // Any non-placement touch ends a verification, whether it matched or not.
  m_op = Op::Idle;
  if (touch.kind == SimTouch::Kind::Finger && touch.slot < 256 && m_slots.count(static_cast<uint8_t>(touch.slot))) {
    m_verified.insert(static_cast<uint8_t>(touch.slot));
    return SimSectorReply{m_command, kOk, {static_cast<uint8_t>(touch.slot)}};
  }
  return SimSectorReply{m_command, kNoMatch, {}};
}
