/*
 * CmdProtocal_SafeDisk: framing of the secure-disk link. Carries, in this
 * order, "CMDSET_MARROW", "CMDSET_UKEY", "CMDSET_UKEYEX", "CMDSET_BINSTREAM"
 * and "CMDSET_UKEYBIN"; packet rules in CmdProtocal_SectorDisk.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_SAFEDISK_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_SAFEDISK_H

#include "CmdProtocal_SectorDisk.h"

class CmdProtocal_SafeDisk : public CmdProtocal_SectorDisk {
 public:
  CmdProtocal_SafeDisk() : CmdProtocal_SectorDisk(true, false) {}
};

#endif
