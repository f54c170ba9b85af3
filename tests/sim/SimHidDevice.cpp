/*
 * Simulates a HID device on top of the usbdevfs base. admit and onClaim refuse claims and
 * non-control transfers while the kernel driver is bound. onSubmit copies each OUT report into the
 * history and feeds it to the joiner, and every joined message goes through onMessage to the
 * channel handler. The reply's reports, with any fault-driven extras, wait in m_queue until
 * serveReads hands them out one per pending IN transfer, oldest first. The public getters and
 * setters take m_mutex and return copies, so tests can read the state from their own thread.
 */
#include "SimHidDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {
constexpr uint8_t kHidClass = 3;
constexpr uint8_t kInterrupt = 3;
}  // namespace

// Builds a layout with a single HID-class interface and two interrupt endpoints; only the IN
// endpoint has direction bit 0x80 set, which is the bit onSubmit and serveReads test to tell reads
// from writes.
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

// The returned handler keeps only the raw pointer, so the module must outlive every device that
// uses it; a nullopt from onLinkFrame leaves that message unanswered.
SimHidDevice::Handler SimHidDevice::moduleHandler(SimFpModule* module) {
  return [module](const SimBytes& message) -> std::optional<SimBytes> { return module->onLinkFrame(message); };
}

// Adapts a plain Handler: the wrapper ignores the incoming channel and sends every reply on
// format.channelByte. An empty handler becomes an empty ChannelHandler, and onMessage never
// answers with one.
SimHidDevice::SimHidDevice(UMockdevTestbed* testbed, SimUsbLayout layout, SimHidReportFormat format,
                           Handler handler)
    : SimHidDevice(testbed, std::move(layout), format,
                   handler ? ChannelHandler([handler = std::move(handler), format](uint8_t, const SimBytes& message)
                                                -> std::optional<ChannelReply> {
                     std::optional<SimBytes> reply = handler(message);
                     if (!reply) return std::nullopt;
                     return ChannelReply{format.channelByte, std::move(*reply)};
                   })
                           : ChannelHandler()) {}

SimHidDevice::SimHidDevice(UMockdevTestbed* testbed, SimUsbLayout layout, SimHidReportFormat format,
                           ChannelHandler handler)
    : SimUsbdevfs(testbed),
      m_layout(std::move(layout)),
      m_format(format),
      m_answer(std::move(handler)),
      m_joiner(format) {
  // The interface starts held by the driver, so claims and non-control transfers get EBUSY until
  // the host detaches it or setDriverBound(false) is called.
  m_driver.name = "usbhid";
  m_driver.bound = true;
  addToTestbed(m_layout.sysfsRecord(), m_layout.sysfsPath(), m_layout.devNode());
}

SimHidDevice::~SimHidDevice() { detachNode(); }

// Uses the number of the first class-3 interface, or 0 when there is none; for example bus 1,
// address 5 and interface 0 give "0001:0005:00".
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
  m_driver.bound = bound;
}

SimHidDevice::Counters SimHidDevice::counters() const {
  std::lock_guard<std::mutex> g(m_mutex);
  // Starts from the device's own counters and overlays the driver and claim state from the base,
  // all read under one lock.
  Counters c = m_counters;
  c.detaches = m_driver.detaches;
  c.attaches = m_driver.attaches;
  c.driverBound = m_driver.bound;
  c.claimed = m_claimed;
  return c;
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

// Only the recorded history is cleared; counters, faults, queued reports and a half-joined message
// stay as they are.
void SimHidDevice::clearHistory() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_reports.clear();
  m_messages.clear();
  m_quiet.clear();
  m_inLengths.clear();
}

/* A report of another channel, as the device sends when it speaks to no one
 * on the host's channel. */
SimBytes SimHidDevice::foreignReport() const {
  // Same format with the fault's channel byte; the two-byte message fits in the first report
  // whenever the format leaves that much room, so element 0 holds all of it.
  SimHidReportFormat other = m_format;
  other.channelByte = m_faults.foreignChannel;
  return SimHidReports::deviceReports(other, SimBytes{0x6F, 0x00})[0];
}

/* One queued report per pending IN transfer, oldest first; a chattering
 * device has one for every transfer. */
void SimHidDevice::serveReads() {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    Urb* u = *it++;
    if (!(u->header()->endpoint & 0x80)) continue;
    if (m_queue.empty()) {
      // With nothing queued and no chatter the loop stops, since every later read would also find
      // the queue empty; they stay pending until a report arrives or libusb discards them.
      if (!m_faults.chatter) break;
      m_queue.push_back(foreignReport());
      ++m_counters.chatterReports;
    }
    const SimBytes& r = m_queue.front();
    // The copy is capped at the read's buffer length, with a negative length taken as 0; a 64-byte
    // report read into a 32-byte buffer hands over 32 bytes, and the rest of that report is
    // dropped when it is popped.
    size_t n = std::min(r.size(), static_cast<size_t>(std::max(0, u->header()->buffer_length)));
    finish(u, 0, r.data(), n);
    m_queue.pop_front();
    ++m_counters.inServed;
    // The next message's first report is timed against this instant for quietBefore.
    m_lastServed = std::chrono::steady_clock::now();
  }
}

void SimHidDevice::onMessage(const SimBytes& message) {
  // The message is recorded before the silent and no-handler checks, so messages() also lists
  // messages that got no reply.
  m_messages.push_back(message);
  if (m_faults.silent || !m_answer) return;
  // The handler gets the channel byte of this message's first report and may answer on another
  // channel.
  std::optional<ChannelReply> reply = m_answer(m_joiner.channel(), message);
  if (!reply) return;
  SimHidReportFormat replyFormat = m_format;
  replyFormat.channelByte = reply->channel;
  std::vector<SimBytes> out;
  for (unsigned i = 0; i < m_faults.foreignBefore; ++i) out.push_back(foreignReport());
  for (auto& r : SimHidReports::deviceReports(replyFormat, reply->message)) out.push_back(std::move(r));
  if (m_faults.trailer) {
    // The trailer is the device prefix zero-filled to the report size, with no channel or length
    // bytes.
    SimBytes trailer = m_format.devicePrefix;
    trailer.resize(m_format.size, 0);
    out.push_back(trailer);
  }
  // The delayed batch is queued and served from the timer itself, because no submit will come
  // along to call serveReads for it; when canDelay() is false the reply is queued at once.
  if (m_faults.replyDelayMs != 0 && canDelay()) {
    later(m_faults.replyDelayMs, [this, out = std::move(out)]() mutable {
      for (auto& r : out) m_queue.push_back(std::move(r));
      serveReads();
    });
    return;
  }
  // Queued only: onSubmit calls serveReads after this returns, and that hands the reports to
  // waiting reads.
  for (auto& r : out) m_queue.push_back(std::move(r));
}

/* A claim fails while the HID driver holds the interface; the host detaches
 * it first. */
int SimHidDevice::onClaim(bool detachDriver) {
  // A claim that asks to detach the driver itself gets ENOTTY; a plain claim fails with EBUSY
  // while the driver is bound and is counted either way.
  if (detachDriver) return ENOTTY;
  if (m_driver.bound) {
    ++m_counters.refusedClaims;
    return EBUSY;
  }
  ++m_counters.claims;
  return 0;
}

/* A transfer on the unclaimed interface claims it, unless the driver holds it. */
int SimHidDevice::admit(const usbdevfs_urb& h) {
  // Control transfers pass without a claim; while the driver is unbound, the first other transfer
  // claims the interface implicitly.
  if (h.type != USBDEVFS_URB_TYPE_CONTROL && !m_claimed) {
    if (m_driver.bound) {
      ++m_counters.refusedSubmits;
      return EBUSY;
    }
    m_claimed = true;
  }
  return 0;
}

void SimHidDevice::onSubmit(Urb* u) {
  usbdevfs_urb* h = u->header();
  if (h->type == USBDEVFS_URB_TYPE_CONTROL) {
    finish(u, -EPIPE, nullptr, 0);
    return;
  }
  if (h->endpoint & 0x80) {
    ++m_counters.inSubmits;
    // The requested length is logged before serving, so inLengths() also covers reads that are
    // still pending.
    m_inLengths.push_back(h->buffer_length);
    serveReads();
    return;
  }
  ++m_counters.outSubmits;
  if (m_faults.writesHang) return;  // until libusb discards it
  size_t n = u->length();
  SimBytes report;
  if (n) report.assign(u->bytes(), u->bytes() + n);
  // The write completes with its full length before the report is joined, so a write never waits
  // on a reply.
  finish(u, 0, nullptr, n);
  m_reports.push_back(report);
  const auto now = std::chrono::steady_clock::now();
  // Marks the arrival of a message's first report; later reports of the same message leave it
  // unchanged.
  if (!m_messageStart) m_messageStart = now;
  const unsigned rejected = m_joiner.rejected();
  auto message = m_joiner.take(report);
  // A change in the rejected count means this report reset the joiner, so timing restarts with the
  // next report.
  if (m_joiner.rejected() != rejected) {
    m_messageStart.reset();
  } else if (message) {
    // Example: if the last report was served at t and this message's first report came at t plus 5
    // ms, 5 ms is recorded; if nothing was ever served, the entry is duration::max().
    m_quiet.push_back(m_lastServed ? *m_messageStart - *m_lastServed : std::chrono::steady_clock::duration::max());
    m_messageStart.reset();
    onMessage(*message);
  }
  serveReads();
}
