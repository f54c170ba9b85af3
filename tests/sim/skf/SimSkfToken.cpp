/*
 * Implements the simulated token: its state of applications, containers and device information, a
 * dispatcher that turns a command APDU into a response, and entry points for each transport. Every
 * transport lambda and test hook takes m_mutex. Transports strip their own framing and pass the
 * APDU to serve, which runs the registered handler and records the exchange in the history. Test
 * hooks arm a one-shot change that serve applies to the next command only and then clears.
 */
#include "SimSkfToken.h"

#include <cstring>

#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"
#include "SimSkfCrypto.h"

// The PIN is zero-padded or cut to 16 bytes, hashed with SHA-1, and the 20-byte digest cut to its
// first 16. PINs that differ only after byte 16 give the same key.
SimBytes SimSkfPinKey(const SimBytes& pin) {
  SimBytes block(16, 0);
  std::copy(pin.begin(), pin.begin() + static_cast<long>(std::min<size_t>(pin.size(), 16)), block.begin());
  SimBytes digest = SimDigest("SHA1", block);
  digest.resize(16);
  return digest;
}

SimBytes SimSkfPinKey(const std::string& pin) { return SimSkfPinKey(SimBytes(pin.begin(), pin.end())); }

SimBytes SimSkfDefaultDevInfo() {
  // The buffer starts zero-filled, so the text fields, copied without terminators, still end in
  // zeros.
  SimBytes r(234, 0);
  auto text = [&r](size_t at, const char* s) { std::memcpy(&r[at], s, std::strlen(s)); };
  r[0] = 0x11, r[1] = 0x11, r[2] = 0x22, r[3] = 0x22;
  text(4, "Korvane Sim");
  text(68, "Korvane Issuer");
  text(132, "SIM TOKEN");
  text(164, "SKF-SIM-0001");
  r[196] = 0x01, r[197] = 0x02, r[198] = 0x03, r[199] = 0x04;
  // Capabilities, big-endian as a token sends them.
  r[202] = 0x04, r[203] = 0x07;  // symmetric 00 00 04 07
  r[206] = 0x01;                 // asymmetric 00 00 01 00
  r[211] = 0x07;                 // hash 00 00 00 07
  r[214] = 0x04, r[215] = 0x01;  // device authentication 00 00 04 01
  r[217] = 0x01;                 // total space 00 01 00 00
  r[222] = 0x80;                 // free space 00 00 80 00
  // The last ten bytes run A1, A2 and so on up to AA.
  for (size_t i = 224; i < 234; ++i) r[i] = static_cast<uint8_t>(0xA1 + (i - 224));
  return r;
}

SimSkfState SimSkfState::standard() {
  SimSkfState s;
  s.devInfo = SimSkfDefaultDevInfo();
  s.deviceKey = SimFromHex("00112233445566778899AABBCCDDEEFF").value();
  SimSkfApp app;
  // The id is set directly, so createApplication's search for a free id starts past it, at 2.
  app.id = 1;
  app.name = "APP1";
  // Retry counters start full: 6 of 6 for the user PIN, 10 of 10 for the administrator PIN.
  app.user = SimSkfPin{SimSkfPinKey("123456"), 6, 6};
  app.admin = SimSkfPin{SimSkfPinKey("admin123"), 10, 10};
  s.apps.push_back(app);
  return s;
}

// The pointer refers into apps and is only good until that vector is next resized by push_back or
// erase.
SimSkfApp* SimSkfState::app(uint16_t id) {
  for (auto& a : apps)
    if (a.id == id) return &a;
  return nullptr;
}

SimSkfContainer* SimSkfApp::container(uint16_t containerId) {
  for (auto& c : containers)
    if (c.id == containerId) return &c;
  return nullptr;
}

SimSkfToken::SimSkfToken(SimSkfState state) : m_state(std::move(state)) {
  SimSkfRegisterSecurityCommands(*this);
  SimSkfRegisterDeviceCommands(*this);
  SimSkfRegisterStorageCommands(*this);
  SimSkfRegisterCipherCommands(*this);
  SimSkfRegisterRsaCommands(*this);
  SimSkfRegisterEccCommands(*this);
}

SimSkfOverstate SimSkfToken::takeOverstate() {
  // Read and reset, so a pending value is seen by one reader only.
  const SimSkfOverstate f = m_overstate;
  m_overstate = SimSkfOverstate::None;
  return f;
}

std::optional<SimBytes> SimSkfToken::takeChallenge() {
  std::optional<SimBytes> c;
  // Swapping leaves the stored challenge empty, so each challenge can be taken only once.
  c.swap(m_state.challenge);
  return c;
}

// Callers must hold m_mutex; each entry point below takes it before calling.
SimBytes SimSkfToken::serve(const SimBytes& wire, const SimBytes& apdu) {
  SimSkfRecord rec;
  rec.wire = wire;
  rec.apdu = apdu;
  std::optional<SimSkfApdu> command = SimSkfParseApdu(apdu);
  SimSkfAnswer answer;
  // A raw reply replaces the whole response, status word included. It returns before the cut,
  // extend and overstate settings are cleared, so those stay armed for the next command.
  if (m_rawNext) {
    if (command) {
      rec.parsed = true;
      rec.command = *command;
    }
    rec.response = std::move(*m_rawNext);
    m_rawNext.reset();
    m_history.push_back(rec);
    return rec.response;
  }
  // An armed failure answers with that status and runs no handler, so the token state is left
  // untouched.
  if (m_failNext) {
    answer = SimSkfStatus(*m_failNext);
    m_failNext.reset();
  } else if (!command) {
    answer = SimSkfStatus(0x6700);
  } else if (command->cla != 0x80 && command->cla != 0x84) {
    answer = SimSkfStatus(0x6E00);
  } else {
    auto it = m_handlers.find(command->ins);
    answer = it == m_handlers.end() ? SimSkfStatus(0x6D00) : it->second(*this, *command);
  }
  if (command) {
    rec.parsed = true;
    rec.command = *command;
  }
  // This runs after the handler, so a value armed by overstateNext reaches only this command's
  // handler.
  m_overstate = SimSkfOverstate::None;  // for the next command only
  if (m_cutNext) {
    // Cuts only the data, never the status word: 10 data bytes cut by 3 leave 7, and cut by 12
    // leave none.
    answer.data.resize(answer.data.size() > m_cutNext ? answer.data.size() - m_cutNext : 0);
    m_cutNext = 0;
  }
  if (m_extendNext) {
    // The padding is added after any cut, and the status word still goes last.
    answer.data.insert(answer.data.end(), m_extendNext, 0xA5);
    m_extendNext = 0;
  }
  SimBytes response = std::move(answer.data);
  // The status goes on big-endian, so 9000 ends the response with 90 00.
  SimPutBe16(response, answer.sw);
  rec.response = response;
  m_history.push_back(std::move(rec));
  return response;
}

// Keeps a frame that never reached serve; only the wire bytes are set.
void SimSkfToken::recordMalformed(const SimBytes& wire) {
  SimSkfRecord rec;
  rec.wire = wire;
  m_history.push_back(std::move(rec));
}

SimBytes SimSkfToken::onApdu(const SimBytes& apdu) {
  std::lock_guard<std::mutex> g(m_mutex);
  return serve(apdu, apdu);
}

std::function<SimUsbAnswer(const SimBytes&)> SimSkfToken::wbfHandler() {
  return [this](const SimBytes& wire) {
    std::lock_guard<std::mutex> g(m_mutex);
    SimUsbAnswer a;
    // A frame that does not unwrap is recorded and gets no reply; a reply that cannot be wrapped
    // also leaves nothing to read.
    std::optional<SimBytes> apdu = SimKrvnWrapper::unwrap(wire);
    if (!apdu) {
      recordMalformed(wire);
      return a;
    }
    if (auto reply = SimKrvnWrapper::wrap(serve(wire, *apdu))) a.reads.push_back(std::move(*reply));
    return a;
  };
}

std::function<SimUsbAnswer(const SimBytes&)> SimSkfToken::uartHandler() {
  return [this](const SimBytes& wire) {
    std::lock_guard<std::mutex> g(m_mutex);
    SimUsbAnswer a;
    std::optional<SimBytes> payload = SimKrvnWrapper::unwrap(wire);
    SimModuleFrame::Parsed frame;
    if (payload) frame = SimModuleFrame::parse(*payload);
    // No key is passed to parse on this transport, so any frame marked enciphered is recorded and
    // answered with nothing.
    if (!payload || frame.error != SimModuleFrame::Error::None || frame.enciphered) {
      recordMalformed(wire);
      return a;
    }
    std::optional<SimBytes> reply = SimModuleFrame::build(serve(wire, frame.body));
    if (reply) reply = SimKrvnWrapper::wrap(*reply);
    if (reply) a.reads.push_back(std::move(*reply));
    return a;
  };
}

std::function<std::optional<SimBytes>(const SimBytes&)> SimSkfToken::hidHandler() {
  return [this](const SimBytes& message) -> std::optional<SimBytes> {
    std::lock_guard<std::mutex> g(m_mutex);
    return serve(message, message);
  };
}

SimSerialPort::Responder SimSkfToken::serialResponder() {
  return [this](const SimBytes& wire) {
    std::lock_guard<std::mutex> g(m_mutex);
    SimSerialAnswer a;
    // A set channel key lets parse decipher frames; the reply is enciphered only when the request
    // was.
    const SimSessionKey* key = m_channelKey ? &*m_channelKey : nullptr;
    SimModuleFrame::Parsed frame = SimModuleFrame::parse(wire, key);
    if (frame.error != SimModuleFrame::Error::None) {
      recordMalformed(wire);
      return a;
    }
    std::optional<SimBytes> reply = SimModuleFrame::build(serve(wire, frame.body), frame.enciphered ? key : nullptr);
    if (reply) a.writes.push_back(std::move(*reply));
    return a;
  };
}

std::function<SimBytes(const SimBytes&)> SimSkfToken::payloadHandler() {
  return [this](const SimBytes& payload) {
    std::lock_guard<std::mutex> g(m_mutex);
    return serve(payload, payload);
  };
}

void SimSkfToken::setChannelKey(std::optional<SimSessionKey> key) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_channelKey = std::move(key);
}

std::vector<SimSkfRecord> SimSkfToken::history() const {
  std::lock_guard<std::mutex> g(m_mutex);
  // The copy is taken under the lock, so callers can read it while commands keep arriving.
  return m_history;
}

void SimSkfToken::clearHistory() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_history.clear();
}

// Each hook stores one value; calling it again before the next command replaces the earlier one.
void SimSkfToken::failNext(uint16_t sw) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_failNext = sw;
}

void SimSkfToken::cutNext(size_t n) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_cutNext = n;
}

void SimSkfToken::rawNext(SimBytes bytes) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_rawNext = std::move(bytes);
}

void SimSkfToken::extendNext(size_t n) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_extendNext = n;
}

void SimSkfToken::overstateNext(SimSkfOverstate field) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_overstate = field;
}
