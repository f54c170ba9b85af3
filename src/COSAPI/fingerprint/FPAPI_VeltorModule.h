/*
 * FPAPI_VeltorModule: fingerprint operations of the mass-storage
 * match-on-card module, whose module frames travel inside vendor SCSI
 * commands (the shared behaviour: FPAPI_MOCModuleBase).
 *
 * Each command is a write transfer and a read transfer of 1000 bytes; the
 * chunk reads of a chunked image (47) read up to 3500 bytes. Time-outs, on a
 * copy of the caller's context: state polls 2000 ms, images of types 0-2
 * 60000 ms; every other command the caller's context.
 *
 * Differences from the other links: a state poll is asked again while the
 * module answers COMMAND_CRC_ERROR, 11 exchanges in all, then that code is
 * returned; the enrolment target is remembered before 31 is sent, so the
 * poll reports it even when the command failed; list verification needs no
 * feature; calibration is not offered (NOT_SUPPORTED). The slot list reply
 * must hold at least 32 bytes (slots 0-255).
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_VELTORMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_VELTORMODULE_H

#include <cstdint>

#include "FPAPI_MOCModuleBase.h"

class BaseAPIEx_VeltorModule;

class FPAPI_VeltorModule : public FPAPI_MOCModuleBase {
 public:
  static constexpr uint32_t kPollAttempts = 11;
  static constexpr uint64_t kChunkReadLength = 3500;

  /* The transport is kept, never owned. */
  explicit FPAPI_VeltorModule(BaseAPIEx_VeltorModule* transport);
  ~FPAPI_VeltorModule() override;

 protected:
  uint64_t contextTimeoutMs(Op op) const override;
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, Op op, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;
  const COSFeature_FPModule* moduleFeature() const override;

 private:
  BaseAPIEx_VeltorModule* m_transport;
};

#endif
