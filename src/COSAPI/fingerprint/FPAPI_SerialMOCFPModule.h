/*
 * FPAPI_SerialMOCFPModule: fingerprint operations of a match-on-card module on
 * a serial port (the shared behaviour: FPAPI_MOCModuleBase).
 *
 * Every command goes through the link's module-command exchange, which itself
 * repeats an exchange after a time-out or a cipher failure (4 more times) and
 * after a module CRC error (10 more times). Time-outs, on a copy of the
 * caller's context: system parameters, slot list, enrolment and verification
 * start 300 ms; state polls 800 ms; abort 500 ms; calibration 5000 ms;
 * images of types 0-2 60000 ms; deletion and the chunked image (type 3) the
 * caller's context.
 *
 * The slot list reply must hold at least 32 bytes (slots 0-255); further
 * bytes are ignored. List verification needs the module's list-verification
 * feature.
 *
 * State push: when the module's feature record says it pushes its enrolment
 * and verification state, a state poll sends nothing and reads the module's
 * next frame instead, on a copy of the caller's context with a 4000 ms
 * time-out (a module that stays silent gives DEV_TIMEOUT).
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SERIALMOCFPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_SERIALMOCFPMODULE_H

#include <cstdint>

#include "FPAPI_MOCModuleBase.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialMOCFPModule : public FPAPI_MOCModuleBase {
 public:
  static constexpr uint64_t kCommandTimeoutMs = 300;
  static constexpr uint64_t kSerialPollTimeoutMs = 800;
  static constexpr uint64_t kAbortTimeoutMs = 500;
  static constexpr uint64_t kPushedStateTimeoutMs = 4000;

  /* The transport is kept, never owned. */
  explicit FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* transport);
  ~FPAPI_SerialMOCFPModule() override;

  /* 40. */
  uint32_t calibrateFP(void* handle, const void* context) override;

 protected:
  uint64_t contextTimeoutMs(Op op) const override;
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, Op op, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;
  const COSFeature_FPModule* moduleFeature() const override;
  uint32_t readState(void* handle, const void* context, Op op, CmdSet_SModule& reply) override;

 private:
  BaseAPIEx_SerialFPModule* m_transport;
};

#endif
