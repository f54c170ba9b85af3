/*
 * FPAPI_HIDMOCFPModule: fingerprint operations of a match-on-card module on
 * USB HID reports (the shared behaviour: FPAPI_MOCModuleBase).
 *
 * Each exchange uses the module report parameters ("KRVN" both ways, channel
 * byte C0 at position 4, 64-byte reports, one trailing report read). The link
 * applies the report parameters' time-out to every report and not the
 * caller's: the verification poll 900 ms, the abort 1000 ms, every other
 * command none of its own, so only the link's bound on a whole exchange
 * limits it. Sensor images of types 0-2 run on a copy of the caller's
 * context with 60000 ms (which the link does not read). The transport's
 * named lock serialises the
 * exchanges of every object of one device.
 *
 * The slot list reply must hold at least 32 bytes (slots 0-255); list
 * verification needs the module's list-verification feature; image type 3 is
 * not offered.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_HIDMOCFPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_HIDMOCFPMODULE_H

#include <cstdint>

#include "FPAPI_MOCModuleBase.h"

class BaseAPIEx_HIDKey;

class FPAPI_HIDMOCFPModule : public FPAPI_MOCModuleBase {
 public:
  static constexpr uint64_t kVerifyPollReportTimeoutMs = 900;
  static constexpr uint64_t kAbortReportTimeoutMs = 1000;

  /* The transport is kept, never owned. */
  explicit FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* transport);
  ~FPAPI_HIDMOCFPModule() override;

  /* 40. */
  uint32_t calibrateFP(void* handle, const void* context) override;

 protected:
  uint64_t contextTimeoutMs(Op op) const override;
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, Op op, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;
  const COSFeature_FPModule* moduleFeature() const override;

 private:
  BaseAPIEx_HIDKey* m_transport;
};

#endif
