/*
 * Turns touch-script text into a list of SimTouch values. SimParseTouchScript splits the text into
 * words, strips and checks an optional repeat count, and hands the bare word to parseWord.
 * parseWord tries the plain names first, then the "print:" and "finger:" forms with their optional
 * second number.
 */
#include "SimTouchScript.h"

#include "SimBytes.h"

namespace {
// Returns false for any word it does not know or whose numbers fail to parse; touch may already be
// partly written then, and the caller discards it. Example: "finger:3:250" gives slot 3 with score
// 250, while "finger:3" leaves the score empty.
bool parseWord(const std::string& word, SimTouch* touch) {
  using K = SimTouch::Kind;
  static const std::pair<const char*, K> plain[] = {
      {"good", K::Good}, {"bad", K::Bad},   {"partial", K::Partial}, {"redundant", K::Redundant},
      {"none", K::None}, {"lift", K::Lift}, {"multi", K::Multi},     {"unknown", K::Unknown},
      {"blank", K::Blank},
  };
  for (const auto& [name, kind] : plain) {
    if (word == name) {
      *touch = SimTouch{kind, 0, std::nullopt};
      return true;
    }
  }
  unsigned long finger = 0;
  // rfind at position 0 tests for the prefix. Without a second colon, substr(0, npos) takes the
  // whole rest as K and the impression stays empty, so "print:12" gives K 12.
  if (word.rfind("print:", 0) == 0) {
    const std::string rest = word.substr(6);
    const size_t colon = rest.find(':');
    if (!SimParseDecimal(rest.substr(0, colon), 0, 0xFFFFFFFFul, &finger)) return false;
    *touch = SimTouch{K::Print, 0, std::nullopt, static_cast<uint32_t>(finger)};
    unsigned long impression = 0;
    if (colon != std::string::npos) {
      if (!SimParseDecimal(rest.substr(colon + 1), 0, 0xFFFFFFFFul, &impression)) return false;
      touch->impression = static_cast<uint32_t>(impression);
    }
    return true;
  }
  // Anything not matched so far must start with "finger:", so a bare "finger" fails here.
  if (word.rfind("finger:", 0) != 0) return false;
  std::string rest = word.substr(7);
  size_t colon = rest.find(':');
  unsigned long slot = 0, score = 0;
  if (!SimParseDecimal(rest.substr(0, colon), 0, 0xFFFF, &slot)) return false;
  *touch = SimTouch{K::Finger, static_cast<uint16_t>(slot), std::nullopt};
  if (colon != std::string::npos) {
    if (!SimParseDecimal(rest.substr(colon + 1), 0, 0xFFFF, &score)) return false;
    touch->score = static_cast<uint16_t>(score);
  }
  return true;
}
}  // namespace

// Empty or separator-only text gives an empty list, not a failure.
std::optional<std::vector<SimTouch>> SimParseTouchScript(std::string_view text, std::string* error) {
  std::vector<SimTouch> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t begin = text.find_first_not_of(" \t\r\n,", at);
    if (begin == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\r\n,", begin);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(begin, end - begin));
    at = end;

    unsigned long repeat = 1;
    // A '*' splits off the count: "good*5" parses 5 within 1..1000, cuts the word to "good" and
    // appends five equal touches.
    size_t star = word.find('*');
    if (star != std::string::npos) {
      if (!SimParseDecimal(word.substr(star + 1), 1, 1000, &repeat)) {
        // error is written only when the caller passed one.
        if (error) *error = "bad repeat count in touch '" + word + "'";
        return std::nullopt;
      }
      word.resize(star);
    }
    SimTouch touch;
    if (!parseWord(word, &touch)) {
      if (error) *error = "unknown touch '" + word + "'";
      return std::nullopt;
    }
    out.insert(out.end(), repeat, touch);
  }
  return out;
}
