/*
 * Safe2DiskCore: the second secure-disk type. As SafeDiskCore, with the PIN
 * object AuthAPI_Safe2Disk and blocks DiskAPI_Safe2Disk (no block base).
 */
#ifndef COSAPI_FRONT_DISKS_SAFE2DISKCORE_H
#define COSAPI_FRONT_DISKS_SAFE2DISKCORE_H

#include <new>

#include "AuthAPI_Safe2Disk.h"
#include "DiskAPI_Safe2Disk.h"
#include "SafeDiskCore.h"

class Safe2DiskCore : public SafeDiskCore {
 public:
  explicit Safe2DiskCore(_COSAPI_COSTYPE cosType) : SafeDiskCore(cosType) {}

  uint32_t getAuthAPI(AuthAPI** out) override {
    return makeAPI<BaseAPIEx_SafeDisk>(
        out, [](BaseAPIEx_SafeDisk* t) -> AuthAPI* { return new (std::nothrow) AuthAPI_Safe2Disk(t); });
  }
  uint32_t getDiskAPI(DiskAPI** out) override {
    return makeAPI<BaseAPIEx_SafeDisk>(
        out, [](BaseAPIEx_SafeDisk* t) -> DiskAPI* { return new (std::nothrow) DiskAPI_Safe2Disk(t); });
  }
};

#endif
