/*
 * Passes caller-built requests through the serial module link without parsing the answer.
 * sendCommand uses the module-frame form, and sendCommandEx takes the form as an argument. Either
 * way, the request of that form is composed and exchanged through the shared transport into an
 * empty answer of the same form. The answer's bytes then go to deliver. deliver applies the
 * size-query rule: with no output buffer it reports the length only, and it copies only into a
 * buffer that is large enough.
 */
#include "DevAPI_SerialMOCFPModulePure.h"

#include <cstring>

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModuleBin.h"
#include "COSCommon.h"

uint32_t DevAPI_SerialMOCFPModulePure::getSupportedDevInfo(uint32_t* maskOut) {
  // Reporting no bits means a caller that checks the mask never asks getDeviceInfo, which refuses
  // every request anyway.
  if (maskOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

uint32_t DevAPI_SerialMOCFPModulePure::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_SerialMOCFPModulePure::deliver(const uint8_t* data, uint64_t length, uint8_t* out,
                                               uint64_t* outLength) {
  if (outLength == nullptr) return COS_ERR_ARGUMENTBAD;
  // With no output buffer the call only reports the size: a 20-byte answer sets *outLength to 20
  // and copies nothing.
  if (out == nullptr) {
    *outLength = length;
    return COS_OK;
  }
  // A short buffer leaves both *outLength and the buffer untouched, so the caller still sees the
  // size it passed.
  if (*outLength < length) return COS_ERR_BUFFER_TOO_SMALL;
  if (length) std::memcpy(out, data, length);
  *outLength = length;
  return COS_OK;
}

uint32_t DevAPI_SerialMOCFPModulePure::sendCommand(void* handle, const void* context, const uint8_t* command,
                                                   uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  return sendCommandEx(handle, context, COSAPI_CMDSET_SMODULE, command, commandLength, reply, replyLength);
}

uint32_t DevAPI_SerialMOCFPModulePure::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                                     const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                                     uint64_t* replyLength) {
  // These checks run before anything is composed, so a bad argument sends nothing on the link.
  if (command == nullptr || replyLength == nullptr || m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  const auto* ctx = static_cast<const _cosDeviceContext*>(context);
  uint32_t rc;
  if (kind == COSAPI_CMDSET_SMODULE) {
    CmdSet_SModuleBin request;
    if ((rc = request.compose(command, commandLength)) != COS_OK) return rc;
    CmdSet_SModuleBin answer;
    // The answer starts from reset input data, so m_inData and m_length describe only this
    // exchange.
    answer.resetInData();
    // No crypt, protocol or extra parameters are given, so the exchange runs in plain with the
    // caller's context.
    rc = m_transport->sendCommand(handle, ctx, nullptr, nullptr, nullptr, &request, &answer);
    if (rc != COS_OK) return rc;
    return deliver(answer.m_inData, answer.m_length, reply, replyLength);
  }
  if (kind == COSAPI_CMDSET_BINSTREAM) {
    CmdSet_BinStream request;
    if ((rc = request.compose(command, commandLength)) != COS_OK) return rc;
    CmdSet_BinStream answer;
    answer.resetInData();
    rc = m_transport->sendCommand(handle, ctx, nullptr, nullptr, nullptr, &request, &answer);
    if (rc != COS_OK) return rc;
    return deliver(answer.m_inData, answer.m_length, reply, replyLength);
  }
  // Any form other than module frames and byte streams is refused before the transport is used.
  return COS_ERR_NOT_SUPPORTED;
}
