/*
 * A simulated HID-class USB device of the maker on an umockdev testbed: it
 * adds the device (one HID interface, class 3, with an interrupt OUT and an
 * interrupt IN endpoint) and answers the usbdevfs ioctls of its node, so that
 * unmodified libusb code reaches it as it reaches a real key or module.
 *
 * The interface starts bound to the kernel's HID driver: a claim fails with
 * EBUSY, and so does a transfer on the unclaimed interface, until the host
 * detaches the driver (USBDEVFS_IOCTL / USBDEVFS_DISCONNECT). Attaching it
 * again (USBDEVFS_CONNECT) binds it once more.
 *
 * Reports written to the OUT endpoint are joined into messages
 * (SimHidReports); each message goes to the handler, whose answer is cut into
 * reports and handed out to IN reads, one report per read. A read with nothing
 * queued stays pending until a report arrives or libusb discards it (its
 * time-out). Fault switches add reports of another channel before a reply,
 * a trailing report after it, silence, a delay before each reply, writes
 * that never complete, and chatter: a report of another channel for every
 * read that finds nothing queued, so that the device is never quiet.
 *
 * The ioctl handler runs on umockdev's thread; the public functions may be
 * called from any thread.
 */
#ifndef KO_SIM_HIDDEVICE_H
#define KO_SIM_HIDDEVICE_H

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SimFpModule.h"
#include "SimHidReports.h"
#include "SimUsbLayout.h"
#include "SimUsbdevfs.h"

class SimHidDevice : public SimUsbdevfs {
 public:
  /* Answers one message; nothing to stay silent. */
  using Handler = std::function<std::optional<SimBytes>(const SimBytes& message)>;

  struct Faults {
    bool silent = false;         // no reply at all
    bool writesHang = false;     // OUT transfers never complete
    unsigned foreignBefore = 0;  // reports of another channel before each reply
    uint8_t foreignChannel = 0xD0;
    bool trailer = true;         // one more report after each reply
    unsigned replyDelayMs = 0;   // each reply's reports are ready this long after its message
    bool chatter = false;        // every read that finds nothing queued gets a report of foreignChannel
  };

  /* Answers one message with the channel byte of its first report; the reply
   * goes out on the channel it names. */
  struct ChannelReply {
    uint8_t channel = 0;
    SimBytes message;
  };
  using ChannelHandler = std::function<std::optional<ChannelReply>(uint8_t channel, const SimBytes& message)>;

  /* One HID interface `interfaceNumber` with OUT 0x02 and IN 0x81. */
  static SimUsbLayout hidLayout(uint16_t vid, uint16_t pid, uint8_t bus, uint8_t address,
                                uint8_t interfaceNumber = 0);
  /* A handler that lets a fingerprint module answer module frames. */
  static Handler moduleHandler(SimFpModule* module);

  SimHidDevice(UMockdevTestbed* testbed, SimUsbLayout layout, SimHidReportFormat format, Handler handler);
  /* A device whose handler sees each message's channel (with the format's
   * anyChannel it takes messages on every channel). */
  SimHidDevice(UMockdevTestbed* testbed, SimUsbLayout layout, SimHidReportFormat format, ChannelHandler handler);
  ~SimHidDevice() override;

  /* "%04x:%04x:%02x" of bus, address and the first HID interface. */
  std::string path() const;

  void setFaults(const Faults& faults);
  void setDriverBound(bool bound);

  /* What the host did. */
  struct Counters {
    unsigned claims = 0;          // successful claims
    unsigned refusedClaims = 0;   // claims refused while the driver was bound
    unsigned refusedSubmits = 0;  // transfers refused while the driver was bound
    unsigned outSubmits = 0;      // OUT transfers submitted
    unsigned inSubmits = 0;       // IN transfers submitted
    unsigned inServed = 0;        // IN transfers answered with a report
    unsigned chatterReports = 0;  // of them, chatter
    unsigned detaches = 0;
    unsigned attaches = 0;
    unsigned releases = 0;
    bool driverBound = true;
    bool claimed = false;
  };
  Counters counters() const;
  /* Every report written, in order, and every joined message. */
  std::vector<SimBytes> reports() const;
  std::vector<SimBytes> messages() const;
  /* Per joined message, how long the host stayed quiet before it: from the
   * last report the device handed to an IN transfer to the arrival of the
   * message's first report (duration::max() when none was handed out yet). */
  std::vector<std::chrono::steady_clock::duration> quietBefore() const;
  /* Length asked for by each IN transfer. */
  std::vector<int> inLengths() const;
  void clearHistory();

 private:
  void onSubmit(Urb* urb) override;
  int admit(const usbdevfs_urb& urb) override;
  int onClaim(bool detachDriver) override;
  int onRelease() override {
    ++m_counters.releases;
    return 0;
  }
  void serveReads();
  SimBytes foreignReport() const;
  void onMessage(const SimBytes& message);

  SimUsbLayout m_layout;
  SimHidReportFormat m_format;
  ChannelHandler m_answer;

  SimHidReports::Joiner m_joiner;
  Faults m_faults;
  Counters m_counters;  // detaches, attaches, driverBound and claimed: from the base
  std::deque<SimBytes> m_queue;
  std::vector<SimBytes> m_reports;
  std::vector<SimBytes> m_messages;
  std::vector<int> m_inLengths;
  std::vector<std::chrono::steady_clock::duration> m_quiet;
  std::optional<std::chrono::steady_clock::time_point> m_lastServed;
  std::optional<std::chrono::steady_clock::time_point> m_messageStart;
};

#endif
