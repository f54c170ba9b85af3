/*
 * FPAPI_SerialImageModule: the serial-link image-only modules' shared
 * behaviour. Module commands travel as one attempt of
 * BaseAPIEx_SerialFPModule's generic exchange (no module-command repeats: a
 * damaged or timed-out exchange is returned at once) with the session key in
 * force. Abort (F2) runs on the caller's context, the sensor images (43-45)
 * on a 60000 ms copy, calibration (40) on the caller's context or on a copy
 * with the subclass's time-out. Every other operation answers NOT_SUPPORTED
 * without touching the device.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SERIALIMAGEMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_SERIALIMAGEMODULE_H

#include <cstdint>

#include "FPAPI_ImageOnly.h"
#include "FPAPI_MOCModuleBase.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialImageLink : public FPAPI_MOCModuleBase {
 public:
  /* 40. */
  uint32_t calibrateFP(void* handle, const void* context) override;

 protected:
  /* The transport is kept, never owned. calibrateTimeoutMs 0: calibration
   * on the caller's context. */
  FPAPI_SerialImageLink(BaseAPIEx_SerialFPModule* transport, uint64_t calibrateTimeoutMs);

  uint64_t contextTimeoutMs(Op op) const override;
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, Op op, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;
  const COSFeature_FPModule* moduleFeature() const override;

 private:
  BaseAPIEx_SerialFPModule* m_transport;
  uint64_t m_calibrateTimeoutMs;
};

using FPAPI_SerialImageModule = FPAPI_ImageOnly<FPAPI_SerialImageLink>;

#endif
