/*
 * TestAPI_WBFFPModule: the module self-tests (TestAPI_FPModuleBase) of the
 * vendor-class USB fingerprint modules. Commands travel through the
 * module family's link adapter (FPModuleLink_WBFKey: a fresh
 * ProtocalParam_WBFKey per exchange) with the transport's session key record
 * in force, on the caller's context. The device check needs the self-check
 * flag of the module's feature record.
 */
#ifndef COSAPI_DEVICES_TESTAPI_WBFFPMODULE_H
#define COSAPI_DEVICES_TESTAPI_WBFFPMODULE_H

#include "FPModuleLink_WBFKey.h"
#include "TestAPI_FPModuleBase.h"

class BaseAPIEx_WBFKey;

class TestAPI_WBFFPModule : public TestAPI_FPModuleBase {
 public:
  /* The transport is kept, never owned. */
  explicit TestAPI_WBFFPModule(BaseAPIEx_WBFKey* transport);
  ~TestAPI_WBFFPModule() override;

 protected:
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;
  const COSFeature_FPModule* moduleFeature() const override;

 private:
  FPModuleLink_WBFKey m_link;
};

#endif
