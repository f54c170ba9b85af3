/*
 * A simulated vendor-class USB device on an umockdev testbed: it adds the
 * device to the testbed and answers the usbdevfs ioctls of its node, so that
 * unmodified libusb code (in this process or in a child started under the
 * same testbed) enumerates, opens, claims and exchanges bulk transfers with it.
 *
 * Complete requests written to any bulk OUT endpoint go to the module
 * (SimFpModule::onUsbRequest); its replies are handed out to bulk IN reads,
 * one queued chunk per read. A read with nothing queued stays pending until a
 * reply arrives or libusb discards it (its time-out). Without a module the
 * device accepts writes and never answers.
 *
 * The ioctl handler runs on umockdev's thread; the public functions may be
 * called from any thread.
 */
#ifndef KO_SIM_USBDEVICE_H
#define KO_SIM_USBDEVICE_H

#include <umockdev.h>

#include <deque>
#include <list>
#include <mutex>
#include <string>

#include "SimFpModule.h"
#include "SimUsbLayout.h"

class SimUsbDevice {
 public:
  SimUsbDevice(UMockdevTestbed* testbed, SimUsbLayout layout, SimFpModule* module);
  ~SimUsbDevice();
  SimUsbDevice(const SimUsbDevice&) = delete;
  SimUsbDevice& operator=(const SimUsbDevice&) = delete;

  /* False (with a message) when the testbed refused the device. */
  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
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

 private:
  struct Urb;
  static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  static gboolean onDelayedReply(gpointer data);
  void handle(UMockdevIoctlClient* client);
  void submit(Urb* urb);
  void finish(Urb* urb, int status, const uint8_t* data, size_t length);
  void serveReads();
  void takeRequests();
  void vanishLocked();

  UMockdevTestbed* m_testbed;
  UMockdevIoctlBase* m_handler = nullptr;
  SimUsbLayout m_layout;
  SimFpModule* m_module;
  std::string m_error;

  mutable std::mutex m_mutex;
  GMainContext* m_context = nullptr;  // umockdev's thread, for delayed replies
  std::list<GSource*> m_timers;
  std::list<Urb*> m_pending;  // submitted transfers not answered yet, oldest first
  std::deque<Urb*> m_done;
  SimBytes m_outStream;
  std::deque<SimBytes> m_replies;
  bool m_vanished = false;
  unsigned m_opens = 0, m_claims = 0, m_releases = 0;
  unsigned m_overlaps = 0;
};

#endif
