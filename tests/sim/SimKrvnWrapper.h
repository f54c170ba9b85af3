/*
 * The 7-byte wrapper of the vendor-class USB link: "KRVN", C0, L (BE16), then
 * L bytes of payload. Requests and replies use the same magic.
 */
#ifndef KO_SIM_KRVNWRAPPER_H
#define KO_SIM_KRVNWRAPPER_H

#include <optional>

#include "SimBytes.h"

class SimKrvnWrapper {
 public:
  static const SimBytes& magic();  // 4B 52 56 4E C0
  static constexpr size_t kHeader = 7;

  /* Empty when the payload does not fit L. */
  static std::optional<SimBytes> wrap(const SimBytes& payload);

  /* How many bytes of `stream` the first wrapper occupies (header + L), or 0
   * while fewer than 7 bytes are there. Does not check the magic. */
  static size_t wrappedLength(const SimBytes& stream);

  /* The payload when `bytes` is exactly one wrapper with the right magic. */
  static std::optional<SimBytes> unwrap(const SimBytes& bytes);
};

#endif
