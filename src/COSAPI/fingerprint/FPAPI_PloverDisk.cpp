/*
 * Binds a Plover transport, and its crypt parameters when the transport is not null, to the
 * sector-disk fingerprint operations.
 */
#include "FPAPI_PloverDisk.h"

#include "BaseAPIEx_Plover.h"

FPAPI_PloverDisk::FPAPI_PloverDisk(BaseAPIEx_Plover* transport)
    : FPAPI_SectorDiskFingers(transport, transport != nullptr ? &transport->cryptParam() : nullptr) {}

FPAPI_PloverDisk::~FPAPI_PloverDisk() = default;
