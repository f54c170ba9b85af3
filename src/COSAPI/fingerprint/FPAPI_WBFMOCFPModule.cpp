/*
 * Binds the shared match-on-card base to the vendor-class USB transport with default link rules.
 * Every command goes through BaseAPIEx_WBFKey with fresh default ProtocalParam_WBFKey parameters,
 * and per-op context time-outs are answered here. Calibration, both slot lists and slot comparison
 * map straight onto base helpers.
 */
#include "FPAPI_WBFMOCFPModule.h"

#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_WBFKey.h"

namespace {
constexpr uint8_t kCmdListBios = 0x1E;
constexpr uint8_t kCmdList = 0x1F;

/* The whole bitmap, polls not repeated, list verification by feature, no
 * chunked image. */
constexpr FPAPI_MOCModuleBase::LinkRules kWbfRules{};
}  // namespace

FPAPI_WBFMOCFPModule::FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* transport)
    : FPAPI_MOCModuleBase(transport, kWbfRules), m_transport(transport) {}

FPAPI_WBFMOCFPModule::~FPAPI_WBFMOCFPModule() = default;

// Polls, calibration and images get their own time-outs; every other op answers 0.
uint64_t FPAPI_WBFMOCFPModule::contextTimeoutMs(Op op) const {
  switch (op) {
    case Op::EnrollPoll:
    case Op::VerifyPoll:
      return kPollTimeoutMs;
    case Op::Calibrate:
      return kCalibrateTimeoutMs;
    case Op::Image:
      return kImageTimeoutMs;
    default:
      return 0;
  }
}

// The op is ignored, so every command uses the same default parameters.
uint32_t FPAPI_WBFMOCFPModule::sendModuleCommand(void* handle, const _cosDeviceContext* context, Op,
                                                 const CmdSet_SModule& request, CmdSet_SModule& reply) {
  ProtocalParam_WBFKey params;
  return m_transport->sendCommand(handle, context, m_transport->cryptInForce(), nullptr, &params, &request, &reply);
}

const COSFeature_FPModule* FPAPI_WBFMOCFPModule::moduleFeature() const { return m_transport->getFeature(); }

uint32_t FPAPI_WBFMOCFPModule::calibrateFP(void* handle, const void* context) { return calibrate(handle, context); }

uint32_t FPAPI_WBFMOCFPModule::getFPListBios(void* handle, const void* context, _COSAPI_FPRecord* records,
                                             uint64_t* count) {
  // A null count is refused before anything is sent.
  if (count == nullptr) return COS_ERR_BASEAPI_INVALID;
  return listSlots(handle, context, kCmdListBios, records, count);
}

uint32_t FPAPI_WBFMOCFPModule::readIndexTable(void* handle, const void* context, uint8_t secondList,
                                              _COSAPI_FPRecord* records, uint64_t* count) {
  // Any nonzero secondList selects 1E.
  return listSlots(handle, context, secondList ? kCmdListBios : kCmdList, records, count);
}

uint32_t FPAPI_WBFMOCFPModule::isFPRecordsEqual(void* handle, const void* context, const _COSAPI_FPRecord* first,
                                                const _COSAPI_FPRecord* second) {
  // Entirely the base's compareSlots.
  return compareSlots(handle, context, first, second);
}
