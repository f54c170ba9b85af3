/*
 * CmdProtocal_Plover: framing of the Plover disk links. Carries, in this
 * order, "CMDSET_MARROW", "CMDSET_UKEY", "CMDSET_UKEYEX" and
 * "CMDSET_BINSTREAM" (not "CMDSET_UKEYBIN"); a "CMDSET_MARROW" data pointer
 * with a zero length is refused. Packet rules in CmdProtocal_SectorDisk.
 */
#ifndef COSAPI_TRANSPORT_CMDPROTOCAL_PLOVER_H
#define COSAPI_TRANSPORT_CMDPROTOCAL_PLOVER_H

#include "CmdProtocal_SectorDisk.h"

class CmdProtocal_Plover : public CmdProtocal_SectorDisk {
 public:
  CmdProtocal_Plover() : CmdProtocal_SectorDisk(false, true) {}
};

#endif
