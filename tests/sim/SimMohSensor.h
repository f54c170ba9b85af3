/*
 * The sensor side of a simulated match-on-host module (module.kind = moh):
 * the module only captures; the host enrols and matches. It keeps the armed
 * capture, the three sensor parameter bytes and how many impressions of each
 * synthetic finger it has handed out; the touches come from the module's
 * touch script (SimFingerState), one per image fetch.
 *
 * Commands (SimCmdsMoh.cpp):
 *   20 [01]        arms a capture: 00
 *   21             takes the next touch: print:K / finger:K the next
 *                  impression of finger K, blank a uniform grey image, good /
 *                  unknown an impression of a finger of its own; each answers
 *                  00 and raw_width x raw_height bytes, and the next 21
 *                  answers E0 once (the finger was lifted). partial answers
 *                  E8 (the finger is not fully on the sensor), lift EB (lift
 *                  the finger), both without an image; none, the other words
 *                  and an empty script answer E0 (no finger). Not armed: FA.
 *                  One reply frame carries the image: an image larger than
 *                  kMaxImageBytes (what a frame holds on every link, keyed or
 *                  not) is cut to that many bytes.
 *   22 [v]         00 and an image of the next touch (a frame); with no
 *                  finger, a blank frame
 *   40             00 (calibrated)
 *   43-45          the sensor images of the match-on-card module
 *   46             00 and the three parameter bytes
 *   47 [16 bytes]  stores the first three: 00
 *   F2             disarms (and ends a match-on-card capture): 00
 *
 * Settings ("key = value" of the module configuration, read on every
 * request so that a reload applies at once):
 *   module.kind        moc (default) or moh
 *   moh.raw_width      width of the images handed out, 1..1024 (64)
 *   moh.raw_height     their height, 1..1024 (80); the host takes its
 *                      sensor's size from the device type, so other values
 *                      play a module whose images are of the wrong size
 *   moh.print_period   tenths of a pixel: print:K touches hand out the
 *                      algorithm fixture's synthetic prints with this ridge
 *                      period (SimFingerImages::synthetic); 0, the default:
 *                      the built-in images
 *   fault.short_image  21 delivers this many bytes fewer (0)
 *   fault.garbled_image 1: every image 21 and 22 hand out is noise (uniform
 *                      random bytes, the same for the same touch) instead of
 *                      a print (0)
 *   fault.short_params 1: 46 answers 2 bytes only (0)
 *
 * Not thread-safe: the owning SimFpModule's lock covers it.
 */
#ifndef KO_SIM_MOHSENSOR_H
#define KO_SIM_MOHSENSOR_H

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "SimBytes.h"
#include "SimFingerImages.h"
#include "SimTouchScript.h"

struct SimModuleConfig;
class SimFingerState;

class SimMohSensor {
 public:
  struct Settings {
    size_t rawWidth = 64;
    size_t rawHeight = 80;
    unsigned printPeriodTenths = 0;
    size_t shortImage = 0;
    bool garbledImage = false;
    bool shortParams = false;
  };

  /* The most image bytes one reply frame carries: a body of at most 65535
   * bytes, the USB wrapper's length counting the frame's 10 bytes around it,
   * the status byte and the cipher's padding. */
  static constexpr size_t kMaxImageBytes = 65500;

  /* False with a message for a malformed value of a key above; other keys pass. */
  static bool checkSetting(const std::string& key, const std::string& value, std::string* error);
  static Settings settingsOf(const SimModuleConfig& config);
  /* The configuration asks for a match-on-host module. */
  static bool isMoh(const SimModuleConfig& config);

  void arm() { m_armed = true; }
  void disarm() { m_armed = false; }
  bool armed() const { return m_armed; }

  /* 21: the return byte and the image. */
  uint8_t fetch(SimFingerState& fingers, const Settings& settings, SimBytes* image);
  /* 22: an image of the next touch, blank without a finger. */
  SimBytes frame(SimFingerState& fingers, const Settings& settings);

  const std::array<uint8_t, 3>& params() const { return m_params; }
  void setParams(const std::array<uint8_t, 3>& params) { m_params = params; }

  /* Where the images come from (a test may plug in its own source). */
  SimFingerImages& images() { return m_images; }

 private:
  /* The image of a touch, or false when no finger is on the sensor. */
  bool imageOf(const SimTouch& touch, const Settings& settings, SimBytes* image);

  bool m_armed = false;
  bool m_lifted = false;
  std::array<uint8_t, 3> m_params{};
  std::map<uint32_t, uint32_t> m_impressions;  // finger -> impressions handed out
  uint32_t m_ownFingers = 0;
  SimFingerImages m_images;
};

#endif
