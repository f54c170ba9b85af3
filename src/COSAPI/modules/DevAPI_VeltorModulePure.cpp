/*
 * Reports no device information and relays a caller-built module frame. The frame is composed into
 * a CmdSet_SModuleBin request and sent with a fresh answer set through the transport. The answer's
 * bytes are then copied out under the size-query rule.
 */
#include "DevAPI_VeltorModulePure.h"

#include <cstring>

#include "BaseAPIEx_VeltorModule.h"
#include "CmdSet_SModuleBin.h"
#include "COSCommon.h"

uint32_t DevAPI_VeltorModulePure::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return COS_ERR_ARGUMENTBAD;
  *mask = 0;
  return COS_OK;
}

uint32_t DevAPI_VeltorModulePure::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_VeltorModulePure::sendCommand(void* handle, const void* context, const uint8_t* frame,
                                              uint64_t length, uint8_t* reply, uint64_t* replyLength) {
  if (frame == nullptr || replyLength == nullptr || m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  CmdSet_SModuleBin request;
  uint32_t rc = request.compose(frame, length);
  if (rc != COS_OK) return rc;
  CmdSet_SModuleBin answer;
  // The answer's input data is reset before the exchange; a failing reset ends the call before
  // anything is sent.
  rc = answer.resetInData();
  if (rc != COS_OK) return rc;
  ProtocalParam_VeltorModule params;
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                &request, &answer);
  if (rc != COS_OK) return rc;
  if (reply == nullptr) {
    *replyLength = answer.m_length;
    return COS_OK;
  }
  // A short buffer returns before *replyLength is written, so the caller's value stays; e.g. room
  // 10 for a 12-byte answer gives BUFFER_TOO_SMALL.
  if (*replyLength < answer.m_length) return COS_ERR_BUFFER_TOO_SMALL;
  // A zero-length answer skips the copy, so the reply buffer is not touched.
  if (answer.m_length) std::memcpy(reply, answer.m_inData, answer.m_length);
  *replyLength = answer.m_length;
  return COS_OK;
}
