/*
 * Fills a SimModuleConfig from text. set trims the key and value, matches the key against the
 * known fields and parses the value by the rule that field needs. Any other key goes to the finger
 * and match-on-host checks and is then kept as text in extra. setArgument and load split
 * "key=value" text and pass each pair to set, while get reads only the kept text. Each accepted
 * value overwrites its field at once, so when load stops at a bad line the lines before it stay
 * applied.
 */
#include "SimModuleConfig.h"

#include "SimFingerState.h"
#include "SimMohSensor.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Accepts only text that strtoll consumes whole and that lies in lo..hi, with errno catching
// overflow; base 0 takes decimal, 0x-hex or leading-zero octal, so "0x1F" gives 31 and "010" gives
// 8.
bool toNumber(const std::string& text, int base, long long lo, long long hi, long long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, base);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}
}  // namespace

bool SimModuleConfig::set(const std::string& rawKey, const std::string& rawValue, std::string* error) {
  const std::string key = trim(rawKey), value = trim(rawValue);
  auto fail = [&](const char* why) {
    if (error) *error = key + ": " + why + " (" + value + ")";
    return false;
  };
  long long n = 0;
  // Strips one leading 0x and then parses in base 16, so "0x0201" and "0201" both give 513.
  auto hex16 = [&](uint16_t* field) {
    std::string v = value.rfind("0x", 0) == 0 ? value.substr(2) : value;
    if (!toNumber(v, 16, 0, 0xFFFF, &n)) return fail("expects a 16-bit hex number");
    *field = static_cast<uint16_t>(n);
    return true;
  };
  // lo is 1 for bus and address, so 0 is refused there; "0x10" and "16" both give 16.
  auto byte = [&](uint8_t* field, long long lo) {
    if (!toNumber(value, 0, lo, 255, &n)) return fail("expects a number up to 255");
    *field = static_cast<uint8_t>(n);
    return true;
  };
  // Counts run from -1 to a million; the error text calls -1 always.
  auto count = [&](int* field) {
    if (!toNumber(value, 10, -1, 1000000, &n)) return fail("expects a count (-1 for always)");
    *field = static_cast<int>(n);
    return true;
  };
  // Only the session key may be emptied, which leaves a plaintext channel; the IV must always have
  // 16 bytes.
  auto bytes16 = [&](SimBytes* field, bool allowEmpty) {
    auto b = SimFromHex(value);
    if (!b || (b->size() != 16 && !(allowEmpty && b->empty()))) return fail("expects 16 hex bytes");
    *field = *b;
    return true;
  };

  if (key == "usb.vid") return hex16(&vid);
  if (key == "usb.pid") return hex16(&pid);
  if (key == "usb.bus") return byte(&bus, 1);
  if (key == "usb.address") return byte(&address, 1);
  if (key == "usb.interface") return byte(&interfaceNumber, 0);
  if (key == "info.version") {
    auto b = SimFromHex(value);
    if (!b || b->size() != 4) return fail("expects 4 hex bytes");
    version = *b;
    return true;
  }
  if (key == "info.value1") return byte(&value1, 0);
  if (key == "info.value2") return byte(&value2, 0);
  if (key == "info.serial") {
    if (value.size() > 32) return fail("is longer than 32 characters");
    serial = value;
    return true;
  }
  if (key == "session.key") return bytes16(&sessionKey, true);
  if (key == "session.iv") return bytes16(&sessionIv, false);
  if (key == "info.product_id") return hex16(&productId);
  if (key == "info.text") {
    if (value.size() > 200) return fail("is longer than 200 characters");
    text = value;
    return true;
  }
  if (key == "info.enroll_count") return byte(&enrollCount, 0);
  if (key == "info.data_block") {
    auto b = SimFromHex(value);
    if (!b || b->size() > 64) return fail("expects at most 64 hex bytes");
    dataBlock = *b;
    return true;
  }
  if (key == "sm2.private") {
    auto b = SimFromHex(value);
    if (!b || b->size() != 32) return fail("expects 32 hex bytes");
    sm2Private = *b;
    return true;
  }
  if (key == "fault.wrong_signing_key") return count(&faults.wrongSigningKey);
  if (key == "fault.truncated_a1") return count(&faults.truncatedA1);
  if (key == "fault.empty_b7") return count(&faults.emptyB7);
  if (key == "fault.bad_ciphertext") return count(&faults.badCiphertext);
  if (key == "fault.no_reply") return count(&faults.noReply);
  if (key == "fault.bad_crc") return count(&faults.badCrc);
  if (key == "fault.bad_magic") return count(&faults.badMagic);
  if (key == "fault.split") return count(&faults.split);
  if (key == "fault.vanish") return count(&faults.vanish);
  if (key == "fault.drop_write") return count(&faults.dropWrite);
  if (key == "fault.split_size") {
    if (!toNumber(value, 10, 1, 65536, &n)) return fail("expects 1..65536");
    faults.splitSize = static_cast<size_t>(n);
    return true;
  }
  if (key == "fault.reply_delay_ms") {
    if (!toNumber(value, 10, 0, 600000, &n)) return fail("expects milliseconds");
    faults.replyDelayMs = static_cast<unsigned>(n);
    return true;
  }
  if (key == "fault.late_reply") return count(&faults.lateReply);
  if (key == "fault.late_reply_command") {
    if (value == "any") {
      faults.lateReplyCommand = -1;
      return true;
    }
    // Read in base 16, so "A1" gives 161; "any" stores -1, the same as the default.
    if (!toNumber(value, 16, 0, 255, &n)) return fail("expects a hex command byte or any");
    faults.lateReplyCommand = static_cast<int>(n);
    return true;
  }
  if (key == "fault.late_reply_ms") {
    if (!toNumber(value, 10, 0, 600000, &n)) return fail("expects milliseconds");
    faults.lateReplyMs = static_cast<unsigned>(n);
    return true;
  }
  if (key == "fault.cancel_on_frame") {
    if (!toNumber(value, 10, 0, 1, &n)) return fail("expects 0 or 1");
    faults.cancelOnFrame = n != 0;
    return true;
  }
  // Reached only by keys that no branch above knows; an empty key, as in a line " = 5", is
  // refused.
  if (key.empty()) return fail("empty key");
  // Both checks let through keys they do not know, so any such key is kept; a key one of them
  // knows is kept only when its value parses, and SimMohSensor::settingsOf reads it back from
  // extra.
  if (!SimFingerState::checkSetting(key, value, error)) return false;
  if (!SimMohSensor::checkSetting(key, value, error)) return false;
  extra[key] = value;
  return true;
}

bool SimModuleConfig::setArgument(const std::string& argument, std::string* error) {
  // Splits at the first '=', so "info.text=a=b" sets the text to "a=b".
  size_t eq = argument.find('=');
  if (eq == std::string::npos) {
    if (error) *error = "expected key=value: " + argument;
    return false;
  }
  return set(argument.substr(0, eq), argument.substr(eq + 1), error);
}

bool SimModuleConfig::load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Everything from the first '#' on is dropped, so a value cannot contain '#'.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    if (trim(line).empty()) continue;
    std::string why;
    size_t eq = line.find('=');
    // number counts every line, blank and comment lines included, so the message names the file's
    // own line.
    if (eq == std::string::npos) why = "expected key = value";
    else if (set(line.substr(0, eq), line.substr(eq + 1), &why)) continue;
    if (error) *error = path + ":" + std::to_string(number) + ": " + why;
    return false;
  }
  return true;
}

// Looks only in extra; keys held in their own fields are not found here.
std::string SimModuleConfig::get(const std::string& key, const std::string& fallback) const {
  auto it = extra.find(key);
  return it == extra.end() ? fallback : it->second;
}
