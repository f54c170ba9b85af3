/*
 * A simulated smart token (or key) that holds enrolled fingers and answers
 * the fingerprint APDUs of its family with data and a status word. It keeps
 * every APDU it got. Serve it with SimHidDevice (handler(); report channel D0
 * for SKF tokens) or any link that carries plain APDUs.
 *
 * SKF family (class 80), numbers are one-byte finger numbers 0..capacity-1:
 *   7F        the 32-byte user identifier (token.user_id)
 *   F1        starts an enrolment; F2 a verification (any finger, or the
 *             finger in its two data bytes); F4 aborts
 *   F5 00     one state byte with 9000 (token.state_sw: the state as status
 *             word 6Fxx instead, no data)
 *   F5 01     the matched finger numbers
 *   F6 80     the enrolled finger numbers, ascending
 *   F3        P1 = n + 1 deletes finger n; P1 00 deletes all
 *
 * The state polls take one touch each from the touch script (SimTouchScript):
 *   enrolment:    good / unknown / print:K / finger:N count a touch (E4); bad
 *                 E6, partial E8, redundant E5, none E7, lift D6; an empty
 *                 script E0. The poll after token.touches counted touches
 *                 answers E1 and stores a new finger under the lowest free
 *                 number (the token chooses); a full token answers E9.
 *   verification: finger:N answers E1 with the result [N] when finger N is
 *                 enrolled (and is the one asked for, if any), F8 instead of
 *                 E1 with token.verify_noauth; any other finger answers E2;
 *                 the placement words as above.
 *   With nothing running: 03 (state invalid); after F4: E3 once.
 *
 * Key family (class FE), token.kind = key: one-byte finger numbers.
 *   71 / 72   start an enrolment / verification; the data must be the text
 *             "u2f enroll fp" / "u2f verify fp" (else 6A80)
 *   75        one state byte (as F5 00 above); a verification names no finger
 *   76 80     the enrolled finger numbers
 *   73        "u2f delete fp": P1 = n + 1 deletes finger n, P1 00 all
 *   10        aborts (a capture and an image alike)
 *   77        starts an image; 78 00 00 answers [state, block count],
 *             [E0, 00] while token.image_waits polls remain; 78 01 ii block ii
 * Module-key family (class FE), token.kind = module_key: each finger also has
 * a 32-byte identifier drawn with RAND_bytes at its enrolment.
 *   71 / 72   start (no data); 74 aborts; 75 00 the state, 75 01 the matched
 *             identifiers; 76 80 the identifiers of every finger
 *   73 00 00  deletes all; 73 01 nn [n] deletes finger n (nn = n + 1)
 *   7F / 7D   the stored enrolment data / template; 7E / 7C store new ones
 *   77        enrolment from an image (9000)
 *   79 00 00  [block count]; 79 01 ii block ii
 * Image blocks: the bytes of a SimFingerImages impression of finger 1,
 * token.image_size bytes (7800), cut into token.image_block bytes (3400).
 *
 * Settings ("key = value"):
 *   token.capacity      fingers the token holds, 1..256 (10)
 *   token.user_id       the identifier's bytes in hex, 0..64 bytes (32 bytes
 *                       01 02 .. 20); another length tests a host's checks
 *   token.touches       counted touches per enrolment, 1..255 (3)
 *   token.verify_noauth 1: a match answers F8
 *   token.state_sw      1: state polls answer 6Fxx
 *   token.fingers       finger numbers enrolled from the start ("0 3")
 *   token.kind          skf (default), key or module_key
 *   token.image_size    bytes of the image, 0..870000 (7800)
 *   token.image_block   bytes per image block, 1..65535 (3400)
 *   token.image_waits   image polls answered "waiting" first (0)
 *   touch.script        the touch script
 *
 * Thread-safe: the handler runs on the link's thread, tests read and change
 * the token from theirs.
 */
#ifndef KO_SIM_FPTOKEN_H
#define KO_SIM_FPTOKEN_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SimBytes.h"
#include "SimTouchScript.h"

class SimFpToken {
 public:
  /* A parsed command APDU (extended lengths). */
  struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    SimBytes data;
    bool hasLength = false;  // a length field followed the header
    uint16_t length = 0;     // Le (no data) or Lc (with data)
  };
  /* Parses header, 00, BE16 length and data; no value for other shapes. */
  static std::optional<Apdu> parse(const SimBytes& wire);

  SimFpToken();

  /* False with a message for an unknown key or a malformed value. */
  bool set(const std::string& key, const std::string& value, std::string* error = nullptr);
  bool addTouches(const std::string& script, std::string* error = nullptr);

  /* One APDU in, reply data and status word out. */
  SimBytes answer(const SimBytes& apdu);
  /* A handler for SimHidDevice. */
  std::function<std::optional<SimBytes>(const SimBytes&)> handler();

  std::vector<SimBytes> apdus() const;
  void clearApdus();
  std::vector<uint8_t> fingers() const;
  /* Replaces the reply of one instruction (class, INS) with fixed bytes
   * (data then status word), for replies a real token should not give. */
  void script(uint8_t cla, uint8_t ins, SimBytes reply);

 private:
  enum class Op { Idle, Enrolling, Verifying };
  enum class Kind { Skf, Key, ModuleKey };

  SimBytes answerLocked(const Apdu& apdu);
  SimBytes skf(const Apdu& apdu);
  SimBytes key(const Apdu& apdu);
  SimBytes moduleKey(const Apdu& apdu);
  /* The state byte of a poll, as the SKF family answers it. */
  SimBytes stateReply();
  /* Block `index` of the image, or nothing past its end. */
  std::optional<SimBytes> imageBlock(unsigned index) const;
  unsigned imageBlocks() const;
  void startEnrolment();
  void startVerification();
  void abortCapture();
  /* One state poll: the state byte; `matched` filled on a match. */
  uint8_t poll();

  mutable std::mutex m_mutex;
  unsigned m_capacity = 10;
  SimBytes m_userId;
  unsigned m_touches = 3;
  bool m_verifyNoAuth = false;
  bool m_stateSw = false;
  Kind m_kind = Kind::Skf;
  size_t m_imageSize = 7800;
  size_t m_imageBlock = 3400;
  unsigned m_imageWaits = 0;
  unsigned m_imageWaitsLeft = 0;
  bool m_imaging = false;
  std::map<uint8_t, SimBytes> m_ids;  // module key: number -> 32-byte identifier
  SimBytes m_enrolData = {0xD0, 0xD1, 0xD2};
  SimBytes m_template = {0x70, 0x71, 0x72, 0x73};

  std::map<uint8_t, uint32_t> m_fingers;  // number -> identity
  uint32_t m_nextIdentity = 1;
  std::deque<SimTouch> m_script;
  Op m_op = Op::Idle;
  bool m_cancelled = false;
  unsigned m_good = 0;
  std::optional<uint8_t> m_wanted;  // the finger a verification asks for
  std::vector<uint8_t> m_matched;
  std::map<uint16_t, SimBytes> m_scripted;
  std::vector<SimBytes> m_apdus;
};

#endif
