/*
 * Builds and checks module frames. build optionally enciphers the body, then adds the sync bytes,
 * the flag, the big-endian length and a CRC-16/KERMIT of the bytes sent. parse checks and undoes
 * these steps in reverse order.
 */
#include "SimModuleFrame.h"

#include "SimCrc16.h"
#include "SimSm4Cbc.h"

std::optional<SimBytes> SimModuleFrame::build(const SimBytes& body, const SimSessionKey* key) {
  SimBytes sent = body;
  if (key) {
    auto c = SimSm4Cbc::encrypt(key->key, key->iv, body);
    if (!c) return std::nullopt;
    sent = *c;
  }
  if (sent.size() > 0xFFFF) return std::nullopt;
  // A plain 3-byte body gives a 13-byte frame, with N = 3 in bytes 6-7 and the CRC in bytes 11-12.
  SimBytes f = {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(key ? 0x01 : 0x00)};
  SimPutBe16(f, sent.size());
  f.insert(f.end(), sent.begin(), sent.end());
  SimPutBe16(f, SimCrc16Kermit(sent.data(), sent.size()));
  return f;
}

SimModuleFrame::Parsed SimModuleFrame::parse(const SimBytes& frame, const SimSessionKey* key) {
  Parsed p;
  if (frame.size() < kOverhead) {
    p.error = Error::TooShort;
    return p;
  }
  size_t n = SimGetBe16(&frame[6]);
  if (frame.size() != n + kOverhead) {
    p.error = Error::LengthMismatch;
    return p;
  }
  if (frame[0] != 0xEF || frame[1] != 0x01 || frame[2] != 0xFF || frame[3] != 0xFF) {
    p.error = Error::BadSync;
    return p;
  }
  // The CRC covers the body as sent, so it is checked before deciphering.
  if (SimCrc16Kermit(&frame[8], n) != SimGetBe16(&frame[8 + n])) {
    p.error = Error::BadCrc;
    return p;
  }
  p.enciphered = (frame[5] & 0x01) != 0;
  SimBytes body(frame.begin() + 8, frame.begin() + 8 + static_cast<long>(n));
  if (p.enciphered) {
    if (!key) {
      p.error = Error::NoKey;
      return p;
    }
    auto plain = SimSm4Cbc::decrypt(key->key, key->iv, body);
    if (!plain) {
      p.error = Error::Decipher;
      return p;
    }
    body = *plain;
  }
  // Emptiness is judged after deciphering, so a plain frame with N = 0 is refused here.
  if (body.empty()) {
    p.error = Error::EmptyBody;
    return p;
  }
  p.body = std::move(body);
  return p;
}
