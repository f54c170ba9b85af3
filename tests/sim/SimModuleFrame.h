/*
 * The module frame as the simulated module reads and writes it:
 *   EF 01 FF FF | 00 | flag | N (BE16) | body (N bytes) | CRC-16/KERMIT of the body, high byte first
 * Flag bit 0 marks a body enciphered with SM4-CBC/PKCS#7 under the session key.
 */
#ifndef KO_SIM_MODULEFRAME_H
#define KO_SIM_MODULEFRAME_H

#include <optional>

#include "SimBytes.h"

struct SimSessionKey {
  SimBytes key;  // 16 bytes
  SimBytes iv;   // 16 bytes
};

class SimModuleFrame {
 public:
  enum class Error { None, TooShort, LengthMismatch, BadSync, BadCrc, NoKey, Decipher, EmptyBody };

  /* A frame around `body`; enciphered (flag 01) when a key is given. Empty
   * when enciphering fails or the body does not fit N. */
  static std::optional<SimBytes> build(const SimBytes& body, const SimSessionKey* key = nullptr);

  struct Parsed {
    Error error = Error::None;
    bool enciphered = false;
    SimBytes body;  // deciphered when enciphered and a key was given
  };
  /* Checks length (exactly N + 10 bytes), sync bytes and CRC, then deciphers. */
  static Parsed parse(const SimBytes& frame, const SimSessionKey* key = nullptr);

  static constexpr size_t kOverhead = 10;
};

#endif
