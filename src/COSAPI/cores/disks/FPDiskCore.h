/*
 * FPDiskCore: what the fingerprint-disk Cores share. The transport is a
 * BaseAPIEx_PloverKO; the device-management, PIN, disk and fingerprint
 * objects are the classes Dev, Auth, Disk and Fp, each made with the
 * transport and the Core's channel-encryption flag (true: their exchanges
 * use the transport's own key record; false: plain).
 */
#ifndef COSAPI_FRONT_DISKS_FPDISKCORE_H
#define COSAPI_FRONT_DISKS_FPDISKCORE_H

#include <new>

#include "BaseAPIEx_PloverKO.h"
#include "COSCommon.h"
#include "CommonCore.h"

template <class Dev, class Auth, class Disk, class Fp>
class FPDiskCore : public CommonCore {
 public:
  FPDiskCore(_COSAPI_COSTYPE cosType, bool crypted) : CommonCore(cosType), m_crypted(crypted) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override {
    if (transportOut == nullptr) return COS_ERR_ARGUMENTBAD;
    BaseAPIEx* transport = new (std::nothrow) BaseAPIEx_PloverKO();
    if (transport == nullptr) return COS_ERR_HOST_MEMORY;
    *transportOut = transport;
    return COS_OK;
  }
  uint32_t getDevAPI(DevAPI** out) override {
    return makeAPI<BaseAPIEx_PloverKO>(
        out, [this](BaseAPIEx_PloverKO* t) -> DevAPI* { return new (std::nothrow) Dev(t, m_crypted); });
  }
  uint32_t getAuthAPI(AuthAPI** out) override {
    return makeAPI<BaseAPIEx_PloverKO>(
        out, [this](BaseAPIEx_PloverKO* t) -> AuthAPI* { return new (std::nothrow) Auth(t, m_crypted); });
  }
  uint32_t getDiskAPI(DiskAPI** out) override {
    return makeAPI<BaseAPIEx_PloverKO>(
        out, [this](BaseAPIEx_PloverKO* t) -> DiskAPI* { return new (std::nothrow) Disk(t, m_crypted); });
  }
  uint32_t getFPAPI(FPAPI** out) override {
    return makeAPI<BaseAPIEx_PloverKO>(
        out, [this](BaseAPIEx_PloverKO* t) -> FPAPI* { return new (std::nothrow) Fp(t, m_crypted); });
  }

  bool crypted() const { return m_crypted; }

 private:
  const bool m_crypted;
};

#endif
