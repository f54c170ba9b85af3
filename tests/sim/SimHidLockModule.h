/*
 * A simulated fingerprint lock module of the HID link: it answers the
 * class-0x80 APDUs of the module (information text, loader hand-over with its
 * guard, erase) with data and a status word, and keeps every APDU it got.
 * Serve it with SimHidDevice (handler()); the reports carry no trailing
 * report for this module.
 */
#ifndef KO_SIM_HIDLOCKMODULE_H
#define KO_SIM_HIDLOCKMODULE_H

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SimBytes.h"
#include "SimHidDevice.h"

class SimHidLockModule {
 public:
  /* The guard its firmware expects after 80 FE 00 00 04. */
  static const SimBytes& loaderGuard();

  std::string text = "SIMLOCK v1.0";
  SimBytes textOverride;       // non-empty: the FB reply data instead of text
  uint16_t eraseStatus = 0x9000;

  SimHidDevice::Handler handler();
  std::vector<SimBytes> apdus() const;
  bool inLoader() const;

 private:
  std::optional<SimBytes> answer(const SimBytes& apdu);

  mutable std::mutex m_mutex;
  std::vector<SimBytes> m_apdus;
  bool m_inLoader = false;
};

#endif
