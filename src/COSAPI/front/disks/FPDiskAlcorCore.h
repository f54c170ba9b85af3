/* FPDiskAlcorCore: the Alcor fingerprint disk on a BaseAPIEx_PloverKO (FPDiskCore); its fingerprint object is
 * FPAPI_FPDiskBase. */
#ifndef COSAPI_FRONT_DISKS_FPDISKALCORCORE_H
#define COSAPI_FRONT_DISKS_FPDISKALCORCORE_H

#include "FPAPI_FPDiskBase.h"
#include "FPDiskCore.h"

class FPDiskAlcorCore : public FPDiskCore<FPAPI_FPDiskBase> {
 public:
  FPDiskAlcorCore(_COSAPI_COSTYPE cosType, bool crypted) : FPDiskCore(cosType, crypted) {}
};

#endif
