/*
 * TestAPI_SerialFPModule: the module self-tests (TestAPI_FPModuleBase) of the
 * serial fingerprint modules. Commands travel through the transport's
 * module-command exchange (BaseAPIEx_SerialFPModule::sendCommand with the
 * opened token as reply parser, an empty ProtocalParam_SerialFPModule and the
 * session key record in force), which itself repeats after time-outs and CRC
 * errors. The self-tests run on the caller's context; the device check runs
 * on a copy of it with a 300 ms time-out and needs the self-check flag of the
 * module's feature record.
 */
#ifndef COSAPI_DEVICES_TESTAPI_SERIALFPMODULE_H
#define COSAPI_DEVICES_TESTAPI_SERIALFPMODULE_H

#include "TestAPI_FPModuleBase.h"

class BaseAPIEx_SerialFPModule;

class TestAPI_SerialFPModule : public TestAPI_FPModuleBase {
 public:
  static constexpr uint64_t kDeviceCheckTimeoutMs = 300;

  /* The transport is kept, never owned. */
  explicit TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* transport);
  ~TestAPI_SerialFPModule() override;

 protected:
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;
  const COSFeature_FPModule* moduleFeature() const override;
  uint64_t deviceCheckTimeoutMs() const override { return kDeviceCheckTimeoutMs; }

 private:
  BaseAPIEx_SerialFPModule* m_transport;
};

#endif
