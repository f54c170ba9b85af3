/*
 * One connection of the vendor-class USB fingerprint transport.
 *
 * The object is open (handle present) or idle-closed (handle null; device,
 * list and context kept so the device can be opened again). Only the idle
 * monitor closes it, and the next exchange opens it again.
 *
 * All objects of one path share the recursive mutex of the path's entry in
 * m_mutex_table (key "USBWBF_Lock_" + path). The entry lives while at least
 * one object of the path does; m_static_mutex guards the table and is never
 * taken while an object's mutex is held by the same call.
 */
#ifndef USB_WBF_DEVICE_H
#define USB_WBF_DEVICE_H

#include <libusb.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "CommUtil_Thread.h"

class USB_WBF_DEVICE {
 public:
  /* A path's lock and the number of live objects that use it. */
  struct PathLock {
    std::recursive_mutex mutex;
    size_t users = 0;
  };

  USB_WBF_DEVICE() = default;
  /* Stops and joins the monitor, closes the handle, frees the list and the
   * context, and drops this object's use of the path's lock. */
  ~USB_WBF_DEVICE();
  USB_WBF_DEVICE(const USB_WBF_DEVICE&) = delete;
  USB_WBF_DEVICE& operator=(const USB_WBF_DEVICE&) = delete;

  /* Fetches or creates the path's lock and takes one use of it. */
  void init_mutex();
  /* Starts the idle monitor with the given idle time; false when the thread
   * cannot be started. Call with m_mutex held and no monitor running. */
  bool start_monitor(uint64_t idleMs);
  /* The monitor's body: every 200 ms, close the handle once it has been idle
   * for m_idle_time. Ends when the stop flag is set. */
  void autosuspend_monitor();

  /* Number of objects using the lock of `path` (0: no entry). */
  static size_t lock_users(const std::string& path);
  static std::string lock_key(const std::string& path) { return "USBWBF_Lock_" + path; }

  libusb_context* m_context = nullptr;
  libusb_device** m_list = nullptr;
  libusb_device* m_device = nullptr;
  libusb_device_handle* m_handle = nullptr;
  std::recursive_mutex* m_mutex = nullptr;
  std::string m_path;
  uint16_t m_vendor_id = 0;
  uint16_t m_product_id = 0;
  uint8_t m_interface = 0;
  uint8_t m_detached_interface = 255;
  uint8_t m_in_endpoint = 0;
  uint8_t m_out_endpoint = 0;
  std::unique_ptr<uint8_t[]> m_reply;
  uint64_t m_reply_length = 0;
  COMMUTIL_THREAD_HANDLE m_monitor = nullptr;
  uint64_t m_idle_time = 0;
  /* CommUtil_GetMonotonicMs() of the last exchange. */
  std::atomic<uint64_t> m_last_use{0};
  std::atomic<bool> m_stop{false};

  static std::map<std::string, std::unique_ptr<PathLock>> m_mutex_table;
  static std::mutex m_static_mutex;

 private:
  /* Wakes the monitor early when it is told to stop. */
  std::mutex m_wake_mutex;
  std::condition_variable m_wake;
};

#endif
