#include "SimHidDevice.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

struct SimHidDevice::Urb {
  UMockdevIoctlData* urb;
  UMockdevIoctlData* buffer;
  usbdevfs_urb* header() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
};

namespace {
constexpr uint8_t kHidClass = 3;
constexpr uint8_t kInterrupt = 3;

void dropUrb(UMockdevIoctlData* urb, UMockdevIoctlData* buffer) {
  if (buffer) g_object_unref(buffer);
  g_object_unref(urb);
}
}  // namespace

SimUsbLayout SimHidDevice::hidLayout(uint16_t vid, uint16_t pid, uint8_t bus, uint8_t address,
                                     uint8_t interfaceNumber) {
  SimUsbLayout l;
  l.vid = vid;
  l.pid = pid;
  l.bus = bus;
  l.address = address;
  SimUsbInterface hid;
  hid.number = interfaceNumber;
  hid.interfaceClass = kHidClass;
  hid.endpoints = {{0x02, kInterrupt}, {0x81, kInterrupt}};
  l.interfaces.push_back(hid);
  return l;
}

SimHidDevice::Handler SimHidDevice::moduleHandler(SimFpModule* module) {
  return [module](const SimBytes& message) -> std::optional<SimBytes> { return module->onLinkFrame(message); };
}

SimHidDevice::SimHidDevice(UMockdevTestbed* testbed, SimUsbLayout layout, SimHidReportFormat format,
                           Handler handler)
    : m_testbed(testbed),
      m_layout(std::move(layout)),
      m_format(format),
      m_answer(std::move(handler)),
      m_joiner(format) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(m_testbed, m_layout.sysfsRecord().c_str(), &error)) {
    m_error = error ? error->message : "cannot add the device";
    g_clear_error(&error);
    return;
  }
  m_handler = umockdev_ioctl_base_new();
  g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&SimHidDevice::onIoctl), this);
  if (!umockdev_testbed_attach_ioctl(m_testbed, m_layout.devNode().c_str(), m_handler, &error)) {
    m_error = error ? error->message : "cannot attach the ioctl handler";
    g_clear_error(&error);
  }
}

SimHidDevice::~SimHidDevice() {
  if (m_handler) {
    umockdev_testbed_detach_ioctl(m_testbed, m_layout.devNode().c_str(), nullptr);
    g_signal_handlers_disconnect_by_data(m_handler, this);
    g_object_unref(m_handler);
  }
  std::lock_guard<std::mutex> g(m_mutex);
  for (Urb* u : m_pending) {
    dropUrb(u->urb, u->buffer);
    delete u;
  }
  for (Urb* u : m_done) {
    dropUrb(u->urb, u->buffer);
    delete u;
  }
}

std::string SimHidDevice::path() const {
  uint8_t number = 0;
  for (const auto& i : m_layout.interfaces)
    if (i.interfaceClass == kHidClass) {
      number = i.number;
      break;
    }
  char p[32];
  std::snprintf(p, sizeof p, "%04x:%04x:%02x", m_layout.bus, m_layout.address, number);
  return p;
}

void SimHidDevice::setFaults(const Faults& faults) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_faults = faults;
}

void SimHidDevice::setDriverBound(bool bound) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_counters.driverBound = bound;
}

SimHidDevice::Counters SimHidDevice::counters() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_counters;
}

std::vector<SimBytes> SimHidDevice::reports() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_reports;
}

std::vector<SimBytes> SimHidDevice::messages() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_messages;
}

std::vector<int> SimHidDevice::inLengths() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_inLengths;
}

std::vector<std::chrono::steady_clock::duration> SimHidDevice::quietBefore() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_quiet;
}

void SimHidDevice::clearHistory() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_reports.clear();
  m_messages.clear();
  m_quiet.clear();
  m_inLengths.clear();
}

gboolean SimHidDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  static_cast<SimHidDevice*>(self)->handle(client);
  return TRUE;
}

void SimHidDevice::finish(Urb* u, int status, const uint8_t* data, size_t length) {
  if (data && length && u->buffer) std::memcpy(u->buffer->data, data, length);
  u->header()->status = status;
  u->header()->actual_length = static_cast<int>(length);
  m_pending.remove(u);
  m_done.push_back(u);
}

/* One queued report per pending IN transfer, oldest first. */
void SimHidDevice::serveReads() {
  for (auto it = m_pending.begin(); it != m_pending.end() && !m_queue.empty();) {
    Urb* u = *it++;
    if (!(u->header()->endpoint & 0x80)) continue;
    const SimBytes& r = m_queue.front();
    size_t n = std::min(r.size(), static_cast<size_t>(std::max(0, u->header()->buffer_length)));
    finish(u, 0, r.data(), n);
    m_queue.pop_front();
    m_lastServed = std::chrono::steady_clock::now();
  }
}

void SimHidDevice::onMessage(const SimBytes& message) {
  m_messages.push_back(message);
  if (m_faults.silent || !m_answer) return;
  std::optional<SimBytes> reply = m_answer(message);
  if (!reply) return;
  for (unsigned i = 0; i < m_faults.foreignBefore; ++i) {
    SimHidReportFormat other = m_format;
    other.channelByte = m_faults.foreignChannel;
    m_queue.push_back(SimHidReports::deviceReports(other, SimBytes{0x6F, 0x00})[0]);
  }
  for (auto& r : SimHidReports::deviceReports(m_format, *reply)) m_queue.push_back(std::move(r));
  if (m_faults.trailer) {
    SimBytes trailer = m_format.devicePrefix;
    trailer.resize(m_format.size, 0);
    m_queue.push_back(trailer);
  }
}

void SimHidDevice::submit(Urb* u) {
  usbdevfs_urb* h = u->header();
  m_pending.push_back(u);
  if (h->type == USBDEVFS_URB_TYPE_CONTROL) {
    finish(u, -EPIPE, nullptr, 0);
    return;
  }
  if (h->endpoint & 0x80) {
    ++m_counters.inSubmits;
    m_inLengths.push_back(h->buffer_length);
    serveReads();
    return;
  }
  ++m_counters.outSubmits;
  if (m_faults.writesHang) return;  // until libusb discards it
  size_t n = u->buffer ? static_cast<size_t>(std::max(0, h->buffer_length)) : 0;
  SimBytes report;
  if (n) {
    const uint8_t* p = static_cast<const uint8_t*>(u->buffer->data);
    report.assign(p, p + n);
  }
  finish(u, 0, nullptr, n);
  m_reports.push_back(report);
  const auto now = std::chrono::steady_clock::now();
  if (!m_messageStart) m_messageStart = now;
  const unsigned rejected = m_joiner.rejected();
  auto message = m_joiner.take(report);
  if (m_joiner.rejected() != rejected) {
    m_messageStart.reset();
  } else if (message) {
    m_quiet.push_back(m_lastServed ? *m_messageStart - *m_lastServed : std::chrono::steady_clock::duration::max());
    m_messageStart.reset();
    onMessage(*message);
  }
  serveReads();
}

void SimHidDevice::handle(UMockdevIoctlClient* client) {
  gulong req = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  UMockdevIoctlData* data = _IOC_SIZE(req) ? umockdev_ioctl_data_resolve(arg, 0, _IOC_SIZE(req), nullptr) : nullptr;
  long ret = 0;
  int err = 0;
  auto fail = [&](int e) {
    ret = -1;
    err = e;
  };

  std::unique_lock<std::mutex> g(m_mutex);
  Counters& c = m_counters;
  switch (req) {
    case USBDEVFS_GET_CAPABILITIES:
      *reinterpret_cast<guint32*>(data->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      break;
    case USBDEVFS_CLAIMINTERFACE:
      if (c.driverBound) {
        ++c.refusedClaims;
        fail(EBUSY);
      } else {
        ++c.claims;
        c.claimed = true;
      }
      break;
    case USBDEVFS_RELEASEINTERFACE:
      ++c.releases;
      c.claimed = false;
      break;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
      break;
    case USBDEVFS_GETDRIVER:
      if (c.driverBound) {
        auto* d = reinterpret_cast<usbdevfs_getdriver*>(data->data);
        std::snprintf(d->driver, sizeof d->driver, "usbhid");
      } else {
        fail(ENODATA);
      }
      break;
    case USBDEVFS_IOCTL: {
      auto* io = reinterpret_cast<usbdevfs_ioctl*>(data->data);
      if (io->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!c.driverBound) {
          fail(ENODATA);
        } else {
          c.driverBound = false;
          ++c.detaches;
        }
      } else if (io->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        if (c.claimed) {
          fail(EBUSY);
        } else {
          c.driverBound = true;
          ++c.attaches;
        }
      } else {
        fail(ENOTTY);
      }
      break;
    }
    case USBDEVFS_SUBMITURB: {
      auto* h = reinterpret_cast<usbdevfs_urb*>(data->data);
      if (h->type != USBDEVFS_URB_TYPE_CONTROL && !c.claimed) {
        if (c.driverBound) {  // the kernel cannot claim the interface for this transfer
          ++c.refusedSubmits;
          fail(EBUSY);
          break;
        }
        c.claimed = true;
      }
      auto* u = new Urb;
      u->urb = static_cast<UMockdevIoctlData*>(g_object_ref(data));
      int length = h->buffer_length;
      u->buffer = length > 0 ? umockdev_ioctl_data_resolve(data, offsetof(struct usbdevfs_urb, buffer),
                                                           static_cast<gsize>(length), nullptr)
                             : nullptr;
      submit(u);
      break;
    }
    case USBDEVFS_DISCARDURB: {
      fail(EINVAL);
      gulong wanted = *reinterpret_cast<gulong*>(arg->data);
      for (Urb* u : m_pending) {
        if (u->urb->client_addr == wanted) {
          finish(u, -ENOENT, nullptr, 0);
          ret = 0;
          err = 0;
          break;
        }
      }
      break;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      if (!m_done.empty()) {
        Urb* u = m_done.front();
        m_done.pop_front();
        umockdev_ioctl_data_set_ptr(data, 0, u->urb);
        dropUrb(u->urb, u->buffer);
        delete u;
      } else {
        fail(EAGAIN);
      }
      break;
    default:
      fail(ENOTTY);
  }
  g.unlock();
  umockdev_ioctl_client_complete(client, ret, err);
  if (data) g_object_unref(data);
}
