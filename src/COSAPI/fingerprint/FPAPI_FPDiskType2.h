/*
 * FPAPI_FPDiskType2: the fingerprint operations of the type-2 fingerprint
 * disks, exactly those of FPAPI_FPDiskBase.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_FPDISKTYPE2_H
#define COSAPI_FINGERPRINT_FPAPI_FPDISKTYPE2_H

#include "FPAPI_FPDiskBase.h"

class FPAPI_FPDiskType2 : public FPAPI_FPDiskBase {
 public:
  FPAPI_FPDiskType2(BaseAPIEx_PloverKO* transport, bool crypted);
  ~FPAPI_FPDiskType2() override;
};

#endif
