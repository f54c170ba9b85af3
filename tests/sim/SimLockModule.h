/*
 * A simulated serial lock fingerprint module. It speaks lock packets:
 *   EF 01 | address (4) | identifier | L (BE16) = payload + 2 | payload | sum
 * where sum is the 16-bit sum of identifier, L and payload, high byte first.
 * Command packets (identifier 01) carry an instruction code and parameters;
 * the module answers with an acknowledgement (identifier 07): confirmation
 * code and data. Its codec is its own, written apart from the library's.
 *
 * Instructions answered by default: 0x0E (serial speed: parameters 04, rate /
 * 9600, remembered in speedCode), 0x1A (erase, parameter 01), 0xFE (to the
 * boot loader, 4 guard bytes). A test may replace any handler or make the
 * module silent. Thread use as SimFpModule: the port's thread calls onPacket,
 * tests use the locking accessors.
 */
#ifndef KO_SIM_LOCKMODULE_H
#define KO_SIM_LOCKMODULE_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "SimBytes.h"

struct SimLockPacket {
  uint8_t address[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t identifier = 0x01;
  SimBytes payload;

  static SimBytes build(const SimLockPacket& packet);
  enum class Error { None, TooShort, LengthMismatch, BadSync, BadSum };
  static Error parse(const SimBytes& bytes, SimLockPacket* packet);
};

struct SimLockRequest {
  SimLockPacket packet;
  bool valid = false; /* the packet parsed */
  uint8_t instruction = 0;
  SimBytes parameters;
};

struct SimLockReply {
  uint8_t confirmation = 0x00;
  SimBytes data;
  bool silent = false;
};

class SimLockModule {
 public:
  using Handler = std::function<SimLockReply(SimLockModule&, const SimLockRequest&)>;

  SimLockModule();

  /* One received packet; the answer packet, or nothing. */
  std::optional<SimBytes> onPacket(const SimBytes& bytes);

  void setHandler(uint8_t instruction, Handler handler);
  std::vector<SimLockRequest> history() const;

  /* Last speed code set with 0x0E, 0 before any. */
  uint8_t speedCode() const;
  /* Confirmation code of an unknown instruction or a malformed packet. */
  static constexpr uint8_t kBadPacket = 0x01;

 private:
  mutable std::recursive_mutex m_mutex;
  std::map<uint8_t, Handler> m_handlers;
  std::vector<SimLockRequest> m_history;
  uint8_t m_speedCode = 0;
};

#endif
