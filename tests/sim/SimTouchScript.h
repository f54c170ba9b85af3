/*
 * The touch script of a simulated fingerprint sensor: what each touch on the
 * sensor is, in the order the state polls (F1) meet them.
 *
 * Text form: words separated by blanks or commas, each optionally repeated
 * with "*N" (good*5):
 *   good            a good image of a new finger (enrolment: one accepted touch)
 *   bad             a bad image
 *   partial         the finger is not fully on the sensor
 *   redundant       a touch too like the previous ones
 *   none            no finger on the sensor
 *   lift            the module asks to lift the finger
 *   multi           several fingers at once
 *   unknown         a finger enrolled nowhere (verification: no match)
 *   finger:N        the finger enrolled in slot N (verification: it matches
 *   finger:N:S      when a candidate slot holds it; S is the score)
 *   print:K         the next impression of synthetic finger K (match-on-host
 *                   sensors hand out its image; elsewhere a new finger)
 *   blank           a uniform grey image (elsewhere a bad image)
 * A script that runs out leaves the sensor empty: the polls answer "waiting
 * for a finger" until more touches arrive or the operation is aborted.
 */
#ifndef KO_SIM_TOUCHSCRIPT_H
#define KO_SIM_TOUCHSCRIPT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SimTouch {
  enum class Kind { Good, Bad, Partial, Redundant, None, Lift, Multi, Unknown, Finger, Print, Blank };
  Kind kind = Kind::Good;
  uint16_t slot = 0;               // Finger: the slot whose finger this is
  std::optional<uint16_t> score;   // Finger: score of a match (else the module's default)
  uint32_t print = 0;              // Print: the synthetic finger K
  std::optional<uint32_t> impression;  // Print: this impression of K (else the finger's next one)

  bool operator==(const SimTouch&) const = default;
};

/* The touches of a script text; no value (and a message) for an unknown word,
 * a bad number or a repeat count outside 1..1000. */
std::optional<std::vector<SimTouch>> SimParseTouchScript(std::string_view text, std::string* error = nullptr);

#endif
