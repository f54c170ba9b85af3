/*
 * Builds the Plover transport with Plover framing on the sector-disk exchange in Plover mode,
 * keyed with the Plover link key.
 */
#include "BaseAPIEx_Plover.h"

#include <memory>

#include "CmdProtocal_Plover.h"

BaseAPIEx_Plover::BaseAPIEx_Plover() : BaseAPIEx_Plover(DiskLinkKeys::load()) {}

BaseAPIEx_Plover::BaseAPIEx_Plover(const DiskLinkKeys& keys) : BaseAPIEx_SectorDisk(true) {
  m_protocal = std::make_unique<CmdProtocal_Plover>();
  installLinkKey(keys.m_plover);
}
