/*
 * The usbdevfs node of a simulated USB device on an umockdev testbed. It adds
 * the device's sysfs record to the testbed, answers the ioctls of its node
 * and keeps the transfers (URBs) that libusb submits: pending until the
 * device answers them with finish(), then done until libusb reaps them, or
 * ended early when libusb discards them.
 *
 * A device derives from it and says only what its endpoints answer:
 * onSubmit() gets every accepted URB (already in m_pending); the other hooks
 * count or refuse claims, releases, resets, halt clearings and submissions.
 * A device that models a kernel driver on its interface sets m_driver.name:
 * GETDRIVER and the detach / attach requests then follow m_driver.bound.
 * Without one they fail with ENODATA, as for an interface without a driver.
 *
 * Locking: m_mutex guards the queues and the device's own state. The ioctl
 * handler runs on umockdev's thread and calls every hook with it held; it is
 * released before the ioctl is completed to umockdev. Timers set with later()
 * run on the same thread, also with it held. Both enter through the device's
 * gate (SimIoctlGate) before they take m_mutex. Every derived destructor
 * calls detachNode() first: it closes the gate, so it waits for a call of
 * umockdev's thread that is under way and no hook runs on a half-destroyed
 * or freed device; the destructor must not be called with m_mutex held.
 *
 * The free functions below give the sysfs place and record that the
 * devices' layouts hand to addToTestbed().
 */
#ifndef KO_SIM_USBDEVFS_H
#define KO_SIM_USBDEVFS_H

#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "SimBytes.h"
#include "SimIoctlGate.h"

/* Where a device at `bus` / `address` sits in sysfs and under /dev, and its
 * umockdev record: identifiers, `speed` (Mbit/s, as sysfs says it) and the
 * descriptor bytes libusb reads. */
std::string SimUsbSysfsPath(unsigned bus, unsigned address);
std::string SimUsbDevNode(unsigned bus, unsigned address);  // "/dev/bus/usb/BBB/DDD"
std::string SimUsbSysfsRecord(uint16_t vid, uint16_t pid, unsigned bus, unsigned address, unsigned speed,
                              const SimBytes& descriptors);

class SimUsbdevfs {
 public:
  virtual ~SimUsbdevfs();
  SimUsbdevfs(const SimUsbdevfs&) = delete;
  SimUsbdevfs& operator=(const SimUsbdevfs&) = delete;

  /* False (with a message) when the testbed refused the device. */
  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }

  /* What GET_CAPABILITIES answers unless a device says otherwise. */
  static constexpr uint32_t kCapabilities = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                            USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

 protected:
  /* One submitted transfer. */
  struct Urb {
    UMockdevIoctlData* urb;     // the usbdevfs_urb in the host's memory
    UMockdevIoctlData* buffer;  // its data buffer; null for an empty transfer
    usbdevfs_urb* header() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
    /* Bytes of the buffer (0 without one), and the buffer itself. */
    size_t length() const;
    const uint8_t* bytes() const;
  };

  /* The kernel driver that may hold the interface, for a device that has one. */
  struct KernelDriver {
    const char* name = nullptr;  // null: no driver ever binds
    bool bound = false;
    unsigned detaches = 0, attaches = 0;
    unsigned attachRequests = 0;  // attaches asked for, granted or not
  };

  SimUsbdevfs(UMockdevTestbed* testbed, uint32_t capabilities = kCapabilities);

  /* Adds the device and answers its node from now on; sets error() when the
   * testbed refuses. Called by the derived constructor once it is ready. */
  void addToTestbed(const std::string& sysfsRecord, const std::string& sysfsPath, const std::string& devNode);
  /* Waits for a call of umockdev's thread that is under way, then stops
   * answering the node and cancels the timers. */
  void detachNode();
  /* Takes the device out of the testbed's sysfs. */
  void removeFromTestbed();

  /* With m_mutex held: the URB ends with `status` and `length` bytes done,
   * copying `data` (when given) into its buffer; libusb may reap it now. */
  void finish(Urb* urb, int status, const uint8_t* data, size_t length);

  /* With m_mutex held: the device is unplugged. Pending URBs end with ENODEV,
   * every further ioctl but a reap fails with ENODEV, and the device leaves
   * the testbed. */
  void unplugLocked();
  bool unplugged() const { return m_unplugged; }

  /* With m_mutex held: runs `fn` after `ms` on umockdev's thread (with
   * m_mutex held). Only once canDelay(): the thread is known from the first
   * ioctl on. */
  bool canDelay() const { return m_context != nullptr; }
  void later(unsigned ms, std::function<void()> fn);

  mutable std::mutex m_mutex;
  std::list<Urb*> m_pending;  // submitted and not answered yet, oldest first
  KernelDriver m_driver;
  bool m_claimed = false;  // the host holds the interface

 private:
  /* Hooks, called on umockdev's thread with m_mutex held. An int result is 0
   * to accept or an errno to fail the ioctl with. */
  virtual void onSubmit(Urb* urb) = 0;
  virtual int admit(const usbdevfs_urb&) { return 0; }  // before a URB is queued
  virtual void onOpen() {}                              // GET_CAPABILITIES: once per open
  virtual int onClaim(bool /*detachDriver*/) { return 0; }  // true: DISCONNECT_CLAIM
  virtual int onRelease() { return 0; }
  virtual void onReset() {}
  virtual void onClearHalt(uint8_t /*endpoint*/) {}
  virtual void onReaped(const usbdevfs_urb&) {}  // a done URB handed back to the host

  struct Timer;
  static gboolean onTimer(gpointer data);
  void handle(UMockdevIoctlClient* client);
  int answer(gulong request, UMockdevIoctlData* arg, UMockdevIoctlData* data);
  int driverControl(const usbdevfs_ioctl& request);
  int submit(UMockdevIoctlData* data);
  int discard(gulong clientAddress);
  int reap(UMockdevIoctlData* data);

  UMockdevTestbed* m_testbed;
  std::shared_ptr<SimIoctlGate> m_gate = std::make_shared<SimIoctlGate>();
  UMockdevIoctlBase* m_handler = nullptr;
  gulong m_connection = 0;  // m_handler's "handle-ioctl" signal
  uint32_t m_capabilities;
  std::string m_sysfsPath;
  std::string m_devNode;
  std::string m_error;

  GMainContext* m_context = nullptr;  // umockdev's thread, for timers
  std::list<GSource*> m_timers;
  std::deque<Urb*> m_done;
  bool m_unplugged = false;
};

#endif
