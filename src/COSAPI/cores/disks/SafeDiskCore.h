/*
 * SafeDiskCore: the first secure-disk type. Transport BaseAPIEx_SafeDisk;
 * device management DevAPI_SafeDisk and blocks DiskAPI_SafeDisk (above the
 * hidden area); no PIN object.
 */
#ifndef COSAPI_FRONT_DISKS_SAFEDISKCORE_H
#define COSAPI_FRONT_DISKS_SAFEDISKCORE_H

#include <new>

#include "BaseAPIEx_SafeDisk.h"
#include "COSCommon.h"
#include "CommonCore.h"
#include "DevAPI_SafeDisk.h"
#include "DiskAPI_SafeDisk.h"

/* Safe2DiskCore inherits getUserBaseAPI and getDevAPI from this class and replaces getDiskAPI and
   adds getAuthAPI, so changes here affect both disk types. */
class SafeDiskCore : public CommonCore {
 public:
  explicit SafeDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override {
    /* A null out-pointer returns COS_ERR_ARGUMENTBAD without allocating. */
    if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
    BaseAPIEx* transport = new (std::nothrow) BaseAPIEx_SafeDisk();
    /* nothrow new yields null on failure, and that becomes COS_ERR_HOST_MEMORY with *transportOut
       unchanged. */
    if (transport == nullptr) return COS_ERR_HOST_MEMORY;
    *transportOut = transport;
    return COS_OK;
  }
  uint32_t getDevAPI(DevAPI** out) override {
    return makeAPI<BaseAPIEx_SafeDisk>(
        out, [](BaseAPIEx_SafeDisk* t) -> DevAPI* { return new (std::nothrow) DevAPI_SafeDisk(t); });
  }
  uint32_t getDiskAPI(DiskAPI** out) override {
    /* The disk object receives only the transport. Safe2DiskCore overrides this with its own disk
       class. */
    return makeAPI<BaseAPIEx_SafeDisk>(
        out, [](BaseAPIEx_SafeDisk* t) -> DiskAPI* { return new (std::nothrow) DiskAPI_SafeDisk(t); });
  }
};

#endif
