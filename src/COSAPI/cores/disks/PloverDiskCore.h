/*
 * PloverDiskCore: the Plover disks. Transport BaseAPIEx_Plover; device
 * management DevAPI_PloverDisk, fingerprint FPAPI_PloverDisk, PIN
 * AuthAPI_PloverDisk and disk DiskAPI_PloverDisk.
 */
#ifndef COSAPI_FRONT_DISKS_PLOVERDISKCORE_H
#define COSAPI_FRONT_DISKS_PLOVERDISKCORE_H

#include <new>

#include "AuthAPI_PloverDisk.h"
#include "BaseAPIEx_Plover.h"
#include "COSCommon.h"
#include "CommonCore.h"
#include "DevAPI_PloverDisk.h"
#include "DiskAPI_PloverDisk.h"
#include "FPAPI_PloverDisk.h"

/* Each get method passes makeAPI the BaseAPIEx_Plover transport type and a lambda that captures
   nothing, so every object depends only on the transport it is given. */
class PloverDiskCore : public CommonCore {
 public:
  explicit PloverDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  /* Each call allocates a new transport, and the caller receives it through transportOut. */
  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override {
    /* A null out-pointer is rejected before anything is allocated. */
    if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
    BaseAPIEx* transport = new (std::nothrow) BaseAPIEx_Plover();
    /* nothrow new returns null on failure, and this returns COS_ERR_HOST_MEMORY with *transportOut
       unchanged. */
    if (transport == nullptr) return COS_ERR_HOST_MEMORY;
    *transportOut = transport;
    return COS_OK;
  }
  uint32_t getFPAPI(FPAPI** out) override {
    /* Allocated with nothrow new, so an allocation failure reaches makeAPI as a null pointer
       instead of an exception. The device, PIN and disk lambdas below do the same. */
    return makeAPI<BaseAPIEx_Plover>(
        out, [](BaseAPIEx_Plover* t) -> FPAPI* { return new (std::nothrow) FPAPI_PloverDisk(t); });
  }
  uint32_t getDevAPI(DevAPI** out) override {
    return makeAPI<BaseAPIEx_Plover>(
        out, [](BaseAPIEx_Plover* t) -> DevAPI* { return new (std::nothrow) DevAPI_PloverDisk(t); });
  }
  uint32_t getAuthAPI(AuthAPI** out) override {
    return makeAPI<BaseAPIEx_Plover>(
        out, [](BaseAPIEx_Plover* t) -> AuthAPI* { return new (std::nothrow) AuthAPI_PloverDisk(t); });
  }
  uint32_t getDiskAPI(DiskAPI** out) override {
    return makeAPI<BaseAPIEx_Plover>(
        out, [](BaseAPIEx_Plover* t) -> DiskAPI* { return new (std::nothrow) DiskAPI_PloverDisk(t); });
  }
};

#endif
