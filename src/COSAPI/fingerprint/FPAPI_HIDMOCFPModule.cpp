/*
 * Binds the match-on-card base to the HID key transport: for each operation it picks the context
 * time-out and the report time-out, and sends each module command through the transport with the
 * session key record in force.
 */
#include "FPAPI_HIDMOCFPModule.h"

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_HIDKey.h"

namespace {
constexpr FPAPI_MOCModuleBase::LinkRules kHidRules{.listBytes = FPAPI_MOCModuleBase::kSlotListBytes};
}  // namespace

FPAPI_HIDMOCFPModule::FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* transport)
    : FPAPI_MOCModuleBase(transport, kHidRules), m_transport(transport) {}

FPAPI_HIDMOCFPModule::~FPAPI_HIDMOCFPModule() = default;

// Only image operations get a context time-out of their own; every other operation gets 0.
uint64_t FPAPI_HIDMOCFPModule::contextTimeoutMs(Op op) const { return op == Op::Image ? kImageTimeoutMs : 0; }

uint32_t FPAPI_HIDMOCFPModule::sendModuleCommand(void* handle, const _cosDeviceContext* context, Op op,
                                                 const CmdSet_SModule& request, CmdSet_SModule& reply) {
  ProtocalParam_HIDKey params;
  // Operations other than the verification poll and the abort keep the parameter record's default
  // time-out.
  if (op == Op::VerifyPoll) params.m_timeout = kVerifyPollReportTimeoutMs;
  if (op == Op::Abort) params.m_timeout = kAbortReportTimeoutMs;
  return m_transport->sendCommand(handle, context, m_transport->cryptInForce(), nullptr, &params, &request, &reply);
}

const COSFeature_FPModule* FPAPI_HIDMOCFPModule::moduleFeature() const { return m_transport->feature(); }

uint32_t FPAPI_HIDMOCFPModule::calibrateFP(void* handle, const void* context) { return calibrate(handle, context); }
