/*
 * BaseAPIEx_SafeDisk: transport of the secure disks (framing
 * CmdProtocal_SafeDisk; exchange and results in BaseAPIEx_SectorDisk).
 * A read asks for the parameters' reply length as given; sendCommand always
 * reads one 512-byte packet. The session key record holds the secure-disk
 * link key of DiskLinkKeys.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_SAFEDISK_H
#define COSAPI_TRANSPORT_BASEAPIEX_SAFEDISK_H

#include "BaseAPIEx_SectorDisk.h"
#include "DiskLinkKeys.h"

class BaseAPIEx_SafeDisk : public BaseAPIEx_SectorDisk {
 public:
  /* Keys from the setting file (kDiskLinkKeysPath). */
  BaseAPIEx_SafeDisk();
  explicit BaseAPIEx_SafeDisk(const DiskLinkKeys& keys);
  ~BaseAPIEx_SafeDisk() override = default;
};

#endif
