/*
 * Simulated USB device exposing one SimCcidReader per interface of a SimCcidLayout through the
 * usbdevfs base. descriptors() builds the device and configuration descriptors that go into the
 * sysfs record. onSubmit routes each URB by endpoint to interface k: bulk OUT bytes reach reader
 * k, and its replies queue in m_bulkIn[k]. Slot changes queue in m_interrupt[k]. serve() hands a
 * queued message to a pending IN URB whenever either side arrives. Control transfers answer only
 * string GET_DESCRIPTOR requests. Getters expose counters, and switches force write, release and
 * interrupt failures.
 */
#include "SimCcidUsbDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void putLe16(SimBytes& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void putLe32(SimBytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

/* The 54-byte smart-card class descriptor of a one-slot reader taking short
 * APDUs (T=1). */
SimBytes classDescriptor() {
  // bLength 0x36 = 54 and type 0x21; the fields below add up to exactly 54 bytes.
  SimBytes d{0x36, 0x21};
  putLe16(d, 0x0110);       // bcdCCID
  d.push_back(0);           // bMaxSlotIndex
  d.push_back(0x07);        // bVoltageSupport
  putLe32(d, 0x00000003);   // dwProtocols
  putLe32(d, 4000);         // dwDefaultClock
  putLe32(d, 4000);         // dwMaximumClock
  d.push_back(0);           // bNumClockSupported
  putLe32(d, 10752);        // dwDataRate
  putLe32(d, 10752);        // dwMaxDataRate
  d.push_back(0);           // bNumDataRatesSupported
  putLe32(d, 254);          // dwMaxIFSD
  putLe32(d, 0);            // dwSynchProtocols
  putLe32(d, 0);            // dwMechanical
  putLe32(d, 0x000404BE);   // dwFeatures: short and extended APDU level
  putLe32(d, 65544);        // dwMaxCCIDMessageLength
  d.push_back(0xFF);        // bClassGetResponse
  d.push_back(0xFF);        // bClassEnvelope
  putLe16(d, 0);            // wLcdLayout
  d.push_back(0);           // bPINSupport
  d.push_back(1);           // bMaxCCIDBusySlots
  return d;
}

// Interface k uses endpoints 3k+1 OUT, 3k+2 IN and 3k+3 interrupt IN: k = 1 gives 0x04, 0x85 and
// 0x86, which interfaceOf maps back to 1.
uint8_t outEndpoint(size_t k) { return static_cast<uint8_t>(3 * k + 1); }
uint8_t inEndpoint(size_t k) { return static_cast<uint8_t>(0x80 | (3 * k + 2)); }
uint8_t interruptEndpoint(size_t k) { return static_cast<uint8_t>(0x80 | (3 * k + 3)); }
// Interface k's string index is 4 + k, or 0 without text; control() finds strings through this
// same mapping.
uint8_t stringIndex(const SimCcidLayout& l, size_t k) {
  return l.interfaces[k].text.empty() ? 0 : static_cast<uint8_t>(4 + k);
}

}  // namespace

SimBytes SimCcidLayout::descriptors() const {
  // Device descriptor: USB 2.00, class in the interfaces, 64-byte control packets.
  SimBytes d{18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40};
  putLe16(d, vid);
  putLe16(d, pid);
  // bcdDevice 1.00, no manufacturer, product or serial strings, one configuration.
  d.insert(d.end(), {0x00, 0x01, 0x00, 0x00, 0x00, 0x01});
  SimBytes body;
  for (size_t k = 0; k < interfaces.size(); ++k) {
    const SimCcidInterface& i = interfaces[k];
    uint8_t endpoints = i.interruptEndpoint ? 3 : 2;
    body.insert(body.end(), {9, 0x04, i.number, 0x00, endpoints, i.interfaceClass, 0x00, 0x00, stringIndex(*this, k)});
    // The CCID class descriptor sits between the interface descriptor and its endpoints, and only
    // for class 0x0B.
    if (i.interfaceClass == 0x0B) {
      SimBytes c = classDescriptor();
      body.insert(body.end(), c.begin(), c.end());
    }
    body.insert(body.end(), {7, 0x05, outEndpoint(k), 0x02, 0x40, 0x00, 0x00});
    body.insert(body.end(), {7, 0x05, inEndpoint(k), 0x02, 0x40, 0x00, 0x00});
    // Interrupt endpoint: 8-byte packets, interval 0x10.
    if (i.interruptEndpoint) body.insert(body.end(), {7, 0x05, interruptEndpoint(k), 0x03, 0x08, 0x00, 0x10});
  }
  // wTotalLength counts the 9-byte configuration descriptor too. Configuration 1 has attributes
  // 0x80 and max power 0x32.
  size_t total = 9 + body.size();
  d.insert(d.end(), {9, 0x02, static_cast<uint8_t>(total & 0xFF), static_cast<uint8_t>(total >> 8),
                     static_cast<uint8_t>(interfaces.size()), 0x01, 0x00, 0x80, 0x32});
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

std::string SimCcidLayout::sysfsPath() const { return SimUsbSysfsPath(bus, address); }

std::string SimCcidLayout::devNode() const { return SimUsbDevNode(bus, address); }

std::string SimCcidLayout::sysfsRecord() const {
  return SimUsbSysfsRecord(vid, pid, bus, address, 12, descriptors());
}

std::string SimCcidLayout::path(size_t k) const {
  char p[32];
  // Bus, address and interface number in hex, then the text: bus 1, address 5, interface 0, text
  // "r" gives "0001:0005:00:r".
  std::snprintf(p, sizeof p, "%04x:%04x:%02x:", bus, address, interfaces.at(k).number);
  return p + interfaces.at(k).text;
}

SimCcidUsbDevice::SimCcidUsbDevice(UMockdevTestbed* testbed, SimCcidLayout layout)
    : SimUsbdevfs(testbed), m_layout(std::move(layout)) {
  // One reader per interface of any class; readers and both queues are indexed by position k, not
  // by interface number.
  for (size_t k = 0; k < m_layout.interfaces.size(); ++k) m_readers.push_back(std::make_unique<SimCcidReader>());
  m_bulkIn.resize(m_layout.interfaces.size());
  m_interrupt.resize(m_layout.interfaces.size());
  addToTestbed(m_layout.sysfsRecord(), m_layout.sysfsPath(), m_layout.devNode());
}

SimCcidUsbDevice::~SimCcidUsbDevice() {
  // The device node is detached before the testbed entry is removed.
  detachNode();
  removeFromTestbed();
}

unsigned SimCcidUsbDevice::claims() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_claims;
}
unsigned SimCcidUsbDevice::releases() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_releases;
}
bool SimCcidUsbDevice::driverBound() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_driver.bound;
}
unsigned SimCcidUsbDevice::driverDetaches() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_driver.detaches;
}
unsigned SimCcidUsbDevice::driverAttachRequests() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_driver.attachRequests;
}
unsigned SimCcidUsbDevice::resets() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_resets;
}
unsigned SimCcidUsbDevice::interruptReads() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_interruptReads;
}
unsigned SimCcidUsbDevice::pendingInterruptReads() const {
  std::lock_guard<std::mutex> g(m_mutex);
  unsigned n = 0;
  for (Urb* u : m_pending)
    if (u->header()->type == USBDEVFS_URB_TYPE_INTERRUPT) ++n;
  return n;
}
std::vector<uint8_t> SimCcidUsbDevice::outEndpoints() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_outEndpoints;
}

void SimCcidUsbDevice::failNextWrites(unsigned n) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_failWrites = n;
}

void SimCcidUsbDevice::failReleases(bool on) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_failReleases = on;
}

void SimCcidUsbDevice::bindKernelDriver() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_driver.name = "simreader";
  m_driver.bound = true;
}

int SimCcidUsbDevice::onClaim(bool) {
  // A bound kernel driver refuses the claim with EBUSY and the claim is not counted.
  if (m_driver.bound) return EBUSY;
  ++m_claims;
  return 0;
}

int SimCcidUsbDevice::onRelease() {
  if (m_failReleases) return EIO;
  ++m_releases;
  return 0;
}

void SimCcidUsbDevice::failInterruptReads(bool on) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_failInterrupt = on;
  if (!on) return;
  // Turning failure on fails interrupt reads already pending with -EPROTO; later ones fail in
  // onSubmit. it moves on before finish() is called on u.
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    Urb* u = *it++;
    if (u->header()->type == USBDEVFS_URB_TYPE_INTERRUPT) finish(u, -EPROTO, nullptr, 0);
  }
}

void SimCcidUsbDevice::insertCard(size_t k) { queueSlotChange(k, m_readers.at(k)->setCardPresent(true)); }
void SimCcidUsbDevice::removeCard(size_t k) { queueSlotChange(k, m_readers.at(k)->setCardPresent(false)); }

void SimCcidUsbDevice::queueSlotChange(size_t k, SimBytes message) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_interrupt[k].push_back(std::move(message));
  // A pending interrupt read gets the message at once; otherwise it waits for the next read.
  serve();
}

// -1 for any endpoint outside the layout; an interrupt endpoint counts only when the interface
// declares one.
int SimCcidUsbDevice::interfaceOf(uint8_t endpoint) const {
  for (size_t k = 0; k < m_layout.interfaces.size(); ++k) {
    if (endpoint == outEndpoint(k) || endpoint == inEndpoint(k) ||
        (m_layout.interfaces[k].interruptEndpoint && endpoint == interruptEndpoint(k)))
      return static_cast<int>(k);
  }
  return -1;
}

/* Hands queued messages to pending IN reads of their endpoints, one message a read. */
void SimCcidUsbDevice::serve() {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    Urb* u = *it++;
    usbdevfs_urb* h = u->header();
    // Only IN URBs are served; OUT ones are skipped.
    if ((h->endpoint & 0x80) == 0) continue;
    int k = interfaceOf(h->endpoint);
    if (k < 0) continue;
    // Interrupt reads take slot changes, bulk reads take reader replies, each oldest first per
    // interface.
    auto& queue = h->type == USBDEVFS_URB_TYPE_INTERRUPT ? m_interrupt[static_cast<size_t>(k)]
                                                          : m_bulkIn[static_cast<size_t>(k)];
    if (queue.empty()) continue;
    SimBytes m = std::move(queue.front());
    queue.pop_front();
    // A message larger than the buffer is cut and the rest dropped: 20 bytes into a 16-byte buffer
    // give 16 bytes and -EOVERFLOW. A negative buffer_length counts as 0.
    size_t n = std::min(m.size(), static_cast<size_t>(std::max(0, h->buffer_length)));
    finish(u, n < m.size() ? -EOVERFLOW : 0, m.data(), n);
  }
}

void SimCcidUsbDevice::control(Urb* u) {
  const uint8_t* setup = static_cast<const uint8_t*>(u->buffer->data);
  unsigned value = setup[2] | setup[3] << 8;
  unsigned wanted = setup[6] | setup[7] << 8;
  // Only a standard device-to-host GET_DESCRIPTOR (0x80, 6) for a string (type 3) is answered;
  // anything else stalls with -EPIPE.
  if (setup[0] != 0x80 || setup[1] != 6 || (value >> 8) != 3) {
    finish(u, -EPIPE, nullptr, 0);
    return;
  }
  SimBytes d{0, 3};
  unsigned index = value & 0xFF;
  if (index == 0) {
    // Index 0 returns the language list, holding only 0x0409.
    putLe16(d, 0x0409);
  } else {
    bool found = false;
    for (size_t k = 0; k < m_layout.interfaces.size(); ++k) {
      if (stringIndex(m_layout, k) != index) continue;
      // Each char becomes one UTF-16LE unit. The 126-char cap keeps the length within bLength: 2 +
      // 252 = 254.
      for (char c : m_layout.interfaces[k].text.substr(0, 126)) putLe16(d, static_cast<uint8_t>(c));
      found = true;
    }
    if (!found) {
      finish(u, -EPIPE, nullptr, 0);
      return;
    }
  }
  // bLength is set only once the whole descriptor is built.
  d[0] = static_cast<uint8_t>(d.size());
  // Clipped to the descriptor, to wLength and to the buffer space after the 8-byte setup packet.
  size_t n = std::min<size_t>({d.size(), wanted, static_cast<size_t>(std::max(0, u->header()->buffer_length - 8))});
  std::memcpy(static_cast<uint8_t*>(u->buffer->data) + 8, d.data(), n);
  // The data was copied in place after the setup bytes, so finish gets only the length.
  finish(u, 0, nullptr, n);
}

void SimCcidUsbDevice::onSubmit(Urb* u) {
  usbdevfs_urb* h = u->header();
  if (h->type == USBDEVFS_URB_TYPE_CONTROL) {
    // The setup packet needs at least 8 bytes of buffer.
    if (u->buffer && h->buffer_length >= 8) {
      control(u);
    } else {
      finish(u, -EPIPE, nullptr, 0);
    }
    return;
  }
  int k = interfaceOf(h->endpoint);
  if (k < 0) {
    finish(u, -EPIPE, nullptr, 0);
    return;
  }
  if (h->type == USBDEVFS_URB_TYPE_INTERRUPT) {
    // Counted even when the read is then failed.
    ++m_interruptReads;
    if (m_failInterrupt) {
      finish(u, -EPROTO, nullptr, 0);
      return;
    }
  }
  // IN URBs stay pending until serve finds a queued message.
  if (h->endpoint & 0x80) {
    serve();
    return;
  }
  // A failed write never reaches the reader, so its bytes are lost to the CCID stream.
  if (m_failWrites != 0) {
    --m_failWrites;
    finish(u, -EPROTO, nullptr, 0);
    return;
  }
  size_t n = u->length();
  std::vector<SimCcidReader::Answer> answers;
  if (n) answers = m_readers[static_cast<size_t>(k)]->onBulkOut(u->bytes(), n);
  // The write completes before its replies are queued.
  finish(u, 0, nullptr, n);
  for (auto& a : answers) {
    // One entry per answered message, not per write.
    m_outEndpoints.push_back(h->endpoint);
    if (a.reads.empty()) continue;
    SimBytes last = std::move(a.reads.back());
    a.reads.pop_back();
    for (auto& r : a.reads) m_bulkIn[static_cast<size_t>(k)].push_back(std::move(r));
    // Time extensions are always queued at once; the final reply waits only when a delay is set
    // and canDelay() allows it.
    if (a.delayMs == 0 || !canDelay()) {
      m_bulkIn[static_cast<size_t>(k)].push_back(std::move(last));
      continue;
    }
    // Queues the final reply after the delay and serves it then.
    later(a.delayMs, [this, k, last = std::move(last)]() mutable {
      m_bulkIn[static_cast<size_t>(k)].push_back(std::move(last));
      serve();
    });
  }
  // Matches the new replies with any IN reads already pending.
  serve();
}
