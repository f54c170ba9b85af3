/*
 * Plays the capture side of a match-on-host module. apply parses its settings from configuration
 * text. imageOf turns a scripted touch into an image and counts impressions per finger. fetch and
 * frame serve the image commands from the touches SimFingerState hands out. Only fetch keeps the
 * lifted flag between calls, so the order of fetches matters.
 */
#include "SimMohSensor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>

#include "SimFingerState.h"
#include "SimModuleConfig.h"
#include "SimRandom.h"
#include "SimTouchScript.h"

namespace {
constexpr uint32_t kOwnFingerBase = 0x80000000u;  // fingers of good / unknown touches

/* Uniform random bytes, the same for the same (finger, impression). */
SimBytes noise(uint32_t finger, uint32_t impression, size_t size) {
  // The finger fills the high 32 bits and the impression the low ones before mixing, so the same
  // pair always yields the same bytes.
  std::mt19937_64 rng(simrandom::mix((static_cast<uint64_t>(finger) << 32) ^ impression ^ 0x6A7B1ED000000000ull));
  SimBytes out(size);
  // Each 64-bit draw gives up to eight bytes, lowest first; the inner bound stops at size.
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t r = rng();
    for (size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  return out;
}

bool apply(SimMohSensor::Settings& s, const std::string& key, const std::string& value, std::string* error) {
  unsigned long v = 0;
  auto fail = [&](const char* why) {
    if (error) *error = key + ": " + why + " (" + value + ")";
    return false;
  };
  // module.kind is only validated, and isMoh reads it from the text; keys not listed here pass.
  if (key == "module.kind") {
    if (value != "moc" && value != "moh") return fail("expects moc or moh");
  } else if (key == "moh.raw_width" || key == "moh.raw_height") {
    if (!SimParseDecimal(value, 1, 1024, &v)) return fail("expects 1..1024 pixels");
    (key == "moh.raw_width" ? s.rawWidth : s.rawHeight) = v;
  } else if (key == "moh.print_period") {
    if (!SimParseDecimal(value, 0, 1000, &v)) return fail("expects 0..1000 tenths of a pixel");
    s.printPeriodTenths = static_cast<unsigned>(v);
  } else if (key == "fault.short_image") {
    if (!SimParseDecimal(value, 0, 1024 * 1024, &v)) return fail("expects a byte count");
    s.shortImage = v;
  } else if (key == "fault.garbled_image") {
    if (!SimParseDecimal(value, 0, 1, &v)) return fail("expects 0 or 1");
    s.garbledImage = v != 0;
  } else if (key == "fault.short_params") {
    if (!SimParseDecimal(value, 0, 1, &v)) return fail("expects 0 or 1");
    s.shortParams = v != 0;
  }
  return true;
}
}  // namespace

bool SimMohSensor::checkSetting(const std::string& key, const std::string& value, std::string* error) {
  Settings scratch;
  return apply(scratch, key, value, error);
}

SimMohSensor::Settings SimMohSensor::settingsOf(const SimModuleConfig& config) {
  Settings s;
  // Errors are ignored because set already refused malformed values before storing them.
  for (const auto& [key, value] : config.extra) apply(s, key, value, nullptr);
  return s;
}

bool SimMohSensor::isMoh(const SimModuleConfig& config) { return config.get("module.kind", "moc") == "moh"; }

bool SimMohSensor::imageOf(const SimTouch& touch, const Settings& settings, SimBytes* image) {
  uint32_t finger = 0;
  switch (touch.kind) {
    case SimTouch::Kind::Blank:
      *image = SimFingerImages::blank(settings.rawWidth, settings.rawHeight);
      return true;
    case SimTouch::Kind::Print: finger = touch.print; break;
    case SimTouch::Kind::Finger: finger = touch.slot; break;
    case SimTouch::Kind::Good:
    // Each good or unknown touch takes a new finger number counting up from kOwnFingerBase, so it
    // never repeats an earlier touch.
    case SimTouch::Kind::Unknown: finger = kOwnFingerBase + m_ownFingers++; break;
    default: return false;
  }
  // A scripted impression is used as given and does not advance the counter; otherwise finger K's
  // first touch gets 0, the next 1.
  const uint32_t index = touch.impression ? *touch.impression : m_impressions[finger]++;
  if (settings.garbledImage) {
    *image = noise(finger, index, settings.rawWidth * settings.rawHeight);
    return true;
  }
  *image = settings.printPeriodTenths != 0 && touch.kind == SimTouch::Kind::Print
               ? SimFingerImages::synthetic(finger, index, settings.rawWidth, settings.rawHeight,
                                            settings.printPeriodTenths / 10.0)
               : m_images.make(finger, index, settings.rawWidth, settings.rawHeight);
  return true;
}

uint8_t SimMohSensor::fetch(SimFingerState& fingers, const Settings& settings, SimBytes* image) {
  if (!m_armed) return SimFp::kStateInvalid;
  if (m_lifted) {
    m_lifted = false;
    return SimFp::kWaiting;
  }
  auto touch = fingers.takeTouch();
  if (!touch) return SimFp::kWaiting;
  if (touch->kind == SimTouch::Kind::Partial) return SimFp::kPartial;
  if (touch->kind == SimTouch::Kind::Lift) return SimFp::kLiftFinger;
  if (!imageOf(*touch, settings, image)) return SimFp::kWaiting;
  // Removes shortImage bytes, then caps the size at kMaxImageBytes. A 64 x 80 image (5120 bytes)
  // with shortImage 100 keeps 5020; a shortImage of 5120 or more leaves none.
  image->resize(std::min(image->size() > settings.shortImage ? image->size() - settings.shortImage : 0,
                         kMaxImageBytes));
  // The next fetch answers kWaiting once, as a lifted finger would.
  m_lifted = true;
  return SimFp::kOk;
}

SimBytes SimMohSensor::frame(SimFingerState& fingers, const Settings& settings) {
  SimBytes image;
  auto touch = fingers.takeTouch();
  // Unlike fetch, this ignores the armed and lifted state and shortImage; with no touch or no
  // image it gives a blank frame.
  if (!touch || !imageOf(*touch, settings, &image)) image = SimFingerImages::blank(settings.rawWidth, settings.rawHeight);
  image.resize(std::min(image.size(), kMaxImageBytes));
  return image;
}
