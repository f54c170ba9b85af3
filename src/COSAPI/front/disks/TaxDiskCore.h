/* TaxDiskCore: the tax disk (TamskDiskCore). */
#ifndef COSAPI_FRONT_DISKS_TAXDISKCORE_H
#define COSAPI_FRONT_DISKS_TAXDISKCORE_H

#include "TamskDiskCore.h"

/* Adds nothing to TamskDiskCore: the tax disk gets the same BaseAPIEx_PloverKO transport and
   FPAPI_FPDiskTamsk fingerprint object. */
class TaxDiskCore : public TamskDiskCore {
 public:
  explicit TaxDiskCore(_COSAPI_COSTYPE cosType) : TamskDiskCore(cosType) {}
};

#endif
