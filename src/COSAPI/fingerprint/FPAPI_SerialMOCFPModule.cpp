/*
 * Connects the match-on-card operations of FPAPI_MOCModuleBase to a serial transport. Each command
 * goes through the transport's module-command exchange together with the reply parser, and
 * contextTimeoutMs sets the time-out of each operation. readState takes over the state polls of a
 * module that pushes its own state: instead of sending a request, it reads the module's next
 * frame.
 */
#include "FPAPI_SerialMOCFPModule.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_SerialFPModule.h"
#include "RecvParser_SModule.h"

namespace {
/* The link itself repeats an exchange after a CRC error. */
constexpr FPAPI_MOCModuleBase::LinkRules kSerialRules{
    .listBytes = FPAPI_MOCModuleBase::kSlotListBytes, .pollAttempts = 1, .chunkedImage = true};
}  // namespace

FPAPI_SerialMOCFPModule::FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* transport)
    : FPAPI_MOCModuleBase(transport, kSerialRules), m_transport(transport) {}

FPAPI_SerialMOCFPModule::~FPAPI_SerialMOCFPModule() = default;

// Deletion, and any other operation without a case here, returns 0 and runs on the caller's
// context.
uint64_t FPAPI_SerialMOCFPModule::contextTimeoutMs(Op op) const {
  switch (op) {
    case Op::SysPara:
    case Op::List:
    case Op::Enroll:
    case Op::Verify:
      return kCommandTimeoutMs;
    case Op::EnrollPoll:
    case Op::VerifyPoll:
      return kSerialPollTimeoutMs;
    case Op::Abort:
      return kAbortTimeoutMs;
    case Op::Calibrate:
      return kCalibrateTimeoutMs;
    case Op::Image:
      return kImageTimeoutMs;
    default:
      return 0;
  }
}

uint32_t FPAPI_SerialMOCFPModule::sendModuleCommand(void* handle, const _cosDeviceContext* context, Op,
                                                    const CmdSet_SModule& request, CmdSet_SModule& reply) {
  // Unlike the image-only link, this call passes m_parser, so the transport's module-command
  // exchange is used with its repeats.
  ProtocalParam_SerialFPModule params;
  return m_transport->sendCommand(handle, context, m_transport->cryptInForce(), nullptr, &params, &request, &reply,
                                  m_parser.get());
}

const COSFeature_FPModule* FPAPI_SerialMOCFPModule::moduleFeature() const { return m_transport->feature(); }

uint32_t FPAPI_SerialMOCFPModule::readState(void* handle, const void* context, Op op, CmdSet_SModule& reply) {
  const COSFeature_FPModule* feature = moduleFeature();
  // With no feature record, or with a module that does not push its state, the base class's
  // request-and-reply poll is used.
  if (feature == nullptr || !feature->m_state_push) return FPAPI_MOCModuleBase::readState(handle, context, op, reply);

  // The reply's input data is reset before the read; if the reset fails, that status is returned
  // and nothing is read.
  uint32_t rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  _cosDeviceContext copy;
  rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &copy);
  if (rc != COS_OK) return rc;
  // The copy gets a fixed 4000 ms time-out whatever the caller set; the caller's own context is
  // not changed.
  copy.timeoutValid = 1;
  copy.timeout = kPushedStateTimeoutMs;
  ProtocalParam_SerialFPModule params;
  // sendInput sends no request and only reads the module's next pushed frame as the state reply;
  // if the module stays silent, the read ends in a time-out.
  rc = m_transport->sendInput(handle, &copy, m_transport->cryptInForce(), nullptr, &params, &reply);
  if (rc != COS_OK) return rc;
  // The frame's return byte, mapped to a COS status, is the result of the poll.
  return RecvParser_SModule::receiveData2COSRet(reply.m_returnByte);
}

uint32_t FPAPI_SerialMOCFPModule::calibrateFP(void* handle, const void* context) {
  return calibrate(handle, context);
}
