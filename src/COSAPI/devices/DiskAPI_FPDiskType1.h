/* DiskAPI_FPDiskType1: storage of the type-1 fingerprint disk; DiskAPI_FPDiskBase as it is. */
#ifndef COSAPI_DEVICES_DISKAPI_FPDISKTYPE1_H
#define COSAPI_DEVICES_DISKAPI_FPDISKTYPE1_H

#include "DiskAPI_FPDiskBase.h"

class DiskAPI_FPDiskType1 : public DiskAPI_FPDiskBase {
 public:
  using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;
};

#endif
