/*
 * CCID reader state machine. onBulkOut appends writes to m_stream, cuts complete messages with a
 * 10-byte header, logs each as a Request and passes it to answer, which builds replies through
 * message(). PowerOn sets m_powered; PowerOff and card removal clear it. XfrBlock reaches m_card
 * only while the card is present and powered. failNext and overstateNextLength each apply once, to
 * the next answered message. Public methods lock m_mutex; answer and message run under the lock
 * onBulkOut already holds.
 */
#include "SimCcidReader.h"

namespace {
constexpr size_t kHeader = 10;

uint32_t getLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void putLe32(SimBytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
}  // namespace

SimCcidReader::SimCcidReader()
    : m_atr{0x3B, 0x9F, 0x95, 0x81, 0x31, 0xFE, 0x9F, 0x00, 0x66, 0x46, 0x53, 0x05},
      m_card([](const SimBytes&) { return SimBytes{0x90, 0x00}; }) {}

std::vector<SimCcidReader::Answer> SimCcidReader::onBulkOut(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_stream.insert(m_stream.end(), data, data + length);
  std::vector<Answer> answers;
  while (m_stream.size() >= kHeader) {
    // dwLength at bytes 1..4, little-endian, counts only the data; a header 6F 05 00 00 00 ..
    // needs 15 bytes before it is cut.
    size_t need = kHeader + getLe32(&m_stream[1]);
    if (m_stream.size() < need) break;
    Request r;
    r.type = m_stream[0];
    r.slot = m_stream[5];
    r.sequence = m_stream[6];
    // Bytes 7..9 are kept raw, since their meaning depends on the message type.
    r.tail.assign(m_stream.begin() + 7, m_stream.begin() + 10);
    r.data.assign(m_stream.begin() + kHeader, m_stream.begin() + static_cast<long>(need));
    // Consumed bytes are dropped, so one write holding two messages yields two answers and a
    // partial tail waits.
    m_stream.erase(m_stream.begin(), m_stream.begin() + static_cast<long>(need));
    m_requests.push_back(r);
    answers.push_back(answer(r));
  }
  return answers;
}

/* bStatus: bits 0-1 the card (0 active, 1 present and unpowered, 2 absent),
 * bits 6-7 the command status. */
SimBytes SimCcidReader::message(uint8_t type, const Request& request, uint8_t commandStatus, uint8_t error,
                                const SimBytes& data) const {
  // Card code: 2 absent, 0 active, 1 present and unpowered.
  uint8_t icc = !m_present ? 2 : (m_powered ? 0 : 1);
  SimBytes m{type};
  putLe32(m, static_cast<uint32_t>(data.size()));
  m.push_back(request.slot);
  m.push_back(request.sequence);
  // Command status goes to bits 6-7; a failure with the card absent gives 1 << 6 | 2 = 0x42.
  m.push_back(static_cast<uint8_t>(commandStatus << 6 | icc));
  m.push_back(error);
  // The last header byte is always 0.
  m.push_back(0);
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

SimCcidReader::Answer SimCcidReader::answer(const Request& r) {
  Answer a;
  a.delayMs = m_delayMs;
  constexpr uint8_t kDataBlock = 0x80, kSlotStatus = 0x81;
  // PowerOn and XfrBlock answer with DataBlock, everything else with SlotStatus; a forced failure
  // keeps that type.
  uint8_t replyType = (r.type == 0x62 || r.type == 0x6F) ? kDataBlock : kSlotStatus;
  // Time-extension replies carry command status 2 and error byte 1, no data, and always come
  // before the final reply.
  for (unsigned i = 0; i < m_timeExtensions; ++i) a.reads.push_back(message(replyType, r, 2, 1, {}));
  SimBytes reply;
  // A forced failure overrides any type, so a PowerOn then leaves the card unpowered.
  if (m_failNext >= 0) {
    reply = message(replyType, r, 1, static_cast<uint8_t>(m_failNext), {});
    m_failNext = -1;
  } else if (r.type == 0x62) {
    if (m_present) {
      m_powered = true;
      reply = message(kDataBlock, r, 0, 0, m_atr);
    } else {
      reply = message(kDataBlock, r, 1, 0xFE, {});
    }
  } else if (r.type == 0x63) {
    m_powered = false;
    reply = message(kSlotStatus, r, 0, 0, {});
  } else if (r.type == 0x65) {
    reply = message(kSlotStatus, r, 0, 0, {});
  } else if (r.type == 0x6F) {
    // An absent or unpowered card gives status 1 with bError 0xFE, and m_card is not called.
    reply = (m_present && m_powered) ? message(kDataBlock, r, 0, 0, m_card(r.data)) : message(kDataBlock, r, 1, 0xFE, {});
  } else {
    reply = message(kSlotStatus, r, 1, 0, {});
  }
  if (m_overstate != 0) {
    // Raises the length field without adding data: a 12-byte ATR with extra 4 claims 16.
    uint32_t claimed = getLe32(&reply[1]) + m_overstate;
    for (int i = 0; i < 4; ++i) reply[1 + static_cast<size_t>(i)] = static_cast<uint8_t>((claimed >> (8 * i)) & 0xFF);
    m_overstate = 0;
  }
  a.reads.push_back(std::move(reply));
  return a;
}

void SimCcidReader::setAtr(SimBytes atr) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_atr = std::move(atr);
}
void SimCcidReader::setCard(std::function<SimBytes(const SimBytes&)> card) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_card = std::move(card);
}
SimBytes SimCcidReader::setCardPresent(bool present) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_present = present;
  // Removal drops power, so XfrBlock fails after reinsertion until another PowerOn.
  if (!present) m_powered = false;
  // Slot 0 is field 0 of the first bitmap byte: bit 0 present, bit 1 changed.
  return SimBytes{0x50, static_cast<uint8_t>(0x02 | (present ? 0x01 : 0x00))};
}
bool SimCcidReader::cardPresent() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_present;
}
bool SimCcidReader::powered() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_powered;
}
void SimCcidReader::setTimeExtensions(unsigned count) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_timeExtensions = count;
}
void SimCcidReader::failNext(uint8_t bError) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_failNext = bError;
}
void SimCcidReader::overstateNextLength(uint32_t extra) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_overstate = extra;
}
void SimCcidReader::setAnswerDelay(uint32_t ms) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_delayMs = ms;
}
std::vector<SimCcidReader::Request> SimCcidReader::requests() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}
std::vector<SimBytes> SimCcidReader::apdus() const {
  std::lock_guard<std::mutex> g(m_mutex);
  std::vector<SimBytes> out;
  for (const auto& r : m_requests)
    if (r.type == 0x6F) out.push_back(r.data);
  return out;
}
void SimCcidReader::clearHistory() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_requests.clear();
}
