/* TaxDiskCore: the tax disk: TamskDiskCore's objects and the tax object
 * TaxAPI_TaxDisk, all on one BaseAPIEx_PloverKO. */
#ifndef COSAPI_FRONT_DISKS_TAXDISKCORE_H
#define COSAPI_FRONT_DISKS_TAXDISKCORE_H

#include <new>

#include "TamskDiskCore.h"
#include "TaxAPI_TaxDisk.h"

class TaxDiskCore : public TamskDiskCore {
 public:
  explicit TaxDiskCore(_COSAPI_COSTYPE cosType) : TamskDiskCore(cosType) {}

  uint32_t getTaxAPI(TaxAPI** out) override {
    return makeAPI<BaseAPIEx_PloverKO>(
        out, [](BaseAPIEx_PloverKO* t) -> TaxAPI* { return new (std::nothrow) TaxAPI_TaxDisk(t); });
  }
};

#endif
