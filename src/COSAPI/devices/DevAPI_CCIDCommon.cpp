#include "DevAPI_CCIDCommon.h"

#include "BaseAPIEx_CCIDKey.h"
#include "CmdSet_BinStream.h"
#include "COSCommon.h"
#include "PassThroughReply.h"
#include "ProtocalParam_CCIDKey.h"

uint32_t DevAPI_CCIDPassThrough::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

uint32_t DevAPI_CCIDPassThrough::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_CCIDPassThrough::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  return m_transport->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_CCIDPassThrough::sendCommand(void* handle, const void* context, const uint8_t* command,
                                             uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  if (!m_transport || !command || !replyLength) return COS_ERR_BASEAPI_INVALID;
  CmdSet_BinStream request, answer;
  uint32_t rc = request.compose(command, commandLength);
  if (rc != COS_OK) return rc;
  if ((rc = answer.resetInData()) != COS_OK) return rc;
  const ProtocalParam_CCIDKey params;
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                &request, &answer);
  if (rc != COS_OK) return rc;
  return PassThroughReply::deliver(answer, reply, replyLength);
}
