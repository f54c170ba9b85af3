/*
 * Picks the key record once and hands the same pointer to the sector-disk base and to cryptRecord,
 * so both always agree.
 */
#include "FPAPI_FPDiskBase.h"

#include "BaseAPIEx_PloverKO.h"

namespace {
// A null transport yields null even when crypted is true, so nothing is dereferenced.
const CmdCryptParam* cryptOf(BaseAPIEx_PloverKO* transport, bool crypted) {
  return crypted && transport != nullptr ? &transport->cryptParam() : nullptr;
}
}  // namespace

FPAPI_FPDiskBase::FPAPI_FPDiskBase(BaseAPIEx_PloverKO* transport, bool crypted)
    : FPAPI_SectorDiskFingers(transport, cryptOf(transport, crypted)), m_cryptRecord(cryptOf(transport, crypted)) {}

FPAPI_FPDiskBase::~FPAPI_FPDiskBase() = default;
