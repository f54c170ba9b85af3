/*
 * Sends the caller's bytes to the serial transport unchanged. Both sends go through the private
 * exchange, which builds the serial protocol parameters and passes them, with the number of reply
 * bytes to wait for, to PassThroughReply::exchange. initdevice only hands the device name to the
 * transport's communicate-mutex setup.
 */
#include "DevAPI_SerialSimple.h"

#include "BaseAPIEx_SerialSimple.h"
#include "COSCommon.h"
#include "PassThroughReply.h"
#include "ProtocalParam_SerialSimple.h"

uint32_t DevAPI_SerialSimple::getSupportedDevInfo(uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI_SerialSimple::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_SerialSimple::initdevice(void*, const void*, const uint8_t* devName, uint64_t nameLength) {
  if (!m_transport) return COS_ERR_BASEAPI_INVALID;
  return m_transport->initCommunicateMutex(devName, nameLength);
}

uint32_t DevAPI_SerialSimple::sendCommand(void* handle, const void* context, const uint8_t* command,
                                          uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  if (!m_transport || !command || !replyLength) return COS_ERR_BASEAPI_INVALID;
  // The value in *replyLength on entry is not read here. The expected count is always
  // CmdSet::kReplyBufferSize, and exchange's result decides what ends up in reply and
  // *replyLength.
  return exchange(handle, context, command, commandLength, CmdSet::kReplyBufferSize, reply, replyLength);
}

uint32_t DevAPI_SerialSimple::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                            const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                            uint64_t* replyLength) {
  if (!m_transport || !command || !replyLength) return COS_ERR_BASEAPI_INVALID;
  if (kind != COSAPI_CMDSET_BINSTREAM) return COS_ERR_NOT_SUPPORTED;
  // The bound is checked before any exchange. A request of kReplyBufferSize + 1 bytes never
  // reaches the transport.
  if (*replyLength > CmdSet::kReplyBufferSize) return COS_ERR_ARGUMENTBAD;
  // The same pointer serves twice: its entry value goes in by value as the expected count, and the
  // pointer itself receives the reply's length.
  return exchange(handle, context, command, commandLength, *replyLength, reply, replyLength);
}

uint32_t DevAPI_SerialSimple::exchange(void* handle, const void* context, const uint8_t* command,
                                       uint64_t commandLength, uint64_t expected, uint8_t* reply,
                                       uint64_t* replyLength) {
  // A fresh default parameter object is built for each call, so nothing carries over between
  // exchanges.
  const ProtocalParam_SerialSimple params;
  return PassThroughReply::exchange(m_transport, handle, context, nullptr, params, command, commandLength, reply,
                                    replyLength, expected);
}
