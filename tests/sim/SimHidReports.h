/*
 * The report layout of the maker's HID devices, as the simulated devices see
 * it: written apart from the library's codec so that a fault on either side
 * shows.
 *
 * Host to device: first report = prefix, [channel], total length (BE16), then
 * data up to size - prefix - 3; following reports = prefix, counter, data up
 * to size - prefix - 1. Device to host: first report = prefix, [channel],
 * total length (BE16), data up to size - prefix - c - 2; following reports =
 * prefix, counter, data up to size - prefix - 1. Every report is `size` bytes,
 * zero-filled.
 */
#ifndef KO_SIM_HIDREPORTS_H
#define KO_SIM_HIDREPORTS_H

#include <optional>
#include <vector>

#include "SimBytes.h"

struct SimHidReportFormat {
  SimBytes hostPrefix = {'K', 'R', 'V', 'N'};
  SimBytes devicePrefix = {'K', 'R', 'V', 'N'};
  bool channel = true;
  uint8_t channelByte = 0xC0;
  size_t size = 64;
  /* Host messages on any channel are taken (channelByte is then the one of
   * the device's replies unless the handler names another). */
  bool anyChannel = false;
};

class SimHidReports {
 public:
  /* The device's reports of one reply message. */
  static std::vector<SimBytes> deviceReports(const SimHidReportFormat& f, const SimBytes& message);

  /* Collects the host's reports of one message. */
  class Joiner {
   public:
    explicit Joiner(SimHidReportFormat f) : m_format(std::move(f)) {}
    /* Takes one report; the whole message once its last report arrived. A
     * report that cannot start or continue a message resets the joiner (the
     * report is counted in rejected()). */
    std::optional<SimBytes> take(const SimBytes& report);
    unsigned rejected() const { return m_rejected; }
    /* The channel byte of the last message's first report. */
    uint8_t channel() const { return m_channel; }

   private:
    SimHidReportFormat m_format;
    bool m_inMessage = false;
    size_t m_total = 0;
    uint8_t m_nextCounter = 0;
    uint8_t m_channel = 0;
    SimBytes m_message;
    unsigned m_rejected = 0;
  };
};

#endif
