/*
 * Binds the shared match-on-card base to the mass-storage transport. Every module command goes out
 * through BaseAPIEx_VeltorModule together with per-op protocol parameters. Per-op context
 * time-outs are answered here, and the link rules are fixed once at construction.
 */
#include "FPAPI_VeltorModule.h"

#include "BaseAPIEx_VeltorModule.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_VeltorModule.h"

namespace {
// Link rules handed to the shared base. The poll attempt count is kPollAttempts (11), and the slot
// list length is kSlotListBytes.
constexpr FPAPI_MOCModuleBase::LinkRules kVeltorRules{.listBytes = FPAPI_MOCModuleBase::kSlotListBytes,
                                                      .pollAttempts = FPAPI_VeltorModule::kPollAttempts,
                                                      .slotBeforeSend = true,
                                                      .listNeedsFeature = false,
                                                      .chunkedImage = true};
}  // namespace

FPAPI_VeltorModule::FPAPI_VeltorModule(BaseAPIEx_VeltorModule* transport)
    : FPAPI_MOCModuleBase(transport, kVeltorRules), m_transport(transport) {}

FPAPI_VeltorModule::~FPAPI_VeltorModule() = default;

// Polls and images get their own time-outs; every other op answers 0.
uint64_t FPAPI_VeltorModule::contextTimeoutMs(Op op) const {
  switch (op) {
    case Op::EnrollPoll:
    case Op::VerifyPoll:
      return kPollTimeoutMs;
    case Op::Image:
      return kImageTimeoutMs;
    default:
      return 0;
  }
}

uint32_t FPAPI_VeltorModule::sendModuleCommand(void* handle, const _cosDeviceContext* context, Op op,
                                               const CmdSet_SModule& request, CmdSet_SModule& reply) {
  ProtocalParam_VeltorModule params;
  // Only chunk reads set an explicit read length (kChunkReadLength, 3500); every other op keeps
  // the parameter defaults.
  if (op == Op::Chunk) {
    params.m_readLengthGiven = 1;
    params.m_readLength = kChunkReadLength;
  }
  // The transport's current cryptInForce() setting goes with every command.
  return m_transport->sendCommand(handle, context, m_transport->cryptInForce(), nullptr, &params, &request, &reply);
}

const COSFeature_FPModule* FPAPI_VeltorModule::moduleFeature() const { return m_transport->getFeature(); }
