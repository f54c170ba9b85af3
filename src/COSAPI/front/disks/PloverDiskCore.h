/*
 * PloverDiskCore: the Plover disks. Transport BaseAPIEx_Plover; fingerprint
 * FPAPI_PloverDisk. Their other objects are not part of the library yet:
 * those slots stay empty.
 */
#ifndef COSAPI_FRONT_DISKS_PLOVERDISKCORE_H
#define COSAPI_FRONT_DISKS_PLOVERDISKCORE_H

#include <new>

#include "BaseAPIEx_Plover.h"
#include "COSCommon.h"
#include "CommonCore.h"
#include "FPAPI_PloverDisk.h"

class PloverDiskCore : public CommonCore {
 public:
  explicit PloverDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override {
    if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
    BaseAPIEx* transport = new (std::nothrow) BaseAPIEx_Plover();
    if (transport == nullptr) return COS_ERR_HOST_MEMORY;
    *transportOut = transport;
    return COS_OK;
  }
  uint32_t getFPAPI(FPAPI** out) override {
    return makeAPI<BaseAPIEx_Plover>(
        out, [](BaseAPIEx_Plover* t) -> FPAPI* { return new (std::nothrow) FPAPI_PloverDisk(t); });
  }
};

#endif
