/*
 * TestAPI_HIDFPModule: the module self-tests (TestAPI_FPModuleBase) of the
 * fingerprint modules on HID reports. Commands travel through the module
 * family's link adapter (FPModuleLink_HIDKey: a fresh ProtocalParam_HIDKey
 * per exchange with "KRVN" both ways, channel byte C0 at position 4, 64-byte
 * reports, the extra read and the link's own report time-out) with the
 * transport's session key record in force, on the caller's context. The
 * device check needs the self-check flag of the module's feature record.
 */
#ifndef COSAPI_DEVICES_TESTAPI_HIDFPMODULE_H
#define COSAPI_DEVICES_TESTAPI_HIDFPMODULE_H

#include "FPModuleLink_HIDKey.h"
#include "TestAPI_FPModuleBase.h"

class BaseAPIEx_HIDKey;

class TestAPI_HIDFPModule : public TestAPI_FPModuleBase {
 public:
  /* The transport is kept, never owned. */
  explicit TestAPI_HIDFPModule(BaseAPIEx_HIDKey* transport);
  ~TestAPI_HIDFPModule() override;

 protected:
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;
  const COSFeature_FPModule* moduleFeature() const override;

 private:
  FPModuleLink_HIDKey m_link;
};

#endif
