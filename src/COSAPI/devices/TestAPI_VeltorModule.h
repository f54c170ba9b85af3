/*
 * TestAPI_VeltorModule: the module self-tests (TestAPI_FPModuleBase) of the
 * mass-storage fingerprint module, whose module frames travel inside vendor
 * SCSI commands. Commands go through BaseAPIEx_VeltorModule::sendCommand with
 * a zeroed ProtocalParam_VeltorModule (the reply read asks for 1000 bytes)
 * and the session key record in force, on the caller's context. The device
 * check is sent whatever the feature record says.
 */
#ifndef COSAPI_DEVICES_TESTAPI_VELTORMODULE_H
#define COSAPI_DEVICES_TESTAPI_VELTORMODULE_H

#include "TestAPI_FPModuleBase.h"

class BaseAPIEx_VeltorModule;

class TestAPI_VeltorModule : public TestAPI_FPModuleBase {
 public:
  /* The transport is kept, never owned. */
  explicit TestAPI_VeltorModule(BaseAPIEx_VeltorModule* transport);
  ~TestAPI_VeltorModule() override;

 protected:
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;
  const COSFeature_FPModule* moduleFeature() const override;
  bool deviceCheckNeedsFeature() const override { return false; }

 private:
  BaseAPIEx_VeltorModule* m_transport;
};

#endif
