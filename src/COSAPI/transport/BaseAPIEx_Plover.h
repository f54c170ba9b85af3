/*
 * BaseAPIEx_Plover: transport of the Plover disks (framing
 * CmdProtocal_Plover; exchange and results in BaseAPIEx_SectorDisk).
 * A read asks for the parameters' reply length when their reply-length flag
 * is set, else for one 512-byte packet; sendCommand keeps the caller's
 * choice. The session key record holds the Plover link key of DiskLinkKeys.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_PLOVER_H
#define COSAPI_TRANSPORT_BASEAPIEX_PLOVER_H

#include "BaseAPIEx_SectorDisk.h"
#include "DiskLinkKeys.h"
#include "ProtocalParam_Plover.h"

class BaseAPIEx_Plover : public BaseAPIEx_SectorDisk {
 public:
  /* Keys from the setting file (kDiskLinkKeysPath). */
  BaseAPIEx_Plover();
  explicit BaseAPIEx_Plover(const DiskLinkKeys& keys);
  ~BaseAPIEx_Plover() override = default;
};

#endif
