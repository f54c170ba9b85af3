/*
 * The vendor SCSI commands of a mass-storage fingerprint module, on top of the
 * simulated module's frame logic (SimFpModule::onFrame):
 *   EF 01 + 14 zero bytes, data-out: a module frame; the module's reply frame
 *          is kept for the next read;
 *   EF 02 + 14 zero bytes, data-in:  the kept reply frame, followed by filler
 *          bytes up to the length asked for.
 * Any other command block, a read with no reply waiting, or a write whose
 * frame the module ignores, fails (a check condition on SCSI generic, status 1
 * on Bulk-Only). It is one SimScsiTarget: SimScsiDisk serves it through
 * SG_IO and SimBotDevice through Bulk-Only wrappers.
 *
 * Thread use: the transports' simulator threads call write()/read(); tests
 * read the history and set faults from their own thread.
 */
#ifndef KO_SIM_VENDORSCSI_H
#define KO_SIM_VENDORSCSI_H

#include <mutex>
#include <optional>
#include <vector>

#include "SimBytes.h"
#include "SimFpModule.h"
#include "SimScsiTarget.h"

/* One SCSI command as the module saw it. */
struct SimScsiCommand {
  SimBytes cdb;
  bool toDevice = false;
  uint32_t length = 0;  // bytes of the data phase as announced
  SimBytes dataOut;     // what a write carried
  bool ok = false;      // the command succeeded
  SimRequestRecord frame;  // the module's view of a write's frame
};

class SimVendorScsi : public SimScsiTarget {
 public:
  explicit SimVendorScsi(SimFpModule* module) : m_module(module) {}

  SimScsiOutcome write(const SimBytes& cdb, const SimBytes& data) override;
  SimScsiOutcome read(const SimBytes& cdb, uint32_t length) override;

  /* Byte that fills a read's data-in after the reply frame (default 0x00). */
  void setFiller(uint8_t filler);
  /* The next `count` commands fail whatever they carry. */
  void failNext(int count);

  std::vector<SimScsiCommand> history() const;
  void clearHistory();
  SimFpModule* module() const { return m_module; }

  static bool isWriteBlock(const SimBytes& cdb);
  static bool isReadBlock(const SimBytes& cdb);

 private:
  SimFpModule* m_module;
  mutable std::mutex m_mutex;
  std::optional<SimBytes> m_pendingReply;
  uint8_t m_filler = 0x00;
  int m_failNext = 0;
  std::vector<SimScsiCommand> m_history;
};

#endif
