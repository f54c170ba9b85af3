/*
 * Drives the fingerprint lock module over the HID key link with class-0x80 APDUs. Each operation
 * composes a CmdSet_UKey request and passes it to exchange, which sends it with QM714 report
 * parameters and the transport's crypt record in force, then maps the reply's status word through
 * the owned RecvParser_SKF. The loader and erase commands run on a local copy of the caller's
 * context, so the caller's record is never changed. The pass-through methods bypass exchange and
 * hand the caller's bytes to HidPassThrough unmapped.
 */
#include "DevAPI_HIDLockFPModule.h"

#include <cstring>
#include <new>

#include "BaseAPIEx.h"
#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_UKey.h"
#include "COSCommon.h"
#include "HidPassThrough.h"
#include "ProtocalParam_QM714.h"
#include "RecvParser_SKF.h"

// The parser is allocated without throwing. If that fails it stays null, and exchange and
// getDeviceInfo then answer RECVPARSER_INVALID.
DevAPI_HIDLockFPModule::DevAPI_HIDLockFPModule(BaseAPIEx_HIDKey* transport)
    : m_transport(transport), m_parser(new (std::nothrow) RecvParser_SKF) {}

DevAPI_HIDLockFPModule::~DevAPI_HIDLockFPModule() { delete m_parser; }

uint32_t DevAPI_HIDLockFPModule::exchange(void* handle, const _cosDeviceContext* context, const CmdSet_UKey& request,
                                          CmdSet_UKey& reply, uint64_t reportTimeoutMs) {
  // The reply's input data is reset before sending; a failure there is returned before anything
  // goes out.
  uint32_t rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  ProtocalParam_QM714 params;
  params.m_timeout = reportTimeoutMs;
  rc = m_transport->sendCommand(handle, context, m_transport->cryptInForce(), nullptr, &params, &request, &reply);
  if (rc != COS_OK) return rc;
  // A transport failure is returned as it is; only a completed exchange has its status word
  // mapped.
  return m_parser ? m_parser->receiveData2COSRet(reply.m_status) : COS_ERR_RECVPARSER_INVALID;
}

uint32_t DevAPI_HIDLockFPModule::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = kInfoText;
  return COS_OK;
}

uint32_t DevAPI_HIDLockFPModule::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                               _COSAPI_DevInfo* info) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  if (!m_parser) return COS_ERR_RECVPARSER_INVALID;
  if (!info) return COS_ERR_ARGUMENTBAD;
  // A mask with any bit other than 0x8000 is refused whole, and a mask of 0 sends nothing and
  // succeeds. Example: 0x8001 gives NOT_SUPPORTED, while 0x8000 sends 80 FB 00 00 00.
  if (mask & ~kInfoText) return COS_ERR_NOT_SUPPORTED;
  if (!(mask & kInfoText)) return COS_OK;
  CmdSet_UKey request, reply;
  request.compose(kClass, kInsInfo, 0x00, 0x00, static_cast<uint64_t>(0));
  uint32_t rc = exchange(handle, static_cast<const _cosDeviceContext*>(context), request, reply);
  if (rc != COS_OK) return rc;
  // With at most 127 data bytes, the terminator lands at index 127 at the latest; a longer reply
  // is rejected before anything is copied.
  if (reply.m_length > kMaxText) return COS_ERR_RECEIVE_DATA_INVALID;
  std::memcpy(info->text, reply.m_inData, reply.m_length);
  info->text[reply.m_length] = '\0';
  return COS_OK;
}

uint32_t DevAPI_HIDLockFPModule::fpModuleToLoader(void* handle, const void* context) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  // init_cosctx fills a local copy, so raising the time-out to 1000 ms below leaves the caller's
  // context as it was.
  _cosDeviceContext local{};
  uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &local);
  if (rc != COS_OK) return rc;
  local.timeoutValid = 1;
  local.timeout = kLoaderTimeoutMs;
  CmdSet_UKey request, reply;
  // The four guard bytes go as the command data, making the APDU 80 FE 00 00 04 followed by the
  // guard.
  request.compose(kClass, kInsLoader, 0x00, 0x00, kLoaderGuard, sizeof kLoaderGuard);
  // The link times its reports by its own parameters, not by the context.
  return exchange(handle, &local, request, reply, kLoaderTimeoutMs);
}

uint32_t DevAPI_HIDLockFPModule::clearUserCOS(void* handle, const void* context) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  // Works on a local copy like fpModuleToLoader, but keeps the context's time-out and the link's
  // own report bound (reportTimeoutMs 0).
  _cosDeviceContext local{};
  uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &local);
  if (rc != COS_OK) return rc;
  CmdSet_UKey request, reply;
  request.compose(kClass, kInsErase, 0x00, 0x00, static_cast<uint64_t>(0));
  return exchange(handle, &local, request, reply);
}

uint32_t DevAPI_HIDLockFPModule::clearCOS(void* handle, const void* context) { return clearUserCOS(handle, context); }

// The two words are ignored. Any version other than 1 gives ARGUMENTBAD before anything is sent.
uint32_t DevAPI_HIDLockFPModule::toLoader(void* handle, const void* context, uint64_t, uint64_t, int32_t version) {
  if (version != 1) return COS_ERR_ARGUMENTBAD;
  return fpModuleToLoader(handle, context);
}

uint32_t DevAPI_HIDLockFPModule::sendCommand(void* handle, const void* context, const uint8_t* command,
                                             uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  // A missing command, reply length or transport all give BASEAPI_INVALID here, ahead of the
  // pass-through's own ARGUMENTBAD check.
  if (!command || !replyLength || !m_transport) return COS_ERR_BASEAPI_INVALID;
  // The QM714 parameters give reports without the extra read; the BINSTREAM kind sends the
  // caller's APDU bytes as they are.
  ProtocalParam_QM714 params;
  return HidPassThrough::send(m_transport, handle, context, params, COSAPI_CMDSET_BINSTREAM, command, commandLength,
                              reply, replyLength);
}

uint32_t DevAPI_HIDLockFPModule::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                               const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                               uint64_t* replyLength) {
  // Same checks as sendCommand. The kind is passed on, and HidPassThrough refuses every kind but
  // the module frame and raw bytes with NOT_SUPPORTED.
  if (!command || !replyLength || !m_transport) return COS_ERR_BASEAPI_INVALID;
  ProtocalParam_QM714 params;
  return HidPassThrough::send(m_transport, handle, context, params, kind, command, commandLength, reply,
                              replyLength);
}
