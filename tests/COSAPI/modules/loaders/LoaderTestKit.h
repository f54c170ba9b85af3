// Helpers of the loader tests: a progress recorder, image builders and the
// scripted devices' wire forms (HID reports, module frames, the WBF wrapper,
// text lines), written here apart from the library's codecs.
#ifndef KO_TESTS_LOADERTESTKIT_H
#define KO_TESTS_LOADERTESTKIT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ScriptedTransport.h"
#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"

namespace loadertest {

using Bytes = std::vector<uint8_t>;

/* Collects the percentages a loader reports. */
struct Progress {
  std::vector<uint64_t> seen;
  static void callback(void* user, uint64_t percent) { static_cast<Progress*>(user)->seen.push_back(percent); }
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

/* An APDU record of a HID loader image: CLA INS P1 P2, reserved, LE16 n, data. */
inline Bytes apduRecord(uint8_t ins, const Bytes& data, uint8_t reserved = 0) {
  Bytes r = {0x80, ins, 0x01, 0x02, reserved, static_cast<uint8_t>(data.size() & 0xFF),
             static_cast<uint8_t>(data.size() >> 8)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

/* ---- HID reports of 64 bytes, "KRVN" both ways, channel C0 ---- */
constexpr size_t kReport = 64;
constexpr size_t kFirstRoom = kReport - 7;
constexpr size_t kNextRoom = kReport - 5;

/* The reports the host writes for a message of n bytes. */
inline size_t hostReportCount(size_t n) { return n <= kFirstRoom ? 1 : 1 + (n - kFirstRoom + kNextRoom - 1) / kNextRoom; }

/* Joins the host's reports of one message (no checks beyond the layout). */
inline Bytes joinHostReports(const std::vector<Bytes>& reports) {
  if (reports.empty() || reports[0].size() < 7) return {};
  const size_t total = (static_cast<size_t>(reports[0][5]) << 8) | reports[0][6];
  Bytes out(reports[0].begin() + 7, reports[0].end());
  for (size_t i = 1; i < reports.size(); ++i) out.insert(out.end(), reports[i].begin() + 5, reports[i].end());
  out.resize(total);
  return out;
}

/* The device's reports of a reply message. */
inline std::vector<Bytes> deviceReports(const Bytes& message) {
  std::vector<Bytes> out;
  Bytes first = {'K', 'R', 'V', 'N', 0xC0, static_cast<uint8_t>(message.size() >> 8),
                 static_cast<uint8_t>(message.size() & 0xFF)};
  size_t at = 0;
  while (at < message.size() && first.size() < kReport) first.push_back(message[at++]);
  first.resize(kReport, 0);
  out.push_back(first);
  uint8_t counter = 0;
  while (at < message.size()) {
    Bytes next = {'K', 'R', 'V', 'N', counter++};
    while (at < message.size() && next.size() < kReport) next.push_back(message[at++]);
    next.resize(kReport, 0);
    out.push_back(next);
  }
  return out;
}

/* Scripts one APDU exchange of a HID loader: the host's reports of a message
 * of `requestLength` bytes (any content), then the reply reports of `reply`,
 * then one more report when the link makes its extra read. */
inline void scriptHidExchange(kosim::ScriptedTransport& dev, size_t requestLength, const Bytes& reply,
                              bool extraRead) {
  for (size_t i = 0; i < hostReportCount(requestLength); ++i) dev.expectAny();
  for (const Bytes& r : deviceReports(reply)) dev.reply(r);
  if (extraRead) {
    Bytes trailer = {'K', 'R', 'V', 'N', 0xC0, 0x00, 0x00};
    trailer.resize(kReport, 0);
    dev.reply(trailer);
  }
}

/* The messages the host wrote, joined again from the recorded calls. */
inline std::vector<Bytes> hidMessages(const kosim::ScriptedTransport& dev) {
  std::vector<Bytes> out;
  std::vector<Bytes> pending;
  for (const auto& call : dev.calls()) {
    if (!call.wrote || call.written.size() < 7) continue;
    pending.push_back(call.written);
    const size_t total = (static_cast<size_t>(pending[0][5]) << 8) | pending[0][6];
    if (pending.size() == hostReportCount(total)) {
      out.push_back(joinHostReports(pending));
      pending.clear();
    }
  }
  return out;
}

/* ---- Module frames ---- */
inline Bytes moduleFrame(const Bytes& body) { return SimModuleFrame::build(body).value(); }
/* The body of a frame the host wrote (empty when it is no frame). */
inline Bytes frameBody(const Bytes& frame) {
  auto parsed = SimModuleFrame::parse(frame);
  return parsed.error == SimModuleFrame::Error::None ? parsed.body : Bytes{};
}

/* ---- WBF wrapper ---- */
inline Bytes wrap(const Bytes& payload) { return SimKrvnWrapper::wrap(payload).value(); }
inline Bytes unwrap(const Bytes& bytes) {
  auto p = SimKrvnWrapper::unwrap(bytes);
  return p ? *p : Bytes{};
}

}  // namespace loadertest

#endif
