/*
 * Owns the SKF reply parser and does one round trip per exchange call. Each call composes the
 * APDU, resets the reply, sends through the shared transport, maps the status word and copies the
 * reply data out.
 */
#include "CCoreTFLink.h"

#include <new>

#include "BaseAPIEx_CCore.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "ProtocalParam_CCore.h"
#include "RecvParser_SKF.h"

// A failed nothrow allocation leaves m_parser null. The object still constructs, and every
// exchange then returns RECVPARSER_INVALID.
CCoreTFLink::CCoreTFLink(BaseAPIEx_CCore* transport)
    : m_transport(transport), m_parser(new (std::nothrow) RecvParser_SKF) {}

CCoreTFLink::~CCoreTFLink() { delete m_parser; }

uint32_t CCoreTFLink::exchange(void* handle, const void* context, uint8_t ins, uint8_t p1, uint8_t p2,
                               const uint8_t* data, uint64_t length, std::vector<uint8_t>* replyData) const {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  CmdSet_UKeyEx request, reply;
  // A zero length picks the data-less compose, so data may be null in that case.
  uint32_t rc = length ? request.compose(kCla, ins, p1, p2, data, length) : request.compose(kCla, ins, p1, p2);
  if (rc != COS_OK) return rc;
  // The reply is reset before sending so that it starts empty.
  if ((rc = reply.resetInData()) != COS_OK) return rc;
  const ProtocalParam_CCore params;
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context),
                                m_transport->cryptInForce(), nullptr, &params, &request, &reply);
  if (rc != COS_OK) return rc;
  rc = m_parser->receiveData2COSRet(reply.m_status);
  if (rc != COS_OK) return rc;
  // replyData is written only on success, with m_length bytes from m_inData.
  if (replyData) replyData->assign(reply.m_inData, reply.m_inData + reply.m_length);
  return COS_OK;
}
