/*
 * A simulated vendor-class USB device on an umockdev testbed: it adds the
 * device to the testbed and answers the usbdevfs ioctls of its node, so that
 * unmodified libusb code (in this process or in a child started under the
 * same testbed) enumerates, opens, claims and exchanges bulk transfers with it.
 *
 * What the host writes to any bulk OUT endpoint is cut into requests by the
 * device's framer (how many bytes make the first request) and each request
 * goes to its handler; the handler's replies are handed out to bulk IN reads,
 * one queued chunk per read. A read with nothing queued stays pending until a
 * reply arrives or libusb discards it (its time-out). A fingerprint module is
 * served this way with the wrapper framer (SimFpModule::onUsbRequest, and the
 * module's drop_write fault); without a module or handler the device accepts
 * writes and never answers.
 *
 * The ioctl handler runs on umockdev's thread; the public functions may be
 * called from any thread.
 */
#ifndef KO_SIM_USBDEVICE_H
#define KO_SIM_USBDEVICE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "SimFpModule.h"
#include "SimUsbAnswer.h"
#include "SimUsbLayout.h"
#include "SimUsbdevfs.h"

class SimUsbDevice : public SimUsbdevfs {
 public:
  /* Bytes of the first complete request at the start of `stream`; 0 while it
   * is incomplete. */
  using Framer = std::function<size_t(const SimBytes& stream)>;
  /* One complete request in, the answer out. Runs on umockdev's thread. */
  using Handler = std::function<SimUsbAnswer(const SimBytes& request)>;

  /* Requests in the vendor link's wrapper ("KRVN" C0, L); bytes that cannot
   * open a wrapper make one malformed request of everything received. */
  static Framer wrapperFramer();

  SimUsbDevice(UMockdevTestbed* testbed, SimUsbLayout layout, SimFpModule* module);
  SimUsbDevice(UMockdevTestbed* testbed, SimUsbLayout layout, Framer framer, Handler handler);
  ~SimUsbDevice() override;

  const SimUsbLayout& layout() const { return m_layout; }
  std::string path() const { return m_layout.path(); }

  /* The device is unplugged: it leaves sysfs, pending transfers end with
   * ENODEV and every further ioctl fails with ENODEV. */
  void vanish();

  /* Counters of what the host did: opens of the node (each open asks for the
   * capabilities once), interface claims and releases. */
  unsigned opens() const;
  unsigned claims() const;
  unsigned releases() const;
  /* Requests that arrived while the reply of an earlier one was still
   * waiting to be read: two exchanges of the host overlapped. */
  unsigned overlappingRequests() const;

  /* Called at the end of every exchange with its start and end in
   * microseconds of CLOCK_MONOTONIC (comparable across processes): from the
   * first OUT transfer of a request to the host's reap of the IN transfer
   * that took the last reply bytes. Runs on umockdev's thread; null stops. */
  void setExchangeSink(std::function<void(int64_t startUs, int64_t endUs)> sink);

 private:
  void onSubmit(Urb* urb) override;
  void onOpen() override { ++m_opens; }
  int onClaim(bool) override {
    ++m_claims;
    return 0;
  }
  int onRelease() override {
    ++m_releases;
    return 0;
  }
  void onReaped(const usbdevfs_urb& urb) override;
  void serveReads();
  void takeRequests();
  void vanishLocked();

  SimUsbLayout m_layout;
  SimFpModule* m_module = nullptr;
  Framer m_framer;
  Handler m_handler;

  SimBytes m_outStream;
  std::deque<SimBytes> m_replies;
  unsigned m_opens = 0, m_claims = 0, m_releases = 0;
  unsigned m_overlaps = 0;
  int64_t m_exchangeStartUs = -1;  // -1: no exchange open
  std::function<void(int64_t, int64_t)> m_exchangeSink;
};

#endif
