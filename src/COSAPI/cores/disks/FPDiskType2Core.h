/* FPDiskType2Core: the type-2 fingerprint disk on a BaseAPIEx_PloverKO (FPDiskCore). */
#ifndef COSAPI_FRONT_DISKS_FPDISKTYPE2CORE_H
#define COSAPI_FRONT_DISKS_FPDISKTYPE2CORE_H

#include "AuthAPI_FPDiskType2.h"
#include "DevAPI_FPDiskType2.h"
#include "DiskAPI_FPDiskType2.h"
#include "FPAPI_FPDiskType2.h"
#include "FPDiskCore.h"

/* Binds FPDiskCore's four object slots to the type-2 classes, and each one is built with the
   transport and the crypted flag. */
class FPDiskType2Core : public FPDiskCore<DevAPI_FPDiskType2, AuthAPI_FPDiskType2, DiskAPI_FPDiskType2, FPAPI_FPDiskType2> {
 public:
  /* crypted passes unchanged to FPDiskCore, which keeps it for every object it builds. */
  FPDiskType2Core(_COSAPI_COSTYPE cosType, bool crypted) : FPDiskCore(cosType, crypted) {}
};

#endif
