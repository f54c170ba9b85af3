/*
 * TamskDiskCore: what the Tamsk fingerprint disk's and the tax disk's Cores
 * share: transport BaseAPIEx_PloverKO; device management DevAPI_FPDiskTamsk,
 * fingerprint FPAPI_FPDiskTamsk (the host chooses the slot of a new finger),
 * PIN AuthAPI_FPDiskTamsk and disk DiskAPI_FPDiskTamsk, all on that one
 * transport.
 */
#ifndef COSAPI_FRONT_DISKS_TAMSKDISKCORE_H
#define COSAPI_FRONT_DISKS_TAMSKDISKCORE_H

#include <new>

#include "AuthAPI_FPDiskTamsk.h"
#include "BaseAPIEx_PloverKO.h"
#include "COSCommon.h"
#include "CommonCore.h"
#include "DevAPI_FPDiskTamsk.h"
#include "DiskAPI_FPDiskTamsk.h"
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
  uint32_t getDevAPI(DevAPI** out) override {
    return makeAPI<BaseAPIEx_PloverKO>(
        out, [](BaseAPIEx_PloverKO* t) -> DevAPI* { return new (std::nothrow) DevAPI_FPDiskTamsk(t); });
  }
  uint32_t getAuthAPI(AuthAPI** out) override {
    return makeAPI<BaseAPIEx_PloverKO>(
        out, [](BaseAPIEx_PloverKO* t) -> AuthAPI* { return new (std::nothrow) AuthAPI_FPDiskTamsk(t); });
  }
  uint32_t getDiskAPI(DiskAPI** out) override {
    return makeAPI<BaseAPIEx_PloverKO>(
        out, [](BaseAPIEx_PloverKO* t) -> DiskAPI* { return new (std::nothrow) DiskAPI_FPDiskTamsk(t); });
  }
};

#endif
