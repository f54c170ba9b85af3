/* FPDiskType1Core: the type-1 fingerprint disk on a BaseAPIEx_PloverKO (FPDiskCore). */
#ifndef COSAPI_FRONT_DISKS_FPDISKTYPE1CORE_H
#define COSAPI_FRONT_DISKS_FPDISKTYPE1CORE_H

#include "AuthAPI_FPDiskType1.h"
#include "DevAPI_FPDiskType1.h"
#include "DiskAPI_FPDiskType1.h"
#include "FPAPI_FPDiskType1.h"
#include "FPDiskCore.h"

/* Binds FPDiskCore's four object slots to the type-1 classes, and each one is built with the
   transport and the crypted flag. */
class FPDiskType1Core : public FPDiskCore<DevAPI_FPDiskType1, AuthAPI_FPDiskType1, DiskAPI_FPDiskType1, FPAPI_FPDiskType1> {
 public:
  /* crypted passes unchanged to FPDiskCore, which keeps it for every object it builds. */
  FPDiskType1Core(_COSAPI_COSTYPE cosType, bool crypted) : FPDiskCore(cosType, crypted) {}
};

#endif
