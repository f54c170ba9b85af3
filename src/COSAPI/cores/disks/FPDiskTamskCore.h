/* FPDiskTamskCore: the Tamsk fingerprint disk (TamskDiskCore). */
#ifndef COSAPI_FRONT_DISKS_FPDISKTAMSKCORE_H
#define COSAPI_FRONT_DISKS_FPDISKTAMSKCORE_H

#include "TamskDiskCore.h"

class FPDiskTamskCore : public TamskDiskCore {
 public:
  explicit FPDiskTamskCore(_COSAPI_COSTYPE cosType) : TamskDiskCore(cosType) {}
};

#endif
