#include "SimUsbDevice.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "SimCommands.h"
#include "SimKrvnWrapper.h"

struct SimUsbDevice::Urb {
  UMockdevIoctlData* urb;
  UMockdevIoctlData* buffer;
  usbdevfs_urb* header() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
};

namespace {
struct DelayedReply {
  SimUsbDevice* device;
  std::vector<SimBytes> reads;
  GSource* source;
};

void freeDelayedReply(gpointer data) { delete static_cast<DelayedReply*>(data); }

void dropUrbData(UMockdevIoctlData* urb, UMockdevIoctlData* buffer) {
  if (buffer) g_object_unref(buffer);
  g_object_unref(urb);
}
}  // namespace

SimUsbDevice::SimUsbDevice(UMockdevTestbed* testbed, SimUsbLayout layout, SimFpModule* module)
    : m_testbed(testbed), m_layout(std::move(layout)), m_module(module) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(m_testbed, m_layout.sysfsRecord().c_str(), &error)) {
    m_error = error ? error->message : "cannot add the device";
    g_clear_error(&error);
    return;
  }
  m_handler = umockdev_ioctl_base_new();
  g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&SimUsbDevice::onIoctl), this);
  if (!umockdev_testbed_attach_ioctl(m_testbed, m_layout.devNode().c_str(), m_handler, &error)) {
    m_error = error ? error->message : "cannot attach the ioctl handler";
    g_clear_error(&error);
  }
}

SimUsbDevice::~SimUsbDevice() {
  if (m_handler) {
    umockdev_testbed_detach_ioctl(m_testbed, m_layout.devNode().c_str(), nullptr);
    g_signal_handlers_disconnect_by_data(m_handler, this);
    g_object_unref(m_handler);
  }
  std::lock_guard<std::mutex> g(m_mutex);
  for (GSource* s : m_timers) {
    g_source_destroy(s);
    g_source_unref(s);
  }
  auto drop = [](Urb* u) {
    dropUrbData(u->urb, u->buffer);
    delete u;
  };
  for (Urb* u : m_pending) drop(u);
  for (Urb* u : m_done) drop(u);
  if (m_context) g_main_context_unref(m_context);
}

unsigned SimUsbDevice::opens() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_opens;
}
unsigned SimUsbDevice::claims() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_claims;
}
unsigned SimUsbDevice::releases() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_releases;
}

unsigned SimUsbDevice::overlappingRequests() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_overlaps;
}

void SimUsbDevice::vanish() {
  std::lock_guard<std::mutex> g(m_mutex);
  vanishLocked();
}

void SimUsbDevice::vanishLocked() {
  if (m_vanished) return;
  m_vanished = true;
  while (!m_pending.empty()) finish(m_pending.front(), -ENODEV, nullptr, 0);
  m_replies.clear();
  umockdev_testbed_remove_device(m_testbed, ("/sys" + m_layout.sysfsPath()).c_str());
}

gboolean SimUsbDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  static_cast<SimUsbDevice*>(self)->handle(client);
  return TRUE;
}

void SimUsbDevice::finish(Urb* u, int status, const uint8_t* data, size_t length) {
  if (data && length && u->buffer) std::memcpy(u->buffer->data, data, length);
  u->header()->status = status;
  u->header()->actual_length = static_cast<int>(length);
  m_pending.remove(u);
  m_done.push_back(u);
}

/* Hands queued reply chunks to pending reads, oldest first. */
void SimUsbDevice::serveReads() {
  while (!m_replies.empty()) {
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [](Urb* p) { return (p->header()->endpoint & 0x80) != 0; });
    if (it == m_pending.end()) return;
    Urb* u = *it;
    SimBytes& chunk = m_replies.front();
    size_t room = static_cast<size_t>(std::max(0, u->header()->buffer_length));
    size_t n = std::min(room, chunk.size());
    finish(u, 0, chunk.data(), n);
    if (n < chunk.size()) {
      chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(n));
    } else {
      m_replies.pop_front();
    }
  }
}

gboolean SimUsbDevice::onDelayedReply(gpointer data) {
  auto* d = static_cast<DelayedReply*>(data);
  SimUsbDevice* self = d->device;
  std::lock_guard<std::mutex> g(self->m_mutex);
  self->m_timers.remove(d->source);
  g_source_unref(d->source);
  if (!self->m_vanished) {
    for (auto& r : d->reads) self->m_replies.push_back(std::move(r));
    self->serveReads();
  }
  return G_SOURCE_REMOVE;  // the source's destroy notify frees d
}

/* Cuts complete wrappers off the OUT stream and lets the module answer them.
 * Bytes that cannot open a wrapper are handed over as they are (the module
 * records them as malformed) and dropped. */
void SimUsbDevice::takeRequests() {
  for (;;) {
    if (m_outStream.empty()) return;
    const SimBytes& magic = SimKrvnWrapper::magic();
    size_t check = std::min(m_outStream.size(), magic.size());
    size_t need = SimKrvnWrapper::wrappedLength(m_outStream);
    SimBytes request;
    if (!std::equal(magic.begin(), magic.begin() + static_cast<long>(check), m_outStream.begin())) {
      request.swap(m_outStream);
    } else if (need == 0 || m_outStream.size() < need) {
      return;  // wait for the rest
    } else {
      request.assign(m_outStream.begin(), m_outStream.begin() + static_cast<long>(need));
      m_outStream.erase(m_outStream.begin(), m_outStream.begin() + static_cast<long>(need));
    }
    if (!m_module) continue;
    if (!m_replies.empty()) ++m_overlaps;  // the previous reply is still unread
    SimUsbAnswer a = m_module->onUsbRequest(request);
    if (a.vanish) {
      vanishLocked();
      return;
    }
    if (a.reads.empty()) continue;
    if (a.delayMs == 0 || !m_context) {
      for (auto& r : a.reads) m_replies.push_back(std::move(r));
      continue;
    }
    auto* d = new DelayedReply{this, std::move(a.reads), g_timeout_source_new(a.delayMs)};
    g_source_set_callback(d->source, &SimUsbDevice::onDelayedReply, d, freeDelayedReply);
    m_timers.push_back(d->source);
    g_source_attach(d->source, m_context);
  }
}

void SimUsbDevice::submit(Urb* u) {
  usbdevfs_urb* h = u->header();
  bool in = (h->endpoint & 0x80) != 0;
  if (h->type == USBDEVFS_URB_TYPE_CONTROL) {
    m_pending.push_back(u);
    finish(u, -EPIPE, nullptr, 0);  // no control requests are understood: stall
    return;
  }
  if (in) {
    m_pending.push_back(u);
    serveReads();
    return;
  }
  if (m_module && m_module->update([](SimFpModule& m) { return SimTakeFault(m.config().faults.dropWrite); })) {
    m_pending.push_back(u);  // lost on the wire: stays pending until the host discards it
    return;
  }
  size_t n = u->buffer ? static_cast<size_t>(std::max(0, h->buffer_length)) : 0;
  if (n) {
    const uint8_t* p = static_cast<const uint8_t*>(u->buffer->data);
    m_outStream.insert(m_outStream.end(), p, p + n);
  }
  m_pending.push_back(u);
  finish(u, 0, nullptr, n);
  takeRequests();
  serveReads();
}

void SimUsbDevice::handle(UMockdevIoctlClient* client) {
  gulong req = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  UMockdevIoctlData* data = _IOC_SIZE(req) ? umockdev_ioctl_data_resolve(arg, 0, _IOC_SIZE(req), nullptr) : nullptr;
  long ret = 0;
  int err = 0;

  std::unique_lock<std::mutex> g(m_mutex);
  if (!m_context) m_context = g_main_context_ref(g_main_context_get_thread_default());
  if (m_vanished && req != USBDEVFS_REAPURB && req != USBDEVFS_REAPURBNDELAY) {
    ret = -1;
    err = ENODEV;
  } else {
    switch (req) {
      case USBDEVFS_GET_CAPABILITIES:
        ++m_opens;
        *reinterpret_cast<guint32*>(data->data) = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                  USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        break;
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:
        ++m_claims;
        break;
      case USBDEVFS_RELEASEINTERFACE:
        ++m_releases;
        break;
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESET:
        break;
      case USBDEVFS_GETDRIVER:  // no kernel driver is bound
      case USBDEVFS_IOCTL:      // detach/attach of a kernel driver
        ret = -1;
        err = ENODATA;
        break;
      case USBDEVFS_SUBMITURB: {
        auto* u = new Urb;
        u->urb = static_cast<UMockdevIoctlData*>(g_object_ref(data));
        int length = u->header()->buffer_length;
        u->buffer = length > 0 ? umockdev_ioctl_data_resolve(data, offsetof(struct usbdevfs_urb, buffer),
                                                             static_cast<gsize>(length), nullptr)
                               : nullptr;
        submit(u);
        break;
      }
      case USBDEVFS_DISCARDURB: {
        ret = -1;
        err = EINVAL;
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
          dropUrbData(u->urb, u->buffer);
          delete u;
        } else {
          ret = -1;
          err = m_vanished ? ENODEV : EAGAIN;
        }
        break;
      default:
        ret = -1;
        err = ENOTTY;
    }
  }
  g.unlock();
  umockdev_ioctl_client_complete(client, ret, err);
  if (data) g_object_unref(data);
}
