/* FPDiskType3Core: the type-3 fingerprint disk on a BaseAPIEx_PloverKO (FPDiskCore). */
#ifndef COSAPI_FRONT_DISKS_FPDISKTYPE3CORE_H
#define COSAPI_FRONT_DISKS_FPDISKTYPE3CORE_H

#include "AuthAPI_FPDiskType3.h"
#include "DevAPI_FPDiskType3.h"
#include "DiskAPI_FPDiskType3.h"
#include "FPAPI_FPDiskType3.h"
#include "FPDiskCore.h"

/* Binds FPDiskCore's four object slots to the type-3 classes, and each one is built with the
   transport and the crypted flag. */
class FPDiskType3Core : public FPDiskCore<DevAPI_FPDiskType3, AuthAPI_FPDiskType3, DiskAPI_FPDiskType3, FPAPI_FPDiskType3> {
 public:
  /* crypted passes unchanged to FPDiskCore, which keeps it for every object it builds. */
  FPDiskType3Core(_COSAPI_COSTYPE cosType, bool crypted) : FPDiskCore(cosType, crypted) {}
};

#endif
