/*
 * Feeds the bytes of bulk OUT URBs into a stream, cuts complete requests off it with the framer,
 * asks the handler for each answer and queues the reply chunks. Those chunks go to pending bulk IN
 * URBs, oldest first. Every step runs from onSubmit() on umockdev's thread with the base class's
 * m_mutex held, the same lock the public counters and the exchange sink take. An exchange is timed
 * from its first OUT write to the reap that follows its last reply chunk.
 */
#include "SimUsbDevice.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "SimCommands.h"
#include "SimKrvnWrapper.h"

namespace {
constexpr uint32_t kBulkCapabilities = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
}  // namespace

SimUsbDevice::Framer SimUsbDevice::wrapperFramer() {
  return [](const SimBytes& stream) -> size_t {
    const SimBytes& magic = SimKrvnWrapper::magic();
    const size_t check = std::min(stream.size(), magic.size());
    // Bytes that differ from the magic over their first min(size, magic length) bytes come back
    // whole as one request.
    if (!std::equal(magic.begin(), magic.begin() + static_cast<long>(check), stream.begin())) return stream.size();
    const size_t need = SimKrvnWrapper::wrappedLength(stream);
    // A need of 0 is taken as not yet known. Example: a 12-byte wrapper returns 0 until 12 bytes
    // have arrived, then 12, leaving any extra bytes for the next request.
    return need != 0 && stream.size() >= need ? need : 0;
  };
}

SimUsbDevice::SimUsbDevice(UMockdevTestbed* testbed, SimUsbLayout layout, SimFpModule* module)
    : SimUsbdevfs(testbed, kBulkCapabilities), m_layout(std::move(layout)), m_module(module) {
  m_framer = wrapperFramer();
  if (module) m_handler = [module](const SimBytes& request) { return module->onUsbRequest(request); };
  // Comes last because once the node is attached, umockdev's thread may call in, so the framer and
  // handler must already be set.
  addToTestbed(m_layout.sysfsRecord(), m_layout.sysfsPath(), m_layout.devNode());
}

SimUsbDevice::SimUsbDevice(UMockdevTestbed* testbed, SimUsbLayout layout, Framer framer, Handler handler)
    : SimUsbdevfs(testbed, kBulkCapabilities),
      m_layout(std::move(layout)),
      m_framer(std::move(framer)),
      m_handler(std::move(handler)) {
  addToTestbed(m_layout.sysfsRecord(), m_layout.sysfsPath(), m_layout.devNode());
}

// Detaches while this class's members and overrides still exist, so a call under way finishes
// before they are destroyed.
SimUsbDevice::~SimUsbDevice() { detachNode(); }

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

namespace {

int64_t monotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

void SimUsbDevice::setExchangeSink(std::function<void(int64_t, int64_t)> sink) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_exchangeSink = std::move(sink);
}

void SimUsbDevice::onReaped(const usbdevfs_urb& urb) {
  if ((urb.endpoint & 0x80) == 0 || urb.type == USBDEVFS_URB_TYPE_CONTROL) return;
  // The exchange ends only at a reap once no chunk waits in the queue.
  if (m_exchangeStartUs < 0 || !m_replies.empty()) return;
  if (m_exchangeSink) m_exchangeSink(m_exchangeStartUs, monotonicUs());
  m_exchangeStartUs = -1;
}

void SimUsbDevice::vanish() {
  std::lock_guard<std::mutex> g(m_mutex);
  vanishLocked();
}

void SimUsbDevice::vanishLocked() {
  if (unplugged()) return;
  m_replies.clear();
  unplugLocked();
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
    // A chunk larger than the read's buffer is split: 64 bytes over 16-byte reads take four reads,
    // the rest staying at the front.
    if (n < chunk.size()) {
      chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(n));
    } else {
      m_replies.pop_front();
    }
  }
}

/* Cuts complete requests off the OUT stream and lets the handler answer
 * them. */
void SimUsbDevice::takeRequests() {
  while (!m_outStream.empty()) {
    const size_t need = std::min(m_framer(m_outStream), m_outStream.size());
    if (need == 0) return;  // wait for the rest
    SimBytes request(m_outStream.begin(), m_outStream.begin() + static_cast<long>(need));
    m_outStream.erase(m_outStream.begin(), m_outStream.begin() + static_cast<long>(need));
    if (!m_handler) continue;
    if (!m_replies.empty()) ++m_overlaps;  // the previous reply is still unread
    SimUsbAnswer a = m_handler(request);
    if (a.vanish) {
      vanishLocked();
      return;
    }
    if (a.reads.empty()) continue;
    if (a.delayMs == 0 || !canDelay()) {
      for (auto& r : a.reads) m_replies.push_back(std::move(r));
      continue;
    }
    // The timer runs under m_mutex; replies arriving after a vanish are dropped, otherwise they go
    // to reads already pending.
    later(a.delayMs, [this, reads = std::move(a.reads)]() mutable {
      if (unplugged()) return;
      for (auto& r : reads) m_replies.push_back(std::move(r));
      serveReads();
    });
  }
}

void SimUsbDevice::onSubmit(Urb* u) {
  usbdevfs_urb* h = u->header();
  if (h->type == USBDEVFS_URB_TYPE_CONTROL) {
    finish(u, -EPIPE, nullptr, 0);  // no control requests are understood: stall
    return;
  }
  if (h->endpoint & 0x80) {
    serveReads();
    return;
  }
  if (m_module && m_module->update([](SimFpModule& m) { return SimTakeFault(m.config().faults.dropWrite); }))
    return;  // lost on the wire: stays pending until the host discards it
  size_t n = u->length();
  // Only the first OUT URB of an exchange sets the start, so a request written in several
  // transfers is timed from its first.
  if (m_exchangeStartUs < 0) m_exchangeStartUs = monotonicUs();
  if (n) m_outStream.insert(m_outStream.end(), u->bytes(), u->bytes() + n);
  finish(u, 0, nullptr, n);
  takeRequests();
  serveReads();
}
