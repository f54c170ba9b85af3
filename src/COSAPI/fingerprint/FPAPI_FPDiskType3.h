/*
 * FPAPI_FPDiskType3: the fingerprint operations of the type-3 fingerprint
 * disks, exactly those of FPAPI_FPDiskBase.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_FPDISKTYPE3_H
#define COSAPI_FINGERPRINT_FPAPI_FPDISKTYPE3_H

#include "FPAPI_FPDiskBase.h"

class FPAPI_FPDiskType3 : public FPAPI_FPDiskBase {
 public:
  FPAPI_FPDiskType3(BaseAPIEx_PloverKO* transport, bool crypted);
  ~FPAPI_FPDiskType3() override;
};

#endif
