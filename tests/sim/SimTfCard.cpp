/*
 * Emulates the card's command processing: answer parses each APDU, logs it, applies the fault
 * switches and otherwise passes it to handle, which dispatches on INS and keeps PIN, key,
 * cipher-session and certificate state between calls. Cipher, certificate write and certificate
 * read depend on P1 0 opening a session that later APDUs continue. Test-side accessors share the
 * mutex that answer holds.
 */
#include "SimTfCard.h"

#include <algorithm>
#include <tuple>

namespace {

constexpr uint16_t kOk = 0x9000;

// The status word goes after the data, so 9000 ends a reply as 90 00.
SimBytes withStatus(SimBytes data, uint16_t status) {
  SimPutBe16(data, status);
  return data;
}
SimBytes status(uint16_t sw) { return withStatus({}, sw); }

uint32_t be32(const SimBytes& d, size_t at) {
  return (static_cast<uint32_t>(d[at]) << 24) | (static_cast<uint32_t>(d[at + 1]) << 16) |
         (static_cast<uint32_t>(d[at + 2]) << 8) | d[at + 3];
}

}  // namespace

SimTfCard::SimTfCard() {
  // Default public-key reply: 02 then A0..DF, 65 bytes.
  m_publicKey.push_back(0x02);
  for (int i = 0; i < 64; ++i) m_publicKey.push_back(static_cast<uint8_t>(0xA0 + i));
  for (int i = 0; i < 16; ++i) m_whoAmI.push_back(static_cast<uint8_t>(i));
}

SimTfCard::Apdu SimTfCard::parse(const SimBytes& b) {
  Apdu a;
  if (b.size() < 4) return a;
  a.cla = b[0];
  a.ins = b[1];
  a.p1 = b[2];
  a.p2 = b[3];
  if (b.size() == 4) {
    a.wellFormed = true;
    return a;
  }
  // Only the extended form is accepted: a zero byte, then a two-byte field, which at exactly 7
  // bytes is Le with no data.
  if (b.size() < 7 || b[4] != 0) return a;
  const size_t lc = SimGetBe16(&b[5]);
  if (b.size() == 7) {  // Le only
    a.wellFormed = true;
    return a;
  }
  // After the data at most a two-byte Le may follow. 80 20 00 00 00 00 04 31 32 33 34 gives Lc 4
  // and data "1234".
  if (7 + lc > b.size() || b.size() - (7 + lc) > 2) return a;
  a.data.assign(b.begin() + 7, b.begin() + static_cast<long>(7 + lc));
  a.wellFormed = true;
  return a;
}

SimDeviceLayer::Handler SimTfCard::layerHandler() {
  return [this](const SimDeviceLayer::Call& call, uint8_t* reply, uint32_t* replyLength) {
    // The lambda holds this, so the card must outlive the layer.
    return SimDeviceLayer::put(answer(call.written), reply, replyLength);
  };
}

SimBytes SimTfCard::answer(const SimBytes& bytes) {
  std::lock_guard<std::mutex> guard(m_mutex);
  Apdu a = parse(bytes);
  m_apdus.push_back(a);
  if (!a.wellFormed || a.cla != 0x80) return status(0x6700);
  // Order: bad class or form, then a failure for (INS, P1) with P2 ignored, then a raw reply for
  // INS; handle, and its state changes, run only when none applies.
  auto failure = m_failures.find({a.ins, a.p1});
  if (failure != m_failures.end()) return status(failure->second);
  auto raw = m_raw.find(a.ins);
  if (raw != m_raw.end()) return withStatus(raw->second, kOk);
  return handle(a);
}

SimBytes SimTfCard::handle(const Apdu& a) {
  const SimBytes& d = a.data;
  switch (a.ins) {
    case 0x8A: {
      if (a.p1 == 0) {
        // Set form: 0A, length, PIN; 0A 04 31 32 33 34 sets "1234" without touching the retry
        // count.
        if (d.size() < 2 || d[0] != 0x0A || d.size() != 2u + d[1]) return status(0x6700);
        m_pin.assign(d.begin() + 2, d.end());
        m_pinSet = true;
        return status(kOk);
      }
      // Change form: L, L old bytes, 0A, new length, new bytes; the size is checked first so d[1 +
      // L] and d[2 + L] exist.
      if (d.size() < 1 || d.size() < 3u + d[0]) return status(0x6700);
      const size_t oldLen = d[0];
      const SimBytes oldPin(d.begin() + 1, d.begin() + 1 + static_cast<long>(oldLen));
      if (d[1 + oldLen] != 0x0A || d.size() != 3 + oldLen + d[2 + oldLen]) return status(0x6700);
      // A mismatch counts down and reports what is left: from 3 the reply is 63 C2; at 0 it stays
      // 63 C0.
      if (oldPin != m_pin) return status(static_cast<uint16_t>(0x63C0 | (m_retries ? --m_retries : 0)));
      m_pin.assign(d.begin() + 3 + static_cast<long>(oldLen), d.end());
      return status(kOk);
    }
    case 0x20:
      // Without data the retry count is reported; a match restores it to 3.
      if (d.empty()) return withStatus({static_cast<uint8_t>(m_retries)}, kOk);
      if (d != m_pin) return status(static_cast<uint16_t>(0x63C0 | (m_retries ? --m_retries : 0)));
      m_retries = 3;
      m_verified = true;
      return status(kOk);
    case 0x8C:
      return withStatus({static_cast<uint8_t>(m_pinSet ? 1 : 0)}, kOk);
    case 0x8E:
      m_verified = false;
      return status(kOk);
    case 0x42:
      if (a.p1 < 1 || a.p1 > 3) return status(0x6A86);
      return withStatus({'K', 'I', 'D', a.p1}, kOk);
    case 0x46:
      if (a.p1 < 1 || a.p1 > 3) return status(0x6A86);
      // Four slots, so key types 1..3 index directly.
      return withStatus({m_loaded[a.p1], 0x00}, kOk);
    case 0x48:
      if (d.size() != 1 || d[0] < 1 || d[0] > 3) return status(0x6700);
      m_keyPairs.emplace_back(d[0], a.p1, a.p2);
      m_loaded[d[0]] = 1;
      return status(kOk);
    case 0x4A:
      return withStatus(m_publicKey, kOk);
    case 0x4C:
      if (d.size() != 13 + 1 + 16 || d[13] != 0x10) return status(0x6700);
      m_loaded[1] = 1;
      return status(kOk);
    case 0x4E:
      if (d.size() != 13 + 16 + 2) return status(0x6700);
      m_loaded[2] = 1;
      return status(kOk);
    case 0x50:
    case 0x52: {
      if (a.p1 == 0) {
        if (d.size() != 15) return status(0x6700);
        // 13 header bytes then the BE16 total at d[13]; with header[0] 01 the pieces are XORed
        // with 5A ^ 01 = 5B.
        m_cipherKey = kCipherKey ^ d[0];
        m_cipherLeft = SimGetBe16(&d[13]);
        m_cipherOpen = true;
        return status(kOk);
      }
      // Any nonzero P1 carries a piece; too large a piece or no open session gives 6985.
      if (!m_cipherOpen || d.size() > m_cipherLeft) return status(0x6985);
      SimBytes out = d;
      for (uint8_t& b : out) b ^= m_cipherKey;
      m_cipherLeft -= static_cast<uint32_t>(d.size());
      // P1 2 closes even when the total falls short, answering 6700 instead of the piece.
      if (a.p1 == 2) {
        m_cipherOpen = false;
        if (m_cipherLeft != 0) return status(0x6700);
      }
      return withStatus(out, kOk);
    }
    case 0x54:
      if (a.p1 > 3) return status(0x6A86);
      // P1 0 is accepted but clears nothing.
      if (a.p1 >= 1) m_loaded[a.p1] = 0;
      return status(kOk);
    case 0x56:
      return withStatus(m_whoAmI, kOk);
    case 0x92:
      return withStatus(m_flashId, kOk);
    case 0x88:
      return withStatus(m_freeSpace, kOk);
    case 0x82:
      if (a.p1 == 0) {
        // P2 must repeat the last byte of the BE32 id at d[2..5].
        if (d.size() != 6 || a.p2 != d[5]) return status(0x6700);
        m_certWriting = true;
        m_certLength = SimGetBe16(&d[0]);
        m_certId = be32(d, 2);
        m_certPending.clear();
        return status(kOk);
      }
      if (!m_certWriting) return status(0x6985);
      m_certPending.insert(m_certPending.end(), d.begin(), d.end());
      if (a.p1 == 2) {
        m_certWriting = false;
        // A total that misses the announced length is dropped; a match replaces any certificate
        // with that id.
        if (m_certPending.size() != m_certLength) return status(0x6700);
        m_certs[m_certId] = m_certPending;
      }
      return status(kOk);
    case 0x84: {
      if (a.p1 == 0) {
        if (d.size() != 4) return status(0x6700);
        auto it = m_certs.find(be32(d, 0));
        if (it == m_certs.end()) return status(0x6A82);
        m_certReading = it->second;
        m_certReadAt = 0;
        SimBytes length;
        SimPutBe16(length, m_certReading.size());
        return withStatus(length, kOk);
      }
      if (d.size() != 2) return status(0x6700);
      // Pieces are clamped to what remains: a 100-byte certificate read with counts of 64 gives 64
      // bytes, then 36, then empty pieces.
      size_t n = std::min<size_t>(SimGetBe16(&d[0]), m_certReading.size() - m_certReadAt);
      SimBytes piece(m_certReading.begin() + static_cast<long>(m_certReadAt),
                     m_certReading.begin() + static_cast<long>(m_certReadAt + n));
      m_certReadAt += n;
      // The offset has already moved on, so the dropped byte is never sent.
      if (m_shortPieces && !piece.empty()) piece.pop_back();
      return withStatus(piece, kOk);
    }
    case 0x86:
      if (a.p1 == 0) {
        m_certs.clear();
        return status(kOk);
      }
      if (d.size() != 4) return status(0x6700);
      return status(m_certs.erase(be32(d, 0)) ? kOk : 0x6A82);
    default:
      return status(0x6D00);
  }
}

void SimTfCard::setPin(const SimBytes& pin) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_pin = pin;
}
SimBytes SimTfCard::pin() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_pin;
}
void SimTfCard::setPublicKey(const SimBytes& reply) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_publicKey = reply;
}
void SimTfCard::setWhoAmI(const SimBytes& reply) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_whoAmI = reply;
}
void SimTfCard::setFlashId(const SimBytes& reply) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_flashId = reply;
}
void SimTfCard::setFreeSpace(const SimBytes& reply) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_freeSpace = reply;
}
std::optional<SimBytes> SimTfCard::cert(uint32_t id) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_certs.find(id);
  if (it == m_certs.end()) return std::nullopt;
  return it->second;
}
void SimTfCard::putCert(uint32_t id, const SimBytes& cert) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_certs[id] = cert;
}
std::vector<std::tuple<uint8_t, uint8_t, uint8_t>> SimTfCard::keyPairs() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_keyPairs;
}
void SimTfCard::failWith(uint8_t ins, uint8_t p1, uint16_t sw) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_failures[{ins, p1}] = sw;
}
void SimTfCard::replyRaw(uint8_t ins, const SimBytes& data) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_raw[ins] = data;
}
void SimTfCard::shortCertPieces(bool on) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_shortPieces = on;
}
// Stored state and the APDU history are kept.
void SimTfCard::clearFaults() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_failures.clear();
  m_raw.clear();
  m_shortPieces = false;
}
std::vector<SimTfCard::Apdu> SimTfCard::apdus() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_apdus;
}
void SimTfCard::clearHistory() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_apdus.clear();
}
