/* FPDiskAlcorCore: the Alcor fingerprint disk on a BaseAPIEx_PloverKO (FPDiskCore), with the base classes; its factory row makes it plain. */
#ifndef COSAPI_FRONT_DISKS_FPDISKALCORCORE_H
#define COSAPI_FRONT_DISKS_FPDISKALCORCORE_H

#include "AuthAPI_FPDiskBase.h"
#include "DevAPI_FPDiskBase.h"
#include "DiskAPI_FPDiskBase.h"
#include "FPAPI_FPDiskBase.h"
#include "FPDiskCore.h"

class FPDiskAlcorCore : public FPDiskCore<DevAPI_FPDiskBase, AuthAPI_FPDiskBase, DiskAPI_FPDiskBase, FPAPI_FPDiskBase> {
 public:
  FPDiskAlcorCore(_COSAPI_COSTYPE cosType, bool crypted) : FPDiskCore(cosType, crypted) {}
};

#endif
