/*
 * Implements the CCID pass-through slots that DevAPI_CCIDCommon inherits unchanged. The info
 * queries give fixed answers, initdevice uses the transport's lock, and raw commands go through
 * PassThroughReply with default CCID-key protocol parameters.
 */
#include "DevAPI_CCIDCommon.h"

#include "BaseAPIEx_CCIDKey.h"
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
  // With no transport there is no lock to set up, so this fails before the name is read.
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  return m_transport->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_CCIDPassThrough::sendCommand(void* handle, const void* context, const uint8_t* command,
                                             uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  // The transport is checked first. A null reply buffer is not rejected here and passes to
  // PassThroughReply as given.
  if (!m_transport || !command || !replyLength) return COS_ERR_BASEAPI_INVALID;
  const ProtocalParam_CCIDKey params;
  return PassThroughReply::exchange(m_transport, handle, context, nullptr, params, command, commandLength, reply,
                                    replyLength);
}
