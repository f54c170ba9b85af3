/*
 * Builds and checks the wrapper with its 7-byte header; unwrap reverses wrap for payloads of up to
 * 0xFFFF bytes.
 */
#include "SimKrvnWrapper.h"

#include <algorithm>

const SimBytes& SimKrvnWrapper::magic() {
  static const SimBytes m = {'K', 'R', 'V', 'N', 0xC0};
  return m;
}

std::optional<SimBytes> SimKrvnWrapper::wrap(const SimBytes& payload) {
  if (payload.size() > 0xFFFF) return std::nullopt;
  SimBytes out = magic();
  // A 3-byte payload yields 10 bytes with L = 00 03.
  SimPutBe16(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

size_t SimKrvnWrapper::wrappedLength(const SimBytes& stream) {
  if (stream.size() < kHeader) return 0;
  return kHeader + SimGetBe16(&stream[5]);
}

std::optional<SimBytes> SimKrvnWrapper::unwrap(const SimBytes& bytes) {
  if (bytes.size() < kHeader || !std::equal(magic().begin(), magic().end(), bytes.begin())) return std::nullopt;
  // Trailing or missing bytes relative to the declared length make unwrap fail.
  if (wrappedLength(bytes) != bytes.size()) return std::nullopt;
  return SimBytes(bytes.begin() + kHeader, bytes.end());
}
