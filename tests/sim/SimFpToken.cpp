/*
 * Simulates a fingerprint token that answers command APDUs. answer logs each raw APDU and parses
 * it. It returns a fixed reply when one is scripted for the class and instruction; otherwise it
 * dispatches to the SKF, key or module-key family, chosen by the configured kind and the class
 * byte. The family handlers start, abort and poll enrolments and verifications through a small Op
 * state machine whose polls consume the touch script one touch at a time. Settings arrive through
 * set; addTouches appends touches to the script.
 */
#include "SimFpToken.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <sstream>

#include <openssl/rand.h>

#include "SimFingerImages.h"
#include "SimFingerState.h"

namespace {
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kBadData = 0x6A80;
constexpr uint16_t kBadP1P2 = 0x6A86;
constexpr uint16_t kNotFound = 0x6A88;
constexpr uint16_t kNoIns = 0x6D00;
constexpr uint16_t kNoCla = 0x6E00;

/* State bytes; those the module's fingerprint commands share are SimFp's. */
namespace State {
using namespace SimFp;
constexpr uint8_t kInvalid = 0x03;
constexpr uint8_t kLiftFinger = 0xD6;
constexpr uint8_t kDone = 0xE1;
constexpr uint8_t kFull = SimFp::kStorageError;
constexpr uint8_t kOkWithoutAuth = 0xF8;
}  // namespace State

SimBytes reply(SimBytes data, uint16_t sw) {
  SimPutBe16(data, sw);
  return data;
}

/* The state byte of a touch that only tells the finger's placement; 0 for a finger. */
uint8_t placement(SimTouch::Kind kind) {
  // poll returns any byte given here as the poll's state, and the touch neither counts towards an
  // enrolment nor ends a verification. Finger, and any kind not listed, yields 0, which poll
  // treats as a touch that counts.
  switch (kind) {
    case SimTouch::Kind::Bad:
    case SimTouch::Kind::Blank: return State::kBadImage;
    case SimTouch::Kind::Partial: return State::kPartial;
    case SimTouch::Kind::Redundant: return State::kRedundant;
    case SimTouch::Kind::None:
    case SimTouch::Kind::Multi: return State::kNoFinger;
    case SimTouch::Kind::Lift: return State::kLiftFinger;
    default: return 0;
  }
}
}  // namespace

// Three shapes are accepted: a 4-byte header alone; the header, a 00 byte and a two-byte length;
// or that plus exactly length data bytes. For example, 80 F2 00 00 00 00 02 00 05 parses with
// length 2 and data 00 05. Inputs of 5 or 6 bytes, or a fifth byte other than 00, are rejected.
std::optional<SimFpToken::Apdu> SimFpToken::parse(const SimBytes& wire) {
  if (wire.size() < 4) return std::nullopt;
  Apdu a{wire[0], wire[1], wire[2], wire[3], {}, false, 0};
  if (wire.size() == 4) return a;
  if (wire.size() < 7 || wire[4] != 0x00) return std::nullopt;
  a.hasLength = true;
  a.length = SimGetBe16(&wire[5]);
  if (wire.size() == 7) return a;  // Le, or Lc 0
  if (wire.size() != 7u + a.length) return std::nullopt;
  a.data.assign(wire.begin() + 7, wire.end());
  return a;
}

SimFpToken::SimFpToken() {
  for (uint8_t i = 1; i <= 32; ++i) m_userId.push_back(i);
}

bool SimFpToken::set(const std::string& key, const std::string& value, std::string* error) {
  std::lock_guard<std::mutex> g(m_mutex);
  unsigned long v = 0;
  auto fail = [&](const char* why) {
    if (error) *error = key + ": " + why + " (" + value + ")";
    return false;
  };
  if (key == "token.capacity") {
    if (!SimParseDecimal(value, 1, 256, &v)) return fail("expects 1..256 fingers");
    m_capacity = static_cast<unsigned>(v);
  } else if (key == "token.user_id") {
    auto bytes = SimFromHex(value);
    if (!bytes || bytes->size() > 64) return fail("expects at most 64 hex bytes");
    m_userId = *bytes;
  } else if (key == "token.touches") {
    if (!SimParseDecimal(value, 1, 255, &v)) return fail("expects 1..255 touches");
    m_touches = static_cast<unsigned>(v);
  } else if (key == "token.verify_noauth" || key == "token.state_sw") {
    if (!SimParseDecimal(value, 0, 1, &v)) return fail("expects 0 or 1");
    (key == "token.verify_noauth" ? m_verifyNoAuth : m_stateSw) = v != 0;
  } else if (key == "token.fingers") {
    std::istringstream in(value);
    std::string word;
    while (in >> word) {
      if (!SimParseDecimal(word, 0, 255, &v)) return fail("expects finger numbers");
      m_fingers[static_cast<uint8_t>(v)] = m_nextIdentity++;
      m_ids[static_cast<uint8_t>(v)] = SimBytes(32, static_cast<uint8_t>(v));
    }
  } else if (key == "token.kind") {
    if (value == "skf") m_kind = Kind::Skf;
    else if (value == "key") m_kind = Kind::Key;
    else if (value == "module_key") m_kind = Kind::ModuleKey;
    else return fail("expects skf, key or module_key");
  } else if (key == "token.image_size") {
    if (!SimParseDecimal(value, 0, 870000, &v)) return fail("expects 0..870000 bytes");
    m_imageSize = v;
  } else if (key == "token.image_block") {
    if (!SimParseDecimal(value, 1, 65535, &v)) return fail("expects 1..65535 bytes");
    m_imageBlock = v;
  } else if (key == "token.image_waits") {
    if (!SimParseDecimal(value, 0, 1000000, &v)) return fail("expects a count");
    m_imageWaits = static_cast<unsigned>(v);
  } else if (key == "touch.script") {
    std::string why;
    auto touches = SimParseTouchScript(value, &why);
    if (!touches) return fail(why.c_str());
    m_script.assign(touches->begin(), touches->end());
  } else {
    return fail("unknown key");
  }
  return true;
}

bool SimFpToken::addTouches(const std::string& script, std::string* error) {
  auto touches = SimParseTouchScript(script, error);
  if (!touches) return false;
  std::lock_guard<std::mutex> g(m_mutex);
  m_script.insert(m_script.end(), touches->begin(), touches->end());
  return true;
}

std::function<std::optional<SimBytes>(const SimBytes&)> SimFpToken::handler() {
  return [this](const SimBytes& m) -> std::optional<SimBytes> { return answer(m); };
}

std::vector<SimBytes> SimFpToken::apdus() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_apdus;
}

void SimFpToken::clearApdus() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_apdus.clear();
}

std::vector<uint8_t> SimFpToken::fingers() const {
  std::lock_guard<std::mutex> g(m_mutex);
  std::vector<uint8_t> out;
  for (const auto& entry : m_fingers) out.push_back(entry.first);
  return out;
}

// The key packs class and instruction, so class 80 with INS F5 gives 0x80F5. A scripted reply
// matches whatever P1, P2 and data follow, and it bypasses the state machine.
void SimFpToken::script(uint8_t cla, uint8_t ins, SimBytes bytes) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_scripted[static_cast<uint16_t>(cla << 8 | ins)] = std::move(bytes);
}

// Every APDU is logged before parsing, so malformed ones show up in apdus() too and answer
// kWrongLength. A scripted reply wins over the family handlers.
SimBytes SimFpToken::answer(const SimBytes& wire) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_apdus.push_back(wire);
  auto apdu = parse(wire);
  if (!apdu) return reply({}, kWrongLength);
  auto scripted = m_scripted.find(static_cast<uint16_t>(apdu->cla << 8 | apdu->ins));
  if (scripted != m_scripted.end()) return scripted->second;
  return answerLocked(*apdu);
}

SimBytes SimFpToken::answerLocked(const Apdu& apdu) {
  // The class byte must belong to the configured kind; for example, a key-kind token answers
  // kNoCla to a class 80 APDU.
  if (m_kind == Kind::Skf && apdu.cla == 0x80) return skf(apdu);
  if (m_kind == Kind::Key && apdu.cla == 0xFE) return key(apdu);
  if (m_kind == Kind::ModuleKey && apdu.cla == 0xFE) return moduleKey(apdu);
  return reply({}, kNoCla);
}

void SimFpToken::startEnrolment() {
  m_op = Op::Enrolling;
  m_good = 0;
  m_cancelled = false;
}

// Clears the previous match and the wanted finger. skf sets m_wanted only after calling this, so
// that order must be kept.
void SimFpToken::startVerification() {
  m_op = Op::Verifying;
  m_cancelled = false;
  m_matched.clear();
  m_wanted.reset();
}

// The cancelled flag is raised only if an operation was running, so the next poll answers
// kCancelled once. Aborting also ends an image transfer.
void SimFpToken::abortCapture() {
  if (m_op != Op::Idle) m_cancelled = true;
  m_op = Op::Idle;
  m_imaging = false;
}

// Each call runs one poll, which may consume a touch. With token.state_sw the state rides in the
// low byte of 6Fxx with no data; kDone, for example, gives 0x6FE1.
SimBytes SimFpToken::stateReply() {
  const uint8_t state = poll();
  if (m_stateSw) return reply({}, static_cast<uint16_t>(0x6F00 | state));
  return reply({state}, kOk);
}

// Rounds up: 7800 bytes in 3400-byte blocks is (7800 + 3399) / 3400 = 3 blocks, and a size of 0
// gives 0.
unsigned SimFpToken::imageBlocks() const {
  return static_cast<unsigned>((m_imageSize + m_imageBlock - 1) / m_imageBlock);
}

// The whole impression is regenerated on every call. Block 2 of the default image starts at 6800
// and ends at 10200, clipped to the image's length. Block 3 starts past the end and yields
// nothing.
std::optional<SimBytes> SimFpToken::imageBlock(unsigned index) const {
  const size_t start = static_cast<size_t>(index) * m_imageBlock;
  if (start >= m_imageSize) return std::nullopt;
  const SimBytes whole = SimFingerImages::impression(1, 0, m_imageSize, 1);
  const size_t end = std::min(start + m_imageBlock, whole.size());
  return SimBytes(whole.begin() + static_cast<std::ptrdiff_t>(start), whole.begin() + static_cast<std::ptrdiff_t>(end));
}

SimBytes SimFpToken::key(const Apdu& a) {
  static const std::string enrol = "u2f enroll fp", verify = "u2f verify fp", erase = "u2f delete fp";
  auto text = [&](const std::string& t) { return a.data == SimBytes(t.begin(), t.end()); };
  switch (a.ins) {
    case 0x71:
      if (!text(enrol)) return reply({}, kBadData);
      startEnrolment();
      return reply({}, kOk);
    case 0x72:
      if (!text(verify)) return reply({}, kBadData);
      startVerification();
      return reply({}, kOk);
    case 0x75: return stateReply();
    case 0x76: {
      if (a.p1 != 0x80) return reply({}, kBadP1P2);
      SimBytes numbers;
      for (const auto& entry : m_fingers) numbers.push_back(entry.first);
      return reply(numbers, kOk);
    }
    case 0x73:
      if (!text(erase)) return reply({}, kBadData);
      if (a.p1 == 0x00) {
        m_fingers.clear();
        return reply({}, kOk);
      }
      // P1 holds the finger number plus one, so P1 04 deletes finger 3.
      if (m_fingers.erase(static_cast<uint8_t>(a.p1 - 1)) == 0) return reply({}, kNotFound);
      return reply({}, kOk);
    case 0x10:
      abortCapture();
      return reply({}, kOk);
    case 0x77:
      m_imaging = true;
      m_imageWaitsLeft = m_imageWaits;
      return reply({}, kOk);
    case 0x78: {
      // Image polls need a preceding 77. P1 00 answers kWaiting and uses up one wait until none
      // remain, then answers kDone with the block count. A block request is refused while waits
      // remain or when P2 is past the last block.
      if (!m_imaging) return reply({}, kNotFound);
      if (a.p1 == 0x00) {
        if (m_imageWaitsLeft > 0) {
          --m_imageWaitsLeft;
          return reply({State::kWaiting, 0x00}, kOk);
        }
        return reply({State::kDone, static_cast<uint8_t>(imageBlocks())}, kOk);
      }
      auto block = imageBlock(a.p2);
      if (a.p1 != 0x01 || !block || m_imageWaitsLeft > 0) return reply({}, kBadP1P2);
      return reply(*block, kOk);
    }
    default: return reply({}, kNoIns);
  }
}

SimBytes SimFpToken::moduleKey(const Apdu& a) {
  switch (a.ins) {
    case 0x71:
      startEnrolment();
      return reply({}, kOk);
    case 0x72:
      startVerification();
      return reply({}, kOk);
    case 0x74:
      abortCapture();
      return reply({}, kOk);
    case 0x75: {
      if (a.p1 == 0x00) return stateReply();
      SimBytes ids;
      // Concatenates the 32-byte identifiers of the matched fingers. This is empty until a
      // verification matches.
      for (uint8_t n : m_matched) ids.insert(ids.end(), m_ids[n].begin(), m_ids[n].end());
      return reply(ids, kOk);
    }
    case 0x76: {
      SimBytes ids;
      for (const auto& entry : m_fingers) ids.insert(ids.end(), m_ids[entry.first].begin(), m_ids[entry.first].end());
      return reply(ids, kOk);
    }
    case 0x73:
      if (a.p1 == 0x00 && a.p2 == 0x00) {
        m_fingers.clear();
        return reply({}, kOk);
      }
      // A single delete must carry P1 01, one data byte n and P2 n + 1; finger 2 is 73 01 03 with
      // data 02. The finger's identifier is removed with it.
      if (a.p1 != 0x01 || a.data.size() != 1 || a.p2 != static_cast<uint8_t>(a.data[0] + 1))
        return reply({}, kBadP1P2);
      if (m_fingers.erase(a.data[0]) == 0) return reply({}, kNotFound);
      m_ids.erase(a.data[0]);
      return reply({}, kOk);
    case 0x7F: return reply(m_enrolData, kOk);
    case 0x7D: return reply(m_template, kOk);
    case 0x7E:
      m_enrolData = a.data;
      return reply({}, kOk);
    case 0x7C:
      m_template = a.data;
      return reply({}, kOk);
    case 0x77: return reply({}, kOk);
    case 0x79: {
      // Unlike the key family, this transfer needs no start command and has no waiting polls.
      if (a.p1 == 0x00) return reply({static_cast<uint8_t>(imageBlocks())}, kOk);
      auto block = imageBlock(a.p2);
      if (a.p1 != 0x01 || !block) return reply({}, kBadP1P2);
      return reply(*block, kOk);
    }
    default: return reply({}, kNoIns);
  }
}

uint8_t SimFpToken::poll() {
  // While idle, a poll reports kCancelled once after an abort and kInvalid otherwise, consuming no
  // touch.
  if (m_op == Op::Idle) {
    if (m_cancelled) {
      m_cancelled = false;
      return State::kCancelled;
    }
    return State::kInvalid;
  }
  // Enrolment completes on the poll after the last counted touch, without consuming one. With
  // token.touches 3, three good touches answer kGoodTouch. The fourth poll stores the finger under
  // the lowest free number below capacity and answers kDone, or answers kFull; either way the
  // operation ends.
  if (m_op == Op::Enrolling && m_good >= m_touches) {
    m_op = Op::Idle;
    for (unsigned n = 0; n < m_capacity; ++n) {
      if (m_fingers.count(static_cast<uint8_t>(n)) == 0) {
        m_fingers[static_cast<uint8_t>(n)] = m_nextIdentity++;
        SimBytes id(32);
        // If RAND_bytes fails, the identifier falls back to 32 copies of the finger number.
        if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) id.assign(32, static_cast<uint8_t>(n));
        m_ids[static_cast<uint8_t>(n)] = id;
        return State::kDone;
      }
    }
    return State::kFull;
  }
  if (m_script.empty()) return State::kWaiting;
  const SimTouch touch = m_script.front();
  m_script.pop_front();
  if (uint8_t state = placement(touch.kind)) return state;
  if (m_op == Op::Enrolling) {
    ++m_good;
    return State::kGoodTouch;
  }
  // Any touch that is not a placement ends a verification. A match needs a Finger touch whose slot
  // is enrolled and, when a finger was asked for, is that finger. m_matched is set only on a
  // match.
  m_op = Op::Idle;
  const bool known = touch.kind == SimTouch::Kind::Finger && touch.slot <= 0xFF &&
                     m_fingers.count(static_cast<uint8_t>(touch.slot)) != 0;
  if (!known || (m_wanted && *m_wanted != touch.slot)) return State::kFailed;
  m_matched = {static_cast<uint8_t>(touch.slot)};
  return m_verifyNoAuth ? State::kOkWithoutAuth : State::kDone;
}

SimBytes SimFpToken::skf(const Apdu& a) {
  switch (a.ins) {
    case 0x7F: return reply(m_userId, kOk);
    case 0xF1:
      startEnrolment();
      return reply({}, kOk);
    case 0xF2:
      // Checking the length before startVerification means a bad length leaves the current
      // operation untouched. Two data bytes are read as one number and kept as a byte, so 00 03
      // asks for finger 3.
      if (!a.data.empty() && a.data.size() != 2) return reply({}, kWrongLength);
      startVerification();
      if (a.data.size() == 2) m_wanted = static_cast<uint8_t>(SimGetBe16(a.data.data()));
      return reply({}, kOk);
    case 0xF4:
      abortCapture();
      return reply({}, kOk);
    case 0xF5:
      // P1 01 returns the matched numbers without polling, so it consumes no touch.
      if (a.p1 == 0x01) return reply(m_matched, kOk);
      if (a.p1 != 0x00) return reply({}, kBadP1P2);
      return stateReply();
    case 0xF6: {
      if (a.p1 != 0x80) return reply({}, kBadP1P2);
      SimBytes numbers;
      for (const auto& entry : m_fingers) numbers.push_back(entry.first);
      return reply(numbers, kOk);
    }
    case 0xF3:
      if (a.p1 == 0x00) {
        m_fingers.clear();
        return reply({}, kOk);
      }
      if (m_fingers.erase(static_cast<uint8_t>(a.p1 - 1)) == 0) return reply({}, kNotFound);
      return reply({}, kOk);
    default: return reply({}, kNoIns);
  }
}
