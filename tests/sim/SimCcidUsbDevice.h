/*
 * A simulated CCID reader on an umockdev testbed: the device's sysfs record
 * and descriptors (one or more smart-card interfaces, each with its CCID
 * class descriptor, bulk OUT, bulk IN and optionally an interrupt IN
 * endpoint, and an interface string), and the usbdevfs ioctls of its node, so
 * that unmodified libusb code enumerates, opens, claims, reads string
 * descriptors and exchanges bulk and interrupt transfers with it.
 *
 * Endpoints of the interface at index k: bulk OUT 3k+1, bulk IN 0x80|(3k+2),
 * interrupt IN 0x80|(3k+3). Each smart-card interface has its own
 * SimCcidReader. Interrupt reads stay pending until a slot change is queued
 * (insertCard / removeCard) or libusb discards them at their time-out.
 * An answer that comes after the host gave up on it stays queued and is what
 * the next bulk IN read gets, as with a real reader.
 *
 * The ioctl handler runs on umockdev's thread; the public functions may be
 * called from any thread.
 */
#ifndef KO_SIM_CCIDUSBDEVICE_H
#define KO_SIM_CCIDUSBDEVICE_H

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "SimBytes.h"
#include "SimCcidReader.h"
#include "SimUsbdevfs.h"

struct SimCcidInterface {
  uint8_t number = 0;
  uint8_t interfaceClass = 0x0B;  // any other class is listed but not a reader
  std::string text;               // interface string; empty: no string index
  bool interruptEndpoint = true;
};

struct SimCcidLayout {
  uint16_t vid = 0x1122;
  uint16_t pid = 0x0010;
  uint8_t bus = 2;
  uint8_t address = 5;
  std::vector<SimCcidInterface> interfaces{SimCcidInterface{0, 0x0B, "Sim Reader 0", true}};

  SimBytes descriptors() const;
  std::string sysfsRecord() const;
  std::string sysfsPath() const;
  std::string devNode() const;
  /* "%04x:%04x:%02x:%s" of the interface at index k. */
  std::string path(size_t k = 0) const;
};

class SimCcidUsbDevice : public SimUsbdevfs {
 public:
  SimCcidUsbDevice(UMockdevTestbed* testbed, SimCcidLayout layout);
  ~SimCcidUsbDevice() override;

  const SimCcidLayout& layout() const { return m_layout; }
  std::string path(size_t k = 0) const { return m_layout.path(k); }

  /* The reader behind the interface at index k. */
  SimCcidReader& reader(size_t k = 0) { return *m_readers.at(k); }

  /* Changes the card of the reader at index k and queues the slot change on
   * its interrupt endpoint. */
  void insertCard(size_t k = 0);
  void removeCard(size_t k = 0);

  /* Faults: the next n bulk OUT transfers fail with a protocol error (the
   * reader sees nothing of them); every interrupt read, pending or new, fails
   * with a protocol error while the switch is on. */
  void failNextWrites(unsigned n);
  void failInterruptReads(bool on);
  /* Every release of an interface fails (EIO) while the switch is on. */
  void failReleases(bool on);

  /* A kernel driver holds the interfaces until the host detaches it: a claim
   * fails with EBUSY while it is bound. */
  void bindKernelDriver();

  /* What the host did. */
  unsigned claims() const;  // successful ones
  unsigned releases() const;
  /* The kernel driver: bound now, detaches, and attaches asked for. */
  bool driverBound() const;
  unsigned driverDetaches() const;
  unsigned driverAttachRequests() const;
  unsigned resets() const;
  /* Interrupt reads submitted so far, and those pending now. */
  unsigned interruptReads() const;
  unsigned pendingInterruptReads() const;
  /* Bulk OUT endpoint of every complete write, in order. */
  std::vector<uint8_t> outEndpoints() const;

 private:
  void onSubmit(Urb* urb) override;
  int onClaim(bool) override;
  int onRelease() override;
  void onReset() override { ++m_resets; }
  void control(Urb* urb);
  void serve();
  int interfaceOf(uint8_t endpoint) const;
  void queueSlotChange(size_t k, SimBytes message);

  SimCcidLayout m_layout;
  std::vector<std::unique_ptr<SimCcidReader>> m_readers;

  std::vector<std::deque<SimBytes>> m_bulkIn;     // per interface
  std::vector<std::deque<SimBytes>> m_interrupt;  // per interface
  std::vector<uint8_t> m_outEndpoints;
  unsigned m_failWrites = 0;
  bool m_failInterrupt = false;
  bool m_failReleases = false;
  unsigned m_claims = 0, m_releases = 0, m_resets = 0, m_interruptReads = 0;
};

#endif
