/* FPDiskType1Core: the type-1 fingerprint disk on a BaseAPIEx_PloverKO (FPDiskCore). */
#ifndef COSAPI_FRONT_DISKS_FPDISKTYPE1CORE_H
#define COSAPI_FRONT_DISKS_FPDISKTYPE1CORE_H

#include "FPAPI_FPDiskType1.h"
#include "FPDiskCore.h"

class FPDiskType1Core : public FPDiskCore<FPAPI_FPDiskType1> {
 public:
  FPDiskType1Core(_COSAPI_COSTYPE cosType, bool crypted) : FPDiskCore(cosType, crypted) {}
};

#endif
