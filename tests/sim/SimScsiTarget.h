/*
 * SimScsiTarget: what a simulated SCSI device does with one command: a write
 * carries its data-out, a read asks for a length of data-in. SimScsiDisk
 * (SCSI generic) and SimBotDevice (Bulk-Only) serve any target.
 *
 * Implementations are called from the transports' simulator threads and
 * must be thread-safe.
 */
#ifndef KO_SIM_SCSITARGET_H
#define KO_SIM_SCSITARGET_H

#include <cstdint>

#include "SimBytes.h"

struct SimScsiOutcome {
  bool ok = false;
  SimBytes dataIn;  // for reads: exactly the length asked for
};

class SimScsiTarget {
 public:
  virtual ~SimScsiTarget() = default;
  virtual SimScsiOutcome write(const SimBytes& cdb, const SimBytes& data) = 0;
  virtual SimScsiOutcome read(const SimBytes& cdb, uint32_t length) = 0;
};

#endif
