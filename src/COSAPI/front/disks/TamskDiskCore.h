/*
 * TamskDiskCore: what the Tamsk fingerprint disk's and the tax disk's Cores
 * share: transport BaseAPIEx_PloverKO, fingerprint FPAPI_FPDiskTamsk (the
 * host chooses the slot of a new finger). Their other objects are not part
 * of the library yet: those slots stay empty.
 */
#ifndef COSAPI_FRONT_DISKS_TAMSKDISKCORE_H
#define COSAPI_FRONT_DISKS_TAMSKDISKCORE_H

#include <new>

#include "BaseAPIEx_PloverKO.h"
#include "COSCommon.h"
#include "CommonCore.h"
#include "FPAPI_FPDiskTamsk.h"

class TamskDiskCore : public CommonCore {
 public:
  explicit TamskDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override {
    if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
    BaseAPIEx* transport = new (std::nothrow) BaseAPIEx_PloverKO();
    if (transport == nullptr) return COS_ERR_HOST_MEMORY;
    *transportOut = transport;
    return COS_OK;
  }
  uint32_t getFPAPI(FPAPI** out) override {
    return makeAPI<BaseAPIEx_PloverKO>(
        out, [](BaseAPIEx_PloverKO* t) -> FPAPI* { return new (std::nothrow) FPAPI_FPDiskTamsk(t); });
  }
};

#endif
