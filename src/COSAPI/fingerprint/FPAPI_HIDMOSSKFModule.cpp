/*
 * Sends the abort APDU over the HID transport and maps its status word; the transport and the
 * opened parser are checked first, and nothing is sent when either is missing.
 */
#include "FPAPI_HIDMOSSKFModule.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "COSCommon.h"
#include "CmdSet_UKeyEx.h"
#include "ProtocalParam_HIDSKFKey.h"
#include "RecvParser_SKF.h"

namespace {
constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsAbort = 0xF4;
}  // namespace

FPAPI_HIDMOSSKFModule::FPAPI_HIDMOSSKFModule(BaseAPIEx_HIDKey* transport)
    : m_transport(transport), m_parser(new (std::nothrow) RecvParser_SModule()) {}

FPAPI_HIDMOSSKFModule::~FPAPI_HIDMOSSKFModule() = default;

uint32_t FPAPI_HIDMOSSKFModule::abortFP(void* handle, const void* context) {
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  CmdSet_UKeyEx request;
  uint32_t rc = request.compose(kCla, kInsAbort, 0x00, 0x00, 0);
  if (rc != COS_OK) return rc;
  CmdSet_UKeyEx reply;
  // The reply is prepared before the exchange; a failure here returns before anything is sent.
  rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  ProtocalParam_HIDSKFKey params;
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), m_transport->cryptInForce(),
                                nullptr, &params, &request, &reply);
  if (rc != COS_OK) return rc;
  return RecvParser_SKF::receiveData2COSRet(reply.m_status);
}
