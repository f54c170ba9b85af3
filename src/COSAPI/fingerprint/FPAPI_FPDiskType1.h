/*
 * FPAPI_FPDiskType1: the fingerprint operations of the type-1 fingerprint
 * disks, exactly those of FPAPI_FPDiskBase.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_FPDISKTYPE1_H
#define COSAPI_FINGERPRINT_FPAPI_FPDISKTYPE1_H

#include "FPAPI_FPDiskBase.h"

class FPAPI_FPDiskType1 : public FPAPI_FPDiskBase {
 public:
  FPAPI_FPDiskType1(BaseAPIEx_PloverKO* transport, bool crypted);
  ~FPAPI_FPDiskType1() override;
};

#endif
