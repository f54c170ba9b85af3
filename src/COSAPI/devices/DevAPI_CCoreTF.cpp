/*
 * Device management for a secure element reached through BaseAPIEx_CCore by way of m_link, which
 * supplies the transport and a reply parser. It reports no device-information bits and sets up the
 * transport mutex in initdevice. Raw commands go through PassThroughReply::exchange, which hands
 * the reply back without judging it.
 */
#include "DevAPI_CCoreTF.h"

#include "BaseAPIEx_CCore.h"
#include "COSCommon.h"
#include "PassThroughReply.h"
#include "ProtocalParam_CCore.h"

uint32_t DevAPI_CCoreTF::getSupportedDevInfo(uint32_t* maskOut) {
  if (!maskOut) return COS_ERR_ARGUMENTBAD;
  *maskOut = 0;
  return COS_OK;
}

uint32_t DevAPI_CCoreTF::getDeviceInfo(void*, const void*, uint32_t mask, _COSAPI_DevInfo* info) {
  if (!m_link.transport()) return COS_ERR_BASEAPI_INVALID;
  if (!m_link.parser()) return COS_ERR_RECVPARSER_INVALID;
  if (!info) return COS_ERR_ARGUMENTBAD;
  return mask ? COS_ERR_NOT_SUPPORTED : COS_OK;
}

uint32_t DevAPI_CCoreTF::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (!m_link.transport()) return COS_ERR_BASEAPI_INVALID;
  return m_link.transport()->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_CCoreTF::sendCommand(void* handle, const void* context, const uint8_t* command,
                                     uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  BaseAPIEx_CCore* transport = m_link.transport();
  // All three missing-pointer cases share BASEAPI_INVALID; a null reply buffer is not checked here
  // and is passed on as given.
  if (!transport || !command || !replyLength) return COS_ERR_BASEAPI_INVALID;
  const ProtocalParam_CCore params;
  return PassThroughReply::exchange(transport, handle, context, transport->cryptInForce(), params, command,
                                    commandLength, reply, replyLength);
}
