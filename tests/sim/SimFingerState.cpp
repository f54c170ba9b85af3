/*
 * Models the simulated module's fingerprint store and its enrol/verify state machine. Settings
 * come from SimModuleConfig extras through apply(). m_slots maps slot numbers to finger
 * identities, and a queue of scripted touches feeds poll(). configure() enrols the listed slots,
 * sizes the data area and loads the script. rearm() reloads settings, fills only empty refill
 * slots and reloads the script, leaving the data area alone. startEnroll()/startVerify() arm an
 * operation that repeated poll() calls drive to a result; abort() ends it, and the next idle poll
 * reports kCancelled once.
 */
#include "SimFingerState.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <sstream>

#include "SimCommands.h"
#include "SimModuleConfig.h"

namespace {
// Commas count as spaces, so "1,2 3" gives 1, 2, 3. Empty text gives an empty list and true. On a
// bad word, out keeps the words parsed so far.
bool slotList(const std::string& text, std::vector<uint16_t>* out) {
  std::string spaced = text;
  for (char& c : spaced)
    if (c == ',') c = ' ';
  std::istringstream in(spaced);
  std::string word;
  out->clear();
  unsigned long v = 0;
  while (in >> word) {
    if (!SimParseDecimal(word, 0, 0xFFFF, &v)) return false;
    out->push_back(static_cast<uint16_t>(v));
  }
  return true;
}

/* Applies one setting; false when the value is malformed. */
bool apply(SimFingerState::Settings& s, const std::string& key, const std::string& value, std::string* error) {
  // Unknown keys fall through and return true, so other entries in extra pass unchecked.
  unsigned long v = 0;
  auto fail = [&](const char* why) {
    if (error) *error = key + ": " + why + " (" + value + ")";
    return false;
  };
  if (key == "finger.capacity") {
    if (!SimParseDecimal(value, 1, 2048, &v)) return fail("expects 1..2048 slots");
    s.capacity = static_cast<uint16_t>(v);
  } else if (key == "finger.touches") {
    if (!SimParseDecimal(value, 1, 255, &v)) return fail("expects 1..255 touches");
    s.touches = static_cast<uint8_t>(v);
  } else if (key == "finger.score") {
    if (!SimParseDecimal(value, 0, 0xFFFF, &v)) return fail("expects a 16-bit score");
    s.score = static_cast<uint16_t>(v);
  } else if (key == "finger.slots") {
    if (!slotList(value, &s.slots)) return fail("expects slot numbers");
  } else if (key == "finger.refill") {
    if (!slotList(value, &s.refill)) return fail("expects slot numbers");
  } else if (key == "finger.image_size") {
    if (!SimParseDecimal(value, 16, 60000, &v)) return fail("expects 16..60000 bytes");
    s.imageSize = v;
  } else if (key == "finger.chunked_size") {
    // Bounded by 255 chunks because chunkCount() reports the count in one byte.
    if (!SimParseDecimal(value, 0, 255 * SimFingerState::kChunkSize, &v)) return fail("expects 0..867000 bytes");
    s.chunkedSize = v;
  } else if (key == "finger.chunk_waits") {
    if (!SimParseDecimal(value, 0, 1000, &v)) return fail("expects 0..1000 answers");
    s.chunkWaits = static_cast<unsigned>(v);
  } else if (key == "finger.data_area") {
    // Only the exact words on and off are accepted.
    if (value != "on" && value != "off") return fail("expects on or off");
    s.dataArea = value == "on";
  } else if (key == "touch.delay_ms") {
    if (!SimParseDecimal(value, 0, 60000, &v)) return fail("expects 0..60000 milliseconds");
    s.touchDelayMs = static_cast<unsigned>(v);
  } else if (key == "touch.script") {
    std::string why;
    auto touches = SimParseTouchScript(value, &why);
    if (!touches) return fail(why.c_str());
    // Replaces the whole script, not appended.
    s.script = *touches;
  }
  return true;
}
}  // namespace

// Applies to a throwaway Settings, so a value can be validated without changing any state.
bool SimFingerState::checkSetting(const std::string& key, const std::string& value, std::string* error) {
  Settings scratch;
  return apply(scratch, key, value, error);
}

// Starts from defaults each time, so a setting missing from config reverts. Malformed values are
// ignored and keep the default.
SimFingerState::Settings SimFingerState::settingsOf(const SimModuleConfig& config) {
  Settings s;
  // Zero means the module count is unset; a finger.touches entry in extra can still override it.
  if (config.enrollCount) s.touches = config.enrollCount;  // the count the module reports (B7)
  for (const auto& [key, value] : config.extra) apply(s, key, value, nullptr);
  return s;
}

void SimFingerState::configure(const SimModuleConfig& config) {
  m_settings = settingsOf(config);
  // m_settings is assigned first, so slots beyond the new capacity are skipped. An occupied slot
  // is enrolled again with a newFinger() value.
  for (uint16_t slot : m_settings.slots) enrollDirect(slot);
  // An empty area means no data area; readArea() and writeArea() then answer kSimStatusBadCommand.
  m_area.assign(m_settings.dataArea ? kAreaRecordSize * m_settings.capacity : 0, 0);
  // Replaces any queued touches.
  m_touches.assign(m_settings.script.begin(), m_settings.script.end());
}

void SimFingerState::rearm(const SimModuleConfig& config) {
  m_settings = settingsOf(config);
  // Occupied refill slots keep their finger identity.
  for (uint16_t slot : m_settings.refill)
    if (!occupied(slot)) enrollDirect(slot);
  m_touches.assign(m_settings.script.begin(), m_settings.script.end());
}

void SimFingerState::addTouches(const std::vector<SimTouch>& touches) {
  m_touches.insert(m_touches.end(), touches.begin(), touches.end());
}

bool SimFingerState::addTouches(std::string_view script, std::string* error) {
  auto touches = SimParseTouchScript(script, error);
  if (!touches) return false;
  addTouches(*touches);
  return true;
}

std::optional<SimTouch> SimFingerState::takeTouch() {
  if (m_touches.empty()) return std::nullopt;
  SimTouch touch = m_touches.front();
  m_touches.pop_front();
  ++m_taken;
  return touch;
}

std::vector<uint16_t> SimFingerState::slots() const {
  std::vector<uint16_t> out;
  for (const auto& entry : m_slots) out.push_back(entry.first);
  return out;
}

bool SimFingerState::enrollDirect(uint16_t slot) {
  // Out-of-range slots fail; an occupied slot is overwritten.
  if (slot >= m_settings.capacity) return false;
  m_slots[slot] = newFinger();
  return true;
}

uint8_t SimFingerState::startEnroll(uint16_t slot, uint8_t touches) {
  // Out of range gives kStorageError and occupied gives kFailed, checked in that order.
  if (slot >= m_settings.capacity) return SimFp::kStorageError;
  if (occupied(slot)) return SimFp::kFailed;
  m_op = Op::Enrolling;
  m_cancelled = false;
  m_slot = slot;
  // Zero touches means the configured count.
  m_needed = touches ? touches : m_settings.touches;
  m_good = 0;
  m_finger = 0;
  m_gap = false;
  return SimFp::kOk;
}

// No checks. When several candidates hold the same finger, the first in the list is reported.
uint8_t SimFingerState::startVerify(std::vector<uint16_t> candidates) {
  m_op = Op::Verifying;
  m_cancelled = false;
  m_candidates = std::move(candidates);
  return SimFp::kOk;
}

namespace {
/* The return byte of a touch that only reports the finger's placement; 0 for a finger. */
uint8_t placement(SimTouch::Kind kind) {
  switch (kind) {
    case SimTouch::Kind::Bad:
    case SimTouch::Kind::Blank: return SimFp::kBadImage;
    case SimTouch::Kind::Partial: return SimFp::kPartial;
    case SimTouch::Kind::Redundant: return SimFp::kRedundant;
    case SimTouch::Kind::None: return SimFp::kNoFinger;
    case SimTouch::Kind::Lift: return SimFp::kLiftFinger;
    case SimTouch::Kind::Multi: return SimFp::kMultiFinger;
    default: return 0;
  }
}
}  // namespace

// Enrolment with 3 touches takes six polls: touch, wait, touch, wait, touch, then kOk. The
// kWaiting gap after each good touch takes no touch from the queue.
uint8_t SimFingerState::poll(SimBytes* data) {
  if (m_op == Op::Idle) {
    if (m_cancelled) {
      m_cancelled = false;
      return SimFp::kCancelled;
    }
    return SimFp::kStateInvalid;
  }
  if (m_op == Op::Enrolling) {
    if (m_good >= m_needed) {
      // The slot is written only here, so an aborted enrolment leaves it empty.
      m_slots[m_slot] = m_finger;
      m_op = Op::Idle;
      return SimFp::kOk;
    }
    if (m_gap) {
      m_gap = false;
      return SimFp::kWaiting;
    }
  }
  const std::optional<SimTouch> taken = takeTouch();
  // An empty queue leaves the operation armed.
  if (!taken) return SimFp::kWaiting;
  const SimTouch touch = *taken;
  // Placement touches end nothing and do not count toward enrolment.
  if (uint8_t status = placement(touch.kind)) return status;

  // A finger on the sensor: the touch's finger identity (0: a finger enrolled nowhere).
  uint32_t finger = 0;
  // Only a Finger touch on an enrolled slot has an identity; any other kind that gets here keeps
  // 0.
  if (touch.kind == SimTouch::Kind::Finger) {
    auto it = m_slots.find(touch.slot);
    if (it != m_slots.end()) finger = it->second;
  }
  if (m_op == Op::Enrolling) {
    // The first good touch fixes the identity: an enrolled finger reuses that slot's identity,
    // otherwise newFinger() supplies one. Later touches' identities are ignored.
    if (m_good == 0) m_finger = finger ? finger : newFinger();
    ++m_good;
    m_gap = m_good < m_needed;
    return SimFp::kGoodTouch;
  }
  // A verification ends after one finger touch, matched or not.
  m_op = Op::Idle;
  if (finger == 0) return SimFp::kFailed;
  for (uint16_t candidate : m_candidates) {
    auto it = m_slots.find(candidate);
    if (it == m_slots.end() || it->second != finger) continue;
    // Appends the slot and then the score, each BE16, without clearing *data. The touch's own
    // score wins over the configured one.
    SimPutBe16(*data, candidate);
    SimPutBe16(*data, touch.score.value_or(m_settings.score));
    return SimFp::kOk;
  }
  return SimFp::kFailed;
}

uint8_t SimFingerState::abort() {
  // Also cancels a chunked transfer. kCancelled is armed only if an operation was running.
  m_chunked = false;
  if (m_op != Op::Idle) {
    m_op = Op::Idle;
    m_cancelled = true;
  }
  return SimFp::kOk;
}

SimBytes SimFingerState::bitmap() const {
  // LSB first: slot 10 sets 0x04 in byte 1. A capacity of 20 gives 3 bytes. Slots beyond capacity,
  // left after a capacity shrink, are skipped.
  SimBytes out((m_settings.capacity + 7u) / 8u, 0);
  for (const auto& entry : m_slots)
    if (entry.first / 8u < out.size()) out[entry.first / 8u] |= static_cast<uint8_t>(1u << (entry.first % 8u));
  return out;
}

uint8_t SimFingerState::erase(uint16_t start, uint16_t count) {
  if (start >= m_settings.capacity) return SimFp::kStorageError;
  // The 32-bit counter keeps start + count from wrapping. Only start is checked against capacity,
  // and count 0 erases nothing.
  for (uint32_t slot = start; slot < static_cast<uint32_t>(start) + count; ++slot)
    m_slots.erase(static_cast<uint16_t>(slot));
  return SimFp::kOk;
}

uint8_t SimFingerState::compare(uint16_t a, uint16_t b) const {
  auto ia = m_slots.find(a), ib = m_slots.find(b);
  // Two slots match only when both are occupied with the same identity.
  if (ia == m_slots.end() || ib == m_slots.end() || ia->second != ib->second) return SimFp::kFailed;
  return SimFp::kOk;
}

SimBytes SimFingerState::imageBytes(uint8_t type, size_t typeZeroSize) {
  // Each type halves the size, e.g. 1000 bytes at type 0 gives 500 at type 1. The byte pattern is
  // deterministic.
  SimBytes out(typeZeroSize >> type);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((i * 31u + type * 7u) & 0xFF);
  return out;
}

uint8_t SimFingerState::startChunkedImage() {
  m_chunked = true;
  m_chunkWaitsLeft = m_settings.chunkWaits;
  return SimFp::kOk;
}

uint8_t SimFingerState::chunkCount(SimBytes* data) {
  if (!m_chunked) return SimFp::kStateInvalid;
  // With chunkWaits 2, the first two calls wait and the third reports the count.
  if (m_chunkWaitsLeft > 0) {
    --m_chunkWaitsLeft;
    return SimFp::kWaiting;
  }
  // Rounds up, so the last chunk may be short; a chunkedSize of 0 gives a count of 0.
  const size_t count = (m_settings.chunkedSize + kChunkSize - 1) / kChunkSize;
  data->assign(1, static_cast<uint8_t>(count));
  return SimFp::kOk;
}

uint8_t SimFingerState::chunk(uint8_t index, SimBytes* data) const {
  const size_t start = static_cast<size_t>(index) * kChunkSize;
  // Refused until the waits are used up, or when index is past the data.
  if (!m_chunked || m_chunkWaitsLeft > 0 || start >= m_settings.chunkedSize) return SimFp::kStateInvalid;
  const SimBytes whole = chunkedImage();
  const size_t end = std::min(start + kChunkSize, whole.size());
  data->assign(whole.begin() + static_cast<std::ptrdiff_t>(start), whole.begin() + static_cast<std::ptrdiff_t>(end));
  return SimFp::kOk;
}

uint8_t SimFingerState::readArea(uint32_t offset, uint32_t length, SimBytes* data) const {
  if (m_area.empty()) return kSimStatusBadCommand;
  // The sum is taken in size_t, so offset + length cannot wrap a 32-bit value.
  if (static_cast<size_t>(offset) + length > m_area.size()) return SimFp::kStorageError;
  data->assign(m_area.begin() + offset, m_area.begin() + offset + length);
  return SimFp::kOk;
}

uint8_t SimFingerState::writeArea(uint32_t offset, const SimBytes& bytes) {
  if (m_area.empty()) return kSimStatusBadCommand;
  // An out-of-range write changes nothing, not even a partial write.
  if (static_cast<size_t>(offset) + bytes.size() > m_area.size()) return SimFp::kStorageError;
  std::copy(bytes.begin(), bytes.end(), m_area.begin() + offset);
  return SimFp::kOk;
}
