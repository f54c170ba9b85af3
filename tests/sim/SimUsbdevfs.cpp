/*
 * Emulates the usbdevfs ioctls of one device node on an umockdev testbed and builds the sysfs
 * record that announces the device. handle() receives each ioctl on umockdev's thread, resolves
 * its argument from the host's memory and, under m_mutex, lets answer() dispatch it to hooks a
 * subclass overrides. Submitted URBs wait in m_pending until finish() moves them to m_done, and
 * reap() returns them oldest first. Timers from later() pass the same gate, which detachNode()
 * closes before anything is freed.
 */
#include "SimUsbdevfs.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Each timer holds its own share of the gate, so onTimer() can tell the device is gone even after
// the device itself is freed.
struct SimUsbdevfs::Timer {
  std::shared_ptr<SimIoctlGate> gate;
  SimUsbdevfs* device;
  std::function<void()> fn;
  GSource* source;
};

std::string SimUsbSysfsPath(unsigned bus, unsigned address) {
  char p[96];
  // Example: bus 1 and address 7 give ".../usb1/1-7" here and "/dev/bus/usb/001/007" from
  // SimUsbDevNode.
  std::snprintf(p, sizeof p, "/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", bus, bus, address);
  return p;
}

std::string SimUsbDevNode(unsigned bus, unsigned address) {
  char p[64];
  std::snprintf(p, sizeof p, "/dev/bus/usb/%03u/%03u", bus, address);
  return p;
}

std::string SimUsbSysfsRecord(uint16_t vid, uint16_t pid, unsigned bus, unsigned address, unsigned speed,
                              const SimBytes& descriptors) {
  char head[512];
  // Each attribute value ends in an escaped newline, as a sysfs file's content does. The dev minor
  // is (bus - 1) * 128 + address, so bus 2 and address 3 give 131.
  std::snprintf(head, sizeof head,
                "P: %s\nN: bus/usb/%03u/%03u\n"
                "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\nE: BUSNUM=%03u\nE: DEVNUM=%03u\n"
                "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: busnum=%u\\n\nA: devnum=%u\\n\n"
                "A: speed=%u\\n\nA: bConfigurationValue=1\\n\nA: dev=189:%u\\n\n",
                SimUsbSysfsPath(bus, address).c_str(), bus, address, SimUsbDevNode(bus, address).c_str(), bus,
                address, vid, pid, bus, address, speed, (bus - 1u) * 128u + address);
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  // Each descriptor byte becomes two lowercase hex digits, high nibble first: 0x12 gives "12" and
  // 0xFF gives "ff".
  for (uint8_t b : descriptors) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xF]);
  }
  return std::string(head) + "H: descriptors=" + hex + "\n";
}

namespace {
void dropUrb(UMockdevIoctlData* urb, UMockdevIoctlData* buffer) {
  if (buffer) g_object_unref(buffer);
  g_object_unref(urb);
}
}  // namespace

size_t SimUsbdevfs::Urb::length() const {
  return buffer ? static_cast<size_t>(std::max(0, header()->buffer_length)) : 0;
}

const uint8_t* SimUsbdevfs::Urb::bytes() const {
  return buffer ? static_cast<const uint8_t*>(buffer->data) : nullptr;
}

SimUsbdevfs::SimUsbdevfs(UMockdevTestbed* testbed, uint32_t capabilities)
    : m_testbed(testbed), m_capabilities(capabilities) {}

SimUsbdevfs::~SimUsbdevfs() {
  // The gate is closed first so no ioctl or timer can reach the URB lists while every unreaped URB
  // and its references are freed here.
  detachNode();
  std::lock_guard<std::mutex> g(m_mutex);
  for (Urb* u : m_pending) {
    dropUrb(u->urb, u->buffer);
    delete u;
  }
  for (Urb* u : m_done) {
    dropUrb(u->urb, u->buffer);
    delete u;
  }
  if (m_context) g_main_context_unref(m_context);
}

void SimUsbdevfs::addToTestbed(const std::string& sysfsRecord, const std::string& sysfsPath,
                               const std::string& devNode) {
  m_sysfsPath = sysfsPath;
  m_devNode = devNode;
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(m_testbed, sysfsRecord.c_str(), &error)) {
    m_error = error ? error->message : "cannot add the device";
    g_clear_error(&error);
    return;
  }
  m_handler = umockdev_ioctl_base_new();
  // The signal is connected through the gate before the handler is attached, so the first ioctl
  // already finds it.
  m_connection = SimIoctlGate::connect(m_gate, m_handler, [this](UMockdevIoctlClient* client) { handle(client); });
  if (!umockdev_testbed_attach_ioctl(m_testbed, m_devNode.c_str(), m_handler, &error)) {
    m_error = error ? error->message : "cannot attach the ioctl handler";
    g_clear_error(&error);
  }
}

void SimUsbdevfs::detachNode() {
  // Detaching and disconnecting do not wait for a call umockdev's thread has
  // begun; the gate does, and turns away every later one.
  m_gate->close();
  if (m_handler) {
    umockdev_testbed_detach_ioctl(m_testbed, m_devNode.c_str(), nullptr);
    g_signal_handler_disconnect(m_handler, m_connection);
    g_object_unref(m_handler);
    m_handler = nullptr;
  }
  std::lock_guard<std::mutex> g(m_mutex);
  // m_timers holds one reference per timer that has not fired; onTimer() removes its own source,
  // so a fired timer is not destroyed here again.
  for (GSource* s : m_timers) {
    g_source_destroy(s);
    g_source_unref(s);
  }
  m_timers.clear();
}

void SimUsbdevfs::removeFromTestbed() {
  umockdev_testbed_remove_device(m_testbed, ("/sys" + m_sysfsPath).c_str());
}

void SimUsbdevfs::finish(Urb* u, int status, const uint8_t* data, size_t length) {
  // OUT URBs pass no data and only get their length, while an IN URB gets the reply copied into
  // the host's buffer. The URB then waits in m_done for the host's next reap.
  if (data && length && u->buffer) std::memcpy(u->buffer->data, data, length);
  u->header()->status = status;
  u->header()->actual_length = static_cast<int>(length);
  m_pending.remove(u);
  m_done.push_back(u);
}

void SimUsbdevfs::unplugLocked() {
  // The flag goes first so answer() refuses every later ioctl except reaps, which still hand back
  // the URBs ended here with ENODEV.
  m_unplugged = true;
  while (!m_pending.empty()) finish(m_pending.front(), -ENODEV, nullptr, 0);
  removeFromTestbed();
}

void SimUsbdevfs::later(unsigned ms, std::function<void()> fn) {
  // The source is attached to the context captured by the first handle() call, so it fires there;
  // its destroy notify frees the Timer.
  auto* t = new Timer{m_gate, this, std::move(fn), g_timeout_source_new(ms)};
  g_source_set_callback(t->source, &SimUsbdevfs::onTimer, t, [](gpointer p) { delete static_cast<Timer*>(p); });
  m_timers.push_back(t->source);
  g_source_attach(t->source, m_context);
}

gboolean SimUsbdevfs::onTimer(gpointer data) {
  auto* t = static_cast<Timer*>(data);
  SimIoctlGate::Inside inside(*t->gate);
  if (!inside) return G_SOURCE_REMOVE;  // the device is gone; detachNode() dropped its reference
  SimUsbdevfs* self = t->device;
  std::lock_guard<std::mutex> g(self->m_mutex);
  // Taking the source out of m_timers and dropping the list's reference before fn() keeps
  // detachNode() from destroying it again.
  self->m_timers.remove(t->source);
  g_source_unref(t->source);
  t->fn();
  return G_SOURCE_REMOVE;  // the source's destroy notify frees t
}

void SimUsbdevfs::handle(UMockdevIoctlClient* client) {
  gulong req = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // The record is resolved only for ioctls that carry one; a null result for such an ioctl becomes
  // EFAULT in answer().
  UMockdevIoctlData* data = _IOC_SIZE(req) ? umockdev_ioctl_data_resolve(arg, 0, _IOC_SIZE(req), nullptr) : nullptr;

  std::unique_lock<std::mutex> g(m_mutex);
  if (!m_context) m_context = g_main_context_ref(g_main_context_get_thread_default());
  int err = answer(req, arg, data);
  g.unlock();
  umockdev_ioctl_client_complete(client, err ? -1 : 0, err);
  if (data) g_object_unref(data);
}

int SimUsbdevfs::answer(gulong req, UMockdevIoctlData* arg, UMockdevIoctlData* data) {
  // A request whose record cannot be read from the host's memory (a null
  // pointer, or a process killed in the middle of its ioctl, whose memory is
  // gone): the kernel answers EFAULT.
  if (_IOC_SIZE(req) != 0 && data == nullptr) return EFAULT;
  const bool isReap = req == USBDEVFS_REAPURB || req == USBDEVFS_REAPURBNDELAY;
  // Reaps stay allowed after an unplug so the host can collect the URBs that unplugLocked() ended.
  if (m_unplugged && !isReap) return ENODEV;
  switch (req) {
    case USBDEVFS_GET_CAPABILITIES:
      onOpen();
      *reinterpret_cast<guint32*>(data->data) = m_capabilities;
      return 0;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
      if (int e = onClaim(req == USBDEVFS_DISCONNECT_CLAIM)) return e;
      // m_claimed changes only when the hook accepts; driverControl() refuses a driver attach with
      // EBUSY while it is set.
      m_claimed = true;
      return 0;
    case USBDEVFS_RELEASEINTERFACE:
      if (int e = onRelease()) return e;
      m_claimed = false;
      return 0;
    case USBDEVFS_RESET:
      onReset();
      return 0;
    case USBDEVFS_CLEAR_HALT:
      onClearHalt(static_cast<uint8_t>(*reinterpret_cast<unsigned int*>(data->data)));
      return 0;
    case USBDEVFS_SETINTERFACE:
      return 0;
    case USBDEVFS_GETDRIVER: {
      if (!m_driver.name || !m_driver.bound) return ENODATA;
      auto* d = reinterpret_cast<usbdevfs_getdriver*>(data->data);
      std::snprintf(d->driver, sizeof d->driver, "%s", m_driver.name);
      return 0;
    }
    case USBDEVFS_IOCTL:
      return driverControl(*reinterpret_cast<usbdevfs_ioctl*>(data->data));
    case USBDEVFS_SUBMITURB:
      return submit(data);
    case USBDEVFS_DISCARDURB:
      // The argument of a discard is the host's URB address itself, so it is read from arg rather
      // than from a resolved record.
      return discard(*reinterpret_cast<gulong*>(arg->data));
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      return reap(data);
    default:
      return ENOTTY;
  }
}

/* Detach (USBDEVFS_DISCONNECT) and attach (USBDEVFS_CONNECT) of the
 * interface's kernel driver. */
int SimUsbdevfs::driverControl(const usbdevfs_ioctl& request) {
  if (!m_driver.name) return ENODATA;
  if (request.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
    if (!m_driver.bound) return ENODATA;
    m_driver.bound = false;
    ++m_driver.detaches;
    return 0;
  }
  if (request.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
    ++m_driver.attachRequests;
    if (m_claimed) return EBUSY;
    m_driver.bound = true;
    ++m_driver.attaches;
    return 0;
  }
  return ENOTTY;
}

int SimUsbdevfs::submit(UMockdevIoctlData* data) {
  if (int e = admit(*reinterpret_cast<usbdevfs_urb*>(data->data))) return e;
  UMockdevIoctlData* buffer = nullptr;
  const int length = reinterpret_cast<usbdevfs_urb*>(data->data)->buffer_length;
  if (length > 0) {
    // A buffer the host's memory no longer holds (see answer()).
    buffer = umockdev_ioctl_data_resolve(data, offsetof(struct usbdevfs_urb, buffer), static_cast<gsize>(length),
                                         nullptr);
    if (buffer == nullptr) return EFAULT;
  }
  auto* u = new Urb;
  // The URB record keeps its own reference so reap() can hand the host's address back later. It is
  // listed before onSubmit() so that finish() finds it.
  u->urb = static_cast<UMockdevIoctlData*>(g_object_ref(data));
  u->buffer = buffer;
  m_pending.push_back(u);
  onSubmit(u);
  return 0;
}

int SimUsbdevfs::discard(gulong clientAddress) {
  for (Urb* u : m_pending) {
    if (u->urb->client_addr == clientAddress) {
      // The URB is found by its address in the host's memory; one already finished, or one that is
      // unknown, gives EINVAL.
      finish(u, -ENOENT, nullptr, 0);
      return 0;
    }
  }
  return EINVAL;
}

int SimUsbdevfs::reap(UMockdevIoctlData* data) {
  // Both reap ioctls answer EAGAIN when nothing is done, and ENODEV once the device is unplugged.
  if (m_done.empty()) return m_unplugged ? ENODEV : EAGAIN;
  Urb* u = m_done.front();
  m_done.pop_front();
  onReaped(*u->header());
  // Writes the host's address of the finished URB into the reap argument, then drops both
  // references.
  umockdev_ioctl_data_set_ptr(data, 0, u->urb);
  dropUrb(u->urb, u->buffer);
  delete u;
  return 0;
}
