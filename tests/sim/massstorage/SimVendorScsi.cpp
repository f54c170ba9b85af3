/*
 * Answers the vendor SCSI commands. A write block hands its data to the module and keeps the
 * module's reply, and the next read block returns that reply once. Every command is logged in
 * m_history with its outcome, and failNext makes the next commands fail without effect.
 */
#include "SimVendorScsi.h"

namespace {
bool isBlock(const SimBytes& cdb, uint8_t subcode) {
  // A block matches only at exactly 16 bytes with opcode 0xEF, the given subcode and zeros
  // everywhere else.
  if (cdb.size() != 16 || cdb[0] != 0xEF || cdb[1] != subcode) return false;
  for (size_t i = 2; i < cdb.size(); ++i)
    if (cdb[i] != 0) return false;
  return true;
}
}  // namespace

bool SimVendorScsi::isWriteBlock(const SimBytes& cdb) { return isBlock(cdb, 0x01); }
bool SimVendorScsi::isReadBlock(const SimBytes& cdb) { return isBlock(cdb, 0x02); }

void SimVendorScsi::setFiller(uint8_t filler) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_filler = filler;
}

void SimVendorScsi::failNext(int count) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_failNext = count;
}

std::vector<SimScsiCommand> SimVendorScsi::history() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_history;
}

void SimVendorScsi::clearHistory() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_history.clear();
}

SimScsiOutcome SimVendorScsi::write(const SimBytes& cdb, const SimBytes& data) {
  std::lock_guard<std::mutex> g(m_mutex);
  SimScsiCommand c;
  c.cdb = cdb;
  c.toDevice = true;
  c.length = static_cast<uint32_t>(data.size());
  c.dataOut = data;
  SimScsiOutcome out;
  if (m_failNext > 0) {
    --m_failNext;
  } else if (isWriteBlock(cdb) && m_module) {
    m_pendingReply = m_module->onFrame(data, &c.frame);
    out.ok = true;
  }
  c.ok = out.ok;
  m_history.push_back(std::move(c));
  return out;
}

SimScsiOutcome SimVendorScsi::read(const SimBytes& cdb, uint32_t length) {
  std::lock_guard<std::mutex> g(m_mutex);
  SimScsiCommand c;
  c.cdb = cdb;
  c.length = length;
  SimScsiOutcome out;
  if (m_failNext > 0) {
    --m_failNext;
  } else if (isReadBlock(cdb) && m_pendingReply) {
    out.dataIn = *m_pendingReply;
    m_pendingReply.reset();
    // The reply is cut or padded with m_filler to the requested length: a 10-byte reply read at 64
    // gets 54 filler bytes.
    out.dataIn.resize(length, m_filler);
    out.ok = true;
  }
  c.ok = out.ok;
  m_history.push_back(std::move(c));
  return out;
}
