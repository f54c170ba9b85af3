#include "SimBotDevice.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {
constexpr size_t kPacket = 512;
constexpr const char* kDriverName = "usb-storage";

void putLe32(SimBytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t getLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

struct SimBotDevice::Urb {
  UMockdevIoctlData* urb;
  UMockdevIoctlData* buffer;
  usbdevfs_urb* header() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
};

/* ---- Layout ------------------------------------------------------------- */

SimBytes SimBotLayout::descriptors() const {
  SimBytes d = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
                static_cast<uint8_t>(vid & 0xFF), static_cast<uint8_t>(vid >> 8),
                static_cast<uint8_t>(pid & 0xFF), static_cast<uint8_t>(pid >> 8),
                0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
  const uint8_t total = 9 + 9 + 7 + 7;
  d.insert(d.end(), {9, 0x02, total, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32});
  d.insert(d.end(), {9, 0x04, interfaceNumber, 0x00, 0x02, interfaceClass, subclass, protocol, 0x00});
  d.insert(d.end(), {7, 0x05, outEndpoint, 0x02, 0x00, 0x02, 0x00});
  d.insert(d.end(), {7, 0x05, inEndpoint, 0x02, 0x00, 0x02, 0x00});
  return d;
}

std::string SimBotLayout::sysfsPath() const {
  char p[96];
  std::snprintf(p, sizeof p, "/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", bus, bus, address);
  return p;
}

std::string SimBotLayout::devNode() const {
  char p[64];
  std::snprintf(p, sizeof p, "/dev/bus/usb/%03u/%03u", bus, address);
  return p;
}

std::string SimBotLayout::path() const {
  char p[32];
  std::snprintf(p, sizeof p, "%04x:%04x:%02x", bus, address, interfaceNumber);
  return p;
}

std::string SimBotLayout::sysfsRecord() const {
  char head[512];
  std::snprintf(head, sizeof head,
                "P: %s\nN: bus/usb/%03u/%03u\n"
                "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\nE: BUSNUM=%03u\nE: DEVNUM=%03u\n"
                "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: busnum=%u\\n\nA: devnum=%u\\n\n"
                "A: speed=480\\n\nA: bConfigurationValue=1\\n\nA: dev=189:%u\\n\n",
                sysfsPath().c_str(), bus, address, devNode().c_str(), bus, address, vid, pid, bus, address,
                (bus - 1u) * 128u + address);
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  for (uint8_t b : descriptors()) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xF]);
  }
  return std::string(head) + "H: descriptors=" + hex + "\n";
}

/* ---- Device --------------------------------------------------------------- */

SimBotDevice::SimBotDevice(UMockdevTestbed* testbed, SimBotLayout layout, SimVendorScsi* scsi)
    : m_testbed(testbed), m_layout(std::move(layout)), m_scsi(scsi), m_bound(m_layout.kernelDriverBound) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(m_testbed, m_layout.sysfsRecord().c_str(), &error)) {
    m_error = error ? error->message : "cannot add the device";
    g_clear_error(&error);
    return;
  }
  m_handler = umockdev_ioctl_base_new();
  g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&SimBotDevice::onIoctl), this);
  if (!umockdev_testbed_attach_ioctl(m_testbed, m_layout.devNode().c_str(), m_handler, &error)) {
    m_error = error ? error->message : "cannot attach the ioctl handler";
    g_clear_error(&error);
  }
}

SimBotDevice::~SimBotDevice() {
  if (m_handler) {
    umockdev_testbed_detach_ioctl(m_testbed, m_layout.devNode().c_str(), nullptr);
    g_signal_handlers_disconnect_by_data(m_handler, this);
    g_object_unref(m_handler);
  }
  std::lock_guard<std::mutex> g(m_mutex);
  auto drop = [](Urb* u) {
    if (u->buffer) g_object_unref(u->buffer);
    g_object_unref(u->urb);
    delete u;
  };
  for (Urb* u : m_pendingReads) drop(u);
  for (Urb* u : m_done) drop(u);
}

void SimBotDevice::setFaults(const SimBotFaults& faults) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_faults = faults;
}
std::vector<SimCbw> SimBotDevice::wrappers() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_wrappers;
}
std::vector<uint8_t> SimBotDevice::clearedHalts() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_clearedHalts;
}
unsigned SimBotDevice::claims() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_claims;
}
unsigned SimBotDevice::releases() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_releases;
}
unsigned SimBotDevice::detaches() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_detaches;
}
unsigned SimBotDevice::attaches() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_attaches;
}
bool SimBotDevice::driverBound() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_bound;
}
unsigned SimBotDevice::busyRefusals() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_busy;
}

gboolean SimBotDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  static_cast<SimBotDevice*>(self)->handle(client);
  return TRUE;
}

void SimBotDevice::finish(Urb* u, int status, const uint8_t* data, size_t length) {
  if (data && length && u->buffer) std::memcpy(u->buffer->data, data, length);
  u->header()->status = status;
  u->header()->actual_length = static_cast<int>(length);
  m_pendingReads.remove(u);
  m_done.push_back(u);
}

/* Hands the queued IN bytes to pending reads. A phase that does not end on a
 * packet boundary ends the transfer (a short packet). */
void SimBotDevice::serveReads() {
  while (!m_pendingReads.empty() && !m_inSegments.empty()) {
    Urb* u = m_pendingReads.front();
    size_t room = static_cast<size_t>(std::max(0, u->header()->buffer_length));
    SimBytes out;
    while (room > 0 && !m_inSegments.empty()) {
      SimBytes& seg = m_inSegments.front();
      size_t n = std::min(room, seg.size());
      out.insert(out.end(), seg.begin(), seg.begin() + static_cast<long>(n));
      seg.erase(seg.begin(), seg.begin() + static_cast<long>(n));
      room -= n;
      if (!seg.empty()) break;
      m_inSegments.pop_front();
      if (out.size() % kPacket != 0) break;
    }
    finish(u, 0, out.data(), out.size());
  }
}

void SimBotDevice::complete(const SimCbw& cbw, const SimBytes& dataOut) {
  bool ok = m_scsi ? m_scsi->write(cbw.cdb, dataOut).ok : false;
  if (m_faults.silent) return;
  SimBytes csw = {'U', 'S', 'B', 'S'};
  uint32_t tag = cbw.tag;
  if (m_faults.wrongTag > 0) {
    --m_faults.wrongTag;
    ++tag;
  }
  putLe32(csw, tag);
  putLe32(csw, 0);
  uint8_t status = ok ? 0 : 1;
  if (m_faults.status >= 0) {
    status = static_cast<uint8_t>(m_faults.status);
    m_faults.status = -1;
  }
  csw.push_back(status);
  m_inSegments.push_back(std::move(csw));
}

void SimBotDevice::onWrapper(const SimBytes& bytes) {
  SimCbw c;
  c.raw = bytes;
  c.valid = bytes.size() == 31 && std::memcmp(bytes.data(), "USBC", 4) == 0 && bytes[14] >= 1 && bytes[14] <= 16;
  if (c.valid) {
    c.tag = getLe32(bytes.data() + 4);
    c.dataLength = getLe32(bytes.data() + 8);
    c.flags = bytes[12];
    c.lun = bytes[13];
    c.cdb.assign(bytes.begin() + 15, bytes.begin() + 15 + bytes[14]);
  }
  m_wrappers.push_back(c);
  if (!c.valid) return;  // not a wrapper: ignored
  if (c.flags & 0x80) {
    SimScsiOutcome o = m_scsi ? m_scsi->read(c.cdb, c.dataLength) : SimScsiOutcome{};
    SimBytes data = o.ok ? o.dataIn : SimBytes(c.dataLength, 0);
    size_t cut = std::min(m_faults.shortData, data.size());
    m_faults.shortData = 0;
    data.resize(data.size() - cut);
    if (!data.empty()) m_inSegments.push_back(std::move(data));
    if (m_faults.silent) return;
    SimBytes csw = {'U', 'S', 'B', 'S'};
    uint32_t tag = c.tag;
    if (m_faults.wrongTag > 0) {
      --m_faults.wrongTag;
      ++tag;
    }
    putLe32(csw, tag);
    putLe32(csw, static_cast<uint32_t>(cut));
    uint8_t status = o.ok ? 0 : 1;
    if (m_faults.status >= 0) {
      status = static_cast<uint8_t>(m_faults.status);
      m_faults.status = -1;
    }
    csw.push_back(status);
    m_inSegments.push_back(std::move(csw));
  } else if (c.dataLength > 0) {
    m_expectData = true;
    m_current = c;
    m_dataOut.clear();
  } else {
    complete(c, {});
  }
}

void SimBotDevice::onOut(Urb* u) {
  size_t n = u->buffer ? static_cast<size_t>(std::max(0, u->header()->buffer_length)) : 0;
  const uint8_t* p = n ? static_cast<const uint8_t*>(u->buffer->data) : nullptr;
  m_pendingReads.push_back(u);
  if (!m_expectData) {
    if (m_faults.stallCbw > 0) {
      --m_faults.stallCbw;
      finish(u, -EPIPE, nullptr, 0);
      return;
    }
    finish(u, 0, nullptr, n);
    onWrapper(SimBytes(p, p + n));
  } else {
    if (m_faults.stallDataOut > 0) {
      --m_faults.stallDataOut;
      finish(u, -EPIPE, nullptr, 0);
      return;
    }
    finish(u, 0, nullptr, n);
    m_dataOut.insert(m_dataOut.end(), p, p + n);
    if (m_dataOut.size() >= m_current.dataLength) {
      m_expectData = false;
      complete(m_current, m_dataOut);
    }
  }
  serveReads();
}

void SimBotDevice::onIn(Urb* u) {
  m_pendingReads.push_back(u);
  if (m_faults.stallIn > 0) {
    --m_faults.stallIn;
    finish(u, -EPIPE, nullptr, 0);
    return;
  }
  serveReads();
}

void SimBotDevice::handle(UMockdevIoctlClient* client) {
  gulong req = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  UMockdevIoctlData* data = _IOC_SIZE(req) ? umockdev_ioctl_data_resolve(arg, 0, _IOC_SIZE(req), nullptr) : nullptr;
  long ret = 0;
  int err = 0;

  std::unique_lock<std::mutex> g(m_mutex);
  switch (req) {
    case USBDEVFS_GET_CAPABILITIES:
      *reinterpret_cast<guint32*>(data->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      break;
    case USBDEVFS_CLAIMINTERFACE:
      ++m_claims;
      if (m_bound) {
        ret = -1;
        err = EBUSY;
      } else {
        m_claimed = true;
      }
      break;
    case USBDEVFS_DISCONNECT_CLAIM:
      ++m_claims;
      if (m_bound) ++m_detaches;
      m_bound = false;
      m_claimed = true;
      break;
    case USBDEVFS_RELEASEINTERFACE:
      ++m_releases;
      m_claimed = false;
      break;
    case USBDEVFS_CLEAR_HALT:
      m_clearedHalts.push_back(static_cast<uint8_t>(*reinterpret_cast<unsigned int*>(data->data)));
      break;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_RESET:
      break;
    case USBDEVFS_GETDRIVER:
      if (m_bound) {
        auto* gd = reinterpret_cast<usbdevfs_getdriver*>(data->data);
        std::snprintf(gd->driver, sizeof gd->driver, "%s", kDriverName);
      } else {
        ret = -1;
        err = ENODATA;
      }
      break;
    case USBDEVFS_IOCTL: {
      auto* c = reinterpret_cast<usbdevfs_ioctl*>(data->data);
      if (c->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (m_bound) {
          m_bound = false;
          ++m_detaches;
        } else {
          ret = -1;
          err = ENODATA;
        }
      } else if (c->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        if (m_claimed) {
          ret = -1;
          err = EBUSY;
        } else {
          m_bound = true;
          ++m_attaches;
        }
      } else {
        ret = -1;
        err = ENOTTY;
      }
      break;
    }
    case USBDEVFS_SUBMITURB: {
      auto* h = reinterpret_cast<usbdevfs_urb*>(data->data);
      if (h->type != USBDEVFS_URB_TYPE_BULK) {
        ret = -1;
        err = EINVAL;
        break;
      }
      if (!m_claimed && m_bound) {
        ++m_busy;
        ret = -1;
        err = EBUSY;
        break;
      }
      m_claimed = true;  // usbfs claims an unclaimed, driverless interface itself
      auto* u = new Urb;
      u->urb = static_cast<UMockdevIoctlData*>(g_object_ref(data));
      int length = h->buffer_length;
      u->buffer = length > 0 ? umockdev_ioctl_data_resolve(data, offsetof(struct usbdevfs_urb, buffer),
                                                           static_cast<gsize>(length), nullptr)
                             : nullptr;
      if (h->endpoint & 0x80) {
        onIn(u);
      } else {
        onOut(u);
      }
      break;
    }
    case USBDEVFS_DISCARDURB: {
      ret = -1;
      err = EINVAL;
      gulong wanted = *reinterpret_cast<gulong*>(arg->data);
      for (Urb* u : m_pendingReads) {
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
        if (u->buffer) g_object_unref(u->buffer);
        g_object_unref(u->urb);
        delete u;
      } else {
        ret = -1;
        err = EAGAIN;
      }
      break;
    default:
      ret = -1;
      err = ENOTTY;
  }
  g.unlock();
  umockdev_ioctl_client_complete(client, ret, err);
  if (data) g_object_unref(data);
}
