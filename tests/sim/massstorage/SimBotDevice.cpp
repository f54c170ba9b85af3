/*
 * Simulates the device side of the Bulk-Only Transport over usbdevfs. A bulk OUT submission is
 * either a command wrapper, which onWrapper parses, or part of a data-out phase that is collected
 * until the wrapper's length is reached. Either way the SimScsiTarget is called, and the resulting
 * data-in bytes and 13-byte status wrapper are queued as segments in m_inSegments. serveReads then
 * hands those segments to pending IN transfers. The SimBotFaults counters bend single steps and
 * are used up as they fire, and the accessors copy the counters and logs under m_mutex.
 */
#include "SimBotDevice.h"

#include <algorithm>
#include <cerrno>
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

/* ---- Layout ------------------------------------------------------------- */

SimBytes SimBotLayout::descriptors() const {
  SimBytes d = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
                static_cast<uint8_t>(vid & 0xFF), static_cast<uint8_t>(vid >> 8),
                static_cast<uint8_t>(pid & 0xFF), static_cast<uint8_t>(pid >> 8),
                0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
  // The configuration's total length counts itself plus the interface descriptor and both endpoint
  // descriptors: 9 + 9 + 7 + 7 = 32.
  const uint8_t total = 9 + 9 + 7 + 7;
  d.insert(d.end(), {9, 0x02, total, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32});
  d.insert(d.end(), {9, 0x04, interfaceNumber, 0x00, 0x02, interfaceClass, subclass, protocol, 0x00});
  d.insert(d.end(), {7, 0x05, outEndpoint, 0x02, 0x00, 0x02, 0x00});
  d.insert(d.end(), {7, 0x05, inEndpoint, 0x02, 0x00, 0x02, 0x00});
  return d;
}

std::string SimBotLayout::sysfsPath() const { return SimUsbSysfsPath(bus, address); }

std::string SimBotLayout::devNode() const { return SimUsbDevNode(bus, address); }

std::string SimBotLayout::path() const {
  char p[32];
  std::snprintf(p, sizeof p, "%04x:%04x:%02x", bus, address, interfaceNumber);
  return p;
}

std::string SimBotLayout::sysfsRecord() const {
  return SimUsbSysfsRecord(vid, pid, bus, address, 480, descriptors());
}

/* ---- Device --------------------------------------------------------------- */

SimBotDevice::SimBotDevice(UMockdevTestbed* testbed, SimBotLayout layout, SimScsiTarget* scsi)
    : SimUsbdevfs(testbed), m_layout(std::move(layout)), m_scsi(scsi) {
  m_driver.name = kDriverName;
  // With kernelDriverBound the interface starts out held by the driver, so a claim without
  // detaching, or a transfer before any claim, gets EBUSY.
  m_driver.bound = m_layout.kernelDriverBound;
  addToTestbed(m_layout.sysfsRecord(), m_layout.sysfsPath(), m_layout.devNode());
}

SimBotDevice::~SimBotDevice() { detachNode(); }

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
  return m_driver.detaches;
}
unsigned SimBotDevice::attaches() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_driver.attaches;
}
bool SimBotDevice::driverBound() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_driver.bound;
}
unsigned SimBotDevice::busyRefusals() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_busy;
}

/* Hands the queued IN bytes to pending reads. A phase that does not end on a
 * packet boundary ends the transfer (a short packet). */
void SimBotDevice::serveReads() {
  while (!m_pending.empty() && !m_inSegments.empty()) {
    Urb* u = m_pending.front();  // OUT transfers never stay pending
    size_t room = static_cast<size_t>(std::max(0, u->header()->buffer_length));
    SimBytes out;
    while (room > 0 && !m_inSegments.empty()) {
      SimBytes& seg = m_inSegments.front();
      size_t n = std::min(room, seg.size());
      out.insert(out.end(), seg.begin(), seg.begin() + static_cast<long>(n));
      seg.erase(seg.begin(), seg.begin() + static_cast<long>(n));
      room -= n;
      // A segment larger than the buffer leaves its rest for the next read.
      if (!seg.empty()) break;
      m_inSegments.pop_front();
      // The loop moves on to the next segment only on a packet boundary. With a 1024-byte buffer,
      // 512 data bytes and the 13-byte status wrapper go out together as 525 bytes, while 100 data
      // bytes end the transfer and the status waits for another read.
      if (out.size() % kPacket != 0) break;
    }
    finish(u, 0, out.data(), out.size());
  }
}

void SimBotDevice::complete(const SimCbw& cbw, const SimBytes& dataOut) {
  // The target is called even when no status wrapper follows. Without a target the command counts
  // as failed.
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
  // A wrapper is valid only at exactly 31 bytes, with the signature and a block length of 1 to 16.
  // Bytes past the block are ignored.
  c.valid = bytes.size() == 31 && std::memcmp(bytes.data(), "USBC", 4) == 0 && bytes[14] >= 1 && bytes[14] <= 16;
  if (c.valid) {
    c.tag = getLe32(bytes.data() + 4);
    c.dataLength = getLe32(bytes.data() + 8);
    c.flags = bytes[12];
    c.lun = bytes[13];
    c.cdb.assign(bytes.begin() + 15, bytes.begin() + 15 + bytes[14]);
  }
  // Every wrapper submission that was not stalled is logged, valid or not, so tests can inspect
  // what the host sent.
  m_wrappers.push_back(c);
  if (!c.valid) return;  // not a wrapper: ignored
  if (c.flags & 0x80) {
    SimScsiOutcome o = m_scsi ? m_scsi->read(c.cdb, c.dataLength) : SimScsiOutcome{};
    // A failed read still queues dataLength zero bytes ahead of the failing status.
    SimBytes data = o.ok ? o.dataIn : SimBytes(c.dataLength, 0);
    size_t cut = std::min(m_faults.shortData, data.size());
    m_faults.shortData = 0;
    // shortData cuts the data and is reported as the residue: dataLength 64 with shortData 10
    // queues 54 bytes and a residue of 10.
    data.resize(data.size() - cut);
    // An empty data phase is not queued, so the status wrapper becomes the next IN segment.
    if (!data.empty()) m_inSegments.push_back(std::move(data));
    // silent drops only the status wrapper; the data phase is still delivered.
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
    // Later OUT submissions are collected as data for m_current until dataLength is reached.
    m_expectData = true;
    m_current = c;
    m_dataOut.clear();
  } else {
    complete(c, {});
  }
}

/* The driver holds the interface until a claim that detaches it. */
int SimBotDevice::onClaim(bool detachDriver) {
  ++m_claims;
  // Without detaching, a bound driver refuses the claim. A detach is counted only when a driver
  // was actually bound.
  if (!detachDriver) return m_driver.bound ? EBUSY : 0;
  if (m_driver.bound) ++m_driver.detaches;
  m_driver.bound = false;
  return 0;
}

/* Bulk transfers only; one on the unclaimed interface claims it, unless the
 * driver holds it. */
int SimBotDevice::admit(const usbdevfs_urb& h) {
  if (h.type != USBDEVFS_URB_TYPE_BULK) return EINVAL;
  if (!m_claimed && m_driver.bound) {
    ++m_busy;
    return EBUSY;
  }
  m_claimed = true;  // usbfs claims an unclaimed, driverless interface itself
  return 0;
}

void SimBotDevice::onSubmit(Urb* u) {
  if (u->header()->endpoint & 0x80) {
    onIn(u);
  } else {
    onOut(u);
  }
}

void SimBotDevice::onOut(Urb* u) {
  size_t n = u->length();
  const uint8_t* p = n ? u->bytes() : nullptr;
  if (!m_expectData) {
    if (m_faults.stallCbw > 0) {
      --m_faults.stallCbw;
      // A stalled wrapper is neither logged nor parsed.
      finish(u, -EPIPE, nullptr, 0);
      return;
    }
    // The OUT transfer completes with its full length before the wrapper is processed.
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
    // Data beyond dataLength in the last submission stays in m_dataOut and goes to the target with
    // the rest.
    if (m_dataOut.size() >= m_current.dataLength) {
      m_expectData = false;
      complete(m_current, m_dataOut);
    }
  }
  // This runs after every OUT, so an IN transfer that is already waiting picks up newly queued
  // data or status.
  serveReads();
}

void SimBotDevice::onIn(Urb* u) {
  if (m_faults.stallIn > 0) {
    --m_faults.stallIn;
    finish(u, -EPIPE, nullptr, 0);
    return;
  }
  // Queued segments go to waiting reads now. With nothing queued, the read is answered by the
  // serveReads that follows a later OUT.
  serveReads();
}
