/*
 * Builds the secure-disk transport with SafeDisk framing on the sector-disk exchange in non-Plover
 * mode, keyed with the secure-disk link key.
 */
#include "BaseAPIEx_SafeDisk.h"

#include <memory>

#include "CmdProtocal_SafeDisk.h"

BaseAPIEx_SafeDisk::BaseAPIEx_SafeDisk() : BaseAPIEx_SafeDisk(DiskLinkKeys::load()) {}

BaseAPIEx_SafeDisk::BaseAPIEx_SafeDisk(const DiskLinkKeys& keys) : BaseAPIEx_SectorDisk(false) {
  m_protocal = std::make_unique<CmdProtocal_SafeDisk>();
  installLinkKey(keys.m_safeDisk);
}
