/*
 * FPAPI_PloverDisk: the fingerprint operations of the Plover disk
 * (FPAPI_SectorDiskFingers), every packet enciphered with the transport's own
 * key record (the Plover link key).
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_PLOVERDISK_H
#define COSAPI_FINGERPRINT_FPAPI_PLOVERDISK_H

#include "FPAPI_SectorDiskFingers.h"

class FPAPI_PloverDisk : public FPAPI_SectorDiskFingers {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_PloverDisk(BaseAPIEx_Plover* transport);
  ~FPAPI_PloverDisk() override;
};

#endif
