/*
 * FPModuleLink_HIDKey: the fingerprint-module family's view of a
 * BaseAPIEx_HIDKey (HID key link). Every exchange carries a fresh
 * ProtocalParam_HIDKey with the module values: "KRVN" both ways, channel byte
 * 0xC0 at position 4, the transport's default report time-out, 64-byte
 * reports, the extra read. The link has no write-only send (sendOutput:
 * NOT_SUPPORTED). The transport is the device's, never owned.
 */
#ifndef COSAPI_MODULES_FPMODULELINK_HIDKEY_H
#define COSAPI_MODULES_FPMODULELINK_HIDKEY_H

#include "FPModuleLink.h"

class BaseAPIEx_HIDKey;

class FPModuleLink_HIDKey : public FPModuleLink {
 public:
  explicit FPModuleLink_HIDKey(BaseAPIEx_HIDKey* transport) : m_transport(transport) {}

  bool present() const override { return m_transport != nullptr; }
  uint32_t initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) override;
  uint32_t exchange(void* handle, const _cosDeviceContext* context, const CmdCryptParam* crypt, const CmdSet& request,
                    CmdSet& reply) override;
  uint32_t sendOutput(void* handle, const _cosDeviceContext* context, const CmdSet& request) override;
  CmdCryptSession& session() override;
  COSFeature_FPModule* feature() const override;
  void setFeature(COSFeature_FPModule* feature) override;

 private:
  BaseAPIEx_HIDKey* m_transport;
};

#endif
