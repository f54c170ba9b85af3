/*
 * The fingerprint side of a simulated match-on-card module: numbered slots
 * holding enrolled fingers, the capture in progress (enrolment or
 * verification), and the touch script that drives its state polls.
 *
 * Slots live as long as the SimFpModule that owns this state (the life of the
 * simulated device); a reload of the configuration re-arms the touch script
 * and the settings, never the slots.
 *
 * Each enrolled slot holds a finger identity. An enrolment stores the identity
 * of its first counted touch: a new finger for good and unknown touches, the
 * finger of slot N for finger:N. Verification matches a touch against the
 * candidate slots by identity; A3 compares the identities of two slots.
 *
 * Poll behaviour (return bytes of F1):
 *   - enrolment: good / unknown / finger:N count one touch (E4); bad E6,
 *     partial E8, redundant E5, none E7, lift EB, multi EC; after a counted
 *     touch that is not the last, the next poll reports E0 (the finger was
 *     lifted, the sensor waits) before any further touch is taken, so two
 *     accepted touches never follow each other; the poll after the last
 *     counted touch stores the slot and answers 00;
 *   - verification: a matching finger:N answers 00 with [slot BE16, score
 *     BE16] (the first candidate holding the finger); good, unknown and a
 *     finger held by no candidate answer E2 (no match); the placement codes
 *     as above keep the verification running;
 *   - an empty script answers E0 (waiting for a finger);
 *   - after F2 ended a capture the next poll answers E3 (cancelled) once;
 *   - with nothing running FA (state invalid).
 *
 * Not thread-safe: the owning SimFpModule's lock covers it.
 */
#ifndef KO_SIM_FINGERSTATE_H
#define KO_SIM_FINGERSTATE_H

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SimBytes.h"
#include "SimTouchScript.h"

struct SimModuleConfig;

/* Return bytes of the fingerprint commands. */
namespace SimFp {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kWaiting = 0xE0;
constexpr uint8_t kFailed = 0xE2;
constexpr uint8_t kCancelled = 0xE3;
constexpr uint8_t kGoodTouch = 0xE4;
constexpr uint8_t kRedundant = 0xE5;
constexpr uint8_t kBadImage = 0xE6;
constexpr uint8_t kNoFinger = 0xE7;
constexpr uint8_t kPartial = 0xE8;
constexpr uint8_t kStorageError = 0xE9;
constexpr uint8_t kLiftFinger = 0xEB;
constexpr uint8_t kMultiFinger = 0xEC;
constexpr uint8_t kStateInvalid = 0xFA;
}  // namespace SimFp

class SimFingerState {
 public:
  /* Settings read from the module configuration ("key = value"):
   *   finger.capacity     number of slots, 1..2048 (100); the 1F bitmap has
   *                       capacity / 8 bytes, rounded up
   *   finger.touches      accepted touches an enrolment needs when 31 asks
   *                       for 0 (default: info.enroll_count, the count the
   *                       module reports)
   *   finger.score        score of a match without its own (90)
   *   finger.slots        slots enrolled from the start, each with a finger
   *                       of its own ("0 3 7"); applied once, at start
   *   finger.refill       slots that get a finger of their own at a reload
   *                       when they hold none ("0 3 7"; one that holds a
   *                       finger keeps it): a test putting back what a
   *                       deletion took; not applied at start
   *   finger.image_size   bytes of a type-0 sensor image; type 1 has half,
   *                       type 2 a quarter (6400)
   *   finger.chunked_size bytes of the image handed out in chunks by 47
   *                       (0..867000, 8000): 3400-byte chunks, the last
   *                       one shorter
   *   finger.chunk_waits  times the chunk count query answers "waiting"
   *                       (E0) before the count, per transfer (0)
   *   finger.data_area    on|off (off): the module's data area, 64 bytes
   *                       per slot for every slot of the capacity, zero at
   *                       start (A5 writes it, A6 reads it; without it both
   *                       answer FC). Deleting slots leaves it alone.
   *   touch.script        the touch script (SimTouchScript.h)
   *   touch.delay_ms      how long a reply that takes a touch off the
   *                       script is held back, 0..60000 (0): a finger placed
   *                       at that pace, while every other reply (the
   *                       connection's handshake among them) comes at once;
   *                       SimFpModule::replyDelayMs applies it
   */
  struct Settings {
    uint16_t capacity = 100;
    uint8_t touches = 6;
    uint16_t score = 90;
    std::vector<uint16_t> slots;
    std::vector<uint16_t> refill;
    size_t imageSize = 6400;
    size_t chunkedSize = 8000;
    unsigned chunkWaits = 0;
    std::vector<SimTouch> script;
    unsigned touchDelayMs = 0;
    bool dataArea = false;
  };

  /* False with a message for a malformed value of a key above; any other key
   * is not this state's and passes. */
  static bool checkSetting(const std::string& key, const std::string& value, std::string* error);
  /* The settings in a configuration (defaults for what it lacks or spoils). */
  static Settings settingsOf(const SimModuleConfig& config);

  /* At start: every setting, preloaded slots included. */
  void configure(const SimModuleConfig& config);
  /* On reload: settings and a fresh script replacing the pending touches;
   * slots and the running capture stay, and the empty slots of
   * finger.refill are enrolled. */
  void rearm(const SimModuleConfig& config);

  /* ---- Touches ---- */
  void addTouches(const std::vector<SimTouch>& touches);
  bool addTouches(std::string_view script, std::string* error = nullptr);
  size_t pendingTouches() const { return m_touches.size(); }
  /* The next touch of the script, taken off it; none when the script is empty. */
  std::optional<SimTouch> takeTouch();
  /* Touches taken off the script so far, over the state's life. */
  uint64_t touchesTaken() const { return m_taken; }
  /* touch.delay_ms. */
  unsigned touchDelayMs() const { return m_settings.touchDelayMs; }

  /* ---- Slots ---- */
  std::vector<uint16_t> slots() const;
  bool occupied(uint16_t slot) const { return m_slots.count(slot) != 0; }
  /* The identity of the finger in `slot`, 0 for an empty slot. */
  uint32_t fingerIn(uint16_t slot) const {
    auto at = m_slots.find(slot);
    return at != m_slots.end() ? at->second : 0;
  }
  /* Stores a new finger in `slot` (tests preload this way); false beyond the capacity. */
  bool enrollDirect(uint16_t slot);
  uint16_t capacity() const { return m_settings.capacity; }

  /* ---- Commands ---- */
  /* 31: refuses a slot beyond the capacity (E9) or one in use (E2). */
  uint8_t startEnroll(uint16_t slot, uint8_t touches);
  /* 32 / 33. */
  uint8_t startVerify(std::vector<uint16_t> candidates);
  /* F1: return byte and, for a match, [slot, score]. */
  uint8_t poll(SimBytes* data);
  /* F2: ends a running capture (00 also when none runs). */
  uint8_t abort();
  /* 1F. */
  SimBytes bitmap() const;
  /* 0C: slots [start, start + count); a start beyond the capacity gives E9. */
  uint8_t erase(uint16_t start, uint16_t count);
  /* 0D. */
  void eraseAll() { m_slots.clear(); }
  /* A3: 00 when both slots hold the same finger, else E2. */
  uint8_t compare(uint16_t a, uint16_t b) const;
  /* A6 [offset, length]: the bytes of the data area; FC without one, E9 for
   * a range beyond it. */
  uint8_t readArea(uint32_t offset, uint32_t length, SimBytes* data) const;
  /* A5 [offset, length] + bytes. */
  uint8_t writeArea(uint32_t offset, const SimBytes& bytes);
  /* The data area itself (empty without one), for tests to read and preset. */
  SimBytes& area() { return m_area; }
  static constexpr size_t kAreaRecordSize = 64;

  /* 40. */
  void calibrate() { ++m_calibrations; }
  unsigned calibrations() const { return m_calibrations; }
  /* 43-45: the image of type 0..2 (deterministic bytes). */
  SimBytes image(uint8_t type) const { return imageBytes(type, m_settings.imageSize); }
  static SimBytes imageBytes(uint8_t type, size_t typeZeroSize);
  /* 46: takes an image for the chunked transfer; F2 ends the transfer. */
  uint8_t startChunkedImage();
  /* 47 [00 00]: the chunk count, once the image is ready (E0 before);
   * FA with no transfer running. */
  uint8_t chunkCount(SimBytes* data);
  /* 47 [01 i]: chunk i; FA with no transfer running or i out of range. */
  uint8_t chunk(uint8_t index, SimBytes* data) const;
  /* The whole image a chunked transfer hands out. */
  SimBytes chunkedImage() const { return imageBytes(0, m_settings.chunkedSize); }
  static constexpr size_t kChunkSize = 3400;
  bool chunkedRunning() const { return m_chunked; }

  enum class Op { Idle, Enrolling, Verifying };
  Op op() const { return m_op; }
  /* Accepted touches of the running enrolment. */
  unsigned goodTouches() const { return m_good; }

 private:
  uint32_t newFinger() { return m_nextFinger++; }

  Settings m_settings;
  std::map<uint16_t, uint32_t> m_slots;  // slot -> finger identity
  SimBytes m_area;
  std::deque<SimTouch> m_touches;
  uint64_t m_taken = 0;
  uint32_t m_nextFinger = 1;
  unsigned m_calibrations = 0;

  Op m_op = Op::Idle;
  bool m_cancelled = false;
  // enrolment
  uint16_t m_slot = 0;
  unsigned m_needed = 0;
  unsigned m_good = 0;
  uint32_t m_finger = 0;
  bool m_gap = false;
  // verification
  std::vector<uint16_t> m_candidates;
  // chunked image transfer
  bool m_chunked = false;
  unsigned m_chunkWaitsLeft = 0;
};

#endif
