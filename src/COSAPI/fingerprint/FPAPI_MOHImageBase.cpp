/*
 * Sends the image and sensor commands of the match-on-host module over a link that a derived class
 * supplies through sendModuleCommand. Each command method runs checkObject, then its argument
 * checks, then exchange, which passes the command to FPModuleExchange::run with a lambda that
 * forwards to sendModuleCommand. Image and frame requests go through imageCommand, which asks for
 * reply data and copies it out with FPModuleExchange::copyReplyData. A sensor parameter read takes
 * the first three reply bytes. Apart from the link and parser set at construction, no state is
 * kept between calls.
 */
#include "FPAPI_MOHImageBase.h"

#include <new>

#include "COSCommon.h"
#include "CmdSet_SModule.h"
#include "FPModuleExchange.h"

namespace {
constexpr uint8_t kCmdFrame = 0x22;
constexpr uint8_t kCmdCalibrate = 0x40;
// The command byte is this base plus the kind, so kind 0 gives 0x43 and kind 2 gives 0x45.
// getSensorImage bounds the kind by kLastPlainImageKind so that no other command byte can be
// reached.
constexpr uint8_t kCmdImage = 0x43;  // + kind, kinds 0..2
constexpr uint8_t kCmdGetSensorParam = 0x46;
constexpr uint8_t kCmdSetSensorParam = 0x47;
constexpr uint8_t kCmdAbort = 0xF2;

constexpr uint8_t kLastPlainImageKind = 2;
/* The image kind that is a frame of the sensor. */
constexpr uint8_t kFrameImageKind = 4;
// This is the shortest reply getFPSensorParam accepts before it reads bytes 0 to 2.
constexpr uint64_t kSensorParamValues = 3;
}  // namespace

FPAPI_MOHImageBase::FPAPI_MOHImageBase(BaseAPIEx* link)
    : m_parser(new (std::nothrow) RecvParser_SModule()), m_link(link) {}

FPAPI_MOHImageBase::~FPAPI_MOHImageBase() = default;

uint32_t FPAPI_MOHImageBase::checkObject() const { return FPModuleExchange::checkObject(m_link, m_parser.get()); }

uint32_t FPAPI_MOHImageBase::exchange(void* handle, const void* context, uint64_t timeoutMs, uint8_t command,
                                      const uint8_t* data, uint64_t length, CmdSet_SModule& reply, bool readsData) {
  // The lambda captures handle by reference, so the shared helper stays unaware of the link and
  // only the derived class's sendModuleCommand touches it.
  return FPModuleExchange::run(context, timeoutMs, command, data, length, reply, readsData,
                               [&](const _cosDeviceContext* ctx, const CmdSet_SModule& request, CmdSet_SModule& into) {
                                 return sendModuleCommand(handle, ctx, request, into);
                               });
}

uint32_t FPAPI_MOHImageBase::calibrateFP(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  CmdSet_SModule reply;
  return exchange(handle, context, kCalibrateTimeoutMs, kCmdCalibrate, nullptr, 0, reply, false);
}

uint32_t FPAPI_MOHImageBase::abortFP(void* handle, const void* context) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  CmdSet_SModule reply;
  // A timeout of 0 selects the caller's own context, as the header table shows. Calibration
  // instead runs on a copy with kCalibrateTimeoutMs.
  return exchange(handle, context, 0, kCmdAbort, nullptr, 0, reply, false);
}

uint32_t FPAPI_MOHImageBase::imageCommand(void* handle, const void* context, uint64_t timeoutMs, uint8_t command,
                                          const uint8_t* data, uint64_t dataLength, uint8_t* out, uint64_t* length) {
  CmdSet_SModule reply;
  // The call asks for a reply buffer so the image comes back. On failure it returns before
  // copyReplyData, so out and *length stay untouched.
  const uint32_t rc = exchange(handle, context, timeoutMs, command, data, dataLength, reply, true);
  if (rc != COS_OK) return rc;
  return FPModuleExchange::copyReplyData(reply, out, length);
}

uint32_t FPAPI_MOHImageBase::getSensorImage(void* handle, const void* context, uint8_t kind, uint8_t* image,
                                            uint64_t* length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (length == nullptr) return COS_ERR_ARGUMENTBAD;
  // Kind 3 and kinds above 4 pass neither test and end at NOT_SUPPORTED with nothing sent.
  if (kind <= kLastPlainImageKind)
    return imageCommand(handle, context, kImageTimeoutMs, static_cast<uint8_t>(kCmdImage + kind), nullptr, 0, image,
                        length);
  if (kind == kFrameImageKind) {
    // Kind 4 sends the same frame command as captureFrame with v = 0, but it waits up to the 60000
    // ms image timeout instead of 4000 ms.
    const uint8_t v = 0x00;
    return imageCommand(handle, context, kImageTimeoutMs, kCmdFrame, &v, 1, image, length);
  }
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t FPAPI_MOHImageBase::captureFrame(void* handle, const void* context, uint8_t v, uint8_t* frame,
                                          uint64_t* length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (length == nullptr) return COS_ERR_ARGUMENTBAD;
  return imageCommand(handle, context, kFrameTimeoutMs, kCmdFrame, &v, 1, frame, length);
}

uint32_t FPAPI_MOHImageBase::setFPSensorParam(void* handle, const void* context, const _COSAPI_FPSensorParam* param) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (param == nullptr) return COS_ERR_ARGUMENTBAD;
  // The buffer is zero-filled, so bytes 3 to 15 go out as zeros. Only the low byte of each value
  // is kept, so 0x1234 is sent as 0x34.
  uint8_t data[kSensorParamBytes] = {};
  data[0] = static_cast<uint8_t>(param->value1 & 0xFF);
  data[1] = static_cast<uint8_t>(param->value2 & 0xFF);
  data[2] = static_cast<uint8_t>(param->value3 & 0xFF);
  CmdSet_SModule reply;
  return exchange(handle, context, 0, kCmdSetSensorParam, data, sizeof data, reply, false);
}

uint32_t FPAPI_MOHImageBase::getFPSensorParam(void* handle, const void* context, _COSAPI_FPSensorParam* param) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (param == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_SModule reply;
  rc = exchange(handle, context, 0, kCmdGetSensorParam, nullptr, 0, reply, true);
  if (rc != COS_OK) return rc;
  // The reply is checked before it is indexed, so a short or empty reply leaves param unchanged.
  if (reply.m_inData == nullptr || reply.m_length < kSensorParamValues) return COS_ERR_RECEIVE_DATA_INVALID;
  param->value1 = reply.m_inData[0];
  param->value2 = reply.m_inData[1];
  param->value3 = reply.m_inData[2];
  return COS_OK;
}
