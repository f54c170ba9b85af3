/*
 * Encodes device replies into fixed-size reports and joins host reports back into messages. The
 * two directions are coded separately because their first reports hold different amounts of data.
 * deviceReports cuts a message into a first report carrying the length, followed by numbered
 * continuations. Joiner::take is fed one report at a time and keeps the partial message and the
 * expected counter between calls.
 */
#include "SimHidReports.h"

#include <algorithm>

namespace {
bool hasPrefix(const SimBytes& report, const SimBytes& prefix) {
  return report.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), report.begin());
}
}  // namespace

std::vector<SimBytes> SimHidReports::deviceReports(const SimHidReportFormat& f, const SimBytes& message) {
  std::vector<SimBytes> out;
  SimBytes first = f.devicePrefix;
  if (f.channel) first.push_back(f.channelByte);
  SimPutBe16(first, message.size());
  // With size 64, a 4-byte prefix and a channel byte, the first report holds 57 data bytes and
  // each continuation 59; a 100-byte message gives two reports, the second with counter 0 and 43
  // bytes.
  size_t room = f.size - first.size();
  size_t at = std::min(room, message.size());
  first.insert(first.end(), message.begin(), message.begin() + static_cast<long>(at));
  first.resize(f.size, 0);
  out.push_back(first);
  uint8_t counter = 0;
  while (at < message.size()) {
    SimBytes next = f.devicePrefix;
    // The 8-bit counter wraps after 256 continuations.
    next.push_back(counter++);
    size_t n = std::min(f.size - next.size(), message.size() - at);
    next.insert(next.end(), message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(at + n));
    next.resize(f.size, 0);
    at += n;
    out.push_back(next);
  }
  return out;
}

std::optional<SimBytes> SimHidReports::Joiner::take(const SimBytes& report) {
  const SimBytes& p = m_format.hostPrefix;
  auto reject = [&]() -> std::optional<SimBytes> {
    ++m_rejected;
    m_inMessage = false;
    m_message.clear();
    return std::nullopt;
  };
  // Size and prefix are checked on every report, and a failure also drops any partial message.
  if (report.size() != m_format.size || !hasPrefix(report, p)) return reject();
  // Outside a message, every report is read as a first report.
  if (!m_inMessage) {
    size_t at = p.size();
    if (m_format.channel) {
      const uint8_t channel = report[at++];
      if (!m_format.anyChannel && channel != m_format.channelByte) return reject();
      m_channel = channel;
    }
    m_total = SimGetBe16(report.data() + at);
    at += 2;
    // The first report's room is size - prefix - 3 whether or not a channel byte is there.
    size_t n = std::min(m_total, m_format.size - p.size() - 3);
    m_message.assign(report.begin() + static_cast<long>(at), report.begin() + static_cast<long>(at + n));
    m_nextCounter = 0;
    m_inMessage = true;
  } else {
    // Continuations must carry counters 0, 1, 2 and so on in order; a skipped or repeated counter
    // rejects the report.
    if (report[p.size()] != m_nextCounter) return reject();
    ++m_nextCounter;
    size_t at = p.size() + 1;
    size_t n = std::min(m_total - m_message.size(), m_format.size - at);
    m_message.insert(m_message.end(), report.begin() + static_cast<long>(at),
                     report.begin() + static_cast<long>(at + n));
  }
  // A total of 0 finishes on the first report with an empty message.
  if (m_message.size() < m_total) return std::nullopt;
  m_inMessage = false;
  SimBytes done;
  // Swapping leaves m_message empty for the next message.
  done.swap(m_message);
  return done;
}
