/*
 * The fingerprint commands of a simulated disk COS (SimSectorDisk's packets),
 * kept apart from its device-management commands:
 *   01 [slot]  starts an enrolment into the named slot, or without data into
 *              the lowest free one (no reply packet: the host polls);
 *   02         starts a verification against every finger (no reply);
 *   04         aborts a running capture (no reply; the next poll answers 2);
 *   03 [slot]  deletes one finger, 03 every finger;
 *   05         lists the fingers, one byte each;
 *   07         calibrates;
 *   51 [i x 16] 0 when finger i was matched by a verification, else 13;
 *   56 [off BE16, 00 21] / 57 [off BE16, 00 21] + 33 bytes: read / write the
 *              name area (200 entries of 33 bytes); a range beyond it 0B.
 * Fingers live in slots 0-255. A capture is driven by the touch script, one
 * touch per poll read: with no touch pending the read answers the idle
 * packet; otherwise the touch's status: during an enrolment good 33 (the
 * last needed one stores the finger and answers 0), redundant 25, none 3,
 * partial 5, bad 7; during a verification finger:N of a stored finger
 * answers 0 with [N], good and unknown 1 (no match), placements as above.
 * With nothing running a poll read answers the idle packet.
 *
 * Not thread-safe: SimSectorDisk calls it under its own lock; tests reach it
 * through SimSectorDisk::update.
 */
#ifndef KO_SIM_DISKFINGERS_H
#define KO_SIM_DISKFINGERS_H

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "SimBytes.h"
#include "SimSectorDisk.h"
#include "SimTouchScript.h"

class SimDiskFingers {
 public:
  static constexpr size_t kNameEntries = 200;
  static constexpr size_t kNameEntrySize = 33;
  /* Disk statuses. */
  static constexpr uint8_t kOk = 0x00, kNoMatch = 0x01, kCancelled = 0x02, kNoFinger = 0x03, kPartial = 0x05,
                           kBadImage = 0x07, kBadData = 0x0B, kNotVerified = 0x0D, kRedundant = 0x19,
                           kGoodTouch = 0x21;

  /* Accepted touches an enrolment needs. */
  explicit SimDiskFingers(unsigned touches = 3) : m_touches(touches), m_names(kNameEntries * kNameEntrySize, 0) {}

  /* A command packet; no value for a command of another family. */
  std::optional<SimSectorAnswer> onCommand(uint8_t command, const SimBytes& payload);
  /* A read with no reply waiting: the capture's next state, or no value for
   * the idle packet. */
  std::optional<SimSectorReply> onPoll();

  bool addTouches(std::string_view script);
  std::set<uint8_t>& slots() { return m_slots; }
  SimBytes& names() { return m_names; }
  unsigned calibrations() const { return m_calibrations; }

 private:
  enum class Op { Idle, Enrolling, Verifying, Cancelled };

  unsigned m_touches;
  std::set<uint8_t> m_slots;
  std::set<uint8_t> m_verified;
  SimBytes m_names;
  std::deque<SimTouch> m_script;
  unsigned m_calibrations = 0;
  Op m_op = Op::Idle;
  uint8_t m_command = 0;
  uint8_t m_target = 0;
  unsigned m_good = 0;
};

#endif
