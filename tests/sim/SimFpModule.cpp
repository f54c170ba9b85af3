/*
 * Simulates a fingerprint module. onFrame parses and deciphers one module frame with the session
 * key in force, hands the first body byte to the command table and builds the reply frame.
 * onUsbRequest and onLinkFrame add their link's framing around that and append a record to the
 * history and the sink. Most methods lock one recursive mutex, so command handlers running inside
 * onFrame, and nested calls, can take it again on the same thread.
 */
#include "SimFpModule.h"

#include "SimCommands.h"
#include "SimKrvnWrapper.h"

namespace {
bool take(int& counter) { return SimTakeFault(counter); }
}  // namespace

// An empty configured key leaves the channel plaintext. Module-specific commands are registered
// after the common ones, into the same table.
SimFpModule::SimFpModule(SimModuleConfig config) : m_config(std::move(config)) {
  if (!m_config.sessionKey.empty()) setSessionKey(m_config.sessionKey, m_config.sessionIv);
  SimRegisterModuleCommands(m_commands);
  if (SimMohSensor::isMoh(m_config)) SimRegisterMohCommands(m_commands);
  if (SimIsQdrnModule(m_config)) SimRegisterQdrnCommands(m_commands);
  m_fingers.configure(m_config);
}

void SimFpModule::setSessionKey(SimBytes key, SimBytes iv) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_key.key = std::move(key);
  m_key.iv = std::move(iv);
}

void SimFpModule::clearSessionKey() {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_key = SimSessionKey{};
}

std::vector<SimRequestRecord> SimFpModule::history() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_history;
}

void SimFpModule::clearHistory() {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_history.clear();
}

void SimFpModule::setHistorySink(std::function<void(const SimRequestRecord&)> sink) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_sink = std::move(sink);
}

std::optional<SimBytes> SimFpModule::onFrame(const SimBytes& frame, SimRequestRecord* record) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  SimRequestRecord scratch;
  if (!record) record = &scratch;

  const SimSessionKey* key = sessionKey();
  // The key is copied before any handler runs, because a handler may set or clear the session key.
  // The reply must still be enciphered with the key that deciphered its request.
  SimSessionKey keyUsed = key ? *key : SimSessionKey{};
  auto parsed = SimModuleFrame::parse(frame, key);
  record->frameError = parsed.error;
  record->enciphered = parsed.enciphered;

  SimReply reply;
  bool encipherReply = false;
  // Framing errors get no reply at all. A bad CRC or an undecipherable body still gets a
  // status-only reply, sent in plaintext because encipherReply stays false.
  switch (parsed.error) {
    case SimModuleFrame::Error::TooShort:
    case SimModuleFrame::Error::LengthMismatch:
    case SimModuleFrame::Error::BadSync:
      return std::nullopt;  // not a frame: a module ignores it
    case SimModuleFrame::Error::BadCrc:
      reply.status = kSimStatusCrcError;
      break;
    case SimModuleFrame::Error::NoKey:
    case SimModuleFrame::Error::Decipher:
    case SimModuleFrame::Error::EmptyBody:
      reply.status = kSimStatusBadCommand;
      break;
    case SimModuleFrame::Error::None: {
      record->frameOk = true;
      SimRequest request;
      // Reading body[0] relies on parse reporting EmptyBody when the body has no bytes. The rest
      // of the body becomes the command data.
      request.command = parsed.body[0];
      request.data.assign(parsed.body.begin() + 1, parsed.body.end());
      request.enciphered = parsed.enciphered;
      record->command = request.command;
      record->data = request.data;
      encipherReply = parsed.enciphered;
      const SimCommandHandler* handler = m_commands.find(request.command);
      if (handler) {
        reply = (*handler)(*this, request);
      } else {
        reply.status = kSimStatusBadCommand;
      }
      break;
    }
  }
  // A handler can ask for silence: the record keeps what was parsed, but no frame goes back.
  if (reply.silent) return std::nullopt;
  // Room for the whole body first: growing a one-byte vector by insert
  // trips a false array-bounds warning of GCC 12 at -O2.
  SimBytes body;
  body.reserve(1 + reply.data.size());
  body.push_back(reply.status);
  body.insert(body.end(), reply.data.begin(), reply.data.end());
  return SimModuleFrame::build(body, encipherReply ? &keyUsed : nullptr);
}

std::optional<SimBytes> SimFpModule::onLinkFrame(const SimBytes& frame) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  SimRequestRecord record;
  record.wire = frame;
  record.wrapperOk = true;
  auto reply = onFrame(frame, &record);
  record.answered = reply.has_value();
  recordRequest(record);
  return reply;
}

void SimFpModule::recordRequest(const SimRequestRecord& record) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_history.push_back(record);
  if (m_sink) m_sink(record);
}

SimUsbAnswer SimFpModule::onUsbRequest(const SimBytes& wire) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  SimUsbAnswer answer;
  SimRequestRecord record;
  record.wire = wire;
  SimFaults& f = m_config.faults;

  // finish records every outcome, including a vanish or an unreadable wrapper. It marks the
  // request answered only when at least one read is queued.
  auto finish = [&]() {
    record.answered = !answer.reads.empty();
    m_history.push_back(record);
    if (m_sink) m_sink(record);
    return answer;
  };

  if (take(f.vanish)) {
    answer.vanish = true;
    return finish();
  }
  auto payload = SimKrvnWrapper::unwrap(wire);
  if (!payload) return finish();
  record.wrapperOk = true;

  const uint64_t touchesBefore = m_fingers.touchesTaken();
  auto replyFrame = onFrame(*payload, &record);
  // Because of the short-circuit, take(f.noReply) is consulted only for requests that produced a
  // reply frame.
  if (!replyFrame || take(f.noReply)) return finish();

  SimBytes out = *SimKrvnWrapper::wrap(*replyFrame);
  if (take(f.badMagic)) out[0] ^= 0x20;  // 'K' becomes 'k'
  if (take(f.badCrc)) out.back() ^= 0xFF;
  // take(f.split) is consulted before splitSize is checked. With 10 wrapped bytes and splitSize 4,
  // the loop yields reads of 4, 4 and 2 bytes; min keeps the last slice inside the buffer.
  if (take(f.split) && f.splitSize > 0) {
    for (size_t at = 0; at < out.size(); at += f.splitSize)
      answer.reads.emplace_back(out.begin() + static_cast<long>(at),
                                out.begin() + static_cast<long>(std::min(out.size(), at + f.splitSize)));
  } else {
    answer.reads.push_back(std::move(out));
  }
  answer.delayMs = replyDelayMs(touchesBefore);
  return finish();
}

// With faults.replyDelayMs 50 and touchDelayMs 200, the result is 250 when the request took a
// touch and 50 when it did not.
unsigned SimFpModule::replyDelayMs(uint64_t touchesBefore) const {
  const bool touched = m_fingers.touchesTaken() != touchesBefore;
  return m_config.faults.replyDelayMs + (touched ? m_fingers.touchDelayMs() : 0);
}
