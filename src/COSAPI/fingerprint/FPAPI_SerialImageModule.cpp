/*
 * Supplies the serial link of the image-only modules. Module commands go through the transport's
 * generic sendCommand with the session key it has in force. contextTimeoutMs gives each operation
 * its time-out, which decides whether the operation runs on the caller's context or on a copy.
 */
#include "FPAPI_SerialImageModule.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_SerialFPModule.h"

namespace {
/* One attempt per exchange; nothing else differs from the shared rules. */
constexpr FPAPI_MOCModuleBase::LinkRules kImageRules{};
}  // namespace

FPAPI_SerialImageLink::FPAPI_SerialImageLink(BaseAPIEx_SerialFPModule* transport, uint64_t calibrateTimeoutMs)
    : FPAPI_MOCModuleBase(transport, kImageRules), m_transport(transport), m_calibrateTimeoutMs(calibrateTimeoutMs) {}

uint32_t FPAPI_SerialImageLink::calibrateFP(void* handle, const void* context) { return calibrate(handle, context); }

uint64_t FPAPI_SerialImageLink::contextTimeoutMs(Op op) const {
  // Only images and calibration get a time-out of their own; every other operation gets 0 and so
  // stays on the caller's context.
  if (op == Op::Image) return kImageTimeoutMs;
  if (op == Op::Calibrate) return m_calibrateTimeoutMs;
  return 0;
}

uint32_t FPAPI_SerialImageLink::sendModuleCommand(void* handle, const _cosDeviceContext* context, Op,
                                                  const CmdSet_SModule& request, CmdSet_SModule& reply) {
  ProtocalParam_SerialFPModule params;
  // The request goes as its CmdSet base and no reply parser is passed, so the transport's generic
  // exchange runs a single attempt.
  const CmdSet& out = request;
  return m_transport->sendCommand(handle, context, m_transport->cryptInForce(), nullptr, &params, &out, &reply);
}

const COSFeature_FPModule* FPAPI_SerialImageLink::moduleFeature() const { return m_transport->feature(); }
