/*
 * Keeps one recursive lock per path in a process-wide table with a use count, so every connection
 * of a path serializes on the same mutex. It can also run an idle monitor thread that closes a
 * connection's handle after a quiet period. The destructor stops the monitor first, then releases
 * the libusb resources, and last gives back its use of the table entry.
 */
#include "USB_WBF_DEVICE.h"

#include <chrono>

#include "CommUtil_Time.h"

std::map<std::string, std::unique_ptr<USB_WBF_DEVICE::PathLock>> USB_WBF_DEVICE::m_mutex_table;
std::mutex USB_WBF_DEVICE::m_static_mutex;

namespace {
constexpr auto kMonitorPeriod = std::chrono::milliseconds(200);

int32_t monitorEntry(void* self) {
  static_cast<USB_WBF_DEVICE*>(self)->autosuspend_monitor();
  return 0;
}
}  // namespace

void USB_WBF_DEVICE::init_mutex() {
  std::lock_guard<std::mutex> g(m_static_mutex);
  auto& entry = m_mutex_table[lock_key(m_path)];
  if (!entry) entry = std::make_unique<PathLock>();
  ++entry->users;
  m_mutex = &entry->mutex;
}

size_t USB_WBF_DEVICE::lock_users(const std::string& path) {
  std::lock_guard<std::mutex> g(m_static_mutex);
  auto it = m_mutex_table.find(lock_key(path));
  return it == m_mutex_table.end() ? 0 : it->second->users;
}

bool USB_WBF_DEVICE::start_monitor(uint64_t idleMs) {
  m_idle_time = idleMs;
  m_stop = false;
  return CommUtil_Thread_Create(monitorEntry, this, &m_monitor) == 0;
}

void USB_WBF_DEVICE::autosuspend_monitor() {
  for (;;) {
    {
      // Waits out the whole period unless told to stop (spurious wake-ups wait on).
      std::unique_lock<std::mutex> w(m_wake_mutex);
      // wait_for with a predicate returns true only once m_stop is set, ending the thread; false
      // after the full 200 ms leads to an idle check.
      if (m_wake.wait_for(w, kMonitorPeriod, [this] { return m_stop.load(); })) return;
    }
    std::lock_guard<std::recursive_mutex> g(*m_mutex);
    if (m_handle && CommUtil_GetMonotonicMs() - m_last_use >= m_idle_time) {
      libusb_close(m_handle);
      m_handle = nullptr;
    }
  }
}

USB_WBF_DEVICE::~USB_WBF_DEVICE() {
  if (m_monitor) {
    {
      std::lock_guard<std::mutex> w(m_wake_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    CommUtil_Thread_Join(m_monitor);
    m_monitor = nullptr;
  }
  m_reply.reset();
  if (m_handle) {
    if (m_mutex) {
      std::lock_guard<std::recursive_mutex> g(*m_mutex);
      libusb_close(m_handle);
    } else {
      libusb_close(m_handle);
    }
    m_handle = nullptr;
  }
  if (m_list) libusb_free_device_list(m_list, 1);
  if (m_context) libusb_exit(m_context);
  if (m_mutex) {
    std::lock_guard<std::mutex> g(m_static_mutex);
    auto it = m_mutex_table.find(lock_key(m_path));
    // The entry is erased only while it still holds this object's mutex and this object was its
    // last user.
    if (it != m_mutex_table.end() && &it->second->mutex == m_mutex && --it->second->users == 0) m_mutex_table.erase(it);
  }
}
