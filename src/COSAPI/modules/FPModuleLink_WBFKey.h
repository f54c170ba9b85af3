/*
 * FPModuleLink_WBFKey: the fingerprint-module family's view of a
 * BaseAPIEx_WBFKey (vendor-class USB link). Every exchange carries a fresh
 * ProtocalParam_WBFKey. The transport is the device's, never owned.
 */
#ifndef COSAPI_MODULES_FPMODULELINK_WBFKEY_H
#define COSAPI_MODULES_FPMODULELINK_WBFKEY_H

#include "FPModuleLink.h"

class BaseAPIEx_WBFKey;

class FPModuleLink_WBFKey : public FPModuleLink {
 public:
  explicit FPModuleLink_WBFKey(BaseAPIEx_WBFKey* transport) : m_transport(transport) {}

  bool present() const override { return m_transport != nullptr; }
  uint32_t initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) override;
  uint32_t exchange(void* handle, const _cosDeviceContext* context, const CmdCryptParam* crypt, const CmdSet& request,
                    CmdSet& reply) override;
  uint32_t sendOutput(void* handle, const _cosDeviceContext* context, const CmdSet& request) override;
  CmdCryptSession& session() override;
  COSFeature_FPModule* feature() const override;
  void setFeature(COSFeature_FPModule* feature) override;

 private:
  BaseAPIEx_WBFKey* m_transport;
};

#endif
